// The administration page served for a browser test, as the daemon serves it: behind the mobile
// interface's request router (admin password "admin-pw") on the test LAN's daemon address, with
// the views a test installs, over a lights store and the alarm fixture store. On the LAN: one
// simulated light unit (00AA11BB22CC at the first address, command port 1000), a simulated hue
// bridge (001788fffe4a2b3c at the second, user "lvtest", lamps "1" and "3") and a discovery stub
// at the third that lists the bridge. The unit protocol reaches the bridge as in the daemon.
//
// Prints "PORT <ip> <port>" once it serves, then serves until it is killed. Test routes:
//   GET /test/lights, /test/alarm  the store files as written ("" before the first save)
//   GET /test/unit-frames          the datagrams the unit got on its command port, hex, a line each
//   GET /test/unit-config          the texts the unit got on its port 65535, a line each
//   GET /test/hue                  the requests the bridge got: "<method> <path> <body>", a line
//   each
//   GET /test/hue-link             presses the bridge's link button (it stays pressed)
//   GET /test/<name>               a route of the test's own (AdminTestServer::routes)
#pragma once

#include <functional>
#include <map>
#include <string>

#include "admin/page/admin_services.h"
#include "admin/page/store_fixture.h"
#include "core/lumivanta_module.h"
#include "platform/http_server/request.h"

namespace admintest {

struct AdminTestServer {
  std::string lights = kLightsFixture;
  std::string alarm = kAlarmFixture;
  std::function<void(admin::AdminViews&)> install_views;
  // Runs once the stores are loaded and the daemon loop with the unit socket runs.
  std::function<void(LumivantaModule::State&)> ready;
  // More test routes: GET /test/<name> answers the text, made under the module lock.
  std::map<std::string, std::function<std::string(const platform::HttpServerRequest&)>> routes;
};

// Runs the server with its files in argv[1] (a scratch folder). Returns only when it fails to
// listen (1).
int ServeAdminPage(const AdminTestServer& server, int argc, char** argv);

}  // namespace admintest
