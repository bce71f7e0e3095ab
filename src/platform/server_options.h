// The daemon's command line: the web server's options "--port=", "--secureport=",
// "--certificate=", and "--help" ("-h").
#pragma once

#include <string>
#include <variant>
#include <vector>

namespace platform {

struct ServerOptions {
  int port = 80;
  int secure_port = 443;
  // One PEM file holding the certificate and its private key; empty: no HTTPS.
  std::string certificate;
};

// The command line asks for the usage: the daemon prints it and ends, starting nothing.
struct UsageAsked {};

// An argument the daemon cannot take: it ends before starting anything, with `line` (which names
// the argument, without a line end) on standard error.
struct RefusedArgument {
  std::string line;
};

using CommandLine = std::variant<ServerOptions, UsageAsked, RefusedArgument>;

// Reads the arguments after the program's name, in order. Options have the form "--key=value" with
// the key matched ignoring letter case, and the last of a key counts; ports are whole numbers from
// 1 to 65535, and no value may be empty. The first argument that is "--help" or "-h" (ignoring
// case), or that cannot be taken, decides the outcome.
CommandLine ReadCommandLine(const std::vector<std::string>& arguments);
CommandLine ReadCommandLine(int argc, const char* const* argv);

}  // namespace platform
