#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>

#include "core/text_values.h"
#include "core/xml_helper.h"
#include "mobile/mobile_pages.h"
#include "mobile/page_frame.h"
#include "mobile/static_files.h"
#include "platform/background_jobs.h"
#include "platform/clock.h"
#include "platform/http_client.h"

namespace mobile {
namespace {

// Far above any snapshot; keeps a misbehaving camera from filling memory.
constexpr std::size_t kMaxPictureBytes = 32 * 1024 * 1024;

// What the camera answered, handed from the worker to the held answer.
struct Picture {
  std::mutex mutex;
  std::optional<platform::HttpResponse> answer;
};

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
  request.max_answer_size = kMaxPictureBytes;
  page.response.status = 204;
  const std::int64_t deadline =
      platform::Microseconds() + page.context.timings.camera_picture.count();
  // The camera is asked on a background worker; the answer is held until its picture is in or
  // its time is up (a camera that cannot be reached is answered then, as a silent one is).
  auto picture = std::make_shared<Picture>();
  const auto waker =
      page.response.Hold(std::chrono::steady_clock::time_point(std::chrono::microseconds(deadline)),
                         [picture](HttpServerResponse& response) {
                           std::lock_guard lock(picture->mutex);
                           if (!picture->answer) return;
                           response.status = static_cast<int>(picture->answer->status);
                           response.SetBody(std::move(picture->answer->body));
                         });
  platform::RunInBackground([request = std::move(request), deadline, picture, waker]() mutable {
    const std::int64_t left = deadline - platform::Microseconds();
    if (left <= 0) return;  // queued behind other work for longer than its time
    request.time_limit = std::chrono::milliseconds(std::max<std::int64_t>(1, left / 1000));
    platform::HttpResponse answer = platform::HttpFetch(request);
    if (!answer.ok) return;
    {
      std::lock_guard lock(picture->mutex);
      picture->answer = std::move(answer);
    }
    waker->Wake();
  });
}

}  // namespace mobile
