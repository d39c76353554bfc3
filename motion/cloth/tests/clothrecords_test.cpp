#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "motion/cloth/clothobject.h"
#include "motion/cloth/collidermesh.h"
#include "motion/cloth/tests/richcloth.h"
#include "motion/runtime/chunkreader.h"
#include "motion/runtime/chunkwriter.h"
#include "motion/runtime/tests/countingallocator.h"
#include "tools/pack/clothwriter.h"

// A named namespace: the unity build puts the cloth tests in one unit.
namespace clothrecordstest {

using clothtest::TableCloth;
using Motion::ChunkReader;
using Motion::ChunkWriter;
using Motion::ClothFeatureFlags;
using Motion::ClothFrameAttachment;
using Motion::ClothMappedMesh;
using Motion::ClothObject;
using Motion::ClothSetup;
using Motion::Vector4;

// The counting allocator that also keeps the order of the blocks it frees.
class FreeLoggingAllocator : public CountingAllocator {
 public:
  void Free(void* block) override {
    freed.push_back(block);
    CountingAllocator::Free(block);
  }
  std::vector<void*> freed;
};

class MotionClothRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    Motion::SetAllocator(&m_Host);
    ASSERT_EQ(0, Motion::Initialize());
  }
  void TearDown() override {
    Motion::Shutdown();
    EXPECT_EQ(0u, m_Host.Live());
    EXPECT_EQ(0, m_Host.unknownFrees);
  }
  FreeLoggingAllocator m_Host;
};

using clothtest::BodyAt;
using clothtest::ClothPtr;
using clothtest::kTriangles;
using clothtest::MakeRichCloth;

// The stream of a cloth, its references naming object-table entries 0 and 1.
ChunkWriter Write(const TableCloth& cloth) {
  ChunkWriter out;
  pack::ClothChunkWriter writer(out);
  const u32 bodies[2] = {1, 0};
  writer.SetBodyIndices(bodies);
  writer.Topology(ClothObject::kGrid);
  writer.Base(cloth);
  writer.ConstraintTables(cloth.m_Tables, false);
  return out;
}

// A reader over the stream with the two bodies in its object table and the topology
// chunk taken.
struct Stream {
  explicit Stream(const ChunkWriter& out) : reader(out.Data(), out.Size()) {
    reader.Register(BodyAt(0), Motion::TypeCode::kBody);
    reader.Register(BodyAt(1), Motion::TypeCode::kBody);
    u32 topology;
    ClothObject::ReadTopology(reader, &topology);
  }
  ChunkReader reader;
};

bool SameTable(const Motion::QuantizedTable& a, const Motion::QuantizedTable& b) {
  return a.units == b.units && a.scale == b.scale && a.offset == b.offset && a.magic == b.magic &&
         (a.units == 0 || std::memcmp(a.bytes, b.bytes, 16u * a.units) == 0);
}

