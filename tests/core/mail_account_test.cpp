/*
 * Turns the text attributes of a stored mail account into a port number and an SmtpServer and
 * checks the fallbacks for unusable text. StoredMailServer reads the port as MailPort does,
 * combines it with the ssl box to choose the security, and decrypts the password with the key in
 * the preference folder.
 */
#include "core/mail_account.h"

#include <gtest/gtest.h>

#include "core/krypt.h"
#include "core/test_folders.h"

namespace core {
namespace {

TEST(MailAccount, PortFieldOutsideTheRangeFallsBackToTheStandardOne) {
  // A fraction is cut off, so "465.9" gives 465. Converting a number as large as 3e9 or 1e300 to
  // int would be undefined, so the range has to be checked before the conversion.
  const std::pair<const char*, int> cases[] = {
      {"2525", 2525}, {"465.9", 465}, {"65535", 65535}, {"3e9", 25},   {"-3e9", 25},
      {"65536", 25},  {"0", 25},      {"", 25},         {"1e300", 25}, {"abc", 25}};
  for (const auto& [port, expected] : cases) EXPECT_EQ(MailPort(port), expected) << port;
}

// The box as both settings views show it: any number but 0 ticks it.
TEST(MailAccount, StoredAccountReadsTheBoxAsTheViewsShowIt) {
  // Must exist before the encryption below, because the key pair is made in its preference folder.
  coretest::TempConfigHome home;
  const std::string epw = Krypt::EncryptToHex("s3cret").value();
  struct Case {
    const char* ssl;
    const char* port;
    platform::SmtpSecurity security;
  };
  // A ticked box gives implicit TLS on port 465 and STARTTLS on the others. Without it the
  // connection is plain, even on 465. "true" is not a number, so it leaves the box unticked.
  const Case cases[] = {
      {"1", "465", platform::SmtpSecurity::kImplicitTls},
      {"1", "587", platform::SmtpSecurity::kStartTls},
      {"2", "25", platform::SmtpSecurity::kStartTls},
      {"0", "465", platform::SmtpSecurity::kPlain},
      {"", "587", platform::SmtpSecurity::kPlain},
      {"true", "587", platform::SmtpSecurity::kPlain},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.ssl) + " " + c.port);
    xml::Document store = xml::Document::Parse("<emails smtp=\"mail.home.test\" un=\"me\"/>");
    const xml::Node emails = store.Root();
    emails.SetAttribute("ssl", c.ssl);
    emails.SetAttribute("port", c.port);
    emails.SetAttribute("epw", epw);
    const platform::SmtpServer server = StoredMailServer(emails);
    EXPECT_EQ(server.host, "mail.home.test");
    EXPECT_EQ(server.port, MailPort(c.port));
    EXPECT_EQ(server.security, c.security);
    EXPECT_EQ(server.user, "me");
    EXPECT_EQ(server.password, "s3cret");
    EXPECT_TRUE(server.verify_certificates);
  }
  // FFFF decodes to two bytes, far short of a 256-byte ciphertext, so decryption fails and the
  // password reads as empty.
  xml::Document foreign = xml::Document::Parse("<emails epw=\"FFFF\"/>");
  EXPECT_EQ(StoredMailServer(foreign.Root()).password, "");
}

}  // namespace
}  // namespace core
