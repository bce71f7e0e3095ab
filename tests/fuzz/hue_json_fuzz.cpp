// The hue readers over a bridge's or the discovery service's answer: reading never fails other
// than by its parse error or the nesting limit, and the search never throws nor runs out of stack.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "hue/hue_json.h"
#include "platform/outside_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  using namespace LumivantaModule;
  const std::string stripped = StripJSON(input);
  fuzzsupport::Require(stripped.size() <= input.size(), "StripJSON grows");
  for (const std::string_view text : {input, std::string_view(stripped)}) {
    HueJSON answer;
    try {
      answer = ReadHueJSON(text);
    } catch (const HueJSON::exception&) {
      continue;
    } catch (const platform::JsonTooDeep&) {
      continue;
    }
    for (const char* name : {"name", "id", "internalipaddress", "username", "bri", "on", "xy"}) {
      GetJSONname(name, &answer);
    }
  }
  return 0;
}
