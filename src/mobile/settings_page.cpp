#include <algorithm>
#include <cmath>
#include <map>

#include "core/light_settings.h"
#include "core/text_table.h"
#include "core/text_values.h"
#include "mobile/mobile_pages.h"
#include "mobile/page_frame.h"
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

// About the length of one setting's row (its eleven level links).
constexpr std::size_t kRowSize = 1280;

struct RowInput {
  std::string id;
  std::string name;
  std::size_t position = 0;
  bool marked = false;
  bool manual = false;
};

std::string SettingRow(const RowInput& s, std::size_t row, std::string_view link_prefix,
                       std::string_view form_suffix, bool takeover, std::int64_t level) {
  const std::string id = Html(UrlValue(s.id));
  const std::string p = std::to_string(s.position);
  std::string text(RowOpen(row));
  text += "<div id=\"slider\"><h2><a href=\"/moods" + std::string(link_prefix) + "setting=" + id +
          "#S" + p + "\" name=\"S" + std::to_string(s.position + 2) +
          (s.marked ? "\">\u2022 " : "\">") + Html(s.name) +
          (s.marked ? " \u2022</a></h2>" : "</a></h2>");
  if (takeover) {
    text += "<form class=\"man\" method=\"POST\" action=\"/moods" + std::string(form_suffix) +
            "#S" + p + "\"><input type=\"hidden\" name=\"set-man\" value=\"" + Html(s.id) +
            "\"><input type=\"checkbox\" name=\"man\" value=\"1\" "
            "onChange=\"this.form.submit()\"" +
            (s.manual ? " checked" : "") + "> Manual Ctrl</form>";
  }
  for (int k = 0; k <= 10; ++k) {
    const char* state = !s.marked ? "c-off" : (10 * k <= level ? "c-dim" : "c-on");
    text += "<a href=\"/moods" + std::string(link_prefix) + "setting=" + id +
            "&dim=" + std::to_string(10 * k) + "#S" + p + "\" id=\"l" + std::to_string(k) +
            "\" class=\"" + state + "\"></a>";
  }
  return text + "</div></div>";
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
  SetPageHeaders(page.response);
  std::string text = FrameHead();
  const std::int64_t level = DimLevel(page.Query("dim"));
  const std::string& setting_id = page.Query("setting");
  const std::string& zone = page.Query("zone");
  const std::int64_t language = page.AppLanguage();
  std::string link_prefix = "?";
  std::string form_suffix;
  std::vector<xml::Node> settings;
  if (!zone.empty()) {
    link_prefix = "?zone=" + Html(UrlValue(zone)) + "&";
    form_suffix = link_prefix;
    text += BackLine(
        language, " <a href=\"/zones\">&lt; " + Html(LumivantaModule::t_Zones(language)) + "</a>");
    settings = LumivantaModule::SettingsInZone(page.Lights(), zone);
  } else {
    text += BackLine(language);
    settings = page.Lights().Elements("//mysettings/setting");
  }

  // Grown step by step, a page listing a large store spends most of its time moving itself.
  text.reserve(text.size() + settings.size() * kRowSize + 1024);
  const auto set_man = form.find("set-man");
  std::size_t row = 0;
  for (std::size_t position = 0; position < settings.size(); ++position) {
    const xml::Node& setting = settings[position];
    if (core::Val(setting.Attribute("access")) > page.level) continue;
    RowInput input{setting.Attribute("id"), setting.Attribute("name"), position};
    if (takeover && set_man != form.end() && EqualsIgnoringCase(set_man->second, input.id)) {
      if (form.contains("man")) {
        setting.SetAttribute("man", "1");
        SetManual(hooks, setting, "1");
      } else {
        if (module.ManualConflict) SetManual(hooks, setting, "0");
        setting.SetAttribute("man", "0");
      }
    }
    input.marked = !setting_id.empty() && EqualsIgnoringCase(input.id, setting_id);
    input.manual = setting.Attribute("man") == "1";
    text += SettingRow(input, row++, link_prefix, form_suffix, takeover, level);
  }
  text += FrameEnd();
  page.response.Write(text);

  if (setting_id.empty()) return;
  const xml::Node chosen = page.Lights().FirstElement("//mysettings/setting", "id", setting_id);
  if (!chosen || core::Val(chosen.Attribute("access")) > page.level || !hooks.SetLightSetting) {
    return;
  }
  const bool report = module.MyReporterSock1 != nullptr;
  hooks.SetLightSetting(setting_id, static_cast<double>(level) / 100.0, report);
}

}  // namespace mobile
