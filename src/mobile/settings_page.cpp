#include <algorithm>
#include <cmath>
#include <map>

#include "core/light_settings.h"
#include "core/text_table.h"
#include "core/text_values.h"
#include "mobile/mobile_pages.h"
#include "mobile/page_frame.h"
#include "mobile/settings_list.h"
#include "mobile/text_format.h"
#include "platform/whole_number.h"

namespace mobile {
namespace {

using FormFields = std::map<std::string, std::string, std::less<>>;

// The manual-control form as the page reads it: pieces at "&", the name before the first "=",
// the value up to the second; not decoded, a later field replacing an earlier one.
FormFields ReadFormFields(std::string_view body) {
  FormFields fields;
  std::size_t start = 0;
  while (!body.empty() && start <= body.size()) {
    const std::size_t end = std::min(body.find('&', start), body.size());
    const std::string_view piece = body.substr(start, end - start);
    start = end + 1;
    const std::size_t first = piece.find('=');
    std::string value;
    if (first != std::string_view::npos) {
      const std::string_view rest = piece.substr(first + 1);
      value = std::string(rest.substr(0, rest.find('=')));
    }
    fields[std::string(piece.substr(0, first))] = std::move(value);
  }
  return fields;
}

void SetManual(const MobileHooks& hooks, const xml::Node& setting, const std::string& man) {
  if (hooks.set_auto_manual) hooks.set_auto_manual(setting, man);
}

// The level in per cent: 100 without `dim`, else its number cut toward zero, kept to 0..100.
// Kept in range before the cast: a number beyond 64 bits has no whole-number value.
std::int64_t DimLevel(const std::string& dim) {
  if (dim.empty()) return 100;
  return platform::SaturatedWholeNumber<std::int64_t>(core::Val(dim), 0, 100);
}

// The chosen setting switched on at `level`, when it exists and the login level may use it.
void ApplyChosenSetting(MobileRequest& page, const std::string& setting_id, std::int64_t level) {
  const MobileHooks& hooks = page.context.hooks;
  if (setting_id.empty() || !hooks.SetLightSetting) return;
  const xml::Node chosen = page.Lights().FirstElement("//mysettings/setting", "id", setting_id);
  if (!chosen || core::Val(chosen.Attribute("access")) > page.level) return;
  const bool report = page.context.module.MyReporterSock1 != nullptr;
  hooks.SetLightSetting(setting_id, static_cast<double>(level) / 100.0, report);
}

}  // namespace

void p_moods(MobileRequest& page) {
  const LumivantaModule::State& module = page.context.module;
  const MobileHooks& hooks = page.context.hooks;
  const bool takeover = module.iptakeoverbtns > 0;
  FormFields form;
  if (takeover) {
    form = ReadFormFields(page.request.body);
    if (!module.ManualConflict && form.contains("set-man")) {
      for (const xml::Node& manual : page.Lights().Elements("//mysettings/setting", "man", "1")) {
        SetManual(hooks, manual, "0");
        manual.SetAttribute("man", "0");
      }
    }
  }
  const std::int64_t level = DimLevel(page.Query("dim"));
  const std::string& setting_id = page.Query("setting");
  const SettingsListView view{page.level, page.Query("zone"), takeover};
  if (const auto set_man = form.find("set-man"); takeover && set_man != form.end()) {
    // The box of a row the page lists: changed before the rows are written, which show it.
    const std::vector<xml::Node> settings =
        view.zone.empty() ? page.Lights().Elements("//mysettings/setting")
                          : LumivantaModule::SettingsInZone(page.Lights(), view.zone);
    for (const xml::Node& setting : settings) {
      if (core::Val(setting.Attribute("access")) > page.level ||
          !EqualsIgnoringCase(set_man->second, setting.Attribute("id"))) {
        continue;
      }
      if (form.contains("man")) {
        setting.SetAttribute("man", "1");
        SetManual(hooks, setting, "1");
      } else {
        if (module.ManualConflict) SetManual(hooks, setting, "0");
        setting.SetAttribute("man", "0");
      }
    }
  }

  // The setting goes to the units before the page is written: nothing the page shows depends on
  // it, the answer leaves only once the handler is done, and the frames are not held up by the
  // text. The manual-control frames above still go first.
  ApplyChosenSetting(page, setting_id, level);

  SetPageHeaders(page.response);
  const std::int64_t language = page.AppLanguage();
  std::string text = FrameHead();
  if (!view.zone.empty()) {
    text += BackLine(
        language, " <a href=\"/zones\">&lt; " + Html(LumivantaModule::t_Zones(language)) + "</a>");
  } else {
    text += BackLine(language);
  }
  page.response.SetBody(std::move(text));
  page.context.settings_list.Write(page.Lights(), view, setting_id, level, page.response);
  page.response.Write(FrameEnd());
}

}  // namespace mobile
