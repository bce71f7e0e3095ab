// A session host with a test session whose page the test fills, and helpers that post browser
// events through the host as the browser script does.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/ui_browser.h"
#include "ui/controls.h"
#include "ui/session.h"
#include "ui/session_host.h"

namespace uitest {

class TestSession : public ui::Session {
 public:
  std::function<void(ui::Page&)> build;
  std::function<void()> on_open, on_timed_out, on_ending;
  int timed_out = 0, ending = 0;
  std::vector<std::string> errors;  // what UnhandledException saw

 protected:
  std::shared_ptr<ui::Page> DefaultPage() override {
    auto page = std::make_shared<ui::Page>();
    if (build) build(*page);
    return page;
  }
  void Open() override {
    if (on_open) on_open();
  }
  void TimedOut() override {
    ++timed_out;
    if (on_timed_out) on_timed_out();
  }
  void Ending() override {
    ++ending;
    if (on_ending) on_ending();
  }
  bool UnhandledException(std::exception_ptr error) override {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      errors.push_back(e.what());
    } catch (...) {
      errors.push_back("?");
    }
    return false;
  }
};

class UiTest : public ::testing::Test {
 protected:
  using Clock = ui::Session::Clock;

  UiTest() : host_(Options()) {}

  ui::SessionHostOptions Options() {
    ui::SessionHostOptions o;
    o.now = [this] { return now_; };
    return o;
  }

  // Opens a session whose page `build` fills; returns the session.
  std::shared_ptr<TestSession> Open(std::function<void(ui::Page&)> build = {},
                                    ui::HttpResponse* page_answer = nullptr) {
    std::shared_ptr<TestSession> made;
    ui::HttpResponse r = host_.OpenSession(ui::HttpRequest{}, [&] {
      made = std::make_shared<TestSession>();
      made->build = build;
      return made;
    });
    if (page_answer) *page_answer = r;
    return made;
  }

  ui::HttpResponse PostRaw(const ui::Session& s, const nlohmann::json& message,
                           const std::string& origin = "") {
    return browser_.PostRaw(s, message, origin);
  }

  // Posts one event with carried values; returns the browser's answer (ops, cmds).
  nlohmann::json Post(const ui::Session& s, nlohmann::json ev,
                      nlohmann::json values = nlohmann::json::object()) {
    return browser_.Post(s, ev, values);
  }

  static nlohmann::json Ev(const ui::Widget& w, const std::string& type) {
    return {{"id", w.Id()}, {"type", type}};
  }

  // The ops of an answer that concern widget `id` and carry `field`.
  static std::vector<nlohmann::json> OpsFor(const nlohmann::json& answer, const std::string& id,
                                            const std::string& field) {
    std::vector<nlohmann::json> out;
    for (const auto& op : answer["ops"])
      if (op.value("id", "") == id && op.contains(field)) out.push_back(op);
    return out;
  }

  Clock::time_point now_ = Clock::time_point(std::chrono::hours(1000));
  ui::SessionHost host_;
  testsupport::UiBrowser browser_{host_};
};

}  // namespace uitest
