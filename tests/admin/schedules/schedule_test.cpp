/*
 * Exercises the schedule editor from the menu click to the stored XML: a day class is opened, the
 * form or the list is operated through the simulated browser, and the result is read back from
 * both the list and the module's document. Button2 adds a schedule from the form, Button3 saves
 * the loaded one and Button1 deletes it; the last two need a row to be selected first. Changes go
 * into the document in memory at once and mark the view with SaveOnClose, while the file is
 * written when the view closes. The fixed wall clock makes the default time and the new ids
 * predictable.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "admin/schedules/schedule_views_fixture.h"
#include "core/xml_document.h"

namespace admintest {
namespace {

using Strings = std::vector<std::string>;

class ScheduleTest : public ScheduleViewsTest {
 protected:
  // The rows as the list shows them: active text, name text, time text.
  static std::vector<Strings> Rows(const admin::Schedule& view) {
    std::vector<Strings> rows;
    for (int r = 0; r < view.ScheduleListBox.RowCount(); ++r)
      rows.push_back({view.ScheduleListBox.Cell(r, 0), view.ScheduleListBox.Cell(r, 1),
                      view.ScheduleListBox.Cell(r, 2)});
    return rows;
  }
  // The form holds no schedule: nothing to save or delete.
  static void ExpectNoScheduleLoaded(const admin::Schedule& view) {
    // A list index of -1 means no selection. Button2 is left out here because adding works from
    // the form alone and needs no loaded schedule.
    EXPECT_EQ(view.ScheduleListBox.ListIndex(), -1);
    EXPECT_EQ(view.ID.Text(), "");
    EXPECT_FALSE(view.Button3.Enabled());
    EXPECT_FALSE(view.Button1.Enabled());
  }
  // Puts a schedule straight into the store, past the form, so it can hold values the form would
  // not produce. Type 5 makes it appear under Thursdays. Call it before the day class is opened,
  // because the list is built then.
  xml::Node AddSchedule(const std::string& id, const std::string& attributes) {
    xml::Node schedule =
        module.LumivantaLightXML.FirstElement("//myschedules").AppendElement("schedule");
    schedule.SetAttribute("id", id);
    schedule.SetAttribute("type", "5");
    schedule.SetAttribute("name", "T");
    // The attribute text is wrapped in a throwaway element so that the XML parser does the
    // splitting and unquoting.
    const xml::Document parsed = xml::Document::Parse("<s " + attributes + "/>");
    // Absent attributes stay absent instead of becoming empty, which the list tests rely on. A
    // name that is not in this list is dropped without notice, so extend it when a case needs
    // another attribute.
    for (const char* name : {"sun", "offset", "h", "m", "dim", "disabled", "setting"})
      if (parsed.Root().HasAttribute(name))
        schedule.SetAttribute(name, parsed.Root().Attribute(name));
    return schedule;
  }
};

TEST_F(ScheduleTest, OpeningADayClassShowsTheEmptyFormAndItsSchedules) {
  admin::Schedule& view = OpenDayClass("• Weekends");
  EXPECT_EQ(view.type.Text(), "9");
  EXPECT_FALSE(view.type.Visible());
  EXPECT_FALSE(view.ID.Visible());
  EXPECT_EQ(view.ID.Text(), "");
  EXPECT_TRUE(view.Button2.Enabled());
  EXPECT_FALSE(view.Button1.Enabled());
  EXPECT_FALSE(view.Button3.Enabled());
  EXPECT_FALSE(view.sunPopup.Visible());
  EXPECT_TRUE(view.hourFld.Visible());
  // The clock stands at 14:07:30, and the minute is padded to two digits.
  EXPECT_EQ(view.hourFld.Text(), "14");
  EXPECT_EQ(view.MinuteFld.Text(), "07");
  EXPECT_EQ(view.dimSlider.Value(), 250);
  EXPECT_EQ(view.Dimleveltxt.Text(), "Dim level 100%");
  EXPECT_EQ(view.TimePopup.Text(), "When the clock is");
  EXPECT_EQ(view.TimePopup.List(1), "At Sunrise (06:42.00)");
  EXPECT_EQ(view.TimePopup.List(2), "At Sunset (21:05.00)");
  EXPECT_EQ(view.sunPopup.Text(), "+10 minutes");
  // The checked rows fit steps of ten minutes around row 13: row 7 is +60 and row 19 is -60.
  // Beyond that the steps grow, with row 20 at an hour and a half and row 23 at -180. The shown
  // text and the row tag differ; the tag holds plain minutes.
  EXPECT_EQ(view.sunPopup.RowCount(), 24);
  EXPECT_EQ(view.sunPopup.List(7), "+60 minutes");
  EXPECT_EQ(view.sunPopup.List(13), "+/-0 minutes");
  EXPECT_EQ(view.sunPopup.List(19), "-60 minutes");
  EXPECT_EQ(view.sunPopup.List(20), "-1 hour, 30 min");
  EXPECT_EQ(view.sunPopup.RowTag(23), "-180");
  // Light settings first, then scenarios, the first selected.
  EXPECT_EQ(view.SettingPopup.RowCount(), 3);
  EXPECT_EQ(view.SettingPopup.List(2), "Party");
  EXPECT_EQ(view.SettingPopup.RowTag(2), "S-20250101120000");
  EXPECT_EQ(view.SettingPopup.ListIndex(), 0);
  // Dim 0.332 is shown as 33.2%, and h="7" m="5" is padded to 07:05. The sunset row is 21:05 less
  // 60 minutes, so 20:05. The first column holds "1" where the stored disabled attribute is "1".
  EXPECT_EQ(Rows(view),
            (std::vector<Strings>{{"", "Morning (33.2%) ", "07:05"},
                                  {"1", "Party (100%) ", "20:05 (sunset -60 minutes)"}}));
  EXPECT_EQ(view.ScheduleListBox.ListIndex(), -1);
  EXPECT_EQ(view.ScheduleListBox.RowTag(1), "Sch-20250101120001");
}

// The store does hold an every-day schedule of type 0, but a day class lists its own type, so it
// does not turn up here.
TEST_F(ScheduleTest, ADayClassWithoutSchedulesListsNothing) {
  admin::Schedule& view = OpenDayClass("• Mondays");
  EXPECT_EQ(view.type.Text(), "2");
  EXPECT_EQ(view.ScheduleListBox.RowCount(), 0);
}

TEST_F(ScheduleTest, TheListShowsTimesNamesAndTheActiveFlag) {
  // Both times lie close to midnight so that the offsets cross it: 23:50 + 30 gives 00:20, and
  // 00:10 - 30 gives 23:40. They are set before opening, when the list texts are made.
  module.Sunset = {23, 50, 0};
  module.Sunrise = {0, 10, 0};
  struct Case {
    std::string attributes, active, name, time;
  };
  // Odd values are shown, not rejected. An offset that is no number counts as none and loses its
  // suffix, a missing dim reads as 0%, and a disabled value other than "1" leaves the first column
  // empty. The sun value "01" is not taken for "1", so that row falls back to the clock time. A
  // bad minute becomes 00, but the hour 123 is not limited.
  const std::vector<Case> cases = {
      {R"(sun="1" offset="30" dim="0.5")", "", "T (50%) ", "00:40 (sunrise +30 minutes)"},
      {R"(sun="1" offset="-30" dim="0.004")", "", "T (0.4%) ", "23:40 (sunrise -30 minutes)"},
      {R"(sun="2" offset="30" disabled="0")", "", "T (0%) ", "00:20 (sunset +30 minutes)"},
      {R"(sun="2" offset="x" disabled="yes")", "", "T (0%) ", "23:50 (sunset)"},
      {R"(sun="1" disabled="1")", "1", "T (0%) ", "00:10 (sunrise)"},
      {R"(sun="01" h="7" m="5")", "", "T (0%) ", "07:05"},
      {R"(h="123" m="abc")", "", "T (0%) ", "123:00"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i)
    AddSchedule("Sch-T" + std::to_string(i), cases[i].attributes);
  admin::Schedule& view = OpenDayClass("• Thursdays");
  // Fatal on a mismatch, because the loop below indexes the rows by case number.
  ASSERT_EQ(view.ScheduleListBox.RowCount(), static_cast<int>(cases.size()));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const int row = static_cast<int>(i);
    SCOPED_TRACE(cases[i].attributes);
    EXPECT_EQ(Rows(view)[i], (Strings{cases[i].active, cases[i].name, cases[i].time}));
    EXPECT_EQ(view.ScheduleListBox.RowTag(row), "Sch-T" + std::to_string(i));
  }
  // Listing again rebuilds, nothing doubled.
  InSession([&] { view.ListSchedules(); });
  EXPECT_EQ(view.ScheduleListBox.RowCount(), static_cast<int>(cases.size()));
}

TEST_F(ScheduleTest, AddOnAFreshFormStoresTheFormAsItStands) {
  admin::Schedule& view = OpenDayClass("• Weekends");
  browser.Click(view.Button2);
  // A new schedule is appended, so it is the last one in the document.
  const xml::Node added = module.LumivantaLightXML.Elements("//myschedules/schedule").back();
  // The id is the clock's moment, 2099-06-21 14:07:30, run together. The offset 10 is the popup's
  // default and is stored even though a clock schedule has no use for it. No disabled attribute is
  // written. StoredAttributes reads the names in a fixed order and skips absent ones, so this says
  // nothing about their order in the document.
  EXPECT_EQ(StoredAttributes(added.Attribute("id")),
            (Strings{"id=Sch-20990621140730", "type=9", "setting=L-20250101120000", "h=14", "m=07",
                     "name=Evening", "dim=1", "sun=0", "offset=10"}));
  EXPECT_EQ(view.ScheduleListBox.RowCount(), 3);
  EXPECT_EQ(view.ScheduleListBox.Cell(2, 2), "14:07");
  EXPECT_FALSE(view.Button3.Enabled());
  EXPECT_TRUE(view.SaveOnClose);
}

TEST_F(ScheduleTest, AScenarioAtSunsetWithAnOffsetIsStored) {
  admin::Schedule& view = OpenDayClass("• Every day");
  // Row 2 is the scenario, which follows the two light settings; its S- id and its name end up in
  // the stored schedule.
  browser.Select(view.SettingPopup, 2);
  browser.Select(view.TimePopup, 2);
  EXPECT_TRUE(view.sunPopup.Visible());
  EXPECT_FALSE(view.hourFld.Visible());
  EXPECT_FALSE(view.MinuteFld.Visible());
  browser.Select(view.sunPopup, 20);
  browser.Slide(view.dimSlider, 83);
  EXPECT_EQ(view.Dimleveltxt.Text(), "Dim level 33.2%");
  browser.Click(view.Button2);
  const xml::Node added = module.LumivantaLightXML.Elements("//myschedules/schedule").back();
  // The slider counts in steps of 1/250, so 83 is stored as 0.332. The hidden clock fields are
  // still written with their default 14 and 07.
  EXPECT_EQ(StoredAttributes(added.Attribute("id")),
            (Strings{"id=Sch-20990621140730", "type=0", "setting=S-20250101120000", "h=14", "m=07",
                     "name=Party", "dim=0.332", "sun=2", "offset=-90"}));
  // Row 0 is the every-day schedule already in the store. Sunset at 21:05 less 90 minutes gives
  // 19:35.
  EXPECT_EQ(view.ScheduleListBox.Cell(1, 2), "19:35 (sunset -90 minutes)");
}

TEST_F(ScheduleTest, TheDimLevelIsStoredAndLoadedExactly) {
  struct Case {
    int slider;
    std::string dim, label;
  };
  // Each step is worth 0.004, so 1 gives 0.004 and 249 gives 0.996. These values would expose
  // rounding to whole percents on the way to the store or back.
  const std::vector<Case> cases = {{0, "0", "Dim level 0%"},
                                   {1, "0.004", "Dim level 0.4%"},
                                   {83, "0.332", "Dim level 33.2%"},
                                   {125, "0.5", "Dim level 50%"},
                                   {249, "0.996", "Dim level 99.6%"}};
  admin::Schedule& view = OpenDayClass("• Wednesdays");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slider);
    browser.Slide(view.dimSlider, c.slider);
    EXPECT_EQ(view.Dimleveltxt.Text(), c.label);
    browser.Click(view.Button2);
    const int row = view.ScheduleListBox.RowCount() - 1;
    // Moves the slider away first; otherwise it would still stand at the expected value and the
    // check would pass without anything being loaded. Column 1 is clicked because column 0 toggles
    // the flag.
    browser.Slide(view.dimSlider, 250);
    browser.ClickCell(view.ScheduleListBox, row, 1);
    EXPECT_EQ(view.dimSlider.Value(), c.slider);
    const std::string id = view.ScheduleListBox.RowTag(row);
    EXPECT_EQ(
        module.LumivantaLightXML.FirstElement("//myschedules/schedule", "id", id).Attribute("dim"),
        c.dim);
  }
}

TEST_F(ScheduleTest, SelectingARowLoadsItIntoTheForm) {
  // The setting id begins with a small "l" where the store has "L", to test the match without
  // regard to case.
  AddSchedule("Sch-A", R"(sun="1" offset="-90" h="6" m="30" dim="0.5" setting="l-20250101120001")");
  AddSchedule("Sch-B", R"(sun="0" offset="15" h="7" m="5" dim="1" setting="L-gone")");
  AddSchedule("Sch-C", R"(sun="3" offset="20" h="8" m="0" dim="1")");
  admin::Schedule& view = OpenDayClass("• Thursdays");

  browser.ClickCell(view.ScheduleListBox, 0, 1);
  EXPECT_EQ(view.ID.Text(), "Sch-A");
  EXPECT_EQ(view.SettingPopup.Text(), "Morning");  // letter case ignored
  EXPECT_EQ(view.TimePopup.ListIndex(), 1);
  EXPECT_EQ(view.sunPopup.Text(), "-1 hour, 30 min");
  EXPECT_TRUE(view.sunPopup.Visible());
  EXPECT_FALSE(view.hourFld.Visible());
  // The clock fields are filled although a sunrise schedule hides them.
  EXPECT_EQ(view.hourFld.Text(), "6");
  EXPECT_EQ(view.dimSlider.Value(), 125);
  EXPECT_TRUE(view.Button1.Enabled());
  EXPECT_TRUE(view.Button3.Enabled());
  EXPECT_FALSE(view.SaveOnClose);

  // An unknown setting and an offset that is no row keep what the popups show.
  browser.ClickCell(view.ScheduleListBox, 1, 2);
  EXPECT_EQ(view.SettingPopup.Text(), "Morning");
  EXPECT_EQ(view.sunPopup.Text(), "-1 hour, 30 min");
  EXPECT_EQ(view.TimePopup.ListIndex(), 0);
  EXPECT_TRUE(view.hourFld.Visible());
  EXPECT_FALSE(view.sunPopup.Visible());
  EXPECT_EQ(view.MinuteFld.Text(), "5");

  // A time kind that is no row selects none; Save then stores "-1".
  browser.ClickCell(view.ScheduleListBox, 2, 1);
  EXPECT_EQ(view.TimePopup.ListIndex(), -1);
  // The offset popup shows for any time row other than 0, and that includes no row at all.
  EXPECT_TRUE(view.sunPopup.Visible());
  browser.Click(view.Button3);
  EXPECT_EQ(module.LumivantaLightXML.FirstElement("//myschedules/schedule", "id", "Sch-C")
                .Attribute("sun"),
            "-1");
  ExpectNoScheduleLoaded(view);
}

TEST_F(ScheduleTest, SaveRewritesTheLoadedScheduleAndKeepsItsFlag) {
  admin::Schedule& view = OpenDayClass("• Weekends");
  // Loads the sunset schedule with offset -60 and the disabled flag set. The edits below leave
  // those two alone, and both must survive the save.
  browser.ClickCell(view.ScheduleListBox, 1, 1);
  browser.Select(view.SettingPopup, 0);
  browser.Select(view.TimePopup, 0);
  browser.Type(view.hourFld, "23");
  browser.Type(view.MinuteFld, "59");
  browser.Click(view.Button3);
  EXPECT_EQ(StoredAttributes("Sch-20250101120001"),
            (Strings{"id=Sch-20250101120001", "type=9", "setting=L-20250101120000", "h=23", "m=59",
                     "name=Evening", "dim=1", "sun=0", "offset=-60", "disabled=1"}));
  EXPECT_EQ(Rows(view)[1], (Strings{"1", "Evening (100%) ", "23:59"}));
}

TEST_F(ScheduleTest, ClockFieldsThatAreNoTimeAreRefused) {
  admin::Schedule& view = OpenDayClass("• Weekends");
  // The whole document as text, so that a change anywhere in the store is noticed, not just an
  // extra schedule.
  const std::string before = module.LumivantaLightXML.ToString();
  // 24 and 60 are the first values past the allowed ranges; the others are an empty field, a word,
  // a negative number and a fraction.
  for (const auto& [hour, minute] :
       std::vector<std::pair<std::string, std::string>>{{"24", "00"},
                                                        {"25", "00"},
                                                        {"abc", "10"},
                                                        {"", "10"},
                                                        {"7", "60"},
                                                        {"-1", "5"},
                                                        {"7.5", "5"}}) {
    SCOPED_TRACE(hour + ":" + minute);
    browser.Type(view.hourFld, hour);
    browser.Type(view.MinuteFld, minute);
    const auto answer = browser.Click(view.Button2);
    ASSERT_EQ(answer["cmds"].size(), 1u);
    EXPECT_EQ(answer["cmds"][0]["msg"],
              "Please enter the time as an hour from 0 to 23 and a minute from 0 to 59.");
  }
  EXPECT_EQ(module.LumivantaLightXML.ToString(), before);
  EXPECT_FALSE(view.SaveOnClose);
  // A sun schedule does not use the hidden clock fields.
  browser.Select(view.TimePopup, 1);
  // The clock fields still hold the last refused pair, 7.5 and 5, yet the add goes through and the
  // list grows from two rows to three.
  browser.Click(view.Button2);
  EXPECT_EQ(view.ScheduleListBox.RowCount(), 3);
}

TEST_F(ScheduleTest, WithoutATargetAddDoesNothing) {
  // Replaced before opening, because the popup takes its rows from the store then. With neither
  // light settings nor scenarios there is nothing to select, and Button2 has no target.
  module.LumivantaLightXML = xml::Document::Parse(
      "<LumivantaLight><myunits><units/></myunits><mysettings/><myschedules/><myzones/>"
      "<myscenarios/></LumivantaLight>");
  admin::Schedule& view = OpenDayClass("• Weekends");
  EXPECT_EQ(view.SettingPopup.ListIndex(), -1);
  browser.Click(view.Button2);
  EXPECT_EQ(module.LumivantaLightXML.Elements("//myschedules/schedule").size(), 0u);
  EXPECT_FALSE(view.SaveOnClose);
}

TEST_F(ScheduleTest, TwoAddsWithinASecondGetTheirOwnIdsAndDeleteRemovesOne) {
  admin::Schedule& view = OpenDayClass("• Mondays");
  browser.Click(view.Button2);
  // The clock stands still, so both adds see the same second and an id made from the time alone
  // would occur twice.
  browser.Click(view.Button2);
  ASSERT_EQ(view.ScheduleListBox.RowCount(), 2);
  EXPECT_NE(view.ScheduleListBox.RowTag(0), view.ScheduleListBox.RowTag(1));
  // Remembered before the delete, after which the remaining schedule moves up to row 0.
  const std::string kept = view.ScheduleListBox.RowTag(1);
  browser.ClickCell(view.ScheduleListBox, 0, 1);
  browser.Click(view.Button1);
  ASSERT_EQ(view.ScheduleListBox.RowCount(), 1);
  EXPECT_EQ(view.ScheduleListBox.RowTag(0), kept);
  ExpectNoScheduleLoaded(view);
}

TEST_F(ScheduleTest, OnlyTheActiveColumnTogglesTheFlag) {
  admin::Schedule& view = OpenDayClass("• Weekends");
  browser.ClickCell(view.ScheduleListBox, 0, 2);
  EXPECT_FALSE(view.SaveOnClose);
  // Looks the schedule up again at each call, so every check sees what the store holds at that
  // point.
  const auto disabled = [&] {
    return module.LumivantaLightXML
        .FirstElement("//myschedules/schedule", "id", "Sch-20250101120000")
        .Attribute("disabled");
  };
  // This schedule starts without the attribute: the first click writes "1" and the second writes
  // "0" instead of removing it.
  browser.ClickCell(view.ScheduleListBox, 0, 0);
  EXPECT_EQ(disabled(), "1");
  EXPECT_TRUE(view.SaveOnClose);
  browser.ClickCell(view.ScheduleListBox, 0, 0);
  EXPECT_EQ(disabled(), "0");
  // The cell keeps its text until the list is rebuilt.
  EXPECT_EQ(view.ScheduleListBox.Cell(0, 0), "");
  browser.ClickCell(view.ScheduleListBox, 1, 0);
  // The disabled attribute is the last name StoredAttributes asks for, hence back(). This schedule
  // began with "1", so one click gives "0".
  EXPECT_EQ(StoredAttributes("Sch-20250101120001").back(), "disabled=0");
}

TEST_F(ScheduleTest, ASelectedScheduleDeletedMeanwhileCountsAsNoSelection) {
  admin::Schedule& view = OpenDayClass("• Weekends");
  // Loads a valid row first, so the checks at the end prove that the form is cleared and not
  // merely that it was never filled.
  browser.ClickCell(view.ScheduleListBox, 0, 1);
  // Removes the schedule behind the view's back. The list is not rebuilt, so row 1 still carries
  // an id the store no longer has.
  InSession([&] {
    module.LumivantaLightXML.FirstElement("//myschedules/schedule", "id", "Sch-20250101120001")
        .Remove();
  });
  browser.ClickCell(view.ScheduleListBox, 1, 1);
  EXPECT_EQ(view.ID.Text(), "");
  EXPECT_FALSE(view.Button3.Enabled());
  EXPECT_FALSE(view.Button1.Enabled());
}

TEST_F(ScheduleTest, ClosingSavesTheStoreOnlyAfterAChange) {
  admin::Schedule& first = OpenDayClass("• Weekends");
  browser.ClickCell(first.ScheduleListBox, 0, 1);
  // Typing into the form alone does not count as a change; the store is touched by an add, save,
  // delete or toggle.
  browser.Type(first.hourFld, "9");
  OpenDayClass("• Weekends");  // the same class again: a new view
  EXPECT_FALSE(std::filesystem::exists(module.LumivantaLightXMLFile));
  // The typed "9" went with the old view, and the new one starts from the clock again. From here
  // on the view must be taken from the session and not through the first reference.
  EXPECT_EQ(CurrentSession().MySchedule->hourFld.Text(), "14");

  admin::Schedule& second = *CurrentSession().MySchedule;
  browser.Click(second.Button2);
  // Choosing another menu row closes the view, which writes the file and leaves the session
  // without a MySchedule.
  ClickRow(CurrentSession(), "Light Settings");
  EXPECT_FALSE(CurrentSession().MySchedule);
  const std::string saved = LightsFile();
  EXPECT_NE(saved.find(R"(h="14" m="07")"), std::string::npos);
}

}  // namespace
}  // namespace admintest
