#include "alarm/ca_monitor_thread.h"

#include <string>
#include <utility>
#include <vector>

#include "alarm/alarm_mail.h"
#include "core/xml_helper.h"
#include "platform/http_client.h"
#include "platform/ignoring_case.h"

namespace LumivantaModule {

CaMonitorThread::CaMonitorThread(State& state, AlarmProperties& properties, AlarmServices services)
    : state_(state), properties_(properties), services_(std::move(services)) {}

CaMonitorThread::~CaMonitorThread() {
  *alive_ = false;
}

bool CaMonitorThread::Run() {
  if (state_.Loop == nullptr || IsRunning()) return false;
  checking_ = true;
  ProbeFrom(0, {});
  return true;
}

void CaMonitorThread::ProbeFrom(std::size_t index, std::vector<std::string> offline) {
  try {
    if (ProbeNext(index, offline)) return;
    Report(offline);
  } catch (...) {
    // A failed check ends here; the next one starts afresh.
  }
  checking_ = false;
}

bool CaMonitorThread::ProbeNext(std::size_t index, std::vector<std::string>& offline) {
  const xml::Node cams = XMLHelper::FindNodeNameInXMLDocument(state_.AlarmXML, "cams");
  if (!cams) return false;
  // The count is read anew for each camera: the store may change while a probe waits.
  for (; index < cams.ElementCount(); ++index) {
    const xml::Node cam = cams.ElementAt(index);
    const std::string url = cam.Attribute("imgURL");
    if (url.size() <= 10) continue;
    const std::string ip = cam.Attribute("ip");
    platform::HttpRequest probe;
    probe.url =
        (platform::StartsWithIgnoringCase(url, "https") ? "https://" : "http://") + ip + kProbePath;
    probe.time_limit = probe_time_limit;
    // It carries no credentials, and cameras' certificates are self-signed.
    probe.verify_certificates = false;
    platform::HttpFetchAsync(*state_.Loop, std::move(probe),
                             [this, alive = alive_, index, offline = std::move(offline),
                              entry = cam.Attribute("name") + " (" + ip +
                                      ")"](const platform::HttpResponse& answer) mutable {
                               if (!*alive) return;
                               // Any answer, whatever its status, shows the camera is there.
                               if (!answer.ok) offline.push_back(entry);
                               ProbeFrom(index + 1, std::move(offline));
                             });
    return true;
  }
  return false;
}

void CaMonitorThread::Report(const std::vector<std::string>& offline) {
  const auto last = static_cast<std::int64_t>(offline.size()) - 1;
  if (last == properties_.LastSabotagedCount) return;
  // Counted as reported even when no e-mail can go out.
  properties_.LastSabotagedCount = last;
  if (offline.empty()) {
    mail_body_ = "All Lumivanta IP-cameras are back online :-)";
  } else {
    mail_body_ = "IP-cameras are offline: ";
    for (std::size_t i = 0; i < offline.size(); ++i) mail_body_ += (i ? ", " : "") + offline[i];
  }
  // The mail waits for the server on a thread of its own, not on the loop.
  mailer_.Run();
}

void CaMonitorThread::Mail() {
  const xml::Node emails = XMLHelper::FindNodeNameInXMLDocument(state_.AlarmXML, "emails");
  if (!emails) return;
  const std::optional<AlarmMailAccount> account = ReadAlarmMailAccount(emails, services_);
  if (!account) return;
  platform::MailMessage message =
      AlarmMailMessage(*account, kSubject, mail_body_, services_.Version);
  message.to = {services_.GetPrefsValue ? services_.GetPrefsValue("sabotageemail") : ""};
  SendAlarmMail(*account, message, kChecks, mailcounter);
}

}  // namespace LumivantaModule
