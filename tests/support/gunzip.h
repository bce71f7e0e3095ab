// Reads a gzip stream back, as a browser does with a compressed answer.
#pragma once

#include <string>

namespace testsupport {

// The data of a whole gzip stream; throws std::runtime_error when it is not one.
std::string Gunzip(const std::string& data);

}  // namespace testsupport
