// Detaching the daemon from its terminal and the process set-up every run shares.
#pragma once

namespace platform {

// Detaches into the background: fork, a new session, a second fork (so the daemon can never get
// a controlling terminal again), working folder "/", standard input, output and error on
// /dev/null; the umask is kept. The calling process ends with status 0 once the daemon runs, and
// only the daemon returns (true). On failure it writes "Could not daemonize LumivantaDaemon." to
// the system log and returns false. Call it before any thread is started; a run that stays in
// the foreground simply does not call it.
bool Daemonize();

// Puts the process in the C locale, so that no number is read or written the host's way.
void UseCLocale();

// Caps the allocator's per-thread memory pools: with one pool per handler thread, memory freed
// after a burst of large pages stays spread over the pools and the daemon's size only grows.
void LimitAllocatorArenas();

}  // namespace platform
