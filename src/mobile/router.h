// The router of every plain HTTP request (App.Event_HandleURL): stamps the "Server" and
// "Connection" headers, works out the LoginLevel, sends requests that are not logged in to a
// login page, and dispatches the rest by path to the mobile pages, the alarm engine, the
// administration interface or the served folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "mobile/mobile_context.h"
#include "platform/http_server/http_server.h"

namespace mobile {

class MobileRouter {
 public:
  // `context` must outlive the router.
  explicit MobileRouter(MobileContext& context);

  // App.Event_HandleURL, run with the module lock held. True: answered. False: the admin
  // entry, for the administration interface to answer; `login` is then the token of the login
  // that let it in. A request whose posted password must wait for its client's delay is answered
  // by a hold that runs it again then; `place` is what that wait holds of the held-answer
  // allowance.
  bool Event_HandleURL(const HttpServerRequest& request, HttpServerResponse& response,
                       std::string& login, HeldPlace place = {});

  // The HTTP server's router: takes the module lock for Event_HandleURL and hands the admin entry
  // to the administration interface without it.
  void operator()(const HttpServerRequest& request, HttpServerResponse& response);

 private:
  void Serve(const HttpServerRequest& request, HttpServerResponse& response, HeldPlace place);

  struct Route {
    std::vector<std::string_view> paths;  // letter case ignored, whole path
    std::int64_t least_level;
    std::function<bool(MobileRequest&)> answer;
    bool camera_address_counts = false;  // the trigger path only
  };

  const Route* FindRoute(std::string_view path) const;

  MobileContext& context_;
  std::vector<Route> routes_;
};

// The answer to the admin entry while no administration interface is wired.
void AdminUnavailable(const HttpServerRequest& request, HttpServerResponse& response);

// The largest body the router takes: its forms (a password, a recovery address, a light setting's
// switch) and a camera's event notification are a few hundred bytes to a few kB.
inline constexpr std::size_t kMaxRouterBody = 64 * 1024;
// What a request to the router may send, from its head: a small body, no upload.
platform::BodyAllowance RouterBodyAllowance(const HttpServerRequest& head);

}  // namespace mobile
