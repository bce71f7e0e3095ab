/*
 * Renders the rows of the light-settings page and keeps them for later requests. Write gets the
 * unmarked list for a view from Current, which finds it in lists_ or has Make build it through
 * AppendRow. It then sends that text in pieces, putting a freshly rendered row in place of each
 * marked one. This works because every Row records where its text ends. Current also drops all
 * lists when the document has changed and keeps their number and size within bounds.
 */
#include "mobile/settings_list.h"

#include <algorithm>

#include "core/light_settings.h"
#include "core/text_values.h"
#include "mobile/page_frame.h"
#include "mobile/text_format.h"

namespace mobile {
namespace {

// About the length of one setting's row (its eleven level links).
constexpr std::size_t kRowSize = 1280;
// Bounds of what is kept across the views (login levels, zones, with or without the manual
// boxes), so that a client naming zone after zone cannot grow the memory: a few lists of all the
// settings of a large store fit.
constexpr std::size_t kMaxLists = 16;
constexpr std::size_t kMaxKeptBytes = 4 * 1024 * 1024;

}  // namespace

struct SettingsList::Links {
  explicit Links(const SettingsListView& view) : takeover(view.takeover) {
    if (view.zone.empty()) return;
    // Ends in "&" so that a link can add its setting directly: zone 3 gives
    // "/moods?zone=3&setting=...". Without a zone the prefix stays "?" and the form's suffix stays
    // empty.
    prefix = "?zone=" + Html(UrlValue(view.zone)) + "&";
    form_suffix = prefix;
  }