void ExpectSameRecords(const TableCloth& a, const TableCloth& b) {
  EXPECT_STREQ(a.m_Names->m_Name, b.m_Names->m_Name);
  EXPECT_EQ(a.m_Names->m_Flag, b.m_Names->m_Flag);
  for (u32 i = 0; i < 3; ++i) EXPECT_STREQ(a.m_Names->m_Strings[i], b.m_Names->m_Strings[i]) << i;
  ASSERT_EQ(a.m_IndexPairs.count, b.m_IndexPairs.count);
  EXPECT_EQ(0, std::memcmp(a.m_IndexPairs.data, b.m_IndexPairs.data, 8u * a.m_IndexPairs.count));

  ASSERT_EQ(a.m_MappedMeshes.count, b.m_MappedMeshes.count);
  for (u32 m = 0; m < a.m_MappedMeshes.count; ++m) {
    const ClothMappedMesh& x = *a.m_MappedMeshes[m];
    const ClothMappedMesh& y = *b.m_MappedMeshes[m];
    EXPECT_EQ(x.m_VertexCountAndFlags, y.m_VertexCountAndFlags) << m;
    ASSERT_EQ(x.m_TableBlockUnits, y.m_TableBlockUnits) << m;
    EXPECT_EQ(0, std::memcmp(x.m_TableBlock, y.m_TableBlock, 16u * x.m_TableBlockUnits)) << m;
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(y.m_TableBlock) % 128) << m;
    EXPECT_EQ(reinterpret_cast<u8*>(y.m_TriangleIds), y.m_TableBlock) << m;
    for (u32 t = 0; t < ClothMappedMesh::kTables; ++t) {
      EXPECT_TRUE(SameTable(x.Table(t), y.Table(t))) << m << " table " << t;
      if (x.Table(t).bytes) {
        EXPECT_EQ(x.Table(t).bytes - x.m_TableBlock, y.Table(t).bytes - y.m_TableBlock);
      }
    }
    EXPECT_STREQ(x.m_Name, y.m_Name) << m;
  }

  const Motion::SurfaceSampleSet& sa = *a.m_SurfaceSamples;
  const Motion::SurfaceSampleSet& sb = *b.m_SurfaceSamples;
  ASSERT_EQ(sa.m_BlockSize, sb.m_BlockSize);
  EXPECT_EQ(0, std::memcmp(sa.m_Block, sb.m_Block, sa.m_BlockSize));
  EXPECT_EQ(sa.m_CountsTriangles, sb.m_CountsTriangles);
  EXPECT_TRUE(SameTable(sa.m_Samples, sb.m_Samples));

  const Motion::ClothAttachmentRecord& ra = *a.m_Attachment;
  const Motion::ClothAttachmentRecord& rb = *b.m_Attachment;
  EXPECT_EQ(ra.m_HasTransforms, rb.m_HasTransforms);
  ASSERT_EQ(ra.m_References.count, rb.m_References.count);
  for (u32 i = 0; i < ra.m_References.count; ++i) EXPECT_EQ(ra.m_References[i], rb.m_References[i]) << i;
  ASSERT_EQ(ra.m_Transforms.count, rb.m_Transforms.count);
  for (u32 i = 0; i < ra.m_Transforms.count; ++i)
    for (const auto& [x, y] : {std::pair{&ra.m_Transforms[i].rotation.r1, &rb.m_Transforms[i].rotation.r1},
                               std::pair{&ra.m_Transforms[i].translation, &rb.m_Transforms[i].translation}})
      EXPECT_TRUE(x->x == y->x && x->y == y->y && x->z == y->z) << i;

  ASSERT_EQ(a.m_Setups.count, b.m_Setups.count);
  for (u32 s = 0; s < a.m_Setups.count; ++s) {
    const ClothSetup& x = *a.m_Setups[s];
    const ClothSetup& y = *b.m_Setups[s];
    EXPECT_EQ(0, std::memcmp(x.m_Switches, y.m_Switches, ClothSetup::kSwitches)) << s;
    EXPECT_EQ(0, std::memcmp(&x.m_Settings, &y.m_Settings, sizeof(x.m_Settings))) << s;
    ASSERT_EQ(x.m_UnitsUsed, y.m_UnitsUsed) << s;
    EXPECT_EQ(0, std::memcmp(x.m_Pool, y.m_Pool, 16u * x.m_UnitsUsed)) << s;
    EXPECT_EQ(x.m_ByteCount, y.m_ByteCount);
    for (u32 t = 0; t < 2; ++t) EXPECT_TRUE(SameTable(x.m_Tables[t], y.m_Tables[t])) << s << " table " << t;
    for (u32 t = 0; t < 6; ++t) EXPECT_TRUE(SameTable(x.m_Group[t], y.m_Group[t])) << s << " group " << t;
    ASSERT_EQ(x.m_IndexPairs.count, y.m_IndexPairs.count);
    EXPECT_EQ(0, std::memcmp(x.m_IndexPairs.data, y.m_IndexPairs.data, 8u * x.m_IndexPairs.count));
  }

  const Motion::ClothReferenceMotion& ma = *a.m_ReferenceMotion;
  const Motion::ClothReferenceMotion& mb = *b.m_ReferenceMotion;
  ASSERT_EQ(ma.m_Positions.count, mb.m_Positions.count);
  EXPECT_EQ(0, std::memcmp(ma.m_Positions.data, mb.m_Positions.data, 16u * ma.m_Positions.count));
  EXPECT_TRUE(ma.m_Factor == mb.m_Factor && ma.m_PreviousFactor == mb.m_PreviousFactor &&
              ma.m_MotionAmount == mb.m_MotionAmount);

  ASSERT_EQ(a.m_FrameAttachments.count, b.m_FrameAttachments.count);
  for (u32 i = 0; i < a.m_FrameAttachments.count; ++i) {
    const ClothFrameAttachment& x = *a.m_FrameAttachments.At(i);
    const ClothFrameAttachment& y = *b.m_FrameAttachments.At(i);
    ASSERT_EQ(x.m_Points.count, y.m_Points.count);
    EXPECT_EQ(0, std::memcmp(x.m_Points.data, y.m_Points.data, 16u * x.m_Points.count));
    EXPECT_EQ(0, std::memcmp(&x.m_RestCentroid, &y.m_RestCentroid, 16));
    EXPECT_EQ(0, std::memcmp(x.m_Directions, y.m_Directions, sizeof(x.m_Directions)));
  }
}

