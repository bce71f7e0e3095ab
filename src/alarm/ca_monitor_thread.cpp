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

void CaMonitorThread::CaMonitorThread_Run() {
  std::vector<std::string> offline;
  const xml::Node cams = XMLHelper::FindNodeNameInXMLDocument(state_.AlarmXML, "cams");
  if (!cams) return;
  // The count is read anew for each camera: the store may change while a probe waits.
  for (std::size_t i = 0; i < cams.ElementCount(); ++i) {
    const xml::Node cam = cams.ElementAt(i);
    const std::string url = cam.Attribute("imgURL");
    if (url.size() <= 10) continue;
    const std::string ip = cam.Attribute("ip");
    const std::string name = cam.Attribute("name");
    platform::HttpRequest probe;
    probe.url =
        (platform::StartsWithIgnoringCase(url, "https") ? "https://" : "http://") + ip + kProbePath;
    probe.time_limit = probe_time_limit;
    // It carries no credentials, and cameras' certificates are self-signed.
    probe.verify_certificates = false;
    // Any answer, whatever its status, shows the camera is there.
    if (!platform::HttpFetchUnlocked(probe).ok) offline.push_back(name + " (" + ip + ")");
  }

  const auto last = static_cast<std::int64_t>(offline.size()) - 1;
  if (last == properties_.LastSabotagedCount) return;
  // Counted as reported even when no e-mail can go out.
  properties_.LastSabotagedCount = last;

  const xml::Node emails = XMLHelper::FindNodeNameInXMLDocument(state_.AlarmXML, "emails");
  if (!emails) return;
  const std::optional<AlarmMailAccount> account = ReadAlarmMailAccount(emails, services_);
  if (!account) return;
  std::string body;
  if (offline.empty()) {
    body = "All Lumivanta IP-cameras are back online :-)";
  } else {
    body = "IP-cameras are offline: ";
    for (std::size_t i = 0; i < offline.size(); ++i) body += (i ? ", " : "") + offline[i];
  }
  platform::MailMessage message = AlarmMailMessage(*account, kSubject, body, services_.Version);
  message.to = {services_.GetPrefsValue ? services_.GetPrefsValue("sabotageemail") : ""};
  SendAlarmMail(*account, message, kChecks, mailcounter);
}

}  // namespace LumivantaModule
