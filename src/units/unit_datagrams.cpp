/*
 * Recognises, takes apart and builds the slash-separated lookup text, and recognises event
 * datagrams by their prefix. Parsing runs from the cheap prefix test through field count and
 * marker to the port, MAC and type checks, and the first failure gives nullopt. Formatting writes
 * the same field order that parsing reads.
 */
#include "units/unit_datagrams.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <vector>

#include "core/xml_document.h"
#include "platform/ignoring_case.h"

namespace units {
namespace {

// Empty fields are kept, so "a//b" gives three fields and a trailing separator adds an empty last
// one. The views point into `text`, which must outlive them.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> fields;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find(separator, start);
    fields.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return fields;
    start = end + 1;
  }
}

bool IsMacText(std::string_view mac) {
  // The cast matters because isxdigit is undefined for a negative char.
  return !mac.empty() && mac.size() <= 32 && std::all_of(mac.begin(), mac.end(), [](char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '-' || c == '.';
  });
}

bool IsTypeText(std::string_view type) {
  return type.size() <= 16 &&
         std::all_of(type.begin(), type.end(), [](char c) { return c >= 0x20 && c <= 0x7e; });
}

// The field's leading number (blanks before it skipped, text after it ignored) as decimal text;
// nullopt when there is none or it is no port.
std::optional<std::string> PortText(std::string_view field) {
  // An all-blank field makes the search return npos; the minimum turns that into the field's size,
  // leaving it empty for from_chars to reject.
  field.remove_prefix(std::min(field.find_first_not_of(" \t"), field.size()));
  unsigned port = 0;
  // Reading into an unsigned refuses a sign, and overflow is an error too. " 0080x" becomes "80",
  // while "-5" and "70000" give nullopt.
  if (std::from_chars(field.data(), field.data() + field.size(), port).ec != std::errc() ||
      port == 0 || port > 65535) {
    return std::nullopt;
  }
  return std::to_string(port);
}

}  // namespace

bool LooksLikeLookupReply(std::string_view data) {
  return platform::StartsWithIgnoringCase(data, "A");
}

std::optional<UnitLookupReply> ParseUnitLookupReply(std::string_view data) {
  if (!LooksLikeLookupReply(data)) return std::nullopt;
  // The prefix test guarantees a first character to drop, which makes the MAC field 0.
  const std::vector<std::string_view> fields = Split(data.substr(1), '/');
  if (fields.size() != 7 || !xml::NamesEqualIgnoringCase(fields[4], kProductMarker))
    return std::nullopt;
  std::optional<std::string> port = PortText(fields[1]);
  if (!port || !IsMacText(fields[0]) || !IsTypeText(fields[5])) return std::nullopt;
  return UnitLookupReply{std::string(fields[0]), std::move(*port), std::string(fields[5])};
}

std::string FormatUnitLookupReply(std::string_view mac, int port, std::string_view type,
                                  std::string_view field2, std::string_view field3,
                                  std::string_view field6) {
  const std::string port_text = std::to_string(port);
  std::string reply = "A";
  // Six pieces, each followed by a slash, and then field6 without one make exactly the seven
  // fields the parser demands.
  for (std::string_view piece :
       {mac, std::string_view(port_text), field2, field3, kProductMarker, type}) {
    reply.append(piece);
    reply.push_back('/');
  }
  reply.append(field6);
  return reply;
}

bool IsUnitEventDatagram(std::string_view data) {
  return platform::StartsWithIgnoringCase(data, "cmd=") ||
         platform::StartsWithIgnoringCase(data, "btn=");
}

}  // namespace units
