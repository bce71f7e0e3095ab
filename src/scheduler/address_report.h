// The daily address report: this host's LAN address and web port, sent to the configured
// address-report service with a digest that lets the service check the sender.
#pragma once

#include <string>
#include <string_view>

namespace scheduler {

struct AddressReport {
  std::string lip;    // this host's address on the local network
  std::string lport;  // "443" when HTTPS is on 443, otherwise the HTTP port
  std::string key;    // MD5 of lip, the authenticity constant and lport: 32 lower-case hex digits
};

AddressReport MakeAddressReport(std::string lip, int port, int ssl_port, std::string_view constant);

// The request's URL: `service` (scheme and host, optionally a port) with the report's path and
// query.
std::string AddressReportRequestUrl(std::string_view service, const AddressReport& report);

// Sends the report on a background worker with a 5 second limit and drops the answer; returns
// at once. Does nothing while no service is configured.
void SendAddressReport(int port, int ssl_port);

}  // namespace scheduler
