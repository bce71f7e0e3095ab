// The panel: its load from the stores (which stores nothing), its guards, its save on close, the
// access passwords and the recovery mail account.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "admin/account_test_mail.h"
#include "admin/daemon/daemon_settings_fixture.h"
#include "core/krypt.h"
#include "support/smtp_server.h"

namespace admintest {
namespace {

using Strings = std::vector<std::string>;
namespace fs = std::filesystem;

TEST_F(DaemonSettingsTest, OpeningFillsEveryRowFromTheStoresAndStoresNothing) {
  SetPref("pw", "user-pw");
  SetPref("apw", "alarm-pw");
  SetPref("dpw", "Admin-pw");
  SetPref("menutitlehook", "<p>T</p>");
  SetPref("efwurl", "http://sink/");
  SetPref("SSLcnf", "/CN=10.77.0.1");
  SetPref("iptakeoverbtns", "3");
  SetPref("theme", "1");
  SetPref("AppLanguage", "1");
  Account().SetAttribute("epw", *Krypt::EncryptToHex("mail-secret"));
  Account().SetAttribute("recovery", "me@home");
  // Taken after the last SetPref, so any later difference in the file comes from opening or
  // leaving the panel.
  const std::string prefs_before = PrefsFile();

  admin::MDSettings& panel = OpenPanel();
  EXPECT_EQ(panel.MenuTitleHook.Text(), "<p>T</p>");
  EXPECT_EQ(panel.EventFWURLfld.Text(), "http://sink/");
  EXPECT_EQ(panel.CNFld.Text(), "/CN=10.77.0.1");
  EXPECT_EQ(panel.SMTPServerfld.Text(), "mail.home");
  EXPECT_EQ(panel.SMTPportfld.Text(), "587");
  EXPECT_EQ(panel.SMTPunfld.Text(), "me");
  EXPECT_EQ(panel.SMTPemailfld.Text(), "me@home");
  EXPECT_EQ(panel.PopupMenu2.Text(), "Enhanced");
  EXPECT_EQ(panel.PopupMenu3.Text(), "Svenska");
  EXPECT_EQ(panel.EventFWPopup.ListIndex(), 0);
  // ConflictCheckbox is live because row 3 is stored; with row 0 it would be disabled.
  for (const ui::Widget* live : std::initializer_list<const ui::Widget*>{
           &panel.SMTPServerfld, &panel.SMTPpwfld, &panel.SMTPSSLCheckBox, &panel.PopupMenu1,
           &panel.PopupMenu2, &panel.PopupMenu3, &panel.ConflictCheckbox,
           &panel.HideScenarioCheckbox})
    EXPECT_TRUE(live->Enabled());
  // CNFld belongs here because it is enabled only by a press on it.
  for (const ui::Widget* off : std::initializer_list<const ui::Widget*>{
           &panel.Button3, &panel.CNFld, &panel.UpdateBtn1, &panel.UpdateBtn4, &panel.UpdateBtn5,
           &panel.UpdateBtn7})
    EXPECT_FALSE(off->Enabled());

  // Neither the load nor the Shown handlers wrote anything; leaving saves no store.
  EXPECT_FALSE(panel.SaveAlarmOnClose);
  // The fixture parses the alarm store from a string and writes no file, so a file found after
  // this would come from the close.
  ClosePanel();
  EXPECT_EQ(PrefsFile(), prefs_before);
  EXPECT_FALSE(fs::exists(module.AlarmXMLFile));
  // The session has dropped the panel, so `panel` refers to nothing from here on.
  EXPECT_FALSE(CurrentSession().MyMDSettings);
}

// One stored string is read in three ways. The login notice is on only for "1". TLS is on for a
// number other than 0, so "yes" and an empty value mean off. Forwarding shows the row of that
// number, or -1, no row, when there is none: "2" gives notice off, TLS on, row -1.
TEST_F(DaemonSettingsTest, StoredFlagsAndRowsOpenAsTheirReadersTakeThem) {
  struct Case {
    std::string stored;
    bool notify, tls;
    int forwarding_row;
  };
  for (const Case& c : std::vector<Case>{{"1", true, true, 1},
                                         {"0", false, false, 0},
                                         {"", false, false, 0},
                                         {"yes", false, false, 0},
                                         {"2", false, true, -1},
                                         {"5", false, true, -1}}) {
    SCOPED_TRACE(c.stored);
    SetPref("NotifyFailedLogins", c.stored);
    SetPref("efw", c.stored);
    Account().SetAttribute("ssl", c.stored);
    admin::MDSettings& panel = OpenPanel();
    EXPECT_EQ(panel.NotifyFailedLoginsCheckbox.Value(), c.notify);
    EXPECT_EQ(panel.SMTPSSLCheckBox.Value(), c.tls);
    EXPECT_EQ(panel.EventFWPopup.ListIndex(), c.forwarding_row);
    EXPECT_FALSE(module.MyReporterSock1);  // opening never switches forwarding
    // A value without a row must survive the opening, not be replaced by a row number.
    EXPECT_EQ(Pref("efw"), c.stored);
  }
}

TEST_F(DaemonSettingsTest, EachClickOnTheIconOpensAFreshPanelAndSavesAnEditedOne) {
  admin::MDSettings& first = OpenPanel();
  browser.Type(first.SMTPServerfld, "smtp.example");
  // The edit is in memory so far; the next click on the icon closes the first panel, and that
  // writes the file.
  EXPECT_FALSE(fs::exists(module.AlarmXMLFile));
  admin::MDSettings& second = OpenPanel();
  // The flag belongs to the panel, so the new one starts clean although the first was edited.
  // `first` must not be used any more.
  EXPECT_FALSE(second.SaveAlarmOnClose);
  EXPECT_NE(ReadFile(module.AlarmXMLFile).find("smtp=\"smtp.example\""), std::string::npos);
  EXPECT_EQ(second.SMTPServerfld.Text(), "smtp.example");
}

// --- passwords ---

TEST_F(DaemonSettingsTest, NoStoredPasswordReachesTheBrowser) {
  SetPref("pw", "user-pw");
  SetPref("apw", "alarm-pw");
  SetPref("dpw", "Admin-pw");
  Account().SetAttribute("epw", *Krypt::EncryptToHex("mail-secret"));
  admin::MDSettings& panel = OpenPanel();
  // Gathers what the browser is sent along the way: the answers to opening, to an edit and to a
  // save, then the whole page rendered anew.
  std::string seen = opening_answers;
  seen += browser.Type(panel.SMTPunfld, "other").dump();
  seen += browser.Click(panel.Button1).dump();  // nothing typed: every password is kept
  seen += CurrentSession().RenderPage();
  for (const char* secret : {"user-pw", "alarm-pw", "Admin-pw", "mail-secret"})
    EXPECT_EQ(seen.find(secret), std::string::npos) << secret;
  // An empty field with the hint is how a stored password shows; the password type alone would
  // still send its text.
  for (const ui::TextField* field : {&panel.pw, &panel.apw, &panel.dpw, &panel.SMTPpwfld}) {
    EXPECT_EQ(field->Text(), "");
    EXPECT_EQ(field->Hint(), "Password stored, type to change");
    EXPECT_EQ(field->FieldType(), ui::TextField::Type::Password);
  }
  EXPECT_EQ(Pref("pw"), "user-pw");
  EXPECT_EQ(Pref("apw"), "alarm-pw");
  EXPECT_EQ(Pref("dpw"), "Admin-pw");
  // An empty password field must not be encrypted over the stored mail password either.
  EXPECT_EQ(Krypt::DecryptFromHex(Account().Attribute("epw")), "mail-secret");
}

TEST_F(DaemonSettingsTest, AnEmptyStoredPasswordHasNoHint) {
  SetPref("dpw", "admin");
  admin::MDSettings& panel = OpenPanel();
  // Neither `pw` nor the account's `epw` is set here, so only the admin field tells of a stored
  // password.
  EXPECT_EQ(panel.pw.Hint(), "");
  EXPECT_EQ(panel.SMTPpwfld.Hint(), "");
  EXPECT_EQ(panel.dpw.Hint(), "Password stored, type to change");
}

TEST_F(DaemonSettingsTest, TypedPasswordsReplaceTheStoredOnesOnlyWhenTheTypedRepeatMatchesExactly) {
  SetPref("pw", "old-user");
  SetPref("apw", "old-alarm");
  SetPref("dpw", "old-admin");
  // Put in place so that its removal by a successful change can be seen below.
  std::ofstream(KTRModule::prefsFolder() / KTRModule::kInitialAdminPasswordFile) << "old-admin\n";
  int logins_told = 0;
  services->PasswordChanged = [&logins_told] { ++logins_told; };
  admin::MDSettings& panel = OpenPanel();
  const Strings refused{"The Admin Passwords do not match!\n\nThe new paswords were not saved."};
  // The repeat is compared with what was typed, never with the stored password.
  browser.Type(panel.dpw1, "old-admin");
  EXPECT_EQ(MessageBoxes(browser.Click(panel.Button1)), refused);
  browser.Type(panel.pw, "new user");
  browser.Type(panel.dpw, "New-Admin");
  // Differs from the first entry in case alone, which must be enough for a refusal.
  browser.Type(panel.dpw1, "new-admin");
  EXPECT_EQ(MessageBoxes(browser.Click(panel.Button1)), refused);
  // A refusal is for the whole form: the user password was valid but is not stored either, and
  // PasswordChanged is not called.
  EXPECT_EQ(Pref("pw"), "old-user");
  EXPECT_EQ(Pref("dpw"), "old-admin");
  EXPECT_EQ(logins_told, 0);

  // Only the repeat is corrected. The refusal left the other fields as typed, so this save also
  // stores "new user".
  browser.Type(panel.dpw1, "New-Admin");
  const nlohmann::json saved = browser.Click(panel.Button1);
  EXPECT_EQ(MessageBoxes(saved),
            Strings{"Your passords have been saved!\n\nDo not forget the Admin Password, you "
                    "will not be able to access this page without it."});
  EXPECT_EQ(saved.dump().find("New-Admin"), std::string::npos);
  EXPECT_EQ(Pref("pw"), "new user");
  EXPECT_EQ(Pref("apw"), "old-alarm");  // left untouched
  EXPECT_EQ(Pref("dpw"), "New-Admin");
  EXPECT_FALSE(fs::exists(KTRModule::prefsFolder() / KTRModule::kInitialAdminPasswordFile));
  EXPECT_EQ(logins_told, 1);
  // The fields forget what was typed: a second save keeps what the first stored.
  for (const ui::TextField* field : {&panel.pw, &panel.dpw, &panel.dpw1})
    EXPECT_EQ(field->Text(), "");
  // The emptied fields must count as untouched here; counted as cleared, they would store an empty
  // user password.
  browser.Click(panel.Button1);
  EXPECT_EQ(Pref("pw"), "new user");
  EXPECT_EQ(Pref("dpw"), "New-Admin");
}

TEST_F(DaemonSettingsTest, ClearingWhatWasTypedStoresAnEmptyPasswordButNeverAnEmptyAdminOne) {
  SetPref("pw", "user");
  SetPref("dpw", "admin");
  admin::MDSettings& panel = OpenPanel();
  browser.Type(panel.pw, "x");
  // Typing and then clearing differs from never typing: the field is empty in both cases, but only
  // the first asks for an empty password.
  browser.Type(panel.pw, "");
  browser.Type(panel.dpw, "x");
  browser.Type(panel.dpw, "");
  EXPECT_EQ(MessageBoxes(browser.Click(panel.Button1)),
            Strings{"The Admin Password must not be empty!\n\nThe new paswords were not saved."});
  EXPECT_EQ(Pref("dpw"), "admin");
  // The cleared user password waits as well, since the empty admin password refuses the whole
  // save.
  EXPECT_EQ(Pref("pw"), "user");

  browser.Type(panel.dpw, "admin2");
  browser.Type(panel.dpw1, "admin2");
  // `pw` is not touched again; its clearing from before the refusal still counts, so this save
  // empties it.
  browser.Click(panel.Button1);
  EXPECT_EQ(Pref("pw"), "");
  EXPECT_EQ(Pref("dpw"), "admin2");
}

// --- the recovery mail account ---

TEST_F(DaemonSettingsTest, AccountEditsChangeTheStoreInMemoryAndAreSavedOnceAtTheClose) {
  admin::MDSettings& panel = OpenPanel();
  // The account rows are stored as typed, even an empty port or a malformed address.
  browser.Type(panel.SMTPportfld, "");
  browser.Type(panel.SMTPpwfld, "typed secret");
  browser.Type(panel.SMTPemailfld, "not an address");
  browser.Check(panel.SMTPSSLCheckBox, true);
  EXPECT_EQ(Account().Attribute("port"), "");
  EXPECT_EQ(Account().Attribute("ssl"), "1");
  EXPECT_EQ(Account().Attribute("recovery"), "not an address");
  EXPECT_EQ(Krypt::DecryptFromHex(Account().Attribute("epw")), "typed secret");
  // The sender of the account is not part of these edits and must come through unchanged.
  EXPECT_EQ(Account().Attribute("from"), "alarm@home");
  EXPECT_FALSE(fs::exists(module.AlarmXMLFile));
  browser.Check(panel.SMTPSSLCheckBox, false);
  EXPECT_EQ(Account().Attribute("ssl"), "0");

  ClosePanel();
  const std::string saved = ReadFile(module.AlarmXMLFile);
  // The file may hold the password only in its encrypted form.
  EXPECT_EQ(saved.find("typed secret"), std::string::npos);
  EXPECT_NE(saved.find("recovery=\"not an address\""), std::string::npos);
}

TEST_F(DaemonSettingsTest, TheFailedLoginNoticeIsAPreferenceAloneAndAMissingAccountIsMade) {
  // This store has no emails element, so the first account edit needs one made for it.
  module.AlarmXML = xml::Document::Parse("<LumivantaAlarm><cams/></LumivantaAlarm>");
  admin::MDSettings& panel = OpenPanel();
  browser.Check(panel.NotifyFailedLoginsCheckbox, true);
  EXPECT_EQ(Pref("NotifyFailedLogins"), "1");
  browser.Check(panel.NotifyFailedLoginsCheckbox, false);
  EXPECT_EQ(Pref("NotifyFailedLogins"), "0");
  // The notice lives in the preferences, so switching it must not mark the alarm store for saving.
  EXPECT_FALSE(panel.SaveAlarmOnClose);
  browser.Type(panel.SMTPServerfld, "mail.example");
  EXPECT_EQ(Account().Attribute("smtp"), "mail.example");
}

TEST_F(DaemonSettingsTest, TheTestMailGoesFromAndToTheRecoveryAddressAsTheFieldsShowIt) {
  testsupport::SmtpTestServer server(testsupport::SmtpTestServer::Mode::kPlain);
  admin::MDSettings& panel = OpenPanel();
  // The fixture's account has no recovery address either, so two of the three required fields are
  // empty; one box covers them all.
  browser.Type(panel.SMTPServerfld, "");
  EXPECT_EQ(MessageBoxes(browser.Click(panel.Button5)),
            Strings{"You need to fill in 'SMTP server', 'Port' and 'Recovery email address'."});

  browser.Type(panel.SMTPServerfld, "127.0.0.1");
  // A fraction in the port is cut: were the server on 2525, the field would hold "2525.9" and the
  // mail must still arrive at 2525.
  browser.Type(panel.SMTPportfld, std::to_string(server.Port()) + ".9");
  browser.Type(panel.SMTPunfld, "");
  browser.Type(panel.SMTPemailfld, "owner@home.example");
  EXPECT_EQ(MessageBoxes(browser.Click(panel.Button5)),
            Strings{"An email will be sent to owner@home.example"});
  // The box only announces the mail, which is sent on after the click is answered, so its arrival
  // has to be awaited.
  ASSERT_TRUE(server.WaitForMessages(1, std::chrono::seconds(10)));
  const testsupport::ReceivedMail mail = server.Messages().at(0);
  // Both ends are the recovery address, although the stored account names alarm@home as its
  // sender.
  EXPECT_EQ(mail.mail_from, "owner@home.example");
  EXPECT_EQ(mail.rcpt_tos, Strings{"owner@home.example"});
  EXPECT_EQ(mail.Header("Subject"), "Lumivanta Daemon TEST email");
  EXPECT_EQ(mail.Header("X-Mailer"), "Lumivanta Daemon2.2.2");
  EXPECT_NE(mail.text.find("recovery SMTP settings are working :-)"), std::string::npos);

  // A server that cannot be reached is reported, not waited for in vain.
  browser.Type(panel.SMTPportfld, "not a port");
  EXPECT_EQ(MessageBoxes(browser.Click(panel.Button5)),
            Strings{"An email will be sent to owner@home.example"});
  // The click has already been answered by then, so the failure reaches the browser through the
  // panel's timer.
  const Strings boxes = BoxesOfTimer(panel.TestMailTimer);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].rfind("The test email could not be sent: ", 0), 0u);
}

TEST_F(DaemonSettingsTest, TheTestMailsTlsBoxMeansWhatItMeansForEveryMail) {
  admin::MDSettings& panel = OpenPanel();
  // Without a recovery address the click would only ask for the missing fields and no mail would
  // be tried.
  browser.Type(panel.SMTPemailfld, "owner@home.example");
  // The shared check calls this function with an account and a CA file, and gets back the failure
  // text, which is empty when the timer shows no box.
  testsupport::ExpectTlsBoxMeaning(
      [&](const platform::SmtpAccount& account, const std::string& ca_file) {
        // Set before the click, so that the mail it starts is sent with this CA file.
        services->SmtpCaFile = ca_file;
        SendTestMail(browser, panel, panel.Button5, account);
        std::string failures;
        for (const std::string& box : BoxesOfTimer(panel.TestMailTimer)) failures += box;
        return failures;
      });
}

}  // namespace
}  // namespace admintest
