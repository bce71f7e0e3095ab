// The TLS connection's answer and its end, compiled apart from its request.
#include "platform/http_server/connection_answer.h"

namespace platform::http_server_detail {

template void Connection<beast::ssl_stream<beast::tcp_stream>>::Send();
template void Connection<beast::ssl_stream<beast::tcp_stream>>::WatchForClose();

}  // namespace platform::http_server_detail
