// The alarm settings view as a whole: what it shows when it opens, and when it saves.
#include <filesystem>

#include "admin/alarm/alarm_view_fixture.h"

namespace admintest {
namespace {

// Uses the fixture unchanged. GoogleTest makes a new fixture object for each test, so members such
// as module and browser do not carry values from one test to the next.
class AlarmConfigTest : public AlarmViewTest {};

TEST_F(AlarmConfigTest, AFreshDaemonShowsTheDefaults) {
  // -1 stands for no state: the state menu below then has its three rows but none selected, which
  // is a list index of -1.
  module.AlarmState = -1;
  admin::AlarmConfig& view = OpenView();

  // DoneSetup tells that the filling ran to its end, and SaveAlarmOnClose that an edit has to be
  // saved. Filling the controls must not count as an edit.
  EXPECT_TRUE(view.DoneSetup);
  EXPECT_FALSE(view.SaveAlarmOnClose);
  for (const ui::CheckBox* box :
       {&view.UseAlarmCheckbox, &view.SMTPSSLCheckBox, &view.MonitorCamsCheckBox,
        &view.MonitorCamAccessCheckBox, &view.SpeechCheckbox})
    EXPECT_FALSE(box->Value()) << box->Caption();
  for (const ui::TextField* field :
       {&view.SMTPServerfld, &view.SMTPportfld, &view.SMTPunfld, &view.SMTPpwfld,
        &view.SMTPemailfld, &view.recusrfld, &view.httpnotificationfld, &view.SabotageEmailfld,
        &view.CamAccessEmailfld, &view.IPAlarmPWfld})
    EXPECT_EQ(field->Text(), "");
  EXPECT_EQ(view.reclocfld.Text(), "/home/pi/Movies/LumivantaRecordings");
  EXPECT_EQ(view.sayfld.Text(), "I am the Lumivanta Daemon, can you hear me?");
  for (const ui::Button* button :
       {&view.Button2, &view.Button3, &view.deleteemail, &view.deleteemail1})
    EXPECT_FALSE(button->Enabled()) << button->Caption();
  EXPECT_FALSE(view.IPAlarmPWfld.Visible());

  // The extra parentheses keep the preprocessor from splitting the braced list into several macro
  // arguments at its commas.
  EXPECT_EQ(Rows(view.PopupMenu10), (Strings{"Dissarmed", "Home Armed", "Armed"}));
  EXPECT_EQ(view.PopupMenu10.ListIndex(), -1);
  EXPECT_EQ(view.PopupMenu11.Text(), "No lights");
  EXPECT_EQ(view.Label17.Text(), R"(On "Disarm" activate:)");
  const Strings reactions[] = {
      {"No lights", "Do not record any video", "Off (do not send emails)"},
      {"No lights", "1 minute from active cameras", "On (send all emails)"},
      {"No lights", "5 minutes from active cameras", "On (send all emails)"},
  };
  // The menus are numbered down the columns, so a row takes every third one: grid[1][2] is
  // PopupMenu8 and has to show reactions[1][2], "On (send all emails)".
  const ui::PopupMenu* grid[3][3] = {{&view.PopupMenu1, &view.PopupMenu4, &view.PopupMenu7},
                                     {&view.PopupMenu2, &view.PopupMenu5, &view.PopupMenu8},
                                     {&view.PopupMenu3, &view.PopupMenu6, &view.PopupMenu9}};
  for (int state = 0; state < 3; ++state)
    for (int column = 0; column < 3; ++column)
      EXPECT_EQ(grid[state][column]->Text(), reactions[state][column]) << state << "," << column;
}

TEST_F(AlarmConfigTest, StoredValuesFillTheControlsAndNothingIsWrittenBack) {
  // The first element fixes the type as a pair of C strings, which lets the others be plain
  // braces. Preferences, store and module are all set before the view opens, as it takes its
  // values from them then.
  for (const auto& [key, value] : {std::pair{"speak", "1"},
                                   {"ipalarm", "1"},
                                   {"apw", "alarm-pw"},
                                   {"monitorcams", "-1"},
                                   {"sabotageemail", "guard@example.test"},
                                   {"camaxs", "1"},
                                   {"camaxsemail", "watch@example.test"}})
    KTRModule::SetPrefsValue(key, value);
  const xml::Node emails = Alarm("//emails");
  emails.SetAttribute("smtp", "mail.example.test");
  emails.SetAttribute("port", "587");
  emails.SetAttribute("un", "lumi");
  emails.SetAttribute("epw", Krypt::EncryptToHex("s3cret").value());
  emails.SetAttribute("from", "alarm@example.test");
  emails.SetAttribute("ssl", "-1");
  Alarm("/LumivantaAlarm").SetAttribute("recusr", "pi");
  Alarm("//notification").SetAttribute("url", "https://hooks.example.test/alarm");
  // State 2 is the third row of the state menu, "Armed".
  module.AlarmState = 2;
  Alarm("/LumivantaAlarm").SetAttribute("Asetting", "s-20250101120000");
  module.MonitorCamAxs = false;  // filling the switch and address must not compute it

  admin::AlarmConfig& view = OpenView();
  EXPECT_TRUE(view.SpeechCheckbox.Value());
  EXPECT_TRUE(view.Button2.Enabled());
  EXPECT_TRUE(view.Button3.Enabled());
  EXPECT_TRUE(view.UseAlarmCheckbox.Value());
  EXPECT_EQ(view.IPAlarmPWfld.Text(), "alarm-pw");
  EXPECT_EQ(view.SMTPServerfld.Text(), "mail.example.test");
  EXPECT_EQ(view.SMTPportfld.Text(), "587");
  EXPECT_EQ(view.SMTPunfld.Text(), "lumi");
  EXPECT_EQ(view.SMTPemailfld.Text(), "alarm@example.test");
  EXPECT_TRUE(view.SMTPSSLCheckBox.Value());
  EXPECT_EQ(view.recusrfld.Text(), "pi");
  EXPECT_EQ(view.httpnotificationfld.Text(), "https://hooks.example.test/alarm");
  // The switches read -1 differently: the stored "monitorcams" of -1 leaves this box clear, while
  // the "ssl" of -1 ticked the secure box above.
  EXPECT_FALSE(view.MonitorCamsCheckBox.Value());
  EXPECT_EQ(view.SabotageEmailfld.Text(), "guard@example.test");
  EXPECT_TRUE(view.MonitorCamAccessCheckBox.Value());
  EXPECT_EQ(view.CamAccessEmailfld.Text(), "watch@example.test");
  EXPECT_EQ(view.PopupMenu10.Text(), "Armed");
  EXPECT_EQ(view.PopupMenu11.Text(), "Party");  // the stored id, in another letter case
  EXPECT_EQ(view.Label17.Text(), R"(On "Disarm" activate:)");

  // Setting a control's value must not act like a user's edit. No save is due, the state is not
  // written to the preferences, where this test never put it, and nothing is spoken, although
  // ticking the speech box by hand announces it.
  EXPECT_FALSE(view.SaveAlarmOnClose);
  EXPECT_FALSE(module.MonitorCamAxs);
  EXPECT_EQ(module.AlarmState, 2);
  EXPECT_EQ(Pref("alarmstate"), "");
  EXPECT_TRUE(Spoken().empty());
}

TEST_F(AlarmConfigTest, TheSecureSwitchShowsAnyNonZeroNumber) {
  // A null pointer stands for a missing attribute, which has to show like "" and "0". Any number
  // but zero ticks the box, negative ones too.
  const std::pair<const char*, bool> cases[] = {
      {"1", true}, {"-1", true}, {"0", false}, {"", false}, {nullptr, false}};
  for (const auto& [ssl, checked] : cases) {
    if (ssl)
      Alarm("//emails").SetAttribute("ssl", ssl);
    else
      Alarm("//emails").RemoveAttribute("ssl");
    // The view is opened anew for each case because it reads the attribute when it opens; closing
    // it lets the next round start afresh.
    EXPECT_EQ(OpenView().SMTPSSLCheckBox.Value(), checked) << (ssl ? ssl : "absent");
    CloseView();
  }
}

TEST_F(AlarmConfigTest, TheStoreIsSavedOnceWhenAViewWithChangesCloses) {
  // Three rounds tell the cases apart: no edit, an edit that goes to the preferences only, and
  // edits of the store. Just the last may create the file.
  OpenView();
  CloseView();
  EXPECT_FALSE(std::filesystem::exists(module.AlarmXMLFile));

  browser.Check(OpenView().SpeechCheckbox, true);
  CloseView();
  // The speech switch is kept in the preferences, so it leaves the store unmarked.
  EXPECT_FALSE(std::filesystem::exists(module.AlarmXMLFile));
  EXPECT_EQ(Pref("speak"), "1");

  admin::AlarmConfig& view = OpenView();
  browser.Type(view.recusrfld, "recorder");
  browser.Type(view.httpnotificationfld, "https://hooks.example.test/a");
  EXPECT_TRUE(view.SaveAlarmOnClose);
  // Edits change the store in memory and set the mark; the file appears only when the view closes,
  // and then holds both edits.
  EXPECT_FALSE(std::filesystem::exists(module.AlarmXMLFile));
  CloseView();
  const std::string saved = AlarmFile();
  EXPECT_NE(saved.find(R"(recusr="recorder")"), std::string::npos) << saved;
  EXPECT_NE(saved.find(R"(url="https://hooks.example.test/a")"), std::string::npos) << saved;
}

TEST_F(AlarmConfigTest, AStoreWithoutItsAccountLeavesTheViewInertAndEndsTheSession) {
  Alarm("//emails").Remove();
  // Gives the view something to show before it reaches the missing account, so that the test can
  // tell how far the filling came.
  KTRModule::SetPrefsValue("ipalarm", "1");
  ClickRow(CurrentSession(), "Alarm Config");
  // This shared pointer keeps the view alive after its session has ended, since its members are
  // still read below. A null one stops the test here, before it is dereferenced.
  const std::shared_ptr<admin::AlarmConfig> view = CurrentSession().MyAlarmConfig.Held();
  ASSERT_TRUE(view);
  browser.Event(*view, "sh");
  EXPECT_TRUE(view->UseAlarmCheckbox.Value());  // filled before the account's step
  // The filling broke off, so the flag that a complete one sets stays false.
  EXPECT_FALSE(view->DoneSetup);
  EXPECT_TRUE(CurrentSession().Ended());
}

}  // namespace
}  // namespace admintest
