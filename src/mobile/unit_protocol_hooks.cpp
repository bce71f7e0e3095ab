/*
 * Connects the page hooks to the light-unit protocol by filling three of their callbacks; the
 * status hook gives each caller its own asker around one StatusExchange.
 */
#include "mobile/unit_protocol_hooks.h"

#include <memory>
#include <utility>

#include "units/unit_protocol.h"

namespace mobile {
namespace {

class ProtocolStatusAsker : public UnitStatusAsker {
 public:
  explicit ProtocolStatusAsker(std::function<void()> granted) : exchange_(std::move(granted)) {}
  bool HasTurn() const override { return exchange_.HasTurn(); }
  void Send(const xml::Node& unit, std::function<void()> answered) override {
    exchange_.Send(unit, LumivantaModule::StatusForm::Html, std::move(answered));
  }
  std::optional<std::string> TakeAnswer() override { return exchange_.TakeAnswer(); }

 private:
  // Lives exactly as long as the asker, so destroying the asker ends this exchange too.
  LumivantaModule::StatusExchange exchange_;
};

}  // namespace

void WireUnitProtocol(MobileHooks& hooks) {
  // The third argument is accepted to fit the hook's signature and is not passed on.
  hooks.SetLightSetting = [](const std::string& id, double factor, bool) {
    LumivantaModule::ApplyLightSetting(id, factor);
  };
  hooks.set_auto_manual = [](const xml::Node& setting, const std::string& man) {
    LumivantaModule::set_auto_manual(setting, man);
  };
  hooks.OpenStatusExchange = [](std::function<void()> granted) -> std::unique_ptr<UnitStatusAsker> {
    return std::make_unique<ProtocolStatusAsker>(std::move(granted));
  };
}

}  // namespace mobile
