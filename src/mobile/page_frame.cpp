/*
 * Builds the HTML the mobile pages share, and the menu page itself. FrameHead opens the document
 * and FrameEnd closes it; the back line and the link rows are plain strings appended in between,
 * so a page needs both ends for its tags to balance. p_index sets the headers, passes on a text to
 * say if the query brings one, then sends a menu kept in the context under the pair of level and
 * language. MenuText builds that text, adding the rows by level and preference.
 */
#include "mobile/page_frame.h"

#include <memory>

#include "core/preference_store.h"
#include "core/text_table.h"
#include "mobile/text_format.h"

namespace mobile {

void SetPageHeaders(HttpServerResponse& response) {
  response.SetHeader("Cache-Control", kNoCache);
  response.SetHeader("Content-Type", "text/html; charset=utf-8");
  response.status = 200;
}

// Leaves the body and the mood_setting_list div open, so that the rows a page adds fall inside
// them.
std::string FrameHead() {
  return "<html><head>"
         "<link rel=\"icon\" type=\"image/vnd.microsoft.icon\" href=\"/favicon.ico\"> "
         "<link rel=\"apple-touch-icon\" href=\"/apple-touch-icon.png\">"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">"
         "<link rel=\"stylesheet\" type=\"text/css\" href=\"/css.css\">"
         "<title>Lumivanta Daemon</title></head>"
         "<body  TOPMARGIN=0 LEFTMARGIN=0 RIGHTMARGIN=0 BOTTOMMARGIN=0 MARGINHEIGHT=0 "
         "MARGINWIDTH=0>"
         "<div id=\"mood_setting_list\">"
         "<div class=\"header\"><h1>Lumivanta</h1></div>";
}

std::string BackLine(std::int64_t app_language, std::string_view further) {
  return "<div class=\"menu\"><h1><a href=\"/\">&lt; " +
         Html(LumivantaModule::t_Home(app_language)) + "</a>" + std::string(further) +
         "</h1></div>";
}

// The count starts at 0 but the class names count from 1: row 0 gets the odd class, row 1 the even
// one.
std::string_view RowOpen(std::size_t row) {
  return row % 2 == 0 ? "<div class=\"mood_setting_list_odd\">"
                      : "<div class=\"mood_setting_list_even\">";
}

std::string LinkRow(std::size_t row, std::string_view href, std::string_view id,
                    std::string_view label) {
  return std::string(RowOpen(row)) + "<div id=\"slider\"><a href=\"" + std::string(href) +
         "\" id=\"" + std::string(id) + "\"><h2>" + Html(label) + "</h2></a></div></div>";
}

// The first closing div ends the footer, the second the mood_setting_list div that FrameHead left
// open.
std::string FrameEnd(std::string_view before_text) {
  return "<div class=\"footer\">" + std::string(before_text) +
         "<p>Lumivanta Daemon</p></div></div></body></html>";
}

namespace {

std::string MenuText(std::int64_t level, std::int64_t language) {
  namespace keys = core::prefs_keys;
  using namespace LumivantaModule;
  std::string text = FrameHead();
  // The hooks are the owner's HTML.
  text += "<div class=\"menu\">" + KTRModule::GetPrefsValue(keys::menutitlehook) + "</div>";
  text += KTRModule::GetPrefsValue(keys::premenuhook);
  std::size_t row = 0;
  const auto add = [&](std::string_view href, std::string_view id, const Translation& label) {
    // The count moves on only when a link is added, so the two row classes still alternate when an
    // entry is left out: at level 10 with scenarios hidden, moods, zones and logout are rows 0, 1
    // and 2.
    text += LinkRow(row++, href, id, label(language));
  };
  add("/moods", "moods", t_AllLightSettings);
  add("/zones", "zones", t_Zones);
  if (KTRModule::GetPrefsValue(keys::HideScenarios).empty()) {
    add("/scenarios", "scenarios", t_Scenarios);
  }
  if (level >= 20 && KTRModule::GetPrefsValue(keys::ipalarm) == "1") {
    add("/alarm", "alarm", t_IPAlarm);
  }
  if (level >= 20) add("/status", "status", t_Status);
  if (level >= 100) add("/?admin=Lumivanta", "admin", t_LumivantaAdmin);
  add("/logout", "logout", t_LogOut);
  text += KTRModule::GetPrefsValue(keys::postmenuhook);
  text += FrameEnd();
  return text;
}

}  // namespace

void p_index(MobileRequest& page) {
  SetPageHeaders(page.response);
  // Done here and not in MenuText, because that text is shared between requests while the words to
  // say belong to this one.
  if (const std::string& say = page.Query("say"); !say.empty() && page.context.hooks.Say) {
    page.context.hooks.Say(say);
  }
  // Everything it shows comes from the preferences, the language and the level.
  const std::int64_t language = page.AppLanguage();
  const std::shared_ptr<const std::string>& text = page.context.menus.Get(
      {page.level, language},
      [&] { return std::make_shared<const std::string>(MenuText(page.level, language)); });
  page.response.WriteShared(text, 0, text->size());
}

}  // namespace mobile
