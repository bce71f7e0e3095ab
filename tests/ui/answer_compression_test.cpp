// Event answers go compressed to a browser that takes gzip, and read back to the same answer.
#include "ui/answer_compression.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/gunzip.h"
#include "ui_fixture.h"

namespace uitest {
namespace {

// The button's action writes text_length_ letters into the label, so a test sets the size of the
// next answer by changing text_length_ before it calls Press. The action reads the length when it
// runs, not when the page is built.
class AnswerCompressionTest : public UiTest {
 protected:
  void SetUp() override {
    session_ = Open([this](ui::Page& page) {
      button_ = std::make_unique<ui::Button>(&page);
      label_ = std::make_unique<ui::Label>(&page);
      button_->Action = [this] { label_->SetText(std::string(text_length_, 'x')); };
    });
  }
  void TearDown() override {
    // The widgets die by hand inside the session's scope, while session_ still holds the session
    // they belong to.
    ui::Session::Scope scope(session_.get());
    label_.reset();
    button_.reset();
  }
  // The press numbered `seq`, as a browser sending `accept_encoding` posts it.
  ui::HttpResponse Press(std::uint64_t seq, const std::string& accept_encoding) {
    ui::HttpRequest r;
    r.method = "POST";
    r.path = "/ui/event";
    r.cookies["lvsid"] = session_->Identifier();
    r.headers.emplace("host", "10.77.0.1:8080");
    // An empty argument sends no Accept-Encoding header at all, which differs from sending one
    // with an empty value.
    if (!accept_encoding.empty()) r.headers.emplace("accept-encoding", accept_encoding);
    r.headers.emplace(ui::kTokenHeader, session_->PageToken());
    r.body = nlohmann::json(
                 {{"seq", seq}, {"ev", Ev(*button_, "ac")}, {"values", nlohmann::json::object()}})
                 .dump();
    ui::HttpResponse answer;
    EXPECT_TRUE(host_.Handle(r, answer));
    return answer;
  }

  std::shared_ptr<TestSession> session_;
  std::unique_ptr<ui::Button> button_;
  std::unique_ptr<ui::Label> label_;
  std::size_t text_length_ = 20000;
};

TEST_F(AnswerCompressionTest, ALargeAnswerGoesCompressedAndReadsBackToTheSameAnswer) {
  const ui::HttpResponse plain = Press(1, "");
  ASSERT_EQ(plain.status, 200);
  EXPECT_EQ(plain.GetHeader("Content-Encoding"), "");
  // The repeat gets the stored answer, so both carry the same text.
  const ui::HttpResponse zipped = Press(1, "gzip, deflate, br");
  ASSERT_EQ(zipped.status, 200);
  EXPECT_EQ(zipped.GetHeader("Content-Encoding"), "gzip");
  EXPECT_EQ(zipped.GetHeader("Vary"), "Accept-Encoding");
  // 20000 equal letters shrink to far less than a tenth under gzip, so the bound leaves wide room
  // for the rest of the answer.
  EXPECT_LT(zipped.body.size(), plain.body.size() / 10);
  EXPECT_EQ(testsupport::Gunzip(zipped.body), plain.body);
}

TEST_F(AnswerCompressionTest, SmallAnswersAndRefusingClientsGetThePlainBody) {
  text_length_ = 10;
  EXPECT_EQ(Press(1, "gzip").GetHeader("Content-Encoding"), "");
  text_length_ = 20000;
  // In HTTP a quality of 0 means "not acceptable". The header names gzip and still refuses it, so
  // looking for the word alone would compress wrongly here.
  const ui::HttpResponse refused = Press(2, "gzip;q=0, identity");
  EXPECT_EQ(refused.GetHeader("Content-Encoding"), "");
  EXPECT_NE(refused.body.find(std::string(20000, 'x')), std::string::npos);
}

TEST(CompressForClient, LeavesFilesEncodedBodiesAndValidatedAnswersAlone) {
  ui::HttpRequest request;
  request.headers.emplace("accept-encoding", "gzip");
  // 5000 equal letters would shrink greatly, so an unchanged body shows that the kind of answer
  // decided, not a poor gain.
  const std::string body(5000, 'y');
  ui::HttpResponse file;
  file.body = body;
  // The body stays set beside the file, so compression that overlooked the file would show as a
  // changed body.
  file.file = std::make_shared<platform::UniqueFd>();
  ui::HttpResponse validated;
  validated.body = body;
  validated.SetHeader("ETag", "\"abc\"");
  ui::HttpResponse encoded;
  encoded.body = body;
  encoded.SetHeader("Content-Encoding", "br");
  for (ui::HttpResponse* answer : {&file, &validated, &encoded}) {
    ui::CompressForClient(request, *answer);
    EXPECT_EQ(answer->body, body);
    EXPECT_EQ(answer->GetHeader("Vary"), "");
  }
}

}  // namespace
}  // namespace uitest
