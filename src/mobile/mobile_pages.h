// The pages the router reaches once a request is logged in. Each writes its whole answer.
#pragma once

#include "mobile/mobile_context.h"

namespace mobile {

void p_zones(MobileRequest& page);        // the zones the LoginLevel may see
void p_scenarios(MobileRequest& page);    // play, stop and list the scenarios
void p_moods(MobileRequest& page);        // light settings: list, switch, manual control
void P_status(MobileRequest& page);       // units, energy, uptime, sun times; or a fragment
void p_dlxml(MobileRequest& page);        // one stored document as XML
void p_cameras(MobileRequest& page);      // the cameras as a grid or one by one
void p_get_cam_pic(MobileRequest& page);  // one snapshot relayed from a camera

}  // namespace mobile
