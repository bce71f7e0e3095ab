// lumivantad: the daemon's entry point.
#include "app/daemon.h"

int main(int argc, char** argv) {
  return app::RunDaemon(argc, argv);
}
