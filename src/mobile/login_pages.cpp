/*
 * Writes the login pages and runs the lost-password flow. The query picks the step in p_login:
 * "lost" shows the recovery form, "recover" handles its post, and everything else gets the login
 * form. A recovery post first takes a place of the held-answer allowance, and only then is its
 * address compared with the stored one. A match may send a mail, limited by the context's
 * throttle, while a mismatch is answered only after a hold. The forms and the readers of their
 * posts must agree on field names, since SplitAtEquals looks at the first field alone.
 */
#include "mobile/login_pages.h"

#include <utility>

#include "core/mail_account.h"
#include "core/preference_store.h"
#include "core/xml_helper.h"
#include "mobile/hold_allowance.h"
#include "mobile/hold_until.h"
#include "mobile/login_delay.h"
#include "mobile/login_level.h"
#include "mobile/login_mail.h"
#include "mobile/page_frame.h"
#include "mobile/text_format.h"
#include "platform/clock.h"

namespace mobile {
namespace {

// Like the other forms here, it leaves its outer div open for WritePage to close. The field must
// be named "pw" and come first, or CheckLogin does not take the post for a login.
constexpr std::string_view kLoginForm =
    "<div class=\"center_text\"><form name=\"input\" action=\"/\" method=\"post\">Password:<br>"
    "<input type=\"password\" name=\"pw\"><br><input type=\"submit\" value=\"Log In\"></form>";
// The action's query brings the post back to the recovery branch of p_login, which expects
// "recoveryemail" as the first field.
constexpr std::string_view kRecoveryForm =
    "<div class=\"center_text\"><form name=\"input\" action=\"/login?recover=password\" "
    "method=\"post\">Please provide your recovery email address:<br><input type=\"text\" "
    "name=\"recoveryemail\"><br><input type=\"submit\" value=\"Recover Password\"></form>";
constexpr std::string_view kRecoverySent =
    "<div class=\"center_text\"><form name=\"input\" action=\"/\" method=\"post\">A recovery "
    "email has been sent!<br>Your password is in that email.<br>Password:<br><input "
    "type=\"password\" name=\"pw\"><br><input type=\"submit\" value=\"Log In\"></form>";
constexpr std::string_view kRecoveryRefused =
    "<div class=\"center_text\"><form name=\"input\" action=\"/login?recover=password\" "
    "method=\"post\">Sorry, the email address was not valid.<br>Please provide the correct "
    "recovery email adress:<br><input type=\"text\" name=\"recoveryemail\" /><br><input "
    "type=\"submit\" value=\"Recover Password\"></form>";
constexpr std::string_view kAdminForm =
    "<div class=\"center_text\"><form name=\"input\" action=\"/?admin=redirect\" "
    "method=\"post\">Password:<br /><input type=\"password\" name=\"pw\" /><br /><input "
    "type=\"submit\" value=\"Submit\" /></form>";
constexpr std::string_view kForgotPassword =
    "<p><a href=\"/login?lost=password\">- Forgot your password -</a></p>";

void WritePage(MobileRequest& page, std::string_view centre, bool forgot_link) {
  page.response.Write(FrameHead() + std::string(centre) + "</div>" +
                      FrameEnd(forgot_link ? kForgotPassword : std::string_view()));
}

// The stored recovery address is both sender and recipient; what the visitor typed is not used in
// the mail.
void SendRecoveryMail(MobileRequest& page, const xml::Node& emails, const std::string& recovery) {
  const std::string client = MailClientAddress(page.request);
  platform::MailMessage message;
  message.from = recovery;
  message.to = {recovery};
  message.subject = "Lumivanta Password Recovery";
  message.body =
      "A valid request to recover your Lumivanta Daemon password has been received from " + client +
      ".\r\n\r\nYour Lumivanta password is \"" + KTRModule::GetPrefsValue("dpw") + "\"";
  message.headers = {{"X-Mailer", kLoginMailer}};
  page.context.SendMail(core::StoredMailServer(emails), std::move(message));
}

// The mail holds the admin password: however often the address is offered, it goes at most once
// in the interval. True when it may go now, which starts the next interval.
bool RecoveryMailDue(MobileContext& context) {
  // The key is the same for every request, so all clients share one interval: after a mail at
  // minute 0, the default of 600 seconds lets the next go at minute 10.
  return context.recovery_mails.Due({}, platform::Microseconds(),
                                    context.timings.recovery_mail_interval);
}

}  // namespace

// The checks run from cheapest to dearest, and each one that fails answers with a form and
// returns; a place of the allowance is taken only for a real recovery post.
void p_login(MobileRequest& page) {
  SetPageHeaders(page.response);
  if (EqualsIgnoringCase(page.Query("lost"), "password"))
    return WritePage(page, kRecoveryForm, false);
  if (!EqualsIgnoringCase(page.Query("recover"), "password")) {
    return WritePage(page, kLoginForm, true);
  }
  const EqualsFields fields = SplitAtEquals(page.request.body);
  if (!EqualsIgnoringCase(fields.field0, "recoveryemail")) return WritePage(page, kLoginForm, true);
  // A refused address is held back, and the hold takes a place of the client's allowance; past
  // it the address is not even compared, so a flood buys no extra guesses.
  HeldPlace place = page.context.held_answers.Take(DelayKey(page));
  if (!place) {
    AnswerPastAllowance(page.response, page.context.timings.recovery_refusal);
    return WritePage(page, kRecoveryForm, false);
  }
  const xml::Node emails = XMLHelper::FindNodeNameInXMLDocument(page.Alarm(), "emails");
  // Without an "emails" node the address is empty, and the test below lets an empty one match
  // nothing; otherwise a post with an empty field would equal it.
  const std::string recovery = emails ? emails.Attribute("recovery") : std::string();
  if (!recovery.empty() && EqualsIgnoringCase(fields.Field1(), recovery)) {
    // A right address offered again within the interval gets the same page, but no further mail
    // goes out.
    if (RecoveryMailDue(page.context)) SendRecoveryMail(page, emails, recovery);
    return WritePage(page, kRecoverySent, false);
  }
  // Guessing the address costs time; other requests run meanwhile. The place goes with the hold.
  WritePage(page, kRecoveryRefused, false);
  // The callback has nothing to do; its captured copy of `place` keeps the allowance occupied
  // until the hold is over, 12 seconds by default. Without the capture the place would be free as
  // soon as p_login returned.
  HoldUntil(page, platform::Microseconds() + page.context.timings.recovery_refusal.count(),
            [place](MobileRequest&) {});
}

void p_loginadmin(MobileRequest& page) {
  SetPageHeaders(page.response);
  WritePage(page, kAdminForm, false);
}

}  // namespace mobile
