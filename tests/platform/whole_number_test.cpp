/*
 * Pins down how doubles become integers of a chosen type, in two forms: one refuses what does not
 * fit, the other clamps it to the nearest end. Both drop the fraction toward zero before the range
 * counts, and both take optional bounds narrower than the type.
 */
#include "platform/whole_number.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace platform {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The limits apply to the truncated value: 2147483647.5 becomes 2147483647 and fits an int, while
// 2147483648.0 is one too many and gives no value.
TEST(WholeNumber, RefusesWhatTheTargetCannotHold) {
  const struct {
    double value;
    std::optional<int> expected;
  } cases[] = {
      {0, 0},
      {41.9, 41},
      {-41.9, -41},
      {2147483647.5, 2147483647},
      {-2147483648.9, -2147483648},
      {2147483648.0, std::nullopt},
      {-2147483649.0, std::nullopt},
      {3e9, std::nullopt},
      {1e300, std::nullopt},
      {kNaN, std::nullopt},
      {kInf, std::nullopt},
      {-kInf, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(WholeNumber<int>(c.value), c.expected) << c.value;
  EXPECT_EQ(WholeNumber<int>(65536, 1, 65535), std::nullopt);
  // 0.5 truncates to 0, which is below the lower bound of 1.
  EXPECT_EQ(WholeNumber<int>(0.5, 1, 65535), std::nullopt);
  // -0.5 truncates to 0, so even an unsigned type can hold it; -1 cannot be held.
  EXPECT_EQ(WholeNumber<std::uint8_t>(-0.5), 0);
  EXPECT_EQ(WholeNumber<std::uint8_t>(-1), std::nullopt);
  // The largest 64-bit value is about 9.22e18, so 9.3e18 is just past it.
  EXPECT_EQ(WholeNumber<std::int64_t>(9.3e18), std::nullopt);
  EXPECT_EQ(WholeNumber<std::int64_t>(-9223372036854775808.0),
            std::numeric_limits<std::int64_t>::min());
}

TEST(WholeNumber, SaturatedHoldsToTheEnds) {
  const struct {
    double value;
    std::int64_t expected;
  } cases[] = {
      {250.7, 250}, {251, 250}, {1e300, 250}, {kInf, 250}, {-0.5, 0},
      {-1e300, 0},  {-kInf, 0}, {kNaN, 0},    {99.9, 99},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SaturatedWholeNumber<std::int64_t>(c.value, 0, 250), c.expected) << c.value;
  }
  EXPECT_EQ(SaturatedWholeNumber<int>(99999999991.0), std::numeric_limits<int>::max());
  EXPECT_EQ(SaturatedWholeNumber<int>(-99999999991.0), std::numeric_limits<int>::min());
  // NaN goes to the lower bound, not to zero.
  EXPECT_EQ(SaturatedWholeNumber<std::int64_t>(kNaN, 5, 10), 5);
}

}  // namespace
}  // namespace platform
