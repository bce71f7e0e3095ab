#include "admin/light_units/light_unit.h"

namespace admin {

LightUnit::LightUnit() = default;
LightUnit::~LightUnit() = default;

}  // namespace admin
