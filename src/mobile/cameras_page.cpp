/*
 * Builds the HTML page that shows either all cameras as a grid or one camera chosen by its
 * position, each picture being loaded through /campicture. p_cameras checks the `ipalarm`
 * preference, reads the cameras and mail settings from the alarm document, has CamerasPage make
 * the text, and then lets SendCameraAccessNotification mail a notice of the view. The body is
 * written last, so an exception on the way leaves it empty. With feed=1 the pictures carry a
 * script that keeps reloading them.
 */
#include <syslog.h>

#include <cmath>
#include <cstdio>
#include <utility>

#include "core/mail_account.h"
#include "core/preference_store.h"
#include "core/text_table.h"
#include "core/text_values.h"
#include "core/xml_helper.h"
#include "mobile/app_version.h"
#include "mobile/mobile_pages.h"
#include "mobile/page_frame.h"
#include "mobile/text_format.h"
#include "platform/clock.h"

namespace mobile {
namespace {

// Ends every picture of a stream: the browser loads the next snapshot as soon as one has
// loaded, and tries again after two seconds when one fails.
constexpr std::string_view kRefreshTail =
    "&t=\" onload='setTimeout(function() {src = src.substring(0, "
    "(src.lastIndexOf(\"t=\")+2))+(new Date()).getTime()})' onerror='setTimeout(function() {src "
    "= src.substring(0, (src.lastIndexOf(\"t=\")+2))+(new Date()).getTime()}, 2000)' alt='' />";

std::string TimeStamp() {
  const platform::LocalDateTime now = platform::LocalNow();
  // Four-digit years give 21 characters; snprintf would cut anything longer at the buffer's end.
  // The seconds follow a full stop, as in 07:08.09.
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d @ %02d:%02d.%02d", now.year, now.month, now.day,
                now.hour, now.minute, now.second);
  return text;
}

void SendCameraAccessNotification(MobileRequest& page, const xml::Node& emails) {
  if (!page.context.module.MonitorCamAxs || !emails) return;
  const std::string from = emails.Attribute("from");
  // The server, port and sender come from the alarm document, the recipient from the preference
  // store. Due is asked only once all of them are there, so a view that could not be mailed never
  // reaches it.
  if (emails.Attribute("smtp").empty() || emails.Attribute("port").empty() || from.empty()) return;
  const std::string recipient = KTRModule::GetPrefsValue("camaxsemail");
  if (recipient.empty()) return;
  // One notice tells of a login's look at the cameras; its further views within the interval
  // (a page that reloads itself) are only logged.
  if (!page.context.camera_notices.Due(page.login, platform::Microseconds(),
                                       page.context.timings.camera_notice_interval)) {
    syslog(LOG_NOTICE, "The camera images were viewed again by %s (its notice mail held back)",
           page.request.remote_address.c_str());
    return;
  }
  platform::MailMessage message;
  message.from = from;
  message.to = {recipient};
  message.subject = "Lumivanta Notification";
  message.headers = {{"X-Mailer", std::string(kServerName)}};
  message.body = "Your Lumivanta Alarm camera images were viewed on " + TimeStamp() + " by " +
                 page.request.remote_address;
  page.context.SendMail(core::StoredMailServer(emails), std::move(message));
}

std::string CamerasPage(const MobileRequest& page, const xml::Node& cams) {
  using namespace LumivantaModule;
  const std::int64_t language = page.AppLanguage();
  const std::size_t count = cams.ElementCount();
  const std::string& width = page.Query("width");
  // The query's width is turned into a number and formatted anew, so its raw text never enters the
  // page. Without one, a single camera fills the row and several take half of it each.
  const std::string w =
      !width.empty() ? FormatDecimal(core::Val(width)) : (count == 1 ? "100" : "50");
  const bool streams = page.Query("feed") == "1";
  const std::string& cam = page.Query("cam");
  const bool grid = cam.empty();
  // The fraction is dropped, so cam=1.7 means camera 1. The range check in the next line must come
  // before the cast to size_t below; NaN fails both comparisons and counts as no camera.
  const double position = std::trunc(core::Val(cam));
  const bool exists = !grid && position >= 0 && position < static_cast<double>(count);

  // The last link is left open here; both branches below begin by closing it.
  std::string text = FrameHead() + "<div class=\"menu\"><h1><a href=\"/\">&lt; " +
                     Html(t_Home(language)) + "</a> <a href=\"/alarm\">&lt; " +
                     Html(t_IPAlarm(language));
  if (grid) {
    text += "</a></h1></div>";
  } else {
    text += std::string(streams ? "</a> <a href=\"/cameras?feed=1&width="
                                : "</a> <a href=\"/cameras?width=") +
            w + "\">&lt; " + Html(t_AllCams(language)) + "</a></h1></div>";
  }
  if (grid || exists) {
    text += "<div class=\"footer\"><p>" +
            Html(streams ? t_IPCameraFeeds(language) : t_IPCameraImages(language)) + "</p></div>";
  }
  if (grid) {
    text += "<div class=\"footer\">";
    std::size_t i = 0;
    for (const xml::Node& camera : cams.ElementChildren()) {
      // Counted before the skip below, so the index stays the camera's position among all
      // elements, which is what `cam` means here and in /campicture. If the second of three is
      // skipped, the links carry 0 and 2.
      const std::string index = std::to_string(i++);
      if (camera.Attribute("imgURL").size() <= 10) continue;
      // For a stream the src attribute is left unclosed: kRefreshTail adds "&t=", where its script
      // puts the time, and then the closing quote. Further query parameters must go before it.
      text += "<a href=\"/cameras?cam=" + index + (streams ? "&feed=1&width=" : "&width=") + w +
              "\"><img width=\"" + w + "%\" src=\"/campicture?cam=" + index +
              (streams ? std::string(kRefreshTail) + "</a>" : "\"></a>");
    }
    text += "</div>";
  } else if (exists) {
    const xml::Node camera = cams.ElementAt(static_cast<std::size_t>(position));
    text += "<div class=\"mood_setting_list_even\"><div id=\"slider\"><h2>" +
            Html(camera.Attribute("name")) + "</h2></div></div>";
    text += "<div class=\"footer\">";
    // The query's own text is passed on, not the truncated position, so it is encoded for the URL
    // and then for HTML.
    text += "<img width=\"100%\" src=\"/campicture?cam=" + Html(UrlValue(cam)) +
            (streams ? std::string(kRefreshTail) : "\">");
    text += "</div></div>";
  } else {
    text += "<div class=\"footer\"><p>Camera does not exist</p></div>";
  }
  return text;
}

}  // namespace

void p_cameras(MobileRequest& page) {
  page.response.SetHeader("Cache-Control", kNoCache);
  page.response.SetHeader("Content-Type", "text/html; charset=utf-8");
  if (core::Val(KTRModule::GetPrefsValue("ipalarm")) < 1) {
    page.response.status = 404;
    page.response.Write("<html><p>404 - Page Not Found</p></html>");
    return;
  }
  page.response.status = 200;
  try {
    const xml::Node cams = XMLHelper::FindNodeNameInXMLDocument(page.Alarm(), "cams");
    const xml::Node emails = XMLHelper::FindNodeNameInXMLDocument(page.Alarm(), "emails");
    // Without a `cams` element the answer stays 200 with nothing written.
    if (!cams) return;
    // The text is complete before the notice is sent, so a page that fails while being built sends
    // no mail.
    std::string text = CamerasPage(page, cams);
    SendCameraAccessNotification(page, emails);
    page.response.Write(text + FrameEnd());
  } catch (const std::exception&) {
    // Only the body is emptied; the status 200 and the headers set above stay.
    page.response.SetBody("");
  }
}

}  // namespace mobile
