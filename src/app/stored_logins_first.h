// The addresses of the logins a restart kept, handed to the HTTP server at start, so that they come
// first when places are short from the first request on, as they did before the restart: under a
// flood, that first request, the one that would make the owner's address known again, is what
// would be turned away.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace mobile {
struct MobileContext;
}

namespace app {

// Hands `know` the address of every login that lives in the login store, with what is left of its
// life (HttpServer::KnowLogin). Takes the module lock to read the store.
using KnowLogin = std::function<void(const std::string& address, std::chrono::seconds remaining)>;
void StoredLoginsFirst(mobile::MobileContext& context, const KnowLogin& know);

}  // namespace app
