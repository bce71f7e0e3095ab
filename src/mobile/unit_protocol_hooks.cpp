#include "mobile/unit_protocol_hooks.h"

#include <memory>

#include "units/unit_protocol.h"

namespace mobile {
namespace {

class ProtocolStatusAsker : public UnitStatusAsker {
 public:
  std::optional<std::string> Ask(const xml::Node& unit, std::chrono::milliseconds limit) override {
    return exchange_.Ask(unit, LumivantaModule::StatusForm::Html, limit);
  }

 private:
  LumivantaModule::StatusExchange exchange_;
};

}  // namespace

void WireUnitProtocol(MobileHooks& hooks) {
  hooks.SetLightSetting = [](const std::string& id, double factor, bool) {
    LumivantaModule::ApplyLightSetting(id, factor);
  };
  hooks.set_auto_manual = [](const xml::Node& setting, const std::string& man) {
    LumivantaModule::set_auto_manual(setting, man);
  };
  hooks.OpenStatusExchange = []() -> std::unique_ptr<UnitStatusAsker> {
    return std::make_unique<ProtocolStatusAsker>();
  };
}

}  // namespace mobile
