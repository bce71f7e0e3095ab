#include "mobile/login_mail.h"

namespace mobile {

std::string MailClientAddress(const platform::HttpServerRequest& request) {
  const std::string& real_ip = request.Header("X-Real-IP");
  return real_ip.empty() ? request.remote_address : real_ip;
}

}  // namespace mobile
