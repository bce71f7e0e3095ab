/*
 * Sends mails from background workers and reports their failures on the view's timer. Send puts a
 * shared record in mails_ and starts a worker; the worker fills the record under its mutex; on
 * each timer tick Poll drops the finished records and shows their errors.
 */
#include "admin/page/test_mail.h"

#include <chrono>
#include <exception>
#include <mutex>
#include <utility>

#include "platform/background_jobs.h"

namespace admin {

// Shared by mails_ and the worker, so it lasts until both have let go; failure_text is set before
// the worker starts and needs no lock.
struct TestMails::Mail {
  std::string failure_text;
  std::mutex mutex;
  bool done = false;  // guarded by mutex, as is result
  platform::MailResult result;
};

platform::MailMessage TestMailMessage(const AdminServices& services, const std::string& address,
                                      std::string body) {
  platform::MailMessage message;
  message.from = address;
  message.to = {address};
  message.subject = "Lumivanta Daemon TEST email";
  message.body = std::move(body);
  message.headers = {{"X-Mailer", "Lumivanta Daemon" + std::to_string(services.MajorVersion) + "." +
                                      std::to_string(services.MinorVersion) + "." +
                                      std::to_string(services.BugVersion)}};
  return message;
}

TestMails::TestMails(ui::Timer& timer) : timer_(timer) {
  timer_.SetPeriod(std::chrono::milliseconds(1000));
  timer_.Action.Connect(this, &TestMails::Poll);
}

void TestMails::Send(const AdminServices& services, platform::SmtpAccount account,
                     platform::MailMessage message, std::string failure_text) {
  platform::SmtpServer server = platform::ServerForAccount(std::move(account));
  server.ca_file = services.SmtpCaFile;
  server.time_limit = std::chrono::seconds(30);
  auto mail = std::make_shared<Mail>();
  mail->failure_text = std::move(failure_text);
  mails_.push_back(mail);
  platform::RunInBackground([server = std::move(server), message = std::move(message), mail] {
    platform::MailResult result;
    try {
      result = platform::SendMail(server, message);
    } catch (const std::exception& error) {
      result.error = error.what();
    }
    // The lock is taken only once the sending is over, so Poll never waits on the mail server. A
    // caught error also arrives here, so its record is finished too.
    std::lock_guard lock(mail->mutex);
    mail->result = std::move(result);
    mail->done = true;
  });
  timer_.SetMode(ui::Timer::Mode::Multiple);
}

void TestMails::Poll() {
  std::erase_if(mails_, [](const std::shared_ptr<Mail>& mail) {
    std::lock_guard lock(mail->mutex);
    if (!mail->done) return false;
    if (!mail->result.ok) ui::MsgBox(mail->failure_text + mail->result.error);
    return true;
  });
  // Send switches the timer on again for the next mail.
  if (mails_.empty()) timer_.SetMode(ui::Timer::Mode::Off);
}

}  // namespace admin
