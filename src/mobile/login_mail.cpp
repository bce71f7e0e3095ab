/*
 * Chooses the client address that a mail names: the proxy's header counts only when it is present
 * and the connection itself comes from loopback, otherwise the connection's address is used.
 */
#include "mobile/login_mail.h"

#include <string_view>

namespace mobile {

namespace {

bool FromLoopback(std::string_view address) {
  return address.starts_with("127.") || address == "::1";
}

}  // namespace

std::string MailClientAddress(const platform::HttpServerRequest& request) {
  const std::string& real_ip = request.Header("X-Real-IP");
  return real_ip.empty() || !FromLoopback(request.remote_address) ? request.remote_address
                                                                  : real_ip;
}

}  // namespace mobile
