// The largest event a page really sends: the daemon settings panel, the view with the most text,
// with every text field and text area of the page typed full, all carried by one event. It must
// fit the event post's size cap, so that no real event is ever refused as too large.
#include <gtest/gtest.h>

#include <string>

#include "admin/daemon/daemon_settings_fixture.h"
#include "ui/session_host.h"

namespace admintest {
namespace {

TEST_F(DaemonSettingsTest, TheLargestEventFitsThePostCap) {
  admin::MDSettings& panel = OpenPanel();
  // Every text entry of the page, typed full with characters of three bytes each in UTF-8 (the
  // browser's JSON keeps them raw), as the browser carries changed values.
  nlohmann::json values = nlohmann::json::object();
  std::size_t entries = 0;
  for (int number = 1; number < 100000; ++number) {
    const auto* entry = dynamic_cast<const ui::TextEntry*>(
        CurrentSession().FindWidget("w" + std::to_string(number)));
    if (entry == nullptr) continue;
    std::string text;
    for (std::size_t i = 0; i < entry->MaxLength(); ++i) text += "\u20ac";
    values[entry->Id()] = text;
    ++entries;
  }
  EXPECT_GE(entries, 14u);  // the panel's eleven fields and three hooks at least
  const nlohmann::json message = {{"token", CurrentSession().PageToken()},
                                  {"seq", 1},
                                  {"ev", {{"id", panel.Button6.Id()}, {"type", "md"}}},
                                  {"values", values}};
  const std::size_t size = message.dump().size();
  RecordProperty("largest_event_bytes", static_cast<int>(size));
  EXPECT_LE(size, ui::kMaxEventPost);
  EXPECT_EQ(browser.PostRaw(CurrentSession(), message).status, 200);
}

}  // namespace
}  // namespace admintest