// One table over the records: written by the pack tool's writer and read back they
// equal the source; a clone equals its source and keeps the chosen pair that a read
// resets; destroying both frees every block (the fixture's allocator ends empty).
TEST_F(MotionClothRecords, RoundTripCopyAndRelease) {
  ClothPtr source = MakeRichCloth();
  const ChunkWriter out = Write(*source);
  Stream stream(out);
  TableCloth read(4, 4);
  read.m_TriangleCount = kTriangles;
  ASSERT_TRUE(read.Read(stream.reader));
  EXPECT_TRUE(stream.reader.ResolveFixups());
  ExpectSameRecords(*source, read);
  s32 first, second;
  read.m_FrameAttachments.At(1)->GetChosenPair(&first, &second);
  EXPECT_EQ(-1, first);
  EXPECT_EQ(-1, second);

  ClothPtr clone(static_cast<TableCloth*>(source->Clone()));
  ASSERT_NE(nullptr, clone);
  ExpectSameRecords(*source, *clone);
  EXPECT_NE(source->m_Names->m_Name, clone->m_Names->m_Name);
  clone->m_FrameAttachments.At(1)->GetChosenPair(&first, &second);
  EXPECT_EQ(2, first);
  EXPECT_EQ(4, second);
  EXPECT_EQ(source->GetSerializedSize(), clone->GetSerializedSize());
  EXPECT_EQ(0, m_Host.misaligned);
}

// The switch chunk of a setup: 15 bytes leave switches 1 to 4 at 0, 17 set 1 and 2 from
// it; the group chunk's missing bytes leave their switches 0.
TEST_F(MotionClothRecords, SetupSwitchChunkLengths) {
  for (u32 length : {15u, 17u}) {
    ChunkWriter out;
    out.BeginChunk(0x1153);
    for (u32 i = 0; i < length; ++i) out.U8(i == 8 ? 0 : 2);  // switch 15 (the byte array) off
    out.EndChunk();
    out.BeginChunk(0x115B);
    for (u32 i = 0; i < 5; ++i) out.U8(0);
    out.U8(1);
    out.EndChunk();
    ChunkReader reader(out.Data(), out.Size());
    ClothSetup setup;
    setup.Read(reader);
    EXPECT_EQ(1, setup.m_Switches[0]);
    EXPECT_EQ(length > 15 ? 1 : 0, setup.m_Switches[1]) << length;
    EXPECT_EQ(length > 15 ? 1 : 0, setup.m_Switches[2]) << length;
    EXPECT_EQ(0, setup.m_Switches[3]) << length;
    EXPECT_EQ(0, setup.m_Switches[4]) << length;
    EXPECT_EQ(0, setup.m_Switches[15]);
    EXPECT_EQ(0, setup.m_Switches[22]);
    EXPECT_EQ(1, setup.m_Switches[23]);
  }
}

