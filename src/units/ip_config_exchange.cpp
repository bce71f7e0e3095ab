/*
 * Builds the table keys and datagrams of the exchange and moves it forward as answers arrive.
 * Event_DataAvailable files each accepted answer in the module's shared MyIPDialogData and sends
 * the next query. The login entry must already be in that table, because nothing here creates it
 * and datagrams from an address without one are dropped.
 */
#include "units/ip_config_exchange.h"

#include "core/lumivanta_module.h"
#include "core/preference_store.h"
#include "units/unit_datagrams.h"
#include "units/unit_sockets.h"

namespace units {

std::string UnitLoginCode() {
  std::string code = KTRModule::GetPrefsValue(kUnitLoginKey);
  return code.empty() ? std::string(kDefaultUnitLogin) : code;
}

std::string LoginKey(std::string_view address) {
  return std::string(address) + "-L";
}

std::string AnswerKey(std::string_view address, std::string_view query) {
  return std::string(address) + "-" + std::string(query);
}

std::string LoginDatagram() {
  return "L" + UnitLoginCode();
}

std::string ForceAddressDatagram(std::string_view mac, std::string_view address) {
  return "A" + std::string(mac) + "/" + UnitLoginCode() + "/" + std::string(address);
}

IPDialogSock1::IPDialogSock1(platform::EventLoop& loop) : platform::UdpSocket(loop) {
  DataAvailable = [this](const platform::Datagram& datagram) { Event_DataAvailable(datagram); };
}

void IPDialogSock1::Event_DataAvailable(const platform::Datagram& datagram) {
  auto& table = LumivantaModule::Module().MyIPDialogData;
  const std::string& address = datagram.address;
  const auto login = table.find(LoginKey(address));
  if (login == table.end()) return;
  // Tested before the login state, so a repeated "A" asks the first query again and is not filed
  // as an answer.
  if (datagram.data == "A" || datagram.data == "a") {
    login->second = "1";
    Send(address, kLookupPort, std::string(kNetworkQueries.front()));
    return;
  }
  if (login->second != "1") return;
  // Answers match their queries by position alone: the first one missing takes it.
  for (std::size_t i = 0; i < kNetworkQueries.size(); ++i) {
    const std::string key = AnswerKey(address, kNetworkQueries[i]);
    // Presence of the key counts, not its text: an empty answer still fills its place. With GDH
    // and GGI filed, the next datagram becomes GBU and GNM is asked.
    if (table.count(key) != 0) continue;
    table[key] = datagram.data.empty() ? "" : datagram.data.substr(1);
    if (i + 1 < kNetworkQueries.size()) {
      Send(address, kLookupPort, std::string(kNetworkQueries[i + 1]));
    }
    return;
  }
}

}  // namespace units
