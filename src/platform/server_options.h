// The web server's options from the command line: "--port=", "--secureport=", "--certificate=".
#pragma once

#include <string>
#include <vector>

namespace platform {

struct ServerOptions {
  int port = 80;
  int secure_port = 443;
  std::string certificate;  // one PEM file holding the certificate and its private key
};

// Reads options of the form "--key=value"; keys are matched ignoring letter case. Unknown options,
// other forms and port numbers outside 1..65535 are ignored, so the default stays.
ServerOptions ParseServerOptions(const std::vector<std::string>& arguments);
ServerOptions ParseServerOptions(int argc, const char* const* argv);

}  // namespace platform
