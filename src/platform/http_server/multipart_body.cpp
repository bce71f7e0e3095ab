/*
 * Cuts a form body into parts with a small state machine that runs on whatever bytes have arrived.
 * Feed appends to pending_ and repeats Step until it lacks bytes or the status leaves kReading.
 * Each stage erases what it has used and picks the next, so a part goes from its delimiter to
 * ReadHead, which opens field_ or file_, then through ReadContent and Keep to EndPart, which files
 * it away. The status never returns to kReading. The caller feeds everything, calls Finish, and
 * then takes the results.
 */
#include "platform/http_server/multipart_body.h"

#include <exception>
#include <utility>

#include "platform/ignoring_case.h"

namespace platform {
namespace {

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The value of `name` among the ";"-separated parameters of a header value, unquoted.
std::string Parameter(std::string_view header, std::string_view name) {
  // In `form-data; name="a;b"` the first piece has no "=" and is passed over. The second runs to
  // the end, because the ";" inside the quotes does not close it, and gives a;b.
  std::size_t at = 0;
  while (at < header.size()) {
    std::size_t end = at;
    bool quoted = false;
    while (end < header.size() && (quoted || header[end] != ';')) {
      if (header[end] == '"') quoted = !quoted;
      ++end;
    }
    const std::string_view piece = Trim(header.substr(at, end - at));
    const auto equals = piece.find('=');
    if (equals != std::string_view::npos &&
        EqualsIgnoringCase(Trim(piece.substr(0, equals)), name)) {
      std::string_view value = Trim(piece.substr(equals + 1));
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      return std::string(value);
    }
    at = end + 1;
  }
  return {};
}

// A part's head longer than this is no head.
constexpr std::size_t kMaxPartHead = 16 * 1024;

// Reads the head of one part into its name, file name and content type; false when malformed.
bool ReadPartHead(std::string_view head, std::string& name, std::string& filename,
                  std::string& content_type) {
  while (!head.empty()) {
    const auto end = head.find("\r\n");
    const std::string_view line = head.substr(0, end);
    // Without a further CRLF the line is the rest of the head, and the emptied view ends the loop.
    head = end == std::string_view::npos ? std::string_view() : head.substr(end + 2);
    const auto colon = line.find(':');
    // One line without a colon condemns the whole head, while headers with other names are passed
    // over.
    if (colon == std::string_view::npos) return false;
    const std::string_view field = Trim(line.substr(0, colon));
    const std::string_view value = Trim(line.substr(colon + 1));
    if (EqualsIgnoringCase(field, "Content-Disposition")) {
      name = Parameter(value, "name");
      filename = Parameter(value, "filename");
    } else if (EqualsIgnoringCase(field, "Content-Type")) {
      content_type = std::string(value);
    }
  }
  return true;
}

}  // namespace

// Without parameters the boundary is "", just as for another type, and the receiver's constructor
// turns that into kMalformed.
std::string MultipartBoundary(std::string_view content_type) {
  const auto semicolon = content_type.find(';');
  if (!EqualsIgnoringCase(Trim(content_type.substr(0, semicolon)), "multipart/form-data") ||
      semicolon == std::string_view::npos) {
    return {};
  }
  return Parameter(content_type.substr(semicolon + 1), "boundary");
}

// between_ is built from delimiter_, which works because delimiter_ is declared first in the
// class: members are initialised in that order.
MultipartReceiver::MultipartReceiver(std::string boundary, MultipartLimits limits,
                                     std::shared_ptr<BudgetCharge> disk)
    : delimiter_("--" + boundary),
      between_("\r\n" + delimiter_),
      limits_(limits),
      disk_(std::move(disk)) {
  if (boundary.empty()) status_ = Status::kMalformed;
}

MultipartReceiver::Status MultipartReceiver::Feed(std::string_view bytes) {
  if (status_ != Status::kReading) return status_;
  pending_.append(bytes);
  while (status_ == Status::kReading && Step()) {
  }
  return status_;
}

MultipartReceiver::Status MultipartReceiver::Finish() {
  // Only a body still being read is cut short; kDone and earlier failures pass through unchanged.
  if (status_ == Status::kReading) status_ = Status::kMalformed;
  return status_;
}

bool MultipartReceiver::Step() {
  switch (stage_) {
    case Stage::kPreamble:
      if (pending_.size() < delimiter_.size()) return false;
      // The body has to open with the delimiter itself, since text before it is refused. Nothing
      // is judged until enough bytes are there to compare.
      if (!pending_.starts_with(delimiter_)) {
        status_ = Status::kMalformed;
        return false;
      }
      pending_.erase(0, delimiter_.size());
      stage_ = Stage::kAfterDelimiter;
      return true;
    case Stage::kAfterDelimiter:
      // Two bytes tell the closing "--" from the CRLF that leads into another part, so a lone "-"
      // or CR has to wait.
      if (pending_.size() < 2) return false;
      if (pending_.starts_with("--")) {
        status_ = Status::kDone;
        pending_.clear();
        return false;
      }
      if (!pending_.starts_with("\r\n")) {
        status_ = Status::kMalformed;
        return false;
      }
      pending_.erase(0, 2);
      stage_ = Stage::kHead;
      return true;
    case Stage::kHead:
      return ReadHead();
    case Stage::kContent:
      return ReadContent();
  }
  return false;
}

bool MultipartReceiver::ReadHead() {
  std::string name, filename, content_type;
  std::size_t content_at = 0;
  // A part without headers starts its content at once.
  if (pending_.starts_with("\r\n")) {
    content_at = 2;
  } else {
    const auto head_end = pending_.find("\r\n\r\n");
    if (head_end == std::string::npos) {
      // Bounds what may pile up in pending_ while the blank line that ends the head has not come.
      if (pending_.size() > kMaxPartHead) status_ = Status::kMalformed;
      return false;
    }
    if (!ReadPartHead(std::string_view(pending_).substr(0, head_end), name, filename,
                      content_type)) {
      status_ = Status::kMalformed;
      return false;
    }
    content_at = head_end + 4;
  }
  // The file name alone decides the kind of part: one with filename="" becomes a plain field, and
  // its content type is dropped.
  if (filename.empty()) {
    field_ = MultipartField{std::move(name), {}};
  } else {
    try {
      // The file holds the charge for its bytes: given back when its last copy goes, once the
      // file is removed.
      struct Charged {
        explicit Charged(std::shared_ptr<BudgetCharge> charge) : charge(std::move(charge)) {}
        // Declared before the file so that it is destroyed after it: members go in reverse order.
        std::shared_ptr<BudgetCharge> charge;
        TemporaryFile file;
      };
      const auto charged = std::make_shared<Charged>(disk_);
      // This pointer leads to the file but shares ownership of the whole Charged, so each copy of
      // the upload keeps the charge alive too.
      stored_ = std::shared_ptr<TemporaryFile>(charged, &charged->file);
    } catch (const std::exception&) {
      status_ = Status::kCannotStore;
      return false;
    }
    file_ = HttpUpload{std::move(name), std::move(filename), std::move(content_type), stored_};
  }
  pending_.erase(0, content_at);
  stage_ = Stage::kContent;
  return true;
}

bool MultipartReceiver::ReadContent() {
  // The CRLF before the delimiter belongs to the delimiter, not to the content. An empty part
  // therefore matches at 0, and Keep ignores the empty piece.
  const auto end = pending_.find(between_);
  if (end == std::string::npos) {
    // The tail may be the start of the delimiter: it waits for the next bytes.
    if (pending_.size() >= between_.size()) {
      // With boundary "b", between_ has 5 bytes. If pending_ holds "hello" CR LF "-", 8 bytes,
      // then 8 - 4 = 4 are sure: "hell" is kept and the last 4 wait, as they could still grow into
      // the delimiter.
      const std::size_t sure = pending_.size() - (between_.size() - 1);
      Keep(std::string_view(pending_).substr(0, sure));
      pending_.erase(0, sure);
    }
    return false;
  }
  Keep(std::string_view(pending_).substr(0, end));
  // Keep reports failure only through status_. Without this test a part that was cut short would
  // be filed as complete.
  if (status_ != Status::kReading) return false;
  EndPart();
  pending_.erase(0, end + between_.size());
  stage_ = Stage::kAfterDelimiter;
  return true;
}

void MultipartReceiver::Keep(std::string_view content) {
  if (content.empty()) return;
  if (field_) {
    // Checked before appending, so the value never grows past the cap; exactly max_field bytes are
    // still accepted.
    if (field_->value.size() + content.size() > limits_.max_field) {
      status_ = Status::kTooLarge;
      return;
    }
    field_->value.append(content);
    return;
  }
  if (stored_->Size() + content.size() > limits_.max_file) {
    status_ = Status::kTooLarge;
    return;
  }
  // The size check comes first, so a piece refused as too large takes nothing from the budget.
  if (disk_ && !disk_->Take(content.size())) {
    status_ = Status::kOverBudget;
    return;
  }
  if (!stored_->Append(content)) status_ = Status::kCannotStore;
}

void MultipartReceiver::EndPart() {
  if (field_) fields_.push_back(std::move(*field_));
  if (file_) files_.push_back(std::move(*file_));
  // Moving out of an optional leaves it engaged. Without the reset, Keep would take the next file
  // part's content for this field's.
  field_.reset();
  file_.reset();
  stored_.reset();
}

}  // namespace platform
