// libcurl set-up shared by the HTTP and SMTP clients.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>

namespace platform::curl {

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct MimeDeleter {
  void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;
using Mime = std::unique_ptr<curl_mime, MimeDeleter>;

// A new easy handle (curl_global_init runs once, on first use), set up for use from any thread;
// null when libcurl cannot make one.
Easy NewEasy();

// Appends `line` to `list`; false when libcurl is out of memory.
bool Append(Slist& list, const std::string& line);

// The text for a failed transfer: libcurl's detail when it has one, else its code's text.
std::string ErrorText(CURLcode code, const char* detail);

}  // namespace platform::curl
