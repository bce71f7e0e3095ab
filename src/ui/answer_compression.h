// Event answers carry the HTML of whole views inside JSON: large and repetitive, so a client that
// takes gzip gets them compressed, a fraction of the bytes.
#pragma once

#include "ui/transport.h"

namespace ui {

// Compresses `answer`'s body in place when the request admits gzip and the answer is worth it:
// a body of its own (not a file), at least 1 KB, not yet encoded and without a validator (a
// cached representation must keep the one its ETag names).
void CompressForClient(const HttpRequest& request, HttpResponse& answer);

}  // namespace ui
