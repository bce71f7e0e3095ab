/*
 * Drives the location view the way a browser does and checks that the stored preferences, the
 * labels, the map and the module's sun times stay in step. Coordinates come from the browser's
 * locator, from a click in the map or from the preference store, and the tests follow them through
 * to the sunrise and sunset text. Preferences a test starts from are stored before the view is
 * opened, because the view takes them up on opening. Expected sun texts are computed with the
 * scheduler's own function instead of written out, since they depend on the day and the
 * daylight-saving flag.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "admin/schedules/schedule_views_fixture.h"
#include "core/preference_store.h"
#include "scheduler/sun_times.h"

namespace admintest {
namespace {

namespace keys = core::prefs_keys;

class ScheduleSettingsTest : public ScheduleViewsTest {
 protected:
  // Stores both coordinates as plain text without checking them, so a test can also put in
  // something that is no number, such as "north".
  void StoreLocation(const std::string& latitude, const std::string& longitude) {
    KTRModule::SetPrefsValue(keys::Latitude, latitude);
    KTRModule::SetPrefsValue(keys::Longitude, longitude);
  }
  static std::string Pref(const char* key) { return KTRModule::GetPrefsValue(key); }
  // The texts the sun times of today at the place give, as the scheduler then holds them.
  std::string SunLabel(double latitude, double longitude) {
    // The function takes the longitude first, the reverse of this helper's own order. The flag is
    // read at the moment of the call, so call the helper after the flag has been changed, not
    // before.
    const auto times =
        scheduler::getSunriseSunset(longitude, latitude, module.IsDaylightSavingsTime);
    return "Sunrise today @ " + times.Texts[0] + ", Sunset today @ " + times.Texts[1];
  }
};

TEST_F(ScheduleSettingsTest, AFirstOpeningAsksTheBrowserForItsLocation) {
  admin::ScheduleSettings& view = OpenLocationSettings();
  EXPECT_EQ(view.Label1.Text(), "Location Settings");
  EXPECT_EQ(view.Label3.Text(), "Your location is unknown");
  EXPECT_EQ(view.Label4.Text(), "Sunrise and Sunset is unknown");
  EXPECT_EQ(view.MapViewer1.Zoom(), 1);
  EXPECT_EQ(view.MapViewer1.MarkerCount(), 0);
  EXPECT_TRUE(view.Checkbox1.Enabled());
  EXPECT_FALSE(view.Checkbox1.Value());

  // Opening has already set the labels; it is the answer to this event that carries the message
  // and, after it, the request for a position.
  const auto answer = browser.Event(view.MapViewer1, "sh");
  ASSERT_EQ(answer["cmds"].size(), 2u);
  EXPECT_EQ(answer["cmds"][0]["msg"],
            "In order to accurately calculate the time of Sunrise and Sunset this application "
            "needs to know your Latitude & Longitude.\n\nWhen you click OK, your browser will try "
            "to auto-determain your location.\n\nAfter that you can easily update your location "
            "manually at any time by clicking in the map.");
  EXPECT_EQ(answer["cmds"][1]["locate"], view.DeviceLocator1.Id());
  EXPECT_EQ(answer["cmds"][1]["timeout"], 15000);
  EXPECT_EQ(answer["cmds"][1]["maximumAge"], 10);
  EXPECT_EQ(answer["cmds"][1]["highAccuracy"], true);

  // A refusal changes nothing.
  browser.Event(view.DeviceLocator1, "locfail", {{"key", 1}, {"text", "denied"}});
  EXPECT_EQ(Pref(keys::Latitude), "");
  EXPECT_EQ(view.Label3.Text(), "Your location is unknown");
}

TEST_F(ScheduleSettingsTest, TheBrowsersPositionIsStoredMarkedAndZoomedTo) {
  admin::ScheduleSettings& view = OpenLocationSettings();
  browser.Event(view.MapViewer1, "sh");
  browser.Event(view.DeviceLocator1, "loc", {{"lat", 57.70887}, {"lon", 11.97456}, {"acc", 20}});
  EXPECT_EQ(Pref(keys::Latitude), "57.70887");
  EXPECT_EQ(Pref(keys::Longitude), "11.97456");
  EXPECT_EQ(view.Label3.Text(), "Your location is 57.70887° N, 11.97456° E");
  EXPECT_EQ(view.Label4.Text(), SunLabel(57.70887, 11.97456));
  EXPECT_EQ(view.MapViewer1.MarkerCount(), 1);
  EXPECT_EQ(view.MapViewer1.Center().Latitude, 57.70887);
  EXPECT_EQ(view.MapViewer1.Zoom(), 17);
}

TEST_F(ScheduleSettingsTest, AStoredLocationIsShownAndMarkedWithoutAsking) {
  StoreLocation("-33.8688", "151.2093");
  admin::ScheduleSettings& view = OpenLocationSettings();
  EXPECT_EQ(view.Label3.Text(), "Your location is -33.8688° S, 151.2093° E");
  EXPECT_EQ(view.Label4.Text(), SunLabel(-33.8688, 151.2093));
  // The event that asks on a first opening gets no commands back here, since both coordinates are
  // stored.
  const auto answer = browser.Event(view.MapViewer1, "sh");
  EXPECT_TRUE(answer["cmds"].empty());
  EXPECT_EQ(view.MapViewer1.MarkerCount(), 1);
  EXPECT_EQ(view.MapViewer1.Center().Longitude, 151.2093);
  EXPECT_EQ(view.MapViewer1.Zoom(), 17);
}

TEST_F(ScheduleSettingsTest, AClickMovesTheOneMarkerAndTheSunTimes) {
  StoreLocation("57.70887", "11.97456");
  admin::ScheduleSettings& view = OpenLocationSettings();
  browser.Event(view.MapViewer1, "sh");
  const std::string before = view.Label4.Text();
  // A copy, because the click below changes the module's own value.
  const auto sunrise_before = module.Sunrise;

  // The longitude is one full turn too far: 371.25 - 360 = 11.25. The latitude is stored as it
  // arrives.
  browser.Event(view.MapViewer1, "mapclick", {{"lat", 40.4168}, {"lon", 371.25}});
  EXPECT_EQ(Pref(keys::Latitude), "40.4168");
  EXPECT_EQ(Pref(keys::Longitude), "11.25");  // the wrapped longitude
  EXPECT_EQ(view.MapViewer1.MarkerCount(), 1);
  EXPECT_EQ(view.MapViewer1.Center().Latitude, 57.70887);  // the map stays where it was
  EXPECT_EQ(view.MapViewer1.Zoom(), 17);
  EXPECT_EQ(view.Label4.Text(), SunLabel(40.4168, 11.25));
  EXPECT_NE(view.Label4.Text(), before);
  EXPECT_NE(module.Sunrise, sunrise_before);
}

TEST_F(ScheduleSettingsTest, TheHemisphereMarksFollowTheSigns) {
  struct Case {
    std::string latitude, longitude, label;
  };
  // A minus sign gives S or W and also stays in the number, while zero counts as N and E. Text
  // that is no number is shown as it stands and gets N, like a value without a minus.
  for (const Case& c :
       std::vector<Case>{{"-33.8688", "-70.6693", "Your location is -33.8688° S, -70.6693° W"},
                         {"0", "0", "Your location is 0° N, 0° E"},
                         {"north", "12.5", "Your location is north° N, 12.5° E"}}) {
    StoreLocation(c.latitude, c.longitude);
    EXPECT_EQ(OpenLocationSettings().Label3.Text(), c.label);
  }
}

TEST_F(ScheduleSettingsTest, AStoredFlagOpensCheckedAndWritesNothing) {
  KTRModule::SetPrefsValue(keys::dst, "1");
  // The module's flag differs from the stored "1", so the check for 0 below would fail if opening
  // the view copied the preference into the module.
  module.IsDaylightSavingsTime = 0;
  admin::ScheduleSettings& view = OpenLocationSettings();
  EXPECT_TRUE(view.Checkbox1.Value());
  EXPECT_EQ(module.IsDaylightSavingsTime, 0);
  EXPECT_EQ(Pref(keys::dst), "1");
  for (const char* other : {"0", "", "yes"}) {
    KTRModule::SetPrefsValue(keys::dst, other);
    EXPECT_FALSE(OpenLocationSettings().Checkbox1.Value()) << other;
  }
}

TEST_F(ScheduleSettingsTest, TheDaylightSavingFlagMovesTheSunTimesAnHour) {
  StoreLocation("57.70887", "11.97456");
  admin::ScheduleSettings& view = OpenLocationSettings();
  // Taken after opening and before the flag is touched: these are the base for the one-hour shift
  // and for the return to the old times at the end.
  const auto sunrise = module.Sunrise, sunset = module.Sunset;
  browser.Check(view.Checkbox1, true);
  EXPECT_EQ(Pref(keys::dst), "1");
  EXPECT_EQ(module.IsDaylightSavingsTime, 1);
  EXPECT_EQ(module.Sunrise[0], sunrise[0] + 1);
  EXPECT_EQ(module.Sunset[0], sunset[0] + 1);
  // SunLabel reads the module's flag, which is now 1, so this passes only if the label was rebuilt
  // with the moved times.
  EXPECT_EQ(view.Label4.Text(), SunLabel(57.70887, 11.97456));
  browser.Check(view.Checkbox1, false);
  EXPECT_EQ(Pref(keys::dst), "0");
  EXPECT_EQ(module.IsDaylightSavingsTime, 0);
  EXPECT_EQ(module.Sunrise, sunrise);
}

TEST_F(ScheduleSettingsTest, WithoutALocationTheFlagChangesOnlyItself) {
  admin::ScheduleSettings& view = OpenLocationSettings();
  browser.Check(view.Checkbox1, true);
  EXPECT_EQ(Pref(keys::dst), "1");
  EXPECT_EQ(module.IsDaylightSavingsTime, 1);
  EXPECT_EQ(view.Label4.Text(), "Sunrise and Sunset is unknown");
  // 06:42 is the value the fixture puts in, so it shows that no sun times were computed without a
  // location. The extra parentheses keep the commas in the braces from splitting the macro's
  // arguments.
  EXPECT_EQ(module.Sunrise, (core::ClockTime{6, 42, 0}));
}

}  // namespace
}  // namespace admintest
