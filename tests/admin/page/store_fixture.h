// The fixture stores of the administration page's tests: three registry units (one a hue
// bridge, one with markup in its name), two light settings with unit copies, two zones (one
// without a name) and two cameras.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace admintest {

inline constexpr const char* kLightsFixture =
    R"(<?xml version="1.0" encoding="UTF-8"?>
<LumivantaLight version="1"><myunits><units>
<unit mac="00:11:22:33:44:01" name="Kitchen" type="LED5.1"/>
<unit mac="001788fffe000001" id="001788fffe000001" name="Hue Bridge" type="hue"/>
<unit mac="00:11:22:33:44:02" name="Garden &lt;b&gt;" type="LED5.1"/>
</units></myunits>
<mysettings>
<setting id="L-20250101120000" effect="0" name="Evening"><units><unit mac="00:11:22:33:44:01" name="Kitchen"/></units><zones><zone zid="Z-20250101120000"/></zones></setting>
<setting id="L-20250101120001" effect="0" name="Morning"><units><unit mac="00:11:22:33:44:02" name="Garden"/></units></setting>
</mysettings><myschedules/>
<myzones><zone id="Z-20250101120000" name="Downstairs"/><zone id="Z-20250101120001"/></myzones>
<myscenarios/></LumivantaLight>)";

inline constexpr const char* kAlarmFixture =
    R"(<?xml version="1.0" encoding="UTF-8"?>
<LumivantaAlarm><cams><cam id="C-20250101120000" name="Porch"/><cam id="C-20250101120001" name="Drive"/></cams></LumivantaAlarm>)";

inline std::string ReadFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace admintest
