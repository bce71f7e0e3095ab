/*
 * Makes test certificates by running the openssl program and waiting for it to finish.
 * MakeServerCertificate builds on MakeTestCertificate and joins its two files into a third in the
 * same folder.
 */
#include "support/test_certificate.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace testsupport {
namespace {

// Runs `argv` quietly and returns whether it exited with status 0.
bool RunQuietly(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  // The p variant searches PATH, which lets callers pass a bare program name.
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return false;
  // A child ended by a signal counts as failure, whatever its status bits hold.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

TestCertificate MakeTestCertificate(const std::filesystem::path& folder) {
  TestCertificate made{folder / "cert.pem", folder / "key.pem"};
  const bool ok =
      RunQuietly({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                  "/CN=localhost", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost",
                  "-keyout", made.key.string(), "-out", made.certificate.string()});
  if (!ok) throw std::runtime_error("openssl could not make a test certificate");
  return made;
}

std::filesystem::path MakeServerCertificate(const std::filesystem::path& folder) {
  const TestCertificate made = MakeTestCertificate(folder);
  const std::filesystem::path combined = folder / "combined.pem";
  std::ofstream out(combined);
  // The certificate goes first, then its key; out closes on return, so the caller finds the file
  // written.
  out << std::ifstream(made.certificate).rdbuf() << std::ifstream(made.key).rdbuf();
  return combined;
}

}  // namespace testsupport
