// The hooks of the mobile pages bound to the light-unit protocol.
#pragma once

#include "mobile/mobile_context.h"
#include "units/unit_protocol.h"

namespace mobile {

// Light settings (with the status report while forwarding is on), manual takeover and the
// StatusExchange of the status page. `protocol` must outlive the hooks.
void WireUnitProtocol(MobileHooks& hooks, LumivantaModule::UnitProtocol& protocol);

}  // namespace mobile
