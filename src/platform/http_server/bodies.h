// The body types the HTTP server reads requests into and writes answers from. Internal to the
// server.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/http_server/beast.h"
#include "platform/http_server/body_budget.h"
#include "platform/http_server/multipart_body.h"
#include "platform/http_server/response.h"
#include "platform/unique_fd.h"

namespace platform::http_server_detail {

using RequestParser = http::request_parser<http::string_body>;

// A multipart body, handed to a MultipartReceiver as it arrives: files go to disk as they come.
struct UploadBody {
  struct value_type {
    MultipartLimits limits;
    std::shared_ptr<BudgetCharge> disk;  // what the files take of the disk budget
    std::optional<MultipartReceiver> receiver;
    std::size_t received = 0;  // the body's bytes so far, chunk framing not counted
  };

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(http::header<isRequest, Fields>& head, value_type& body)
        : boundary_(MultipartBoundary(Std(head[http::field::content_type]))), body_(body) {}

    void init(const boost::optional<std::uint64_t>&, error_code& ec) {
      body_.receiver.emplace(boundary_, body_.limits, body_.disk);
      ec = {};
    }

    template <class Buffers>
    std::size_t put(const Buffers& buffers, error_code& ec) {
      std::size_t taken = 0;
      for (const auto buffer : beast::buffers_range_ref(buffers)) {
        const auto status = body_.receiver->Feed(
            std::string_view(static_cast<const char*>(buffer.data()), buffer.size()));
        taken += buffer.size();
        body_.received += buffer.size();
        if (Failed(status, ec)) return taken;
      }
      ec = {};
      return taken;
    }

    void finish(error_code& ec) {
      if (!Failed(body_.receiver->Finish(), ec)) ec = {};
    }

   private:
    static bool Failed(MultipartReceiver::Status status, error_code& ec) {
      switch (status) {
        case MultipartReceiver::Status::kReading:
        case MultipartReceiver::Status::kDone:
          return false;
        case MultipartReceiver::Status::kTooLarge:
          ec = http::error::body_limit;
          return true;
        case MultipartReceiver::Status::kMalformed:
          ec = http::error::unexpected_body;
          return true;
        case MultipartReceiver::Status::kCannotStore:
        case MultipartReceiver::Status::kOverBudget:
          ec = net::error::no_buffer_space;
          return true;
      }
      return true;
    }

    std::string boundary_;
    value_type& body_;
  };
};

using UploadParser = http::request_parser<UploadBody>;

// An answer's text as the handler left it, in pieces, some of them shared with a page kept for
// many answers: each is sent from where it is, none copied into one string.
struct PiecesBody {
  using value_type = std::vector<HttpServerResponse::BodyPiece>;

  static std::uint64_t size(const value_type& body) {
    std::uint64_t total = 0;
    for (const auto& piece : body) total += piece.text.size();
    return total;
  }

  // Every piece at once, so that the head and the pieces go out in one gathered write.
  class writer {
   public:
    using const_buffers_type = std::vector<net::const_buffer>;

    template <bool isRequest, class Fields>
    writer(const http::header<isRequest, Fields>&, const value_type& body) {
      buffers_.reserve(body.size());
      for (const auto& piece : body) buffers_.emplace_back(piece.text.data(), piece.text.size());
    }

    void init(error_code& ec) { ec = {}; }

    boost::optional<std::pair<const_buffers_type, bool>> get(error_code& ec) {
      ec = {};
      if (given_ || buffers_.empty()) return boost::none;
      given_ = true;
      return std::make_pair(buffers_, false);
    }

   private:
    const_buffers_type buffers_;
    bool given_ = false;
  };
};

// A file that many answers send (SharedFiles), each answer reading it with pread at its own
// offset, so none moves another's place in it.
struct SharedFileBody {
  struct value_type {
    std::shared_ptr<const UniqueFd> file;
    std::uint64_t size = 0;  // what the answer sends of it, from its start
  };

  static std::uint64_t size(const value_type& body) { return body.size; }

  class writer {
   public:
    using const_buffers_type = net::const_buffer;

    template <bool isRequest, class Fields>
    writer(const http::header<isRequest, Fields>&, const value_type& body) : body_(body) {}

    void init(error_code& ec) { ec = {}; }

    boost::optional<std::pair<const_buffers_type, bool>> get(error_code& ec) {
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
        ec = got < 0 ? error_code(errno, boost::system::system_category())
                     : error_code(http::error::short_read);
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

}  // namespace platform::http_server_detail
