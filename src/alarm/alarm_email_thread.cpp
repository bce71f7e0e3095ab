/*
 * Sends the e-mails of one alarm from a thread of its own. A run reads the reaction, the account
 * and the recipients from the alarm store, sends the notification first, then requests the camera
 * pictures, waits for them and mails those that arrived. The picture clients work on the event
 * loop and share the counter GetPicSock1Counter with the waiting run. The caller has to fill
 * thisAlarmState and thisSilentAlarm before Run, because the body copies them at its start.
 */
#include "alarm/alarm_email_thread.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include "alarm/alarm_files.h"
#include "alarm/alarm_mail.h"
#include "alarm/get_pic_sock.h"
#include "alarm/time_stamps.h"
#include "core/text_values.h"
#include "core/xml_helper.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/module_lock.h"

namespace LumivantaModule {
namespace fs = std::filesystem;

namespace {

// The mode is compared as text, so "01" does not match "1". An address that is to get both e-mails
// needs an element for each mode; duplicates are kept.
std::vector<std::string> Recipients(const xml::Node& emails, std::string_view mode) {
  std::vector<std::string> addresses;
  for (const xml::Node& email : emails.ElementChildren()) {
    if (email.Attribute("mode") == mode) addresses.push_back(email.Attribute("adr"));
  }
  return addresses;
}

}  // namespace

AlarmEmailThread::AlarmEmailThread(State& state, AlarmProperties& properties, Speaker& speaker,
                                   platform::EventLoop& loop, AlarmServices services)
    : state_(state),
      properties_(properties),
      speaker_(speaker),
      loop_(loop),
      services_(std::move(services)) {}

void AlarmEmailThread::AlarmEmailThread_Run() {
  // Taken once, so the mail text, the picture names and the minute limit all refer to the same
  // moment.
  const platform::LocalDateTime start = platform::LocalNow();
  const std::string text_stamp = TextStamp(start);
  // The state and silent flag handed over, not the live ones: a silent alarm's state is
  // already back to normal when this runs.
  const std::int64_t alarm_state = thisAlarmState;
  const bool silent = thisSilentAlarm;
  const std::string key = AlarmStateKey(alarm_state);
  // Governs only the spoken confirmations; the e-mails themselves do not depend on it.
  const bool confirm = key != "DA" && !silent;

  const xml::Node actions = XMLHelper::FindNodeNameInXMLDocument(state_.AlarmXML, "actions");
  if (!actions || alarm_state < 0) return;
  // The state is the index into the children of "actions", so their order in the store matters.
  // Negative states have left above, as the cast would turn them into huge indexes.
  const xml::Node reaction = actions.ElementAt(static_cast<std::size_t>(alarm_state));
  if (!reaction) return;
  const std::int64_t alert = WholeVal(reaction.Attribute("alert"));

  const xml::Node emails = XMLHelper::FindNodeNameInXMLDocument(state_.AlarmXML, "emails");
  if (!emails) return;
  const std::optional<AlarmMailAccount> account = ReadAlarmMailAccount(emails, services_);
  if (!account) return;
  const std::string body =
      "Your Lumivanta Alarm was triggered on " + text_stamp + " by " + properties_.AlarmTriggerer;
  platform::MailMessage notification =
      AlarmMailMessage(*account, kNotificationSubject, body, services_.Version);
  platform::MailMessage images =
      AlarmMailMessage(*account, kImagesSubject, body, services_.Version);

  notification.to = Recipients(emails, "1");
  // The comparison is strict: a mail at second 1000 sets the limit to 1060, so a run at 1060 sends
  // none and one at 1061 does.
  if (!notification.to.empty() && (alert == 1 || alert == 10) &&
      (!properties_.LastAlarmEmailTime || start.epoch > *properties_.LastAlarmEmailTime)) {
    // Moved before sending, so an attempt that fails also uses up its minute.
    properties_.LastAlarmEmailTime = start.epoch + 60;
    if (SendAlarmMail(*account, notification, kNotificationChecks, mailcounter).ok && confirm) {
      Say(speaker_, "Alarm notifications have been sent");
    }
  }

  images.to = Recipients(emails, "2");
  // Setting bit 8 lets 2 and 10 through (2 | 8 = 10) and stops 1 (1 | 8 = 9). With the test above,
  // 1 means the notification only, 2 the pictures only and 10 both.
  if (images.to.empty() || (alert | 8) != 10) return;

  // Has to be zero before the first client starts, or the count of an earlier run could end the
  // wait below too soon.
  properties_.GetPicSock1Counter = 0;
  const xml::Node cams = XMLHelper::FindNodeNameInXMLDocument(state_.AlarmXML, "cams");
  const xml::Node root = XMLHelper::FindNodeNameInXMLDocument(state_.AlarmXML, "LumivantaAlarm");
  if (!cams || !root) return;
  const fs::path folder = AlarmFilesFolder(root.Attribute("recloc"), services_.prefsFolder);
  std::vector<std::shared_ptr<GetPicSock1>> clients;
  std::vector<fs::path> pictures;
  const std::vector<xml::Node> cameras = cams.ElementChildren();
  for (std::size_t i = 0; i < cameras.size(); ++i) {
    const xml::Node& cam = cameras[i];
    const std::string url = cam.Attribute("imgURL");
    const bool active = !key.empty() && core::Val(cam.Attribute(key)) == 1;
    // In state 0 a camera needs its flag for the state's key; in a higher state the flag is not
    // needed. An address of 10 characters or fewer counts as none.
    if (url.size() <= 10 || !(active || alarm_state > 0)) continue;
    auto client = GetPicSock1::Create(loop_, properties_.GetPicSock1Counter);
    client->verify_certificates = false;
    client->un = cam.Attribute("un");
    client->pw = cam.Attribute("pw");
    // Skipped cameras are counted too, so the number is the camera's place in the store: if the
    // second of three is skipped, the names end in "-1.jpg" and "-3.jpg".
    pictures.push_back(folder / PictureFileName(start, i + 1));
    client->Send("GET", url, pictures.back());
    clients.push_back(std::move(client));
  }

  // A point in time in microseconds: the default wait of 10000 ms adds 10,000,000.
  properties_.GetPicSock1Timeout =
      static_cast<double>(platform::Microseconds() + snapshot_wait.count() * 1000);
  const auto expected = static_cast<std::int64_t>(clients.size());
  // Ends early once the counter reaches the number of clients, at once when there are none. The
  // outcome is not looked at, since the files found below decide what is attached.
  platform::WaitUntil([&] { return properties_.GetPicSock1Counter >= expected; }, snapshot_wait);

  for (const fs::path& picture : pictures) {
    std::error_code error;
    if (!fs::is_regular_file(picture, error)) continue;
    try {
      images.attachments.push_back({picture.filename().string(), platform::ReadFile(picture)});
    } catch (const std::exception&) {
      // A picture that cannot be read is left out, as one that never arrived.
    }
  }
  if (SendAlarmMail(*account, images, kImagesChecks, mailcounter).ok && confirm) {
    Say(speaker_, "Camera images have been sent. The Police are on their way.");
  }
}

}  // namespace LumivantaModule
