// The admin UI's sizes and times: server time per event (p50, p99) with 20 sessions of 100
// controls each, bytes per click in a list of 1,000 rows, and the bytes of a first and a repeat
// load of the administration page (the page, its script, style sheet and pictures, and the answer
// to its first events; a repeat load gets the files it holds answered from their validators), and
// the server time and bytes of opening the light-setting lists, a light setting's editor (its unit
// editors, and with a hue bridge in the setting its lamp editors), the scenario views, the alarm
// settings, the schedule views, the daemon settings panel, a light unit's panel, its status tab,
// its channel editor and its network settings, the camera panel, the recordings list and a hue
// bridge's view over a large lights store. The network settings, the lamp editors and the hue
// bridge's view reach peers on the test LAN: run under tests/support/netns-run for them.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

#include "admin/alarm/alarm_config.h"
#include "admin/alarm/alarm_views.h"
#include "admin/cameras/camera_views.h"
#include "admin/daemon/daemon_settings_views.h"
#include "admin/daemon/md_settings.h"
#include "admin/light_settings/light_setting_list_item.h"
#include "admin/light_settings/light_settings.h"
#include "admin/light_units/light_unit.h"
#include "admin/light_units/light_unit_status.h"
#include "admin/light_units/light_units.h"
#include "admin/page/admin_entry.h"
#include "admin/page/admin_session.h"
#include "admin/page/lumivanta_admin_page.h"
#include "admin/page/main_menu_item.h"
#include "admin/page/store_fixture.h"
#include "admin/scenarios/scenario_list_item.h"
#include "admin/scenarios/scenario_views.h"
#include "admin/schedules/schedule_views.h"
#include "admin/unit_network/ip_dialog.h"
#include "core/alarm_store.h"
#include "core/lumivanta_module.h"
#include "core/preference_store.h"
#include "core/xml_document.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "platform/module_lock.h"
#include "support/hue_bridge_sim.h"
#include "support/lan.h"
#include "support/source_tree.h"
#include "support/temp_folder.h"
#include "ui/controls.h"
#include "ui/session_host.h"
#include "units/unit_sockets.h"

