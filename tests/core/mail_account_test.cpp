#include "mobile/mail_account.h"

#include <gtest/gtest.h>

namespace mobile {
namespace {

TEST(MailAccount, StoredPortOutsideTheRangeFallsBackToTheStandardOne) {
  const std::pair<const char*, int> cases[] = {{"2525", 2525}, {"465.9", 465}, {"65535", 65535},
                                               {"3e9", 25},    {"-3e9", 25},   {"65536", 25},
                                               {"0", 25},      {"", 25},       {"1e300", 25}};
  for (const auto& [port, expected] : cases) {
    xml::Document store = xml::Document::Parse("<emails smtp=\"mail.example.org\"/>");
    xml::Node emails = store.SelectFirst("//emails");
    emails.SetAttribute("port", port);
    EXPECT_EQ(MailAccount(emails, false).port, expected) << port;
  }
}

}  // namespace
}  // namespace mobile
