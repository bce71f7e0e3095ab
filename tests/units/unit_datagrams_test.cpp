/*
 * Checks how datagrams from units are told apart and read. A lookup reply has seven fields parted
 * by slashes, and the MAC, port and type are taken from it; a reply that breaks the form yields an
 * empty optional, not a partly filled result. The formatter writes the same form, so its text must
 * parse back to the same values.
 */
#include "units/unit_datagrams.h"

#include <gtest/gtest.h>

#include <vector>

namespace units {
namespace {

TEST(UnitLookupReply, ParseTable) {
  struct Case {
    std::string data;
    std::optional<UnitLookupReply> reply;
  };
  // The port is read as a leading number and written back plainly, so 01000 becomes 1000 and "
  // 65535.9" becomes 65535. Values outside 1 to 65535 are refused, even one too long for an
  // integer type. The marker must match as a whole word in any case, and an empty type is allowed
  // while an empty MAC is not.
  const std::vector<Case> cases = {
      {"A0.4.163.1.2.255/1000/x/x/Lumivant/LED5.2/x",
       UnitLookupReply{"0.4.163.1.2.255", "1000", "LED5.2"}},
      {"a00:04:a3:01:02:ff/01000/x/x/LUMIVANT/PoE1.0/",
       UnitLookupReply{"00:04:a3:01:02:ff", "1000", "PoE1.0"}},
      {"A1-2/1001x/x/x/lumivant//x", UnitLookupReply{"1-2", "1001", ""}},
      {"A1-2/ 65535.9/x/x/lumivant//x", UnitLookupReply{"1-2", "65535", ""}},
      // A port field without a leading number, or one that is no port.
      {"A1-2/x1001/x/x/lumivant//x", std::nullopt},
      {"A1-2//x/x/lumivant//x", std::nullopt},
      {"A1-2/-1001/x/x/lumivant//x", std::nullopt},
      {"A1-2/0/x/x/lumivant//x", std::nullopt},
      {"A1-2/65536/x/x/lumivant//x", std::nullopt},
      {"A1-2/99999999999999999999/x/x/lumivant//x", std::nullopt},
      {"A0.4/1000/x/x/Lumivant/LED5.2/x/", std::nullopt},  // eight fields
      {"A0.4/1000/x/x/Lumivant/LED5.2", std::nullopt},     // six fields
      {"A0.4/1000/x/x/LumivantX/LED5.2/x", std::nullopt},  // longer marker
      {"A0.4/1000/x/x/Lumivan/LED5.2/x", std::nullopt},
      {"Ax' or '1'='1/1000/x/x/Lumivant/LED5.2/x", std::nullopt},  // hostile MAC
      {"A/1000/x/x/Lumivant/LED5.2/x", std::nullopt},              // empty MAC
      {"A" + std::string(33, '1') + "/1000/x/x/Lumivant/LED5.2/x", std::nullopt},
      {"A0.4/1000/x/x/Lumivant/LED5.2-much-too-long/x", std::nullopt},
      {"A0.4/1000/x/x/Lumivant/LED\x01/x", std::nullopt},
      {"X", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseUnitLookupReply(c.data), c.reply) << c.data;
}

TEST(UnitLookupReply, FormatRoundTrips) {
  const std::string text = FormatUnitLookupReply("0.4.163.1.2.3", 1000, "CCD3.1", "a", "b", "c");
  EXPECT_EQ(text, "A0.4.163.1.2.3/1000/a/b/Lumivant/CCD3.1/c");
  EXPECT_EQ(ParseUnitLookupReply(text), (UnitLookupReply{"0.4.163.1.2.3", "1000", "CCD3.1"}));
}

TEST(UnitEventDatagram, PrefixInAnyCase) {
  EXPECT_TRUE(IsUnitEventDatagram("cmd=1"));
  EXPECT_TRUE(IsUnitEventDatagram("CMD="));
  EXPECT_TRUE(IsUnitEventDatagram("Btn=3"));
  EXPECT_FALSE(IsUnitEventDatagram("cmd"));
  // The prefix must stand unbroken at the start.
  EXPECT_FALSE(IsUnitEventDatagram("bt n=1"));
  EXPECT_TRUE(LooksLikeLookupReply("a"));
  // 0xfe is 254, the first byte of a command frame, so the first byte is enough to tell the two
  // apart.
  EXPECT_FALSE(LooksLikeLookupReply("\xfe"));
}

}  // namespace
}  // namespace units
