#include "platform/html_escape.h"

#include <gtest/gtest.h>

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
  for (const auto& c : cases) EXPECT_EQ(EscapeHtml(c.text), c.escaped) << c.text;
}

}  // namespace
}  // namespace platform