namespace {

// One event as the browser posts it, numbered; like a browser it takes gzip.
ui::HttpResponse PostEvent(ui::SessionHost& host, ui::Session& s, std::uint64_t seq,
                           const nlohmann::json& ev,
                           const nlohmann::json& values = nlohmann::json::object()) {
  ui::HttpRequest r;
  r.method = "POST";
  r.path = "/ui/event";
  r.cookies["lvsid"] = s.Identifier();
  r.headers.emplace("accept-encoding", "gzip, deflate, br");
  r.headers.emplace(ui::kTokenHeader, s.PageToken());
  r.body = nlohmann::json({{"seq", seq}, {"ev", ev}, {"values", values}}).dump();
  ui::HttpResponse answer;
  host.Handle(r, answer);
  return answer;
}

// The bytes an answer moves: its body and, roughly, its status line and headers.
std::size_t Moved(const ui::HttpResponse& r) {
  std::size_t bytes =
      (r.shared_body ? r.shared_body->size() : r.body.size()) + 40 + r.content_type.size();
  for (const auto& [name, value] : r.headers) bytes += name.size() + value.size() + 4;
  return bytes;
}

class BenchPage : public ui::Page {
 public:
  BenchPage() {
    for (int i = 0; i < 50; ++i) {
      auto slider = std::make_unique<ui::Slider>(this);
      auto label = std::make_unique<ui::Label>(this);
      slider->SetBounds(10, 10 + 24 * i, 200, 20);
      slider->SetMaximum(250);
      label->SetBounds(220, 10 + 24 * i, 60, 20);
      auto* l = label.get();
      auto* s = slider.get();
      slider->ValueChanged = [l, s] { l->SetText(std::to_string(s->Value())); };
      sliders.push_back(std::move(slider));
      labels.push_back(std::move(label));
    }
  }
  std::vector<std::unique_ptr<ui::Slider>> sliders;
  std::vector<std::unique_ptr<ui::Label>> labels;
};

class ListPage : public ui::Page {
 public:
  ListPage() {
    List.SetBounds(0, 0, 600, 400);
    List.SetColumnCount(3);
    List.SetAlternateRows(true);
    for (int i = 0; i < 1000; ++i)
      List.AddRow({"2026-12-14 12:00:" + std::to_string(i % 60), "Camera " + std::to_string(i % 7),
                   "recording-" + std::to_string(i) + ".mp4"});
    List.CellClick = [this](int row, int) { List.SetCell(row, 1, "Camera (seen)"); };
  }
  ui::ListBox List{this};
};

template <class P>
class PageSession : public ui::Session {
 protected:
  std::shared_ptr<ui::Page> DefaultPage() override { return std::make_shared<P>(); }
};

void BM_SliderEvent(benchmark::State& state) {
  ui::SessionHost host;
  std::vector<std::shared_ptr<PageSession<BenchPage>>> sessions;
  for (int i = 0; i < 20; ++i) {
    std::shared_ptr<PageSession<BenchPage>> s;
    host.OpenSession({}, [&] { return s = std::make_shared<PageSession<BenchPage>>(); });
    sessions.push_back(s);
  }
  std::vector<std::uint64_t> seqs(sessions.size(), 0);
  std::vector<double> micros;
  double bytes = 0;
  long n = 0;
  for (auto _ : state) {
    const std::size_t k = n % sessions.size();
    auto& s = sessions[k];
    auto& page = static_cast<BenchPage&>(s->GetPage());
    auto& slider = *page.sliders[n % page.sliders.size()];
    auto start = std::chrono::steady_clock::now();
    ui::HttpResponse answer = PostEvent(host, *s, ++seqs[k], {{"id", slider.Id()}, {"type", "ch"}},
                                        {{slider.Id(), std::to_string(n % 251)}});
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
    bytes += answer.body.size();
    ++n;
  }
  std::sort(micros.begin(), micros.end());
  if (!micros.empty()) {
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[micros.size() * 99 / 100];
    state.counters["bytes_per_event"] = bytes / micros.size();
  }
}
BENCHMARK(BM_SliderEvent);

void BM_ListClick(benchmark::State& state) {
  ui::SessionHost host;
  std::shared_ptr<PageSession<ListPage>> s;
  const ui::HttpResponse page =
      host.OpenSession({}, [&] { return s = std::make_shared<PageSession<ListPage>>(); });
  const auto& list = static_cast<ListPage&>(s->GetPage()).List;
  std::uint64_t seq = 0;
  double bytes = 0;
  long n = 0;
  for (auto _ : state) {
    ui::HttpResponse answer =
        PostEvent(host, *s, ++seq,
                  {{"id", list.Id()}, {"type", "cell"}, {"row", (n * 37) % 1000}, {"col", 1}});
    bytes += answer.body.size();
    ++n;
  }
  state.counters["page_bytes_1000_rows"] = static_cast<double>(page.body.size());
  if (n) state.counters["bytes_per_click"] = bytes / n;
}
BENCHMARK(BM_ListClick);

// The stores of an admin interface, `lights` and the alarm fixture, installed while this lives.
struct AdminStores {
  explicit AdminStores(const std::string& lights) {
    module.LumivantaLightXML = xml::Document::Parse(lights);
    module.LumivantaLightXMLFile = folder / "Lumivanta_lights.xml";
    module.AlarmXML = xml::Document::Parse(admintest::kAlarmFixture);
    module.AlarmXMLFile = folder / "Lumivanta_alarm.xml";
    module.StartupTime = platform::LocalNow();
  }
  testsupport::TempFolder folder;
  LumivantaModule::State module;
  LumivantaModule::ScopedModule installed{module};
};

// An admin session over the installed stores with `services`' views, its page shown; events
// are posted to it numbered as the browser numbers them.
class ShownAdminSession {
 public:
  explicit ShownAdminSession(std::shared_ptr<admin::AdminServices> services)
      : admin_(testsupport::SourceDir() / "Resources", services) {
    const ui::HttpResponse opened = admin::OpenAdminSession(admin_.Host(), {}, services);
    session = std::dynamic_pointer_cast<admin::AdminSession>(
        admin_.Host().FindSession(opened.cookies.at(0).value));
    Post(session->GetPage(), "sh");
  }
  // One event of `type` on `target`, with the event's own fields in `extra` ("row").
  ui::HttpResponse Post(const ui::Widget& target, const std::string& type,
                        const nlohmann::json& extra = nlohmann::json::object()) {
    nlohmann::json ev = {{"id", target.Id()}, {"type", type}};
    ev.update(extra);
    return PostEvent(admin_.Host(), *session, ++seq_, ev);
  }
  admin::MainMenuItem& MenuRow(const std::string& text) const {
    for (const auto& item : session->MyMenuItems)
      if (item->Label1.Text() == text) return *item;
    throw std::runtime_error("no menu row " + text);
  }

