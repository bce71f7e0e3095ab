// The e-mail account block: every edit goes into the store's account, the password encrypted and
// kept off the browser, and the test e-mail reaches a real mail server or says why it did not.
#include <chrono>
#include <memory>

#include "admin/account_test_mail.h"
#include "admin/alarm/alarm_view_fixture.h"
#include "core/hex.h"
#include "support/smtp_server.h"

namespace admintest {
namespace {

using namespace std::chrono_literals;
using testsupport::SmtpTestServer;

// Adds a local mail server and the filling of the account fields to the alarm view fixture. Tests
// create the server first and type its port into the view, then press Button1 and look at both
// ends: the messages the server received and the boxes the view's timer brings up.
class AlarmEmailAccountTest : public AlarmViewTest {
 protected:
  // A plain mail server, started with the system's programs rather than the speech stub's PATH.
  static std::unique_ptr<SmtpTestServer> PlainServer() {
    // In force while the server is constructed, then dropped on return, so the rest of the test
    // runs with the PATH it had before.
    testsupport::ScopedEnv path("PATH", "/usr/local/bin:/usr/bin:/bin");
    return std::make_unique<SmtpTestServer>(SmtpTestServer::Mode::kPlain);
  }

  // Fills the fields the test e-mail needs, for `sink` without a login.
  void FillAccount(admin::AlarmConfig& view, const SmtpTestServer& sink) {
    browser.Type(view.SMTPServerfld, "127.0.0.1");
    // The port is typed with a fraction: for port 2525 the field holds "2525.9", and the mail
    // still has to arrive at 2525.
    browser.Type(view.SMTPportfld, std::to_string(sink.Port()) + ".9");
    browser.Type(view.SMTPemailfld, "alarm@example.test");
  }
};

TEST_F(AlarmEmailAccountTest, EachFieldIsStoredAsTyped) {
  Alarm("//emails").SetAttribute("pw", "legacy");
  admin::AlarmConfig& view = OpenView();
  struct Case {
    ui::TextField& field;
    const char* attribute;
    const char* text;
  };
  // The texts are stored without trimming or checks: outer blanks stay and "abc" is taken as a
  // port. The last case empties a field filled by the first and expects an empty attribute, not a
  // missing one.
  const Case cases[] = {
      {view.SMTPServerfld, "smtp", " mail.example.test "},
      {view.SMTPportfld, "port", "abc"},
      {view.SMTPunfld, "un", "Lumi"},
      {view.SMTPemailfld, "from", "not an address"},
      {view.SMTPServerfld, "smtp", ""},
  };
  // Each edit on its own marks the store for saving when the view closes.
  const auto unmarked = [&] { InSession([&] { view.SaveAlarmOnClose = false; }); };
  for (const Case& c : cases) {
    // Without this reset the mark left by the first edit would satisfy the check for all later
    // ones.
    unmarked();
    browser.Type(c.field, c.text);
    EXPECT_TRUE(Alarm("//emails").HasAttribute(c.attribute));
    EXPECT_EQ(Alarm("//emails").Attribute(c.attribute), c.text) << c.attribute;
    EXPECT_TRUE(view.SaveAlarmOnClose) << c.attribute;
  }
  // Ticks first, then clears, so that both steps are real changes. Clearing stores "0" and does
  // not remove the attribute.
  for (const bool ticked : {true, false}) {
    unmarked();
    browser.Check(view.SMTPSSLCheckBox, ticked);
    EXPECT_EQ(Alarm("//emails").Attribute("ssl"), ticked ? "1" : "0");
    EXPECT_TRUE(view.SaveAlarmOnClose);
  }
  // The account's older "pw" attribute is left as it was by all these edits.
  EXPECT_EQ(Alarm("//emails").Attribute("pw"), "legacy");
}

TEST_F(AlarmEmailAccountTest, ThePasswordIsStoredEncryptedAndNeverSentToTheBrowser) {
  KTRModule::SetPrefsValue("apw", "alarm-secret");
  admin::AlarmConfig& view = OpenView();
  const nlohmann::json typed = browser.Type(view.SMTPpwfld, "s3cret pass");
  // The answer to the typing must not echo the password. Searching for its first part also finds a
  // shortened copy.
  EXPECT_EQ(typed.dump().find("s3cret"), std::string::npos);
  const std::string epw = Alarm("//emails").Attribute("epw");
  // The 11 typed characters become 256 bytes, which are 512 hex digits.
  EXPECT_EQ(epw.size(), 512u);
  EXPECT_EQ(epw, core::HexEncode(core::HexDecode(epw).value()));  // upper-case digits
  EXPECT_EQ(Krypt::DecryptFromHex(epw), "s3cret pass");

  CloseView();
  ClickRow(CurrentSession(), "Alarm Config");
  admin::AlarmConfig& again = *CurrentSession().MyAlarmConfig;
  // Joins the answer to the opening event with the whole rendered page, so a password in either
  // one is found. With the IP alarm on, the view's field does hold that password inside the
  // daemon, so its absence here is a matter of what gets sent.
  const std::string shown = browser.Event(again, "sh").dump() + CurrentSession().RenderPage();
  EXPECT_EQ(shown.find("s3cret"), std::string::npos);
  EXPECT_EQ(shown.find("alarm-secret"), std::string::npos);
  // The field stays empty although a password is stored.
  EXPECT_EQ(again.SMTPpwfld.Text(), "");

  // Too long for one encrypted block: refused, and the stored password stays.
  const nlohmann::json refused = browser.Type(again.SMTPpwfld, std::string(191, 'x'));
  EXPECT_EQ(MessageBoxes(refused),
            Strings{"The password could not be encrypted, so it was not stored."});
  // `epw` was read before the refused edit, so equality shows that the edit neither replaced nor
  // cleared it.
  EXPECT_EQ(Alarm("//emails").Attribute("epw"), epw);
}

TEST_F(AlarmEmailAccountTest, TheTestEmailGoesToTheSenderWithTheValuesOnScreen) {
  const auto server = PlainServer();
  SmtpTestServer& sink = *server;
  admin::AlarmConfig& view = OpenView();
  FillAccount(view, sink);
  // Taken after the fields are filled, because typing changes the store. Sending must not change
  // it any more.
  const std::string stored = module.AlarmXML.ToString();

  const nlohmann::json answer = browser.Click(view.Button1);
  EXPECT_EQ(MessageBoxes(answer), Strings{"An email will be sent to alarm@example.test"});
  // The box only announces the mail; delivery happens in the background, hence the wait of up to
  // 15 seconds. It is an ASSERT because the next line reads the first message.
  ASSERT_TRUE(sink.WaitForMessages(1, 15s));
  const testsupport::ReceivedMail mail = sink.Messages()[0];
  EXPECT_EQ(mail.mail_from, "alarm@example.test");
  EXPECT_EQ(mail.rcpt_tos, Strings{"alarm@example.test"});
  EXPECT_FALSE(mail.authenticated);
  EXPECT_EQ(mail.Header("Subject"), "Lumivanta Daemon TEST email");
  EXPECT_EQ(mail.Header("X-Mailer"), "Lumivanta Daemon2.2.2");
  EXPECT_NE(mail.text.find("This is a test email from Lumivanta Daemon. If you receive this email "
                           "it means that your Lumivanta SMTP settings are working :-)"),
            std::string::npos)
      << mail.text;
  // The timer's boxes report failures, so none may come up after a delivery.
  EXPECT_TRUE(BoxesOfTimer(view.TestMailTimer).empty());
  EXPECT_EQ(module.AlarmXML.ToString(), stored);
}

TEST_F(AlarmEmailAccountTest, ALoginIsNeverSentToAServerWithoutEncryptionAndTheTestEmailSaysWhy) {
  const auto server = PlainServer();
  SmtpTestServer& sink = *server;
  admin::AlarmConfig& view = OpenView();
  FillAccount(view, sink);
  // The user and password are what differs from the successful test above: without them the same
  // server accepts the mail.
  browser.Type(view.SMTPunfld, "lumi");
  browser.Type(view.SMTPpwfld, "s3cret");

  EXPECT_EQ(MessageBoxes(browser.Click(view.Button1)),
            Strings{"An email will be sent to alarm@example.test"});
  // The announcement comes up even so, as the refusal is known only once the server has been
  // asked; the timer then reports it.
  EXPECT_EQ(BoxesOfTimer(view.TestMailTimer),
            Strings{"The test email to alarm@example.test could not be sent: the mail server "
                    "offers no encryption (STARTTLS)"});
  EXPECT_TRUE(sink.Messages().empty());
}

TEST_F(AlarmEmailAccountTest, TheTlsBoxMeansWhatItMeansForEveryMail) {
  testsupport::ScopedEnv path("PATH", "/usr/local/bin:/usr/bin:/bin");
  admin::AlarmConfig& view = OpenView();
  // SendTestMail does not fill in the sender, and no test mail is started without one.
  browser.Type(view.SMTPemailfld, "alarm@example.test");
  testsupport::ExpectTlsBoxMeaning(
      [&](const platform::SmtpAccount& account, const std::string& ca_file) {
        // The CA file is set before the button is pressed, so that it applies to this mail. The
        // returned text joins the failure boxes and is empty when none came up.
        services->SmtpCaFile = ca_file;
        SendTestMail(browser, view, view.Button1, account);
        std::string failures;
        for (const std::string& box : BoxesOfTimer(view.TestMailTimer)) failures += box;
        return failures;
      });
}

TEST_F(AlarmEmailAccountTest, TheTestEmailNeedsServerPortAndSender) {
  const auto server = PlainServer();
  SmtpTestServer& sink = *server;
  admin::AlarmConfig& view = OpenView();
  FillAccount(view, sink);
  // Each round empties one field and puts its text back afterwards, so exactly one is missing
  // every time. The text is copied first because typing replaces it.
  for (ui::TextField* field : {&view.SMTPServerfld, &view.SMTPportfld, &view.SMTPemailfld}) {
    const std::string text = field->Text();
    browser.Type(*field, "");
    EXPECT_EQ(MessageBoxes(browser.Click(view.Button1)),
              Strings{"You need to fill in 'SMTP server', 'Port' and 'From email addres'."});
    browser.Type(*field, text);
  }
  // The timer runs while any test mail is under way: off, none was started to arrive later.
  EXPECT_EQ(view.TestMailTimer.GetMode(), ui::Timer::Mode::Off);
  EXPECT_TRUE(sink.Messages().empty());
}

}  // namespace
}  // namespace admintest