// A table count word with top bits set reserves and reads only its low 28 bits.
TEST_F(MotionClothRecords, SetupTableCountKeepsLow28Bits) {
  ClothSetup proto;
  proto.m_Switches[16] = 1;
  ClothSetup source(proto, 32);
  ASSERT_TRUE(source.IsComplete());
  ASSERT_EQ(2u, source.m_Tables[0].units);
  ChunkWriter out;
  pack::ClothChunkWriter(out).Setup(source);
  // Patch the count word of chunk 0x1156: its payload follows the 0x1156 header.
  std::vector<u8> bytes(out.Data(), out.Data() + out.Size());
  for (u32 at = 0; at + 8 <= bytes.size();) {
    u32 tag, size;
    std::memcpy(&tag, &bytes[at], 4);
    std::memcpy(&size, &bytes[at + 4], 4);
    if ((tag & 0xFFFF) == 0x1156) bytes[at + 11] |= 0xF0;
    at += size;
  }
  ChunkReader reader(bytes.data(), static_cast<u32>(bytes.size()));
  ClothSetup read;
  read.Read(reader);
  EXPECT_EQ(0, reader.failed);
  EXPECT_EQ(2u, read.m_Tables[0].units);
  EXPECT_EQ(2u, read.m_UnitsUsed);
}

// No points give the inverted largest box; points give their lane-wise box.
TEST_F(MotionClothRecords, PointBounds) {
  Vector4 box[2];
  Motion::ComputePointBounds(box, nullptr, 0);
  for (u32 lane = 0; lane < 4; ++lane) {
    EXPECT_EQ(3.4028235e38f, box[0][lane]);
    EXPECT_EQ(-3.4028235e38f, box[1][lane]);
  }
  const Vector4 points[3] = {{1, -2, 3, 0}, {-1, 5, 0, -1}, {0, 0, 9, 0}};
  Motion::ComputePointBounds(box, points, 3);
  EXPECT_TRUE(box[0].x == -1 && box[0].y == -2 && box[0].z == 0 && box[0].w == -1);
  EXPECT_TRUE(box[1].x == 1 && box[1].y == 5 && box[1].z == 9 && box[1].w == 0);
}

// A point's weight is its u16 over 65535.
TEST_F(MotionClothRecords, UnpackPoint) {
  Vector4 position;
  u16 particle;
  f32 weight;
  ClothFrameAttachment::UnpackPoint({1.0f, 2.0f, 3.0f, 9, 65535}, &position, &particle, &weight);
  EXPECT_TRUE(position.x == 1.0f && position.y == 2.0f && position.z == 3.0f && position.w == 0.0f);
  EXPECT_EQ(9, particle);
  EXPECT_EQ(1.0f, weight);
  ClothFrameAttachment::UnpackPoint({0, 0, 0, 0, 0}, &position, &particle, &weight);
  EXPECT_EQ(0.0f, weight);
}

// Five triangles and seven samples: a block of 16 + 16 bytes, first indices at byte 5,
// the table at byte 16 with one unit; a copy lays itself out the same.
TEST_F(MotionClothRecords, SurfaceSampleLayout) {
  Motion::SurfaceSampleSet samples(5, 7);
  EXPECT_EQ(32u, samples.m_BlockSize);
  EXPECT_EQ(samples.m_Block, samples.m_Counts);
  EXPECT_EQ(samples.m_Block + 5, samples.m_FirstSamples);
  EXPECT_EQ(samples.m_Block + 16, samples.m_Samples.bytes);
  EXPECT_EQ(1u, samples.m_Samples.units);
  for (u32 i = 0; i < samples.m_BlockSize; ++i) ASSERT_EQ(0, samples.m_Block[i]) << "byte " << i;
  samples.SetFirstSample(4, 0x1234);
  EXPECT_EQ(0x1234, samples.FirstSample(4));
  Motion::SurfaceSampleSet copy(5, 0);
  ASSERT_TRUE(samples.CopyTo(copy));
  EXPECT_EQ(32u, copy.m_BlockSize);
  EXPECT_EQ(0x1234, copy.FirstSample(4));
  EXPECT_EQ(sizeof(Motion::SurfaceSampleSet) + 32, samples.ByteSize());

  // Triangles without samples: a block of counts and first indices alone.
  Motion::SurfaceSampleSet bare(5, 0);
  EXPECT_EQ(16u, bare.m_BlockSize);
  EXPECT_EQ(0u, bare.m_Samples.units);
  EXPECT_TRUE(bare.CopyTo(copy));
  EXPECT_EQ(16u, copy.m_BlockSize);

  // Laying a set out again starts it empty, whatever the old layout held.
  samples.Layout(5, 7);
  EXPECT_EQ(0, samples.FirstSample(4));
}

