#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "admin/page/admin_page_fixture.h"
#include "admin/page/stand_in_views.h"
#include "peers/light_unit_sim_driver.h"
#include "support/hue_bridge_sim.h"
#include "support/lan.h"

namespace admintest {
namespace {

using Strings = std::vector<std::string>;

// A light-setting list row as far as the menu needs it: its id label offers itself as a drag,
// and so does a picture, which is no label.
class SettingRow : public admin::LightSettingListItem {
 public:
  explicit SettingRow(const std::string& id) : admin::LightSettingListItem(id) {
    SetDesignSize(660, 76);
    IdLabel.SetText(id);
    IdLabel.SetDragSource(true);
    Picture.SetDragSource(true);
  }
  ui::Label IdLabel{this};
  ui::ImageView Picture{this};
};

class MenuDropTest : public AdminPageTest {
 protected:
  MenuDropTest() {
    auto list = [this](admin::LumivantaAdminPage& page, const std::string&) {
      for (const char* id : {"L-20250101120001", "L-none"}) {
        auto row = std::make_shared<SettingRow>(id);
        rows.push_back(row);
        admin::Session().MyLightSettingListItems.push_back(row);
        row->EmbedWithin(page.CC2, 0, 76 * (static_cast<int>(rows.size()) - 1), 660, 76);
      }
    };
    services->Views.Install(admin::PageView::ListLightSettings, list);
  }

  // Shows the zone rows and lists the settings; the drop zones report being shown.
  std::shared_ptr<Session> OpenWithList() {
    auto s = Open();
    PressArrow(*s, "Light Settings");
    for (const auto& row : s->MyMenuItems) Post(*s, row->ImageView2, "sh");
    ClickRow(*s, "Light Settings");
    return s;
  }

  void Drop(Session& s, const std::string& row, const ui::Widget& source) {
    Post(s, Row(s, row).ImageView2, "dr", {{"src", source.Id()}});
  }

