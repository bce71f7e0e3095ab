// Drives a toolkit session host as the browser script (web/lv-ui.js) does: each user action is
// posted as the events the browser sends for it, in its order, with the session cookie, the page
// token and the values of the inputs the person changed. Answers come back as the browser reads
// them (ops, cmds), with the HTTP status as "status".
//
//   testsupport::UiBrowser browser(host);
//   browser.Select(view.TimePopup, 2);      // press, then the change carrying the new row
//   browser.Type(view.hourFld, "7");
//   browser.Click(view.Button3);            // press, release, action
//   browser.ClickCell(view.ScheduleListBox, 1, 0);
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "ui/answer_hold.h"
#include "ui/controls.h"
#include "ui/session.h"
#include "ui/session_host.h"

namespace testsupport {

class UiBrowser {
 public:
  explicit UiBrowser(ui::SessionHost& host) : host_(host) {}

  // Who the browser is, as a login binds it: its address, the address the remote-access
  // tunnel names for it in "X-Real-IP" ("" for none) and its browser's name.
  std::string remote_address;
  std::string real_ip;
  std::string user_agent;

  // One posted message, as it stands. A held answer is waited for as the server waits for it:
  // until its holds are released (by continuations on the module loop, which runs meanwhile) or
  // their limit has passed.
  ui::HttpResponse PostRaw(const ui::Session& s, const nlohmann::json& message,
                           const std::string& origin = "") {
    ui::HttpResponse answer = Send(s, message, origin);
    if (answer.held) answer = answer.held->Await();
    last_ = answer;
    return answer;
  }
  // The whole answer to the last post waited for (its cookies, headers, status).
  const ui::HttpResponse& LastAnswer() const { return last_; }

  // The same without waiting: a held answer comes back with `held` set (Await() finishes it).
  ui::HttpResponse Send(const ui::Session& s, const nlohmann::json& message,
                        const std::string& origin = "") {
    // The browser sends its page's token in a header; a message written with a "token" member
    // stands for that.
    ui::HttpRequest r = EventRequest(s, origin,
                                     message.contains("token") && message["token"].is_string()
                                         ? message["token"].get<std::string>()
                                         : "");
    r.body = message.dump();
    return Handle(r);
  }

  // One event with carried values.
  nlohmann::json Post(const ui::Session& s, const nlohmann::json& ev,
                      const nlohmann::json& values = nlohmann::json::object()) {
    const nlohmann::json message = {{"token", s.PageToken()}, {"ev", ev}, {"values", values}};
    return Read(PostRaw(s, message));
  }

  // The upload of an uploader's listed files, as the browser posts it: a multipart form of the
  // files (each under the key its "file" event gave) and the event.
  nlohmann::json Upload(const ui::FileUploader& uploader, std::vector<ui::UploadedPart> files) {
    const ui::Session& s = uploader.GetSession();
    ui::HttpRequest r = EventRequest(s, "", s.PageToken());
    r.form.emplace("event",
                   nlohmann::json({{"ev", {{"id", uploader.Id()}, {"type", "upload"}}}}).dump());
    r.files = std::move(files);
    ui::HttpResponse answer = Handle(r);
    if (answer.held) answer = answer.held->Await();
    return Read(answer);
  }

  // One event of `type` on `target` ("md", "sh", "dr", ...), with extra fields ("src", "row").
  nlohmann::json Event(const ui::Widget& target, const std::string& type,
                       const nlohmann::json& extra = nlohmann::json::object(),
                       const nlohmann::json& values = nlohmann::json::object()) {
    return Run(target, {{type, extra, values}});
  }

  // A press and a release on `target`; on a button also its action. The last answer.
  nlohmann::json Click(const ui::Widget& target) {
    if (dynamic_cast<const ui::Button*>(&target)) return Run(target, {{"md"}, {"mu"}, {"ac"}});
    return Run(target, {{"md"}, {"mu"}});
  }

  // The person picks `row` of a popup menu: the press, then the change.
  nlohmann::json Select(const ui::PopupMenu& popup, int row) {
    return Run(popup, {{"md"}, Change(popup, std::to_string(row))});
  }

  // The person types so that the field holds `text`.
  nlohmann::json Type(const ui::TextEntry& field, const std::string& text) {
    return Run(field, {Change(field, text)});
  }

  // Return in a text field.
  nlohmann::json PressReturn(const ui::TextEntry& field) {
    return Event(field, "key", {{"key", 13}});
  }

  nlohmann::json Check(const ui::CheckBox& box, bool on) {
    return Run(box, {{"md"}, {"mu"}, Change(box, on ? "1" : "0")});
  }

  nlohmann::json Slide(const ui::Slider& slider, int value) {
    return Run(slider, {{"md"}, Change(slider, std::to_string(value))});
  }

  // A click on segment `index` of a segmented control: press, release, then the segment.
  nlohmann::json ClickSegment(const ui::SegmentedControl& control, int index) {
    return Run(control, {{"md"}, {"mu"}, {"seg", {{"row", index}}}});
  }

  // A click on a cell: press, release, then the cell (which selects its row).
  nlohmann::json ClickCell(const ui::ListBox& list, int row, int column) {
    return Run(list, {{"md"}, {"mu"}, {"cell", {{"row", row}, {"col", column}}}});
  }

 private:
  ui::HttpRequest EventRequest(const ui::Session& s, const std::string& origin,
                               const std::string& token) const {
    ui::HttpRequest r;
    r.method = "POST";
    r.path = "/ui/event";
    r.cookies["lvsid"] = s.Identifier();
    r.remote_address = remote_address;
    if (!real_ip.empty()) r.headers.emplace("x-real-ip", real_ip);
    if (!user_agent.empty()) r.headers.emplace("user-agent", user_agent);
    r.headers.emplace("host", "10.77.0.1:8080");
    if (!origin.empty()) r.headers.emplace("origin", origin);
    if (!token.empty()) r.headers.emplace(ui::kTokenHeader, token);
    return r;
  }

  ui::HttpResponse Handle(const ui::HttpRequest& r) {
    ui::HttpResponse answer;
    EXPECT_TRUE(host_.Handle(r, answer));
    return answer;
  }

  static nlohmann::json Read(const ui::HttpResponse& r) {
    auto answer = nlohmann::json::parse(r.body, nullptr, false);
    answer["status"] = r.status;
    return answer;
  }

  struct Step {
    std::string type;
    nlohmann::json extra = nlohmann::json::object();
    nlohmann::json values = nlohmann::json::object();
  };

  static Step Change(const ui::Widget& input, const std::string& value) {
    return {"ch", nlohmann::json::object(), {{input.Id(), value}}};
  }

  // Posts the steps in order; the last answer. A handler may destroy `target`: the later steps
  // still go to its id, as the browser's would.
  nlohmann::json Run(const ui::Widget& target, const std::vector<Step>& steps) {
    const ui::Session& s = target.GetSession();
    const std::string id = target.Id();
    nlohmann::json answer;
    for (const Step& step : steps) {
      nlohmann::json ev = {{"id", id}, {"type", step.type}};
      ev.update(step.extra);
      answer = Post(s, ev, step.values);
    }
    return answer;
  }

  ui::SessionHost& host_;
  ui::HttpResponse last_;
};

}  // namespace testsupport