// Without the marker 0x1231 only the name of 0x1103 is read and the flag stays 1; with
// it 0x1232 replaces the name.
TEST_F(MotionClothRecords, NamesWithAndWithoutMarker) {
  for (bool marker : {false, true}) {
    ChunkWriter out;
    out.StringChunk(0x1103, "cape");
    if (marker) {
      out.BeginChunk(0x1231);
      out.EndChunk();
      out.StringChunk(0x1232, "cloak");
    }
    out.BeginChunk(0x1233);
    out.U8(0);
    out.EndChunk();
    out.BeginChunk(0x1234);
    out.Bytes("hem\0", 4);
    out.EndChunk();
    ChunkReader reader(out.Data(), out.Size());
    Motion::ClothNames names;
    names.Read(reader);
    EXPECT_STREQ(marker ? "cloak" : "cape", names.m_Name);
    EXPECT_EQ(marker ? 0 : 1, names.m_Flag);
    if (marker) {
      EXPECT_STREQ("hem", names.m_Strings[0]);
    } else {
      EXPECT_EQ(nullptr, names.m_Strings[0]);
    }
    EXPECT_EQ(0, reader.failed);
  }
}

// A count of 0 reads no references and no transforms: the next search still finds
// chunk 0x1172.
TEST_F(MotionClothRecords, AttachmentRecordOfNoReferences) {
  ChunkWriter out;
  out.BeginChunk(0x1171);
  out.U32(0);
  out.U8(1);
  out.EndChunk();
  out.BeginChunk(0x1172);
  out.Reference(Motion::TypeCode::kBody, 0);
  out.EndChunk();
  ChunkReader reader(out.Data(), out.Size());
  Motion::ClothAttachmentRecord record(0);
  record.Read(reader);
  EXPECT_EQ(1, record.m_HasTransforms);
  EXPECT_EQ(0u, record.m_References.count);
  EXPECT_EQ(nullptr, record.m_Transforms.data);
  EXPECT_TRUE(reader.FindChunk(0x1172, 8, 1, true));
}

// A reference of the wrong type fails the read and leaves the record with no references
// and no transforms; the forward reference before it leaves no fix-up behind. A record
// that goes before its reader closes drops its fix-ups.
TEST_F(MotionClothRecords, UnreadableReferenceLeavesNoHalfRecord) {
  ChunkWriter out;
  out.BeginChunk(0x1171);
  out.U32(2);
  out.U8(1);
  out.EndChunk();
  out.BeginChunk(0x1172);
  out.Reference(Motion::TypeCode::kBody, 5);  // not read yet: a fix-up
  out.Reference(Motion::TypeCode::kShape, 0);
  out.EndChunk();
  out.BeginChunk(0x1173);
  for (u32 i = 0; i < 24; ++i) out.F32(1.0f);
  out.EndChunk();
  ChunkReader reader(out.Data(), out.Size());
  Motion::ClothAttachmentRecord record(0);
  record.Read(reader);
  EXPECT_EQ(1, reader.failed);
  EXPECT_EQ(0u, record.m_References.count);
  EXPECT_EQ(0u, record.m_Transforms.count);
  EXPECT_EQ(0u, reader.fixups.count);

  // A record read whole keeps its forward reference as a fix-up until it drops it.
  ChunkWriter good;
  good.BeginChunk(0x1171);
  good.U32(1);
  good.U8(0);
  good.EndChunk();
  good.BeginChunk(0x1172);
  good.Reference(Motion::TypeCode::kBody, 5);
  good.EndChunk();
  ChunkReader second(good.Data(), good.Size());
  Motion::ClothAttachmentRecord kept(0);
  kept.Read(second);
  EXPECT_EQ(0, second.failed);
  EXPECT_EQ(1u, kept.m_References.count);
  EXPECT_EQ(1u, second.fixups.count);
  kept.DropFixups(second);
  EXPECT_EQ(0u, second.fixups.count);
}

