/*
 * Writes objects into a chunk stream and reads them back, then compares the memory, the stream
 * bytes and the diagnostic records. A Schema holds the class descriptions and a RoundTrip the
 * stream, whose byte order is set by swap before writing. Tests of changed classes use two schemas
 * under one class name, one to write and one to read, so the stored layout and the declared one
 * differ. The exact positions and sizes in the expected records follow from the chunk layout: 16
 * bytes for a class header, 12 for a leaf header and 13 for the head of a one-dimensional array.
 */
#include "engine/base/reflx/identifiableservices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "engine/base/reflx/tests/reflxfixture.h"
#include "engine/base/containers/array.h"
#include "engine/base/stream/datastream.h"

namespace {

using namespace reflx;
using reflxtest::Id;
using reflxtest::RecordingDiagnostics;
using reflxtest::RoundTrip;
using reflxtest::Schema;

// The descriptors point at Array members while the services work on them as GrowableArray. Only
// the size is checked here; the order of the fields has to agree as well.
static_assert(sizeof(GrowableArray) == sizeof(Array<u32>), "a growable member is an engine Array");

struct Base {
  u32 word;
  u16 half;
};
// Four bytes without padding, which is why whole cells can be compared with memcmp. Base has two
// bytes of tail padding and is compared field by field.
struct Inner {
  s16 h;
  u8 b;
  u8 c;
};
struct Sample {
  bool flag;
  Base base;  // the parent's part, away from the start
  s8 s8v;
  u8 u8v;
  s16 s16v;
  u16 u16v;
  s32 s32v;
  u32 u32v;
  u32 word;
  u32 key;
  Inner inner;
  u32 fixedWords[3];
  u16 fixedHalves[2];
  Inner fixedInner[2];
  Array<u32> growWords;
  Array<Inner> growInner;
};

constexpr u32 kSingle = kContainerSingle;
constexpr u32 kFixed = kContainerFixedArray;
constexpr u32 kGrow = kContainerGrowableArray;

// Without withC the class keeps its id but lacks one member, which gives a stored form that is
// older or smaller than the declared one.
void DescribeInner(Schema& s, bool withC = true) {
  s.Class("test::Inner");
  s.Member("test::Inner", "h", MakeTypeWord(kTypeS16, kSingle), offsetof(Inner, h), 2, 2);
  s.Member("test::Inner", "b", MakeTypeWord(kTypeU8, kSingle), offsetof(Inner, b), 1, 1);
  if (withC) s.Member("test::Inner", "c", MakeTypeWord(kTypeU8, kSingle), offsetof(Inner, c), 1, 1);
}

void DescribeSample(Schema& s) {
  DescribeInner(s);
  s.Class("test::Base");
  s.Member("test::Base", "word", MakeTypeWord(kTypeU32, kSingle), offsetof(Base, word), 4, 4);
  s.Member("test::Base", "half", MakeTypeWord(kTypeU16, kSingle), offsetof(Base, half), 2, 2);
  s.Class("test::Sample");
  s.Parent("test::Sample", "test::Base", offsetof(Sample, base));
  const char* c = "test::Sample";
// The member's name is also its identity in the stream, since its id is the hash of #name. sizeof
// gives the total bytes, so fixedWords has a capacity of 12 / 4 = 3; for a growable array it is
// only the 16-byte head and the element size must be given apart. The optional arguments are the
// embedded class and the nested flag.
#define M(name, code, kind, element, ...) \
  s.Member(c, #name, MakeTypeWord(code, kind), offsetof(Sample, name), sizeof(Sample::name), element, ##__VA_ARGS__)
  M(flag, kTypeBool, kSingle, 1);
  M(s8v, kTypeS8, kSingle, 1);
  M(u8v, kTypeU8, kSingle, 1);
  M(s16v, kTypeS16, kSingle, 2);
  M(u16v, kTypeU16, kSingle, 2);
  M(s32v, kTypeS32, kSingle, 4);
  M(u32v, kTypeU32, kSingle, 4);
  M(word, kTypeWord, kSingle, 4);
  M(key, kTypeWordArray, kSingle, 4);
  M(inner, kTypeEmbedded, kSingle, sizeof(Inner), "test::Inner", true);
  M(fixedWords, kTypeU32, kFixed, 4);
  M(fixedHalves, kTypeU16, kFixed, 2);
  M(fixedInner, kTypeEmbedded, kFixed, sizeof(Inner), "test::Inner");
  M(growWords, kTypeWordArray, kGrow, 4);
  M(growInner, kTypeEmbedded, kGrow, sizeof(Inner), "test::Inner");
#undef M
}

// The scalars are all non-zero, so one that a read leaves out differs from a zeroed object.
// Multi-byte values mostly have unequal bytes to expose a wrong byte order. The visitor test also
// depends on these values: the low halves of growWords are 0 to 4.
void Fill(Sample& s) {
  s.flag = true;
  s.base = {0xB0B0B0B1u, 0xB2B3};
  s.s8v = -5;
  s.u8v = 0xF1;
  s.s16v = -1234;
  s.u16v = 0xABCD;
  s.s32v = -123456789;
  s.u32v = 0xDEADBEEFu;
  s.word = 0x01020304u;
  s.key = 0x0A0B0C0Du;
  s.inner = {-7, 9, 10};
  for (u32 i = 0; i < 3; ++i) s.fixedWords[i] = 0x11111111u * (i + 1);
  s.fixedHalves[0] = 0x1234;
  s.fixedHalves[1] = 0x5678;
  s.fixedInner[0] = {100, 1, 2};
  s.fixedInner[1] = {-100, 3, 4};
  for (u32 i = 0; i < 5; ++i) s.growWords.Append(0x80000000u + i);
  s.growInner.Append(Inner{300, 5, 6});
}

void ExpectSame(const Sample& a, const Sample& b) {
  EXPECT_EQ(a.flag, b.flag);
  EXPECT_EQ(a.base.word, b.base.word);
  EXPECT_EQ(a.base.half, b.base.half);
  EXPECT_EQ(a.s8v, b.s8v);
  EXPECT_EQ(a.u8v, b.u8v);
  EXPECT_EQ(a.s16v, b.s16v);
  EXPECT_EQ(a.u16v, b.u16v);
  EXPECT_EQ(a.s32v, b.s32v);
  EXPECT_EQ(a.u32v, b.u32v);
  EXPECT_EQ(a.word, b.word);
  EXPECT_EQ(a.key, b.key);
  EXPECT_EQ(0, std::memcmp(&a.inner, &b.inner, sizeof(Inner)));
  EXPECT_EQ(0, std::memcmp(a.fixedWords, b.fixedWords, sizeof a.fixedWords));
  EXPECT_EQ(0, std::memcmp(a.fixedHalves, b.fixedHalves, sizeof a.fixedHalves));
  EXPECT_EQ(0, std::memcmp(a.fixedInner, b.fixedInner, sizeof a.fixedInner));
  // The counts must agree before the contents are compared, or memcmp could run past the shorter
  // array.
  ASSERT_EQ(a.growWords.Count(), b.growWords.Count());
  EXPECT_EQ(0, std::memcmp(a.growWords.Data(), b.growWords.Data(), 4 * a.growWords.Count()));
  ASSERT_EQ(a.growInner.Count(), b.growInner.Count());
  EXPECT_EQ(0, std::memcmp(a.growInner.Data(), b.growInner.Data(), sizeof(Inner) * a.growInner.Count()));
}

// A filled sample written in the byte order of the parameter.
class ReflxOrder : public testing::TestWithParam<bool> {
 protected:
  // The byte order has to be chosen before Write, because the values are stored in it. A failed
  // ASSERT leaves only this helper; the calling test goes on.
  void WriteSample() {
    DescribeSample(schema);
    Fill(in);
    trip.swap = GetParam();
    ASSERT_TRUE(trip.Write(schema, &in, "test::Sample"));
  }
  Schema schema;
  Sample in{};
  RoundTrip trip;
};

TEST_P(ReflxOrder, RoundTripRestoresEveryBuiltInType) {
  WriteSample();
  Sample out{};
  out.growWords.Append(77);  // replaced by the stored elements
  RecordingDiagnostics diagnostics;
  // The described members carry no flags, so the mask must contain bit 0 for them to be read; 0xFF
  // does.
  ASSERT_TRUE(trip.Read(schema, &out, 0xFF, &diagnostics));
  ExpectSame(in, out);
  EXPECT_TRUE(diagnostics.records.empty());
}

// Values are stored in the stream's byte order, element by element.
TEST_P(ReflxOrder, PayloadsAreInStreamByteOrder) {
  WriteSample();
  const u8* begin = trip.stream.Data();
  const u8* end = begin + trip.stream.GetSize();
  // Looks for a run of bytes anywhere in the stream, so these checks do not depend on where a
  // member lands.
  auto contains = [&](std::initializer_list<u8> bytes) {
    return std::search(begin, end, bytes.begin(), bytes.end()) != end;
  };
  if (GetParam()) {
    EXPECT_TRUE(contains({0xDE, 0xAD, 0xBE, 0xEF}));
    EXPECT_TRUE(contains({0xAB, 0xCD}));
    // Each half is turned by itself. Turning the pair as one 32-bit value would give 56 78 12 34
    // instead.
    EXPECT_TRUE(contains({0x12, 0x34, 0x56, 0x78}));  // the fixed 16-bit array
    // The same 13-byte array head as in the other branch: the number of dimensions is a single
    // byte and stays put, while the words around it are turned.
    EXPECT_TRUE(contains({0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x01, 0x00, 0x00, 0x00, 0x03}));
  } else {
    EXPECT_TRUE(contains({0xEF, 0xBE, 0xAD, 0xDE}));
    EXPECT_TRUE(contains({0xCD, 0xAB}));
    EXPECT_TRUE(contains({0x34, 0x12, 0x78, 0x56}));
    // Array head: zero word, count 3, one dimension of 3.
    EXPECT_TRUE(contains({0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01, 0x03, 0x00, 0x00, 0x00}));
  }
}

// The narrow codes in arrays, and a stored boolean byte other than 0 and 1.
struct Narrow8 {
  bool bools[3];
  s8 signedBytes[2];
  Array<u8> bytes;
  Array<s16> halves;
  Array<u32> words;
  Array<bool> flags;
};

TEST_P(ReflxOrder, NarrowCodesRoundTripInEveryContainer) {
  Schema s;
  s.Class("test::Narrow8");
  const char* c = "test::Narrow8";
  s.Member(c, "bools", MakeTypeWord(kTypeBool, kFixed), offsetof(Narrow8, bools), 3, 1);
  s.Member(c, "signedBytes", MakeTypeWord(kTypeS8, kFixed), offsetof(Narrow8, signedBytes), 2, 1);
  // 16 is the size of the array head inside the object; the last argument is what sizes and steps
  // through the elements.
  s.Member(c, "bytes", MakeTypeWord(kTypeU8, kGrow), offsetof(Narrow8, bytes), 16, 1);
  s.Member(c, "halves", MakeTypeWord(kTypeS16, kGrow), offsetof(Narrow8, halves), 16, 2);
  s.Member(c, "words", MakeTypeWord(kTypeU32, kGrow), offsetof(Narrow8, words), 16, 4);
  s.Member(c, "flags", MakeTypeWord(kTypeBool, kGrow), offsetof(Narrow8, flags), 16, 1);
  Narrow8 in{};
  in.bools[0] = true;
  in.bools[2] = true;
  in.signedBytes[0] = -128;
  in.signedBytes[1] = 127;
  for (u8 b : {0, 255, 17}) in.bytes.Append(b);
  for (s16 h : {-32768, 32767, -2}) in.halves.Append(h);
  in.words.Append(0xFEDCBA98u);
  // "flags" is described last and its last element is true, so the final byte of the stream is
  // that element. The patch below relies on this; a member added after it would be patched
  // instead.
  in.flags.Append(false);
  in.flags.Append(true);
  RoundTrip trip;
  trip.swap = GetParam();
  ASSERT_TRUE(trip.Write(s, &in, c));
  // A stored flag byte of 0x5A reads as true.
  u8* data = const_cast<u8*>(trip.stream.Data());
  ASSERT_NE(nullptr, data);
  data[trip.stream.GetSize() - 1] = 0x5A;
  Narrow8 out{};
  ASSERT_TRUE(trip.Read(s, &out));
  EXPECT_EQ(0, std::memcmp(in.bools, out.bools, 3));
  EXPECT_EQ(0, std::memcmp(in.signedBytes, out.signedBytes, 2));
  ASSERT_EQ(3u, out.bytes.Count());
  EXPECT_EQ(0, std::memcmp(in.bytes.Data(), out.bytes.Data(), 3));
  ASSERT_EQ(3u, out.halves.Count());
  EXPECT_EQ(0, std::memcmp(in.halves.Data(), out.halves.Data(), 6));
  ASSERT_EQ(1u, out.words.Count());
  EXPECT_EQ(0xFEDCBA98u, out.words[0]);
  ASSERT_EQ(2u, out.flags.Count());
  // Copied out as bytes because comparing bools could hide a byte that is neither 0 nor 1. The
  // stored 0x5A must have become exactly 1.
  u8 stored[2];
  std::memcpy(stored, out.flags.Data(), 2);
  EXPECT_EQ(0, stored[0]);
  EXPECT_EQ(1, stored[1]);
}

// The parameter is the value given to RoundTrip::swap: false keeps the low byte first, true puts
// the high byte first.
INSTANTIATE_TEST_SUITE_P(BothByteOrders, ReflxOrder, testing::Bool());

// A three-member class written by an older program and read by one that changed it.
struct Three {
  u32 a;
  u32 gone;
  u32 b;
};

TEST(IdentifiableServices, MemberNoLongerDeclaredIsSkippedAndReported) {
  Schema before, after;
  for (Schema* s : {&before, &after}) s->Class("test::Three");
  before.Member("test::Three", "a", MakeTypeWord(kTypeU32, kSingle), offsetof(Three, a), 4, 4);
  // Declared as a fixed array of one, so its content is the 13-byte array head plus 4 bytes of
  // data: the 17 bytes the record below reports.
  before.Member("test::Three", "gone", MakeTypeWord(kTypeU32, kFixed), offsetof(Three, gone), 4, 4);
  before.Member("test::Three", "b", MakeTypeWord(kTypeU32, kSingle), offsetof(Three, b), 4, 4);
  after.Member("test::Three", "a", MakeTypeWord(kTypeU32, kSingle), offsetof(Three, a), 4, 4);
  after.Member("test::Three", "b", MakeTypeWord(kTypeU32, kSingle), offsetof(Three, b), 4, 4);
  Three in{1, 2, 3}, out{0, 0, 0};
  RoundTrip trip;
  ASSERT_TRUE(trip.Write(before, &in, "test::Three"));
  RecordingDiagnostics diagnostics;
  ASSERT_TRUE(trip.Read(after, &out, 0xFF, &diagnostics));
  EXPECT_EQ(1u, out.a);
  // Not described in the reading schema, so its memory must stay untouched although the stream
  // holds a 2 for it.
  EXPECT_EQ(0u, out.gone);
  EXPECT_EQ(3u, out.b);
  // Class node 16, member "a" 12 + 4, then "gone"'s header: its content starts at 44.
  ASSERT_EQ(1u, diagnostics.records.size());
  EXPECT_EQ("UnknownDataRef streamPos=44 size=17", diagnostics.records[0]);
  // Without a diagnostic writer the same read is quiet and as good.
  out = {};
  ASSERT_TRUE(trip.Read(after, &out));
  EXPECT_EQ(3u, out.b);
}

// The union puts each width at offset 4, so one object can serve for any pair of stored and
// declared codes. Setting w also sets b and h to its low bytes on a little-endian machine.
struct Scalar {
  u32 pad;
  union {
    u8 b;
    u16 h;
    u32 w;
  } v;
};

TEST(IdentifiableServices, NarrowStoredScalarsWidenAndWiderOnesAreUnknown) {
  // Extension follows the stored type, not the declared one: s8 0xFE becomes 0xFFFFFFFE, while u8
  // 0x80 read into an s16 stays 128. A bool of 7 arrives as 1. Where no conversion exists the
  // expected value is the 0xAA fill, which shows that the member was not written.
  const struct {
    u32 storedCode;
    u32 storedValue;  // the low bytes are stored
    u32 declaredCode;
    u32 expected;  // the declared width of it
    bool converted;
  } cases[] = {
      {kTypeU8, 0xF0, kTypeU32, 0xF0, true},     {kTypeS8, 0xFE, kTypeS32, 0xFFFFFFFEu, true},
      {kTypeBool, 7, kTypeU32, 1, true},         {kTypeBool, 0, kTypeU8, 0, true},
      {kTypeU16, 0xBEEF, kTypeU32, 0xBEEF, true}, {kTypeS16, 0x8000, kTypeS32, 0xFFFF8000u, true},
      {kTypeU8, 0x80, kTypeS16, 0x80, true},     {kTypeU32, 0x12345678, kTypeU16, 0xAAAA, false},
      {kTypeU8, 1, kTypeBool, 0xAA, false},      {kTypeU8, 9, kTypeWord, 0xAAAAAAAAu, false},
  };
  for (bool swap : {false, true}) {
    for (const auto& t : cases) {
      // Indexed by type code, from kTypeBool = 0 to kTypeU32 = 6. kTypeWord is 16 and lies outside
      // the table, hence the separate 4 for it; the stored codes of the cases all lie inside.
      const u32 width[] = {1, 1, 1, 2, 2, 4, 4};
      const u32 declaredWidth = t.declaredCode <= kTypeU32 ? width[t.declaredCode] : 4;
      Schema before, after;
      before.Class("test::Scalar");
      after.Class("test::Scalar");
      // Stream order is the order of description, not of offsets. "v" is described before "pad" in
      // both schemas, so "pad" is read after the conversion or skip and shows whether the reader
      // went on at the right place.
      before.Member("test::Scalar", "v", MakeTypeWord(t.storedCode, kSingle), 4, width[t.storedCode],
                    width[t.storedCode]);
      after.Member("test::Scalar", "v", MakeTypeWord(t.declaredCode, kSingle), 4, declaredWidth, declaredWidth);
      after.Member("test::Scalar", "pad", MakeTypeWord(kTypeU32, kSingle), 0, 4, 4);
      before.Member("test::Scalar", "pad", MakeTypeWord(kTypeU32, kSingle), 0, 4, 4);
      Scalar in{0x5A5A5A5Au, {}}, out{0, {}};
      in.v.w = t.storedValue;
      std::memset(&out.v, 0xAA, sizeof out.v);
      RoundTrip trip;
      trip.swap = swap;
      ASSERT_TRUE(trip.Write(before, &in, "test::Scalar"));
      RecordingDiagnostics diagnostics;
      ASSERT_TRUE(trip.Read(after, &out, 0xFF, &diagnostics));
      // A shift by 32 would be undefined, so the full width is handled apart. Width 2 gives
      // 0xFFFF, which cuts the expected value to what the member can hold.
      const u32 mask = declaredWidth == 4 ? 0xFFFFFFFFu : (1u << (declaredWidth * 8)) - 1;
      u32 got = 0;
      std::memcpy(&got, &out.v, declaredWidth);
      EXPECT_EQ(t.expected & mask, got) << t.storedCode << " -> " << t.declaredCode;
      EXPECT_EQ(t.converted ? 0u : 1u, diagnostics.records.size()) << t.storedCode << " -> " << t.declaredCode;
      EXPECT_EQ(0x5A5A5A5Au, out.pad);  // the member after it is read either way
    }
  }
}

struct Derived {
  u32 own;
  Base base;
};

TEST(IdentifiableServices, UnknownClassesAndParentsAreSkippedWhole) {
  Schema writer;
  writer.Class("test::Base");
  writer.Member("test::Base", "word", MakeTypeWord(kTypeU32, kSingle), 0, 4, 4);
  writer.Class("test::Derived");
  writer.Parent("test::Derived", "test::Base", offsetof(Derived, base));
  writer.Member("test::Derived", "own", MakeTypeWord(kTypeU32, kSingle), 0, 4, 4);
  Derived in{11, {22, 0}};
  RoundTrip trip;
  // The stream now holds the class header (16), the parent's header (16) and then the parent's
  // content at 32: one leaf of 12 + 4 = 16 bytes. The reads below report that position and size.
  ASSERT_TRUE(trip.Write(writer, &in, "test::Derived"));

  // The reader knows the class but not that parent: the parent chunk is passed over.
  Schema noParent;
  // The class "test::Base" is registered here and only the parent link is absent, so the record
  // names an unknown parent and not an unknown class.
  noParent.Class("test::Base");
  noParent.Member("test::Base", "word", MakeTypeWord(kTypeU32, kSingle), 0, 4, 4);
  noParent.Class("test::Derived");
  noParent.Member("test::Derived", "own", MakeTypeWord(kTypeU32, kSingle), 0, 4, 4);
  Derived out{};
  RecordingDiagnostics d1;
  ASSERT_TRUE(trip.Read(noParent, &out, 0xFF, &d1));
  EXPECT_EQ(11u, out.own);
  EXPECT_EQ(0u, out.base.word);
  ASSERT_EQ(1u, d1.records.size());
  EXPECT_EQ("UnknownParentClass streamPos=32 size=16", d1.records[0]);

  // A parent listed but whose class is not registered is an unknown class inside the object.
  Schema parentUnregistered;
  parentUnregistered.Class("test::Derived");
  parentUnregistered.Parent("test::Derived", "test::Base", offsetof(Derived, base));
  parentUnregistered.Member("test::Derived", "own", MakeTypeWord(kTypeU32, kSingle), 0, 4, 4);
  out = {};
  RecordingDiagnostics d2;
  ASSERT_TRUE(trip.Read(parentUnregistered, &out, 0xFF, &d2));
  EXPECT_EQ(11u, out.own);
  ASSERT_EQ(1u, d2.records.size());
  // The type word 32 is kind 0, the mark of a parent's chunk, with the code for an object.
  EXPECT_EQ("UnknownClass _chunkId=" + std::to_string(ChunkId(Id("test::Base"), 32)) + " streamPos=32 size=16",
            d2.records[0]);

  // The object's own class unknown: nothing is read and the whole chunk is skipped.
  Schema none;
  out = {};
  RecordingDiagnostics d3;
  // Unlike an unknown parent, which is passed over within a good read, an unknown class at the top
  // makes the read answer false.
  EXPECT_FALSE(trip.Read(none, &out, 0xFF, &d3));
  EXPECT_EQ(0u, out.own);
  ASSERT_EQ(1u, d3.records.size());
  // Only the start of the record is compared.
  EXPECT_EQ(0u, d3.records[0].find("UnknownClass _chunkId=")) << d3.records[0];
}

struct Wide {
  u32 words[4];
  Inner cells[3];
  u32 after;
};
struct Narrow {
  u32 words[2];
  Inner cells[1];
  u32 after;
};

// Both layouts are described under one class name, so the stored members match by id and type word
// and only the capacities differ: 16 / 4 = 4 words against 8 / 4 = 2, and three cells against one.
TEST(IdentifiableServices, ArrayLargerThanCapacityLoadsFirstElementsAndSkipsTheRest) {
  Schema wide, narrow;
  DescribeInner(wide);
  DescribeInner(narrow);
  wide.Class("test::Arr");
  narrow.Class("test::Arr");
  wide.Member("test::Arr", "words", MakeTypeWord(kTypeU32, kFixed), offsetof(Wide, words), 16, 4);
  wide.Member("test::Arr", "cells", MakeTypeWord(kTypeEmbedded, kFixed), offsetof(Wide, cells), sizeof(Wide::cells),
              sizeof(Inner), "test::Inner");
  wide.Member("test::Arr", "after", MakeTypeWord(kTypeU32, kSingle), offsetof(Wide, after), 4, 4);
  narrow.Member("test::Arr", "words", MakeTypeWord(kTypeU32, kFixed), offsetof(Narrow, words), 8, 4);
  narrow.Member("test::Arr", "cells", MakeTypeWord(kTypeEmbedded, kFixed), offsetof(Narrow, cells),
                sizeof(Narrow::cells), sizeof(Inner), "test::Inner");
  narrow.Member("test::Arr", "after", MakeTypeWord(kTypeU32, kSingle), offsetof(Narrow, after), 4, 4);
  Wide in{{1, 2, 3, 4}, {{10, 11, 12}, {20, 21, 22}, {30, 31, 32}}, 99};
  RoundTrip trip;
  ASSERT_TRUE(trip.Write(wide, &in, "test::Arr"));
  Narrow out{};
  RecordingDiagnostics diagnostics;
  ASSERT_TRUE(trip.Read(narrow, &out, 0xFF, &diagnostics));
  EXPECT_EQ(1u, out.words[0]);
  EXPECT_EQ(2u, out.words[1]);
  EXPECT_EQ(10, out.cells[0].h);
  EXPECT_EQ(12, out.cells[0].c);
  // Correct only if the surplus words and cells were passed over exactly.
  EXPECT_EQ(99u, out.after);
  // Each surplus cell is a chunk of its own and gets its own record, while surplus plain elements
  // are skipped in one piece. The cell's type word carries the container kind of the array, 4,
  // above code 32.
  const std::string cell = "UnknownArrayCellRef _chunkId=" + std::to_string(ChunkId(Id("test::Inner"), 4 << 10 | 32));
  // Header 16, "words" header 12 + array head 13 + two elements 8: the skip starts at 49.
  const std::vector<std::string> expected = {"UnknownDataRef _reader.m_stream.getPos()=49 sizeToSkip=8", cell, cell};
  EXPECT_EQ(expected, diagnostics.records);
}

// Global because a class's destruct is a plain function pointer: the lambda that counts may not
// capture anything.
int g_Destructed = 0;

// Plain heads without a destructor, so the test decides who owns the storage and can see what a
// read leaves in them.
struct Growing {
  GrowableArray cells;  // of Inner
  GrowableArray huge;   // of 1 MiB elements
};

TEST(IdentifiableServices, GrowableArrayIsReleasedResizedAndZeroFilledBeforeItIsRead) {
  Schema writer, reader;
  DescribeInner(writer, false);  // the stored cells have no "c"
  DescribeInner(reader);
  // The description must exist before it can be changed, so this follows DescribeInner. Only the
  // reading schema counts destructions.
  reader.registry.FindClassDescription(Id("test::Inner"))->destruct = [](void*) { ++g_Destructed; };
  for (Schema* s : {&writer, &reader}) {
    s->Class("test::Growing");
    s->Member("test::Growing", "cells", MakeTypeWord(kTypeEmbedded, kGrow), offsetof(Growing, cells), 16,
              sizeof(Inner), "test::Inner");
  }
  writer.Member("test::Growing", "huge", MakeTypeWord(kTypeU8, kGrow), offsetof(Growing, huge), 16, 1);
  // Same name, code and kind as the writer's member, so it matches; only the element size differs.
  // The stored count of 100 then asks for 100 MiB, above the 64 MiB of kMaxArrayBytes.
  reader.Member("test::Growing", "huge", MakeTypeWord(kTypeU8, kGrow), offsetof(Growing, huge), 16, 1u << 20);

  Array<Inner> cells;
  cells.Append(Inner{1, 2, 0});
  cells.Append(Inner{3, 4, 0});
  Array<u8> bytes;
  bytes.Resize(100);
  // Borrows the storage of the two arrays, which still own and free it, so they must stay alive
  // until the write is done.
  Growing in{{cells.Data(), cells.Count(), cells.Capacity()}, {bytes.Data(), bytes.Count(), bytes.Capacity()}};
  RoundTrip trip;
  ASSERT_TRUE(trip.Write(writer, &in, "test::Growing"));

  Array<Inner> old;
  // 0xEE in c would show through if the old cells were reused without being cleared.
  for (int i = 0; i < 5; ++i) old.Append(Inner{-1, 0xEE, 0xEE});
  Array<u8> oldBytes;
  oldBytes.Resize(3);
  Growing out{{old.Data(), old.Count(), old.Capacity()}, {oldBytes.Data(), 3, oldBytes.Capacity()}};
  // The read frees the old storage: the arrays no longer own it.
  std::memset(static_cast<void*>(&old), 0, sizeof old);
  std::memset(static_cast<void*>(&oldBytes), 0, sizeof oldBytes);
  g_Destructed = 0;
  // The oversized array does not fail the read; it just ends up empty.
  ASSERT_TRUE(trip.Read(reader, &out));
  // One call for each of the five old cells, though only two are stored.
  EXPECT_EQ(5, g_Destructed);
  ASSERT_EQ(2u, out.cells.count);
  // The new storage fits the stored count exactly; the old room for five is not kept.
  EXPECT_EQ(2u, out.cells.capacity);
  const Inner* got = static_cast<const Inner*>(out.cells.data);
  EXPECT_EQ(1, got[0].h);
  EXPECT_EQ(4, got[1].b);
  EXPECT_EQ(0, got[0].c);  // not stored: zero, not what the array held
  EXPECT_EQ(0, got[1].c);
  // 100 elements of 1 MiB are more than a read may allocate: the array is left empty.
  EXPECT_EQ(nullptr, out.huge.data);
  EXPECT_EQ(0u, out.huge.count);
  // The read allocated this storage and GrowableArray does not free it. "huge" holds none.
  mem::AllocatorFree(out.cells.data);
}

struct Flagged {
  u32 none, one, two, both;
};

TEST(IdentifiableServices, MemberMaskSelectsByFlagsAndFlaglessMembersNeedBitZero) {
  Schema s;
  s.Class("test::Flagged");
  s.Member("test::Flagged", "none", MakeTypeWord(kTypeU32, kSingle), 0, 4, 4);
  s.Member("test::Flagged", "one", MakeTypeWord(kTypeU32, kSingle, 1), 4, 4, 4);
  s.Member("test::Flagged", "two", MakeTypeWord(kTypeU32, kSingle, 2), 8, 4, 4);
  s.Member("test::Flagged", "both", MakeTypeWord(kTypeU32, kSingle, 6), 12, 4, 4);
  // "both" has flags 6 = 4 | 2, so mask 2 or mask 4 alone selects it, but mask 1 does not. "none"
  // depends on bit 0 only: mask 2 leaves it out, and mask 0 leaves out everything.
  const struct {
    u32 mask;
    Flagged expected;
  } cases[] = {{0xFF, {1, 2, 3, 4}}, {1, {1, 2, 0, 0}}, {2, {0, 0, 3, 4}}, {4, {0, 0, 0, 4}}, {0, {0, 0, 0, 0}}};
  Flagged in{1, 2, 3, 4};
  for (const auto& c : cases) {
    // Masked on the way out ...
    RoundTrip written;
    // Members left out by the mask are absent from the stream, so the unmasked read cannot restore
    // them and they stay zero.
    ASSERT_TRUE(written.Write(s, &in, "test::Flagged", c.mask));
    Flagged out{};
    ASSERT_TRUE(written.Read(s, &out));
    EXPECT_EQ(0, std::memcmp(&c.expected, &out, sizeof out)) << c.mask;
    // ... and on the way in.
    RoundTrip all;
    ASSERT_TRUE(all.Write(s, &in, "test::Flagged"));
    out = {};
    ASSERT_TRUE(all.Read(s, &out, c.mask));
    EXPECT_EQ(0, std::memcmp(&c.expected, &out, sizeof out)) << c.mask;
  }
}

// "instance" is never described as a member; it travels only through the serializer below.
struct Hooked {
  u32 kept;
  u32 claimed;
  u32 instance;
};
std::vector<u32> g_Tags;

// Called once per object when writing and once per member chunk when reading. On writing it adds a
// leaf and answers 0, so the described members are still written. On reading, a non-zero answer
// keeps the services from handling that chunk.
u32 HookedSerializer(void* object, SerializerBlock& block) {
  Hooked* h = static_cast<Hooked*>(object);
  g_Tags.push_back(block.tag);
  if (block.tag == kWritingTag) {
    ChunkWriter& w = *block.write->writer;
    // By the type word layout this is code 6 in kind 1, a single u32, with member flags 2. The one
    // u32 written next fits that.
    w.BeginLeaf(ChunkId(kObjInstanceMemberId, 0x00400406u));
    w.WriteU32(h->instance);
    w.EndLeaf("m_objInstance");
    return 0;
  }
  // The low word of a chunk id is the member id; the cast drops the type word above it.
  const u32 id = static_cast<u32>(block.member->m_id);
  if (id == kObjInstanceMemberId) {
    block.read->reader->Reader().ReadU32(&h->instance);
    // Answering 0 here would send the leaf to the member lookup, where it would be reported as
    // unknown because the class declares no such member.
    return 1;
  }
  return id == Id("claimed") ? 1 : 0;  // handled: the member's own reader is not called
}

TEST(IdentifiableServices, CustomSerializerGetsTheTagsAndItsAnswerSkipsTheMember) {
  Schema s;
  ClassWords words;
  words.name = "test::Hooked";
  // The serializer can only be given through the class words. words.members stays null, so the
  // description keeps its own list and the members added afterwards land in it.
  words.serializer = HookedSerializer;
  s.registry.RegisterClass(0, Id("test::Hooked"), words);
  s.Member("test::Hooked", "kept", MakeTypeWord(kTypeU32, kSingle), 0, 4, 4);
  s.Member("test::Hooked", "claimed", MakeTypeWord(kTypeU32, kSingle), 4, 4, 4);
  for (bool swap : {false, true}) {
    Hooked in{5, 6, 0xC0FFEE};
    RoundTrip trip;
    trip.swap = swap;
    g_Tags.clear();
    ASSERT_TRUE(trip.Write(s, &in, "test::Hooked"));
    EXPECT_EQ(std::vector<u32>{kWritingTag}, g_Tags);
    Hooked out{0, 0, 0};
    g_Tags.clear();
    RecordingDiagnostics diagnostics;
    ASSERT_TRUE(trip.Read(s, &out, 0xFF, &diagnostics));
    // Parentheses make three equal elements; braces would make a list of the two values.
    EXPECT_EQ(std::vector<u32>(3, kReadingTag), g_Tags);  // the extra leaf and both members
    EXPECT_EQ(5u, out.kept);
    // The serializer claimed this chunk without reading it, so the stored 6 never reaches the
    // object.
    EXPECT_EQ(0u, out.claimed);
    EXPECT_EQ(0xC0FFEEu, out.instance);
    EXPECT_TRUE(diagnostics.records.empty());
  }
}

class RecordingVisitor : public ObjectVisitor {
 public:
  void BeginClass(const ClassDescription& d, void*) override { log.push_back(std::string("class ") + d.name); }
  void EndClass(const ClassDescription& d, void*) override { log.push_back(std::string("end ") + d.name); }
  void BeginMember(const MemberDescriptor& m, void*) override { log.push_back(std::string("member ") + m.m_Name); }
  void EndMember(const MemberDescriptor& m, void*) override { log.push_back(std::string("/") + m.m_Name); }
  // Reads two bytes whatever the element's type, so it suits arrays with elements of at least that
  // width. For a u32 it shows the low half on a little-endian machine.
  void Element(const MemberDescriptor&, void* address, u32 index) override {
    log.push_back("[" + std::to_string(index) + "]=" + std::to_string(*static_cast<u16*>(address)));
  }
  void Reference(const MemberDescriptor& m, void*) override { log.push_back(std::string("ref ") + m.m_Name); }
  std::vector<std::string> log;
};

TEST(IdentifiableServices, VisitObjectWalksClassesParentsMembersAndReferencesInOrder) {
  Schema s;
  DescribeSample(s);
  // A second descriptor for the same field, appended after the others. Its flag 4 keeps it out of
  // the walk with mask 1 below, where "flag" appears once.
  s.Member("test::Sample", "flag", MakeTypeWord(kTypeBool, kSingle, 4), offsetof(Sample, flag), 1, 1);
  // References are a list of their own, so this goes past Schema::Member. The schema's members
  // vector keeps the descriptor alive.
  s.members.push_back(std::make_unique<MemberDescriptor>(s.registry.GetOrCreateClass(Id("test::Sample"))->references,
                                                         "target", MakeTypeWord(kTypeWord, kSingle), 0, 4, 4));
  Sample in{};
  Fill(in);
  RoundTrip trip;
  // VisitObject is called on the services directly, without a schema, so the registry has to be
  // set first.
  trip.services.SetRegistrator(&s.registry);
  RecordingVisitor v;
  // Mask 4: of the members only the second "flag" has that flag; parents and references are walked.
  trip.services.VisitObject(&in, Id("test::Sample"), kSingle, v, 4);
  const std::vector<std::string> masked = {"class test::Sample", "class test::Base", "end test::Base",
                                           "member flag", "/flag", "ref target", "end test::Sample"};
  EXPECT_EQ(masked, v.log);

  v.log.clear();
  trip.services.VisitObject(&in, Id("test::Sample"), kSingle, v, 1);
  // Used for each embedded Inner: once for "inner", twice for "fixedInner" and once for
  // "growInner".
  const std::vector<std::string> inner = {"class test::Inner", "member h", "/h", "member b", "/b", "member c", "/c",
                                          "end test::Inner"};
  std::vector<std::string> expected = {"class test::Sample", "class test::Base", "member word", "/word",
                                       "member half", "/half", "end test::Base"};
  // Single values give only the begin and end calls; Element is for arrays.
  for (const char* name : {"flag", "s8v", "u8v", "s16v", "u16v", "s32v", "u32v", "word", "key"}) {
    expected.push_back(std::string("member ") + name);
    expected.push_back(std::string("/") + name);
  }
  expected.push_back("member inner");
  expected.insert(expected.end(), inner.begin(), inner.end());
  expected.push_back("/inner");
  expected.push_back("member fixedWords");
  // The low half of 0x11111111 * (i + 1): 4369, 8738 and 13107.
  for (int i = 0; i < 3; ++i) expected.push_back("[" + std::to_string(i) + "]=" + std::to_string(0x1111 * (i + 1)));
  expected.push_back("/fixedWords");
  expected.insert(expected.end(), {"member fixedHalves", "[0]=4660", "[1]=22136", "/fixedHalves"});
  expected.push_back("member fixedInner");
  // Embedded cells are walked as whole objects and give no indexed lines.
  for (int i = 0; i < 2; ++i) expected.insert(expected.end(), inner.begin(), inner.end());
  expected.push_back("/fixedInner");
  expected.push_back("member growWords");
  for (int i = 0; i < 5; ++i) expected.push_back("[" + std::to_string(i) + "]=" + std::to_string(i));
  expected.push_back("/growWords");
  expected.push_back("member growInner");
  expected.insert(expected.end(), inner.begin(), inner.end());
  // References come after the last member and before the class is closed.
  expected.insert(expected.end(), {"/growInner", "ref target", "end test::Sample"});
  EXPECT_EQ(expected, v.log);
}

}  // namespace
