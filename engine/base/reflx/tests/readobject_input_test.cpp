// ReadObject over damaged streams: saved data is outside input, so every cut, every changed
// byte and every nesting depth must end in a clean answer.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/base/reflx/identifiableservices.h"
#include "engine/base/reflx/tests/reflxfixture.h"
#include "engine/base/stream/datastream.h"

namespace {

using namespace reflx;
using reflxtest::Id;
using reflxtest::RoundTrip;
using reflxtest::Schema;

// A record with every container kind, and a tree that nests through a growable array.
struct Leafy {
  u16 halves[3];
  u32 word;
  GrowableArray words;  // of u32
  GrowableArray cells;  // of Leafy::Cell
  struct Cell {
    u8 b;
    u32 w;
  } cell;
};
struct Tree {
  GrowableArray kids;  // of Tree
  u32 value;
};

void Describe(Schema& s) {
  s.Class("t::Cell");
  s.Member("t::Cell", "b", MakeTypeWord(kTypeU8, 1), offsetof(Leafy::Cell, b), 1, 1);
  s.Member("t::Cell", "w", MakeTypeWord(kTypeU32, 1), offsetof(Leafy::Cell, w), 4, 4);
  s.Class("t::Leafy");
  s.Member("t::Leafy", "halves", MakeTypeWord(kTypeU16, 4), offsetof(Leafy, halves), 6, 2);
  s.Member("t::Leafy", "word", MakeTypeWord(kTypeU32, 1), offsetof(Leafy, word), 4, 4);
  s.Member("t::Leafy", "words", MakeTypeWord(kTypeWordArray, 5), offsetof(Leafy, words), 16, 4);
  s.Member("t::Leafy", "cells", MakeTypeWord(kTypeEmbedded, 5), offsetof(Leafy, cells), 16, sizeof(Leafy::Cell),
           "t::Cell");
  s.Member("t::Leafy", "cell", MakeTypeWord(kTypeEmbedded, 1), offsetof(Leafy, cell), sizeof(Leafy::Cell),
           sizeof(Leafy::Cell), "t::Cell", true);
  s.Class("t::Tree");
  s.Member("t::Tree", "kids", MakeTypeWord(kTypeEmbedded, 5), offsetof(Tree, kids), 16, sizeof(Tree), "t::Tree");
  s.Member("t::Tree", "value", MakeTypeWord(kTypeU32, 1), offsetof(Tree, value), 4, 4);
}

void FreeLeafy(Leafy& l) {
  if (l.words.data) mem::AllocatorFree(l.words.data);
  if (l.cells.data) mem::AllocatorFree(l.cells.data);
  l.words = l.cells = {};
}

void FreeTree(Tree& t) {
  Tree* kids = static_cast<Tree*>(t.kids.data);
  for (u32 i = 0; kids && i < t.kids.count; ++i) FreeTree(kids[i]);
  if (kids) mem::AllocatorFree(kids);
  t.kids = {};
}

// Reads the bytes from a buffer of exactly their size, so any read past them is caught.
bool ReadFrom(IdentifiableServices& services, const std::vector<u8>& bytes, bool swap, void* object) {
  std::vector<u8> exact(bytes);
  MemoryStream stream(exact.data(), static_cast<u32>(exact.size()));
  ChunkReader reader(&stream, swap);
  ChunkHeader header{};
  if (!reader.ReadChunkHeaderWithin(&header, stream.GetSize())) return false;
  const bool ok = services.ReadObject(object, reader, header, 0xFF, nullptr);
  EXPECT_LE(stream.Tell(), stream.GetSize());
  return ok;
}

std::vector<u8> WrittenLeafy(Schema& schema, bool swap) {
  u32 words[4] = {1, 2, 3, 4};
  Leafy::Cell cells[2] = {{1, 10}, {2, 20}};
  Leafy in{{7, 8, 9}, 0xABCD, {words, 4, 4}, {cells, 2, 2}, {3, 30}};
  RoundTrip trip;
  trip.swap = swap;
  EXPECT_TRUE(trip.Write(schema, &in, "t::Leafy"));
  return std::vector<u8>(trip.stream.Data(), trip.stream.Data() + trip.stream.GetSize());
}

// The classes above in a registry the services read with.
class InputTest : public testing::Test {
 protected:
  InputTest() {
    Describe(schema);
    services.SetRegistrator(&schema.registry);
  }
  Schema schema;
  IdentifiableServices services;
};

class ReadObjectInput : public InputTest, public testing::WithParamInterface<bool> {};

TEST_P(ReadObjectInput, EveryCutStreamFailsCleanly) {
  const std::vector<u8> full = WrittenLeafy(schema, GetParam());
  Leafy whole{};
  ASSERT_TRUE(ReadFrom(services, full, GetParam(), &whole));
  EXPECT_EQ(4u, whole.words.count);
  EXPECT_EQ(30u, whole.cell.w);
  FreeLeafy(whole);
  for (size_t cut = 0; cut < full.size(); ++cut) {
    Leafy out{};
    EXPECT_FALSE(ReadFrom(services, std::vector<u8>(full.begin(), full.begin() + cut), GetParam(), &out)) << cut;
    FreeLeafy(out);
  }
}

TEST_P(ReadObjectInput, ChangedBytesNeverReadOutOfBounds) {
  const std::vector<u8> full = WrittenLeafy(schema, GetParam());
  for (size_t at = 0; at < full.size(); ++at) {
    for (u8 value : {0x00, 0x01, 0x7F, 0x80, 0xFF}) {
      std::vector<u8> bytes(full);
      bytes[at] = value;
      Leafy out{};
      ReadFrom(services, bytes, GetParam(), &out);
      EXPECT_LE(out.words.count * 4u, 1024u);  // a count only as large as the bytes behind it
      FreeLeafy(out);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(BothByteOrders, ReadObjectInput, testing::Bool());

// depth trees, each with one kid, the innermost with none.
std::vector<u8> NestedTrees(u32 depth, u32 kidsCount = 1) {
  GrowableMemoryStream stream;
  ChunkWriter w(&stream, false);
  for (u32 d = 0; d < depth; ++d) {
    w.BeginNode(ChunkId(Id("t::Tree"), MakeTypeWord(kTypeEmbedded, d ? 5 : 1)));
    if (d + 1 == depth) break;
    w.BeginLeaf(ChunkId(Id("kids"), MakeTypeWord(kTypeEmbedded, 5)));
    w.WriteU32(0);
    w.WriteU32(kidsCount);
    const u8 dimensions = 1;
    stream.Write(&dimensions, 1);
    w.WriteU32(kidsCount);
  }
  while (w.OpenChunkCount()) {
    w.EndNode("tree");
    w.EndLeaf("kids");
  }
  return std::vector<u8>(stream.Data(), stream.Data() + stream.GetSize());
}

TEST_F(InputTest, NestingIsBounded) {
  for (u32 depth : {1u, 20u, IdentifiableServices::kMaxDepth}) {
    Tree out{};
    EXPECT_TRUE(ReadFrom(services, NestedTrees(depth), false, &out)) << depth;
    u32 levels = 1;
    for (Tree* t = &out; t->kids.count; t = static_cast<Tree*>(t->kids.data)) ++levels;
    EXPECT_EQ(depth, levels);
    FreeTree(out);
  }
  for (u32 depth : {IdentifiableServices::kMaxDepth + 1, 5000u}) {
    Tree out{};
    EXPECT_FALSE(ReadFrom(services, NestedTrees(depth), false, &out)) << depth;
    FreeTree(out);
  }
}

TEST_F(InputTest, CountsLargerThanTheirBytesFailAndLeaveTheArrayEmpty) {
  // Two trees where the outer one claims many kids: 2^30 and one more than its bytes hold.
  for (u32 count : {0x40000000u, 2u}) {
    Tree out{};
    EXPECT_FALSE(ReadFrom(services, NestedTrees(2, count), false, &out)) << count;
    EXPECT_EQ(nullptr, out.kids.data);
    EXPECT_EQ(0u, out.kids.count);
  }
}

}  // namespace

namespace {

// The stored class id must be the object's: a record's stream never fills a tree.
TEST_F(InputTest, ReadObjectAsRefusesAnotherClass) {
  std::vector<u8> bytes = WrittenLeafy(schema, false);
  MemoryStream stream(bytes.data(), static_cast<u32>(bytes.size()));
  ChunkReader reader(&stream, false);
  ChunkHeader header{};
  ASSERT_TRUE(reader.ReadChunkHeaderWithin(&header, stream.GetSize()));
  reflxtest::RecordingDiagnostics diagnostics;
  Tree tree{{nullptr, 0, 0}, 77};
  EXPECT_FALSE(services.ReadObjectAs(&tree, Id("t::Tree"), reader, header, 0xFF, &diagnostics));
  EXPECT_EQ(77u, tree.value);
  EXPECT_EQ(stream.GetSize(), stream.Tell());  // skipped whole
  ASSERT_EQ(1u, diagnostics.records.size());
  EXPECT_EQ(0u, diagnostics.records[0].find("UnknownClass"));

  stream.Seek(0);
  ASSERT_TRUE(reader.ReadChunkHeaderWithin(&header, stream.GetSize()));
  Leafy leafy{};
  EXPECT_TRUE(services.ReadObjectAs(&leafy, Id("t::Leafy"), reader, header, 0xFF, nullptr));
  EXPECT_EQ(0xABCDu, leafy.word);
  FreeLeafy(leafy);
}

}  // namespace
