// The hooks of the mobile pages bound to the light-unit protocol of the installed module.
#pragma once

#include "mobile/mobile_context.h"

namespace mobile {

// Light settings (with the status report while forwarding is on), manual takeover and the
// StatusExchange of the status page.
void WireUnitProtocol(MobileHooks& hooks);

}  // namespace mobile
