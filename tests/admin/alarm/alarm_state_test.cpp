// Enabling the alarm, choosing its state and the entry action of a state.
#include <filesystem>
#include <fstream>

#include "admin/alarm/alarm_view_fixture.h"
#include "platform/files.h"

namespace admintest {
namespace {

namespace fs = std::filesystem;

// The tests switch the alarm on and off and choose states in the view, then compare four places
// that must agree: module.AlarmState, the stored preferences, the alarm document and the controls.
// Lamps and speech are recorded, so a test can also show that nothing was switched or said.
class AlarmStateTest : public AlarmViewTest {
 protected:
  // Only "Evening" gets a unit. "Morning", and the "Party" scenario that refers to it, therefore
  // add nothing to lamps.
  AlarmStateTest() {
    // The light settings reach their lamps through the hue calls: a lamp records its setting.
    module.Hue.SetPhilipsHueLights = [this](const xml::Node& unit, double factor) {
      lamps.push_back(unit.Attribute("mac") + "@" + std::to_string(factor));
    };
    module.LumivantaLightXML.SelectFirst("//setting[@name='Evening']/units")
        .AppendElement("unit")
        .SetAttribute("mac", "lamp-evening");
    module.LumivantaLightXML.SelectFirst("//unit[@mac='lamp-evening']").SetAttribute("type", "hue");
  }

  // The caller must hold the module lock, as the scenario players also run on the loop.
  bool Playing(const std::string& id) { return module.MyScenarioTimers->IsPlaying(id); }

