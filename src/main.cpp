// lumivantad: the daemon's entry point.
#include <signal.h>

#include <cstdio>

#include "platform/http_server.h"
#include "platform/server_options.h"

namespace {

void Placeholder(const platform::HttpServerRequest&, platform::HttpServerResponse& response) {
  response.SetBody("Lumivanta Daemon", "text/plain; charset=utf-8");
}

}  // namespace

int main(int argc, char** argv) {
  // Blocked before any thread starts, so every thread inherits the mask and only sigwait below
  // receives the stop signals.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  platform::HttpServer server(platform::ParseServerOptions(argc, argv), Placeholder);
  if (!server.Listen()) return 255;

  int received = 0;
  sigwait(&stop_signals, &received);
  server.Stop();
  return 0;
}
