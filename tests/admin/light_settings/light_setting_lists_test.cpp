// The lists of all light settings and of one zone: rows, the zone's title bar and its popups.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "light_settings_fixture.h"

namespace admintest {
namespace {

using Strings = std::vector<std::string>;
using Listed = std::vector<ListedRow>;

// These tests open the settings lists in an admin session and compare the rows with the lights
// store. The list of all settings has no title bar, so its rows start at 0; a zone's list starts
// below a title bar 134 high. Both read the store held in memory, so a test can swap that store
// before it opens a view.
class LightSettingListsTest : public LightSettingViewTest {};

TEST_F(LightSettingListsTest, AllSettingsAreRowsInStoreOrderAcrossThePane) {
  // The progress wheel is shown first, so that finding it hidden at the end proves that opening
  // the list hides it.
  InSession([this] { CurrentPage().ProgressWheelWin.SetVisible(true); });
  ShowAll();
  EXPECT_EQ(Rows(),
            (Listed{{kEvening, "Evening", 0}, {kMorning, "Morning", 76}, {kNight, "Night", 152}}));
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(Row(k).Width(), CurrentPage().CC2.Width());
    EXPECT_EQ(Row(k).Height(), 76);
    // Every row starts at level 0, whatever its setting holds.
    EXPECT_EQ(Row(k).Slider1.Value(), 0);
    EXPECT_EQ(Row(k).SliderVal.Text(), "0%");
  }
  EXPECT_FALSE(CurrentSession().MyListTitle);
  EXPECT_FALSE(CurrentPage().ProgressWheelWin.Visible());
}

TEST_F(LightSettingListsTest, AZoneViewListsItsSettingsUnderTheTitleAndOffersTheOthers) {
  const std::string night = R"(<setting id="L-20250101120002" name="Night">)";
  struct Case {
    const char* what;
    std::string store;
    const char* zone;
    Listed rows;
    Strings offered;
    bool can_add;
  };
  // Rows are 76 high, so a zone's third row sits at 134 + 2 * 76 = 286. A setting linked twice
  // must still give one row. With all settings linked the add controls are disabled, but with no
  // settings in the store they stay enabled over an empty popup.
  const Case cases[] = {
      {"two of three linked",
       kSettingsStore,
       kDownstairs,
       {{kEvening, "Evening", 134}, {kMorning, "Morning", 210}},
       {kNight},
       true},
      {"one linked",
       kSettingsStore,
       kUpstairs,
       {{kMorning, "Morning", 134}},
       {kEvening, kNight},
       true},
      {"all linked",
       StoreWith(night, night + R"(<zones><zone zid="Z-20250101120000"/></zones>)"),
       kDownstairs,
       {{kEvening, "Evening", 134}, {kMorning, "Morning", 210}, {kNight, "Night", 286}},
       {},
       false},
      {"linked twice",
       StoreWith(R"(<zone zid="Z-20250101120001"/>)",
                 R"(<zone zid="Z-20250101120001"/><zone zid="Z-20250101120001"/>)"),
       kUpstairs,
       {{kMorning, "Morning", 134}},
       {kEvening, kNight},
       true},
      {"no settings in the store",
       R"(<LumivantaLight><myunits><units/></myunits><mysettings/><myschedules/>)"
       R"(<myzones><zone id="Z-20250101120001" name="Upstairs"/></myzones></LumivantaLight>)",
       kUpstairs,
       {},
       {},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The session is kept between cases and the pane is not cleared here, so opening a zone must
    // also replace the previous case's rows.
    module.LumivantaLightXML = xml::Document::Parse(c.store);
    ShowZone(c.zone);
    EXPECT_EQ(Rows(), c.rows);
    ASSERT_TRUE(CurrentSession().MyListTitle);
    admin::ListTitle& title = Title();
    EXPECT_EQ(title.Top(), 0);
    EXPECT_EQ(title.Height(), 134);
    EXPECT_EQ(title.id.Text(), c.zone);
    EXPECT_EQ(title.AddBtn.Caption(), "Add Light Setting to Zone");
    EXPECT_EQ(AddPopupTags(), c.offered);
    // An empty popup has no selection, which is -1; otherwise its first row is preselected.
    EXPECT_EQ(title.AddPopup.ListIndex(), c.offered.empty() ? -1 : 0);
    EXPECT_EQ(title.AddPopup.Enabled(), c.can_add);
    EXPECT_EQ(title.AddBtn.Enabled(), c.can_add);
    EXPECT_FALSE(title.SaveOnClose);
  }
  EXPECT_FALSE(Saved());
}

// Ids are matched by exact case, so the lower-case "z" finds no zone and neither a title bar nor
// rows appear.
TEST_F(LightSettingListsTest, AZoneIdOfAnotherCaseFindsNothing) {
  ShowZone("z-20250101120000");
  EXPECT_FALSE(CurrentSession().MyListTitle);
  EXPECT_TRUE(Rows().empty());
}

TEST_F(LightSettingListsTest, TheMenuRowsOpenTheLists) {
  auto& session = CurrentSession();
  PressArrow(session, "Light Settings");
  ClickRow(session, "• Upstairs");
  EXPECT_EQ(Title().MyTitle.Text(), "Upstairs");
  EXPECT_EQ(Rows(), (Listed{{kMorning, "Morning", 134}}));
  // The popup shows the settings' names, while its row tags hold their ids.
  EXPECT_EQ((Strings{Title().AddPopup.List(0), Title().AddPopup.List(1)}),
            (Strings{"Evening", "Night"}));

  // Going from a zone to the full list must also remove the zone's title bar.
  ClickRow(session, "Light Settings");
  EXPECT_FALSE(session.MyListTitle);
  EXPECT_EQ(Rows().size(), 3u);
}

}  // namespace
}  // namespace admintest
