/*
 * Builds the report of this host's address and port, turns it into a request URL, and hands that
 * to a detached fetch. The digest covers the same address and port text that the URL carries, so a
 * change to either form must reach both.
 */
#include "scheduler/address_report.h"

#include <chrono>
#include <utility>

#include "platform/http_client.h"
#include "platform/md5.h"
#include "platform/net_interfaces.h"
#include "platform/settings.h"

namespace scheduler {
AddressReport MakeAddressReport(std::string lip, int port, int ssl_port,
                                std::string_view constant) {
  AddressReport report;
  // With HTTP on 80, an HTTPS port of 443 gives "443", while 8443 gives "80".
  report.lport = std::to_string(ssl_port == 443 ? ssl_port : port);
  // Hashed before lip is moved into the report, which would leave it empty.
  report.key = platform::Md5Hex(lip + std::string(constant) + report.lport);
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
  platform::HttpFetchDetached(std::move(request));
}

}  // namespace scheduler
