#include "admin/page/admin_session.h"

#include <chrono>
#include <stdexcept>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "admin/page/held_wait.h"
#include "admin/page/lumivanta_admin_page.h"
#include "admin/page/main_menu_item.h"
#include "ui/session_host.h"
#include "ui/web_file.h"

namespace admin {

AdminSession::AdminSession(std::shared_ptr<const AdminServices> services)
    : services_(services ? std::move(services) : std::make_shared<const AdminServices>()) {}

admin::LumivantaAdminPage& AdminSession::LumivantaAdminPage() {
  return static_cast<admin::LumivantaAdminPage&>(GetPage());
}

std::shared_ptr<ui::Page> AdminSession::DefaultPage() {
  return std::make_shared<admin::LumivantaAdminPage>();
}

void AdminSession::Open() {
  SetTimeout(std::chrono::minutes(6));
  const std::string notice =
      "You have been logged out <br>due to inactivity.<br><br>"
      "<a href=\"/?admin=OK\">&#x21BB; Click here to log in again.</a>";
  ExecuteJavaScript("document.getElementById(" + nlohmann::json(ui::kDisconnectCaptionId).dump() +
                    ").innerHTML = " + nlohmann::json(notice).dump() + ";");
}

// Owned by the session and by its timer's action until the timer fires, so that the `then`s run
// when the session has gone.
struct AdminSession::UnitSettle {
  AdminSession* session;
  std::weak_ptr<int> life;  // the session's
  std::unique_ptr<platform::Timer> timer;
  std::shared_ptr<ui::AnswerHold> hold;  // of the latest held event
  std::vector<std::shared_ptr<ui::AnswerHold>> earlier_holds;
  std::vector<std::function<void()>> thens;
  std::vector<std::function<void()>> steps;
};

void AdminSession::SettleUnits(std::chrono::milliseconds length, std::function<void()> then) {
  // A little past the settle: the answer must not go out before the steps have run.
  constexpr auto kHoldMargin = std::chrono::seconds(2);
  if (ending_session_) {
    then();  // nothing of this session follows
    return;
  }
  if (!settle_) {
    auto settle = std::make_shared<UnitSettle>();
    settle->session = this;
    settle->life = Life();
    settle->timer = OneShot(length, [settle] { EndSettle(settle); });
    settle_ = std::move(settle);
  } else {
    settle_->timer->SetPeriod(static_cast<int>(length.count()));
  }
  settle_->thens.push_back(std::move(then));
  if (auto hold = ui::HoldAnswer(length + kHoldMargin)) {
    if (settle_->hold) settle_->earlier_holds.push_back(std::move(settle_->hold));
    settle_->hold = std::move(hold);
  }
}

void AdminSession::AfterUnitsSettled(std::function<void()> step) {
  if (settle_)
    settle_->steps.push_back(std::move(step));
  else
    step();
}

void AdminSession::RunThens(UnitSettle& settle) {
  for (const auto& then : std::exchange(settle.thens, {})) {
    try {
      then();
    } catch (...) {
      // One failing does not keep the others, nor the session's steps, from running.
    }
  }
}

void AdminSession::EndSettle(const std::shared_ptr<UnitSettle>& settle) {
  const auto timer = std::move(settle->timer);  // gone once this action returns
  RunThens(*settle);
  settle->earlier_holds.clear();
  if (settle->life.expired()) return;
  AdminSession& session = *settle->session;
  if (session.settle_ == settle) session.settle_.reset();
  for (const auto& step : settle->steps) {
    if (settle->hold) {
      settle->hold->Continue(step);
    } else if (!session.Ended()) {
      ui::Session::Scope scope(&session);
      step();
    }
  }
  if (settle->hold) settle->hold->Release();
}

void AdminSession::Ending() {
  ending_session_ = true;
  LumivantaAdminPage().ClearList();
  // The daemon may be stopping: what a settle still owes (an editor's save) is done now.
  if (settle_) RunThens(*settle_);
}

AdminSession& Session() {
  auto* session = dynamic_cast<AdminSession*>(ui::Session::Current());
  if (!session) throw std::logic_error("no current admin session");
  return *session;
}

}  // namespace admin
