/*
 * Runs trails through whole frames on a recording renderer and checks their simulation state
 * together with the geometry they draw. The Frame helper fixes the order: the dynamic buffer turns
 * over, the frame counter advances, the trail simulates, and the stamp on its draw object builds
 * vertices and indices. Vertices and Indices then copy that frame's data out, while Command
 * executes a hand-made command record at once. Rectangle, skid, profile and bone trails are mostly
 * set up by writing their data block before Reset, and two derived fixtures add the set-up for
 * bones and for preset 2.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "contrib/rx3/sources/core/rx3_dynamicbuffer.h"
#include "contrib/rx3/sources/core/rx3_rangelist.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/materials/rx3_materialset.h"
#include "contrib/rx3/sources/materials/rx3_multimaterial.h"
#include "contrib/rx3/sources/tests/rx3_testrenderer.h"
#include "contrib/rx3/sources/trails/rx3_trailmemory.h"
#include "contrib/rx3/sources/trails/rx3_trails.h"
#include "contrib/rx3/sources/trails/rx3_trailsim.h"
#include "contrib/rx3/sources/visuals/rx3_trailvisual.h"
#include "engine/base/math/color.h"
#include "engine/base/math/matrix.h"
#include "engine/base/math/tables.h"
#include "engine/base/memory/allocator.h"
#include "engine/grd/grd_buffers.h"
#include "engine/grd/grd_geometrybinding.h"
#include "engine/grd/grd_renderelement.h"
#include "engine/grd/grd_rendererwords.h"

namespace {

mth::Vector3 SimVec(f32 x, f32 y, f32 z) { return {x, y, z}; }

// Compares with a tolerance because the vectors come out of normalisations and products; values
// that are merely stored or copied are compared exactly elsewhere.
void SimExpectVec(const mth::Vector3& v, const mth::Vector3& want, const char* what) {
  EXPECT_NEAR(v.x, want.x, 1e-4f) << what;
  EXPECT_NEAR(v.y, want.y, 1e-4f) << what;
  EXPECT_NEAR(v.z, want.z, 1e-4f) << what;
}

// Trails on the renderer over the recording device; each frame is one update and one draw.
class RX3TrailSim : public ::testing::Test {
 protected:
  // The renderer has to start before Get is used. The random cursor is static and would carry over
  // from one test to the next, so it is put back to 0 to make results independent of the test
  // order. If the start fails, the test body is skipped but TearDown still runs.
  void SetUp() override {
    ASSERT_TRUE(rx3test::StartRenderer(&m_Window));
    m_Renderer = RX3_Renderer::Get();
    mth::InitTables();
    mth::QuickRandom::cursor = 0;
  }
  // Trails are locals of the test body and so are destroyed before this runs, while the renderer
  // they draw with still exists.
  void TearDown() override { rx3test::StopRenderer(); }

  // One frame: update, then the draw object's preparation through its frame stamp.
  void Frame(RX3_TRG& trail, f32 dt = 0.1f) {
    // The counter must advance before the other two calls: geometry is built at most once per
    // counter value, and bone trails compare it between updates to notice a skipped frame. Setting
    // the stamp is what triggers the build, so it comes after the simulation.
    m_Renderer->GetDynamicBuffer().NextFrame();
    RX3_AdvanceFrameCounter();
    trail.Simulate(&trail.GetDrawObject(), dt);
    trail.GetDrawObject().SetFrameStamp(RX3_FrameCounter, 1);
  }

  static std::vector<TrailVertex> Vertices(const RX3_TRG& trail) {
    const RX3_GeometryChunk* chunk = trail.GetVertexChunk();
    const u32 count = trail.GetFrameVertexCount();
    void* data = nullptr;
    // Returns an empty list when nothing was built or the lock fails, which the size assertions in
    // the tests then report. The vertices are copied so that they outlive the unlock and later
    // frames.
    if (!chunk || !chunk->buffer || !count ||
        !chunk->buffer->Lock(&data, chunk->offset, count * RX3_TRG::kVertexBytes, GRD_Buffer::kLockReadOnly))
      return {};
    std::vector<TrailVertex> out(count);
    std::memcpy(static_cast<void*>(out.data()), data, count * RX3_TRG::kVertexBytes);
    chunk->buffer->Unlock();
    return out;
  }

  // The indices of range 0 from the frame's dynamic index buffer.
  static std::vector<u32> Indices(const RX3_TRG& trail) {
    const RX3_IndexChunk* chunk = trail.GetIndexSet()->GetChunk(0);
    const RX3_DrawRange& range = trail.GetIndexSet()->GetRange(0);
    void* data = nullptr;
    // This lock is passed the range's start and count as they are, whereas the vertex lock above
    // is passed a length multiplied by the vertex size.
    if (!chunk || !chunk->buffer || !range.count ||
        !chunk->buffer->Lock(&data, range.start, range.count, GRD_Buffer::kLockReadOnly))
      return {};
    std::vector<u32> out;
    for (u32 i = 0; i < range.count; ++i) out.push_back(static_cast<const u16*>(data)[i]);
    chunk->buffer->Unlock();
    return out;
  }

  static u32 Command(RX3_TRG& trail, u32 id, std::vector<u32> words = {}) {
    // The record is a header followed by four argument words. It starts zeroed, so words that a
    // caller leaves out read as 0, and words past the fourth are dropped.
    struct {
      RX3_Renderer::CommandHeader header;
      u32 words[4];
    } record = {};
    record.header = {&trail, id, RX3_Renderer::kRecordCommand, static_cast<u8>(sizeof(RX3_Renderer::CommandHeader)),
                     static_cast<u16>(sizeof(record))};
    for (u32 i = 0; i < words.size() && i < 4; ++i) record.words[i] = words[i];
    return trail.Execute(reinterpret_cast<CommandRecord*>(&record));
  }

  int m_Window = 0;
  RX3_Renderer* m_Renderer = nullptr;
};

TEST_F(RX3TrailSim, RectanglePoolFreeListAndHighWater) {
  RX3_TRG trail;
  ASSERT_TRUE(RX3_TrailSetKind(trail, kTrailRect));
  TrailRectData& rect = *trail.RectData();
  // Set before the first update, because that update sizes the pool from it.
  rect.capacity = 3;
  trail.Reset();
  Frame(trail);
  ASSERT_NE(rect.pool, nullptr) << "the first update makes the pool";
  for (s32 id : {7, 8, 7}) {
    // Command 3 stamps the new record with the identifier held in the block at that moment, so
    // slots 0, 1 and 2 get 7, 8 and 7.
    rect.identifier = id;
    EXPECT_EQ(Command(trail, 3), 1u);
  }
  EXPECT_EQ(rect.liveCount, 3u);
  EXPECT_EQ(rect.highWater, 3u);
  EXPECT_FALSE(RX3_TrailCreateRect(rect)) << "refused at capacity";

  // Slot 0 lies below the high-water mark of 3 and goes on the free list. Slot 2 is the last slot
  // in use, so killing it just lowers the mark to 2 and the free list keeps slot 0 as its head.
  RX3_TrailKillRect(rect, 0);
  EXPECT_EQ(rect.first, 1) << "the first index moves to the killed record's successor";
  EXPECT_EQ(rect.freeHead, 0);
  RX3_TrailKillRect(rect, 2);
  EXPECT_EQ(rect.highWater, 2u) << "the high-water record lowers the count";
  EXPECT_EQ(rect.freeHead, 0);
  // With slot 0 on the free list and the mark at 2, the first create takes slot 0 and empties the
  // list, and the second has to take slot 2 and raise the mark to 3.
  EXPECT_TRUE(RX3_TrailCreateRect(rect));
  EXPECT_EQ(rect.pool[0].state, 1) << "the free-list head is taken first";
  EXPECT_EQ(rect.freeHead, -1);
  EXPECT_TRUE(RX3_TrailCreateRect(rect));
  EXPECT_EQ(rect.highWater, 3u) << "then the high-water slot";

  // Kill by identifier: the first-only flag stops after one.
  rect.pool[0].identifier = 5;
  rect.pool[1].identifier = 5;
  // The words are the identifier and the first-only flag. Both slots match 5, so the flag alone
  // decides that slot 1 survives the first command.
  EXPECT_EQ(Command(trail, 4, {5, 1}), 1u);
  EXPECT_EQ(rect.pool[0].state, -1);
  EXPECT_EQ(rect.pool[1].state, 1);
  Command(trail, 4, {5, 0});
  EXPECT_EQ(rect.pool[1].state, -1);

  // No update while the renderer suspends updates.
  rect.createRequest = 1;
  // The pending request serves as the probe: an update would act on it, so its staying at 1 shows
  // that the whole update was skipped. It is cleared afterwards so that no later update creates a
  // record from it.
  m_Renderer->SetUpdateSuspended(true);
  Frame(trail);
  EXPECT_EQ(rect.createRequest, 1u);
  m_Renderer->SetUpdateSuspended(false);
  rect.createRequest = 0;

  // Commands of another kind and the skid commands on a rectangle trail are ignored.
  const u32 live = rect.liveCount;
  Command(trail, 1);
  Command(trail, 2);
  EXPECT_EQ(rect.liveCount, live);
}

TEST_F(RX3TrailSim, RectangleLifeFadeAndVertices) {
  RX3_TRG trail;
  ASSERT_TRUE(RX3_TrailSetKind(trail, kTrailRect));
  TrailRectData& rect = *trail.RectData();
  rect.capacity = 4;
  trail.Reset();
  Frame(trail);
  // Dies on the next update: life 0, fade 0.
  rect.life = 0.0f;
  rect.fadeTime = 0.0f;
  rect.color = 0xC0102030u;
  rect.createRequest = 1;
  Frame(trail);
  EXPECT_EQ(rect.liveCount, 0u) << "created and killed in the same update";
  // No fade: keeps its colour until it dies.
  rect.life = 0.25f;
  RX3_TrailCreateRect(rect);
  Frame(trail, 0.1f);
  EXPECT_EQ(rect.pool[0].color, 0xC0102030u);
  // Fading: alpha = trunc(fade left / fade total x initial alpha).
  rect.life = 0.0f;
  rect.fadeTime = 1.0f;
  // The first 0.3 step merely ends the life of 0 and starts the fade; the second takes 0.3 off the
  // fade of 1.0. That leaves 0.7 of the initial alpha 0xC0 = 192, or 134.4, truncated to 134.
  RX3_TrailCreateRect(rect);
  Frame(trail, 0.3f);
  Frame(trail, 0.3f);
  const TrailRect& fading = rect.pool[1];
  EXPECT_EQ(fading.color >> 24, static_cast<u32>(0.7f * 192.0f));
  EXPECT_EQ(fading.color & 0xFFFFFFu, 0x102030u);

  // The four corners.
  RX3_TRG quad;
  ASSERT_TRUE(RX3_TrailSetKind(quad, kTrailRect));
  TrailRectData& q = *quad.RectData();
  q.capacity = 2;
  quad.Reset();
  Frame(quad);
  q.position = SimVec(1, 2, 3);
  // Direction and normal are deliberately not unit length: the corner distances below come out
  // right only if both are normalised first.
  q.direction = SimVec(0, 2, 0);
  q.normal = SimVec(0, 0, 5);
  q.halfWidth = 0.5f;
  q.halfLength = 2.0f;
  q.color = 0xFF00FF00u;
  RX3_TrailCreateRect(q);
  Frame(quad);
  const std::vector<TrailVertex> v = Vertices(quad);
  ASSERT_EQ(v.size(), 4u);
  // Y = (0,0,1), Z = (0,1,0), X = Y x Z = (-1,0,0), Z = normalize(Y x X) = (0,-1,0).
  const mth::Vector3 X = SimVec(-1, 0, 0), Z = SimVec(0, -1, 0), p = q.position;
  // In numbers, with p = (1, 2, 3): the corners are (0.5, 4, 3), (0.5, 0, 3), (1.5, 0, 3) and
  // (1.5, 4, 3).
  SimExpectVec(v[0].position, p + X * 0.5f - Z * 2.0f, "p + Xa - Zb");
  SimExpectVec(v[1].position, p + X * 0.5f + Z * 2.0f, "p + Xa + Zb");
  SimExpectVec(v[2].position, p - X * 0.5f + Z * 2.0f, "p - Xa + Zb");
  SimExpectVec(v[3].position, p - X * 0.5f - Z * 2.0f, "p - Xa - Zb");
  // u is 0 on the +X side and 1 on the -X side; v is 1 at the -Z end and 0 at the +Z end.
  const f32 uv[4][2] = {{0, 1}, {0, 0}, {1, 0}, {1, 1}};
  for (u32 i = 0; i < 4; ++i) {
    EXPECT_EQ(v[i].u, uv[i][0]);
    EXPECT_EQ(v[i].v, uv[i][1]);
    EXPECT_EQ(v[i].color, 0xFF00FF00u);
  }
  EXPECT_EQ(quad.GetIndexSet()->GetRange(0).count, 6u);
  // The draw item: identity matrix, the renderer's default material set without a multi-material.
  GRD_RenderElement* element = quad.GetDrawObject().GetRenderElement(0);
  ASSERT_NE(element, nullptr);
  EXPECT_EQ(element->stamp, RX3_FrameCounter);
  mth::Matrix44 world;
  element->GetWorldMatrix(world);
  // The corners are already in world space, so a matrix other than identity would move the quad a
  // second time.
  EXPECT_EQ(world.GetRow(0), SimVec(1, 0, 0));
  EXPECT_EQ(world.GetRow(3), SimVec(0, 0, 0));
  ASSERT_NE(quad.GetBinding(), nullptr);
  EXPECT_EQ(quad.GetBinding()->vertexCount, 4u);
}

TEST_F(RX3TrailSim, BuildsOncePerFrameAndNothingWithoutCapacity) {
  RX3_TRG trail;
  ASSERT_TRUE(RX3_TrailSetKind(trail, kTrailRect));
  trail.Reset();
  Frame(trail);
  EXPECT_EQ(trail.GetFrameBuildCount(), 0u) << "capacity 0 builds nothing";
  EXPECT_EQ(trail.RectData()->pool, nullptr);

  RX3_TRG skid;
  ASSERT_TRUE(RX3_TrailSetKind(skid, kTrailSkid));
  skid.SkidData()->capacity = 4;
  skid.Reset();
  Frame(skid);
  // The pool holds no points yet and still counts as one build, so it is the capacity, not the
  // live count, that decides whether a build happens.
  EXPECT_EQ(skid.GetFrameBuildCount(), 1u);
  skid.PrepareDraw(&skid.GetDrawObject(), 0);
  EXPECT_EQ(skid.GetFrameBuildCount(), 1u) << "at most once per frame";
  Frame(skid);
  EXPECT_EQ(skid.GetFrameBuildCount(), 2u);
}

TEST_F(RX3TrailSim, TheDrawItemTakesTheMaterialSetOfTheMaterialIndex) {
  RX3_TRG trail;
  ASSERT_TRUE(RX3_TrailSetKind(trail, kTrailSkid));
  trail.SkidData()->capacity = 4;
  trail.Reset();
  Frame(trail);
  ASSERT_NE(trail.GetBinding(), nullptr);
  ASSERT_NE(m_Renderer->GetDefaultMaterialSet(), nullptr);
  // The binding takes the value over when a frame is prepared, so another Frame has to run before
  // the change can be seen. 0.75 and 0.25 differ so that the check tells which set was used.
  m_Renderer->GetDefaultMaterialSet()->m_Value = 0.75f;
  Frame(trail);
  EXPECT_EQ(trail.GetBinding()->Ranges()[0].value, 0.75f) << "the renderer's default set without a multi-material";

  auto* multiMaterial = new RX3_MultiMaterial;
  ASSERT_TRUE(multiMaterial->SetCount(3, true));
  ASSERT_TRUE(multiMaterial->GetSet(2)->SetMaterialCount(1));  // an empty slot still counts
  multiMaterial->GetSet(2)->m_Value = 0.25f;
  trail.GetDrawObject().SetMultiMaterial(multiMaterial);  // released by the trail
  trail.SetIntParam(RX3_TRG::kParamMaterialIndex, 2);
  Frame(trail);
  EXPECT_EQ(trail.GetBinding()->Ranges()[0].value, 0.25f);
}

TEST_F(RX3TrailSim, SixteenBitIndicesStopAtTheLastWholeRectangle) {
  RX3_TRG trail;
  ASSERT_TRUE(RX3_TrailSetKind(trail, kTrailRect));
  TrailRectData& rect = *trail.RectData();
  // 16400 rectangles would need 65600 vertices. 16-bit indices reach 65536, which is 16384 whole
  // rectangles, so the last 16 are left out. The capacity is written directly here because the
  // block reader refuses anything past that limit.
  rect.capacity = 16400;
  rect.life = 10.0f;
  trail.SetBufferMode(1);
  trail.Reset();
  Frame(trail);
  // Runs until the full pool refuses. It needs the frame before it, which makes the pool, and the
  // life of 10 keeps the records alive through the 0.1 step after it.
  while (RX3_TrailCreateRect(rect)) {
  }
  Frame(trail);
  EXPECT_EQ(trail.GetFrameVertexCount(), 65536u);
  EXPECT_EQ(trail.GetIndexSet()->GetRange(0).count, 16384u * 6u);
}

TEST_F(RX3TrailSim, SkidRunsSlidePointsAndRecycle) {
  RX3_TRG trail;
  ASSERT_TRUE(RX3_TrailSetKind(trail, kTrailSkid));
  TrailSkidData& skid = *trail.SkidData();
  skid.capacity = 3;
  skid.minimumStep = 1.0f;
  trail.Reset();
  Frame(trail);
  // Start: the run's first point, then running.
  skid.request = 1;
  skid.position = SimVec(0, 0, 0);
  Command(trail, 1);
  EXPECT_EQ(skid.runState, 2u);
  EXPECT_EQ(skid.liveCount, 1u);
  EXPECT_EQ(skid.pool[0].runState, 1u);
  EXPECT_EQ(skid.request, -1);
  // Within the minimum step of the first point: one point slides along, the length grows.
  skid.position = SimVec(2, 0, 0);
  Command(trail, 1);
  skid.position = SimVec(2.5f, 0, 0);
  Command(trail, 1);
  EXPECT_EQ(skid.liveCount, 2u);
  EXPECT_EQ(skid.pool[1].position, SimVec(2.5f, 0, 0));
  EXPECT_EQ(skid.pool[1].startPosition, SimVec(2, 0, 0));
  EXPECT_FLOAT_EQ(skid.length, 2.5f);
  // A full pool removes the oldest point; its successor starts the run.
  skid.position = SimVec(4, 0, 0);
  Command(trail, 1);
  skid.position = SimVec(6, 0, 0);
  Command(trail, 1);
  EXPECT_EQ(skid.liveCount, 3u);
  EXPECT_EQ(skid.pool[0].state, 1) << "the oldest slot is reused";
  EXPECT_EQ(skid.pool[1].runState, 1u) << "the successor starts the run";
  // Stop, then reset twice.
  skid.request = 0;
  Command(trail, 1);
  EXPECT_EQ(skid.runState, 0u);
  Command(trail, 2);
  EXPECT_EQ(skid.cleared, 1u);
  EXPECT_EQ(skid.liveCount, 0u);
  // A planted value: a reset that ran again would overwrite it, so its survival shows that the
  // cleared flag stops the second one early.
  skid.highWater = 2;
  Command(trail, 2);
  EXPECT_EQ(skid.highWater, 2u) << "a second reset does nothing";
}

TEST_F(RX3TrailSim, SkidSegmentsIndicesAndTextureModes) {
  RX3_TRG trail;
  ASSERT_TRUE(RX3_TrailSetKind(trail, kTrailSkid));
  TrailSkidData& skid = *trail.SkidData();
  skid.capacity = 8;
  skid.minimumStep = 0.0f;
  skid.segmentFrameMode = 0;
  skid.direction = SimVec(0, 1, 0);
  skid.width = 0.5f;
  skid.texCoordMode = 1;
  trail.Reset();
  Frame(trail);
  // Two runs: 3 points, then 2 points.
  auto add = [&](f32 x, s32 request) {
    // With a minimum step of 0 a running or starting request adds a point on each call. The
    // stopping call adds none, so its x is ignored and the pool ends with 3 + 2 = 5 live points.
    skid.position = SimVec(x, 0, 0);
    skid.request = request;
    Command(trail, 1);
  };
  add(0, 1);
  add(1, -1);
  add(2, -1);
  add(0, 0);
  add(5, 1);
  add(6, -1);
  Frame(trail);
  const std::vector<TrailVertex> v = Vertices(trail);
  // Run 1: 4 + 2 vertices; run 2: 4 vertices; no segment into a run start.
  ASSERT_EQ(v.size(), 10u);
  // Three segments give 18 indices. A segment shares the vertex pair of the one before it, as 2
  // and 3 do here, but the second run starts afresh at vertex 6, so nothing joins pair 4, 5 to
  // pair 6, 7.
  EXPECT_EQ(Indices(trail), (std::vector<u32>{0, 2, 1, 1, 2, 3, 2, 4, 3, 3, 4, 5, 6, 8, 7, 7, 8, 9}));
  SimExpectVec(v[0].position, SimVec(0, 0.5f, 0), "C + side, u 1");
  EXPECT_EQ(v[0].u, 1.0f);
  EXPECT_EQ(v[1].u, 0.0f);
  EXPECT_FLOAT_EQ(v[0].v, 0.0f);
  // Five points are live across both runs, so the coordinate grows by 1/5 per point.
  EXPECT_FLOAT_EQ(v[2].v, 1.0f / 5.0f) << "mode 1: step / live";
  EXPECT_FLOAT_EQ(v[4].v, 2.0f / 5.0f);
  // Mode 0: length at creation / tile length.
  skid.texCoordMode = 0;
  // The third point was created at run length 2, and 2 / 2 gives 1. The mode is read while
  // building, so the points already in the pool are drawn differently without being added again.
  skid.tileLength = 2.0f;
  Frame(trail);
  const std::vector<TrailVertex> byLength = Vertices(trail);
  ASSERT_EQ(byLength.size(), 10u);
  EXPECT_FLOAT_EQ(byLength[4].v, 1.0f);
  // Mode 2: 0 and 1 on a run's first segment.
  skid.texCoordMode = 2;
  Frame(trail);
  const std::vector<TrailVertex> perSegment = Vertices(trail);
  EXPECT_FLOAT_EQ(perSegment[6].v, 0.0f);
  EXPECT_FLOAT_EQ(perSegment[8].v, 1.0f);
}

TEST_F(RX3TrailSim, SkidSegmentFramesFollowTheSegmentDirection) {
  // One run along x, width 0.5. With the point frame mode the side lies across the segment
  // under the up axis (y); without it, across the segment and the point's normal (here y, so
  // the side lies along z). The points' own directions are not used.
  struct Case {
    s32 pointFrameMode;
    mth::Vector3 plusSide;  // C + side
  };
  const Case cases[] = {{1, SimVec(0, -0.5f, 0)}, {0, SimVec(0, 0, 0.5f)}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "point frame mode " << k.pointFrameMode);
    RX3_TRG trail;
    ASSERT_TRUE(RX3_TrailSetKind(trail, kTrailSkid));
    TrailSkidData& skid = *trail.SkidData();
    skid.capacity = 4;
    skid.minimumStep = 0.0f;
    skid.segmentFrameMode = 1;
    skid.pointFrameMode = k.pointFrameMode;
    skid.normal = SimVec(0, 1, 0);
    // A decoy: a side taken from this vector, as segment frame mode 0 does, would run along z and
    // fail the first case.
    skid.direction = SimVec(0, 0, 7);
    skid.width = 0.5f;
    trail.Reset();
    Frame(trail);
    skid.position = SimVec(0, 0, 0);
    skid.request = 1;
    Command(trail, 1);
    skid.position = SimVec(1, 0, 0);
    skid.request = -1;
    Command(trail, 1);
    Frame(trail);
    const std::vector<TrailVertex> v = Vertices(trail);
    ASSERT_EQ(v.size(), 4u);
    SimExpectVec(v[0].position, k.plusSide, "C + side");
    SimExpectVec(v[1].position, SimVec(0, 0, 0) - k.plusSide, "C - side");
    SimExpectVec(v[2].position, SimVec(1, 0, 0) + k.plusSide, "N + side");
    SimExpectVec(v[3].position, SimVec(1, 0, 0) - k.plusSide, "N - side");
  }
}

TEST_F(RX3TrailSim, ProfileNeighbourNormalsTurnTowardsTheTrail) {
  // A two-point profile across x; sections emitted at y = 0, then at y = 5. Each segment's
  // normals move halfway to (profile direction x trail direction) every emission, the
  // trail direction running from a section to the next one, or from the previous one for
  // the newest section: both sections' normals turn to +z.
  RX3_TRG trail;
  ASSERT_TRUE(RX3_TrailSetKind(trail, kTrailProfiler));
  TrailProfilerData& profile = *trail.mpt_Profiler();
  // Both arrays have to exist before the model is filled in. The ring is built from the finished
  // model further down, and the working copies are refreshed last, since the simulation and
  // drawing use those.
  ASSERT_TRUE(RX3_TrailAllocateProfile(profile, 2, 1));
  ProfileModel& model = profile.t_ProfilModel;
  model.ringSize = 4;
  for (u32 i = 0; i < 2; ++i) {
    model.pt_PrfPoints[i].t_vPos = SimVec(static_cast<f32>(i), 0, 0);
    model.pt_PrfPoints[i].t_vRandomPos = SimVec(0, 0, 0);
    model.pt_PrfPoints[i].t_vRandominitialSpeed = SimVec(0, 0, 0);
    model.pt_PrfPoints[i].t_vInitialSpeed = SimVec(0, 0, 0);
    model.pt_PrfPoints[i].t_vForce = SimVec(0, 0, 0);
    model.pt_PrfPoints[i].floorHeight = -100.0f;
    model.pt_PrfPoints[i].color = 0xFF112233u;
  }
  model.segments[0] = {0, 1, 0.0f, 1.0f};
  profile.ringSize = 4;
  profile.minimumDistance = 0.0f;
  profile.t_vGX = SimVec(1, 0, 0);
  profile.t_vGY = SimVec(0, 1, 0);
  profile.t_vGZ = SimVec(0, 0, 1);
  // Set along x, at right angles to the expected +z, so the result cannot be a copy of this
  // normal.
  profile.t_vNormal = SimVec(1, 0, 0);
  profile.neighbourNormals = 1;
  profile.workingPointCount = 2;
  profile.workingSegmentCount = 1;
  profile.ringReady = 0;
  ASSERT_TRUE(RX3_TrailBuildRing(profile));
  RX3_TrailRefreshWorking(profile);
  trail.Reset();

  // One call serves both frames: the second frame moves the head again without another request.
  RX3_TrailEmit(profile, 1);
  Frame(trail, 0.0f);
  const u32 first = profile.head;
  profile.t_vGT = SimVec(0, 5, 0);
  Frame(trail, 0.0f);
  const u32 second = profile.head;
  ASSERT_NE(first, second);
  ASSERT_NE(profile.sectionFlags[first], 0u);
  ASSERT_NE(profile.sectionFlags[second], 0u);
  for (u32 slot : {first, second})
    for (u32 i = 0; i < 2; ++i) {
      SCOPED_TRACE(testing::Message() << "slot " << slot << " point " << i);
      // Section points lie slot after slot with two points each, so point i of a section is at
      // slot * 2 + i.
      SimExpectVec(profile.sectionPoints[slot * 2 + i].normal, SimVec(0, 0, 1), "normal");
    }
}

TEST_F(RX3TrailSim, ProfileIntegratesEmitsAndCounts) {
  RX3_TRG trail;
  ASSERT_TRUE(RX3_TrailSetKind(trail, kTrailProfiler));
  TrailProfilerData& profile = *trail.mpt_Profiler();
  ASSERT_TRUE(RX3_TrailAllocateProfile(profile, 2, 1));
  ProfileModel& model = profile.t_ProfilModel;
  model.ringSize = 4;
  model.pt_PrfPoints[0].t_vPos = SimVec(0, 0, 0);
  model.pt_PrfPoints[1].t_vPos = SimVec(1, 0, 0);
  for (u32 i = 0; i < 2; ++i) {
    model.pt_PrfPoints[i].t_vRandomPos = SimVec(0, 0, 0);
    model.pt_PrfPoints[i].t_vRandominitialSpeed = SimVec(0, 0, 0);
    model.pt_PrfPoints[i].t_vInitialSpeed = SimVec(1, 0, 0);
    model.pt_PrfPoints[i].t_vForce = SimVec(0, 0, 0);
    model.pt_PrfPoints[i].floorHeight = -1.0f;
    model.pt_PrfPoints[i].color = 0xFF112233u;
  }
  model.segments[0] = {0, 1, 0.0f, 1.0f};
  profile.ringSize = 4;
  profile.gravity = -10.0f;
  profile.t_vFrictionXYZ = SimVec(0.5f, 0, 0);
  profile.minimumDistance = 0.0f;
  profile.textureTiling = 2;
  profile.t_vGX = SimVec(1, 0, 0);
  profile.t_vGY = SimVec(0, 1, 0);
  profile.t_vGZ = SimVec(0, 0, 1);
  profile.workingPointCount = 2;
  profile.workingSegmentCount = 1;
  profile.ringReady = 0;
  ASSERT_TRUE(RX3_TrailBuildRing(profile));
  RX3_TrailRefreshWorking(profile);
  trail.Reset();

  RX3_TrailEmit(profile, 1);
  // A step of 0 emits a section without ageing it, which lets the checks below see the emitted
  // values untouched.
  Frame(trail, 0.0f);
  const u32 head = profile.head;
  ASSERT_NE(profile.sectionFlags[head], 0u);
  // A reference into the ring, not a copy, so the integration calls below show through it as long
  // as the ring is not rebuilt and the slot is not emitted into again.
  const SectionPoint& p = profile.sectionPoints[head * 2 + 1];
  EXPECT_EQ(p.position, SimVec(1, 0, 0));
  // 0xFF is 255, and the largest multiple of 32 below it is 224, or 0xE0.
  EXPECT_EQ(p.color, 0xE0112233u) << "alpha keeps multiples of 32";

  // Integration: velocity, gravity, floor, friction (1 - f)^(dt x 59.999996), alpha - 2.
  const f32 dt = 0.05f;
  // Order matters within the step. Gravity changes the speed before the move, so z ends at -0.05 x
  // 0.05 x 10 = -0.025, while friction comes after it: x still moves by the full 0.05 and the
  // speed then drops to about 0.5^3 = 0.125. Alpha goes from 0xE0 to 0xDE.
  RX3_TrailProfileIntegrate(trail, profile, dt);
  EXPECT_NEAR(p.position.x, 1.0f + dt, 1e-5f);
  EXPECT_NEAR(p.position.z, -dt * dt * 10.0f, 1e-5f);
  EXPECT_NEAR(p.velocity.x, std::pow(0.5f, dt * 59.999996f), 1e-5f);
  EXPECT_EQ(p.color >> 24, 0xDEu);
  // Ten more seconds under gravity would carry the point far below -1, so the exact -1 must come
  // from the floor clamp.
  for (int i = 0; i < 20; ++i) RX3_TrailProfileIntegrate(trail, profile, 0.5f);
  EXPECT_EQ(p.position.z, -1.0f) << "never below the floor";

  // Two alive sections side by side: joined indices and the count step.
  profile.t_vGT = SimVec(0, 5, 0);
  Frame(trail, 0.0f);
  u32 alive = 0;
  for (u32 s = 0; s < 4; ++s)
    if (profile.sectionFlags[s]) {
      // The flag is twice the section's first vertex plus one, which keeps 0 free for dead slots.
      // With two points per section the live ones, counted in slot order, get 1 and 5.
      EXPECT_EQ(profile.sectionFlags[s], alive * 2 * 2 + 1);
      ++alive;
    }
  EXPECT_EQ(alive, 2u);
  EXPECT_EQ(profile.vertexCount, 4u);
  EXPECT_EQ(profile.triangleCount, 2u);
  EXPECT_EQ(trail.GetFrameVertexCount(), 4u);
  // One quad between the two sections: vertices 0 and 1 belong to the first and 2 and 3 to the
  // second.
  EXPECT_EQ(Indices(trail), (std::vector<u32>{2, 3, 1, 1, 0, 2}));
  const std::vector<TrailVertex> v = Vertices(trail);
  ASSERT_EQ(v.size(), 4u);
  EXPECT_EQ(v[0].u, 1.0f);
  EXPECT_EQ(v[2].u, 0.5f) << "c steps by 1 / tiling";
  EXPECT_EQ(v[0].v, 0.0f);
  EXPECT_EQ(v[1].v, 1.0f) << "the last point takes the last segment's second coordinate";

  // Separate segments: each segment's own pair per section, in segment order.
  profile.workingSegments[0] = {1, 0, 0.25f, 0.75f};
  profile.separateSegments = 1;
  // Has no effect, since this frame is already built. The lines after it start a frame without
  // Simulate, so the same two sections are drawn again and no third one is emitted.
  trail.PrepareDraw(&trail.GetDrawObject(), 0);
  m_Renderer->GetDynamicBuffer().NextFrame();
  RX3_AdvanceFrameCounter();
  trail.GetDrawObject().SetFrameStamp(RX3_FrameCounter, 1);
  const std::vector<TrailVertex> separate = Vertices(trail);
  ASSERT_EQ(separate.size(), 4u);
  EXPECT_EQ(separate[0].position, v[1].position) << "the segment's first point first";
  EXPECT_EQ(separate[0].v, 0.25f);
  EXPECT_EQ(separate[1].v, 0.75f);
  EXPECT_EQ(Indices(trail), (std::vector<u32>{2, 3, 1, 1, 0, 2}));
  profile.separateSegments = 0;
  profile.workingSegments[0] = {0, 1, 0.0f, 1.0f};

  // Too close: the new section replaces the previous one on the next frame.
  profile.minimumDistance = 100.0f;
  profile.t_vGT = SimVec(0, 5.1f, 0);
  Frame(trail, 0.0f);
  EXPECT_EQ(profile.tooClose, 1u);
  const u32 before = profile.head;
  Frame(trail, 0.0f);
  EXPECT_EQ(profile.head, before) << "the head stepped back onto the previous slot";
}

}  // namespace

namespace {

// A bone trail of the given bones, each 1 unit long along world X (direction mode 2), sampling
// every update.
class RX3TrailSimBones : public RX3TrailSim {
 protected:
  void Make(RX3_TRG& trail, u32 boneCount, u32 exponent = 3) {
    ASSERT_TRUE(RX3_TrailSetKind(trail, kTrailXMen));
    TrailXMenData& bones = *trail.mpt_XMen();
    if (boneCount > 1) {
      // The kind starts with an array for one bone. The replacement comes from the engine's
      // allocator because the trail releases it later, and it is zeroed so that modes and counters
      // start at 0. The count has to change together with the array.
      RX3_TrailFree(bones.pt_Trail);
      bones.pt_Trail = static_cast<BoneTrail*>(mem::AllocatorAlloc(boneCount * sizeof(BoneTrail), 16));
      std::memset(static_cast<void*>(bones.pt_Trail), 0, boneCount * sizeof(BoneTrail));
      bones.boneCount = boneCount;
    }
    for (u32 b = 0; b < boneCount; ++b) {
      bones.pt_Trail[b].length = 1.0f;
      // Each bone sits at its own z, so a test can tell from a vertex which bone drew it.
      bones.pt_Trail[b].t_vBoneOffset = SimVec(0, 0, static_cast<f32>(b));
    }
    // The exponent gives a history of 2^exponent samples, so the default of 3 means 8 samples and
    // 16 vertices per bone.
    bones.historyExponent = exponent;
    bones.directionMode = 2;
    bones.sampleInterval = 0.0f;
    trail.Reset();
  }
  // Moves the visual along Y and runs a frame.
  void Step(RX3_TRG& trail, f32 y, f32 dt = 0.1f) {
    mth::Matrix44 at;
    at.SetIdentity();
    // Row 3 of the matrix holds the translation, and it has to be set before the frame because the
    // bones are sampled from it during the update.
    at.SetRow(3, SimVec(0, y, 0), 1.0f);
    trail.SetWorldMatrix(at);
    Frame(trail, dt);
  }
};

TEST_F(RX3TrailSimBones, RibbonsSampleCollapseAfterAMissedFrameAndJoinSamples) {
  RX3_TRG trail;
  Make(trail, 1);
  TrailXMenData& bones = *trail.mpt_XMen();
  for (int i = 0; i < 5; ++i) Step(trail, static_cast<f32>(i));
  EXPECT_EQ(bones.pt_Trail[0].mode, 2u) << "a restart fills the history, then runs";
  // Eight samples, two vertices each, oldest first; edge B is one unit along X.
  const std::vector<TrailVertex> v = Vertices(trail);
  // Five steps have run and still all eight samples are drawn, because the restart fills the
  // history with the first position.
  ASSERT_EQ(v.size(), 16u);
  SimExpectVec(v[14].position, SimVec(0, 4, 0), "newest A");
  SimExpectVec(v[15].position, SimVec(1, 4, 0), "newest B");
  EXPECT_EQ(v[14].u, 0.0f);
  EXPECT_EQ(v[15].u, 1.0f);
  EXPECT_EQ(v[15].color >> 24, 0x80u);
  const std::vector<u32> idx = Indices(trail);
  // Eight samples have seven gaps, each two triangles. The history is a ring, so a join from the
  // newest back to the oldest would add an eighth and draw a strip across the whole ribbon.
  ASSERT_EQ(idx.size(), 7u * 6u) << "no join from the newest to the oldest";
  EXPECT_EQ(std::vector<u32>(idx.begin(), idx.begin() + 6), (std::vector<u32>{2, 3, 1, 1, 2, 0}));
  EXPECT_FLOAT_EQ(v[14].v, 1.0f) << "mode 0: the newest at 1";
  EXPECT_FLOAT_EQ(v[0].v, 0.0f);

  // A frame without an update: the ribbon collapses to its newest sample and grows again.
  RX3_AdvanceFrameCounter();
  Step(trail, 10.0f);
  EXPECT_EQ(bones.head, 0u);
  const std::vector<TrailVertex> collapsed = Vertices(trail);
  ASSERT_EQ(collapsed.size(), 16u);
  for (const TrailVertex& x : collapsed) EXPECT_EQ(x.position.y, 10.0f);
  Step(trail, 11.0f);
  EXPECT_EQ(bones.head, 1u);
}

TEST_F(RX3TrailSimBones, ModesHideRunStopAndFreeze) {
  RX3_TRG trail;
  Make(trail, 2);
  TrailXMenData& bones = *trail.mpt_XMen();
  Step(trail, 0.0f);
  // Two bones with 8 samples of 2 vertices each.
  EXPECT_EQ(trail.GetFrameVertexCount(), 32u);
  EXPECT_EQ(Command(trail, 12, {0}), 1u);
  EXPECT_EQ(Command(trail, 12, {5}), 1u) << "a bone past the count is ignored";
  Step(trail, 1.0f);
  const std::vector<TrailVertex> alone = Vertices(trail);
  ASSERT_EQ(alone.size(), 16u) << "the other bone is drawn alone";
  EXPECT_EQ(alone[0].position.z, 1.0f);
  Command(trail, 12, {1});
  Step(trail, 2.0f);
  EXPECT_EQ(trail.GetIndexSet()->GetRange(0).count, 0u) << "every bone hidden: nothing drawn";

  // Run, stop, freeze and hide again once the ring comes back to the frozen edge.
  Command(trail, 10, {1});
  EXPECT_EQ(bones.pt_Trail[1].mode, 2u);
  Step(trail, 3.0f);
  Command(trail, 11, {1});
  EXPECT_EQ(bones.pt_Trail[1].mode, 3u);
  Step(trail, 4.0f);
  EXPECT_EQ(bones.pt_Trail[1].mode, 4u);
  // A stopped bone passes through mode 3 for one update and then holds at 4 while its frozen edge
  // ages. The ring has 8 samples, so one lap must be enough to reach 0, and the bound keeps the
  // loop from running on if it does not.
  for (int i = 0; i < 8 && bones.pt_Trail[1].mode == 4; ++i) Step(trail, 5.0f + static_cast<f32>(i));
  EXPECT_EQ(bones.pt_Trail[1].mode, 0u);
}

TEST_F(RX3TrailSimBones, SpreadSmoothingAndCameraAxis) {
  RX3_TRG trail;
  Make(trail, 1);
  TrailXMenData& bones = *trail.mpt_XMen();
  Step(trail, 0.0f);
  // The factor for one update is smoothing to the power of the time step, here 4^0.5 = 2, so an
  // edge of length 1 grows to 2. The newest edge was sampled in this update and keeps its length
  // of 1.
  bones.smoothing = 4.0f;
  Step(trail, 1.0f, 0.5f);
  // The older samples widened by 4^0.5 about their middle; the newest is fresh.
  const std::vector<TrailVertex> v = Vertices(trail);
  ASSERT_EQ(v.size(), 16u);
  EXPECT_NEAR(v[13].position.x - v[12].position.x, 2.0f, 1e-4f);
  EXPECT_NEAR(v[15].position.x - v[14].position.x, 1.0f, 1e-4f);

  // Smoothed: four vertex pairs per sample, 8n - 8 triangles.
  bones.smoothing = 1.0f;
  bones.flags |= TrailXMenData::kSmoothed;
  Step(trail, 2.0f);
  // 8 samples x 4 pairs x 2 vertices make 64. The seven gaps hold four steps of two triangles
  // each, 56 in all, which is the 8n - 8 with n = 8.
  EXPECT_EQ(trail.GetFrameVertexCount(), 64u);
  EXPECT_EQ(trail.GetIndexSet()->GetRange(0).count, 3u * (64u - 8u));

  // Direction mode 3: the edges lie across the camera's view axis and the ribbon's direction.
  bones.flags &= ~TrailXMenData::kSmoothed;
  bones.directionMode = 3;
  mth::Matrix44 view;
  view.SetIdentity();
  m_Renderer->UpdateViewMatrices(view, view);
  // The ribbon must have moved along y for a few samples before its direction is defined well
  // enough to cross with the view axis.
  for (int i = 0; i < 3; ++i) Step(trail, 3.0f + static_cast<f32>(i));
  const std::vector<TrailVertex> cam = Vertices(trail);
  ASSERT_EQ(cam.size(), 16u);
  // Ribbon along +Y, view axis +Z: w = normalize(Z x Y) = -X.
  SimExpectVec(cam[15].position - cam[14].position, SimVec(-1, 0, 0), "B - A across the view");
}

}  // namespace

namespace {

class RX3TrailSimPreset2 : public RX3TrailSim {
 protected:
  void Make(RX3_TRG& trail) {
    ASSERT_TRUE(RX3_TrailSetKind(trail, kTrailProfiler));
    // The profile is not filled in or built by hand here: the preset is applied and its points set
    // up by the first update, so tests run one frame before looking at them.
    ASSERT_TRUE(RX3_TrailSetPreset(trail, 2));
    trail.Reset();
  }
  // The visual at height z with its X row (x, sqrt(1 - x^2), 0).
  static void Place(RX3_TRG& trail, f32 z, f32 xRow = 0.0f) {
    // Rows 0 and 1 stay perpendicular and of unit length: an xRow of 0.6 gives (0.6, 0.8, 0) and
    // (-0.8, 0.6, 0). xRow has to lie between -1 and 1, or the square root has no real value.
    mth::Matrix44 at;
    at.SetIdentity();
    at.SetRow(0, SimVec(xRow, std::sqrt(1.0f - xRow * xRow), 0), 0.0f);
    at.SetRow(1, SimVec(-std::sqrt(1.0f - xRow * xRow), xRow, 0), 0.0f);
    at.SetRow(3, SimVec(3, 4, z), 1.0f);
    trail.SetWorldMatrix(at);
  }
};

TEST_F(RX3TrailSimPreset2, FarFromTheReferenceHeightOnlyEmitsZero) {
  RX3_TRG trail;
  Make(trail);
  // The height is compared after taking off twice the time step, so 0.2 with a step of 0.1 lies
  // exactly on the reference height of 0.
  Place(trail, 0.2f);
  Frame(trail, 0.1f);
  TrailProfilerData& profile = *trail.mpt_Profiler();
  ASSERT_EQ(profile.workingPointCount, 6u) << "the first update sets the profile up";
  EXPECT_EQ(profile.ringSize, 30u);
  EXPECT_EQ(profile.textureTiling, 8u);
  EXPECT_EQ(profile.applyPreset, 0u);
  EXPECT_EQ(profile.t_vGT, SimVec(3, 4, 0));

  // Copied before the second frame, since the pointer in the block would show the changed values.
  // At z = 5 the visual is far from the reference height, so points and axes must stay the same
  // byte for byte while the head still advances.
  std::vector<ProfilePoint> before(profile.workingPoints, profile.workingPoints + 6);
  const mth::Vector3 gx = profile.t_vGX, gt = profile.t_vGT;
  Place(trail, 5.0f);
  const u32 head = profile.head;
  Frame(trail, 0.1f);
  EXPECT_EQ(std::memcmp(before.data(), profile.workingPoints, 6 * sizeof(ProfilePoint)), 0);
  EXPECT_EQ(profile.t_vGX, gx);
  EXPECT_EQ(profile.t_vGT, gt);
  EXPECT_NE(profile.head, head) << "0 through the emit channel advances the head";
  EXPECT_FLOAT_EQ(profile.gravity, -95.5f * 0.3f);
  EXPECT_FLOAT_EQ(profile.minimumDistance, 0.1f);
}

TEST_F(RX3TrailSimPreset2, ColoursAndWorkingPointsFollowTheTable) {
  RX3_TRG trail;
  Make(trail);
  Place(trail, 0.2f);
  Frame(trail, 0.1f);
  TrailProfilerData& profile = *trail.mpt_Profiler();
  // Exactly at the reference height (z - 2 dt = 0) with a zero X row x component.
  Place(trail, 0.2f, 0.0f);
  Frame(trail, 0.1f);
  // 4 / 120 is about 0.033, below the lower bound, so G is 0.1 here.
  const f32 F = 1.0f / 120.0f, G = std::clamp(4.0f * F, 0.1f, 1.0f);
  const u32 base = mth::ColorBlendPacked(profile.color, 0x80808080u, 0.75f);
  EXPECT_EQ(profile.workingPoints[0].color, mth::ColorBlendPacked(0, base, G)) << "full strength G";
  EXPECT_EQ(profile.workingPoints[0].color, profile.workingPoints[5].color) << "I = 0: equal sides";
  // I <= 0 formulas, g = 0: R = H / 2, k1 = 20 R, a = k1; D = (0,1,0) gives L = 0, U = 1.
  const f32 H = 0.4f, R = 0.5f * H, sigma = 0.15f;
  // With H = 0.4 and R = 0.2, a is 4 and c3 is 4.8, so the speed expected for point 0 is (-6, 1,
  // 4.8) x 1.7 = (-10.2, 1.7, 8.16).
  const f32 a = 20.0f * R, c3 = 12.0f * H;
  const f32 Q = 1.5f, V = 2.0f * F + 1.0f;
  SimExpectVec(profile.workingPoints[0].t_vPos, SimVec(-Q, V, 0), "point 0 position");
  SimExpectVec(profile.workingPoints[0].t_vInitialSpeed, SimVec(-1.5f * a, 1, c3) * (2.0f * (1.0f - sigma)), "point 0 speed");
  // sigma splits a speed into a fixed share of 0.85 and a random share of 0.15, and this check
  // covers the random one: (0.3, 0.15, 0).
  SimExpectVec(profile.workingPoints[2].t_vRandominitialSpeed, SimVec(2, 1, 0) * sigma, "point 2 random speed");
  // The other side uses offsets of a third: b is about 4.33 and c4 about 5.13, so the z speed of
  // point 4 is 14.2 x 0.85 = 12.07.
  const f32 b = 20.0f * R + 1.0f / 3.0f, c4 = 12.0f * H + 1.0f / 3.0f;
  SimExpectVec(profile.workingPoints[5].t_vPos, SimVec(Q, V, Q), "point 5 position");
  SimExpectVec(profile.workingPoints[4].t_vInitialSpeed, SimVec(b, 1, 1.5f * (b + c4)) * (1.0f - sigma), "point 4 speed");
  EXPECT_EQ(profile.t_vGX, SimVec(0, -1, 0));

  // A positive x component: the left side is stronger.
  Place(trail, 0.2f, 0.6f);
  Frame(trail, 0.1f);
  // The strengths move apart by the same amount, 0.115 for point 0 and 0.085 for point 3 around G
  // = 0.1, so the two sides still add up to 2G.
  EXPECT_EQ(profile.workingPoints[0].color, mth::ColorBlendPacked(0, base, 1.15f * G));
  EXPECT_EQ(profile.workingPoints[3].color, mth::ColorBlendPacked(0, base, 0.85f * G));
}

}  // namespace
