/*
 * Hands out one of three stored documents as XML, chosen by the "doc" query value, either as a
 * download or for viewing. An unknown or empty value falls through the loop to the 404 answer.
 */
#include <array>
#include <functional>

#include "core/preference_store.h"
#include "mobile/mobile_pages.h"
#include "mobile/text_format.h"

namespace mobile {

void p_dlxml(MobileRequest& page) {
  struct StoredDocument {
    const char* doc;
    const char* disposition;
    std::function<std::string()> text;
  };
  const LumivantaModule::State& module = page.context.module;
  // The texts are functions so that only the chosen document is turned into a string. They refer
  // to the module state by reference and are called before this function returns.
  const std::array<StoredDocument, 3> documents{{
      {"lights", "attachment; filename=Lumivanta_lights.xml",
       [&] { return module.LumivantaLightXML.ToString(); }},
      {"alarm", "attachment; filename=Lumivanta_alarm.xml",
       [&] { return module.AlarmXML.ToString(); }},
      {"prefs", "attachment; filename=LumivantaDaemon_prefs.xml",
       [] { return KTRModule::PrefsText(); }},
  }};
  const std::string& doc = page.Query("doc");
  for (const StoredDocument& document : documents) {
    if (!EqualsIgnoringCase(doc, document.doc)) continue;
    page.response.status = 200;
    page.response.SetHeader("Content-Type", "application/xml");
    // Shown in the browser, the stores must never be taken for a page that runs script.
    page.response.SetHeader("X-Content-Type-Options", "nosniff");
    // Only the exact value "1" asks for viewing; a missing or different value gives a download.
    const bool download = page.Query("view") != "1";
    page.response.SetHeader("Content-Description", download ? "File Transfer" : "");
    page.response.SetHeader("Content-Disposition", download ? document.disposition : "");
    page.response.Write(document.text());
    return;
  }
  page.response.status = 404;
  page.response.Write("<html><body><p>404: File Not Found</p></body></html>");
}

}  // namespace mobile
