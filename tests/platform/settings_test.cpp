/*
 * Runs each setting's reading function with its environment variable unset, set and empty, and
 * expects the default, the exact value and an empty string. The same function is called after each
 * change, so a value cached from the first call would fail.
 */
#include "platform/settings.h"

#include <gtest/gtest.h>

#include "support/temp_folder.h"

namespace platform {
namespace {

using testsupport::ScopedEnv;

TEST(Settings, DefaultsAndOverrides) {
  struct Case {
    const char* variable;
    std::string (*read)();
    std::string default_value;
  } cases[] = {
      {"LUMIVANTA_UPDATE_URL", UpdateServiceUrl, ""},
      {"LUMIVANTA_REPORT_URL", AddressReportUrl, ""},
      {"LUMIVANTA_RELAY_HOST", RelayHost, ""},
      {"LUMIVANTA_HUE_DISCOVERY_URL", HueDiscoveryUrl, "https://discovery.meethue.com"},
      {"LUMIVANTA_MAP_TILES", MapTilesUrl, "https://tile.openstreetmap.org/{z}/{x}/{y}.png"},
  };
  for (const Case& c : cases) {
    {
      ScopedEnv unset(c.variable, nullptr);
      EXPECT_EQ(c.read(), c.default_value) << c.variable;
    }
    {
      ScopedEnv set(c.variable, "https://10.77.0.2:8443");
      EXPECT_EQ(c.read(), "https://10.77.0.2:8443") << c.variable;
    }
    {
      // Empty differs from unset: the map tile address, for one, must come back empty here and not
      // as its default.
      ScopedEnv off(c.variable, "");
      EXPECT_EQ(c.read(), "") << c.variable;
    }
  }
}

}  // namespace
}  // namespace platform
