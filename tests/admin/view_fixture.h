// A view under test in a real admin session: the fixture stores of the page's tests, a session
// whose page the browser has shown, and the person's actions posted through the real host with
// the values the browser carries (testsupport::UiBrowser). An event whose answer a handler holds
// (ui::HoldAnswer) returns once that answer went out: start ModuleLoop() for the continuations.
//
//   class ScheduleTest : public admintest::ViewTest {};
//   TEST_F(ScheduleTest, AddingStoresTheForm) {
//     auto& view = Embed<admin::Schedule>();     // or click the menu row that opens it
//     browser.Select(view.SettingPopup, 1);
//     browser.Type(view.hourFld, "7");
//     browser.Click(view.Button2);
//     EXPECT_EQ(view.ScheduleListBox.RowCount(), 1);
//   }
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "admin/page/admin_page_fixture.h"
#include "platform/event_loop.h"
#include "platform/module_lock.h"

namespace admintest {

class ViewTest : public AdminPageTest {
 protected:
  // The session of the test, opened at first use with its page shown.
  Session& CurrentSession() {
    if (!session_) session_ = Open();
    return *session_;
  }
  admin::LumivantaAdminPage& CurrentPage() { return Page(CurrentSession()); }

  // Runs `step` as a handler of the session runs: the session current, the module lock held.
  template <class Step>
  decltype(auto) InSession(Step&& step) {
    ui::Session::Scope scope(&CurrentSession());
    std::optional<platform::ModuleLock> lock;
    if (!platform::ModuleLock::HeldByThisThread()) lock.emplace();
    return std::forward<Step>(step)();
  }

  // Builds a V as a creator does and embeds it in the content pane, filling it. The view lives
  // until the test ends.
  template <class V, class... Args>
  V& Embed(Args&&... args) {
    return InSession([&]() -> V& {
      auto view = std::make_shared<V>(std::forward<Args>(args)...);
      views_.push_back(view);
      CurrentPage().EmbedInContentPane(*view);
      return *view;
    });
  }

  // The message boxes of a browser answer, in order.
  static std::vector<std::string> MessageBoxes(const nlohmann::json& answer) {
    std::vector<std::string> texts;
    for (const auto& command : answer.value("cmds", nlohmann::json::array()))
      if (command.contains("msg")) texts.push_back(command["msg"].get<std::string>());
    return texts;
  }

  // The message boxes that work finishing in the background brings, as `timer` delivers them:
  // ticks it as the browser would until the view turns it off (at most ~10 s).
  std::vector<std::string> BoxesOfTimer(ui::Timer& timer) {
    std::vector<std::string> boxes;
    for (int i = 0; i < 200 && timer.GetMode() != ui::Timer::Mode::Off; ++i) {
      for (std::string& box : MessageBoxes(browser.Event(timer, "tick"))) boxes.push_back(box);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return boxes;
  }

  // One post of a single event that is not waited for: a handler may hold its answer.
  class StartedPost {
   public:
    explicit StartedPost(ui::HttpResponse response) : response_(std::move(response)) {}
    // Whether the answer is still held (a handler holds it and no continuation released it).
    bool StillHeld() {
      if (!response_.held) return false;
      if (!early_) early_ = response_.held->Take();
      return !early_;
    }
    // The answer, once it has gone out, with its "status".
    nlohmann::json Answer() {
      const ui::HttpResponse r = !response_.held ? response_
                                 : early_        ? *early_
                                                 : response_.held->Await();
      auto answer = nlohmann::json::parse(r.body, nullptr, false);
      answer["status"] = r.status;
      return answer;
    }

   private:
    ui::HttpResponse response_;
    std::optional<ui::HttpResponse> early_;
  };
  // Posts one event of `type` on `target` as the browser does, without waiting for its answer.
  StartedPost Start(const ui::Widget& target, const std::string& type,
                    const nlohmann::json& extra = nlohmann::json::object()) {
    const ui::Session& s = target.GetSession();
    nlohmann::json ev = {{"id", target.Id()}, {"type", type}};
    ev.update(extra);
    const nlohmann::json message = {
        {"token", s.PageToken()}, {"ev", ev}, {"values", nlohmann::json::object()}};
    return StartedPost(browser.Send(s, message));
  }

  // Whether a second session's event is answered now: no thread waits with the module lock
  // while an answer is held. The second session is opened at the first call.
  bool AnotherSessionAnswered() {
    if (!other_session_) other_session_ = Open();
    return browser.Event(Page(*other_session_).Label2, "mu")["status"] == 200;
  }

  // The module loop (LumivantaModule::Module().Loop), started at first use: the continuations of
  // held answers run there (fetches, one-shot timers), and the browser's posts wait for those
  // answers as the server does. Not with RunningUnitSocket, which brings a loop of its own.
  platform::EventLoop& ModuleLoop() {
    if (!loop_) {
      loop_ = std::make_unique<platform::EventLoop>(2);
      module.Loop = loop_.get();
      loop_->Start();
    }
    return *loop_;
  }

  void TearDown() override {
    if (loop_) {
      loop_->Stop();
      module.Loop = nullptr;
    }
    if (session_) InSession([this] { views_.clear(); });
  }

 private:
  std::shared_ptr<Session> session_;
  std::shared_ptr<Session> other_session_;
  std::vector<std::shared_ptr<ui::Container>> views_;
  std::unique_ptr<platform::EventLoop> loop_;
};

}  // namespace admintest
