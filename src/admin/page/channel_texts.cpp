/*
 * Scales the editors' raw numbers before formatting: level 127 of 250 gives 50.8%, 25 tenths give
 * 2.5 sec.
 */
#include "admin/page/channel_texts.h"

#include "core/text_values.h"
#include "units/unit_status_report.h"

namespace admin {

std::string LevelText(double level, double maximum) {
  return units::FormatDecimal(level / maximum * 100) + "%";
}

std::string TransitionText(int tenths) {
  return core::FormatPattern(tenths / 10.0, "##.0") + " sec";
}

}  // namespace admin
