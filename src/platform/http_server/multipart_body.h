// Splits a "multipart/form-data" body as it arrives, so that no uploaded file is ever whole in
// memory: plain fields are kept in memory, each file part goes to a temporary file of its own.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http_server/body_budget.h"
#include "platform/http_server/request.h"
#include "platform/temporary_file.h"

namespace platform {

// The boundary named by a "multipart/form-data" content type, "" for any other type.
std::string MultipartBoundary(std::string_view content_type);

struct MultipartLimits {
  std::size_t max_file = 10 * 1024 * 1024;  // the content of one file part
  std::size_t max_field = 1024 * 1024;      // the value of one plain field
};

// A plain field of a multipart body.
struct MultipartField {
  std::string name;
  std::string value;
};

class MultipartReceiver {
 public:
  // kCannotStore: a file could not be made or written; kOverBudget: `disk` had no room for it.
  enum class Status { kReading, kDone, kMalformed, kTooLarge, kCannotStore, kOverBudget };

  // The files' bytes are taken from `disk`, when given, before they are written, and given back
  // once the receiver and every file it made are gone.
  MultipartReceiver(std::string boundary, MultipartLimits limits,
                    std::shared_ptr<BudgetCharge> disk = nullptr);

  // Takes the next bytes of the body, in pieces of any size. Once the status is no longer
  // kReading, what follows is ignored (after the closing delimiter: the epilogue).
  Status Feed(std::string_view bytes);
  // The body has ended: kMalformed when the closing delimiter never came.
  Status Finish();

  // Once done: the plain fields and the file parts (those with a file name), in body order.
  std::vector<MultipartField> TakeFields() { return std::move(fields_); }
  std::vector<HttpUpload> TakeFiles() { return std::move(files_); }

 private:
  enum class Stage { kPreamble, kAfterDelimiter, kHead, kContent };

  // Each takes what it can from `pending_`; false when more bytes are needed.
  bool Step();
  bool ReadHead();
  bool ReadContent();
  void Keep(std::string_view content);
  void EndPart();

  std::string delimiter_;  // "--" boundary
  std::string between_;    // CRLF "--" boundary: ends a part's content
  MultipartLimits limits_;
  std::shared_ptr<BudgetCharge> disk_;
  Status status_ = Status::kReading;
  Stage stage_ = Stage::kPreamble;
  std::string pending_;
  // The part being read.
  std::optional<HttpUpload> file_;
  std::optional<MultipartField> field_;
  std::shared_ptr<TemporaryFile> stored_;
  std::vector<MultipartField> fields_;
  std::vector<HttpUpload> files_;
};

}  // namespace platform
