/*
 * Runs a Python mail server script as a child process for tests and reads back what it stored. The
 * constructor makes a certificate and a mail folder, spawns the script and blocks until it prints
 * its ready line; the destructor ends and reaps it. In between, results come through the folder:
 * Messages and LoginsInClear reread its files on each call, and WaitForMessages polls them.
 * ExpectTlsBoxMeaning puts one sender through the table of cases against three such servers,
 * comparing message counts before and after.
 */
#include "support/smtp_server.h"
#include "support/eventually.h"
#include "support/source_tree.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace testsupport {
namespace {

// A file that cannot be opened gives an empty string, not an error, so LoginsInClear returns an
// empty list when its file does not exist.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Takes two digits at a time: "4a6f" becomes the bytes 0x4a and 0x6f. The bound i + 1 leaves out
// an unpaired last digit, and stoi throws on a pair such as "zz".
std::string FromHex(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

const char* ModeName(SmtpTestServer::Mode mode) {
  switch (mode) {
    case SmtpTestServer::Mode::kPlain:
      return "plain";
    case SmtpTestServer::Mode::kStartTls:
      return "starttls";
    case SmtpTestServer::Mode::kImplicitTls:
      return "tls";
  }
  return "plain";
}

// Reads `fd` until a line "ready" arrives; false on end of file or after `limit`.
bool AwaitReady(int fd, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string seen;
  // What was read is gathered in one string, since a pipe may deliver the line in pieces, such as
  // "rea" first and the rest later.
  while (seen.find("ready\n") == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd waiting{fd, POLLIN, 0};
    // A timeout or an interrupted poll goes back to the top, where the time left is worked out
    // afresh and ends the wait at zero.
    if (::poll(&waiting, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[256];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) return false;
    seen.append(buffer, static_cast<std::size_t>(got));
  }
  return true;
}

}  // namespace

std::string ReceivedMail::Header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
  }
  return "";
}

int FreeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The zeroed address asks for port 0, which makes the kernel choose one; getsockname then writes
  // the choice into the same address, in network byte order.
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("no free loopback port");
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

// The certificate is written into folder_, so folder_ must stay declared before certificate_ in
// the class: members are built in that order and destroyed in reverse.
SmtpTestServer::SmtpTestServer(Mode mode, std::string user, std::string password, int port)
    : certificate_(MakeTestCertificate(folder_.Path())),
      port_(port != 0 ? port : FreeLoopbackPort()) {
  std::filesystem::create_directory(folder_.Path() / "mail");
  std::vector<std::string> argv = {
      "/usr/bin/python3",
      (testsupport::SourceDir() / "tests/support/smtp_sink.py").string(),
      "--port",
      std::to_string(port_),
      "--mode",
      ModeName(mode),
      "--folder",
      (folder_.Path() / "mail").string(),
      "--cert",
      certificate_.certificate.string(),
      "--key",
      certificate_.key.string()};
  if (!user.empty()) argv.insert(argv.end(), {"--user", user, "--password", password});
  std::vector<char*> args;
  // These pointers lead into the strings of argv, so argv must be complete by now and outlive the
  // spawn.
  for (auto& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);

  int out[2];
  // Close-on-exec keeps both pipe ends out of the script; the copy that dup2 makes as its standard
  // output does not inherit the flag and stays open.
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  const std::string log = (folder_.Path() / "sink.log").string();
  // Standard error goes to a file, so that a failed start can put the script's own message into
  // the exception.
  posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    throw std::runtime_error("cannot start the mail server script");
  }
  // The parent has closed its write end by now, so a script that dies early ends the wait with an
  // end of file instead of using up the limit.
  const bool ready = AwaitReady(out[0], kEventLimit);
  ::close(out[0]);
  // The destructor does not run for an object whose constructor throws, so the child must be
  // killed and reaped here.
  if (!ready) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    throw std::runtime_error("the mail server did not start: " + ReadFile(log));
  }
}

