/*
 * Checks that StreamWriter writes an array in either byte order without changing the caller's
 * words.
 */
#include <gtest/gtest.h>

#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamwriter.h"

TEST(StreamWriter, WriteU32ArraySwapsOnlyTheWrittenBytes) {
  for (bool bigEndian : {false, true}) {
    u8 buffer[8] = {};
    MemoryStream stream(buffer, sizeof(buffer));
    StreamWriter writer(&stream, bigEndian);
    u32 words[2] = {0x11223344u, 0xAABBCCDDu};
    EXPECT_EQ(writer.WriteU32Array(words, 2), 8u);
    EXPECT_EQ(words[0], 0x11223344u);  // the caller's array is left as it was
    EXPECT_EQ(words[1], 0xAABBCCDDu);
    // Big-endian output starts with 11 and ends with DD, little-endian with 44 and AA, because
    // each word is swapped on its own.
    EXPECT_EQ(buffer[0], bigEndian ? 0x11 : 0x44);
    EXPECT_EQ(buffer[7], bigEndian ? 0xDD : 0xAA);
  }
}
