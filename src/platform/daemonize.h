// Detaching the daemon from its terminal, telling whoever started it how the start went, and the
// process set-up every run shares.
#pragma once

#include <optional>
#include <string_view>

#include "platform/unique_fd.h"

namespace platform {

// The process that ran the command, waiting for the daemon's start to end. Until End, the
// daemon's standard error still reaches the starter's, so reasons written there are seen by
// whoever started it. A Starter that was never ended (the daemon died during its start) lets the
// starter end with status 1 and say so.
class Starter {
 public:
  Starter() = default;  // nobody waits: End does nothing
  explicit Starter(UniqueFd report) : report_(std::move(report)) {}

  // The start is over: the starter ends with `status` (0: the daemon serves), and standard error
  // goes to /dev/null. Only the first call counts.
  void End(int status);

 private:
  UniqueFd report_;
};

// Detaches into the background: fork, a new session, a second fork (so the daemon can never get
// a controlling terminal again), working folder "/", standard input and output on /dev/null; the
// umask is kept. The calling process waits until the daemon calls Starter::End and then ends with
// the status given there; only the daemon returns. On failure it writes "Could not daemonize
// LumivantaDaemon." to the system log and returns nullopt. Call it before any thread is started;
// a run that stays in the foreground simply does not call it.
std::optional<Starter> Daemonize();

// A reason the daemon cannot start or serve: written to the system log at error level and to
// standard error, which reaches the starter until the start is over.
void LogStartError(std::string_view reason);

// The system log's notices of the daemon's start (once it serves) and of its end on `signal`.
void LogStart(std::string_view version);
void LogStop(int signal);

// Puts the process in the C locale, so that no number is read or written the host's way.
void UseCLocale();

// Tunes the allocator for bursts of large requests: caps its per-thread memory pools (with one
// pool per handler thread, memory freed after a burst stays spread over the pools and the
// daemon's size only grows), and takes every very large block (a request body, a parsed form)
// straight from the system and gives it back when freed, instead of keeping it in a pool.
void TuneAllocator();

}  // namespace platform