  std::shared_ptr<admin::AdminSession> session;

 private:
  admin::AdminInterface admin_;
  std::uint64_t seq_ = 0;
};

// The admin page over the fixture stores, loaded as a browser loads it.
void BM_AdminPageLoad(benchmark::State& state) {
  AdminStores stores(admintest::kLightsFixture);
  auto services = std::make_shared<admin::AdminServices>();
  admin::AdminInterface admin(testsupport::SourceDir() / "Resources", services);
  ui::SessionHost& host = admin.Host();

  std::map<std::string, std::string> held;  // URL -> the validator the browser holds
  // One page load: the page, the files it names and the answer to its Shown event.
  auto load = [&] {
    std::size_t bytes = 0;
    ui::HttpResponse page = admin::OpenAdminSession(host, {}, services);
    bytes += Moved(page);
    auto session = host.FindSession(page.cookies.at(0).value);
    auto& admin_page = static_cast<admin::LumivantaAdminPage&>(session->GetPage());
    ui::HttpResponse shown =
        PostEvent(host, *session, 1, {{"id", admin_page.Id()}, {"type", "sh"}});
    bytes += Moved(shown);
    std::set<std::string> urls;
    static const std::regex url(R"(/ui/[A-Za-z0-9_./-]+\.(?:js|css|png))");
    for (const std::string* text : {&page.body, &shown.body})
      for (std::sregex_iterator it(text->begin(), text->end(), url), end; it != end; ++it)
        urls.insert(it->str());
    for (const auto& u : urls) {
      ui::HttpRequest r;
      r.path = u;
      if (held.count(u)) r.headers.emplace("if-none-match", held[u]);
      ui::HttpResponse file;
      host.Handle(r, file);
      bytes += Moved(file);
      held[u] = file.GetHeader("ETag");
    }
    return bytes;
  };
  double first = 0, repeat = 0;
  for (auto _ : state) {
    held.clear();
    first = static_cast<double>(load());
    repeat = static_cast<double>(load());
  }
  state.counters["first_load_bytes"] = first;
  state.counters["repeat_load_bytes"] = repeat;
}
BENCHMARK(BM_AdminPageLoad)->Iterations(3);

// A large lights store: 100 units, 1,000 light settings with two unit copies each (every setting
// in one of 50 zones), 50 zones and 200 schedules.
std::string LargeLightsStore() {
  auto channels = [] {
    std::string text;
    for (int ch = 1; ch <= 12; ++ch)
      text += "<ch" + std::to_string(ch) +
              R"( color="w" value="125" dimspeed="7" state="1">Channel )" + std::to_string(ch) +
              "</ch" + std::to_string(ch) + ">";
    return text;
  }();
  auto mac = [](int u) {
    return "00:11:22:33:" + std::to_string(10 + u / 10) + ":" + std::to_string(10 + u % 10);
  };
  std::string units, settings, schedules, zones;
  for (int u = 0; u < 100; ++u)
    units += "<unit mac=\"" + mac(u) + "\" name=\"Unit " + std::to_string(u) +
             R"(" type="LED5.1" channels="12" ip="10.77.0.2" port="1000">)" + channels + "</unit>";
  for (int z = 0; z < 50; ++z)
    zones += "<zone id=\"Z-202501011200" + std::to_string(10 + z) + "\" name=\"Zone " +
             std::to_string(z) + R"(" access="20"/>)";
  for (int i = 0; i < 1000; ++i) {
    std::string copies;
    for (int c = 0; c < 2; ++c)
      copies += "<unit mac=\"" + mac((i + c) % 100) +
                R"(" name="Unit" type="LED5.1" channels="12">)" + channels + "</unit>";
    settings += "<setting id=\"L-2025010112" + std::to_string(1000 + i) +
                "\" name=\"Light setting " + std::to_string(i) +
                "\"><zones><zone zid=\"Z-202501011200" + std::to_string(10 + i % 50) +
                "\"/></zones><units>" + copies + "</units></setting>";
  }
  for (int i = 0; i < 200; ++i)
    schedules += "<schedule id=\"Sch-" + std::to_string(i) + "\" setting=\"L-2025010112" +
                 std::to_string(1000 + i) + R"(" name="Light setting" time="12:00"/>)";
  return "<LumivantaLight version=\"1\"><myunits><units>" + units +
         "</units></myunits><mysettings>" + settings + "</mysettings><myschedules>" + schedules +
         "</myschedules><myzones>" + zones + "</myzones><myscenarios/></LumivantaLight>";
}

