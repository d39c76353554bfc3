#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/base/stream/datafile.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"

namespace {

// Little-endian byte writer for fixtures.
struct Bytes {
  std::vector<u8> data;
  Bytes& U32(u32 v) {
    for (int i = 0; i < 4; ++i) data.push_back(static_cast<u8>(v >> (8 * i)));
    return *this;
  }
  Bytes& U32BE(u32 v) {
    for (int i = 3; i >= 0; --i) data.push_back(static_cast<u8>(v >> (8 * i)));
    return *this;
  }
  Bytes& U16(u16 v) {
    data.push_back(static_cast<u8>(v));
    data.push_back(static_cast<u8>(v >> 8));
    return *this;
  }
  Bytes& Fill(u32 n, u8 b) {
    data.insert(data.end(), n, b);
    return *this;
  }
};

struct HeaderFields {
  const char* tag = "OBJ_";
  u32 version = 12;
  u32 payload = 8;
  u32 tableSize = 0;
};

Bytes Header(const HeaderFields& f) {
  Bytes b;
  b.U32(0xAAAA0000).U32(f.payload).U32(f.tableSize).U32(0x33333333).U32(0x44444444);
  b.U32(ResourceTag(f.tag)).U32(f.version).U16(0x5555).U16(0x6666);
  return b;
}

TEST(MemoryStream, ReadWriteSkipSeek) {
  u8 buffer[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  MemoryStream s(buffer, sizeof(buffer));
  EXPECT_TRUE(s.IsValid());
  EXPECT_EQ(s.GetCaps(), 7u);
  u8 out[16] = {};
  EXPECT_EQ(s.Read(out, 3), 3u);
  EXPECT_EQ(s.Tell(), 3u);
  EXPECT_EQ(s.Read(nullptr, 2), 2u);  // skips
  EXPECT_EQ(s.Tell(), 5u);
  EXPECT_EQ(s.Read(nullptr, 100), 100u);  // beyond the end: answers n, stays put
  EXPECT_EQ(s.Tell(), 5u);
  EXPECT_EQ(s.Read(out, 16), 3u);
  EXPECT_TRUE(s.IsEof());
  EXPECT_EQ(s.Read(out, 16), 0u);

  EXPECT_FALSE(s.Seek(9));
  EXPECT_TRUE(s.Seek(8));
  EXPECT_FALSE(s.SkipBy(1));
  EXPECT_FALSE(s.SkipBy(-9));
  EXPECT_TRUE(s.SkipBy(-8));
  EXPECT_EQ(s.Tell(), 0u);
  EXPECT_FALSE(s.Skip(0x80000000u));

  const u8 in[4] = {9, 9, 9, 9};
  s.Seek(6);
  EXPECT_EQ(s.Write(in, 4), 2u);
  EXPECT_EQ(buffer[7], 9);

  MemoryStream empty;
  EXPECT_FALSE(empty.IsValid());
  EXPECT_EQ(empty.GetCaps(), 0u);
}

TEST(MemoryStream, ChecksumsFromPosition) {
  char text[] = "xx123456789";
  MemoryStream s(text, 11);
  EXPECT_EQ(s.Crc32FromPos(2), 0xCBF43926u);
  EXPECT_EQ(s.Hash64FromPos(2), 0x62EC59E3F1A4F00Aull);
  EXPECT_EQ(s.Crc32FromPos(11), 0u);
  EXPECT_EQ(s.Crc32FromPos(50), 0u);
  MemoryStream empty;
  EXPECT_EQ(empty.Crc32FromPos(0), 0u);
  EXPECT_EQ(empty.Hash64FromPos(0), 0u);
}

TEST(StreamReader, BigEndianDataReadsAsLittleEndian) {
  const u32 words[] = {0x01020304, 0xDEADBEEF, 7};
  Bytes le, be;
  for (u32 w : words) {
    le.U32(w);
    be.U32BE(w);
  }
  MemoryStream ls(le.data.data(), 12), bs(be.data.data(), 12);
  StreamReader lr(&ls, false), br(&bs, true);
  for (u32 w : words) {
    u32 a = 0, b = 0;
    EXPECT_EQ(ReadU32(lr, &a), 4u);
    EXPECT_EQ(ReadU32(br, &b), 4u);
    EXPECT_EQ(a, w);
    EXPECT_EQ(b, w);
  }
  ls.Seek(0);
  EXPECT_EQ(lr.ReadU32(nullptr), 4u);
  EXPECT_EQ(ls.Tell(), 4u);
}

TEST(StreamReader, SixteenAndSixtyFourBitReadsSwapWhole) {
  const u8 bytes[] = {0x12, 0x34, 1, 2, 3, 4, 5, 6, 7, 8};
  for (bool swap : {false, true}) {
    u8 copy[sizeof(bytes)];
    std::memcpy(copy, bytes, sizeof(bytes));
    MemoryStream s(copy, sizeof(copy));
    StreamReader r(&s, swap);
    u16 h = 0;
    u64 q = 0;
    EXPECT_EQ(r.ReadU16(&h), 2u);
    EXPECT_EQ(r.ReadU64(&q), 8u);
    EXPECT_EQ(h, swap ? 0x1234u : 0x3412u);
    EXPECT_EQ(q, swap ? 0x0102030405060708ull : 0x0807060504030201ull);  // all eight bytes reversed
    s.Seek(0);
    EXPECT_EQ(r.ReadU16(nullptr), 2u);  // a null destination skips
    EXPECT_EQ(s.Tell(), 2u);
  }
}

TEST(StreamReader, ReadStringCutsLongTextsAndSkipsTheirRest) {
  struct Case {
    const char* stored;  // the stored bytes (their terminator included when the length counts it)
    u32 length;
    u32 size;
    const char* expected;
    u32 consumed;
  } cases[] = {
      {"abc", 4, 8, "abc", 8},       // fits with its own terminator
      {"abc", 3, 8, "abc", 7},       // no stored terminator: terminated all the same
      {"abcdefgh", 9, 4, "abc", 13}, // longer than the buffer: cut, rest skipped
      {"abcd", 4, 4, "abc", 8},      // exactly the buffer: the last byte becomes 0
      {"", 0, 4, "", 4},
  };
  for (const Case& c : cases) {
    for (bool swap : {false, true}) {
      Bytes b;
      swap ? b.U32BE(c.length) : b.U32(c.length);
      b.data.insert(b.data.end(), c.stored, c.stored + c.length);
      b.U32(0x5A5A5A5A);
      MemoryStream s(b.data.data(), static_cast<u32>(b.data.size()));
      StreamReader r(&s, swap);
      char buffer[16];
      std::memset(buffer, 0x7F, sizeof(buffer));
      EXPECT_EQ(r.ReadString(buffer, c.size, "name"), c.consumed) << c.stored;
      EXPECT_STREQ(buffer, c.expected);
      EXPECT_EQ(s.Tell(), c.consumed);  // the next field starts right after the text
      EXPECT_EQ(buffer[c.size], 0x7F);  // nothing written past the buffer
    }
  }
  // A text cut short by the end of the stream stays terminated.
  Bytes b;
  b.U32(6).data.push_back('x');
  MemoryStream s(b.data.data(), static_cast<u32>(b.data.size()));
  StreamReader r(&s, false);
  char buffer[8];
  std::memset(buffer, 0x7F, sizeof(buffer));
  r.ReadString(buffer, sizeof(buffer), "name");
  EXPECT_STREQ(buffer, "x");
}

TEST(StreamReader, LabelledReadsSwapPerWordAndFloatsReadAsWords) {
  for (bool swap : {false, true}) {
    Bytes b;
    swap ? b.U32BE(0x3FC00000) : b.U32(0x3FC00000);  // 1.5f
    swap ? b.U32BE(7) : b.U32(7);
    b.data.push_back(swap ? 0 : 9);
    b.data.push_back(swap ? 9 : 0);
    b.data.push_back(0xAB);
    b.data.push_back(0xCD);
    b.data.push_back(0x40);  // the start of a float the stream cuts short
    MemoryStream s(b.data.data(), static_cast<u32>(b.data.size()));
    StreamReader r(&s, swap);
    f32 f = 0;
    u32 w = 0;
    u16 h = 0;
    u8 raw[2] = {};
    EXPECT_EQ(r.ReadF32(&f, "scale"), 4u);
    EXPECT_EQ(f, 1.5f);
    EXPECT_EQ(r.ReadU32(&w, "count"), 4u);
    EXPECT_EQ(w, 7u);
    EXPECT_EQ(r.ReadU16(&h, "tiles"), 2u);
    EXPECT_EQ(h, 9u);
    EXPECT_EQ(r.Read(raw, 2), 2u);  // bytes are never swapped
    EXPECT_EQ(raw[0], 0xAB);
    EXPECT_EQ(raw[1], 0xCD);
    f = -2.0f;
    EXPECT_EQ(r.ReadF32(&f, "short"), 1u);
    EXPECT_EQ(f, -2.0f);  // a short read leaves the value alone
  }
}

TEST(ResourceTypeTable, LookUp) {
  EXPECT_EQ(ResourceTypeTable::FindTag(ResourceTag("ACI")), 0u);
  EXPECT_EQ(ResourceTypeTable::FindTag(ResourceTag("OBJ_")), 84u);
  EXPECT_EQ(ResourceTypeTable::FindTag(ResourceTag("VISU")), 44u);  // the first of two
  EXPECT_EQ(ResourceTypeTable::FindTag(ResourceTag("TRE")), 157u);
  EXPECT_EQ(ResourceTypeTable::FindTag(ResourceTag("XXX")), 162u);
  EXPECT_EQ(ResourceTypeTable::FindTag(0), 158u);
  EXPECT_EQ(GetResourceTypeVersion(107), 4107u);
  EXPECT_EQ(GetResourceTypeVersion(84), 12u);
  EXPECT_EQ(GetResourceTypeVersion(162), 0u);
  EXPECT_STREQ(ResourceTypeTable::Entries()[161].extension, ".xxx");
  EXPECT_STREQ(ResourceTypeTable::Entries()[92].extension, ".reflx");
  EXPECT_EQ(ResourceTypeTable::Entries()[105].tag, ResourceTag(".sld"));
  EXPECT_STREQ(PackKindName(0), "Wor");
  EXPECT_STREQ(PackKindName(1), "SndStream");
  EXPECT_STREQ(PackKindName(2), "Gen");
  EXPECT_STREQ(PackKindName(3), "Mip0");
  EXPECT_STREQ(PackKindName(4), "Video");
  EXPECT_STREQ(PackKindName(77), "Gen");
}

u32 CheckOf(const HeaderFields& f, u32 expected) {
  Bytes b = Header(f);
  b.Fill(f.payload + f.tableSize, 0);
  MemoryStream s(b.data.data(), static_cast<u32>(b.data.size()));
  StreamReader r(&s, false);
  DataFileHeader h;
  EXPECT_EQ(h.Read(r), 32u);
  return h.Check(expected);
}

TEST(DataFileHeader, Check) {
  struct Case {
    HeaderFields fields;
    u32 expected;
    u32 result;
  } cases[] = {
      {{"OBJ_", 12, 8, 0}, 84, 0},
      {{"OBJ_", 13, 8, 0}, 84, 3},
      {{"MAT_", 4, 8, 0}, 84, 2},
      {{"MAT_", 99, 0, 0}, 84, 1},    // empty before the tag is compared
      {{"OBJ_", 12, 0, 12}, 84, 0},   // references only: not empty
      {{"VISU", 0, 8, 0}, 71, 2},     // the search finds the first "VISU"
      {{"XXX", 0, 8, 0}, 161, 2},     // the last entry is never found
      {{"XXX", 0, 8, 0}, 162, 2},     // outside the table
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CheckOf(c.fields, c.expected), c.result) << c.fields.tag << " v" << c.fields.version;
  }
}

TEST(DataFileHeader, InitAndShortRead) {
  DataFileHeader h(true);
  EXPECT_EQ(h.Tag(), 0xFFFFFFFFu);
  EXPECT_TRUE(h.SkipRefTable());
  EXPECT_FALSE(h.TableReady());
  Bytes b = Header({});
  MemoryStream s(b.data.data(), 31);
  StreamReader r(&s, false);
  EXPECT_EQ(h.Read(r), 0u);
  EXPECT_EQ(h.Tag(), 0u);
  EXPECT_EQ(h.Check(84), 1u);
}

struct CountingScope : ReadScope {
  std::vector<int> calls;
  void Begin(u32 kind) override { calls.push_back(static_cast<int>(kind)); }
  void End() override { calls.push_back(-1); }
};

TEST(DataFileHeader, ReadsFieldsAndReferenceTableWithoutSwapping) {
  // Header at offset 4 of the stream, 8 payload bytes, a table of two entries whose
  // size is given as 25 bytes, then one big-endian word after the table.
  Bytes b;
  b.U32(0);
  const u32 headerEnd = 4 + 32;
  Bytes h = Header({"OBJ_", 12, 8, 25});
  b.data.insert(b.data.end(), h.data.begin(), h.data.end());
  b.U32BE(0x11223344).U32(0);
  b.U32(0xA1).U32(0xB1).U32(0xC1).U32(0xA2).U32(0xB2).U32(0xC2);
  MemoryStream s(b.data.data(), static_cast<u32>(b.data.size()));
  s.Seek(4);
  CountingScope scope;
  StreamReader r(&s, true);  // big-endian file: the header is still read little-endian
  r.SetScope(&scope);
  DataFileHeader header;
  ASSERT_EQ(header.Read(r), 32u);
  EXPECT_EQ(scope.calls, (std::vector<int>{1, -1}));
  EXPECT_EQ(header.Position(), 4u);
  EXPECT_EQ(header.Word0(), 0xAAAA0000u);
  EXPECT_EQ(header.PayloadSize(), 8u);
  EXPECT_EQ(header.Word3(), 0x33333333u);
  EXPECT_EQ(header.Tag(), ResourceTag("OBJ_"));
  EXPECT_EQ(header.Version(), 12u);
  EXPECT_EQ(header.Short0(), 0x5555);
  EXPECT_EQ(header.RefCount(), 2u);
  EXPECT_TRUE(header.TableReady());
  EXPECT_EQ(s.Tell(), headerEnd);  // back where the payload starts
  ASSERT_EQ(header.Refs().Count(), 2u);
  EXPECT_EQ(header.Refs()[0].key, 0xA1u);
  EXPECT_EQ(header.Refs()[0].state, 0xB1u);
  EXPECT_EQ(header.Refs()[1].object, 0xC2u);
  EXPECT_EQ(header.Check(84), 0u);

  // The payload read next through the same reader is swapped.
  u32 word = 0;
  r.ReadU32(&word);
  EXPECT_EQ(word, 0x11223344u);
  header.FreeRefTable();
  EXPECT_EQ(header.Refs().Count(), 0u);
}

TEST(DataFileHeader, SkippedTableIsReadLater) {
  Bytes b = Header({"OBJ_", 12, 4, 12});
  b.U32(0).U32(5).U32(6).U32(7);
  MemoryStream s(b.data.data(), static_cast<u32>(b.data.size()));
  StreamReader r(&s, false);
  DataFileHeader h(true);
  h.Read(r);
  EXPECT_EQ(h.RefCount(), 1u);
  EXPECT_FALSE(h.TableReady());
  EXPECT_EQ(h.Refs().Count(), 0u);
  s.Read(nullptr, 4);  // the payload
  EXPECT_EQ(h.ReadRefTable(r), 12u);
  EXPECT_TRUE(h.TableReady());
  EXPECT_EQ(s.Tell(), 36u);
  EXPECT_EQ(h.Refs()[0].key, 5u);
}

TEST(DataFileHeader, TableBeyondTheStreamIsCut) {
  // Claims 0x7FFFFFF0 bytes of references with one entry present.
  Bytes b = Header({"OBJ_", 12, 0, 0x7FFFFFF0});
  b.U32(1).U32(2).U32(3).U32(4);  // one entry and 4 stray bytes
  MemoryStream s(b.data.data(), static_cast<u32>(b.data.size()));
  StreamReader r(&s, false);
  DataFileHeader h;
  h.Read(r);
  EXPECT_EQ(h.RefCount(), 1u);
  ASSERT_EQ(h.Refs().Count(), 1u);
  EXPECT_EQ(h.Refs()[0].object, 3u);

  // A payload size that points past the end leaves no table at all.
  Bytes c = Header({"OBJ_", 12, 0xFFFFFFF0, 24});
  MemoryStream t(c.data.data(), static_cast<u32>(c.data.size()));
  StreamReader rt(&t, false);
  DataFileHeader g;
  EXPECT_EQ(g.Read(rt), 32u);
  EXPECT_EQ(g.RefCount(), 0u);
  EXPECT_TRUE(g.TableReady());
  EXPECT_EQ(t.Tell(), 32u);
}

}  // namespace
