// The location settings: the house's position, set by a click on the map or by the browser's own
// location, and the daylight-saving flag, from which today's sunrise and sunset are computed for
// the scheduler. Every value goes to the preferences at once; the view has no close work.
#pragma once

#include <optional>

#include "admin/page/admin_views.h"

namespace admin {

class ScheduleSettings : public ui::Container {
 public:
  ScheduleSettings();

  // Made in this order; stacked Label1, MapViewer1, Label3, DeviceLocator1, Label4, Checkbox1.
  ui::MapViewer MapViewer1{this};
  ui::DeviceLocator DeviceLocator1{this};
  ui::Label Label1{this};
  ui::Label Label3{this};
  ui::Label Label4{this};
  ui::CheckBox Checkbox1{this};

  // The marker last put on the map, by its number there.
  std::optional<int> loc;

 private:
  void MapViewer1_Open();
  void MapViewer1_Click(double latitude, double longitude);
  void MapViewer1_Shown();
  void DeviceLocator1_DeviceLocation(double latitude, double longitude);
  void DeviceLocator1_Error();
  void Checkbox1_ValueChanged();
  void Checkbox1_Open();

  // Today's sun times from the stored place, handed to the scheduler and shown with the place.
  void RefreshLabels();
  // Stores a reported position and puts the one marker there.
  void StorePosition(double latitude, double longitude);
  void PlaceMarker(double latitude, double longitude);
};

}  // namespace admin
