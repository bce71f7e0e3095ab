#include "mobile/unit_protocol_hooks.h"

#include <memory>

namespace mobile {
namespace {

class ProtocolStatusAsker : public UnitStatusAsker {
 public:
  explicit ProtocolStatusAsker(LumivantaModule::UnitProtocol& protocol)
      : protocol_(protocol), exchange_(protocol) {
    protocol_.TotalWattage = 0;
    protocol_.AvailableWattage = 0;
  }
  std::optional<std::string> Ask(const xml::Node& unit, std::chrono::milliseconds limit) override {
    return exchange_.Ask(unit, LumivantaModule::StatusForm::Html, limit);
  }
  std::pair<double, double> Wattage() const override {
    return {protocol_.TotalWattage, protocol_.AvailableWattage};
  }

 private:
  LumivantaModule::UnitProtocol& protocol_;
  LumivantaModule::StatusExchange exchange_;
};

}  // namespace

void WireUnitProtocol(MobileHooks& hooks, LumivantaModule::UnitProtocol& protocol) {
  hooks.SetLightSetting = [&protocol](const std::string& id, double factor, bool) {
    protocol.ApplyLightSetting(id, factor);
  };
  hooks.set_auto_manual = [&protocol](const xml::Node& setting, const std::string& man) {
    protocol.set_auto_manual(setting, man);
  };
  hooks.OpenStatusExchange = [&protocol]() -> std::unique_ptr<UnitStatusAsker> {
    return std::make_unique<ProtocolStatusAsker>(protocol);
  };
}

}  // namespace mobile