// A paired hue bridge with ten lamps, simulated on the test LAN, and its element as the lights
// store holds it (in the registry, and as a copy in a setting).
struct BenchHueBridge {
  static std::vector<testsupport::SimulatedHueLamp> Lamps() {
    std::vector<testsupport::SimulatedHueLamp> lamps;
    for (int k = 1; k <= 10; ++k) {
      const std::string key = std::to_string(k);
      lamps.push_back({key, "Lamp " + key, "00:17:88:01:00:00:00:" + key + "-0b"});
    }
    return lamps;
  }
  BenchHueBridge() : simulated(testsupport::LanIps()[0], "001788fffe4a2b3c", Lamps()) {
    simulated.AddUser("bench");
    std::string stored;
    for (int k = 1; k <= 10; ++k) {
      const std::string key = std::to_string(k);
      stored += "<ch" + key + " lampid=\"" + key +
                R"(" state="1" value="128" hue="32768" sat="128" dimspeed="4">Lamp )" + key +
                "</ch" + key + ">";
    }
    element =
        R"(<unit mac="001788fffe4a2b3c" id="001788fffe4a2b3c" name="Hue Bridge" type="hue" usr="bench" ip=")" +
        simulated.Ip() + R"(">)" + stored + "</unit>";
  }
  // `lights` with the bridge in the registry and, when `in_settings`, copied into every setting.
  std::string AddedTo(std::string lights, bool in_settings) const {
    for (std::size_t at = lights.find("</units>"); at != std::string::npos;
         at = in_settings ? lights.find("</units>", at + element.size() + 8) : std::string::npos)
      lights.insert(at, element);
    return lights;
  }
  testsupport::SimulatedHueBridge simulated;
  std::string element;
};

// The CPU time this thread has used: on a shared, loaded machine it shows the server's work
// where the wall clock also shows the waits for a core.
std::chrono::duration<double, std::micro> ThreadCpuTime() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// The server time of a press and a release on the control `target()` gives (p50, max; and the
// CPU time, p50) and the bytes of their answers, after `before()` (not timed) each time.
void PressAndRelease(benchmark::State& state, ShownAdminSession& admin,
                     const std::function<void()>& before,
                     const std::function<const ui::Widget&()>& target) {
  std::vector<double> micros, cpu_micros;
  double bytes = 0;
  for (auto _ : state) {
    before();
    const ui::Widget& control = target();
    const auto start = std::chrono::steady_clock::now();
    const auto cpu_start = ThreadCpuTime();
    const ui::HttpResponse down = admin.Post(control, "md");
    const ui::HttpResponse up = admin.Post(control, "mu");
    cpu_micros.push_back((ThreadCpuTime() - cpu_start).count());
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
    bytes = static_cast<double>(Moved(down) + Moved(up));
  }
  std::sort(micros.begin(), micros.end());
  std::sort(cpu_micros.begin(), cpu_micros.end());
  state.counters["server_us_p50"] = micros[micros.size() / 2];
  state.counters["server_us_max"] = micros.back();
  state.counters["server_cpu_us_p50"] = cpu_micros[cpu_micros.size() / 2];
  state.counters["bytes_to_browser"] = bytes;
}

// Opening the list of all 1,000 light settings (argument 0) or the view of one zone of 20
// (argument 1) from its menu row: the server time of the press and the release, and the bytes
// of their answers.
void BM_LightSettingLists(benchmark::State& state) {
  AdminStores stores(LargeLightsStore());
  auto services = std::make_shared<admin::AdminServices>();
  admin::InstallLightSettingViews(services->Views);
  ShownAdminSession admin(services);
  admin.Post(admin.MenuRow("Light Settings").ImageView1, "md");
  const std::string opens = state.range(0) == 0 ? "Light Settings" : "• Zone 7";
  PressAndRelease(
      state, admin, [] {}, [&]() -> const ui::Widget& { return admin.MenuRow(opens).ImageView2; });
  state.counters["rows"] = static_cast<double>(admin.session->MyLightSettingListItems.size());
}
BENCHMARK(BM_LightSettingLists)->Arg(0)->Arg(1)->Iterations(20);

