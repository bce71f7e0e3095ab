// How far a TCP peer has come with what was sent to it.
#pragma once

#include <cstdint>

namespace platform {

// The bytes sent on the connected TCP socket `fd` that its peer has acknowledged: what it has
// taken in, whatever still waits in this side's buffers. 0 when the socket cannot tell.
std::uint64_t BytesAcknowledged(int fd);

}  // namespace platform