SmtpTestServer::~SmtpTestServer() {
  ::kill(pid_, SIGTERM);
  // Allows about 3 seconds (300 polls of 10 ms) for an orderly end before SIGKILL. The waitpid
  // that returns the pid has also reaped the child.
  for (int i = 0; i < 300; ++i) {
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

std::vector<ReceivedMail> SmtpTestServer::Messages() const {
  std::vector<std::filesystem::path> records;
  for (const auto& entry : std::filesystem::directory_iterator(folder_.Path() / "mail")) {
    if (entry.path().extension() == ".json") records.push_back(entry.path());
  }
  // Directory iteration has no set order; sorting gives order of arrival as far as the script's
  // file names sort that way.
  std::sort(records.begin(), records.end());
  std::vector<ReceivedMail> mails;
  for (const auto& path : records) {
    // Parsing throws on incomplete JSON and at() on a missing key, so a record must be whole once
    // it carries the .json extension.
    const auto record = nlohmann::json::parse(ReadFile(path));
    ReceivedMail mail;
    mail.mail_from = record.at("mail_from").get<std::string>();
    mail.rcpt_tos = record.at("rcpt_tos").get<std::vector<std::string>>();
    mail.authenticated = record.at("authenticated").get<bool>();
    for (const auto& header : record.at("headers")) {
      mail.headers.emplace_back(header.at(0).get<std::string>(), header.at(1).get<std::string>());
    }
    mail.text = record.at("text").get<std::string>();
    for (const auto& attachment : record.at("attachments")) {
      mail.attachments.push_back({attachment.at("file_name").get<std::string>(),
                                  attachment.at("content_type").get<std::string>(),
                                  FromHex(attachment.at("hex").get<std::string>())});
    }
    // The raw message lies beside its record under the same stem; the extension is replaced on a
    // copy of the path.
    mail.raw = ReadFile(std::filesystem::path(path).replace_extension(".eml"));
    mails.push_back(std::move(mail));
  }
  return mails;
}

std::vector<std::string> SmtpTestServer::LoginsInClear() const {
  std::istringstream lines(ReadFile(folder_.Path() / "mail" / "clear_logins"));
  std::vector<std::string> logins;
  for (std::string line; std::getline(lines, line);) logins.push_back(line);
  return logins;
}

bool SmtpTestServer::WaitForMessages(std::size_t count, std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Counting comes before the deadline check, so messages already there succeed even with a limit
  // of zero.
  while (Messages().size() < count) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

TlsBoxServers::TlsBoxServers()
    : implicit_tls_(SmtpTestServer::Mode::kImplicitTls, kTlsBoxUser, kTlsBoxPassword, 465),
      start_tls_(SmtpTestServer::Mode::kStartTls, kTlsBoxUser, kTlsBoxPassword),
      plain_(SmtpTestServer::Mode::kPlain, kTlsBoxUser, kTlsBoxPassword) {
  // The temporary stream closes at the end of this statement, so the joined file is complete
  // before the constructor returns.
  std::ofstream(folder_ / "ca.pem")
      << ReadFile(implicit_tls_.CaFile()) << ReadFile(start_tls_.CaFile());
}

SmtpTestServer& TlsBoxServers::For(SmtpTestServer::Mode mode) {
  switch (mode) {
    case SmtpTestServer::Mode::kImplicitTls:
      return implicit_tls_;
    case SmtpTestServer::Mode::kStartTls:
      return start_tls_;
    case SmtpTestServer::Mode::kPlain:
      return plain_;
  }
  return plain_;
}

void ExpectTlsBoxMeaning(const std::function<std::string(const platform::SmtpAccount& account,
                                                         const std::string& ca_file)>& send) {
  TlsBoxServers servers;
  for (const TlsBoxCase& c : kTlsBoxCases) {
    SCOPED_TRACE(c.what);
    SmtpTestServer& server = servers.For(c.server);
    // Servers are reused between cases, so counts are relative: the second STARTTLS case starts
    // with before at 1 when the first was delivered, and waits for 2.
    const std::size_t before = server.Messages().size();
    const std::string failure = send({.host = "127.0.0.1",
                                      .port = server.Port(),
                                      .use_tls = c.use_tls,
                                      .user = c.login ? kTlsBoxUser : "",
                                      .password = c.login ? kTlsBoxPassword : ""},
                                     servers.CaFile());
    if (c.delivered) {
      EXPECT_EQ(failure, "");
      // An assertion that leaves the function, because back() on the next line needs at least one
      // message.
      ASSERT_TRUE(server.WaitForMessages(before + 1, kEventLimit));
      EXPECT_EQ(server.Messages().back().authenticated, c.login);
    } else {
      // An empty failure fails here too, since the text is not found in it.
      EXPECT_NE(failure.find(kNoEncryption), std::string::npos) << failure;
      EXPECT_EQ(server.Messages().size(), before);
    }
  }
  // Checked after all cases, so a login sent in clear during a refused case is caught as well.
  for (const auto mode : {SmtpTestServer::Mode::kImplicitTls, SmtpTestServer::Mode::kStartTls,
                          SmtpTestServer::Mode::kPlain}) {
    EXPECT_EQ(servers.For(mode).LoginsInClear(), std::vector<std::string>{});
  }
}

}  // namespace testsupport
