/*
 * Creates libcurl handles, extends string lists and picks error texts.
 */
#include "platform/curl_handle.h"

#include <mutex>

namespace platform::curl {

Easy NewEasy() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  Easy easy(curl_easy_init());
  // Signals would be unsafe with several transfers on several threads.
  if (easy) curl_easy_setopt(easy.get(), CURLOPT_NOSIGNAL, 1L);
  return easy;
}

bool Append(Slist& list, const std::string& line) {
  curl_slist* longer = curl_slist_append(list.get(), line.c_str());
  // `list` still owns its unchanged entries here.
  if (!longer) return false;
  (void)list.release();
  // The longer list contains the old nodes, so ownership was released first; otherwise reset would
  // free them.
  list.reset(longer);
  return true;
}

std::string ErrorText(CURLcode code, const char* detail) {
  if (detail && *detail) return detail;
  return curl_easy_strerror(code);
}

}  // namespace platform::curl
