// An admin page on a session host with a fixture lights store and alarm store in a scratch
// folder; events are posted through the host as the browser script posts them.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "admin/page/admin_entry.h"
#include "admin/page/admin_session.h"
#include "admin/page/admin_views.h"
#include "admin/page/lumivanta_admin_page.h"
#include "admin/page/main_menu_item.h"
#include "admin/page/store_fixture.h"
#include "core/lumivanta_module.h"
#include "core/xml_document.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "platform/ordered_write.h"
#include "support/temp_folder.h"
#include "support/ui_browser.h"
#include "units/unit_sockets.h"

namespace admintest {

// A container that records its closing in Log().
class RecordingView : public ui::Container {
 public:
  explicit RecordingView(std::string name) {
    CloseEvent = [name = std::move(name)] { Log().push_back("close " + name); };
    RunOpenPass();
  }
  static std::vector<std::string>& Log() {
    static std::vector<std::string> log;
    return log;
  }
};

// The daemon loop, the unit socket and the network-settings socket, as the module start makes
// them, running while this lives: for tests whose views send to light units.
class RunningUnitSocket {
 public:
  explicit RunningUnitSocket(LumivantaModule::State& module) : module_(module) {
    module_.Loop = &loop_;
    module_.MyUDPSock1 = std::make_unique<units::UDPSock1>(loop_);
    module_.MyIPDialogSock1 = std::make_unique<units::IPDialogSock1>(loop_);
    loop_.Start();
  }
  ~RunningUnitSocket() {
    loop_.Stop();
    module_.MyIPDialogSock1.reset();
    module_.MyUDPSock1.reset();
    module_.Loop = nullptr;
  }
  RunningUnitSocket(const RunningUnitSocket&) = delete;
  RunningUnitSocket& operator=(const RunningUnitSocket&) = delete;

 private:
  LumivantaModule::State& module_;
  platform::EventLoop loop_{2};
};

class AdminPageTest : public ::testing::Test {
 protected:
  using Session = admin::AdminSession;

  AdminPageTest() {
    RecordingView::Log().clear();
    module.LumivantaLightXML = xml::Document::Parse(kLightsFixture);
    module.LumivantaLightXMLFile = folder / "Lumivanta_lights.xml";
    module.AlarmXML = xml::Document::Parse(kAlarmFixture);
    module.AlarmXMLFile = folder / "Lumivanta_alarm.xml";
    module.StartupTime = platform::LocalNow();
  }

  // A new admin session whose page the browser has shown.
  std::shared_ptr<Session> Open() {
    ui::HttpResponse r = admin::OpenAdminSession(host, ui::HttpRequest{}, services);
    EXPECT_EQ(r.status, 200);
    auto s = std::dynamic_pointer_cast<Session>(host.FindSession(r.cookies.at(0).value));
    Post(*s, Page(*s), "sh");
    return s;
  }

  static admin::LumivantaAdminPage& Page(Session& s) { return s.LumivantaAdminPage(); }

  nlohmann::json Post(Session&, const ui::Widget& target, const std::string& type,
                      nlohmann::json extra = nlohmann::json::object()) {
    return browser.Event(target, type, extra);
  }

  // A click on `target` as it reaches the server (press, release, a button's action).
  nlohmann::json Click(Session&, const ui::Widget& target) { return browser.Click(target); }

  std::vector<std::string> MenuTexts(Session& s) {
    std::vector<std::string> texts;
    for (const auto& row : s.MyMenuItems) texts.push_back(row->Label1.Text());
    return texts;
  }

  admin::MainMenuItem& Row(Session& s, const std::string& text) {
    for (const auto& row : s.MyMenuItems)
      if (row->Label1.Text() == text) return *row;
    throw std::runtime_error("no menu row " + text);
  }

  // A click on a menu row: on its drop zone, which lies over the row.
  void ClickRow(Session& s, const std::string& text) { Click(s, Row(s, text).ImageView2); }
  // A press on a header's section arrow.
  void PressArrow(Session& s, const std::string& text) { Post(s, Row(s, text).ImageView1, "md"); }

  // A save made on the module loop is written once its lock is given up: wait for it.
  std::string LightsFile() {
    platform::WaitForOrderedWrites();
    return ReadFile(module.LumivantaLightXMLFile);
  }
  std::string AlarmFile() {
    platform::WaitForOrderedWrites();
    return ReadFile(module.AlarmXMLFile);
  }

  testsupport::TempFolder folder;
  LumivantaModule::State module;
  LumivantaModule::ScopedModule installed{module};
  std::shared_ptr<admin::AdminServices> services = std::make_shared<admin::AdminServices>();
  ui::SessionHost host;
  testsupport::UiBrowser browser{host};
};

}  // namespace admintest
