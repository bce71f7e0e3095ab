// The administration interface served for a browser test as the daemon serves it: behind the
// mobile interface's request router, whose login asks for the admin password "admin-pw" (kept
// in a preference folder of the run, `dir`/home), on the test LAN's daemon address, port 8080.
// Routes under /test/ answer the test's questions, each under the module lock.
//
//   admintest::AdminTestServer server(module, services, dir);
//   server.Route("lights", [&](const auto&) { return ReadFile(module.LumivantaLightXMLFile); });
//   return server.Serve();  // prints "PORT <ip> <port>", then serves until the process ends
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "admin/page/admin_entry.h"
#include "core/lumivanta_module.h"
#include "core/preference_store.h"
#include "mobile/mobile_context.h"
#include "mobile/router.h"
#include "platform/http_server.h"
#include "platform/module_lock.h"
#include "support/lan.h"

namespace admintest {

class AdminTestServer {
 public:
  using Answer = std::function<std::string(const platform::HttpServerRequest&)>;

  AdminTestServer(LumivantaModule::State& module, std::shared_ptr<admin::AdminServices> services,
                  const std::filesystem::path& dir, ui::SessionHostOptions options = {})
      : prefs_ready_(PreparePrefs(dir)),
        admin_(LV_SOURCE_DIR "/Resources", std::move(services), ForTests(std::move(options))),
        context_(module, Hooks()),
        router_(context_),
        server_(
            Port(),
            [this](const platform::HttpServerRequest& request,
                   platform::HttpServerResponse& response) { router_(request, response); },
            testsupport::SelfIp()) {
    admin_.Mount(server_);
    server_.AddPrefixHandler("/test/", [this](const platform::HttpServerRequest& request,
                                              platform::HttpServerResponse& response) {
      auto route = routes_.find(request.path.substr(request.path.rfind('/') + 1));
      if (route == routes_.end()) {
        response.status = 404;
        return;
      }
      platform::ModuleLock lock;
      response.SetBody(route->second.answer(request), route->second.content_type);
    });
  }

  // The address the browser opens, "http://<ip>:<port>".
  static std::string Base() {
    return "http://" + testsupport::SelfIp() + ":" + std::to_string(Port().port);
  }

  // GET /test/<name> answers `answer`'s text. Only before Serve().
  void Route(const std::string& name, Answer answer, std::string content_type = "text/plain") {
    routes_[name] = {std::move(answer), std::move(content_type)};
  }

  // Listens and serves until the process is ended; 1 when the port cannot be opened.
  int Serve() {
    if (!server_.Listen()) return 1;
    std::printf("PORT %s %d\n", testsupport::SelfIp().c_str(), Port().port);
    std::fflush(stdout);
    pause();
    return 0;
  }

 private:
  struct TestRoute {
    Answer answer;
    std::string content_type;
  };

  static bool PreparePrefs(const std::filesystem::path& dir) {
    const auto home = dir / "home";
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    KTRModule::InnitiatePrefs();
    KTRModule::SetPrefsValue("dpw", "admin-pw");
    return true;
  }
  static ui::SessionHostOptions ForTests(ui::SessionHostOptions options) {
    options.web_dir = LV_SOURCE_DIR "/web";
    options.heartbeat = std::chrono::milliseconds(1000);
    return options;
  }
  static platform::ServerOptions Port() {
    platform::ServerOptions options;
    options.port = 8080;
    return options;
  }
  mobile::MobileHooks Hooks() {
    mobile::MobileHooks hooks;
    hooks.AdminEntry = [this](const platform::HttpServerRequest& request,
                              platform::HttpServerResponse& response) {
      admin_.Entry(request, response);
    };
    return hooks;
  }

  bool prefs_ready_;
  admin::AdminInterface admin_;
  mobile::MobileContext context_;
  mobile::MobileRouter router_;
  platform::HttpServer server_;
  std::map<std::string, TestRoute> routes_;
};

}  // namespace admintest