// Opening the editor of a light setting with two twelve-channel units (argument 0), or with them
// and a hue bridge's copy of ten lamps, each in a lamp editor (argument 1: the bridge simulated on
// the test LAN, run under netns-run), from its row's icon in a zone's view: the server time of the
// press and the release, and the bytes of their answers.
void BM_LightSettingEditor(benchmark::State& state) {
  std::optional<BenchHueBridge> bridge;
  if (state.range(0) == 1) {
    if (!testsupport::HasLan()) {
      state.SkipWithError("run under tests/support/netns-run");
      return;
    }
    bridge.emplace();
  }
  AdminStores stores(bridge ? bridge->AddedTo(LargeLightsStore(), true) : LargeLightsStore());
  auto services = std::make_shared<admin::AdminServices>();
  admin::InstallLightSettingViews(services->Views);
  ShownAdminSession admin(services);
  admin.Post(admin.MenuRow("Light Settings").ImageView1, "md");
  PressAndRelease(
      state, admin,
      [&] {
        admin.Post(admin.MenuRow("• Zone 7").ImageView2, "md");
        admin.Post(admin.MenuRow("• Zone 7").ImageView2, "mu");
      },
      [&]() -> const ui::Widget& { return admin.session->MyLightSettingListItems[0].ImageView1; });
  state.counters["unit_editors"] = static_cast<double>(admin.session->MyLightSettingUnits.size());
  state.counters["lamp_editors"] = static_cast<double>(admin.session->MyHueBulbControls.size());
}
BENCHMARK(BM_LightSettingEditor)->Arg(0)->Arg(1)->Iterations(20);

// `lights` with 20 scenarios of 20 events each in place of its empty scenario list.
std::string WithScenarios(std::string lights) {
  std::string scenarios = "<myscenarios>";
  for (int i = 0; i < 20; ++i) {
    scenarios += "<scenario id=\"S-202501011200" + std::to_string(10 + i) + "\" name=\"Scenario " +
                 std::to_string(i) + R"(" period="1000" loops="0" dur="19">)";
    for (int e = 0; e < 20; ++e)
      scenarios += "<event offset=\"" + std::to_string(e) + "\" t_id=\"L-2025010112" +
                   std::to_string(1000 + e * 37) + "\" dim=\"" + std::to_string(e * 12) + "\"/>";
    scenarios += "</scenario>";
  }
  const std::string empty = "<myscenarios/>";
  return lights.replace(lights.find(empty), empty.size(), scenarios + "</myscenarios>");
}

// Opening the scenario list from its menu row and a scenario's editor from its row's icon, over
// the large store with 20 scenarios: the server time of each, and the bytes of their answers.
void BM_ScenarioViewsOpen(benchmark::State& state) {
  AdminStores stores(WithScenarios(LargeLightsStore()));
  auto services = std::make_shared<admin::AdminServices>();
  admin::InstallScenarioViews(services->Views);
  ShownAdminSession admin(services);
  const ui::Widget& scenarios_row = admin.MenuRow("Scenarios").ImageView2;

  using Micros = std::chrono::duration<double, std::micro>;
  std::vector<double> list_us, editor_us;
  double list_bytes = 0, editor_bytes = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    const ui::HttpResponse down = admin.Post(scenarios_row, "md");
    const ui::HttpResponse up = admin.Post(scenarios_row, "mu");
    list_us.push_back(Micros(std::chrono::steady_clock::now() - start).count());
    list_bytes = static_cast<double>(Moved(down) + Moved(up));
    const ui::Widget& icon = admin.session->MyScenarioListItems[0].ImageView1;
    start = std::chrono::steady_clock::now();
    const ui::HttpResponse editor = admin.Post(icon, "md");
    editor_us.push_back(Micros(std::chrono::steady_clock::now() - start).count());
    editor_bytes = static_cast<double>(Moved(editor));
  }
  std::sort(list_us.begin(), list_us.end());
  std::sort(editor_us.begin(), editor_us.end());
  state.counters["list_server_us_p50"] = list_us[list_us.size() / 2];
  state.counters["list_bytes_to_browser"] = list_bytes;
  state.counters["editor_server_us_p50"] = editor_us[editor_us.size() / 2];
  state.counters["editor_server_us_max"] = editor_us.back();
  state.counters["editor_bytes_to_browser"] = editor_bytes;
}
BENCHMARK(BM_ScenarioViewsOpen)->Iterations(20);

