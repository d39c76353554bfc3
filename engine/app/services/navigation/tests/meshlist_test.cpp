#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "engine/app/services/navigation/meshlist.h"
#include "engine/app/services/navigation/tests/fakes.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"
#include "tovar/archive/binaryserializer.h"
#include "tovar/navmesh.h"
#include "tovar/navmeshbuilder.h"
#include "tovar/navmeshmanager.h"

namespace {

using navtest::Rec;

// A mesh list: count, version, then one 64-bit word per mesh (what the fake manager
// reads as the mesh), in the given byte order.
std::vector<u8> List(u16 count, u16 version, const std::vector<u64>& meshes, bool bigEndian) {
  std::vector<u8> bytes;
  auto put = [&](u64 v, u32 n) {
    for (u32 i = 0; i < n; ++i) bytes.push_back(static_cast<u8>(v >> (8 * (bigEndian ? n - 1 - i : i))));
  };
  put(count, 2);
  put(version, 2);
  for (u64 m : meshes) put(m, 8);
  return bytes;
}

struct MeshList : ::testing::Test {
  void SetUp() override { Tovar::Initialize(0, 0, 0, nullptr, 0, 0); }
  void TearDown() override { Tovar::Shutdown(); }
  bool Load(std::vector<u8> bytes, bool swap, Array<u64>* ids) {
    MemoryStream stream(bytes.data(), static_cast<u32>(bytes.size()));
    StreamReader reader(&stream, swap);
    return navigation::LoadMeshList(reader, ids);
  }
  navtest::FakeLibrary library;
};

TEST_F(MeshList, LoadsEveryMeshInEitherByteOrder) {
  for (bool big : {false, true}) {
    Rec().createdIds.clear();
    Array<u64> ids;
    ASSERT_TRUE(Load(List(2, 3, {0x1122334455667788ull, 7}, big), big, &ids)) << big;
    ASSERT_EQ(ids.Count(), 2u);
    EXPECT_EQ(ids[0], 0x1122334455667788ull);
    EXPECT_EQ(ids[1], 7u);
  }
  // Joined to their tiles, active, their border edges linked; no patching queued.
  EXPECT_EQ(Rec().createFlags, (std::vector<bool>{true, true, true, false}));
  EXPECT_TRUE(Load(List(0, 4, {}, false), false, nullptr));
}

TEST_F(MeshList, OldVersionsShortHeadersAndFailedMeshesAreRefused) {
  Array<u64> ids;
  EXPECT_FALSE(Load(List(1, 2, {5}, false), false, &ids));
  EXPECT_TRUE(Rec().createdIds.empty());
  EXPECT_FALSE(Load({1, 0, 3}, false, &ids));
  // The second mesh answers all ones: the first stays listed.
  EXPECT_FALSE(Load(List(3, 3, {5, ~0ull, 6}, false), false, &ids));
  EXPECT_EQ(Rec().createdIds, (std::vector<u64>{5, ~0ull}));
  ASSERT_EQ(ids.Count(), 1u);
  EXPECT_EQ(ids[0], 5u);
  // A truncated mesh reads as 0 words, never past the end.
  Rec().createdIds.clear();
  std::vector<u8> truncated = List(1, 3, {}, false);
  truncated.insert(truncated.end(), {1, 2, 3});
  Load(truncated, false, nullptr);
  EXPECT_EQ(Rec().createdIds, std::vector<u64>{0});
}

TEST_F(MeshList, TheLibraryRefusesEveryMeshUntilItReadsTheFormat) {
  Tovar::Shutdown();
  Tovar::SetSingletonFactory(nullptr);
  Tovar::Initialize(0, 0, 0, nullptr, 0, 0);
  EXPECT_FALSE(Load(List(1, 3, {5}, false), false, nullptr));
}

// The library's own manager reads a mesh the manager wrote with 4-byte bools, in either
// byte order, as it reads the same mesh written with 1-byte bools through its own archive.
TEST_F(MeshList, TheLibraryReadsAMeshWrittenWithWideBoolsInEitherByteOrder) {
  Tovar::Shutdown();
  Tovar::SetSingletonFactory(nullptr);
  Tovar::Initialize(0, 0, 0, nullptr, 0, 0);
  Tovar::NavMeshManager* manager = Tovar::GetNavMeshManager();
  const Tovar::Vector4 centre;
  manager->Init(&centre, 100.0f);
  Tovar::NavMeshBuilder builder;
  for (auto [x, y] : {std::pair{0.0f, 0.0f}, {3.0f, 0.0f}, {3.0f, 3.0f}, {0.0f, 3.0f}})
    builder.AddVertex({x, y, 0.0f, 0.0f});
  builder.AddTriangle(0, 1, 2);
  builder.AddTriangle(0, 2, 3);
  Tovar::NavMesh* mesh = builder.Build(0x42);
  mesh->SetBuildValues(1.0f, true, false);
  ASSERT_TRUE(manager->RegisterNavMesh(mesh));
  auto save = [&](bool swap, u32 boolBytes) {
    Tovar::MemoryBinarySerializer out(64, swap, boolBytes);
    EXPECT_TRUE(manager->SaveNavMesh(out, manager->GetNavMeshIndex(0x42), false));
    return std::vector<u8>(out.GetBuffer(), out.GetBuffer() + out.GetOffset());
  };
  const std::vector<u8> narrow = save(false, 1);
  const std::vector<u8> bodies[2] = {save(false, 4), save(true, 4)};
  for (bool big : {false, true}) {
    std::vector<u8> list = List(1, 3, {}, big);
    const std::vector<u8>& body = bodies[big ? 1 : 0];
    list.insert(list.end(), body.begin(), body.end());
    manager->Clear();
    Array<u64> ids;
    ASSERT_TRUE(Load(list, big, &ids)) << big;
    ASSERT_EQ(ids.Count(), 1u);
    EXPECT_EQ(save(false, 1), narrow) << big;
    // Cut short, the list loads nothing and registers nothing.
    manager->Clear();
    list.resize(list.size() - 3);
    EXPECT_FALSE(Load(list, big, nullptr));
    EXPECT_EQ(manager->GetNavMeshCount(), 0);
  }
  manager->Clear();
}

TEST_F(MeshList, ArchiveValuesFollowTheStreamsByteOrder) {
  std::vector<u8> bytes = {1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 2, 9, 0xA, 0xB};
  for (bool swap : {false, true}) {
    MemoryStream stream(bytes.data(), static_cast<u32>(bytes.size()));
    StreamReader reader(&stream, swap);
    StreamArchiveReader archive(reader);
    u64 wide = 0;
    bool flag = false;
    u8 byte = 0;
    u16 half = 0;
    ASSERT_TRUE(archive.ReadU64(wide));
    // Big-endian: both words swapped and exchanged.
    EXPECT_EQ(wide, swap ? 0x0102030405060708ull : 0x0807060504030201ull);
    ASSERT_TRUE(archive.ReadBool(flag));
    EXPECT_TRUE(flag);
    ASSERT_TRUE(archive.ReadU8(byte));
    EXPECT_EQ(byte, 9);
    ASSERT_TRUE(archive.ReadU16(half));
    EXPECT_EQ(half, swap ? 0x0A0B : 0x0B0A);
    u32 word = 5;
    EXPECT_FALSE(archive.ReadU32(word));
    EXPECT_EQ(word, 0u);
    EXPECT_TRUE(archive.Failed());
  }
}

}  // namespace
