/*
 * Keeps the house's position and the daylight-saving flag in the preferences and shows the sun
 * times that follow from them. A map click and a position found by the browser both go through
 * StorePosition, which writes the preferences first and then refreshes the labels and the marker
 * from the new place. When the map is shown without a stored position, the browser is asked for
 * one, and the result arrives later in DeviceLocator1_DeviceLocation.
 */
#include "admin/schedules/schedule_settings.h"

#include <charconv>
#include <string>

#include "core/lumivanta_module.h"
#include "core/preference_store.h"
#include "core/text_values.h"
#include "scheduler/scheduler_module.h"

namespace admin {

namespace {

namespace keys = core::prefs_keys;

constexpr const char* kMarkerTitle = "My Location";
constexpr int kMarkerZoom = 17;

// A reported degree value as the shortest plain decimal text that reads back as the same number.
std::string DegreesText(double degrees) {
  // Fixed notation has no exponent, so extreme values get long: the largest double needs 309
  // digits, and very small ones need somewhat more. The buffer holds either.
  char text[400];
  const auto result = std::to_chars(text, text + sizeof text, degrees, std::chars_format::fixed);
  return result.ec == std::errc() ? std::string(text, result.ptr) : std::string("0");
}

bool LocationStored() {
  // Testing the latitude is enough here, since StorePosition writes both values together.
  return !KTRModule::GetPrefsValue(keys::Latitude).empty();
}

}  // namespace

ScheduleSettings::ScheduleSettings() {
  using enum ui::Lock;
  using ui::Z;
  SetDesignSize(560, 414);
  SetStyle(styles::Bkgnd::New());
  Lay(Label1, {20, 11, 520, 30}, Left | Top | Right, styles::Title::New(), "Location Settings",
      Z{1});
  Lay(MapViewer1, {20, 128, 520, 270}, Left | Top | Right | Bottom, Z{2});
  Lay(Label3, {20, 45, 511, 22}, Left | Top | Right, styles::MenuTxtB::New(),
      "Your location is unknown", Z{3});
  Lay(DeviceLocator1, {0, 0, 0, 0}, Left | Top, Z{4});
  Lay(Label4, {20, 64, 511, 22}, Left | Top | Right, styles::MenuTxt::New(),
      "Sunrise and Sunset is unknown", Z{5});
  Lay(Checkbox1, {20, 94, 520, 22}, Left | Top | Right, styles::MenuTxt::New(),
      "DST (check this check box during daylight savings time)", Z{6});
  MapViewer1.SetCenter(0, 0);
  MapViewer1.SetZoom(1);
  // Stays disabled until Checkbox1_Open has put the stored flag in, because Checkbox1_ValueChanged
  // ignores a disabled box.
  Checkbox1.SetEnabled(false);

  MapViewer1.Open.Connect(this, &ScheduleSettings::MapViewer1_Open);
  MapViewer1.Click.Connect(this, &ScheduleSettings::MapViewer1_Click);
  MapViewer1.Shown.Connect(this, &ScheduleSettings::MapViewer1_Shown);
  DeviceLocator1.LocationFound.Connect(this, &ScheduleSettings::DeviceLocator1_DeviceLocation);
  DeviceLocator1.LocationFailed.Connect(this, &ScheduleSettings::DeviceLocator1_Error);
  Checkbox1.ValueChanged.Connect(this, &ScheduleSettings::Checkbox1_ValueChanged);
  Checkbox1.Open.Connect(this, &ScheduleSettings::Checkbox1_Open);
  RunOpenPass();
}

void ScheduleSettings::RefreshLabels() {
  const std::string latitude = KTRModule::GetPrefsValue(keys::Latitude);
  const std::string longitude = KTRModule::GetPrefsValue(keys::Longitude);
  const double lat = core::Val(latitude), lon = core::Val(longitude);
  // The longitude goes in before the latitude, the reverse of the order used elsewhere in this
  // class.
  const auto times = LumivantaModule::getSunriseSunset(LumivantaModule::Module(), lon, lat);
  Label3.SetText("Your location is " + latitude + (lat < 0 ? "° S" : "° N") + ", " + longitude +
                 (lon < 0 ? "° W" : "° E"));
  Label4.SetText("Sunrise today @ " + times[0] + ", Sunset today @ " + times[1]);
}

void ScheduleSettings::PlaceMarker(double latitude, double longitude) {
  // The previous marker has to go first: loc remembers a single number, so an older marker could
  // no longer be removed.
  if (loc) MapViewer1.RemoveMarker(*loc);
  loc = MapViewer1.AddMarker(latitude, longitude, kMarkerTitle);
}

void ScheduleSettings::StorePosition(double latitude, double longitude) {
  // Both values must be stored before RefreshLabels, which reads the position back from the
  // preferences.
  KTRModule::SetPrefsValue(keys::Latitude, DegreesText(latitude));
  KTRModule::SetPrefsValue(keys::Longitude, DegreesText(longitude));
  RefreshLabels();
  PlaceMarker(latitude, longitude);
}

void ScheduleSettings::MapViewer1_Open() {
  // Without a stored position the labels keep their "unknown" texts from the constructor.
  if (LocationStored()) RefreshLabels();
}

void ScheduleSettings::MapViewer1_Shown() {
  if (!LocationStored()) {
    ui::MsgBox(
        "In order to accurately calculate the time of Sunrise and Sunset this application needs "
        "to know your Latitude & Longitude.\n\n"
        "When you click OK, your browser will try to auto-determain your location.\n\n"
        "After that you can easily update your location manually at any time by clicking in the "
        "map.");
    DeviceLocator1.RequestLocation(15000, 10, true);
    // There is no position to mark yet; if one is found, DeviceLocator1_DeviceLocation places the
    // marker and moves the map.
    return;
  }
  const double latitude = core::Val(KTRModule::GetPrefsValue(keys::Latitude));
  const double longitude = core::Val(KTRModule::GetPrefsValue(keys::Longitude));
  PlaceMarker(latitude, longitude);
  MapViewer1.SetCenter(latitude, longitude);
  MapViewer1.SetZoom(kMarkerZoom);
}

void ScheduleSettings::MapViewer1_Click(double latitude, double longitude) {
  // Unlike a found position, a click leaves the centre and zoom alone, so the map doesn't jump
  // under the pointer.
  StorePosition(latitude, longitude);
}

void ScheduleSettings::DeviceLocator1_DeviceLocation(double latitude, double longitude) {
  StorePosition(latitude, longitude);
  MapViewer1.SetCenter(latitude, longitude);
  MapViewer1.SetZoom(kMarkerZoom);
}

// A failed request leaves the labels and preferences as they were; a click on the map can still
// set the position.
void ScheduleSettings::DeviceLocator1_Error() {}

void ScheduleSettings::Checkbox1_Open() {
  // The value is set while the box is still disabled, so loading the flag is not taken for an edit
  // and written back.
  if (KTRModule::GetPrefsValue(keys::dst) == "1") Checkbox1.SetValue(true);
  Checkbox1.SetEnabled(true);
}

void ScheduleSettings::Checkbox1_ValueChanged() {
  if (!Checkbox1.Enabled()) return;
  const bool on = Checkbox1.Value();
  // Set before RefreshLabels, which hands this module to the calculation of the sun times.
  LumivantaModule::Module().IsDaylightSavingsTime = on ? 1 : 0;
  KTRModule::SetPrefsValue(keys::dst, on ? "1" : "0");
  if (LocationStored()) RefreshLabels();
}

}  // namespace admin
