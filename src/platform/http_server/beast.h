// The networking libraries as the HTTP server's own files name them. Internal to the server.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <string_view>

namespace platform {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;

namespace http_server_detail {

inline std::string_view Std(beast::string_view text) {
  return {text.data(), text.size()};
}

}  // namespace http_server_detail
}  // namespace platform