// The server time (p50, max) of a press and a release on the menu row `row_text` and of the Shown
// event of the view it opens (`opened()`), and the bytes of their answers.
void OpenFromMenuRow(benchmark::State& state, ShownAdminSession& admin, const std::string& row_text,
                     const std::function<const ui::Widget&()>& opened) {
  const ui::Widget& row = admin.MenuRow(row_text).ImageView2;
  std::vector<double> micros;
  double bytes = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    std::size_t moved = Moved(admin.Post(row, "md")) + Moved(admin.Post(row, "mu"));
    moved += Moved(admin.Post(opened(), "sh"));
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
    bytes = static_cast<double>(moved);
  }
  std::sort(micros.begin(), micros.end());
  state.counters["server_us_p50"] = micros[micros.size() / 2];
  state.counters["server_us_max"] = micros.back();
  state.counters["bytes_to_browser"] = bytes;
}

// Opening the alarm settings from its menu row over the large lights store, whose light settings
// fill four of its popups: the server time of the press, the release and the view's Shown event,
// and the bytes of their answers.
void BM_AlarmConfigOpen(benchmark::State& state) {
  AdminStores stores(LargeLightsStore());
  stores.module.AlarmXML = LumivantaModule::BuildDefaultAlarmXML("/srv/recordings");
  testsupport::ScopedEnv config("XDG_CONFIG_HOME", stores.folder.Path().c_str());
  KTRModule::InnitiatePrefs();
  auto services = std::make_shared<admin::AdminServices>();
  admin::InstallAlarmViews(services->Views);
  ShownAdminSession admin(services);
  OpenFromMenuRow(state, admin, "Alarm Config",
                  [&]() -> const ui::Widget& { return *admin.session->MyAlarmConfig; });
}
BENCHMARK(BM_AlarmConfigOpen)->Iterations(20);

// Opening a schedule view from its menu row over the large store: the server time of the press and
// the release that build it (p50) and the bytes of their answers.
void OpenScheduleViewFromMenu(benchmark::State& state, const std::string& row_text) {
  AdminStores stores(LargeLightsStore());
  auto services = std::make_shared<admin::AdminServices>();
  admin::InstallScheduleViews(services->Views);
  ShownAdminSession admin(services);
  for (const char* type : {"md", "mu"})  // opens the section
    admin.Post(admin.MenuRow("Schedules").ImageView2, type);

  std::vector<double> micros;
  double bytes = 0;
  for (auto _ : state) {
    const ui::Widget& row = admin.MenuRow(row_text).ImageView2;
    const auto start = std::chrono::steady_clock::now();
    const ui::HttpResponse down = admin.Post(row, "md");
    const ui::HttpResponse up = admin.Post(row, "mu");
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
    bytes = static_cast<double>(Moved(down) + Moved(up));
  }
  std::sort(micros.begin(), micros.end());
  state.counters["server_us_p50"] = micros[micros.size() / 2];
  state.counters["bytes_to_browser"] = bytes;
}

void BM_OpenSchedule(benchmark::State& state) {
  OpenScheduleViewFromMenu(state, "• Weekends");
}
BENCHMARK(BM_OpenSchedule)->Iterations(20);

void BM_OpenScheduleSettings(benchmark::State& state) {
  OpenScheduleViewFromMenu(state, "Schedules");
}
BENCHMARK(BM_OpenScheduleSettings)->Iterations(20);

// The processor time of this thread: the server's own work, without the time a handler waits.
double ThreadMicros() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

// Opening a light unit's status tab over the large store as the unit panel opens it (the view
// made and embedded, then its Shown event, which asks a unit that does not answer): the server's
// processor time of both (the waits hold the answers, not this thread) and the bytes the browser
// gets.
void BM_LightUnitStatusOpen(benchmark::State& state) {
  AdminStores stores(LargeLightsStore());
  auto services = std::make_shared<admin::AdminServices>();
  ShownAdminSession admin(services);
  admin::AdminSession& session = *admin.session;
  std::vector<double> micros;
  double bytes = 0;
  for (auto _ : state) {
    const double start = ThreadMicros();
    std::shared_ptr<admin::LightUnitStatus> view;
    std::size_t moved = 0;
    {
      ui::Session::Scope scope(&session);
      platform::ModuleLock lock;
      auto panel = std::make_shared<admin::LightUnit>();
      panel->UnitNode = stores.module.LumivantaLightXML.FirstElement("//myunits/units/unit");
      panel->ID.SetText(panel->UnitNode.Attribute("mac"));
      session.MyLightUnit = panel;
      view = std::make_shared<admin::LightUnitStatus>();
      panel->MyLightUnitStatus = view;
      session.LumivantaAdminPage().EmbedInContentPane(*view);
      moved += session.TakeChanges().dump().size();
    }
    moved += Moved(admin.Post(*view, "sh"));
    micros.push_back(ThreadMicros() - start);
    bytes = static_cast<double>(moved);
    ui::Session::Scope scope(&session);
    platform::ModuleLock lock;
    session.MyViews.CloseAll();
  }
  std::sort(micros.begin(), micros.end());
  state.counters["server_cpu_us_p50"] = micros[micros.size() / 2];
  state.counters["server_cpu_us_max"] = micros.back();
  state.counters["bytes_to_browser"] = bytes;
}
BENCHMARK(BM_LightUnitStatusOpen)->Iterations(5);

