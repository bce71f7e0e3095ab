// Simulated cameras of the alarm tests, each at its own LAN address.
#pragma once

#include <cstddef>
#include <string>

#include "support/lan.h"
#include "support/simulated_camera.h"

namespace alarmtest {

// A camera at LAN address `lan_index` asking for `auth` with these credentials, whose snapshot
// is sample picture `picture`.
inline testsupport::SimulatedCamera::Config CameraAt(std::size_t lan_index,
                                                     testsupport::SimulatedCamera::Auth auth,
                                                     const std::string& user = "",
                                                     const std::string& password = "",
                                                     int picture = 0) {
  testsupport::SimulatedCamera::Config config;
  config.ip = testsupport::LanIps()[lan_index];
  config.auth = auth;
  config.user = user;
  config.password = password;
  config.jpeg = testsupport::SimulatedCamera::SampleJpeg(picture);
  return config;
}

}  // namespace alarmtest
