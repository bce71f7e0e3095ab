// The English/Swedish captions of the mobile pages. A caption is picked by the module's
// AppLanguage: t_Home(AppLanguage).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace core {

struct Translation {
  std::array<std::string_view, 2> entries;  // 0 English, 1 Swedish

  // 1 is Swedish; any other value (only a hand-edited preference gives one) is English.
  constexpr std::string_view operator()(std::int64_t app_language) const {
    return entries[app_language == 1 ? 1 : 0];
  }
};

}  // namespace core

// The captions are module properties of LumivantaModule, fixed for the run.
namespace LumivantaModule {

using core::Translation;

inline constexpr Translation t_AllLightSettings{{"All Light Settings", "Alla Ljusinställningar"}};
inline constexpr Translation t_Home{{"Home", "Hem"}};
inline constexpr Translation t_IPAlarm{{"IP-Alarm", "IP-Larm"}};
inline constexpr Translation t_LogOut{{"Log Out", "Logga Ut"}};
inline constexpr Translation t_LumivantaAdmin{{"Lumivanta Admin", "Lumivanta Admin"}};
inline constexpr Translation t_Scenarios{{"Light Scenarios", "Ljusscenarier"}};
inline constexpr Translation t_Status{{"Status", "Status"}};
inline constexpr Translation t_Zones{{"Zones", "Zoner"}};
inline constexpr Translation t_Disarmed{{"Disarmed", "Avlarmat"}};
inline constexpr Translation t_HomeArmed{{"Home Armed", "Hemlarmat"}};
inline constexpr Translation t_Armed{{"Armed", "Larmat"}};
inline constexpr Translation t_Emergency{{"Emergency", "Nödsituation"}};
inline constexpr Translation t_PanicButton{{"Panic Button", "Panikknapp"}};
inline constexpr Translation t_SilentAlarmTrigger{{"Trigger Silent Alarm", "Utlös Tyst Larm"}};
inline constexpr Translation t_IPCameraFeeds{{"IP-Camera Streams", "IP-Kameraströmmar"}};
inline constexpr Translation t_ShowCameraFeeds{{"Show Camera Streams", "Visa Kameraströmmar"}};
inline constexpr Translation t_IPCameraImages{{"IP-Camera Images", "IP-Kamerabilder"}};
inline constexpr Translation t_ShowCameraImages{{"Show Camera Images", "Visa Kamerabilder"}};
inline constexpr Translation t_AllCams{{"All Cams", "Alla Kameror"}};

}  // namespace LumivantaModule
