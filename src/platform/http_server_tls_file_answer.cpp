// The TLS connection's writing of a file answer, compiled apart from the rest of its answer.
#include "platform/http_server_connection_answer.h"

namespace platform::http_server_detail {

template void Connection<beast::ssl_stream<beast::tcp_stream>>::Write<FileAnswer>(
    std::shared_ptr<FileAnswer>);

}  // namespace platform::http_server_detail
