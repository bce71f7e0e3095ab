// The panel of one registered light unit: its name, its tabs ("Status", "Default", "Input 1" and
// up) and the settings of its wall inputs. The session's MyLightUnit holds the panel shown; the
// status view and the tab views read the unit through it.
#pragma once

#include <memory>

#include "admin/page/admin_views.h"
#include "core/xml_document.h"

namespace admin {

class LightUnitStatus;
class LightUnitControl;

class LightUnit : public ui::Container {
 public:
  LightUnit();
  ~LightUnit() override;

  // The registry's own element of the unit (myunits/units/unit), not a copy.
  xml::Node UnitNode;
  // The unit's MAC, exactly as its element stores it.
  ui::Label ID{this};

  // The view of the tab shown: the status view or the channel editor, or none.
  std::shared_ptr<LightUnitStatus> MyLightUnitStatus;
  std::shared_ptr<LightUnitControl> MyLightUnitControl;
};

}  // namespace admin
