// The TLS connection's answer, compiled apart from its request.
#include "platform/http_server/connection_answer.h"

namespace platform::http_server_detail {

template void Connection<beast::ssl_stream<beast::tcp_stream>>::Send();

}  // namespace platform::http_server_detail
