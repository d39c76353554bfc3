/*
 * Compares the CRC functions with known check values and with a slow reference, and tests the
 * other hashes for independence from alignment. It also covers log file name expansion and the
 * skipping of device prefixes. The CRC tests fill buffers with fixed patterns and run BytewiseCrc
 * over the same bytes, so a mismatch points at the offset and length that failed.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "capture.h"
#include "keel/math/hash.h"

using namespace Keel;

namespace {

// Works bit by bit without a table, so it shares nothing with the code it checks. The register
// starts at all ones and is inverted at the end, which makes the CRC of zero bytes 0.
u32 BytewiseCrc(const u8* p, u32 n) {
  u32 crc = 0xFFFFFFFFu;
  for (u32 i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return ~crc;
}

TEST(Crc32, CheckValueAndChaining) {
  const char* text = "123456789";
  EXPECT_EQ(Crc32(text, 9), 0xCBF43926u);
  // The third argument is the finished CRC of the bytes before: "1234" hashed first and "56789"
  // after it must equal one pass over all nine.
  EXPECT_EQ(Crc32(text + 4, 5, Crc32(text, 4)), 0xCBF43926u);
  EXPECT_EQ(Crc32String(text), 0xCBF43926u);
  EXPECT_EQ(Crc32String("6789", Crc32String("12345")), 0xCBF43926u);
  EXPECT_EQ(GetCrc32Table()[1], 0x77073096u);
}

TEST(Crc32, EveryAlignmentAndLengthMatchesTheBytewiseCrc) {
  // The furthest read is offset 7 plus length 80, which is 87 bytes and fits in 96.
  u8 buffer[96];
  for (u32 i = 0; i < sizeof(buffer); ++i) buffer[i] = static_cast<u8>(i * 37 + 11);
  for (u32 offset = 0; offset < 8; ++offset)
    for (u32 length = 0; length <= 80; ++length) {
      ASSERT_EQ(Crc32(buffer + offset, length), BytewiseCrc(buffer + offset, length)) << offset << " " << length;
      ASSERT_EQ(Crc32Table(buffer + offset, length, GetCrc32Table()), BytewiseCrc(buffer + offset, length));
    }
}

// Long runs take the folded path: every length around its 64- and 16-byte steps, at odd
// starts, and chained through a seed across the boundary.
TEST(Crc32, LongRunsMatchTheBytewiseCrc) {
  std::vector<u8> buffer(1100);
  u32 x = 7;
  // A fixed start value gives the same bytes on each run; bits 16 to 23 of every step are used.
  for (u8& b : buffer) b = static_cast<u8>((x = x * 1103515245 + 12345) >> 16);
  // Lengths go up one at a time to 300, then by 97. The longest is 1076, so even offset 3 stays
  // within the 1100 bytes.
  for (u32 offset : {0u, 1u, 3u})
    for (u32 length = 60; length <= 1090; length += (length < 300 ? 1 : 97))
      ASSERT_EQ(Crc32(buffer.data() + offset, length), BytewiseCrc(buffer.data() + offset, length))
          << offset << " " << length;
  EXPECT_EQ(Crc32(buffer.data() + 100, 1000, Crc32(buffer.data(), 100)), BytewiseCrc(buffer.data(), 1100));
}

TEST(Crc32, StringsHashEveryByte) {
  // Bytes from 0x80 up are negative where char is signed, and would pick a wrong table entry if
  // they were not first made unsigned.
  const char high[] = "\x80\xff\xfe abc \xc3\xa9";
  EXPECT_EQ(Crc32String(high), Crc32(high, static_cast<u32>(std::strlen(high))));
  const char16_t wide[] = u"Wide \u00e9\u4e2d!";
  std::string bytes;
  // Each 16-bit unit goes in low byte first: 0x4E2D becomes 2D, 4E. The wide hash must equal the
  // CRC of exactly these bytes.
  for (const char16_t* p = wide; *p; ++p) {
    bytes.push_back(static_cast<char>(*p & 0xFF));
    bytes.push_back(static_cast<char>(*p >> 8));
  }
  EXPECT_EQ(Crc32WideString(wide), Crc32(bytes.data(), static_cast<u32>(bytes.size())));
  EXPECT_EQ(Crc32WideString(u""), 0u);
}

TEST(Crc32, TableBuilder) {
  u32 table[256];
  // The builder takes the polynomial in its usual bit order. 0x04C11DB7 is 0xEDB88320 with the
  // bits reversed, so the result must match the built-in table.
  MakeCrc32Table(0x04C11DB7u, table);
  EXPECT_EQ(std::memcmp(table, GetCrc32Table(), sizeof(table)), 0);
  // CRC-32C (Castagnoli) through a caller's table.
  MakeCrc32Table(0x1EDC6F41u, table);
  EXPECT_EQ(Crc32Table("123456789", 9, table), 0xE3069283u);
}

TEST(Crc32, NullDataIsReported) {
  // With the capture installed, each null call is recorded and then returns, so all four reports
  // arrive in call order.
  KeelTest::AssertCapture capture;
  Crc32(nullptr, 4);
  Crc32String(nullptr);
  Crc32WideString(nullptr);
  Crc32Table(nullptr, 1, GetCrc32Table());
  ASSERT_EQ(capture.reports().size(), 4u);
  EXPECT_EQ(capture.reports()[0].condition, "pData");
  EXPECT_EQ(capture.reports()[1].condition, "pStr");
  EXPECT_EQ(capture.reports()[2].condition, "pStr");
  EXPECT_EQ(capture.reports()[3].condition, "pData");
}

TEST(Hashes, Lookup2AndSuperFastHash) {
  EXPECT_EQ(SuperFastHash("", 0), 0u);
  // Every tail length takes its own path; the answers do not depend on alignment.
  alignas(8) u8 buffer[40];
  // No byte is zero, so each longer run adds a byte that should change the hash. For n = 1 the
  // comparison is with the hash of no bytes.
  for (u32 i = 0; i < sizeof(buffer); ++i) buffer[i] = static_cast<u8>(i + 1);
  for (u32 n = 1; n <= 24; ++n) {
    u8 copy[40];
    std::memcpy(copy + 1, buffer, n);
    EXPECT_EQ(HashLookup2(buffer, n), HashLookup2(copy + 1, n));
    EXPECT_EQ(SuperFastHash(buffer, n), SuperFastHash(copy + 1, n));
    EXPECT_NE(HashLookup2(buffer, n), HashLookup2(buffer, n - 1));
    EXPECT_NE(SuperFastHash(buffer, n), SuperFastHash(buffer, n - 1));
  }
}

TEST(LogFileName, Expansion) {
  char out[64];
  EXPECT_STREQ(ExpandLogFileNameFor("$N_$p.log", "run.exe", out, sizeof(out)), "run_win32.log");
  // The executable name is cut at its first dot, so "a.b.c" leaves "a". Either case of the letter
  // works.
  EXPECT_STREQ(ExpandLogFileNameFor("$n-$P", "a.b.c", out, sizeof(out)), "a-win32");
  EXPECT_STREQ(ExpandLogFileNameFor("$N", "noext", out, sizeof(out)), "noext");
  // An unknown letter after the mark and a mark at the very end are both copied as they stand.
  EXPECT_STREQ(ExpandLogFileNameFor("a$xb$", "run.exe", out, sizeof(out)), "a$xb$");
  // The first mark is followed by another mark and not by a known letter, so it is copied; the
  // second one then starts $N.
  EXPECT_STREQ(ExpandLogFileNameFor("$$N", "run.exe", out, sizeof(out)), "$run");
  EXPECT_EQ(ExpandLogFileNameFor(nullptr, "run.exe", out, sizeof(out)), nullptr);
  // The name of the running executable goes in here, so only the fixed ending can be checked.
  EXPECT_NE(ExpandLogFileName("$N.log", out, sizeof(out)), nullptr);
  EXPECT_NE(std::strstr(out, ".log"), nullptr);
}

// The size includes the terminator: "run_win32.log" has 13 characters, so it fits in 14 and gives
// null at 13.
TEST(LogFileName, NeverWritesPastTheOutput) {
  struct Case {
    const char* templ;
    const char* exe;
    u32 size;
    const char* expected;  // null: does not fit
  } cases[] = {
      {"$N_$p.log", "run.exe", 14, "run_win32.log"},
      {"$N_$p.log", "run.exe", 13, nullptr},
      {"$p", "x", 5, nullptr},
      {"$p", "x", 6, "win32"},
      {"$N", "averyveryverylongexecutablename.exe", 10, nullptr},
      {"0123456789", "x", 10, nullptr},
      {"$N$N$N$N", "abcdefgh", 33, "abcdefghabcdefghabcdefghabcdefgh"},
      {"$N$N$N$N", "abcdefgh", 32, nullptr},
      {"$N", "a", 2, "a"},  // the result fits although the template is as long as the buffer
      {"$N.log", "a.exe", 6, "a.log"},
  };
  for (const Case& c : cases) {
    char out[80];
    // The fill value marks untouched bytes. Everything from c.size on must still hold it
    // afterwards, also when the expansion was refused.
    std::memset(out, 0x5A, sizeof(out));
    const char* r = ExpandLogFileNameFor(c.templ, c.exe, out, c.size);
    if (c.expected)
      EXPECT_STREQ(r, c.expected) << c.templ << " " << c.size;
    else
      EXPECT_EQ(r, nullptr) << c.templ << " " << c.size;
    for (u32 i = c.size; i < sizeof(out); ++i) ASSERT_EQ(out[i], 0x5A) << c.templ << " wrote at " << i;
  }
}

TEST(DevicePrefix, SkipsTheDeviceAndItsMark) {
  struct Case {
    const char* path;
    u32 expectedOffset;
  } cases[] = {
      {"game:data/file", 5}, {"host:<pc1>file", 10}, {"nofile", 0},
      {"dev:<open", 4},       // no closing mark: after the colon
      {"a>b:<c>d", 7},        // a '>' before the colon is not the mark
      {"a>b:file", 4},
  };
  // The result points into the given path, so pointers are compared. In "host:<pc1>file" the colon
  // ends at 5 and the mark takes 5 more, which gives 10.
  for (const Case& c : cases) EXPECT_EQ(SkipDevicePrefix(c.path), c.path + c.expectedOffset) << c.path;
}

}  // namespace
