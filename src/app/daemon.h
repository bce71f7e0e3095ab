// The daemon as a whole: the one place that sees every subsystem's complete types and wires them
// together, from the open event to the stop signal.
#pragma once

namespace app {

// Runs the daemon with the process's command line until SIGTERM or SIGINT; gives the exit
// status. Blocks both signals in the calling thread, so call it before any thread starts.
int RunDaemon(int argc, char** argv);

}  // namespace app
