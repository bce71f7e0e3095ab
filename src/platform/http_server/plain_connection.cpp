// The plain HTTP connection's request, compiled apart from the TLS one and from its answer.
#include "platform/http_server/connection.h"

namespace platform::http_server_detail {

template class Connection<beast::tcp_stream>;
template std::function<void()> Admit<beast::tcp_stream>(
    const std::shared_ptr<HttpServer::Impl>& server, UniqueFd socket, tcp protocol,
    const std::string& address, bool out_of_descriptors);

}  // namespace platform::http_server_detail
