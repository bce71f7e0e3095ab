#include "platform/html_escape.h"

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

TEST(EscapeHtml, EveryMarkupCharacterBecomesAnEntityAndNothingElseChanges) {
  const struct {
    const char* text;
    const char* escaped;
  } cases[] = {
      {"", ""},
      {"Kitchen 2", "Kitchen 2"},
      {"<script>alert('x')</script>", "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"},
      {"\" onmouseover=\"x", "&quot; onmouseover=&quot;x"},
      {"&amp;", "&amp;amp;"},
      {"Kök & vardagsrum", "Kök &amp; vardagsrum"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EscapeHtml(c.text), c.escaped) << c.text;
    // Long text is scanned eight bytes at a time: each case at every place in such a block.
    for (std::size_t lead = 0; lead <= 8; ++lead) {
      const std::string pad(lead, 'p'), tail(11, 't');
      EXPECT_EQ(EscapeHtml(pad + c.text + tail), pad + c.escaped + tail) << lead << c.text;
    }
  }
}

}  // namespace
}  // namespace platform
