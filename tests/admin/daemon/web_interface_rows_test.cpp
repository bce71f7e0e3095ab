// The mobile pages' options: language, theme and its style sheet, hooks, the scenarios row.
#include <gtest/gtest.h>

#include <string>

#include "admin/daemon/daemon_settings_fixture.h"
#include "admin/daemon/settings_rows.h"
#include "core/default_files.h"

namespace admintest {
namespace {

using Strings = std::vector<std::string>;

TEST_F(DaemonSettingsTest, LanguageAndThemeAreStoredAtOnceAndTheThemeRewritesTheSheet) {
  // The sheet's folder has to exist beforehand: choosing a theme does not create it, as the test
  // without the folder shows.
  std::filesystem::create_directories(KTRModule::prefsFolder() / "www");
  const auto sheet = KTRModule::prefsFolder() / "www" / "css.css";
  admin::MDSettings& panel = OpenPanel();
  EXPECT_EQ(panel.PopupMenu3.Text(), "English");
  EXPECT_EQ(panel.PopupMenu2.Text(), "Standard");

  browser.Select(panel.PopupMenu3, 1);
  // The row's number is stored as text, and the running module takes it over at once, with no save
  // button.
  EXPECT_EQ(Pref("AppLanguage"), "1");
  EXPECT_EQ(module.AppLanguage, 1);

  browser.Select(panel.PopupMenu2, 1);
  EXPECT_EQ(Pref("theme"), "1");
  EXPECT_EQ(ReadFile(sheet), admin::EnhancedStyleSheet());
  // Going back to row 0 replaces the whole sheet with the default one, so nothing of the enhanced
  // sheet stays behind.
  browser.Select(panel.PopupMenu2, 0);
  EXPECT_EQ(Pref("theme"), "0");
  EXPECT_EQ(ReadFile(sheet), core::kDefaultStyleSheet);
}

TEST_F(DaemonSettingsTest, AStoredRowThatNamesNoneSelectsNothingAndStoresNothing) {
  // No row has the number 7. The menu then shows no selection, and opening the panel must not
  // write a corrected value over the stored one.
  SetPref("theme", "7");
  admin::MDSettings& panel = OpenPanel();
  EXPECT_EQ(panel.PopupMenu2.ListIndex(), -1);
  EXPECT_EQ(Pref("theme"), "7");
}

TEST_F(DaemonSettingsTest, ASheetThatCannotBeWrittenKeepsTheTheme) {
  admin::MDSettings& panel = OpenPanel();  // no folder "www"
  EXPECT_EQ(MessageBoxes(browser.Select(panel.PopupMenu2, 1)).size(), 1u);
  // The preference is still unset after the error, so the stored theme never names a sheet that
  // was not written.
  EXPECT_EQ(Pref("theme"), "");
}

TEST_F(DaemonSettingsTest, HooksAreSavedByTheButtonAndTheScenarioFlagIsOneOrEmpty) {
  // Stored before the panel opens, so its field starts with this text. The button saves all three
  // hooks, and the untouched one must come back unchanged.
  SetPref("premenuhook", "<b>pre</b>");
  admin::MDSettings& panel = OpenPanel();
  browser.Type(panel.MenuTitleHook, "");
  browser.Type(panel.PostMenuHook, "<i>post");
  // Typing alone stores nothing; the hooks wait for the button, unlike the menus and the checkbox,
  // which store at once.
  EXPECT_EQ(Pref("postmenuhook"), "");
  EXPECT_EQ(MessageBoxes(browser.Click(panel.Button6)), Strings{"Your hooks have been saved!"});
  EXPECT_EQ(Pref("menutitlehook"), "");
  EXPECT_EQ(Pref("premenuhook"), "<b>pre</b>");
  EXPECT_EQ(Pref("postmenuhook"), "<i>post");

  browser.Check(panel.HideScenarioCheckbox, true);
  EXPECT_EQ(Pref("HideScenarios"), "1");
  browser.Check(panel.HideScenarioCheckbox, false);
  EXPECT_EQ(Pref("HideScenarios"), "");
  // Clearing the flag leaves an empty element in the file instead of removing it.
  EXPECT_NE(PrefsFile().find("<HideScenarios></HideScenarios>"), std::string::npos);
}

TEST(EnhancedStyleSheet, AddsTheCaptionRowUnderTheLevelBarsAndNothingElse) {
  const std::string enhanced = admin::EnhancedStyleSheet();
  const std::string standard(core::kDefaultStyleSheet);
  // The search text includes line breaks and indentation, so the order and the layout of the
  // declarations are checked too.
  EXPECT_NE(
      enhanced.find("  box-shadow: 1px 2px 2px #888888;\n  height: 5px;\n  margin-top: 30px;\n"
                    "  background: #5e5e5e;\n  margin-bottom: 10px;\n  text-align: center;\n}"),
      std::string::npos);
  EXPECT_NE(enhanced.find("  margin-top: 3px;\n  text-align: center;\n}\n#slider {\n  font: 11px "
                          "\"lucida Grande\", verdana, helvetica, sans-serif;\n}\n\n#l0:after {\n"
                          "  content: \"OFF\";\n  position: relative;\n  top: 12px;\n}\n\n"),
            std::string::npos);
  EXPECT_NE(
      enhanced.find("#l5:after {\n  content: \"50%\";\n  position: relative;\n  top: 24px;\n}"),
      std::string::npos);
  EXPECT_NE(enhanced.find("#l10:after {\n  content: \"ON\";\n  position: relative;\n  top: 39px;\n}"
                          "\n\nform.man {"),
            std::string::npos);
  // Ten bars get both declarations, the last only the centring; twelve rules are added.
  const auto count = [](const std::string& text, const std::string& what) {
    // Counts how often a text occurs. Taking the standard sheet's count from the enhanced one
    // leaves what was added; the counts are unsigned, so a loss would wrap to a huge number and
    // fail as well.
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
      ++n;
    return n;
  };
  EXPECT_EQ(count(enhanced, "margin-bottom: 10px;") - count(standard, "margin-bottom: 10px;"), 10u);
  EXPECT_EQ(count(enhanced, "text-align: center;") - count(standard, "text-align: center;"), 11u);
  // Each closing brace before a line break stands for one rule. The declarations added to the bars
  // go into rules that already exist, so they do not raise this count.
  EXPECT_EQ(count(enhanced, "}\n") - count(standard, "}\n"), 12u);
}

}  // namespace
}  // namespace admintest
