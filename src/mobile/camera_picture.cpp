#include <cmath>

#include "core/text_values.h"
#include "core/xml_helper.h"
#include "mobile/hold_until.h"
#include "mobile/mobile_pages.h"
#include "mobile/page_frame.h"
#include "mobile/static_files.h"
#include "platform/clock.h"
#include "platform/http_client.h"

namespace mobile {
namespace {

// Far above any snapshot; keeps a misbehaving camera from filling memory.
constexpr std::size_t kMaxPictureBytes = 32 * 1024 * 1024;

}  // namespace

void p_get_cam_pic(MobileRequest& page) {
  const double position = std::trunc(core::Val(page.Query("cam")));
  const xml::Node cams = XMLHelper::FindNodeNameInXMLDocument(page.Alarm(), "cams");
  if (!cams) return;
  if (position < 0 || position >= static_cast<double>(cams.ElementCount())) {
    return spit404(page.response);
  }
  page.response.SetHeader("Cache-Control", kNoCache);
  page.response.SetHeader("Content-Type", "image/jpeg");
  const xml::Node camera = cams.ElementAt(static_cast<std::size_t>(position));
  platform::HttpRequest request;
  request.url = camera.Attribute("imgURL");
  request.user = camera.Attribute("un");
  request.password = camera.Attribute("pw");
  // Cameras certify themselves.
  request.verify_certificates = false;
  request.time_limit =
      std::chrono::duration_cast<std::chrono::milliseconds>(page.context.timings.camera_picture);
  request.max_answer_size = kMaxPictureBytes;
  page.response.status = 204;
  const std::int64_t deadline =
      platform::Microseconds() + page.context.timings.camera_picture.count();
  const platform::HttpResponse answer = platform::HttpFetchUnlocked(request);
  if (answer.ok) {
    page.response.status = static_cast<int>(answer.status);
    page.response.Write(answer.body);
    return;
  }
  // A camera that cannot be reached is answered when its time is up, as a silent one is.
  HoldUntil(deadline);
}

}  // namespace mobile
