// A self-signed certificate for 127.0.0.1 and "localhost", made with the openssl program.
#pragma once

#include <filesystem>

namespace testsupport {

struct TestCertificate {
  std::filesystem::path certificate;  // PEM; also usable as the CA file that trusts it
  std::filesystem::path key;          // PEM, unencrypted
};

// Writes cert.pem and key.pem into `folder`; throws when openssl fails.
TestCertificate MakeTestCertificate(const std::filesystem::path& folder);
// The same, and both in one PEM file, as the daemon takes its certificate: its path.
std::filesystem::path MakeServerCertificate(const std::filesystem::path& folder);

}  // namespace testsupport
