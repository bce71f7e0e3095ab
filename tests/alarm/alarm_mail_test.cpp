/*
 * Checks how stored mail settings become an account and how a mail is sent with it. The first test
 * runs the chain from the store to SendAlarmMail and hands back its error; the second blanks one
 * required setting at a time.
 */
#include "alarm/alarm_mail.h"

#include <gtest/gtest.h>

#include "support/smtp_server.h"
#include "support/stored_mail_account.h"
#include "support/temp_folder.h"

namespace LumivantaModule {
namespace {

TEST(AlarmMail, TheAccountsTlsBoxMeansWhatItMeansForEveryMail) {
  testsupport::TempFolder home;
  testsupport::ScopedEnv config_home("XDG_CONFIG_HOME", home.Path().c_str());
  testsupport::ExpectTlsBoxMeaning(
      [](const platform::SmtpAccount& stored, const std::string& ca_file) {
        xml::Document store = xml::Document::Parse("<emails from=\"alarm@home.test\"/>");
        testsupport::StoreMailAccount(store.Root(), stored);
        AlarmServices services;
        services.SmtpCaFile = ca_file;
        const auto account = ReadAlarmMailAccount(store.Root(), services);
        // A missing account comes back as a text of its own, so it shows up as a wrong result and
        // the empty optional is not used.
        if (!account) return std::string("no account");
        platform::MailMessage message =
            AlarmMailMessage(*account, "Lumivanta Alarm Notification!", "body", "2.2.2");
        message.to = {"owner@home.test"};
        std::int64_t mailcounter = 0;
        return SendAlarmMail(*account, message, 11, mailcounter).error;
      });
}

TEST(AlarmMailAccount, NoneWithoutServerPortOrSender) {
  for (const char* missing : {"smtp", "port", "from"}) {
    xml::Document store = xml::Document::Parse(
        "<emails smtp=\"mail.home.test\" port=\"25\" from=\"alarm@home.test\"/>");
    // The attribute still exists after this, so an empty value has to count as missing.
    store.Root().SetAttribute(missing, "");
    EXPECT_FALSE(ReadAlarmMailAccount(store.Root(), AlarmServices{})) << missing;
  }
}

}  // namespace
}  // namespace LumivantaModule
