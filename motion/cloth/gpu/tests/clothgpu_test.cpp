// The GPU cloth solver's resources: the buffer allocator, the engine loop and its node
// pool, the packed records, the shader set on the "MotionGpu" event, and the GPU data
// record read, laid out and cloned, with and without a device.
#include "motion/cloth/gpu/clothgpu.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "motion/cloth/clothbody.h"
#include "motion/cloth/clothsettings.h"
#include "motion/cloth/collidermesh.h"
#include "motion/cloth/gpu/clothgpudata.h"
#include "motion/cloth/tests/tablecloth.h"
#include "motion/runtime/chunkreader.h"
#include "motion/runtime/chunkwriter.h"
#include "motion/runtime/root.h"
#include "motion/runtime/services.h"
#include "motion/runtime/tests/countingallocator.h"
#include "platform/d3d11/clothgpudevice.h"

namespace {

using Motion::ClothGpuBufferAllocator;
using Motion::ClothGpuData;

// The running library with a stand-in device installed for the test's length.
class MotionClothGpu : public RunningMotionLibrary {
 protected:
  void SetUp() override {
    RunningMotionLibrary::SetUp();
    Motion::g_ClothGpuDevice = &m_Device;
  }
  void TearDown() override {
    // The pointer is cleared while m_Device still exists, and before the library shuts down, so
    // the global is not left pointing at a destroyed fixture member.
    Motion::g_ClothGpuDevice = nullptr;
    RunningMotionLibrary::TearDown();
  }
  // Held by value, and googletest builds a new fixture for every test, so the log and the live
  // counts start from nothing in each one.
  pd3d11::StandInDevice m_Device;
};

TEST_F(MotionClothGpu, TheModuleMakesTheGpuObjectsAtStart) {
  ASSERT_NE(nullptr, Motion::g_ClothGpuShaderSet);
  ASSERT_NE(nullptr, Motion::g_ClothGpuAllocator);
  ASSERT_NE(nullptr, Motion::g_ClothEngineLoopNodePool);
  ASSERT_NE(nullptr, Motion::g_ClothGpuShaderSet->m_NullShader);
  EXPECT_STREQ("NullShader", Motion::g_ClothGpuShaderSet->m_NullShader->name);
  // The shader slots stay null after start; they are filled by the "MotionGpu" event, which this
  // test does not send.
  for (auto* shader : Motion::g_ClothGpuShaderSet->m_Shaders) EXPECT_EQ(nullptr, shader);
}

// The allocator's cases: offsets in one block, a large block rounded to 1,024, the last
// record taking every block with it, and neighbours merging in either order.
TEST_F(MotionClothGpu, AllocatorCarvesMergesAndGivesBlocksBack) {
  ClothGpuBufferAllocator& allocator = *Motion::g_ClothGpuAllocator;
  // Both requests are carved from one block without rounding: 1000 starts at 0 and 24 follows
  // directly at 1000.
  const u32 first = allocator.Allocate(1000), second = allocator.Allocate(24);
  ASSERT_EQ(1u, allocator.BlockCount());
  EXPECT_EQ(1u << 20, allocator.BlockAt(0).capacity);
  EXPECT_EQ(0u, allocator.Get(first).offset);
  EXPECT_EQ(1000u, allocator.Get(second).offset);
  EXPECT_EQ(allocator.Get(first).buffer, allocator.Get(second).buffer);
  EXPECT_EQ(1u, m_Device.LiveBuffers());

  // 1,500,000 does not fit the first block of 1,048,576, so a second one is made. Its capacity is
  // the next multiple of 1,024: 1,465 x 1,024 = 1,500,160.
  const u32 large = allocator.Allocate(1500000);
  ASSERT_EQ(2u, allocator.BlockCount());
  EXPECT_EQ(1500160u, allocator.BlockAt(1).capacity);
  EXPECT_EQ(0u, allocator.Get(large).offset);
  allocator.Release(large);
  allocator.Release(second);
  allocator.Release(first);
  EXPECT_EQ(0u, allocator.BlockCount());
  EXPECT_EQ(0u, allocator.RecordCount());
  EXPECT_EQ(0u, m_Device.LiveBuffers());

  for (bool forward : {true, false}) {
    SCOPED_TRACE(forward ? "first then second" : "second then first");
    // keep has two jobs. It is a live record, so the block survives both releases, and it lies at
    // 300 to 600, between the other two and the block's used end. Without it, a and b would go
    // back to the block and leave no free record to look at.
    const u32 a = allocator.Allocate(100), b = allocator.Allocate(200), keep = allocator.Allocate(300);
    allocator.Release(forward ? a : b);
    allocator.Release(forward ? b : a);
    ASSERT_EQ(1u, allocator.FreeListCount());
    const u32 merged = allocator.FreeListAt(0);
    EXPECT_EQ(0u, allocator.Get(merged).offset);
    EXPECT_EQ(300u, allocator.Get(merged).size);
    // A request that fits the merged record splits it.
    const u32 again = allocator.Allocate(120);
    // The split takes the front of the merged record: 120 of its 300 go to the new request, and
    // the rest, 120 to 300, stays on the free list.
    EXPECT_EQ(0u, allocator.Get(again).offset);
    ASSERT_EQ(1u, allocator.FreeListCount());
    EXPECT_EQ(120u, allocator.Get(allocator.FreeListAt(0)).offset);
    allocator.Release(again);
    // Releasing the last live record drops the block, so the second pass starts from an empty
    // allocator and its offsets begin at 0 again.
    allocator.Release(keep);
    EXPECT_EQ(0u, allocator.BlockCount());
  }
  // Two neighbours at the block's used end go back to the block, no free record stays.
  const u32 a = allocator.Allocate(100), b = allocator.Allocate(200), c = allocator.Allocate(300);
  // c lies at 300 to 600, the used end, and b directly before it at 100 to 300. Released in this
  // order, each is at the end when its turn comes. Just the 100 of a remain in use, which leaves
  // 1,048,576 - 100 = 1,048,476 free.
  allocator.Release(c);
  allocator.Release(b);
  EXPECT_EQ(0u, allocator.FreeListCount());
  EXPECT_EQ((1u << 20) - 100u, allocator.BlockAt(0).freeBytes);
  allocator.Release(b);  // a second release of a gone record does nothing
  allocator.Release(a);
  EXPECT_EQ(0u, allocator.BlockCount());
}

TEST_F(MotionClothGpu, WithoutADeviceNothingIsAllocated) {
  Motion::g_ClothGpuDevice = nullptr;
  EXPECT_EQ(ClothGpuBufferAllocator::kNone, Motion::g_ClothGpuAllocator->Allocate(64));
  EXPECT_EQ(ClothGpuBufferAllocator::kNone, Motion::g_ClothGpuAllocator->AddBlock(64));
  Motion::g_ClothGpuShaderSet->OnModuleEvent("MotionGpu", true);
  for (auto* shader : Motion::g_ClothGpuShaderSet->m_Shaders) EXPECT_EQ(nullptr, shader);
  EXPECT_TRUE(m_Device.Log().empty());
}

TEST_F(MotionClothGpu, EngineLoopSerialisesInAppendOrder) {
  Motion::ClothEngineLoop loop;
  using namespace Motion::ClothGpuCommand;
  auto* rotate = loop.Append(kRotate);
  auto* translate = loop.Append(kTranslate);
  auto* pin = loop.Append(kPin);
  ASSERT_TRUE(rotate && translate && pin);
  // The nine floats 1 to 9 are copied bytewise into the payload, so the first float of the written
  // parameters must read back as 1.
  for (u32 i = 0; i < 9; ++i) {
    const f32 v = static_cast<f32>(i + 1);
    std::memcpy(rotate->payload + 4 * i, &v, 4);
  }
  const f32 t[3] = {0.5f, -1.0f, 2.0f};
  std::memcpy(translate->payload, t, sizeof(t));
  // In the node, a pin is a two-byte particle index followed by a flag byte. WriteParams turns it
  // into one 32-bit word with the flag in bit 31, so particle 7 with flag 1 becomes 0x80000007.
  const u16 particle = 7;
  std::memcpy(pin->payload, &particle, 2);
  pin->payload[2] = 1;
  EXPECT_EQ(3u, loop.GetCount());
  // 36 bytes for the nine floats of the rotation, 12 for the translation and 4 for the pin's word,
  // though three payload bytes were set for the pin. The offsets 36 and 48 used below follow from
  // this.
  EXPECT_EQ(52u, loop.GetParamsSize());
  u8 kinds[3];
  loop.WriteKinds(kinds);
  // The kinds are the program's op bytes for the same commands less 100: 104 turns, 102
  // translates, 105 pins.
  EXPECT_EQ(4, kinds[0]);
  EXPECT_EQ(2, kinds[1]);
  EXPECT_EQ(5, kinds[2]);
  u8 params[52];
  loop.WriteParams(params);
  f32 first, translated[3];
  std::memcpy(&first, params, 4);
  std::memcpy(translated, params + 36, 12);
  EXPECT_EQ(1.0f, first);
  EXPECT_EQ(0, std::memcmp(t, translated, 12));
  u32 word;
  std::memcpy(&word, params + 48, 4);
  EXPECT_EQ(0x80000007u, word);

  // The four steps copy it; the pool gives every node back on Clear.
  Motion::ClothEngineLoop copy;
  // The parameter bytes carry no kinds or lengths, so SetKinds has to make the nodes first;
  // ReadParams then shares the bytes out by the kind of each node.
  ASSERT_TRUE(copy.SetKinds(kinds, 3));
  copy.ReadParams(params);
  u8 again[52];
  copy.WriteParams(again);
  EXPECT_EQ(0, std::memcmp(params, again, 52));
  // Both loops draw on the one global pool: three nodes each.
  EXPECT_EQ(6u, Motion::g_ClothEngineLoopNodePool->InUse());
  loop.Clear();
  copy.Clear();
  EXPECT_EQ(0u, Motion::g_ClothEngineLoopNodePool->InUse());
  EXPECT_EQ(0u, loop.GetParamsSize());
  Motion::g_ClothEngineLoopNodePool->Trim();
  EXPECT_EQ(0u, Motion::g_ClothEngineLoopNodePool->Blocks());
}

TEST(MotionClothGpuPacking, StreamRecordsPackIntoTheirWords) {
  // The two particle indices take 12 bits each and the distance the top 8: 1 | 2 << 12 | 3 << 24.
  // In the next case 4096 keeps its low 12 bits, 0, and 4097 keeps 1, so an index above 4095 would
  // name another particle.
  EXPECT_EQ(0x03002001u, Motion::PackBinaryConstraint(1, 2, 3));
  EXPECT_EQ(0x03001000u, Motion::PackBinaryConstraint(4096, 4097, 3));  // high bits lost
  // Each weight byte is stored with its nibbles swapped, the high one in the lower bits: 0xAB
  // reads back as 0xBA. In the same way 0xCD puts 0xC at bit 44 and 0xD at bit 48, and 0xEF reads
  // as 0xFE from bit 52.
  EXPECT_EQ(0xBAu, static_cast<u32>(Motion::PackAdditionalVertices(0, 0, 0, 0xAB, 0, 0, 0) >> 24) & 0xFFu);
  const u64 all = Motion::PackAdditionalVertices(0x123, 0x456, 0x789, 0, 0xCD, 0xEF, 0x5);
  EXPECT_EQ(0x123u, all & 0xFFF);
  EXPECT_EQ(0x456u, (all >> 12) & 0xFFF);
  EXPECT_EQ(0x789u, (all >> 32) & 0xFFF);
  EXPECT_EQ(0xCu, (all >> 44) & 0xF);
  EXPECT_EQ(0xDu, (all >> 48) & 0xF);
  EXPECT_EQ(0xFEu, (all >> 52) & 0xFF);
  EXPECT_EQ(0x5u, all >> 60);
  // Ten values of 12 bits and the byte k fill the 128 bits exactly. Values 0 to 4 start at bits 0
  // to 48, k takes bits 60 to 67 across a word boundary, and values 5 to 9 start at bits 68 to
  // 116.
  const u16 values[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0xFFF};
  u32 fan[4];
  Motion::PackNeighborFan(values, 0x9A, fan);
  EXPECT_EQ(1u, fan[0] & 0xFFF);
  EXPECT_EQ(5u, (fan[1] >> 16) & 0xFFF);  // bit 48
  EXPECT_EQ(0x9u, fan[1] >> 28);          // k's high nibble at 60
  EXPECT_EQ(0xAu, fan[2] & 0xF);          // its low nibble at 64
  EXPECT_EQ(6u, (fan[2] >> 4) & 0xFFF);   // bit 68
  EXPECT_EQ(0xFFFu, fan[3] >> 20);        // bit 116
}

TEST_F(MotionClothGpu, MotionGpuEventMakesRegistersAndReleasesTheFourPrograms) {
  Motion::g_Root->ModuleAttached("motiongpu");  // not the exact name
  for (auto* shader : Motion::g_ClothGpuShaderSet->m_Shaders) EXPECT_EQ(nullptr, shader);
  Motion::g_Root->ModuleAttached("MotionGpu");
  // The whole log is compared, so this also shows that starting the library and sending the
  // misspelt name created nothing on the device.
  const std::vector<std::string> expected = {"CreateComputeShader ClothGpuSolver64",
                                             "CreateComputeShader ClothGpuSolver128",
                                             "CreateComputeShader ClothGpuSolver256",
                                             "CreateComputeShader ClothGpuSolver512"};
  EXPECT_EQ(expected, m_Device.Log());
  EXPECT_EQ(4u, m_Device.LiveShaders());
  for (u32 i = 0; i < 4; ++i) {
    auto* shader = Motion::g_ClothGpuShaderSet->m_Shaders[i];
    ASSERT_NE(nullptr, shader);
    // Every shader must also be found in the global program table under its own identifier; Find
    // gives a node index, which is negative when there is no entry.
    const s32 node = Motion::g_GpuPrograms->programs.Find(Motion::ClothGpuShaderSet::kIdentifiers[i]);
    ASSERT_GE(node, 0);
    EXPECT_EQ(shader, Motion::g_GpuPrograms->programs.At(node).value);
  }
  Motion::g_Root->ModuleDetached("MotionGpu");
  EXPECT_EQ(0u, m_Device.LiveShaders());
  EXPECT_EQ(0u, Motion::g_GpuPrograms->programs.Count());
  // Detaching releases what the event made. The null shader came with the library's start, so it
  // stays.
  EXPECT_NE(nullptr, Motion::g_ClothGpuShaderSet->m_NullShader);
}

// ---- the GPU data record ----

std::vector<u8> GpuChunks(u32 payload1261, u16 a, u16 b, bool normals) {
  Motion::ChunkWriter out;
  out.BeginChunk(0x1261);
  // The fields below add up to 19 bytes, the shortest payload used here. A longer one is filled
  // with zeros except for a 2 at byte 19, where the optional fields begin and the mapped mesh
  // count is read from.
  std::vector<u8> head;
  auto u16le = [&](u16 v) {
    head.push_back(static_cast<u8>(v));
    head.push_back(static_cast<u8>(v >> 8));
  };
  // a is the particle count and b, further down, the multiple it is padded to: 3 and 4 give a
  // padded count of 4.
  u16le(a);
  u16le(1);  // c0
  u16le(0);
  u16le(0);
  u16le(0);  // s
  head.push_back(normals ? 7 : 0);  // stored as 1
  head.push_back(0);
  head.push_back(0);
  u16le(b);
  u16le(0);  // g
  head.push_back(0);
  head.push_back(0);
  while (head.size() < payload1261) head.push_back(head.size() == 19 ? 2 : 0);
  out.Bytes(head.data(), static_cast<u32>(head.size()));
  out.EndChunk();
  out.BeginChunk(0x1262);
  // One five-byte record: the indices 1 and 2 as little-endian 16-bit values, then the distance
  // byte 3. Reading packs it into the word 0x03002001.
  const u8 record[5] = {1, 0, 2, 0, 3};
  out.Bytes(record, 5);
  out.EndChunk();
  out.BeginChunk(0x1263);
  out.EndChunk();
  out.BeginChunk(0x1264);
  out.EndChunk();
  return out.bytes;
}

TEST_F(MotionClothGpu, GpuDataLaysOutItsShareAndReadsItsChunks) {
  Motion::ClothFeatureFlags none{};
  ClothGpuData plain;
  ASSERT_TRUE(plain.Layout(100, 64, 0, 0, 0, 0, 0, 0, none));
  // 100 particles are padded to the next multiple of 64. The share is then two runs of 8-byte
  // packed positions, current and previous: 2 x 128 x 8 = 2,048, the second run starting 1,024
  // after the first.
  EXPECT_EQ(128u, plain.PaddedCount());
  EXPECT_EQ(2048u, plain.ShareSize());
  EXPECT_EQ(-1, plain.m_Rebuilt);
  EXPECT_TRUE(plain.LayoutFits());
  EXPECT_EQ(plain.m_Offsets[0] + 1024u, plain.m_Offsets[ClothGpuData::kPreviousPositions]);

  Motion::ClothFeatureFlags normals{};
  normals[20] = 1;
  ClothGpuData withNormals;
  ASSERT_TRUE(withNormals.Layout(100, 64, 0, 0, 0, 0, 0, 0, normals));
  // Feature byte 20 adds a 4-byte normal and a 16-byte neighbour fan per padded particle: 128 x 4
  // = 512 and 128 x 16 = 2,048.
  EXPECT_EQ(2048u + 512u + 2048u, withNormals.ShareSize());
  EXPECT_EQ(128u, withNormals.m_Fans.count);

  // A 19-byte 0x1261: no mapped meshes, no additional vertices.
  const std::vector<u8> bytes = GpuChunks(19, 3, 4, true);
  Motion::ChunkReader reader(bytes.data(), static_cast<u32>(bytes.size()));
  ClothGpuData read;
  EXPECT_TRUE(read.Read(reader));
  EXPECT_EQ(0u, read.m_MappedMeshCount);
  EXPECT_EQ(0u, read.m_AdditionalCount);
  EXPECT_EQ(1u, read.m_NormalsSwitch);
  EXPECT_EQ(4u, read.PaddedCount());
  ASSERT_EQ(1u, read.m_BinaryWords.count);
  EXPECT_EQ(0x03002001u, read.m_Groups[0][0]);
  EXPECT_TRUE(read.UploadRecords());
  const auto& contents = m_Device.Contents(read.m_Block.buffer);
  u32 word;
  // m_Offsets count from the start of the buffer, not of the share, so they index the device's
  // contents directly.
  std::memcpy(&word, &contents[read.m_Offsets[ClothGpuData::kBinary0]], 4);
  EXPECT_EQ(0x03002001u, word);

  // The optional trailing fields when they fit.
  const std::vector<u8> longer = GpuChunks(25, 3, 4, false);
  Motion::ChunkReader longReader(longer.data(), static_cast<u32>(longer.size()));
  ClothGpuData more;
  EXPECT_TRUE(more.Read(longReader));
  EXPECT_EQ(2u, more.m_MappedMeshCount);
  EXPECT_EQ(2u, more.m_MappedMeshes.count);

  // Without 0x1261 nothing is laid out and the reader fails.
  const std::vector<u8> none1261(bytes.begin() + 8 + 19, bytes.end());
  // The 27 bytes left out are the first chunk whole, an 8-byte header and its 19-byte payload, so
  // the reader meets 0x1262 first.
  Motion::ChunkReader missing(none1261.data(), static_cast<u32>(none1261.size()));
  ClothGpuData empty;
  EXPECT_FALSE(empty.Read(missing));
  EXPECT_EQ(-1, empty.m_Allocation);
  EXPECT_EQ(0u, empty.ShareSize());
}

TEST_F(MotionClothGpu, GpuDataCloneTakesItsOwnShareAndKeepsAnEmptySlotEmpty) {
  Motion::ClothFeatureFlags flags{};
  flags[20] = 1;
  flags[23] = 1;
  ClothGpuData source;
  ASSERT_TRUE(source.Layout(10, 16, 2, 0, 0, 0, 0, 0, flags));
  source.m_Groups[0][0] = 0x11;
  source.m_Groups[0][1] = 0x22;
  pd3d11::ClothGpuBuffer* own = m_Device.CreateBuffer();
  ASSERT_TRUE(own->Create(16, 4, pd3d11::kBufferByteAddress));
  source.SetBufferSlot(0, own, 5, 6, 2);
  source.SetMappedMeshSlot(0, 1, own, 7, 8, 2);
  // The caller's buffer is gone before the clone is taken, so the slots cannot depend on the
  // pointer they were given.
  delete own;
  auto* translate = source.m_EngineLoop.Append(Motion::ClothGpuCommand::kTranslate);
  ASSERT_NE(nullptr, translate);
  translate->payload[0] = 0x42;

  ClothGpuData clone;
  ASSERT_TRUE(source.CloneInto(clone));
  EXPECT_NE(source.m_Allocation, clone.m_Allocation);
  EXPECT_EQ(0x22u, clone.m_Groups[0][1]);
  ASSERT_NE(nullptr, clone.m_Slots[0].buffer);
  EXPECT_NE(source.m_Slots[0].buffer, clone.m_Slots[0].buffer);
  EXPECT_EQ(5u, clone.m_Slots[0].word1);
  EXPECT_EQ(6u, clone.m_Slots[0].word2);
  // Slot 1 was not set in the source; the clone must leave it null and not make a buffer for it.
  // The same holds for slot 0 of the mapped mesh.
  EXPECT_EQ(nullptr, clone.m_Slots[1].buffer);
  ASSERT_EQ(1u, clone.m_MappedMeshes.count);
  EXPECT_EQ(nullptr, clone.m_MappedMeshes[0].slots[0].buffer);
  EXPECT_NE(nullptr, clone.m_MappedMeshes[0].slots[1].buffer);
  EXPECT_EQ(7u, clone.m_MappedMeshes[0].slots[1].word1);
  ASSERT_EQ(1u, clone.m_EngineLoop.GetCount());
  EXPECT_EQ(0x42, clone.m_EngineLoop.Head()->payload[0]);
  EXPECT_EQ(-1, clone.m_Rebuilt);
}

// A cloth with feature byte 35 carries the record and clones it; once its share is on the
// GPU and not being rebuilt, turning it queues a rotate command instead of turning the
// particles on the CPU.
TEST_F(MotionClothGpu, AGpuClothQueuesItsTurnForTheProgram) {
  Motion::ClothFeatureFlags flags{};
  flags[Motion::ClothFeature::kGpu] = 1;
  clothtest::TableCloth cloth(2, 2, flags);
  ASSERT_TRUE(cloth.IsComplete());
  ASSERT_NE(nullptr, cloth.m_GpuData);
  // Vertex 1 starts on the x axis, so turning it gives row 0 of the matrix, (0, 1, 0). A second
  // turn on the CPU would give (-1, 0, 0), so y staying at 1 after the next call shows that the
  // particles were left alone.
  cloth.m_Vertices.data[1] = {1, 0, 0, 0};
  Motion::Matrix33 quarter{};
  quarter.r0 = {0, 1, 0, 0};
  quarter.r1 = {-1, 0, 0, 0};
  quarter.r2 = {0, 0, 1, 0};
  // Rebuilt (or never laid out): the CPU turns the particles.
  cloth.ApplyTransform(quarter);
  EXPECT_NEAR(1.0f, cloth.m_Vertices.data[1].y, 1e-6f);
  ASSERT_TRUE(cloth.m_GpuData->Layout(4, 4, 0, 0, 0, 0, 0, 0, flags));
  // Layout leaves -1 here, which keeps the cloth on the CPU path; 0 lets the turn be queued.
  cloth.m_GpuData->m_Rebuilt = 0;
  cloth.ApplyTransform(quarter);
  EXPECT_NEAR(1.0f, cloth.m_Vertices.data[1].y, 1e-6f);  // unchanged: the program turns it
  ASSERT_EQ(1u, cloth.m_GpuData->m_EngineLoop.GetCount());
  EXPECT_EQ(Motion::ClothGpuCommand::kRotate, cloth.m_GpuData->m_EngineLoop.Head()->kind);
  f32 rows[9];
  std::memcpy(rows, cloth.m_GpuData->m_EngineLoop.Head()->payload, sizeof(rows));
  // The payload holds three floats per row without the fourth lane, so index 1 is r0.y and index 3
  // is r1.x.
  EXPECT_EQ(1.0f, rows[1]);
  EXPECT_EQ(-1.0f, rows[3]);

  std::unique_ptr<Motion::ClothObject> copy(cloth.Clone());
  ASSERT_TRUE(copy && copy->m_GpuData);
  EXPECT_NE(cloth.m_GpuData->m_Allocation, copy->m_GpuData->m_Allocation);
  EXPECT_EQ(1u, copy->m_GpuData->m_EngineLoop.GetCount());
}

// A cloth body whose cloth is on the GPU, turned from a quarter about z to a quarter about
// x, queues the rotation a collider-mesh body applies for the same turn: (old)ᵀ x (new),
// read off the mesh as the turned unit vectors.
TEST_F(MotionClothGpu, AGpuClothBodyQueuesTheMeshBodysRotation) {
  Motion::ClothFeatureFlags flags{};
  flags[Motion::ClothFeature::kGpu] = 1;
  auto* cloth = new clothtest::TableCloth(2, 2, flags);
  ASSERT_TRUE(cloth->IsComplete());
  ASSERT_TRUE(cloth->m_GpuData->Layout(4, 4, 0, 0, 0, 0, 0, 0, flags));
  cloth->m_GpuData->m_Rebuilt = 0;
  Motion::ClothBody* clothBody = Motion::ClothBody::Create(cloth);
  auto* mesh = new Motion::ColliderMesh(3, 1, false);
  // The vertices are the three unit vectors, so after the turn vertex i is row i of the rotation
  // that was applied.
  mesh->m_Vertices[0] = {1, 0, 0, 0};
  mesh->m_Vertices[1] = {0, 1, 0, 0};
  mesh->m_Vertices[2] = {0, 0, 1, 0};
  Motion::ColliderMeshBody* meshBody = Motion::ColliderMeshBody::Create(mesh);
  ASSERT_TRUE(clothBody && meshBody);
  Motion::Transform aboutZ{}, aboutX{};
  aboutZ.CopyFrom(clothBody->transform);
  aboutZ.rotation.r0 = {0, 1, 0, 0};
  aboutZ.rotation.r1 = {-1, 0, 0, 0};
  aboutX.CopyFrom(clothBody->transform);
  aboutX.rotation.r1 = {0, 0, 1, 0};
  aboutX.rotation.r2 = {0, -1, 0, 0};
  // The starting transforms are copied in directly, not through SetTransform, so this step queues
  // no command and turns no mesh vertex. The count of one below relies on that.
  clothBody->transform.CopyFrom(aboutZ);
  meshBody->transform.CopyFrom(aboutZ);
  clothBody->SetTransform(aboutX);
  meshBody->SetTransform(aboutX);
  ASSERT_EQ(1u, cloth->m_GpuData->m_EngineLoop.GetCount());
  EXPECT_EQ(Motion::ClothGpuCommand::kRotate, cloth->m_GpuData->m_EngineLoop.Head()->kind);
  f32 rows[9];
  std::memcpy(rows, cloth->m_GpuData->m_EngineLoop.Head()->payload, sizeof(rows));
  for (u32 row = 0; row < 3; ++row)
    for (u32 lane = 0; lane < 3; ++lane) EXPECT_NEAR(mesh->m_Vertices[row][lane], rows[3 * row + lane], 1e-6f) << row;
  // This entry tells the order of the product. Row 0 of (old)ᵀ is (0, -1, 0), and times the new
  // rotation it gives minus its row 1, (0, 0, -1). Multiplied the other way round, the row would
  // be (0, -1, 0) and this entry 0.
  EXPECT_EQ(-1.0f, rows[2]);  // the row of x: (0, 0, -1)
  delete clothBody;
  delete meshBody;
}

}  // namespace
