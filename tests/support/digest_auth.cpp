#include "support/digest_auth.h"

#include <map>

#include "platform/md5.h"

namespace testsupport {
namespace {

// The fields of a Digest Authorization header; quoted values may hold commas.
std::map<std::string, std::string> DigestFields(const std::string& header) {
  std::map<std::string, std::string> fields;
  std::size_t at = 7;  // after "Digest "
  while (at < header.size()) {
    while (at < header.size() && (header[at] == ' ' || header[at] == ',')) ++at;
    const std::size_t equals = header.find('=', at);
    if (equals == std::string::npos) break;
    const std::string key = header.substr(at, equals - at);
    std::string value;
    at = equals + 1;
    if (at < header.size() && header[at] == '"') {
      const std::size_t close = header.find('"', at + 1);
      value = header.substr(at + 1, close - at - 1);
      at = close == std::string::npos ? header.size() : close + 1;
    } else {
      const std::size_t comma = header.find(',', at);
      value = header.substr(at, comma - at);
      at = comma == std::string::npos ? header.size() : comma;
    }
    fields[key] = value;
  }
  return fields;
}

}  // namespace

bool DigestAnswerMatches(const httplib::Request& request, const std::string& user,
                         const std::string& password, const std::string& realm,
                         const std::string& nonce) {
  const std::string header = request.get_header_value("Authorization");
  if (header.rfind("Digest ", 0) != 0) return false;
  std::map<std::string, std::string> f = DigestFields(header);
  if (f["username"] != user || f["realm"] != realm || f["nonce"] != nonce || f["qop"] != "auth" ||
      f["uri"] != request.target) {
    return false;
  }
  const std::string ha1 = platform::Md5Hex(user + ":" + realm + ":" + password);
  const std::string ha2 = platform::Md5Hex(request.method + ":" + f["uri"]);
  return f["response"] ==
         platform::Md5Hex(ha1 + ":" + nonce + ":" + f["nc"] + ":" + f["cnonce"] + ":auth:" + ha2);
}

}  // namespace testsupport
