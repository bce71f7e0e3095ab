/*
 * Sends mail through the real client to a test server on the local machine and checks what arrives
 * there. The tests build their input from AlarmMessage and ServerFor, change the one thing under
 * test, call SendMail and then look at both the result and the server's received messages. Refused
 * sends are checked on both sides: an error text for the caller and nothing in the server's list.
 * The last test covers the asynchronous form, where the result comes back on an event loop thread.
 */
#include "platform/smtp_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "platform/event_loop.h"
#include "platform/module_lock.h"
#include "support/smtp_server.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using testsupport::SmtpTestServer;

constexpr const char* kUser = "alarm@example.test";
constexpr const char* kPassword = "s3cret:pass";

// Gives 40 runs through the 256 byte values, 10240 bytes, and then the tail. The seed shifts the
// starting value, so 0 and 101 give different contents and two swapped attachments would be
// noticed.
std::string EveryByte(int seed) {
  std::string bytes;
  for (int round = 0; round < 40; ++round) {
    for (int value = 0; value < 256; ++value) bytes += static_cast<char>((value + seed) & 0xff);
  }
  bytes += "\r\n.\r\n.\n\r.";  // what could end an SMTP body if not escaped
  return bytes;
}

// Must give the same message on each call, since ExpectAlarmMessage builds it again to compare
// with what arrived. The body holds a line with a single dot, which would end the mail early if it
// were sent unescaped.
MailMessage AlarmMessage() {
  MailMessage message;
  message.from = "daemon@example.test";
  message.to = {"owner@example.test", "neighbour@example.test"};
  message.subject = "Lumivanta Alarm Camera Images!";
  message.body = "Your Lumivanta Alarm was triggered on 2026-12-14 @ 08:05.07 by Garden\n.\nend";
  message.headers = {{"X-Mailer", "Lumivanta Daemon 2.2.2"}};
  message.attachments = {{"20261214080507-1.jpg", EveryByte(0)},
                         {"20261214080507-3.jpg", EveryByte(101)}};
  return message;
}

// The settings with which a send to this server should succeed, login included. Tests that expect
// a failure start from these and spoil one value, so the failure can only come from that value.
SmtpServer ServerFor(const SmtpTestServer& sink, SmtpSecurity security) {
  SmtpServer server;
  server.host = "127.0.0.1";
  server.port = sink.Port();
  server.security = security;
  server.user = kUser;
  server.password = kPassword;
  server.ca_file = sink.CaFile();
  server.time_limit = 10s;
  return server;
}

void ExpectAlarmMessage(const testsupport::ReceivedMail& mail) {
  const MailMessage sent = AlarmMessage();
  EXPECT_TRUE(mail.authenticated);
  EXPECT_EQ(mail.mail_from, sent.from);
  EXPECT_EQ(mail.rcpt_tos, sent.to);
  EXPECT_EQ(mail.Header("Subject"), sent.subject);
  EXPECT_EQ(mail.Header("From"), sent.from);
  EXPECT_EQ(mail.Header("To"), "owner@example.test, neighbour@example.test");
  EXPECT_EQ(mail.Header("X-Mailer"), "Lumivanta Daemon 2.2.2");
  EXPECT_FALSE(mail.Header("Date").empty());
  EXPECT_EQ(mail.text, sent.body);
  EXPECT_EQ(mail.raw.find("=0A"), std::string::npos) << "line breaks must stay line breaks";
  // Stops here on a wrong count, because the loop below indexes both entries.
  ASSERT_EQ(mail.attachments.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(mail.attachments[i].file_name, sent.attachments[i].file_name);
    // AlarmMessage sets no content type, so this one has to be worked out on the client's side.
    EXPECT_EQ(mail.attachments[i].content_type, "image/jpeg");
    // Compared inside EXPECT_TRUE so that a mismatch does not print thousands of binary bytes.
    EXPECT_TRUE(mail.attachments[i].bytes == sent.attachments[i].bytes) << "attachment " << i;
  }
}