// Transforms that differ only in translation (or by at most 1e-4 in rotation) move no
// vertex; a quarter turn about z turns every vertex by Oᵀ N with w 0.
TEST_F(MotionClothRecords, ColliderMeshRotation) {
  Motion::ColliderMesh mesh(2, 1, true);
  ASSERT_TRUE(mesh.IsComplete());
  mesh.m_Vertices[0] = {1.0f, 2.0f, 3.0f, 5.0f};
  mesh.m_Vertices[1] = {-1.0f, 0.0f, 0.0f, 0.0f};
  Motion::Transform from{}, to{};
  from.SetIdentity();
  to.SetIdentity();
  to.translation = {10.0f, 0.0f, 0.0f, 0.0f};
  to.rotation.r0.y = 0.0001f;
  mesh.RotateVertices(from, to);
  EXPECT_EQ(2.0f, mesh.m_Vertices[0].y);
  EXPECT_EQ(5.0f, mesh.m_Vertices[0].w);
  to.rotation.r0 = {0.0f, 1.0f, 0.0f, 0.0f};  // x -> y
  to.rotation.r1 = {-1.0f, 0.0f, 0.0f, 0.0f};
  mesh.RotateVertices(from, to);
  const Vector4& v = mesh.m_Vertices[0];
  EXPECT_TRUE(v.x == -2.0f && v.y == 1.0f && v.z == 3.0f && v.w == 0.0f);
  f32 bounds[6];
  mesh.GetBounds(bounds);
  EXPECT_EQ(-2.0f, bounds[0]);
  EXPECT_EQ(3.0f, bounds[5]);
  mesh.m_Triangles.data[2] = 1;
  Motion::ColliderMesh* copy = mesh.Clone();
  ASSERT_NE(nullptr, copy);
  EXPECT_EQ(2u, copy->m_PreviousVertices.count);
  EXPECT_EQ(1, copy->m_Triangles.data[2]);
  EXPECT_EQ(-2.0f, copy->m_Vertices[0].x);
  delete copy;
}

// Once fitted, the bounds are the tree's root box (a vertex moved since is not in them
// until the next fit), and a clone carries the fitted tree; an unfitted clone stays
// unfitted.
TEST_F(MotionClothRecords, ColliderMeshHierarchy) {
  Motion::ColliderMesh mesh(4, 2, false);
  ASSERT_TRUE(mesh.IsComplete());
  ASSERT_NE(nullptr, mesh.m_Hierarchy);
  const u16 corners[6] = {0, 1, 2, 1, 3, 2};
  std::memcpy(mesh.m_Triangles.data, corners, sizeof(corners));
  for (u32 i = 0; i < 4; ++i) mesh.m_Vertices[i] = {static_cast<f32>(i % 2), static_cast<f32>(i / 2), 0.0f, 0.0f};
  std::unique_ptr<Motion::ColliderMesh> unfitted(mesh.Clone());
  ASSERT_NE(nullptr, unfitted);
  EXPECT_EQ(0, unfitted->m_HierarchyReady);
  mesh.FitHierarchy();
  EXPECT_EQ(1, mesh.m_HierarchyReady);
  mesh.m_Vertices[3].x = 9.0f;
  f32 bounds[6];
  mesh.GetBounds(bounds);
  EXPECT_EQ(1.0f, bounds[3]);
  EXPECT_EQ(1.0f, bounds[4]);
  std::unique_ptr<Motion::ColliderMesh> copy(mesh.Clone());
  ASSERT_NE(nullptr, copy);
  EXPECT_EQ(1, copy->m_HierarchyReady);
  f32 copied[6];
  copy->GetBounds(copied);
  EXPECT_EQ(0, std::memcmp(bounds, copied, sizeof(bounds)));
  mesh.FitHierarchy();
  mesh.GetBounds(bounds);
  EXPECT_EQ(9.0f, bounds[3]);
  mesh.Release();
  EXPECT_EQ(nullptr, mesh.m_Hierarchy);
}

