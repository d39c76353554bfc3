#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/base/stream/chunkstream.h"
#include "engine/base/stream/datastream.h"

namespace {

constexpr u64 kRoot = ChunkId(0xAAAA0001u, 0x20);
constexpr u64 kLeafA = ChunkId(0xAAAA0002u, 0x405);
constexpr u64 kNode = ChunkId(0xAAAA0003u, 0x20 | (7u << 10));
constexpr u64 kLeafB = ChunkId(0xAAAA0004u, 0x402);
constexpr u64 kEmpty = ChunkId(0xAAAA0005u, 0x20);

// Root { leaf A (4 bytes), node { leaf B (2 bytes) }, empty node }.
u32 WriteTree(u8* buffer, u32 size, bool swap) {
  MemoryStream stream(buffer, size);
  ChunkWriter writer(&stream, swap);
  EXPECT_TRUE(writer.BeginNode(kRoot));
  writer.BeginLeaf(kLeafA);
  writer.WriteU32(0x01020304u);
  writer.EndLeaf("a");
  EXPECT_TRUE(writer.BeginNode(kNode));
  writer.BeginLeaf(kLeafB);
  stream.Write("xy", 2);
  writer.EndLeaf("b");
  writer.EndNode("node");
  EXPECT_TRUE(writer.BeginNode(kEmpty));
  writer.EndNode("empty");
  writer.EndNode("root");
  EXPECT_EQ(0u, writer.OpenNodeCount());
  return stream.Tell();
}

class ChunkStreamOrder : public testing::TestWithParam<bool> {};

TEST_P(ChunkStreamOrder, NestedTreeReadsBackWithLengthsAndChildCounts) {
  const bool swap = GetParam();
  u8 buffer[128] = {};
  const u32 size = WriteTree(buffer, sizeof(buffer), swap);
  EXPECT_EQ(16u + 16u + 30u + 16u, size);

  MemoryStream stream(buffer, size);
  ChunkReader reader(&stream, swap);
  ChunkHeader h{};
  reader.ReadChunkHeader(&h);
  EXPECT_EQ(kRoot, h.m_id);
  EXPECT_EQ(kChunkNodeBit | 62u, h.length);
  EXPECT_EQ(3u, h.childCount);

  reader.ReadChunkHeader(&h);
  EXPECT_EQ(kLeafA, h.m_id);
  EXPECT_EQ(4u, h.length);
  u32 value = 0;
  reader.Reader().ReadU32(&value);
  EXPECT_EQ(0x01020304u, value);

  reader.ReadChunkHeader(&h);
  EXPECT_EQ(kNode, h.m_id);
  EXPECT_EQ(kChunkNodeBit | 14u, h.length);
  EXPECT_EQ(1u, h.childCount);
  ASSERT_TRUE(reader.SkipChunk(h));  // an unknown node is skipped whole

  h.childCount = 99;
  reader.ReadChunkHeader(&h);
  EXPECT_EQ(kEmpty, h.m_id);
  EXPECT_EQ(kChunkNodeBit, h.length);  // an empty node: masked length 0
  EXPECT_EQ(0u, h.childCount);
  EXPECT_TRUE(stream.IsEof());
}

INSTANTIATE_TEST_SUITE_P(BothByteOrders, ChunkStreamOrder, testing::Bool());

TEST(ChunkStream, TwinsAreByteSwappedWordForWord) {
  u8 little[128] = {}, big[128] = {};
  const u32 size = WriteTree(little, sizeof(little), false);
  ASSERT_EQ(size, WriteTree(big, sizeof(big), true));
  // Ids are reversed as 8-byte units, every other field as 4-byte words.
  EXPECT_EQ(0, std::memcmp(big + 0, "\x00\x00\x00\x20\xAA\xAA\x00\x01", 8));
  EXPECT_EQ(0, std::memcmp(big + 8, "\x80\x00\x00\x3E\x00\x00\x00\x03", 8));
  EXPECT_EQ(0, std::memcmp(little + 8, "\x3E\x00\x00\x80\x03\x00\x00\x00", 8));
}

TEST(ChunkStream, IdByteOrderOfAnExtraLeaf) {
  const u64 id = ChunkId(0x11223344u, 0x00400406u);
  u8 le[8], be[8];
  MemoryStream a(le, 8), b(be, 8);
  ChunkWriter(&a, false).WriteId(id);
  ChunkWriter(&b, true).WriteId(id);
  EXPECT_EQ(0, std::memcmp(le, "\x44\x33\x22\x11\x06\x04\x40\x00", 8));
  EXPECT_EQ(0, std::memcmp(be, "\x00\x40\x04\x06\x11\x22\x33\x44", 8));
  EXPECT_EQ(0x00400406ull << 32 | 0x11223344u, ChunkId(0x11223344u, 0xE0400406u));  // bits 29-31 dropped
}

TEST(ChunkStream, ClosingWhatIsNotOpenWritesNothing) {
  u8 buffer[64] = {};
  MemoryStream stream(buffer, sizeof(buffer));
  ChunkWriter writer(&stream, false);
  writer.BeginLeaf(kLeafA);  // a leaf outside any node
  writer.EndLeaf("lone");
  writer.EndNode("none");    // nothing open: ignored
  writer.EndLeaf("again");   // the leaf is closed already: ignored
  EXPECT_EQ(12u, stream.Tell());
  EXPECT_EQ(0u, buffer[8]);
}

}  // namespace