TEST(SmtpClient, StartTlsWithLoginDeliversAttachmentsByteExact) {
  SmtpTestServer sink(SmtpTestServer::Mode::kStartTls, kUser, kPassword);
  const MailResult result = SendMail(ServerFor(sink, SmtpSecurity::kStartTls), AlarmMessage());
  ASSERT_TRUE(result.ok) << result.error;
  const auto mails = sink.Messages();
  ASSERT_EQ(mails.size(), 1u);
  ExpectAlarmMessage(mails[0]);
}

TEST(SmtpClient, ImplicitTlsDelivers) {
  SmtpTestServer sink(SmtpTestServer::Mode::kImplicitTls, kUser, kPassword);
  const MailResult result = SendMail(ServerFor(sink, SmtpSecurity::kImplicitTls), AlarmMessage());
  ASSERT_TRUE(result.ok) << result.error;
  const auto mails = sink.Messages();
  ASSERT_EQ(mails.size(), 1u);
  ExpectAlarmMessage(mails[0]);
}

TEST(SmtpClient, ServerRefusalsAndUntrustedCertificatesFailAndNothingArrives) {
  SmtpTestServer sink(SmtpTestServer::Mode::kStartTls, kUser, kPassword);
  struct Case {
    const char* what;
    void (*change)(SmtpServer&);
  };
  // The cases share one server, so the single check for an empty list after the loop covers them
  // together.
  const Case cases[] = {
      {"wrong password", [](SmtpServer& s) { s.password = "s3cret:pasS"; }},
      {"unknown user", [](SmtpServer& s) { s.user = "intruder"; }},
      {"certificate not trusted", [](SmtpServer& s) { s.ca_file.clear(); }},
      {"TLS from the first byte on a STARTTLS port",
       [](SmtpServer& s) { s.security = SmtpSecurity::kImplicitTls; }},
  };
  for (const Case& c : cases) {
    SmtpServer server = ServerFor(sink, SmtpSecurity::kStartTls);
    c.change(server);
    const MailResult result = SendMail(server, AlarmMessage());
    EXPECT_FALSE(result.ok) << c.what;
    EXPECT_FALSE(result.error.empty()) << c.what;
  }
  EXPECT_TRUE(sink.Messages().empty());

  // Checks switched off accept the same server.
  SmtpServer unchecked = ServerFor(sink, SmtpSecurity::kStartTls);
  // Still without the test certificate authority, as in the refused case above, so only the
  // switched-off check can explain the success.
  unchecked.ca_file.clear();
  unchecked.verify_certificates = false;
  const MailResult result = SendMail(unchecked, AlarmMessage());
  EXPECT_TRUE(result.ok) << result.error;
  EXPECT_EQ(sink.Messages().size(), 1u);
}

TEST(SmtpClient, HeaderValuesWithLineBreaksAreRefusedBeforeSending) {
  SmtpTestServer sink(SmtpTestServer::Mode::kStartTls, kUser, kPassword);
  struct Case {
    const char* what;
    void (*change)(MailMessage&);
  };
  // CR LF, a lone LF and a lone CR are separate cases because a check for the pair alone would let
  // the single characters through. The other cases repeat the break in the remaining places where
  // caller text ends up in a header.
  const Case cases[] = {
      {"subject CR LF", [](MailMessage& m) { m.subject += "\r\nBcc: victim@example.test"; }},
      {"subject LF", [](MailMessage& m) { m.subject += "\nX-Injected: 1"; }},
      {"subject CR", [](MailMessage& m) { m.subject += "\rX-Injected: 1"; }},
      {"sender", [](MailMessage& m) { m.from += "\r\nBcc: victim@example.test"; }},
      {"recipient",
       [](MailMessage& m) { m.to.emplace_back("a@example.test\nBcc: b@example.test"); }},
      {"extra header value", [](MailMessage& m) { m.headers[0].second += "\r\n\r\nbody"; }},
      {"extra header name",
       [](MailMessage& m) {
         m.headers.push_back({"X-A: b\r\nX-C", "d"});
       }},
      {"attachment name", [](MailMessage& m) { m.attachments[0].file_name += "\r\n.jpg"; }},
  };
  for (const Case& c : cases) {
    MailMessage message = AlarmMessage();
    c.change(message);
    const MailResult result = SendMail(ServerFor(sink, SmtpSecurity::kStartTls), message);
    EXPECT_FALSE(result.ok) << c.what;
    EXPECT_FALSE(result.error.empty()) << c.what;
  }
  // The server stays reachable: had anything been sent, it would have arrived by now.
  ASSERT_TRUE(SendMail(ServerFor(sink, SmtpSecurity::kStartTls), AlarmMessage()).ok);
  const auto mails = sink.Messages();
  // Exactly one message, the unchanged one: a changed message that had slipped through would raise
  // the count.
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].Header("Subject"), AlarmMessage().subject);
}

