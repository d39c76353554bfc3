/*
 * Drives trail visuals through hand-built command records and reads the results back from their
 * kind data, counts and chunks. The header's kind byte picks the path inside the execute call: 0
 * runs a command, 1 sets a property and 2 reads one back into the record. The answer is 1 for
 * handled and 0 for refused, and handled does not mean that anything changed. A trail needs its
 * kind set before its kind data is touched. The last test checks an ocean visual's starting state
 * without a graphics device.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "contrib/rx3/sources/core/rx3_rangelist.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/effects/rx3_effects.h"
#include "contrib/rx3/sources/materials/rx3_materialset.h"
#include "contrib/rx3/sources/materials/rx3_multimaterial.h"
#include "contrib/rx3/sources/trails/rx3_trails.h"
#include "contrib/rx3/sources/visuals/rx3_ocean.h"
#include "contrib/rx3/sources/visuals/rx3_trailvisual.h"
#include "engine/grd/tests/grd_testdevice.h"

namespace {

// A trail record {header, data words}.
struct TrailTestRecord {
  RX3_Renderer::CommandHeader header;
  u32 words[5];
};
// Packs at most five words behind a header, as more would run past the array; words left out stay
// 0. The length is a parameter so that a test can claim a record shorter than its value.
TrailTestRecord TrailRecord(u8 kind, u32 id, std::initializer_list<u32> words, u16 length = 32) {
  TrailTestRecord record = {};
  record.header = {nullptr, id, kind, 12, length};
  u32 i = 0;
  for (u32 w : words) record.words[i++] = w;
  return record;
}
u32 TrailFloatBits(f32 value) {
  u32 bits = 0;
  std::memcpy(&bits, &value, 4);
  return bits;
}

class RX3TrailVisual : public ::testing::Test {
 protected:
  void SetUp() override {
    grdtest::BeginDeviceTest();
    ASSERT_NE(grdtest::StartPlainDevice(), nullptr);
  }
  void TearDown() override { grdtest::EndDeviceTest(); }
  // Takes the record by value, so whatever the trail writes into it is lost; a read of kind 2 has
  // to call Execute on a record of its own.
  u32 Run(RX3_TRG& trail, TrailTestRecord record) { return trail.Execute(reinterpret_cast<CommandRecord*>(&record)); }
};

TEST_F(RX3TrailVisual, RectangleTrailsGetStaticQuadIndicesAndOthersARecord) {
  RX3_TRG trail;
  ASSERT_TRUE(RX3_TrailSetKind(trail, kTrailRect));
  trail.RectData()->capacity = 3;
  trail.SetElementMaterialIndex(4);
  // A live count of 2 gives Reset something to clear.
  trail.RectData()->liveCount = 2;
  trail.Reset();
  EXPECT_EQ(trail.RectData()->liveCount, 0u) << "the reset empties the pool bookkeeping";
  EXPECT_EQ(trail.GetVertexCount(), 12u);
  ASSERT_NE(trail.GetIndexSet(), nullptr);
  RX3_IndexChunk* chunk = trail.GetIndexSet()->GetChunk(0);
  void* indices = nullptr;
  ASSERT_TRUE(RX3_IndexChunk::Lock(chunk, &indices));
  const std::vector<u16> got(static_cast<const u16*>(indices), static_cast<const u16*>(indices) + chunk->count);
  RX3_IndexChunk::Unlock(chunk);
  // Each rectangle takes four vertices and six indices. Quad q uses 4q + {0, 1, 2, 2, 3, 0}, so
  // the third one, q = 2, gives 8, 9, 10, 10, 11, 8.
  EXPECT_EQ(got, (std::vector<u16>{0, 1, 2, 2, 3, 0, 4, 5, 6, 6, 7, 4, 8, 9, 10, 10, 11, 8}));
  EXPECT_EQ(trail.GetElementTable()[0].material, 4u);

  // Buffer mode 1: a static vertex chunk of 32 bytes a vertex; other kinds: a record.
  RX3_TRG other;
  ASSERT_TRUE(RX3_TrailSetKind(other, kTrailSkid));
  other.SkidData()->capacity = 2;
  other.SetBufferMode(1);
  other.Reset();
  ASSERT_NE(other.GetVertexChunk(), nullptr);
  // Capacity 2 gives 8 vertices of 32 bytes, 256 in all, and 2 × 6 = 12 indices that are counted
  // although no index buffer exists.
  EXPECT_EQ(other.GetVertexChunk()->size, 256u);
  EXPECT_NE(other.GetVertexChunk()->buffer, nullptr);
  const RX3_IndexChunk* record = other.GetIndexSet()->GetChunk(0);
  EXPECT_EQ(record->buffer, nullptr);
  EXPECT_EQ(record->count, 12u);

  // Nothing to build without vertices.
  RX3_TRG empty;
  empty.ComputeCounts();
  EXPECT_EQ(empty.BuildGeometry(), 0u);
}

TEST_F(RX3TrailVisual, BoneCommandsCheckTheirIndexAndRecordSize) {
  RX3_TRG trail;
  ASSERT_TRUE(RX3_TrailSetKind(trail, kTrailXMen));
  TrailXMenData& bones = *trail.mpt_XMen();
  BoneTrail two[2] = {};
  BoneTrail* own = bones.pt_Trail;
  // A zeroed array of two bones replaces the trail's own, so index 1 is valid, index 2 is the
  // first past the end and the fields start at 0.
  bones.pt_Trail = two;
  bones.boneCount = 2;
  const u32 one = TrailFloatBits(1.0f), twoF = TrailFloatBits(2.0f), three = TrailFloatBits(3.0f);
  EXPECT_EQ(Run(trail, TrailRecord(0, 7, {1, one, twoF, three})), 1u);
  EXPECT_EQ(two[1].t_vBoneOffset.z, 3.0f);
  EXPECT_EQ(Run(trail, TrailRecord(0, 7, {2, twoF, twoF, twoF})), 1u) << "past the bones: answered, nothing changed";
  EXPECT_EQ(two[1].t_vBoneOffset.x, 1.0f);
  EXPECT_EQ(Run(trail, TrailRecord(0, 8, {0, one, one, one})), 1u);
  EXPECT_EQ(two[0].t_vBoneDir.y, 1.0f);
  EXPECT_EQ(bones.directionMode, 7u);
  EXPECT_EQ(Run(trail, TrailRecord(0, 9, {9, twoF})), 1u);
  EXPECT_EQ(Run(trail, TrailRecord(0, 9, {0, twoF})), 1u);
  EXPECT_EQ(two[0].length, 2.0f);
  // The mode commands form a small state machine: 10 sets mode 2, 11 moves 2 on to 3, and 12
  // returns to 0. Bone 1 is still at 0, so 11 leaves it there.
  Run(trail, TrailRecord(0, 10, {0}));
  EXPECT_EQ(two[0].mode, 2u);
  Run(trail, TrailRecord(0, 11, {0}));
  EXPECT_EQ(two[0].mode, 3u);
  Run(trail, TrailRecord(0, 11, {1}));
  EXPECT_EQ(two[1].mode, 0u) << "only mode 2 becomes 3";
  Run(trail, TrailRecord(0, 12, {0}));
  EXPECT_EQ(two[0].mode, 0u);
  // A record shorter than its value is not handled.
  EXPECT_EQ(Run(trail, TrailRecord(0, 7, {0, twoF, twoF, twoF}, 24)), 0u);
  // Length 24 less the 12 of the header leaves three words where the offset command needs four, so
  // bone 0 keeps its starting 0.
  EXPECT_EQ(two[0].t_vBoneOffset.x, 0.0f);
  // The trail gets its own array back before it is destroyed, or it would end while pointing at
  // the stack.
  bones.pt_Trail = own;
  bones.boneCount = 1;

  // Listed commands answer 1 where the kind makes them do nothing; others answer 0.
  RX3_TRG rect;
  ASSERT_TRUE(RX3_TrailSetKind(rect, kTrailRect));
  for (u32 command : {1u, 2u, 6u, 7u, 8u, 9u, 10u, 11u, 12u})
    EXPECT_EQ(Run(rect, TrailRecord(0, command, {0, 0, 0, 0})), 1u) << command;
  EXPECT_EQ(Run(rect, TrailRecord(0, 13, {0})), 0u);
  EXPECT_EQ(Run(rect, TrailRecord(1, 19, {5})), 0u) << "properties 13 to 21 are the bone trail's";
  EXPECT_EQ(Run(rect, TrailRecord(0, 5, {1})), 1u);
  EXPECT_EQ(rect.RectData()->recomputeNormal, 1u);
  RX3_TRG skid;
  ASSERT_TRUE(RX3_TrailSetKind(skid, kTrailSkid));
  EXPECT_EQ(Run(skid, TrailRecord(0, 6, {1})), 1u);
  EXPECT_EQ(skid.SkidData()->request, 1);
  EXPECT_EQ(Run(skid, TrailRecord(0, 5, {1})), 1u);
  EXPECT_EQ(Run(rect, TrailRecord(0, 6, {0})), 1u);
  EXPECT_EQ(skid.SkidData()->request, 1) << "each command only for its kind";
}

TEST_F(RX3TrailVisual, BonePropertiesAndParameters) {
  RX3_TRG trail;
  ASSERT_TRUE(RX3_TrailSetKind(trail, kTrailXMen));
  TrailXMenData& bones = *trail.mpt_XMen();
  // The exponent is held within 3 to 8: 12 comes down to 8 and 1 goes up to 3.
  EXPECT_EQ(Run(trail, TrailRecord(1, 19, {12})), 1u);
  EXPECT_EQ(bones.historyExponent, 8u);
  Run(trail, TrailRecord(1, 19, {1}));
  EXPECT_EQ(bones.historyExponent, 3u);

  // The colour's alpha is its top byte.
  Run(trail, TrailRecord(1, 13, {TrailFloatBits(2.0f)}));
  // 0x33 is 51, and 51 / 255 = 0.2. The fade speed is that alpha divided by the 2.0 set through
  // property 13: 0.2 / 2.0 = 0.1.
  Run(trail, TrailRecord(1, 16, {0x33000000u}));
  EXPECT_FLOAT_EQ(bones.alpha, 0.2f);
  EXPECT_FLOAT_EQ(bones.fadeSpeed, 0.1f);
  // Kept as its inverse, 1 / 4.0 = 0.25, while the read further down answers the 4.0 that was set.
  Run(trail, TrailRecord(1, 14, {TrailFloatBits(4.0f)}));
  EXPECT_FLOAT_EQ(bones.decaySpeed, 0.25f);
  // A nonzero value turns one flag on and is not stored as bits: 7 reads back as 1.
  Run(trail, TrailRecord(1, 18, {7}));
  EXPECT_EQ(bones.flags, TrailXMenData::kSampleDecay);
  TrailTestRecord get = TrailRecord(2, 18, {0});
  EXPECT_EQ(trail.Execute(reinterpret_cast<CommandRecord*>(&get)), 1u);
  EXPECT_EQ(get.words[0], 1u);
  get = TrailRecord(2, 14, {0});
  trail.Execute(reinterpret_cast<CommandRecord*>(&get));
  EXPECT_EQ(get.words[0], TrailFloatBits(4.0f));
  EXPECT_EQ(Run(trail, TrailRecord(1, 22, {0})), 0u) << "not a bone property";
  EXPECT_EQ(Run(trail, TrailRecord(1, 13, {0}, 12)), 0u) << "no value";

  // Commands 22 to 24 route to the setters.
  EXPECT_EQ(Run(trail, TrailRecord(0, RX3_TRG::kCommandInt, {RX3_TRG::kParamMaterialIndex, 6})), 1u);
  EXPECT_EQ(trail.GetMaterialIndex(), 6u);
  EXPECT_EQ(Run(trail, TrailRecord(0, RX3_TRG::kCommandInt, {RX3_TRG::kParamDrawOrder, 5})), 1u);
  EXPECT_EQ(trail.GetIntParam(RX3_TRG::kParamDrawOrder), 5);
  EXPECT_EQ(Run(trail, TrailRecord(0, RX3_TRG::kCommandInt, {31, 4})), 1u);
  EXPECT_EQ(trail.GetIntParam(31), 4);
  EXPECT_EQ(Run(trail, TrailRecord(0, RX3_TRG::kCommandFloat, {40, 0})), 1u);
  RX3_TRG rect;
  ASSERT_TRUE(RX3_TrailSetKind(rect, kTrailRect));
  EXPECT_EQ(Run(rect, TrailRecord(0, RX3_TRG::kCommandVector, {10, 0, TrailFloatBits(9.0f), 0})), 1u);
  EXPECT_EQ(rect.RectData()->position.y, 9.0f);
  EXPECT_EQ(rect.GetVectorParam(10).y, 9.0f);
  EXPECT_EQ(Run(rect, TrailRecord(0, RX3_TRG::kCommandFloat, {13, TrailFloatBits(3.0f)})), 1u);
  EXPECT_EQ(rect.GetFloatParam(13), 3.0f);

  // The used set is flagged at the material index (the last set beyond the count).
  RX3_MultiMaterial multiMaterial;
  ASSERT_TRUE(multiMaterial.SetCount(2, true));
  // The material index is still 6 from the command above; with two sets it falls back to set 1,
  // and set 0 stays unmarked.
  EXPECT_EQ(trail.MarkUsedMaterials(&multiMaterial), 1u);
  EXPECT_NE(multiMaterial.GetSet(1)->m_Flags & RX3_MaterialSet::kFlagRefresh, 0u);
  EXPECT_EQ(multiMaterial.GetSet(0)->m_Flags & RX3_MaterialSet::kFlagRefresh, 0u);
}

TEST_F(RX3TrailVisual, CopiesGetTheirOwnVolumeAndGeometry) {
  RX3_TRG source;
  ASSERT_TRUE(RX3_TrailSetKind(source, kTrailRect));
  source.RectData()->capacity = 2;
  source.InitDrawObject();
  source.SetIntParam(RX3_TRG::kParamDrawOrder, 6);
  RX3_TRG copy;
  ASSERT_TRUE(RX3_TrailCopy(copy, source));
  // The counts come before CopyTo because geometry is built from them, and without vertices there
  // is nothing to build.
  copy.ComputeCounts();
  source.CopyTo(copy);
  ASSERT_NE(copy.GetBoundingVolume(), nullptr);
  EXPECT_NE(copy.GetBoundingVolume(), source.GetBoundingVolume());
  EXPECT_EQ(copy.GetDrawObject().GetBoundingVolume(), copy.GetBoundingVolume());
  EXPECT_EQ(copy.GetDrawObject().GetDrawOrder(), 6u);
  ASSERT_NE(copy.GetIndexSet(), nullptr);
  EXPECT_NE(copy.GetIndexSet()->GetChunk(0)->buffer, nullptr) << "rectangles are built";
  EXPECT_EQ(copy.GetDrawObject().GetRenderMask(), 0x014E4231u);
  EXPECT_EQ(copy.GetMaterialFlags(nullptr, nullptr), 0x60u);
}

TEST(RX3OceanVisual, AnswersItsFormatAndFlagsWithTheStartingWaterState) {
  RX3_Ocean ocean;
  EXPECT_EQ(ocean.ComputeVertexFormat(), 1u);
  EXPECT_EQ(ocean.GetMaterialFlags(nullptr, nullptr), 8u);
  EXPECT_EQ(ocean.GetKind(), RX3_Visual::kKindPlain);
  EXPECT_EQ(ocean.GetWater().effect, 255u);
  EXPECT_EQ(ocean.GetWater().techniques[9], 0x8Fu);
  EXPECT_EQ(ocean.GetWater().simulation, nullptr);
  // The ocean is then destroyed in this same unconfigured state, with a null simulation, which
  // delete accepts.
  ocean.FrameUpdate(0);  // unconfigured: nothing happens
}

}  // namespace
