// Finishes a held answer on the calling thread, as the server would: for a handler called
// directly, without a server.
#pragma once

#include "platform/http_server/response.h"

namespace testsupport {

// Waits for each hold of `response` until its time or its waker, runs its step (without the
// module lock) and goes on until the answer is no longer held; true if it was held at all.
bool FinishHolds(platform::HttpServerResponse& response);

}  // namespace testsupport
