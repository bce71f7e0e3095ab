// The test e-mail of an account settings view (the alarm account, the recovery account). It goes
// out on a background worker, so that no loop thread waits on a slow or silent mail server; the
// view's timer brings each failure back to the browser as a message box.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "admin/page/admin_services.h"
#include "platform/smtp_client.h"
#include "ui/ui.h"

namespace admin {

// The test message of an account: from and to `address`, with this version's "X-Mailer".
platform::MailMessage TestMailMessage(const AdminServices& services, const std::string& address,
                                      std::string body);

class TestMails {
 public:
  // `timer` is the view's own, connected here and kept off while no mail is under way; the view
  // outlives the mails' reports (a worker that finishes later reports to nobody).
  explicit TestMails(ui::Timer& timer);

  // Sends `message` with the account as the view shows it, in the background; a failure is
  // later shown as `failure_text` followed by the reason.
  void Send(const AdminServices& services, platform::SmtpAccount account,
            platform::MailMessage message, std::string failure_text);

  // Shows the failures of the mails that have finished, and stops the timer when none is left.
  void Poll();

 private:
  struct Mail;
  ui::Timer& timer_;
  std::vector<std::shared_ptr<Mail>> mails_;
};

}  // namespace admin
