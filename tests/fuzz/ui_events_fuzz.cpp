// The administration interface's event posts as the browser script sends them, decoded and
// dispatched to a page with one control of each kind that takes values from the browser.
//
// Input: the body of a post to /ui/event, posted with the page's token in its header, so that
// the decoding past the token check is reached.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <string>

#include "ui/controls.h"
#include "ui/session.h"
#include "ui/session_host.h"

namespace {

class ControlsPage : public ui::Page {
 public:
  ControlsPage() {
    for (const char* row : {"a", "b", "c"}) popup.AddRow(row);
    slider.SetMaximum(250);
    button.Action = [this] { field.SetText(area.Text()); };
  }
  ui::Button button{this};
  ui::CheckBox check{this};
  ui::PopupMenu popup{this};
  ui::Slider slider{this};
  ui::TextField field{this};
  ui::TextArea area{this};
  ui::ListBox list{this};
  ui::SegmentedControl segments{this};
};

class FuzzSession : public ui::Session {
 protected:
  std::shared_ptr<ui::Page> DefaultPage() override { return std::make_shared<ControlsPage>(); }
};

struct Admin {
  ui::SessionHost host{Options()};
  std::shared_ptr<ui::Session> session;

  Admin() {
    host.OpenSession(ui::HttpRequest{}, [this] {
      session = std::make_shared<FuzzSession>();
      return session;
    });
  }

  static ui::SessionHostOptions Options() {
    ui::SessionHostOptions options;
    // A clock that stands still: the session never goes silent.
    options.now = [] { return ui::Session::Clock::time_point(std::chrono::hours(1000)); };
    return options;
  }

  void Post(std::string body) {
    ui::HttpRequest request;
    request.method = "POST";
    request.path = "/ui/event";
    request.cookies["lvsid"] = session->Identifier();
    request.headers.emplace("host", "10.77.0.1:8080");
    request.headers.emplace(ui::kTokenHeader, session->PageToken());
    request.body = std::move(body);
    ui::HttpResponse answer;
    host.Handle(request, answer);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Admin* admin = new Admin;  // one session for the whole run
  admin->Post(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