  std::string prefix = "?";  // of each link's query
  std::string form_suffix;   // of the manual-control form's action
  bool takeover = false;
};

void SettingsList::AppendRow(const Row& row, std::size_t index, const Links& links, bool marked,
                             std::int64_t dim_level, std::string& text) {
  const std::string id = Html(UrlValue(row.id));
  const std::string p = std::to_string(row.position);
  text += RowOpen(index);
  text += "<div id=\"slider\"><h2><a href=\"/moods";
  text += links.prefix;
  // The row's own anchor is two higher than the one its links aim at, so following a link scrolls
  // to two positions above: the links of position 5 go to #S5, which is the name of position 3.
  text += "setting=" + id + "#S" + p + "\" name=\"S" + std::to_string(row.position + 2);
  text += marked ? "\">\u2022 " : "\">";
  text += Html(row.name);
  text += marked ? " \u2022</a></h2>" : "</a></h2>";
  if (links.takeover) {
    text += "<form class=\"man\" method=\"POST\" action=\"/moods" + links.form_suffix + "#S" + p +
            "\"><input type=\"hidden\" name=\"set-man\" value=\"" + Html(row.id) +
            "\"><input type=\"checkbox\" name=\"man\" value=\"1\" "
            "onChange=\"this.form.submit()\"";
    text += row.manual ? " checked" : "";
    text += "> Manual Ctrl</form>";
  }
  for (int k = 0; k <= 10; ++k) {
    // A marked row at dim_level 30 gives links 0 to 3 the class c-dim and links 4 to 10 c-on; in
    // an unmarked row all eleven are c-off.
    const char* state = !marked ? "c-off" : (10 * k <= dim_level ? "c-dim" : "c-on");
    text += "<a href=\"/moods";
    text += links.prefix;
    text += "setting=" + id + "&dim=" + std::to_string(10 * k) + "#S" + p + "\" id=\"l" +
            std::to_string(k) + "\" class=\"" + state + "\"></a>";
  }
  text += "</div></div>";
}

std::shared_ptr<const SettingsList::Rows> SettingsList::Current(const xml::Document& lights,
                                                                const SettingsListView& view) {
  if (!made_from_.Matches(lights)) {
    lists_.clear();
    made_from_.Take(lights);
  }
  // Serves as the clock for dropping lists: a higher count means used more recently, with no need
  // for real time.
  ++uses_;
  if (const auto kept = lists_.find(view); kept != lists_.end()) {
    kept->second.used = uses_;
    return kept->second.rows;
  }
  std::shared_ptr<const Rows> made = Make(lights, view);
  for (const auto& [other, kept] : lists_) {
    // Same text, same rows: they come from the same store.
    if (*kept.rows->text == *made->text) {
      // The view takes over the rows already kept and the new ones are let go, so KeptBytes, which
      // compares pointers, counts them once.
      made = kept.rows;
      break;
    }
  }
  lists_[view] = Kept{made, uses_};
  // The new view is already in the map but is never picked, so a 17th view pushes out the one used
  // longest ago. Dropping a view whose rows are shared frees little, hence the loop.
  while (lists_.size() > kMaxLists || KeptBytes() > kMaxKeptBytes) {
    auto oldest = lists_.end();
    for (auto it = lists_.begin(); it != lists_.end(); ++it) {
      if (it->first != view && (oldest == lists_.end() || it->second.used < oldest->second.used)) {
        oldest = it;
      }
    }
    if (oldest == lists_.end()) break;  // the new view alone is over the bound: it stays alone
    lists_.erase(oldest);
  }
  return made;
}

std::shared_ptr<const SettingsList::Rows> SettingsList::Make(const xml::Document& lights,
                                                             const SettingsListView& view) const {
  const std::vector<xml::Node> settings = view.zone.empty()
                                              ? lights.Elements("//mysettings/setting")
                                              : LumivantaModule::SettingsInZone(lights, view.zone);
  const Links links(view);
  auto made = std::make_shared<Rows>();
  std::string text;
  // Grown step by step, a large store's list spends most of its time moving itself.
  text.reserve(settings.size() * kRowSize);
  for (std::size_t position = 0; position < settings.size(); ++position) {
    const xml::Node& setting = settings[position];
    // A skipped setting still uses up its position but not a row index: if the second of three is
    // left out, the third has position 2 and index 1, and the row classes keep alternating.
    if (core::Val(setting.Attribute("access")) > view.level) continue;
    Row row{setting.Attribute("id"), setting.Attribute("name"), position,
            setting.Attribute("man") == "1"};
    AppendRow(row, made->rows.size(), links, false, 0, text);
    row.end = text.size();
    made->rows.push_back(std::move(row));
  }
  // The reserve was an estimate, and KeptBytes counts the length and not the capacity, so spare
  // room would escape the bound.
  text.shrink_to_fit();
  made->rows.shrink_to_fit();
  made->text = std::make_shared<const std::string>(std::move(text));
  return made;
}

std::size_t SettingsList::KeptBytes() const {
  std::size_t bytes = 0;
  std::vector<const Rows*> counted;
  for (const auto& [view, kept] : lists_) {
    bytes += sizeof view + view.zone.size();
    if (std::find(counted.begin(), counted.end(), kept.rows.get()) != counted.end()) continue;
    counted.push_back(kept.rows.get());
    bytes += kept.rows->text->size() + kept.rows->rows.size() * sizeof(Row);
  }
  return bytes;
}

void SettingsList::Write(const xml::Document& lights, const SettingsListView& view,
                         std::string_view marked, std::int64_t dim_level,
                         platform::HttpServerResponse& response) {
  // Holds a share of the rows for the whole call, apart from the map's own.
  const std::shared_ptr<const Rows> kept = Current(lights, view);
  const Rows& list = *kept;
  std::size_t written = 0;  // of the kept text
  if (!marked.empty()) {
    const Links links(view);
    for (std::size_t i = 0; i < list.rows.size(); ++i) {
      const Row& row = list.rows[i];
      // The loop goes on after a match, so settings that share an id are all marked.
      if (!EqualsIgnoringCase(row.id, marked)) continue;
      const std::size_t begin = i == 0 ? 0 : list.rows[i - 1].end;
      // Sends the unmarked rows since the last marked one. With rows ending at 1200, 2400 and 3600
      // and the second marked, this sends 0 to 1200, the new row follows, and the last call sends
      // 2400 to 3600.
      response.WriteShared(list.text, written, begin - written);
      std::string text;
      AppendRow(row, i, links, true, dim_level, text);
      response.Write(text);
      written = row.end;
    }
  }
  response.WriteShared(list.text, written, list.text->size() - written);
}

}  // namespace mobile