  std::vector<std::shared_ptr<SettingRow>> rows;
};

TEST_F(MenuDropTest, ASettingDroppedOnAZoneJoinsItAndTheStoreIsWrittenEachTime) {
  auto s = OpenWithList();
  const char* link = "//setting[@id='L-20250101120001']/zones/zone[@zid='Z-20250101120001']";
  Drop(*s, "• ", rows[0]->IdLabel);
  EXPECT_EQ(module.LumivantaLightXML.Select(link).size(), 1u);
  EXPECT_NE(LightsFile().find("zid=\"Z-20250101120001\""), std::string::npos);

  std::filesystem::remove(module.LumivantaLightXMLFile);
  Drop(*s, "• ", rows[0]->IdLabel);
  EXPECT_EQ(module.LumivantaLightXML.Select(link).size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(module.LumivantaLightXMLFile));

  // A text that names no setting changes nothing but the store is still written.
  std::filesystem::remove(module.LumivantaLightXMLFile);
  const std::string before = module.LumivantaLightXML.ToString();
  Drop(*s, "• Downstairs", rows[1]->IdLabel);
  EXPECT_EQ(module.LumivantaLightXML.ToString(), before);
  EXPECT_TRUE(std::filesystem::exists(module.LumivantaLightXMLFile));
  // Nothing else changes: the selection and the list stay.
  EXPECT_EQ(s->SelectedMenuItemType, admin::kSettingsHeader);
  EXPECT_EQ(s->MyLightSettingListItems.size(), 2u);
}

TEST_F(MenuDropTest, OnlyAZoneRowTakesDropsAndOnlyFromALabel) {
  auto s = OpenWithList();
  for (const char* row : {"Lumivanta Units", "Light Settings", "Scenarios", "Alarm Config"})
    Drop(*s, row, rows[0]->IdLabel);
  Drop(*s, "• Downstairs", rows[0]->Picture);
  // A forged source id that is no drag source of this session.
  Post(*s, Row(*s, "• Downstairs").ImageView2, "dr", {{"src", Row(*s, "Scenarios").Label1.Id()}});
  EXPECT_FALSE(std::filesystem::exists(module.LumivantaLightXMLFile));
  EXPECT_EQ(module.LumivantaLightXML.Select("//setting/zones/zone").size(), 1u);
  EXPECT_FALSE(s->Ended());
}

TEST_F(AdminPageTest, AUnitRemovedInOneSessionDoesNotBreakAnother) {
  Strings shown;
  auto show = [&shown](admin::LumivantaAdminPage&, const std::string& mac) {
    if (LumivantaModule::Module().LumivantaLightXML.SelectFirst("//myunits/units/unit[@mac=$m]",
                                                                {{"m", mac}}))
      shown.push_back(mac);
  };
  services->Views.Install(admin::PageView::ShowLightUnit, show);
  auto a = Open();
  auto b = Open();
  PressArrow(*a, "Lumivanta Units");
  PressArrow(*b, "Lumivanta Units");
  ClickRow(*b, "• Kitchen");
  ClickRow(*a, "• Kitchen");
  Click(*a, Page(*a).RemoveFromMenu);

  // B still lists the removed unit until its menu is rebuilt; using that row is harmless.
  ClickRow(*b, "• Kitchen");
  Click(*b, Page(*b).RemoveFromMenu);
  EXPECT_FALSE(b->Ended());
  EXPECT_FALSE(a->Ended());
  EXPECT_EQ(shown, (Strings{"00:11:22:33:44:01", "00:11:22:33:44:01"}));
  EXPECT_EQ(MenuTexts(*b), MenuTexts(*a));
  EXPECT_EQ(MenuTexts(*b)[1], "• Hue Bridge");
  EXPECT_EQ(module.LumivantaLightXML.Select("//mysettings/setting").size(), 2u);
  // Each session keeps its own selection and sections.
  ClickRow(*a, "Scenarios");
  EXPECT_EQ(a->SelectedMenuItemType, admin::kScenariosHeader);
  EXPECT_EQ(b->SelectedMenuItemType, 0);
}

class DetectionTest : public AdminPageTest {
 protected:
  RunningUnitSocket unit_socket{module};
};

TEST_F(DetectionTest, DetectionListsAnsweringUnitsAndTheHueBridge) {
  ASSERT_TRUE(testsupport::HasLan()) << "run under netns-run";
  const auto lan = testsupport::LanIps();
  nlohmann::json config;
  config["units"] = {{{"ip", lan[0]}, {"mac", "00AA11BB22CC"}},
                     {{"ip", lan[1]}, {"mac", "00:11:22:33:44:01"}}};
  testsupport::LightUnitSim sim(config);
  testsupport::SimulatedHueBridge bridge(lan[2], "001788fffe4a2b3c", {});
  testsupport::HueDiscoveryStub discovery(lan[3]);
  discovery.SetAnswer(R"([{"id":"001788fffe4a2b3c","internalipaddress":")" + lan[2] + R"("}])");
  testsupport::ScopedEnv url("LUMIVANTA_HUE_DISCOVERY_URL", discovery.BaseUrl().c_str());

  auto s = Open();
  auto& page = Page(*s);
  ClickRow(*s, "Lumivanta Units");
  ASSERT_TRUE(page.DetectBtn.Visible());
  Post(*s, page.DetectBtn, "md");
  EXPECT_TRUE(page.ProgressWheelWin.Visible());
  Post(*s, page.DetectBtn, "ac");
  // The browser's timer ends the wait for the answers; the menu stays as it was until it ticks.
  EXPECT_EQ(page.DetectTimer.GetMode(), ui::Timer::Mode::Single);
  EXPECT_LE(page.DetectTimer.Period(), std::chrono::milliseconds(3000));
  EXPECT_TRUE(page.ProgressWheelWin.Visible());
  EXPECT_FALSE(s->ExpandedUnits);
  std::this_thread::sleep_for(page.DetectTimer.Period());
  Post(*s, page.DetectTimer, "tick");
  EXPECT_EQ(page.DetectTimer.GetMode(), ui::Timer::Mode::Off);

  Strings ids;
  for (const auto& row : s->MyMenuItems)
    if (row->ItemType == admin::kUnitRow) ids.push_back(row->ID);
  // The bridge and the new unit are appended in the order their answers are handled.
  ASSERT_EQ(ids.size(), 5u);
  EXPECT_EQ(Strings(ids.begin(), ids.begin() + 3),
            (Strings{"00:11:22:33:44:01", "001788fffe000001", "00:11:22:33:44:02"}));
  std::sort(ids.begin() + 3, ids.end());
  EXPECT_EQ(Strings(ids.begin() + 3, ids.end()), (Strings{"001788fffe4a2b3c", "00AA11BB22CC"}));
  EXPECT_TRUE(s->ExpandedUnits);
  EXPECT_EQ(module.UDPSock1Mode, 2);
  EXPECT_FALSE(page.ProgressWheelWin.Visible());
  EXPECT_TRUE(page.DetectBtn.Visible());
  // The known unit got its address; nothing was saved.
  EXPECT_EQ(
      module.LumivantaLightXML.SelectFirst("//unit[@mac='00:11:22:33:44:01']").Attribute("ip"),
      lan[1]);
  EXPECT_FALSE(std::filesystem::exists(module.LumivantaLightXMLFile));
}

}  // namespace
}  // namespace admintest
