#include "scheduler/address_report.h"

#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <utility>

#include "platform/http_client.h"
#include "platform/net_interfaces.h"
#include "platform/settings.h"

namespace scheduler {
namespace {

std::string Md5Hex(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr) != 1) return {};
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", digest[i]);
    hex += pair;
  }
  return hex;
}

}  // namespace

AddressReport MakeAddressReport(std::string lip, int port, int ssl_port,
                                std::string_view constant) {
  AddressReport report;
  report.lport = std::to_string(ssl_port == 443 ? ssl_port : port);
  report.key = Md5Hex(lip + std::string(constant) + report.lport);
  report.lip = std::move(lip);
  return report;
}

std::string AddressReportRequestUrl(std::string_view service, const AddressReport& report) {
  while (!service.empty() && service.back() == '/') service.remove_suffix(1);
  return std::string(service) + "/lumivanta_daemon.php?lip=" + report.lip +
         "&lport=" + report.lport + "&key=" + report.key;
}

void SendAddressReport(int port, int ssl_port) {
  const std::string service = platform::AddressReportUrl();
  if (service.empty()) return;
  const AddressReport report = MakeAddressReport(platform::LocalAddress(), port, ssl_port,
                                                 platform::AddressReportConstant());
  platform::HttpRequest request;
  request.url = AddressReportRequestUrl(service, report);
  request.time_limit = std::chrono::seconds(5);
  platform::HttpFetchUnlocked(request);
}

}  // namespace scheduler
