// The server side of HTTP digest authentication (qop "auth", MD5) for the test peers.
#pragma once

#include <httplib.h>

#include <string>

namespace testsupport {

// True when the request's Authorization header answers the challenge `realm`/`nonce` for the
// account `user`/`password`, for this very request's method and target.
bool DigestAnswerMatches(const httplib::Request& request, const std::string& user,
                         const std::string& password, const std::string& realm,
                         const std::string& nonce);

}  // namespace testsupport