namespace {

// An object node inside a leaf inside a node: each chunk counts as a child of the node right
// around it only, and every length covers its own content.
TEST(ChunkStream, LeavesAndNodesNest) {
  u8 buffer[128] = {};
  MemoryStream stream(buffer, sizeof(buffer));
  ChunkWriter writer(&stream, false);
  ASSERT_TRUE(writer.BeginNode(kRoot));
  ASSERT_TRUE(writer.BeginLeaf(kLeafA));
  ASSERT_TRUE(writer.BeginNode(kNode));
  ASSERT_TRUE(writer.BeginLeaf(kLeafB));
  stream.Write("xy", 2);
  EXPECT_EQ(4u, writer.OpenChunkCount());
  EXPECT_EQ(2u, writer.OpenNodeCount());
  writer.EndNode("wrong kind");  // the innermost chunk is a leaf: ignored
  writer.EndLeaf("b");
  writer.EndNode("node");
  writer.EndLeaf("a");
  writer.EndNode("root");
  EXPECT_EQ(0u, writer.OpenChunkCount());

  MemoryStream in(buffer, stream.Tell());
  ChunkReader reader(&in, false);
  ChunkHeader h{};
  reader.ReadChunkHeader(&h);
  EXPECT_EQ(kChunkNodeBit | 42u, h.length);
  EXPECT_EQ(1u, h.childCount);
  reader.ReadChunkHeader(&h);
  EXPECT_EQ(kLeafA, h.m_id);
  EXPECT_EQ(30u, h.length);
  reader.ReadChunkHeader(&h);
  EXPECT_EQ(kChunkNodeBit | 14u, h.length);
  EXPECT_EQ(1u, h.childCount);
}

TEST(ChunkStream, HeadersWithinALimitAreChecked) {
  auto header = [](u32 length, u32 children, u32 extra) {
    std::vector<u8> bytes(8, 0);
    auto put = [&bytes](u32 word) {
      for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<u8>(word >> (8 * i)));
    };
    put(length);
    if (length & kChunkNodeBit) put(children);
    bytes.resize(bytes.size() + extra);
    return bytes;
  };
  const struct {
    u32 length, children, extra, limitCut;
    bool ok;
  } cases[] = {
      {0, 0, 0, 0, true},                    // empty leaf
      {4, 0, 4, 0, true},                    // leaf filling the limit
      {5, 0, 4, 0, false},                   // content past the limit
      {4, 0, 4, 1, false},                   // the limit cuts the content
      {kChunkNodeBit | 24, 2, 24, 0, true},  // two smallest children fit
      {kChunkNodeBit | 24, 3, 24, 0, false}, // three cannot
      {kChunkNodeBit | 0x7FFFFFFF, 0, 8, 0, false},
      {kChunkNodeBit, 0, 0, 1, false},       // the child count itself cut
  };
  for (const auto& c : cases) {
    std::vector<u8> bytes = header(c.length, c.children, c.extra);
    MemoryStream stream(bytes.data(), static_cast<u32>(bytes.size()));
    ChunkReader reader(&stream, false);
    ChunkHeader h{};
    EXPECT_EQ(c.ok, reader.ReadChunkHeaderWithin(&h, static_cast<u32>(bytes.size()) - c.limitCut))
        << std::hex << c.length << " " << c.children;
  }
  // A limit past the stream's end is the stream's end.
  std::vector<u8> bytes = header(4, 0, 4);
  MemoryStream stream(bytes.data(), 14);
  ChunkReader reader(&stream, false);
  ChunkHeader h{};
  EXPECT_FALSE(reader.ReadChunkHeaderWithin(&h, 1000));
}

}  // namespace

namespace {

// A stored object: a root node around the object's node. Only a sound, non-empty root
// yields the object's header.
TEST(ChunkStream, StoredObjectHeaderLiesWithinTheRoot) {
  struct Case {
    const char* what;
    bool withObject;
    s32 rootLengthDelta;  // added to the root's stored length
    u32 cut;              // bytes taken off the end
    bool ok;
  };
  const Case cases[] = {
      {"sound", true, 0, 0, true},
      {"empty root", false, 0, 0, false},
      {"object longer than the root", true, -1, 0, false},
      {"stream cut", true, 0, 1, false},
  };
  for (const Case& c : cases) {
    u8 buffer[64] = {};
    MemoryStream out(buffer, sizeof(buffer));
    ChunkWriter writer(&out, false);
    writer.BeginNode(kRoot);
    if (c.withObject) {
      writer.BeginNode(kNode);
      writer.BeginLeaf(kLeafB);
      out.Write("xy", 2);
      writer.EndLeaf("b");
      writer.EndNode("object");
    }
    writer.EndNode("root");
    const u32 size = out.Tell();
    buffer[8] = static_cast<u8>(buffer[8] + c.rootLengthDelta);

    MemoryStream in(buffer, size - c.cut);
    ChunkReader reader(&in, false);
    ChunkHeader object{};
    EXPECT_EQ(c.ok, reader.ReadStoredObjectHeader(&object, size)) << c.what;
    if (c.ok) {
      EXPECT_EQ(kNode, object.m_id);
      EXPECT_EQ(1u, object.childCount);
      EXPECT_EQ(32u, reader.Tell());
    }
  }
}

}  // namespace