// Opening the daemon settings panel with the page's settings icon, and the Shown events that
// follow: the server's time and the bytes the browser gets.
void BM_DaemonSettingsOpen(benchmark::State& state) {
  AdminStores stores(LargeLightsStore());
  testsupport::ScopedEnv home("HOME", stores.folder.Path().c_str());
  testsupport::ScopedEnv config("XDG_CONFIG_HOME", nullptr);
  KTRModule::InnitiatePrefs();
  auto services = std::make_shared<admin::AdminServices>();
  admin::InstallDaemonSettingsViews(services->Views);
  ShownAdminSession admin(services);
  const ui::Widget& icon = admin.session->LumivantaAdminPage().ImageView2;

  std::vector<double> micros;
  double bytes = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    std::size_t moved = Moved(admin.Post(icon, "md")) + Moved(admin.Post(icon, "mu"));
    const admin::MDSettings& panel = *admin.session->MyMDSettings;
    for (const ui::Widget* shown : std::initializer_list<const ui::Widget*>{
             &panel.PopupMenu1, &panel.PopupMenu2, &panel.PopupMenu3, &panel.ConflictCheckbox,
             &panel.ConflictCheckbox1})
      moved += Moved(admin.Post(*shown, "sh"));
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
    bytes = static_cast<double>(moved);
  }
  std::sort(micros.begin(), micros.end());
  state.counters["open_server_us_p50"] = micros[micros.size() / 2];
  state.counters["open_server_us_max"] = micros.back();
  state.counters["open_bytes_to_browser"] = bytes;
}
BENCHMARK(BM_DaemonSettingsOpen)->Iterations(50);

// Picking the Default tab of a light unit's panel over the large store: the channel editor made,
// filled from the unit and embedded (server time and bytes of the pick), and the press on the tabs
// before it, which closes the previous editor and saves the store, as the fill marks it to.
void BM_ChannelEditorOpen(benchmark::State& state) {
  AdminStores stores(LargeLightsStore());
  auto services = std::make_shared<admin::AdminServices>();
  admin::InstallLightUnitViews(services->Views);
  ShownAdminSession admin(services);
  admin.Post(admin.MenuRow("Lumivanta Units").ImageView1, "md");
  const ui::Widget& row = admin.MenuRow("• Unit 7").ImageView2;
  admin.Post(row, "md");
  admin.Post(row, "mu");
  admin.Post(*admin.session->MyLightUnit, "sh");
  const ui::SegmentedControl& tabs = admin.session->MyLightUnit->SegmentedControl1;

  std::vector<double> open_us, close_us;
  double bytes = 0;
  const auto since = [](std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
        .count();
  };
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    admin.Post(tabs, "md");
    admin.Post(tabs, "mu");
    close_us.push_back(since(start));
    start = std::chrono::steady_clock::now();
    const ui::HttpResponse opened = admin.Post(tabs, "seg", {{"row", 1}});
    open_us.push_back(since(start));
    bytes = static_cast<double>(Moved(opened));
  }
  std::sort(open_us.begin(), open_us.end());
  std::sort(close_us.begin(), close_us.end());
  state.counters["server_us_p50"] = open_us[open_us.size() / 2];
  state.counters["server_us_max"] = open_us.back();
  state.counters["bytes_to_browser"] = bytes;
  state.counters["close_server_us_p50"] = close_us[close_us.size() / 2];
}
BENCHMARK(BM_ChannelEditorOpen)->Iterations(20);