TEST(SmtpClient, PlainServerTakesMailWithoutLoginButNeverAPasswordInClear) {
  SmtpTestServer sink(SmtpTestServer::Mode::kPlain);
  SmtpServer server = ServerFor(sink, SmtpSecurity::kPlain);
  MailResult result = SendMail(server, AlarmMessage());
  EXPECT_FALSE(result.ok);  // the server offers no STARTTLS, so the login may not go out
  EXPECT_EQ(result.error, "the mail server offers no encryption (STARTTLS)");
  EXPECT_TRUE(sink.Messages().empty());

  // With no user there is no login to protect, so the same unencrypted server now takes the mail.
  server.user.clear();
  server.password.clear();
  MailMessage message = AlarmMessage();
  // The literal is split because a hex escape takes in as many hex digits as follow: "\x9f"
  // directly before "e" would be read as "\x9fe", which does not fit in a char.
  message.subject =
      "Gr\xc3\xbc\xc3\x9f"
      "e";  // "Grüße": non-ASCII subject
  result = SendMail(server, message);
  ASSERT_TRUE(result.ok) << result.error;
  const auto mails = sink.Messages();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_FALSE(mails[0].authenticated);
  EXPECT_EQ(mails[0].Header("Subject"), message.subject);
}

TEST(SmtpClient, TheAccountsTlsBoxMeansTlsFromTheFirstByteOn465AndStartTlsElsewhere) {
  // The security mode is left as ServerForAccount chose it, since that choice is under test. Only
  // the certificate file and the time limit are filled in.
  testsupport::ExpectTlsBoxMeaning([](const SmtpAccount& account, const std::string& ca_file) {
    SmtpServer server = ServerForAccount(account);
    server.ca_file = ca_file;
    server.time_limit = 10s;
    return SendMail(server, AlarmMessage()).error;
  });
}

TEST(SmtpClient, AsyncCompletionRunsOnTheLoopUnderTheModuleLock) {
  SmtpTestServer sink(SmtpTestServer::Mode::kStartTls, kUser, kPassword);
  EventLoop loop;
  loop.Start();
  std::promise<void> finished;
  std::atomic<bool> locked{false};
  MailResult seen;
  {
    // The lock is held only while the send is handed over. It has to be given up before the wait
    // below, because the completion runs under the same lock and could not start while this thread
    // kept it.
    ModuleLock lock;
    SendMailAsync(loop, ServerFor(sink, SmtpSecurity::kStartTls), AlarmMessage(),
                  [&](MailResult result) {
                    locked = ModuleLock::HeldByThisThread();
                    seen = std::move(result);
                    // Comes last in the completion: fulfilling the promise is what makes the plain
                    // write to "seen" visible to the waiting test thread.
                    finished.set_value();
                  });
  }
  // Waits longer than the 10 seconds ServerFor allows for the send, so a stalled send can report
  // its own error before this wait gives up.
  ASSERT_EQ(finished.get_future().wait_for(15s), std::future_status::ready);
  EXPECT_TRUE(locked);
  EXPECT_TRUE(seen.ok) << seen.error;
  EXPECT_EQ(sink.Messages().size(), 1u);
}

}  // namespace
}  // namespace platform
