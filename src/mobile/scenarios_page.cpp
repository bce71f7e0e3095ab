/*
 * Answers the scenarios page and carries out its play and stop links. The requested change is made
 * first, so the rows written afterwards ask the timers about the state it left. Each row offers
 * play, and a playing scenario also offers stop.
 */
#include "mobile/mobile_pages.h"
#include "mobile/page_frame.h"
#include "mobile/text_format.h"
#include "scheduler/scenario_timer.h"
#include "scheduler/scheduler_module.h"

namespace mobile {

void p_scenarios(MobileRequest& page) {
  LumivantaModule::State& module = page.context.module;
  SetPageHeaders(page.response);
  if (const std::string& play = page.Query("play"); !play.empty()) {
    LumivantaModule::StartLumivantaLightScenario(module, play);
  }
  // Comes after play, so a request naming one scenario in both starts it and then stops it.
  if (const std::string& stop = page.Query("stop"); !stop.empty()) {
    LumivantaModule::StopLumivantaLightScenario(module, stop);
  }
  std::string text = FrameHead() + BackLine(page.AppLanguage());
  std::size_t row = 0;
  for (const xml::Node& scenario : page.Lights().Elements("//myscenarios/scenario")) {
    // The timers are asked with the id as stored; the encoded form is only for the links.
    const std::string raw_id = scenario.Attribute("id");
    const std::string id = Html(UrlValue(raw_id));
    const std::string name = Html(scenario.Attribute("name"));
    text += RowOpen(row++);
    if (module.MyScenarioTimers && module.MyScenarioTimers->IsPlaying(raw_id)) {
      text += "<div id=\"slider\"><h2><a href=\"/scenarios?stop=" + id +
              "\"> \u275a\u275a</a> - <a href=\"/scenarios?play=" + id + "\">\u25ba " + name +
              "</a></h2></div></div>";
    } else {
      text += "<div id=\"slider\"><a href=\"/scenarios?play=" + id + "\"><h2>\u25ba " + name +
              "</h2></a></div></div>";
    }
  }
  text += FrameEnd();
  page.response.Write(text);
}

}  // namespace mobile
