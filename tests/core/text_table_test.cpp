/*
 * Checks the interface texts in English and Swedish. Each text is an object called with a language
 * number, 0 for English and 1 for Swedish, and the tests compare the result with the expected
 * bytes. The number comes from the caller at each lookup, and numbers outside the two give
 * English.
 */
#include "core/text_table.h"

#include <gtest/gtest.h>

namespace core {
namespace {

using namespace LumivantaModule;

struct Row {
  const Translation& texts;
  std::string_view english;
  std::string_view swedish;  // UTF-8 bytes spelled out, so an encoding slip shows
};

TEST(TextTable, BothLanguagesByteExact) {
  // Some literals are split after a \x escape because it takes in every hex digit that follows: in
  // "\xB6dsituation" the d would become part of the escape.
  const Row rows[] = {
      {t_AllLightSettings, "All Light Settings", "Alla Ljusinst\xC3\xA4llningar"},
      {t_Home, "Home", "Hem"},
      {t_IPAlarm, "IP-Alarm", "IP-Larm"},
      {t_LogOut, "Log Out", "Logga Ut"},
      {t_LumivantaAdmin, "Lumivanta Admin", "Lumivanta Admin"},
      {t_Scenarios, "Light Scenarios", "Ljusscenarier"},
      {t_Status, "Status", "Status"},
      {t_Zones, "Zones", "Zoner"},
      {t_Disarmed, "Disarmed", "Avlarmat"},
      {t_HomeArmed, "Home Armed", "Hemlarmat"},
      {t_Armed, "Armed", "Larmat"},
      {t_Emergency, "Emergency",
       "N\xC3\xB6"
       "dsituation"},
      {t_PanicButton, "Panic Button", "Panikknapp"},
      {t_SilentAlarmTrigger, "Trigger Silent Alarm", "Utl\xC3\xB6s Tyst Larm"},
      {t_IPCameraFeeds, "IP-Camera Streams", "IP-Kamerastr\xC3\xB6mmar"},
      {t_ShowCameraFeeds, "Show Camera Streams", "Visa Kamerastr\xC3\xB6mmar"},
      {t_IPCameraImages, "IP-Camera Images", "IP-Kamerabilder"},
      {t_ShowCameraImages, "Show Camera Images", "Visa Kamerabilder"},
      {t_AllCams, "All Cams", "Alla Kameror"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.english);
    EXPECT_EQ(row.texts(0), row.english);
    EXPECT_EQ(row.texts(1), row.swedish);
  }
}

TEST(TextTable, LanguageSwitchTakesEffectOnTheNextLookup) {
  std::int64_t AppLanguage = 0;
  EXPECT_EQ(t_LogOut(AppLanguage), "Log Out");
  AppLanguage = 1;
  EXPECT_EQ(t_LogOut(AppLanguage), "Logga Ut");
  // Going back to 0 shows that the Swedish lookup left nothing behind.
  AppLanguage = 0;
  EXPECT_EQ(t_LogOut(AppLanguage), "Log Out");
}

TEST(TextTable, UnknownLanguageShowsEnglish) {
  // -1 and 2 lie just outside the valid range on either side.
  for (std::int64_t language : {-1, 2, 99}) EXPECT_EQ(t_Home(language), "Home");
}

}  // namespace
}  // namespace core
