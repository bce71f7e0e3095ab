/*
 * Starts the light unit simulator as a child process and talks to it over two pipes. Control lines
 * go to its standard input, and a reader thread sorts its output lines into a ready flag, answers,
 * records and notes, all guarded by `mutex_`. Callers sleep on `changed_` until the reader has
 * stored what they wait for or their time is up. The constructor returns once the simulator has
 * said it is ready. Shutting down closes its input, reaps the process, and then joins the reader.
 */
#include "peers/light_unit_sim_driver.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <stdexcept>

#include "support/eventually.h"
#include "support/lan.h"

extern char** environ;

namespace testsupport {

// An empty string becomes "-", since record fields are split at spaces and ParseRecord refuses an
// empty one. The loop takes unsigned bytes because a negative char would index before `digits`;
// 0xfe gives "fe".
std::string SimHex(std::string_view data) {
  static const char* digits = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : data) {
    hex.push_back(digits[c >> 4]);
    hex.push_back(digits[c & 15]);
  }
  return hex.empty() ? "-" : hex;
}

// Expects pairs of hex digits and checks nothing; an odd last digit is dropped. Setting bit 0x20
// folds upper case into lower, so 'B' and 'b' both give 11.
std::string SimUnhex(std::string_view hex) {
  const auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  std::string data;
  if (hex == "-") return data;
  data.reserve(hex.size() / 2);
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    data.push_back(static_cast<char>(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
  }
  return data;
}

namespace {

// The next field of a record line, up to a space or the end.
std::string_view NextField(std::string_view& rest) {
  // With no space left, find returns npos and the field runs to the end. "rx 12" gives "rx", then
  // "12", then empty fields from there on.
  const std::size_t end = std::min(rest.find(' '), rest.size());
  const std::string_view field = rest.substr(0, end);
  rest.remove_prefix(std::min(end + 1, rest.size()));
  return field;
}

// "rx|tx <t_us> <unit> <socket> <peer> <hex>"; nothing when the line is not a whole record.
std::optional<SimRecord> ParseRecord(std::string_view line) {
  SimRecord record;
  record.received = NextField(line) == "rx";
  const std::string_view t_us = NextField(line);
  if (std::from_chars(t_us.data(), t_us.data() + t_us.size(), record.t_us).ec != std::errc()) {
    return std::nullopt;
  }
  record.unit = NextField(line);
  record.socket = NextField(line);
  record.peer = NextField(line);
  const std::string_view hex = NextField(line);
  if (hex.empty()) return std::nullopt;
  record.data = SimUnhex(hex);
  // A tx line ends after the hex; from_chars then fails on the empty field and leaves `arrival_us`
  // at 0, meaning unknown.
  const std::string_view arrival = NextField(line);
  std::from_chars(arrival.data(), arrival.data() + arrival.size(), record.arrival_us);
  return record;
}

}  // namespace

LightUnitSim::LightUnitSim(const nlohmann::json& config) {
  int in[2], out[2];
  // Close-on-exec keeps the parent's pipe ends out of the child. If it inherited in[1], it would
  // not see the end of its input when Stop closes `to_sim_`. The dup2 copies at 0 and 1 do not
  // carry the flag.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  std::vector<std::string> args = LanCommandPrefix();
  args.insert(args.end(), {LV_LIGHT_UNIT_SIM, "--config", config.dump()});
  std::vector<char*> argv;
  // The pointers lead into the strings of `args`, which must stay unchanged until the spawn.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  const int rc = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  // The parent gives up the child's ends whether or not the spawn worked; while it held out[1],
  // the reader would not get end of file.
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  to_sim_ = in[1];
  from_sim_ = out[0];
  if (rc != 0) {
    ::close(to_sim_);
    ::close(from_sim_);
    throw std::runtime_error("cannot start the light unit simulator");
  }
  reader_ = std::thread([this] { ReadOutput(); });
  std::unique_lock lock(mutex_);
  if (!changed_.wait_for(lock, kEventLimit, [this] { return ready_ || ended_; }) || !ready_) {
    // Stop joins the reader, which needs `mutex_` to finish, so the lock goes first. The
    // destructor does not run for a constructor that throws, hence the explicit Stop.
    lock.unlock();
    Stop();
    throw std::runtime_error("the light unit simulator did not start");
  }
}

LightUnitSim::~LightUnitSim() {
  try {
    // This fails if the simulator is already gone; no exception may leave a destructor, and Stop
    // runs either way.
    Command("quit");
  } catch (const std::exception&) {
  }
  Stop();
}

void LightUnitSim::Stop() {
  if (to_sim_ >= 0) ::close(to_sim_);
  to_sim_ = -1;
  // Up to 200 checks 10 ms apart give the simulator about two seconds to exit before it is killed.
  for (int i = 0; i < 200 && pid_ > 0; ++i) {
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) pid_ = -1;
    if (pid_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // The descriptor is closed after the join, so that the reader cannot be left reading a closed or
  // reused number.
  if (reader_.joinable()) reader_.join();
  if (from_sim_ >= 0) ::close(from_sim_);
  from_sim_ = -1;
}

void LightUnitSim::ReadOutput() {
  // Keeps the start of a line whose end has not been read yet, as a read may stop anywhere in a
  // line.
  std::string pending;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(from_sim_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    // Every whole line of the chunk under one hold of the lock, and one wake-up for them all.
    std::size_t start = 0;
    std::lock_guard lock(mutex_);
    for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
      // A view into `pending`, so whatever is kept is copied out, and the text is erased after the
      // loop.
      const std::string_view line(pending.data() + start, end - start);
      if (line == "ready") {
        ready_ = true;
      } else if (line.starts_with("rx ") || line.starts_with("tx ")) {
        // The callback runs with `mutex_` held, so it must not call back into this object. Lines
        // that do not parse are dropped.
        if (auto record = ParseRecord(line); record && count_instead_) {
          counted_ += count_instead_(*record) ? 1 : 0;
        } else if (record) {
          records_.push_back(std::move(*record));
        }
      } else if (line.starts_with("note ")) {
        notes_.emplace_back(line.substr(5));
      } else {
        answers_.emplace_back(line);
      }
    }
    pending.erase(0, start);
    changed_.notify_all();
  }
  std::lock_guard lock(mutex_);
  // Lets the constructor and Command give up at once when the simulator ends, instead of at the
  // time limit.
  ended_ = true;
  changed_.notify_all();
}

std::string LightUnitSim::Command(const std::string& line) {
  const std::string text = line + "\n";
  // One command at a time, so that answers pair with their commands; the pipe is written
  // without `mutex_`, which the output reader needs.
  std::lock_guard one_at_a_time(command_mutex_);
  if (to_sim_ < 0 || ::write(to_sim_, text.data(), text.size()) != ssize_t(text.size())) {
    throw std::runtime_error("the light unit simulator is not running");
  }
  std::unique_lock lock(mutex_);
  if (!changed_.wait_for(lock, kEventLimit, [this] { return !answers_.empty() || ended_; }) ||
      answers_.empty()) {
    throw std::runtime_error("no answer to: " + line);
  }
  const std::string answer = answers_.front();
  answers_.pop_front();
  if (answer == "ok") return "";
  if (answer.starts_with("ok ")) return answer.substr(3);
  throw std::runtime_error(line + ": " + answer);
}

nlohmann::json LightUnitSim::State(const std::string& unit) {
  return nlohmann::json::parse(Command("state " + unit));
}

std::vector<SimRecord> LightUnitSim::Records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

std::vector<SimRecord> LightUnitSim::Received(const std::string& unit,
                                              const std::string& socket) const {
  std::vector<SimRecord> found;
  // Works on the copy that Records returns. Records takes `mutex_` itself, so it must not be held
  // here.
  for (const SimRecord& r : Records()) {
    if (r.received && r.unit == unit && r.socket == socket) found.push_back(r);
  }
  return found;
}

void LightUnitSim::ClearRecords() {
  std::lock_guard lock(mutex_);
  // Tells a running WaitForCount that its position in `records_` no longer holds.
  ++clears_;
  // Given back, not only emptied: a load run records hundreds of thousands of datagrams, which
  // would otherwise count in the resident memory a benchmark reports for the server beside it.
  records_.clear();
  records_.shrink_to_fit();
  notes_.clear();
  notes_.shrink_to_fit();
}

void LightUnitSim::CountInstead(std::function<bool(const SimRecord&)> match) {
  std::lock_guard lock(mutex_);
  count_instead_ = std::move(match);
  counted_ = 0;
}

std::size_t LightUnitSim::WaitForCounted(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The reader wakes waiters once per chunk, so the count returned can exceed `count`; after a
  // timeout it is lower.
  changed_.wait_for(lock, timeout, [&] { return counted_ >= count; });
  return counted_;
}

std::vector<std::string> LightUnitSim::Notes() const {
  std::lock_guard lock(mutex_);
  return notes_;
}

std::optional<SimRecord> LightUnitSim::WaitFor(const std::function<bool(const SimRecord&)>& match,
                                               std::chrono::milliseconds timeout) {
  const auto found = WaitForCount(match, 1, timeout);
  if (found.empty()) return std::nullopt;
  return found.front();
}

std::vector<SimRecord> LightUnitSim::WaitForCount(
    const std::function<bool(const SimRecord&)>& match, std::size_t count,
    std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // Only the records added since the last look are matched: a load run leaves hundreds of
  // thousands.
  std::uint64_t clears = clears_;
  std::size_t looked = 0, matched = 0;
  changed_.wait_for(lock, timeout, [&] {
    // After a clear the old position could lie past the new records, so the look starts over.
    if (clears != clears_) clears = clears_, looked = 0, matched = 0;
    for (; looked < records_.size(); ++looked) matched += match(records_[looked]) ? 1 : 0;
    return matched >= count;
  });
  std::vector<SimRecord> found;
  // A second pass gathers the matches, so the result may hold more than `count`, or fewer after a
  // timeout. `match` must give the same verdict both times.
  for (const SimRecord& r : records_) {
    if (match(r)) found.push_back(r);
  }
  return found;
}

}  // namespace testsupport
