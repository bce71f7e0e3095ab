// Where tests find the project's own files and their build's outputs. Kept out of the compile
// flags of the tests, so that their objects do not depend on the folder the tree was cloned into
// (a compiler cache then serves another clone of the same tree).
#pragma once

#include <filesystem>

namespace testsupport {

const std::filesystem::path& SourceDir();  // the project's top folder
const std::filesystem::path& BinaryDir();  // the build folder

}  // namespace testsupport