// Six setups are destroyed last first, then their heap array; four stay inline and
// free only the setups.
TEST_F(MotionClothRecords, SetupListDestroyOrder) {
  for (u32 n : {6u, 4u}) {
    Motion::ClothSetupList list;
    ClothSetup proto;
    proto.m_Switches[15] = 1;
    std::vector<void*> made;
    for (u32 i = 0; i < n; ++i) {
      ASSERT_TRUE(list.Append(new ClothSetup(proto, 16)));
      made.push_back(list[i]);
    }
    EXPECT_EQ(n > 4, !list.IsInline());
    void* heap = list.IsInline() ? nullptr : list.items;
    m_Host.freed.clear();
    list.DestroyList();
    std::vector<void*> order;
    for (void* block : m_Host.freed)
      if (std::find(made.begin(), made.end(), block) != made.end() || block == heap) order.push_back(block);
    std::vector<void*> expected(made.rbegin(), made.rend());
    if (heap) expected.push_back(heap);
    EXPECT_EQ(expected, order) << n;
    EXPECT_EQ(0u, list.count);
    EXPECT_TRUE(list.IsInline());
  }
}

// n = 5 gives 5 units, 9 with the tangent frame; an 8-byte 0x1116 gives t = 0 and the
// tangent tables' chunks are left unread; without 0x1122 the name stays.
TEST_F(MotionClothRecords, MappedMeshLayoutAndChunks) {
  for (bool tangents : {false, true}) {
    Motion::ClothMappedMeshDescriptor descriptor{};
    descriptor.countWord = 5 | (tangents ? ClothMappedMesh::kTangentFrame : 0);
    ClothMappedMesh mesh(descriptor);
    EXPECT_EQ(tangents ? 9u : 5u, mesh.m_TableBlockUnits);
    EXPECT_EQ(tangents ? 1u : 0u, mesh.m_BinormalDistance.units);
    EXPECT_EQ(mesh.m_TableBlock + 16 * (tangents ? 8 : 4), mesh.Table(tangents ? 7 : 3).bytes);
  }
  ChunkWriter out;
  out.BeginChunk(0x1116);
  out.U32(5);
  out.U32(5);
  out.EndChunk();
  for (u16 key : {0x1118, 0x1119, 0x111B, 0x111C, 0x1133}) {
    out.BeginChunk(key);
    for (f32 v : {2.0f, 1.0f, 8.0f}) out.F32(v);
    out.EndChunk();
  }
  ChunkReader reader(out.Data(), out.Size());
  ClothMappedMesh mesh;
  mesh.SetName("kept");
  mesh.Read(reader);
  EXPECT_EQ(0, reader.failed);
  EXPECT_FALSE(mesh.HasTangentFrame());
  EXPECT_EQ(5u, mesh.m_TableBlockUnits);
  EXPECT_EQ(2.0f, mesh.m_NormalDistance.scale);
  EXPECT_EQ(0.0f, mesh.m_TangentBarycentricCoordinates.scale);
  EXPECT_STREQ("kept", mesh.m_Name);
  EXPECT_TRUE(reader.FindChunk(0x1133, 12, 1, true));
}

