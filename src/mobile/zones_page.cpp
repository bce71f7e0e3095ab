/*
 * Lists the zones the visitor's level allows, each as a link to its moods.
 */
#include "core/text_values.h"
#include "mobile/mobile_pages.h"
#include "mobile/page_frame.h"
#include "mobile/text_format.h"

namespace mobile {

void p_zones(MobileRequest& page) {
  SetPageHeaders(page.response);
  std::string text = FrameHead() + BackLine(page.AppLanguage());
  std::size_t row = 0;
  for (const xml::Node& zone : page.Lights().Elements("//myzones/zone")) {
    // A zone is shown when its access value is at most the visitor's level; skipped zones do not
    // advance row, so the striping stays even.
    if (core::Val(zone.Attribute("access")) > page.level) continue;
    text += RowOpen(row++);
    text += "<div id=\"slider\"><a href=\"/moods?zone=" + Html(UrlValue(zone.Attribute("id"))) +
            "\"><h2>" + Html(zone.Attribute("name")) + "</h2></a></div></div>";
  }
  text += FrameEnd();
  page.response.Write(text);
}

}  // namespace mobile