// Showing a light unit's network settings over the large store as its status view shows them
// (the login goes to a unit address on the test LAN: run under netns-run), and the answer that
// brings the sheet to the browser: the server time (the first showing makes the dialog) and the
// bytes of that answer.
void BM_NetworkSettingsShow(benchmark::State& state) {
  AdminStores stores(LargeLightsStore());
  platform::EventLoop loop(1);
  stores.module.MyIPDialogSock1 = std::make_unique<units::IPDialogSock1>(loop);
  ShownAdminSession admin(std::make_shared<admin::AdminServices>());
  admin::LumivantaAdminPage& page = admin.session->LumivantaAdminPage();
  const xml::Node unit = stores.module.LumivantaLightXML.SelectFirst("//myunits/units/unit[50]");

  std::vector<double> micros;
  double bytes = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    admin::IPDialog* dialog = nullptr;
    {
      ui::Session::Scope scope(admin.session.get());
      platform::ModuleLock lock;
      dialog = &admin::IPDialog::Of(page);
      dialog->UnitNode = unit;
      dialog->Show();
    }
    const ui::HttpResponse answer = admin.Post(dialog->Label1, "sh");
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
    bytes = std::max(bytes, static_cast<double>(Moved(answer)));
    ui::Session::Scope scope(admin.session.get());
    platform::ModuleLock lock;
    page.IPDialog1.Hide();
    stores.module.MyIPDialogData.clear();
  }
  state.counters["first_server_us"] = micros.front();
  std::sort(micros.begin(), micros.end());
  state.counters["server_us_p50"] = micros[micros.size() / 2];
  state.counters["bytes_to_browser_max"] = bytes;
  stores.module.MyIPDialogSock1.reset();
}
BENCHMARK(BM_NetworkSettingsShow)->Iterations(20);

// Opening a camera's panel (argument 0) or the recordings list of a folder of 200 recordings
// (argument 1) from its menu row over the large store: the server time of the press and the
// release that build it (p50, max) and the bytes of their answers.
void BM_CameraViewsOpen(benchmark::State& state) {
  AdminStores stores(LargeLightsStore());
  const std::filesystem::path rec = stores.folder.Path() / "recordings";
  std::filesystem::create_directories(rec);
  for (int i = 0; i < 100; ++i)
    for (const char* kind : {"-1.mp4", "-2.mp4"})
      std::ofstream(rec / ("20261214" + std::to_string(120000 + i) + kind))
          << std::string(1000, 'x');
  stores.module.AlarmXML.Root().SetAttribute("recloc", rec.string());
  auto services = std::make_shared<admin::AdminServices>();
  admin::InstallCameraViews(services->Views);
  ShownAdminSession admin(services);
  admin.Post(admin.MenuRow("Alarm Config").ImageView1, "md");
  const std::string opens = state.range(0) == 0 ? "• Porch" : "• Recordings";
  PressAndRelease(
      state, admin, [] {}, [&]() -> const ui::Widget& { return admin.MenuRow(opens).ImageView2; });
}
BENCHMARK(BM_CameraViewsOpen)->Arg(0)->Arg(1)->Iterations(20);

// Opening a paired hue bridge with ten lamps from its menu row over the large store, with the
// bridge in the registry only (argument 0) or also copied into each of the thousand settings
// (argument 1): the server time of the press and the release (the two questions to the simulated
// bridge included) and the bytes of their answers.
void BM_HueBridgeOpen(benchmark::State& state) {
  if (!testsupport::HasLan()) {
    state.SkipWithError("run under tests/support/netns-run");
    return;
  }
  const BenchHueBridge bridge;
  const std::string lights = bridge.AddedTo(LargeLightsStore(), state.range(0) == 1);
  AdminStores stores(lights);
  auto services = std::make_shared<admin::AdminServices>();
  admin::InstallLightUnitViews(services->Views);
  ShownAdminSession admin(services);
  admin.Post(admin.MenuRow("Lumivanta Units").ImageView1, "md");
  PressAndRelease(
      state, admin, [] {},
      [&]() -> const ui::Widget& { return admin.MenuRow("• Hue Bridge").ImageView2; });
}
BENCHMARK(BM_HueBridgeOpen)->Arg(0)->Arg(1)->Iterations(20);

// Opening a light unit's panel from its menu row, and the panel's Shown that follows (which fills
// the function list): the server time and the bytes of the answers.
void BM_LightUnitOpen(benchmark::State& state) {
  AdminStores stores(LargeLightsStore());
  auto services = std::make_shared<admin::AdminServices>();
  admin::InstallLightUnitViews(services->Views);
  ShownAdminSession admin(services);
  admin.Post(admin.MenuRow("Lumivanta Units").ImageView1, "md");
  OpenFromMenuRow(state, admin, "• Unit 7",
                  [&]() -> const ui::Widget& { return *admin.session->MyLightUnit; });
}
BENCHMARK(BM_LightUnitOpen)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