// Counts that their chunks cannot hold and indices past the cloth's particles or
// triangles fail the read and the cloth is refused; a count is refused before anything
// is sized for it.
TEST_F(MotionClothRecords, BadCountsAndIndicesFailTheRead) {
  struct Case {
    const char* name;
    std::function<void(TableCloth&)> spoil;
  };
  const Case cases[] = {
      {"index pair past the particles", [](TableCloth& c) { c.m_IndexPairs[1].second = 16; }},
      {"attached particle past the particles", [](TableCloth& c) { c.m_FrameAttachments.At(0)->m_Points[2].particle = 16; }},
      {"direction term past the points",
       [](TableCloth& c) { c.m_FrameAttachments.At(0)->m_Directions[5].terms[3].second = 3; }},
      {"samples past the sample table", [](TableCloth& c) { c.m_SurfaceSamples->m_Counts[6] = 3; }},
      {"mapped-mesh triangle past the triangles", [](TableCloth& c) { c.m_MappedMeshes[1]->m_TriangleIds[10] = kTriangles; }},
  };
  for (const Case& c : cases) {
    ClothPtr source = MakeRichCloth();
    c.spoil(*source);
    const ChunkWriter out = Write(*source);
    Stream stream(out);
    TableCloth read(4, 4);
    read.m_TriangleCount = kTriangles;
    EXPECT_FALSE(read.Read(stream.reader)) << c.name;
  }
  {
    // A sample set that covers fewer triangles than the cloth has.
    ClothPtr source = MakeRichCloth();
    const ChunkWriter out = Write(*source);
    Stream stream(out);
    TableCloth read(4, 4);
    read.m_TriangleCount = kTriangles + 1;
    EXPECT_FALSE(read.Read(stream.reader));
  }

  // Counts in the first word of a chunk whose entries the stream cannot hold.
  struct CountCase {
    u16 countKey;
    u32 countBytes;  // the count chunk's payload: the count, then zeros
    u16 dataKey;
    std::function<void(ChunkReader&)> read;
  };
  Motion::ClothReferenceMotion motion(0);
  ClothFrameAttachment attachment;
  Motion::SurfaceSampleSet samples(0, 0);
  Motion::ClothAttachmentRecord record(1);
  Motion::ClothIndexPairList pairs;
  ClothMappedMesh mesh;
  Motion::ClothSetupList setups;
  Motion::ClothFrameAttachmentList attachments;
  const CountCase counts[] = {
      {0x1291, 4, 0x1292, [&](ChunkReader& r) { motion.Read(r); }},
      {0x12B2, 4, 0x12B3, [&](ChunkReader& r) { attachment.Read(r); }},
      {0x11D1, 8, 0x11D2, [&](ChunkReader& r) { samples.Read(r); }},
      {0x1171, 5, 0x1172, [&](ChunkReader& r) { record.Read(r); }},
      {0x1109, 4, 0x110A, [&](ChunkReader& r) { pairs.Read(r); }},
      {0x1116, 8, 0x1117, [&](ChunkReader& r) { mesh.Read(r); }},
      {0x1152, 4, 0x1153, [&](ChunkReader& r) { setups.ReadList(r); }},
      {0x12B1, 4, 0x12B2, [&](ChunkReader& r) {
         r.FindChunk(0x12B1, 4, 1, true);
         attachments.ReadList(r);
       }},
  };
  for (const CountCase& c : counts) {
    ChunkWriter out;
    out.BeginChunk(c.countKey);
    out.U32(0x0FFFFFFF);
    for (u32 i = 4; i < c.countBytes; ++i) out.U8(0);
    out.EndChunk();
    out.BeginChunk(c.dataKey);
    for (u32 i = 0; i < 64; ++i) out.U8(0);
    out.EndChunk();
    const s32 allocations = m_Host.allocations;
    ChunkReader reader(out.Data(), out.Size());
    c.read(reader);
    EXPECT_EQ(1, reader.failed) << std::hex << c.countKey;
    EXPECT_EQ(allocations, m_Host.allocations) << std::hex << c.countKey;
  }
  EXPECT_EQ(0u, motion.m_Positions.count);
  EXPECT_EQ(0u, attachment.m_Points.count);
  EXPECT_EQ(0u, mesh.VertexCount());
}

}  // namespace clothrecordstest