  Strings lamps;
};

// The stored state "2" is a leftover from an earlier run: ticking the box must give 0, not bring
// Armed back. The empty recloc is what makes ticking create and store the default folder.
TEST_F(AlarmStateTest, EnablingPreparesTheRecordingFolderAndStoresTheDisarmedState) {
  module.AlarmState = -1;
  KTRModule::SetPrefsValue("alarmstate", "2");
  KTRModule::SetPrefsValue("apw", "alarm-pw");
  Alarm("/LumivantaAlarm").SetAttribute("recloc", "");
  admin::AlarmConfig& view = OpenView();
  EXPECT_FALSE(view.PopupMenu10.Enabled());
  EXPECT_FALSE(view.PopupMenu11.Enabled());

  browser.Check(view.UseAlarmCheckbox, true);
  const fs::path folder = home.Path() / "Videos/Lumivanta IP Camera Recordings";
  EXPECT_TRUE(fs::is_directory(folder));
  // The document keeps the folder in shell form, with backslashes before the spaces, while
  // module.Alarmrecloc holds the plain path. Comparing one with the other directly would fail for
  // this folder.
  EXPECT_EQ(Alarm("/LumivantaAlarm").Attribute("recloc"), platform::ToShellPath(folder));
  EXPECT_NE(platform::ToShellPath(folder).find("Lumivanta\\ IP\\ Camera\\ Recordings"),
            std::string::npos);
  EXPECT_EQ(module.Alarmrecloc, folder);
  EXPECT_EQ(view.reclocfld.Text(), "");
  EXPECT_EQ(Pref("ipalarm"), "1");
  EXPECT_EQ(module.AlarmState, 0);
  EXPECT_EQ(Pref("alarmstate"), "0");  // a restart brings the alarm back disarmed
  EXPECT_EQ(view.IPAlarmPWfld.Text(), "alarm-pw");
  EXPECT_TRUE(view.PopupMenu10.Enabled());
  EXPECT_TRUE(view.SaveAlarmOnClose);
  EXPECT_TRUE(Spoken().empty());
  EXPECT_TRUE(lamps.empty());

  browser.Check(view.UseAlarmCheckbox, false);
  // Off is "-1" in the ipalarm preference and -1 in module.AlarmState, but the alarmstate
  // preference keeps "0", so the two states differ while the alarm is disabled.
  EXPECT_EQ(Pref("ipalarm"), "-1");
  EXPECT_EQ(module.AlarmState, -1);
  EXPECT_EQ(Pref("alarmstate"), "0");
  EXPECT_FALSE(view.PopupMenu10.Enabled());
  // A disabled alarm has no state to choose: the browser's choice is refused.
  browser.Select(view.PopupMenu10, 2);
  EXPECT_EQ(module.AlarmState, -1);
  EXPECT_TRUE(Spoken().empty());

  // A folder already stored stays.
  Alarm("/LumivantaAlarm").SetAttribute("recloc", "/srv/rec");
  browser.Check(view.UseAlarmCheckbox, true);
  EXPECT_EQ(Alarm("/LumivantaAlarm").Attribute("recloc"), "/srv/rec");
}

// Speech is on and both entry actions name something real, so silence and dark lamps later in the
// test mean that ticking the box really did not act.
TEST_F(AlarmStateTest, TheViewFollowsTheStateThatClearingAndTickingStore) {
  KTRModule::SetPrefsValue("ipalarm", "1");
  module.Speak = true;
  const xml::Node root = Alarm("/LumivantaAlarm");
  root.SetAttribute("Asetting", "L-20250101120000");
  root.SetAttribute("DAsetting", "s-20250101120000");
  admin::AlarmConfig& view = OpenView();
  browser.Select(view.PopupMenu10, 2);
  ASSERT_EQ(view.Label17.Text(), R"(On "Armed" activate:)");
  ASSERT_EQ(view.PopupMenu11.Text(), "Evening");
  // Speech arrives asynchronously. Waiting for the first text here gives a settled count to
  // measure later speech against.
  const std::size_t spoken = Spoken(1).size();
  // Choosing Armed has just applied "Evening", so its lamp entry is cleared before the checks that
  // expect none.
  lamps.clear();

  browser.Check(view.UseAlarmCheckbox, false);
  // With the alarm off no state is selected, and the entry popup shows "No lights" even though
  // DAsetting still names "Party".
  EXPECT_EQ(view.PopupMenu10.ListIndex(), -1);
  EXPECT_EQ(view.Label17.Text(), R"(On "Disarm" activate:)");
  EXPECT_EQ(view.PopupMenu11.Text(), "No lights");

  browser.Check(view.UseAlarmCheckbox, true);
  EXPECT_EQ(view.PopupMenu10.Text(), "Dissarmed");
  EXPECT_EQ(view.Label17.Text(), R"(On "Disarm" activate:)");
  EXPECT_EQ(view.PopupMenu11.Text(), "Party");
  // Shown, not acted on: no speech, no lights, no scenario, no entry action rewritten.
  EXPECT_EQ(Spoken().size(), spoken);
  EXPECT_TRUE(lamps.empty());
  {
    platform::ModuleLock lock;
    EXPECT_FALSE(Playing("S-20250101120000"));
  }
  EXPECT_EQ(root.Attribute("DAsetting"), "s-20250101120000");
  EXPECT_EQ(root.Attribute("Asetting"), "L-20250101120000");

  // An entry action chosen now is the disarmed state's; choosing "Armed" again switches to it.
  browser.Select(view.PopupMenu11, 2);
  // Row 2 is "Morning". It goes to DAsetting because ticking the box left the state at 0, and
  // Asetting must stay untouched.
  EXPECT_EQ(root.Attribute("DAsetting"), "L-20250101120001");
  EXPECT_EQ(root.Attribute("Asetting"), "L-20250101120000");
  browser.Select(view.PopupMenu10, 2);
  EXPECT_EQ(module.AlarmState, 2);
  EXPECT_EQ(Pref("alarmstate"), "2");
  EXPECT_EQ(view.Label17.Text(), R"(On "Armed" activate:)");
  EXPECT_EQ(view.PopupMenu11.Text(), "Evening");
  // This waits for one more text than the baseline and compares only what follows it. With a
  // baseline of 1, that is the second text alone, so an extra announcement from ticking the box
  // would show here too.
  const Strings said = Spoken(spoken + 1);
  EXPECT_EQ(Strings(said.begin() + static_cast<std::ptrdiff_t>(spoken), said.end()),
            Strings{"Lumivanta is Armed"});
}

// A stored path wins if its file exists, then the candidate if that exists, and otherwise the
// stored value comes back unchanged.
TEST_F(AlarmStateTest, TheMediaPlayerIsLookedForOnlyWhenNoneIsStored) {
  // The space in the name makes the stored shell form differ from the real path, so the existence
  // check has to undo the escaping.
  const fs::path present = home.Path() / "my player";
  const fs::path candidate = home.Path() / "VLC";
  std::ofstream(present).put('x');
  std::ofstream(candidate).put('x');
  const std::string stored = platform::ToShellPath(present);
  const std::string missing = platform::ToShellPath(home.Path() / "gone");
  struct Case {
    std::string vlcloc;
    fs::path candidate;
    std::string expected;
  };
  const Case cases[] = {
      {stored, candidate, stored},
      {missing, candidate, platform::ToShellPath(candidate)},
      {"", candidate, platform::ToShellPath(candidate)},
      {missing, home.Path() / "absent", missing},
  };
  for (const Case& c : cases)
    EXPECT_EQ(admin::MediaPlayerPath(c.vlcloc, c.candidate), c.expected) << c.vlcloc;
}

// The row number is the state number: 0 disarmed, 1 home armed, 2 armed. The view starts on row 0,
// so the cases run 1, 2, 0 to make every selection a real change.
TEST_F(AlarmStateTest, ChoosingAStateSpeaksAppliesItsEntryActionAndStoresIt) {
  KTRModule::SetPrefsValue("ipalarm", "1");
  module.Speak = true;
  const xml::Node root = Alarm("/LumivantaAlarm");
  root.SetAttribute("HAsetting", "s-20250101120000");  // letter case is ignored
  root.SetAttribute("Asetting", "L-20250101120000");
  root.SetAttribute("DAsetting", "");
  admin::AlarmConfig& view = OpenView();
  ASSERT_EQ(view.PopupMenu10.Text(), "Dissarmed");

  struct Case {
    int row;
    const char* caption;
    const char* spoken;
    const char* entry_row;
  };
  const Case cases[] = {
      {1, R"(On "Home Armed" activate:)", "Lumivanta is Home Armed", "Party"},
      {2, R"(On "Armed" activate:)", "Lumivanta is Armed", "Evening"},
      {0, R"(On "Disarm" activate:)", "Lumivanta is Disarmed", "No lights"},
  };
  // The warning timer is set going first, so that finding it Off after the loop shows that
  // choosing a state stops it.
  module.MyAlarmSpeachTimer->SetMode(platform::Timer::Mode::Multiple);
  std::size_t spoken = 0;
  for (const Case& c : cases) {
    browser.Select(view.PopupMenu10, c.row);
    EXPECT_EQ(module.AlarmState, c.row);
    EXPECT_EQ(Pref("alarmstate"), std::to_string(c.row));
    EXPECT_EQ(view.Label17.Text(), c.caption);
    EXPECT_EQ(view.PopupMenu11.Text(), c.entry_row);
    // Waiting for the nth text before reading the last one keeps a slow speech program from
    // failing the case.
    EXPECT_EQ(Spoken(++spoken).back(), c.spoken);
  }
  // One entry for three choices: Armed applies "Evening", "Party" reaches no unit, and the
  // disarmed state has an empty entry action.
  EXPECT_EQ(lamps, Strings{"lamp-evening@1.000000"});
  EXPECT_EQ(module.MyAlarmSpeachTimer->GetMode(), platform::Timer::Mode::Off);

  // An entry action naming nothing stored leaves the popup where it was and is still handed on.
  root.SetAttribute("Asetting", "L-gone");
  browser.Select(view.PopupMenu10, 2);
  EXPECT_EQ(view.PopupMenu11.Text(), "No lights");
  EXPECT_EQ(Pref("alarmstate"), "2");
}

// The lamps cannot show this entry action, because "Party" has no unit to switch, so the scenario
// player itself is asked.
TEST_F(AlarmStateTest, AHomeArmedEntryScenarioStarts) {
  KTRModule::SetPrefsValue("ipalarm", "1");
  Alarm("/LumivantaAlarm").SetAttribute("HAsetting", "S-20250101120000");
  admin::AlarmConfig& view = OpenView();
  browser.Select(view.PopupMenu10, 1);
  platform::ModuleLock lock;
  EXPECT_TRUE(Playing("S-20250101120000"));
}

// State 1 is set before the view opens, which ties the entry popup to HAsetting.
TEST_F(AlarmStateTest, AnEntryActionIsStoredForTheCurrentStateWithoutSwitchingLights) {
  KTRModule::SetPrefsValue("ipalarm", "1");
  module.AlarmState = 1;
  admin::AlarmConfig& view = OpenView();
  ASSERT_EQ(Rows(view.PopupMenu11), (Strings{"No lights", "Evening", "Morning", "Party"}));

  browser.Select(view.PopupMenu11, 1);
  EXPECT_EQ(Alarm("/LumivantaAlarm").Attribute("HAsetting"), "L-20250101120000");
  EXPECT_TRUE(view.SaveAlarmOnClose);
  // "Evening" does have a lamp, so an empty list proves that the choice was stored without being
  // applied.
  EXPECT_TRUE(lamps.empty());
  browser.Select(view.PopupMenu11, 0);
  // "No lights" is stored as an empty attribute, so its presence is checked apart from its value.
  EXPECT_TRUE(Alarm("/LumivantaAlarm").HasAttribute("HAsetting"));
  EXPECT_EQ(Alarm("/LumivantaAlarm").Attribute("HAsetting"), "");
}

}  // namespace
}  // namespace admintest
