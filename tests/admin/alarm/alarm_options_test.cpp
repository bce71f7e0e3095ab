// Camera monitoring, the recording folder and user, the notification URL and speech.
#include <filesystem>

#include "admin/alarm/alarm_view_fixture.h"

namespace admintest {
namespace {

// Uses the alarm view fixture as it is. The tests below edit through the browser and then check
// where each value went: the preferences, the store in memory or the running module.
class AlarmOptionsTest : public AlarmViewTest {};

TEST_F(AlarmOptionsTest, MonitoringFollowsItsSwitchAndAddress) {
  KTRModule::SetPrefsValue("sabotageemail", "a@b.c");
  admin::AlarmConfig& view = OpenView();
  struct Step {
    const char* what;
    bool check;  // else type
    bool on;
    const char* address;
    bool monitoring;
  };
  const Step steps[] = {
      {"tick over a stored address of 5", true, true, nullptr, true},
      {"type 6 characters", false, false, "a@b.cd", false},
      {"type 8 characters", false, false, "ab@cd.ef", true},
      {"type 7 characters", false, false, "a@cd.ef", false},
      {"clear the box", true, false, nullptr, false},
      {"type 8 characters, box cleared", false, false, "ab@cd.ef", false},
      {"tick again", true, true, nullptr, true},
      {"empty the address", false, false, "", false},
  };
  for (const Step& step : steps) {
    // The address is null in the steps that use the box, so it may be read only in the typing
    // branch.
    if (step.check)
      browser.Check(view.MonitorCamsCheckBox, step.on);
    else
      browser.Type(view.SabotageEmailfld, step.address);
    EXPECT_EQ(module.MonitorCams, step.monitoring) << step.what;
  }
  // The switch is still stored as on although the empty address has stopped the monitoring: the
  // preference keeps the box, MonitorCams the result of box and address.
  EXPECT_EQ(Pref("monitorcams"), "1");
  EXPECT_EQ(Pref("sabotageemail"), "");
  EXPECT_FALSE(view.SaveAlarmOnClose);

  // The camera-access pair follows the same rules, and its address is saved with the store.
  browser.Type(view.CamAccessEmailfld, "ab@cd.ef");
  // Eight characters are enough, but this box is still clear.
  EXPECT_FALSE(module.MonitorCamAxs);
  browser.Check(view.MonitorCamAccessCheckBox, true);
  EXPECT_TRUE(module.MonitorCamAxs);
  EXPECT_EQ(Pref("camaxs"), "1");
  EXPECT_EQ(Pref("camaxsemail"), "ab@cd.ef");
  EXPECT_TRUE(view.SaveAlarmOnClose);
}

TEST_F(AlarmOptionsTest, FolderUserAndUrlGoToTheStoreAsTyped) {
  // A second notification shows that typing a URL changes the first one only.
  Alarm("//notifications").AppendElement("notification").SetAttribute("url", "second");
  admin::AlarmConfig& view = OpenView();
  browser.Type(view.reclocfld, "");
  browser.Type(view.recusrfld, "rec user");
  browser.Type(view.httpnotificationfld, "https://hooks.example.test/a?b=c");
  // Emptying the folder leaves an empty attribute. Attribute alone might not tell that from a
  // missing one, so its presence is checked first.
  EXPECT_TRUE(Alarm("/LumivantaAlarm").HasAttribute("recloc"));
  EXPECT_EQ(Alarm("/LumivantaAlarm").Attribute("recloc"), "");
  EXPECT_EQ(Alarm("/LumivantaAlarm").Attribute("recusr"), "rec user");
  const auto notifications = module.AlarmXML.Select("//notification");
  ASSERT_EQ(notifications.size(), 2u);
  EXPECT_EQ(notifications[0].Attribute("url"), "https://hooks.example.test/a?b=c");
  EXPECT_EQ(notifications[1].Attribute("url"), "second");
  EXPECT_TRUE(view.SaveAlarmOnClose);
}

TEST_F(AlarmOptionsTest, SpeechIsSwitchedAnnouncedAndTested) {
  admin::AlarmConfig& view = OpenView();
  browser.Check(view.SpeechCheckbox, true);
  EXPECT_EQ(Pref("speak"), "1");
  EXPECT_TRUE(module.Speak);
  EXPECT_TRUE(view.Button2.Enabled());
  EXPECT_TRUE(view.Button3.Enabled());
  EXPECT_EQ(Spoken(1), Strings{"Speech is activated."});

  // The test speaks the text on screen, as typed, with either voice.
  browser.Type(view.sayfld, "It's $(id); `ls` -v");
  EXPECT_FALSE(view.SaveAlarmOnClose);
  browser.Click(view.Button2);
  browser.Click(view.Button3);
  EXPECT_EQ(Spoken(3),
            (Strings{"Speech is activated.", "It's $(id); `ls` -v", "It's $(id); `ls` -v"}));
  // Call 0 is the announcement, calls 1 and 2 come from the two buttons. Both spoke the same text,
  // so the difference in their arguments is the voice.
  const auto calls = stubs.Calls();
  EXPECT_NE(calls[1].argv, calls[2].argv);  // two voices

  browser.Check(view.SpeechCheckbox, false);
  EXPECT_EQ(Pref("speak"), "0");
  EXPECT_FALSE(module.Speak);
  EXPECT_FALSE(view.Button2.Enabled());
  // The farewell is still spoken although speech is now off. After it Say adds nothing, so the
  // count stays at four.
  EXPECT_EQ(Spoken(4).back(), "Speech is deactivated.");
  LumivantaModule::Say(module, "unheard");
  EXPECT_EQ(Spoken().size(), 4u);
  EXPECT_FALSE(std::filesystem::exists(module.AlarmXMLFile));
}

}  // namespace
}  // namespace admintest
