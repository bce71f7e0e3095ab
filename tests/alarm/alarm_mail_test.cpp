#include "alarm/alarm_mail.h"

#include <gtest/gtest.h>

namespace LumivantaModule {
namespace {

TEST(AlarmMailAccount, ReadFromTheEmailsElement) {
  AlarmServices services;
  services.DecryptStoredPassword = [](std::string_view hex) {
    return hex == "A1B2" ? std::string("s3cret") : std::string();
  };
  struct Case {
    const char* port;
    const char* ssl;
    const char* epw;
    int expected_port;
    platform::SmtpSecurity security;
    const char* password;
  };
  for (const Case& c :
       {Case{"587", "1", "A1B2", 587, platform::SmtpSecurity::kStartTls, "s3cret"},
        Case{"abc", "0", "FFFF", 25, platform::SmtpSecurity::kPlain, ""},
        Case{"0", "", "", 25, platform::SmtpSecurity::kPlain, ""},
        Case{"2525", "true", "A1B2", 2525, platform::SmtpSecurity::kPlain, "s3cret"}}) {
    SCOPED_TRACE(c.port);
    xml::Document store = xml::Document::Parse("<emails smtp=\"mail.home.test\" un=\"me\"/>");
    const xml::Node emails = store.Root();
    emails.SetAttribute("port", c.port);
    emails.SetAttribute("ssl", c.ssl);
    emails.SetAttribute("epw", c.epw);
    emails.SetAttribute("from", "alarm@home.test");
    const auto account = ReadAlarmMailAccount(emails, services);
    ASSERT_TRUE(account);
    EXPECT_EQ(account->server.host, "mail.home.test");
    EXPECT_EQ(account->server.port, c.expected_port);
    EXPECT_EQ(account->server.security, c.security);
    EXPECT_EQ(account->server.user, "me");
    EXPECT_EQ(account->server.password, c.password);
    EXPECT_TRUE(account->server.verify_certificates);
    EXPECT_EQ(account->from, "alarm@home.test");
  }
}

TEST(AlarmMailAccount, NoneWithoutServerPortOrSender) {
  for (const char* missing : {"smtp", "port", "from"}) {
    xml::Document store = xml::Document::Parse(
        "<emails smtp=\"mail.home.test\" port=\"25\" from=\"alarm@home.test\"/>");
    store.Root().SetAttribute(missing, "");
    EXPECT_FALSE(ReadAlarmMailAccount(store.Root(), AlarmServices{})) << missing;
  }
}

}  // namespace
}  // namespace LumivantaModule
