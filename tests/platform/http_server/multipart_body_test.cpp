// The multipart receiver: the same parts however the body is cut into pieces, files on disk,
// and the caps and framing errors.
#include "platform/http_server/multipart_body.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_folder.h"

namespace platform {
namespace {

using Status = MultipartReceiver::Status;

// Without the two dashes that come before it in the body: the delimiter lines in kBody read
// "--XyZ".
constexpr const char* kBoundary = "XyZ";

// A field, a file whose content holds near-delimiters, a part without headers, an epilogue.
const std::string kBody =
    "--XyZ\r\nContent-Disposition: form-data; name=\"event\"\r\n\r\n{\"a\":1}\r\n"
    "--XyZ\r\nContent-Disposition: form-data; name=\"f1\"; filename=\"lights.xml\"\r\n"
    "Content-Type: text/xml\r\n\r\n<x>\r\n--XY\r\n--Xy</x>\r\n--\r\n"
    "--XyZ\r\n\r\nbare\r\n"
    "--XyZ--\r\nepilogue --XyZ";

// What is left once the receiver itself is gone: the parts are taken out of it, so a Received is
// what keeps the stored files on disk.
struct Received {
  Status status;
  std::vector<MultipartField> fields;
  std::vector<HttpUpload> files;
};

// Feeds the body in pieces of `piece` bytes, the last one shorter where it doesn't divide evenly.
// `piece` must not be 0, or `at` would never move on.
Received Receive(const std::string& body, std::size_t piece, MultipartLimits limits = {},
                 std::shared_ptr<BudgetCharge> disk = nullptr) {
  MultipartReceiver receiver(kBoundary, limits, std::move(disk));
  Status status = Status::kReading;
  for (std::size_t at = 0; at < body.size() && status == Status::kReading; at += piece) {
    status = receiver.Feed(std::string_view(body).substr(at, piece));
  }
  // Asked even when Feed has stopped early, and its answer replaces Feed's: a cap or framing error
  // met on the way has to be told again here, or the tests below would miss it.
  status = receiver.Finish();
  return {status, receiver.TakeFields(), receiver.TakeFiles()};
}

TEST(MultipartReceiver, SamePartsHoweverTheBodyIsCut) {
  // One byte at a time cuts every delimiter and line end at each possible place; the whole body at
  // once cuts none.
  for (const std::size_t piece : {kBody.size(), std::size_t{1}, std::size_t{2}, std::size_t{5},
                                  std::size_t{7}, std::size_t{64}}) {
    SCOPED_TRACE(piece);
    const Received got = Receive(kBody, piece);
    ASSERT_EQ(got.status, Status::kDone);
    ASSERT_EQ(got.fields.size(), 2u);
    EXPECT_EQ(got.fields[0].name, "event");
    EXPECT_EQ(got.fields[0].value, "{\"a\":1}");
    // The part without headers has no name, yet counts as a field, not a file.
    EXPECT_EQ(got.fields[1].name, "");
    EXPECT_EQ(got.fields[1].value, "bare");
    ASSERT_EQ(got.files.size(), 1u);
    EXPECT_EQ(got.files[0].name, "f1");
    EXPECT_EQ(got.files[0].filename, "lights.xml");
    EXPECT_EQ(got.files[0].content_type, "text/xml");
    // The line end before the real delimiter belongs to the delimiter, so the content stops at its
    // own last two dashes.
    EXPECT_EQ(got.files[0].Content(), "<x>\r\n--XY\r\n--Xy</x>\r\n--");
    EXPECT_EQ(got.files[0].Size(), 23u);
  }
}

TEST(MultipartReceiver, StoredFilesGoWithTheirLastHolder) {
  std::filesystem::path stored;
  {
    const Received got = Receive(kBody, 3);
    ASSERT_EQ(got.files.size(), 1u);
    // Copied out, as the path is still needed after `got` has gone.
    stored = got.files[0].file->Path();
    EXPECT_TRUE(std::filesystem::exists(stored));
    EXPECT_EQ(std::filesystem::status(stored).permissions() & std::filesystem::perms::others_all,
              std::filesystem::perms::none);
  }
  EXPECT_FALSE(std::filesystem::exists(stored));
}

// The file's 23 bytes are taken from the budget (30 per address, 60 in all) before they are
// written, and given back only once the file is gone.
TEST(MultipartReceiver, FilesHoldTheirBytesInTheDiskBudgetUntilTheyGo) {
  const auto budget = std::make_shared<BodyBudget>(BodyBudget::Held::kOnDisk, 60, 30);
  const auto receive = [&] {
    return Receive(kBody, 5, {}, std::make_shared<BudgetCharge>(budget, "a"));
  };
  // Takes the whole 60 bytes as two addresses' full 30, so a single byte still held by anyone
  // makes it fail.
  const auto all_free = [&] {
    const bool free = budget->Take(30, "a") && budget->Take(30, "b");
    budget->Give(30, "a");
    budget->Give(30, "b");
    return free;
  };
  {
    const Received got = receive();
    ASSERT_EQ(got.status, Status::kDone);
    ASSERT_EQ(got.files.size(), 1u);
    // With 23 of the address's 30 bytes held, 8 more would make 31 and are refused, while 7 make
    // exactly 30.
    EXPECT_FALSE(budget->Take(8, "a"));
    EXPECT_TRUE(budget->Take(7, "a"));
    budget->Give(7, "a");
  }
  EXPECT_TRUE(all_free());

  // Past the address's cap, then past the total: refused, the part's file removed and its bytes
  // given back.
  const testsupport::TempFolder folder;
  // Points temporary files at an empty folder of the test's own, where any file left behind shows.
  const testsupport::ScopedEnv tmpdir("TMPDIR", folder.Path().c_str());
  // 8 + 23 = 31 is past the address's 30, though far below the total.
  ASSERT_TRUE(budget->Take(8, "a"));
  EXPECT_EQ(receive().status, Status::kOverBudget);
  EXPECT_TRUE(std::filesystem::is_empty(folder.Path()));
  budget->Give(8, "a");
  // Now "a" holds nothing and its 23 bytes would fit its own cap, but 30 + 8 + 23 = 61 is past the
  // total of 60.
  ASSERT_TRUE(budget->Take(30, "b"));
  ASSERT_TRUE(budget->Take(8, "c"));
  EXPECT_EQ(receive().status, Status::kOverBudget);
  EXPECT_TRUE(std::filesystem::is_empty(folder.Path()));
  budget->Give(30, "b");
  budget->Give(8, "c");
  EXPECT_TRUE(all_free());
}

TEST(MultipartReceiver, CapsAndFramingErrors) {
  // The file has 23 bytes, the event field 7: a part of exactly its cap is taken.
  const struct {
    // The file cap comes first, then the field cap.
    MultipartLimits limits;
    Status status;
  } kCaps[] = {
      {{23, 7}, Status::kDone},
      {{22, 7}, Status::kTooLarge},
      {{23, 6}, Status::kTooLarge},
  };
  for (const auto& c : kCaps) {
    // A cap must hold alike whether a part's content trickles in or comes in one piece.
    for (const std::size_t piece : {std::size_t{1}, kBody.size()}) {
      EXPECT_EQ(Receive(kBody, piece, c.limits).status, c.status)
          << "file cap " << c.limits.max_file << ", field cap " << c.limits.max_field << ", piece "
          << piece;
    }
  }
  // The first body breaks no rule while it is read: only Finish can tell that its closing
  // delimiter never came. Text before the first delimiter is refused, though kBody's epilogue
  // after the last is accepted.
  const struct {
    const char* why;
    std::string body;
  } kMalformed[] = {
      {"no closing delimiter", kBody.substr(0, kBody.find("--XyZ--"))},
      {"a preamble", "junk\r\n" + kBody},
      {"another boundary", "--Other\r\n\r\nx\r\n--Other--"},
      {"a head line without a colon", "--XyZ\r\nbroken\r\n\r\nx\r\n--XyZ--"},
      {"an endless head", "--XyZ\r\nX-A: " + std::string(20000, 'a')},
      {"no line end after the delimiter", "--XyZ junk"},
  };
  for (const auto& c : kMalformed) {
    EXPECT_EQ(Receive(c.body, 9).status, Status::kMalformed) << c.why;
  }
}

}  // namespace
}  // namespace platform
