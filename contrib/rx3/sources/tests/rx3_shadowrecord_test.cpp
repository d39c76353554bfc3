/*
 * Checks that the view count is stored in bits 4 to 7 of the flags and cut to four bits: 0x13
 * stores 3, 16 stores 0.
 */
#include <gtest/gtest.h>

#include "contrib/rx3/sources/rx3_shadowrecord.h"

TEST(RX3ShadowRecord, ViewCountTakesBitsFourToSevenOnly) {
  struct Case {
    u32 count, bits;
  };
  for (const Case& c : {Case{3, 0x30}, Case{0x13, 0x30}, Case{16, 0}, Case{15, 0xF0}}) {
    RX3_ShadowRecord record;
    // Has the other bits set, so disturbing one shows.
    record.flags = 0xFFFFFF0F;
    record.SetViewCount(c.count);
    EXPECT_EQ(record.flags, 0xFFFFFF0Fu | c.bits) << c.count;
    EXPECT_EQ(record.GetViewCount(), c.bits >> 4);
  }
}
