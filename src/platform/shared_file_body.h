// A body type of the server's: a file shared by many answers (SharedFiles), each answer reading
// it with pread at its own offset, so none moves another's place in it.
#pragma once

#include <unistd.h>

#include <boost/beast/http.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <utility>

#include "platform/unique_fd.h"

namespace platform {

struct SharedFileBody {
  struct value_type {
    std::shared_ptr<const UniqueFd> file;
    std::uint64_t size = 0;  // what the answer sends of it, from its start
  };

  static std::uint64_t size(const value_type& body) { return body.size; }

  class writer {
   public:
    using const_buffers_type = boost::asio::const_buffer;

    template <bool isRequest, class Fields>
    writer(const boost::beast::http::header<isRequest, Fields>&, const value_type& body)
        : body_(body) {}

    void init(boost::system::error_code& ec) { ec = {}; }

    boost::optional<std::pair<const_buffers_type, bool>> get(boost::system::error_code& ec) {
      ec = {};
      if (offset_ >= body_.size) return boost::none;
      const std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer_, body_.size - offset_));
      ssize_t got;
      do {
        got = ::pread(body_.file->Get(), buffer_, want, static_cast<off_t>(offset_));
      } while (got < 0 && errno == EINTR);
      if (got <= 0) {
        // Cut short since the answer began: the client sees the answer end early.
        ec = got < 0 ? boost::system::error_code(errno, boost::system::system_category())
                     : boost::system::error_code(boost::beast::http::error::short_read);
        return boost::none;
      }
      offset_ += static_cast<std::uint64_t>(got);
      return std::make_pair(const_buffers_type(buffer_, static_cast<std::size_t>(got)),
                            offset_ < body_.size);
    }

   private:
    const value_type& body_;
    std::uint64_t offset_ = 0;
    char buffer_[4096];  // as much as the server's file answers read at a time before
  };
};

}  // namespace platform
