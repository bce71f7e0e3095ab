// The lookup-reply parser: whatever a unit broadcasts, a reply it accepts holds only what the
// store may keep, and the reply written back from it reads the same.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "units/unit_datagrams.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  units::IsUnitEventDatagram(input);
  const auto reply = units::ParseUnitLookupReply(input);
  if (!reply) return 0;
  fuzzsupport::Require(units::LooksLikeLookupReply(input), "parsed without the reply's letter");
  fuzzsupport::Require(!reply->mac.empty() && reply->mac.size() <= 32, "MAC length");
  fuzzsupport::Require(reply->type.size() <= 16, "type length");
  for (const char c : reply->type) fuzzsupport::Require(c >= 0x20 && c < 0x7f, "type printable");
  for (const char c : reply->port) fuzzsupport::Require(c >= '0' && c <= '9', "port digits");
  const int port = std::stoi(reply->port);
  fuzzsupport::Require(port >= 1 && port <= 65535, "port range");
  const auto reread =
      units::ParseUnitLookupReply(units::FormatUnitLookupReply(reply->mac, port, reply->type));
  fuzzsupport::Require(reread && *reread == *reply, "written reply reads back");
  return 0;
}
