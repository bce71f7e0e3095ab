// The reaction grid: which light setting or scenario, recording time and e-mails each alarm state
// sets off when the alarm is triggered.
#include <filesystem>

#include "admin/alarm/alarm_view_fixture.h"
#include "alarm/alarm_engine.h"

namespace admintest {
namespace {

// Each test drives a real view through simulated browser events, then reads the outcome from
// module.AlarmXML, the store in memory that the view and an alarm engine share.
class AlarmReactionsTest : public AlarmViewTest {};

// An absent attribute selects row 0, while a stored value that matches no row, such as recdur
// "120", selects none (-1). "60.0" still finds row 1, and the lower-case "s-" id finds "Party" at
// row 3.
TEST_F(AlarmReactionsTest, StoredValuesSelectTheirRows) {
  using Popup = ui::PopupMenu admin::AlarmConfig::*;
  struct Case {
    const char* attribute;
    const char* value;  // nullptr: no such attribute
    Popup popup;
    int row;  // -1: none selected
  };
  const Case cases[] = {
      {"recdur", "60.0", &admin::AlarmConfig::PopupMenu6, 1},
      {"recdur", "1800", &admin::AlarmConfig::PopupMenu6, 6},
      {"recdur", "120", &admin::AlarmConfig::PopupMenu6, -1},
      {"recdur", nullptr, &admin::AlarmConfig::PopupMenu6, 0},
      {"alert", "2", &admin::AlarmConfig::PopupMenu9, 2},
      {"alert", "3", &admin::AlarmConfig::PopupMenu9, -1},
      {"alert", nullptr, &admin::AlarmConfig::PopupMenu9, 0},
      {"setting", "s-20250101120000", &admin::AlarmConfig::PopupMenu3, 3},
      {"setting", "L-gone", &admin::AlarmConfig::PopupMenu3, -1},
      {"setting", nullptr, &admin::AlarmConfig::PopupMenu3, 0},
  };
  for (const Case& c : cases) {
    // The store outlives each view, so a case must set or remove its own attribute before the view
    // opens and reads it.
    const xml::Node armed = Alarm("//actions/armed");
    if (c.value)
      armed.SetAttribute(c.attribute, c.value);
    else
      armed.RemoveAttribute(c.attribute);
    admin::AlarmConfig& view = OpenView();
    EXPECT_EQ((view.*c.popup).ListIndex(), c.row)
        << c.attribute << "=" << (c.value ? c.value : "absent");
    // Selecting rows while loading must not count as an edit, or opening and closing the view
    // would mark the store for saving.
    EXPECT_FALSE(view.SaveAlarmOnClose);
    CloseView();
  }
  EXPECT_EQ(Rows(OpenView().PopupMenu9), (Strings{"Off (do not send emails)", "  Alarm emails only",
                                                  "  Camera images only", "On (send all emails)"}));
}

TEST_F(AlarmReactionsTest, EachPopupWritesItsOwnStateAndAttribute) {
  admin::AlarmConfig& view = OpenView();
  struct Case {
    ui::PopupMenu& popup;
    int row;
    const char* state;
    const char* attribute;
    const char* stored;
  };
  // The last case reuses PopupMenu3, so row 0 has to replace the id that its row 2 stored earlier.
  const Case cases[] = {
      {view.PopupMenu1, 3, "disarmed", "setting", "S-20250101120000"},
      {view.PopupMenu2, 1, "homearmed", "setting", "L-20250101120000"},
      {view.PopupMenu3, 2, "armed", "setting", "L-20250101120001"},
      {view.PopupMenu4, 6, "disarmed", "recdur", "1800"},
      {view.PopupMenu5, 0, "homearmed", "recdur", "0"},
      {view.PopupMenu6, 3, "armed", "recdur", "600"},
      {view.PopupMenu7, 1, "disarmed", "alert", "1"},
      {view.PopupMenu8, 2, "homearmed", "alert", "2"},
      {view.PopupMenu9, 0, "armed", "alert", "0"},
      {view.PopupMenu3, 0, "armed", "setting", ""},
  };
  for (const Case& c : cases) {
    browser.Select(c.popup, c.row);
    EXPECT_EQ(Alarm(std::string("//actions/") + c.state).Attribute(c.attribute), c.stored)
        << c.state << " " << c.attribute;
  }
  // Choosing "No lights" leaves an empty attribute in place instead of removing it.
  EXPECT_TRUE(Alarm("//actions/armed").HasAttribute("setting"));
  EXPECT_TRUE(view.SaveAlarmOnClose);
  // The choices are in memory at this point, and no file is written while the view stays open.
  EXPECT_FALSE(std::filesystem::exists(module.AlarmXMLFile));
}

TEST_F(AlarmReactionsTest, AnAlarmTriggeredBeforeTheViewClosesUsesTheNewChoice) {
  Strings applied;
  LumivantaModule::AlarmActions actions;
  // Both callbacks fill one list, so the final comparison also catches a second reaction or one of
  // the wrong kind.
  actions.ApplyLightSetting = [&](const std::string& id, double) { applied.push_back(id); };
  actions.StartLumivantaLightScenario = [&](const std::string& id) { applied.push_back(id); };
  LumivantaModule::AlarmEngine engine(module, loop, {}, actions);

  admin::AlarmConfig& view = OpenView();
  browser.Select(view.PopupMenu2, 3);  // "Party" for Home Armed
  browser.Select(view.PopupMenu5, 0);  // and no recording
  {
    // The fixture's loop is already running on the same module, so the engine is called with the
    // module lock held.
    platform::ModuleLock lock;
    // State 1 is Home Armed, the state whose popups were just changed.
    engine.ExecuteAlarm(1);
  }
  EXPECT_EQ(applied, Strings{"S-20250101120000"});
  EXPECT_TRUE(view.SaveAlarmOnClose);
}

}  // namespace
}  // namespace admintest
