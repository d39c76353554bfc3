/*
 * Checks what each effect type writes when it is drawn: parameter defaults and ids, point arrays,
 * vertices and indices, per-frame rebuilding, file reading and copying. A test sets a type, which
 * creates that type's block, changes parameters, then calls Draw and reads the vertices and
 * indices back from the buffers. Vertices are written once per dynamic-buffer frame, so a test
 * that draws again after a change first calls NextFrame. The camera position and the random cursor
 * are shared state that SetUp puts back to fixed values, which makes the expected numbers exact.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "contrib/rx3/sources/core/rx3_dynamicbuffer.h"
#include "contrib/rx3/sources/core/rx3_rangelist.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/effects/rx3_effects.h"
#include "contrib/rx3/sources/tests/rx3_testrenderer.h"
#include "engine/base/loa/tests/nullpreloader.h"
#include "engine/base/math/curve.h"
#include "engine/base/math/matrix.h"
#include "engine/base/math/tables.h"
#include "engine/base/memory/allocator.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"
#include "engine/grd/grd_buffers.h"
#include "engine/grd/grd_geometrybinding.h"
#include "engine/grd/grd_renderelement.h"
#include "engine/grd/grd_rendererwords.h"

namespace {

constexpr f32 kEffectTypesTestPi = 3.14159265358979f;

// Records the curve requests and the references taken; keeps every object alive.
class EffectTypesTestLoader final : public NullPreloader {
 public:
  // Nothing is loaded: the key and the address to be filled are only noted, so a test can check
  // both what was asked for and where the result would go.
  s32 Request(u32 key, u32* output, loa::Loader, u32, u32) override {
    keys.push_back(key);
    outputs.push_back(output);
    return 0;
  }
  // The curves in the copy test are raw allocated memory that the test frees itself, so a release
  // through the loader must not destroy them.
  bool Release(void*) override { return false; }
  void AddRef(void* object) override { addRefs.push_back(object); }
  std::vector<u32> keys;
  std::vector<u32*> outputs;
  std::vector<void*> addRefs;
};

// Effect file bytes in either byte order.
class EffectTypesFile {
 public:
  explicit EffectTypesFile(bool bigEndian) : m_Big(bigEndian) {}
  EffectTypesFile& U32(u32 v) {
    // Big-endian shifts run 24, 16, 8, 0 and little-endian ones 0, 8, 16, 24: 0xAABBCCDD becomes
    // AA BB CC DD or DD CC BB AA.
    for (u32 i = 0; i < 4; ++i) bytes.push_back(static_cast<u8>(v >> (m_Big ? 24 - 8 * i : 8 * i)));
    return *this;
  }
  EffectTypesFile& F32(f32 f) {
    u32 v;
    // The bits are copied rather than the value converted, so a float is swapped as a 32-bit word
    // just like an integer.
    std::memcpy(&v, &f, 4);
    return U32(v);
  }
  EffectTypesFile& U16(u16 v) {
    // The cast keeps the low byte, so 3 is written as 00 03 in big-endian order and as 03 00
    // otherwise.
    bytes.push_back(static_cast<u8>(m_Big ? v >> 8 : v));
    bytes.push_back(static_cast<u8>(m_Big ? v : v >> 8));
    return *this;
  }
  EffectTypesFile& U8(u8 v) {
    bytes.push_back(v);
    return *this;
  }
  EffectTypesFile& Vec(f32 x, f32 y, f32 z) { return F32(x).F32(y).F32(z); }
  std::vector<u8> bytes;

 private:
  // Fixed at construction and used by the 16-bit and 32-bit writers; it must match the flag given
  // to the StreamReader that reads the bytes.
  bool m_Big;
};

void EffectTypesExpectVector(const mth::Vector3& v, f32 x, f32 y, f32 z, const char* what) {
  EXPECT_NEAR(v.x, x, 1e-5f) << what;
  EXPECT_NEAR(v.y, y, 1e-5f) << what;
  EXPECT_NEAR(v.z, z, 1e-5f) << what;
}

// The renderer on the recording device with a camera at a fixed place (axes of the world).
class RX3EffectTypes : public ::testing::Test {
 protected:
  void SetUp() override {
    // If the renderer does not start, the assertion returns from SetUp before m_Renderer is used,
    // and the test body is skipped.
    ASSERT_TRUE(rx3test::StartRenderer(&m_Window));
    m_Renderer = RX3_Renderer::Get();
    PlaceCamera({0.0f, 0.0f, -10.0f});
    mth::InitTables();
    // The cursor is static and moves with each draw from the random table, so without this reset
    // the result of a test would depend on the ones run before it.
    mth::QuickRandom::cursor = 0;
  }
  void TearDown() override { rx3test::StopRenderer(); }

  void PlaceCamera(const mth::Vector3& at) {
    mth::Matrix44 camera, view, projection;
    camera.SetIdentity();
    camera.SetRow(3, at, 1.0f);
    // The camera matrix keeps identity axes and holds the position in row 3; the view matrix is
    // its rigid inverse. With an identity projection only the camera's place affects the vertices
    // the effects write.
    view.InvertRigid(camera);
    projection.SetIdentity();
    m_Renderer->UpdateViewMatrices(view, projection);
  }

  // Builds the geometry as the object's rebuild does, then draws the object once through
  // its frame stamp.
  static void Draw(RX3_EFFects& effect, bool rebuild = true) {
    // Passing false keeps the geometry already built, so that the draw alone is tested. A change
    // that alters the reserved counts, such as a new fan count, needs the rebuild.
    if (rebuild) effect.GetDrawObject().Rebuild();
    effect.GetDrawObject().SetFrameStamp(RX3_FrameCounter, 1);
  }

  // The vertices the frame wrote, read back from the chunk's buffer.
  static std::vector<RX3_EffectVertex> Vertices(const RX3_EFFects& effect, u32 count) {
    const RX3_GeometryChunk* chunk = effect.GetVertexChunk();
    void* data = nullptr;
    // A missing chunk or buffer, or a failed lock, gives an empty vector, so a caller should check
    // the size before it indexes the result.
    if (!chunk || !chunk->buffer ||
        !chunk->buffer->Lock(&data, chunk->offset, count * RX3_EFFects::kVertexBytes, GRD_Buffer::kLockReadOnly))
      return {};
    std::vector<RX3_EffectVertex> out(count);
    // The copy is one block of count * kVertexBytes bytes, which fits the vector only as long as
    // RX3_EffectVertex is exactly kVertexBytes long.
    std::memcpy(static_cast<void*>(out.data()), data, count * RX3_EFFects::kVertexBytes);
    chunk->buffer->Unlock();
    return out;
  }

  // The indices of range 0, read back from the buffer its chunk names.
  static std::vector<u32> RangeIndices(const RX3_EFFects& effect) {
    // The effect must already have an index set, since the pointer is used without a test. For
    // lines the chunk names a static buffer, for flares the frame's dynamic one, and the range
    // tells where the indices start in it.
    const RX3_IndexChunk* chunk = effect.GetIndexSet()->GetChunk(0);
    const RX3_DrawRange& range = effect.GetIndexSet()->GetRange(0);
    void* data = nullptr;
    if (!chunk || !chunk->buffer || !range.count ||
        !chunk->buffer->Lock(&data, range.start, range.count, GRD_Buffer::kLockReadOnly))
      return {};
    std::vector<u32> out;
    // The range's start and count go to Lock unchanged and the count then numbers the 16-bit
    // values read, whereas the vertex lock is given a size in bytes.
    for (u32 i = 0; i < range.count; ++i) out.push_back(static_cast<const u16*>(data)[i]);
    chunk->buffer->Unlock();
    return out;
  }

  int m_Window = 0;
  RX3_Renderer* m_Renderer = nullptr;
};

TEST_F(RX3EffectTypes, NewBlocksTakeTheDefaultsAndThePlacement) {
  RX3_EFFects placed;
  placed.SetVectorParam(RX3_EFFects::kParamPosition, {1.0f, 2.0f, 3.0f});
  placed.SetVectorParam(RX3_EFFects::kParamAxis, {0.0f, 1.0f, 0.0f});
  RX3_EFFects fixed;
  fixed.SetVectorParam(RX3_EFFects::kParamPosition, {1.0f, 2.0f, 3.0f});
  // With this option the block ignores the visual's position and axis: A is the origin and B is
  // (5, 0, 0). Without it B is the position plus five times the axis, here (1, 2 + 5, 3).
  fixed.SetOptionFlags(RX3_EFFects::kOptionDefaultPlace);
  for (u16 type : {RX3_EFFects::kTypeLines, RX3_EFFects::kTypeLightning, RX3_EFFects::kTypeLasso}) {
    // Each change of type replaces the block, so the defaults and the placement are written anew
    // on every pass of the loop.
    placed.SetEffectType(type);
    fixed.SetEffectType(type);
    EffectTypesExpectVector(*placed.GetVectorParam(100), 1, 2, 3, "A at the position");
    EffectTypesExpectVector(*placed.GetVectorParam(101), 1, 7, 3, "B five axes on");
    EffectTypesExpectVector(*fixed.GetVectorParam(100), 0, 0, 0, "A at the origin");
    EffectTypesExpectVector(*fixed.GetVectorParam(101), 5, 0, 0, "B on x");
  }

  placed.SetEffectType(RX3_EFFects::kTypeLines);
  const RX3_LineBlock* line = placed.GetLine();
  EffectTypesExpectVector(line->z, 0, 0, 1, "line Z");
  EXPECT_EQ(line->colour, 0xFFFFFFFFu);
  EXPECT_FLOAT_EQ(line->width, 0.1f);

  placed.SetEffectType(RX3_EFFects::kTypeLightning);
  const RX3_LightningBlock* lightning = placed.GetLightning();
  EXPECT_EQ(lightning->requested, 15u);
  // The request and the live count are separate: a new block asks for 15 points but owns none
  // until ApplyLightningCount or Simulate allocates them.
  EXPECT_EQ(lightning->count, 0u);
  EXPECT_EQ(lightning->points, nullptr);
  EXPECT_FLOAT_EQ(lightning->amplitude, 2.0f);
  EXPECT_FLOAT_EQ(lightning->width, 0.1f);
  EffectTypesExpectVector(lightning->z, 0, 0, 1, "lightning Z");

  placed.SetEffectType(RX3_EFFects::kTypeFlares);
  const RX3_FlareBlock* flare = placed.GetFlare();
  EXPECT_FLOAT_EQ(flare->size, 1.0f);
  EXPECT_FLOAT_EQ(flare->viewClamp, 0.8f);
  EXPECT_FLOAT_EQ(flare->lengthFactor, 1.0f);
  EXPECT_FLOAT_EQ(flare->stretch, 1.0f);
  EXPECT_EQ(flare->flags, 12u);
  EXPECT_EQ(flare->fanCount, 1u);
  EXPECT_EQ(flare->colour, 0xFFFFFFFFu);
  EXPECT_EQ(flare->colour2, 0u);

  placed.SetEffectType(RX3_EFFects::kTypeLasso);
  const RX3_LassoBlock* lasso = placed.GetLasso();
  EXPECT_EQ(lasso->mode, 1u);
  EXPECT_EQ(lasso->requested, 15u);
  EXPECT_FLOAT_EQ(lasso->scale1, 1.0f);
  EXPECT_FLOAT_EQ(lasso->scale2, 1.0f);
  EXPECT_FLOAT_EQ(lasso->width, 0.1f);
  EXPECT_FLOAT_EQ(lasso->vLength, 1.0f);
  EffectTypesExpectVector(lasso->normal1, 0, 1, 0, "CurveNormal1");
  EffectTypesExpectVector(lasso->normal2, 0, 0, 1, "CurveNormal2");
}

TEST_F(RX3EffectTypes, ParameterIdsPerType) {
  struct Case {
    u16 type;
    u32 floatIds;  // 100 .. 100 + floatIds - 1
    u32 vectorIds;
  };
  const Case cases[] = {{RX3_EFFects::kTypeLines, 1, 3},
                        {RX3_EFFects::kTypeLightning, 2, 3},
                        {RX3_EFFects::kTypeFlares, 6, 2},
                        {RX3_EFFects::kTypeLasso, 4, 4}};
  for (const Case& c : cases) {
    RX3_EFFects effect;
    effect.SetIntParam(RX3_EFFects::kParamEffectType, c.type);
    // Float, vector and integer parameters have separate id ranges that all start at 100, so id
    // 100 means a different field for each setter. The values differ by id and are read back only
    // after all are written, so two ids that shared a field would show.
    for (u32 i = 0; i < c.floatIds; ++i) effect.SetFloatParam(100 + i, 10.0f + static_cast<f32>(i));
    for (u32 i = 0; i < c.vectorIds; ++i) effect.SetVectorParam(100 + i, {static_cast<f32>(i), 1.0f, 2.0f});
    for (u32 i = 0; i < c.floatIds; ++i) EXPECT_EQ(effect.GetFloatParam(100 + i), 10.0f + static_cast<f32>(i)) << c.type;
    for (u32 i = 0; i < c.vectorIds; ++i) {
      ASSERT_NE(effect.GetVectorParam(100 + i), nullptr) << c.type;
      EXPECT_EQ(effect.GetVectorParam(100 + i)->x, static_cast<f32>(i)) << c.type;
    }
    // Unknown ids read 0 or none and write nothing.
    const u32 size = c.type == RX3_EFFects::kTypeLines       ? sizeof(RX3_LineBlock)
                     : c.type == RX3_EFFects::kTypeLightning ? sizeof(RX3_LightningBlock)
                     : c.type == RX3_EFFects::kTypeFlares    ? sizeof(RX3_FlareBlock)
                                                             : sizeof(RX3_LassoBlock);
    std::vector<u8> before(size);
    // The whole block is compared byte by byte, so a stray write to a field that no getter reads
    // is found too.
    std::memcpy(before.data(), effect.GetTypeData(), size);
    effect.SetFloatParam(100 + c.floatIds, 5.0f);
    effect.SetVectorParam(100 + c.vectorIds, {9.0f, 9.0f, 9.0f});
    effect.SetIntParam(99, 7);
    // The highest integer id used in these tests is the flare's 105, so 99 and 106 lie just
    // outside the range on either side.
    effect.SetIntParam(106, 7);
    EXPECT_EQ(std::memcmp(before.data(), effect.GetTypeData(), size), 0) << c.type;
    EXPECT_EQ(effect.GetFloatParam(100 + c.floatIds), 0.0f);
    EXPECT_EQ(effect.GetVectorParam(100 + c.vectorIds), nullptr);
    EXPECT_EQ(effect.GetIntParam(106), 0);
    EXPECT_EQ(effect.GetIntParam(RX3_EFFects::kParamEffectType), c.type);
  }

  // Counts clamp to 1000; colours and flags by their ids.
  RX3_EFFects lightning;
  lightning.SetEffectType(RX3_EFFects::kTypeLightning);
  lightning.SetIntParam(100, 5000);
  lightning.SetIntParam(101, 0x11223344);
  lightning.SetIntParam(102, 1);
  EXPECT_EQ(lightning.GetIntParam(100), 1000);
  EXPECT_EQ(lightning.GetLightning()->colour, 0x11223344u);
  EXPECT_EQ(lightning.GetLightning()->flags, 1u);
  RX3_EFFects lasso;
  lasso.SetEffectType(RX3_EFFects::kTypeLasso);
  // The request is compared as an unsigned number: -1 becomes 4294967295 and is clamped to 1000,
  // not to 0.
  lasso.SetIntParam(100, -1);
  EXPECT_EQ(lasso.GetLasso()->requested, 1000u);

  // Flare ids 103 and 104 OR in and clear bits; both read the flags byte.
  RX3_EFFects flare;
  flare.SetEffectType(RX3_EFFects::kTypeFlares);
  // The default flags are 12, so 12 | 3 gives 0xF, and clearing 6 from that leaves 0x9.
  flare.SetIntParam(103, 0x3);
  EXPECT_EQ(flare.GetFlare()->flags, 0xFu);
  flare.SetIntParam(104, 0x6);
  EXPECT_EQ(flare.GetFlare()->flags, 0x9u);
  EXPECT_EQ(flare.GetIntParam(103), 0x9);
  EXPECT_EQ(flare.GetIntParam(104), 0x9);
  flare.SetIntParam(102, 1);
  flare.SetIntParam(105, 6);
  flare.SetIntParam(101, 0x55);
  EXPECT_EQ(flare.GetFlare()->directional, 1u);
  EXPECT_EQ(flare.GetIntParam(105), 6);
  EXPECT_EQ(flare.GetIntParam(101), 0x55);
}

TEST_F(RX3EffectTypes, AnUnknownTypeFreesTheBlockAndDrawsNothing) {
  RX3_EFFects effect;
  effect.SetEffectType(RX3_EFFects::kTypeLightning);
  effect.Simulate(&effect.GetDrawObject(), 0.1f);
  ASSERT_NE(effect.GetLightning()->points, nullptr);
  // A drawn lightning effect leaves a render element and a binding behind; the test needs both to
  // see that the later draw empties them.
  Draw(effect);
  ASSERT_NE(effect.GetDrawObject().GetRenderElement(0), nullptr);
  const u32 built = effect.GetFrameBuildCount();
  effect.SetIntParam(RX3_EFFects::kParamEffectType, 9);
  EXPECT_EQ(effect.GetTypeData(), nullptr);
  EXPECT_EQ(effect.GetIntParam(100), 0);
  // Without a new dynamic-buffer frame the draw would count as done already, and the unchanged
  // build count below would prove nothing.
  m_Renderer->GetDynamicBuffer().NextFrame();
  Draw(effect, false);
  EXPECT_EQ(effect.GetVertexCount(), 0u);
  EXPECT_EQ(effect.GetFrameBuildCount(), built);
  // The element is kept but its stamp is cleared, and the binding's range holds no primitives, so
  // nothing from the earlier lightning is drawn again.
  EXPECT_EQ(effect.GetDrawObject().GetRenderElement(0)->stamp, 0u);
  EXPECT_EQ(effect.GetBinding()->Ranges()[0].primitiveCount, 0u);
}

TEST_F(RX3EffectTypes, LineFacesTheCameraAndTakesZOnItsAxis) {
  RX3_EFFects effect;
  effect.SetOptionFlags(RX3_EFFects::kOptionDefaultPlace);
  effect.SetEffectType(RX3_EFFects::kTypeLines);
  effect.SetIntParam(100, 0xFF00FF00);
  // The camera stands level with the middle of the line from (0, 0, 0) to (5, 0, 0), so the side
  // at right angles to both the line and the view is y. The width of 0.1 is added on each side,
  // which makes the ribbon 0.2 across.
  PlaceCamera({2.5f, 0.0f, 10.0f});
  Draw(effect);
  std::vector<RX3_EffectVertex> v = Vertices(effect, 4);
  ASSERT_EQ(v.size(), 4u);
  EffectTypesExpectVector(v[0].position, 0, 0.1f, 0, "A + side");
  EffectTypesExpectVector(v[1].position, 0, -0.1f, 0, "A - side");
  EffectTypesExpectVector(v[2].position, 5, -0.1f, 0, "B - side");
  EffectTypesExpectVector(v[3].position, 5, 0.1f, 0, "B + side");
  const f32 uv[4][2] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
  for (u32 i = 0; i < 4; ++i) {
    EXPECT_EQ(v[i].u, uv[i][0]);
    EXPECT_EQ(v[i].v, uv[i][1]);
    EXPECT_EQ(v[i].colour, 0xFF00FF00u);
  }
  EXPECT_EQ(RangeIndices(effect), (std::vector<u32>{0, 1, 2, 2, 3, 0}));

  // On the line's own axis the side is Z.
  PlaceCamera({10.0f, 0.0f, 0.0f});
  m_Renderer->GetDynamicBuffer().NextFrame();
  Draw(effect, false);
  v = Vertices(effect, 4);
  ASSERT_EQ(v.size(), 4u);
  EffectTypesExpectVector(v[0].position, 0, 0, 0.1f, "A + Z");
  EffectTypesExpectVector(v[2].position, 5, 0, -0.1f, "B - Z");
}

TEST_F(RX3EffectTypes, LightningPointCountsRoundShrinkGrowAndFree) {
  // Counts go to the nearest 2^k - 1, with a tie going up and 1023 as the limit. 10 is 3 away from
  // 7 and 5 away from 15, so it becomes 7; 11 is 4 away from both and becomes 15. Subdividing by
  // halves needs such counts, since each level fills the middles left by the one before.
  const u32 rounding[][2] = {{0, 0}, {1, 1}, {2, 3}, {10, 7}, {11, 15}, {15, 15}, {1000, 1023}, {4000, 1023}};
  for (const auto& r : rounding) EXPECT_EQ(RX3_EFFects::RoundPointCount(r[0]), r[1]) << r[0];

  RX3_EFFects effect;
  effect.SetEffectType(RX3_EFFects::kTypeLightning);
  RX3_LightningBlock* lightning = effect.GetLightning();
  effect.ApplyLightningCount();
  ASSERT_EQ(lightning->count, 15u);
  for (u32 i = 0; i < 15; ++i) {
    // The points divide the bolt into count + 1 equal parts and leave out both ends, so 15 points
    // sit at 1/16 to 15/16.
    EXPECT_FLOAT_EQ(lightning->points[i].fraction, static_cast<f32>(i + 1) / 16.0f);
    lightning->points[i].angle = static_cast<f32>(i);
  }
  // 15 to 7 points: s = 2, point i takes old point 2i + 1.
  effect.SetIntParam(100, 7);
  effect.ApplyLightningCount();
  ASSERT_EQ(lightning->count, 7u);
  // Point 2i + 1 of the old 15 lies at (2i + 2) / 16, the same place as point i of the new 7 at (i
  // + 1) / 8, so the bolt keeps its shape when it shrinks.
  for (u32 i = 0; i < 7; ++i) EXPECT_EQ(lightning->points[i].angle, static_cast<f32>(2 * i + 1)) << i;
  // Growing clears every point.
  effect.SetIntParam(100, 11);
  // 11 is rounded up to 15, so this grows the array from 7 points although the request itself is
  // only 11.
  effect.ApplyLightningCount();
  ASSERT_EQ(lightning->count, 15u);
  for (u32 i = 0; i < 15; ++i) EXPECT_EQ(lightning->points[i].angle, 0.0f) << i;
  // A thousand requested run 1023 points, 2050 vertices.
  effect.SetIntParam(100, 1000);
  effect.ApplyLightningCount();
  effect.ComputeCounts();
  EXPECT_EQ(lightning->count, 1023u);
  // Each of the 1023 points and the two ends gives two vertices: 2 * (1023 + 2) = 2050.
  EXPECT_EQ(effect.GetVertexCount(), 2050u);
  // A request of 0 must free the array and clear the pointer as well as the count.
  effect.SetIntParam(100, 0);
  effect.ApplyLightningCount();
  EXPECT_EQ(lightning->count, 0u);
  EXPECT_EQ(lightning->points, nullptr);
}

TEST_F(RX3EffectTypes, LightningSubdividesFromTheRandomTable) {
  RX3_EFFects effect;
  effect.SetEffectType(RX3_EFFects::kTypeLightning);
  effect.SetIntParam(100, 3);
  effect.SetFloatParam(100, 4.0f);  // amplitude
  effect.ApplyLightningCount();
  RX3_LightningBlock* lightning = effect.GetLightning();
  ASSERT_EQ(lightning->count, 3u);
  const std::vector<RX3_LightningPoint> before(lightning->points, lightning->points + 3);
  // With no time step nothing may move: the time, the cursor and the bytes of the points must all
  // stay as they were.
  effect.UpdateLightning(0.0f);
  EXPECT_EQ(lightning->time, 0.0f);
  EXPECT_EQ(mth::QuickRandom::cursor, 0u);
  EXPECT_EQ(std::memcmp(before.data(), lightning->points, sizeof(RX3_LightningPoint) * 3), 0);

  // The first draw reads entry 2047 and the next one entry 0. Only the table index wraps; the
  // cursor itself goes on counting, to 2053 after six draws.
  mth::QuickRandom::cursor = 2047;  // the draws wrap around the table
  effect.UpdateLightning(0.5f);
  EXPECT_EQ(lightning->time, 0.5f);
  const f32* r = mth::RandomTable;
  const f32 tau = 2.0f * kEffectTypesTestPi;
  // Level 0 (b = 2, d = 1): point 1 between the ends, draws 2047 and 0; half of the old
  // value stays.
  const f32 angle1 = 0.5f * tau * (2.0f * r[2047] - 1.0f);
  const f32 radius1 = 0.5f * 4.0f * r[0];
  // Level 1 (b = 1, d = 1/2): points 0 and 2 are replaced, draws 1, 2 and 3, 4.
  EXPECT_NEAR(lightning->points[1].fraction, 0.5f, 1e-6f);
  EXPECT_NEAR(lightning->points[1].angle, angle1, 1e-5f);
  EXPECT_NEAR(lightning->points[1].radius, radius1, 1e-5f);
  EXPECT_NEAR(lightning->points[0].fraction, 0.25f, 1e-6f);
  // The first term is the mean of the neighbours, the end at 0 and point 1, so point 1 must be
  // done first. The second term is the random part, scaled by d = 1/2, with no share of the old
  // value.
  EXPECT_NEAR(lightning->points[0].angle, 0.5f * angle1 + 0.5f * tau * (2.0f * r[1] - 1.0f), 1e-5f);
  EXPECT_NEAR(lightning->points[0].radius, 0.5f * radius1 + 4.0f * 0.5f * r[2], 1e-5f);
  EXPECT_NEAR(lightning->points[2].fraction, 0.75f, 1e-6f);
  EXPECT_NEAR(lightning->points[2].angle, 0.5f * angle1 + 0.5f * tau * (2.0f * r[3] - 1.0f), 1e-5f);
  EXPECT_NEAR(lightning->points[2].radius, 0.5f * radius1 + 4.0f * 0.5f * r[4], 1e-5f);
  // Each of the three points draws twice, first the angle and then the radius, which makes six
  // draws.
  EXPECT_EQ(mth::QuickRandom::cursor, 2047u + 6u);
}

TEST_F(RX3EffectTypes, LightningVerticesAlongTheBolt) {
  RX3_EFFects effect;
  effect.SetOptionFlags(RX3_EFFects::kOptionDefaultPlace);
  effect.SetEffectType(RX3_EFFects::kTypeLightning);
  effect.SetVectorParam(101, {4.0f, 0.0f, 0.0f});
  effect.SetIntParam(100, 1);
  effect.SetIntParam(101, 0xFFAA0000);
  effect.ApplyLightningCount();
  RX3_LightningBlock* lightning = effect.GetLightning();
  ASSERT_EQ(lightning->count, 1u);
  // The values are angle, radius and fraction: halfway along the bolt from x = 0 to x = 4, one
  // unit off it at angle 0. The count must be applied first, since that allocates the array, and
  // Draw runs no simulation that would move the point.
  lightning->points[0] = {0.0f, 1.0f, 0.5f};
  PlaceCamera({2.0f, 0.0f, 10.0f});
  for (u32 flags : {0u, 1u}) {
    effect.SetIntParam(102, static_cast<s32>(flags));
    m_Renderer->GetDynamicBuffer().NextFrame();
    Draw(effect);
    const std::vector<RX3_EffectVertex> v = Vertices(effect, 6);
    ASSERT_EQ(v.size(), 6u);
    // U = N((B - A) x Z) = -y; the side faces the camera (+y, width 0.1).
    EffectTypesExpectVector(v[0].position, 0, 0.1f, 0, "A + side");
    EffectTypesExpectVector(v[1].position, 0, -0.1f, 0, "A - side");
    // Angle 0 displaces along U, which is -y, so the point's centre is (2, -1, 0) and its two
    // sides are at -0.9 and -1.1.
    EffectTypesExpectVector(v[2].position, 2, -0.9f, 0, "point + side");
    EffectTypesExpectVector(v[3].position, 2, -1.1f, 0, "point - side");
    EffectTypesExpectVector(v[4].position, 4, 0.1f, 0, "B + side");
    // With flag 1 u is the fraction along the bolt, 0, 0.5 and 1; without it u grows by one whole
    // unit per node.
    const f32 u[3] = {0.0f, flags ? 0.5f : 1.0f, flags ? 1.0f : 2.0f};
    // The two ends have colour 0 and only the inner point carries the block's colour, so the bolt
    // fades out towards A and B.
    const u32 colours[3] = {0, 0xFFAA0000u, 0};
    for (u32 k = 0; k < 3; ++k)
      for (u32 side = 0; side < 2; ++side) {
        EXPECT_EQ(v[2 * k + side].u, u[k]) << flags << "/" << k;
        EXPECT_EQ(v[2 * k + side].v, static_cast<f32>(side));
        EXPECT_EQ(v[2 * k + side].colour, colours[k]) << k;
      }
  }
}

TEST_F(RX3EffectTypes, LassoRibbonPassesByMode) {
  RX3_EFFects effect;
  effect.SetOptionFlags(RX3_EFFects::kOptionDefaultPlace);
  effect.SetEffectType(RX3_EFFects::kTypeLasso);
  effect.SetVectorParam(101, {4.0f, 0.0f, 0.0f});
  effect.SetIntParam(100, 3);
  // Allocates and places the points; with no curves set they lie evenly between A and B, here at x
  // = 1, 2 and 3 of 4.
  effect.UpdateLasso();
  const RX3_LassoBlock* lasso = effect.GetLasso();
  ASSERT_EQ(lasso->count, 3u);
  for (u32 i = 0; i < 3; ++i) EffectTypesExpectVector(lasso->points[i], static_cast<f32>(i + 1), 0, 0, "even steps");

  struct Case {
    u16 mode;
    u32 flags;
    u32 passes;
    mth::Vector3 firstOffset;  // of pass 1 (and pass 2 in mode 1)
    mth::Vector3 secondOffset;
    f32 vStep;
  };
  // The offsets are the width times the ribbon's direction x crossed with a normal. CurveNormal1
  // is y and gives x * y = z, CurveNormal2 is z and gives x * z = -y. Mode 1 draws both as two
  // passes, mode 2 only the first and mode 3 only the second. With flag 1 v grows by 1 per node;
  // otherwise the four segments share the range from 0 to 1.
  const Case cases[] = {{1, 0, 2, {0, 0, 0.1f}, {0, -0.1f, 0}, 0.25f},
                        {2, 1, 1, {0, 0, 0.1f}, {}, 1.0f},
                        {3, 0, 1, {0, -0.1f, 0}, {}, 0.25f},
                        // Other modes: the negated camera forward axis (-z here).
                        {0, 0, 1, {0, 0.1f, 0}, {}, 0.25f}};
  for (const Case& c : cases) {
    // Written straight into the block before Draw, because the mode decides how many strips the
    // rebuild reserves.
    effect.GetLasso()->mode = c.mode;
    effect.SetIntParam(102, static_cast<s32>(c.flags));
    m_Renderer->GetDynamicBuffer().NextFrame();
    Draw(effect);
    ASSERT_EQ(effect.GetVertexCount(), 10u * c.passes) << c.mode;
    const std::vector<RX3_EffectVertex> v = Vertices(effect, 10 * c.passes);
    ASSERT_EQ(v.size(), 10u * c.passes);
    for (u32 pass = 0; pass < c.passes; ++pass) {
      // The passes follow each other in one vertex array: pass 1 takes vertices 0 to 9 and pass 2
      // takes 10 to 19, two for each of the five nodes.
      const mth::Vector3 offset = pass ? c.secondOffset : c.firstOffset;
      for (u32 j = 0; j < 5; ++j) {
        const RX3_EffectVertex& plus = v[10 * pass + 2 * j];
        const RX3_EffectVertex& minus = v[10 * pass + 2 * j + 1];
        const f32 x = static_cast<f32>(j);
        EffectTypesExpectVector(plus.position, x + offset.x, offset.y, offset.z, "node + offset");
        EffectTypesExpectVector(minus.position, x - offset.x, -offset.y, -offset.z, "node - offset");
        EXPECT_EQ(plus.u, 1.0f);
        EXPECT_EQ(minus.u, 0.0f);
        EXPECT_FLOAT_EQ(plus.v, static_cast<f32>(j) * c.vStep) << c.mode << "/" << j;
        EXPECT_EQ(plus.colour, 0xFFFFFFFFu);
      }
    }
  }
}

TEST_F(RX3EffectTypes, FlareShapes) {
  RX3_EFFects effect;
  effect.SetEffectType(RX3_EFFects::kTypeFlares);
  // Following is on by default and would move Pos to the visual's position at each draw, so it is
  // cleared to keep the centre where the test puts it.
  effect.SetIntParam(104, RX3_FlareBlock::kFlagFollow);
  effect.SetFloatParam(100, 2.0f);
  // Given a value different from id 100, so that the vertex check shows which of the two colours
  // is written.
  effect.SetIntParam(101, 0x12345678);
  effect.SetIntParam(100, 0x7F7F7F7F);
  // Camera-facing quad at the origin, the camera 10 behind it.
  Draw(effect);
  std::vector<RX3_EffectVertex> v = Vertices(effect, 4);
  ASSERT_EQ(v.size(), 4u);
  // The corners lie on the axes through the centre, not on the diagonals, so a size of 2 gives a
  // diamond that reaches 2 up, right, down and left.
  EffectTypesExpectVector(v[0].position, 0, 2, 0, "centre + W");
  EffectTypesExpectVector(v[1].position, 2, 0, 0, "centre + P1");
  EffectTypesExpectVector(v[2].position, 0, -2, 0, "centre - W");
  EffectTypesExpectVector(v[3].position, -2, 0, 0, "centre + P2");
  const f32 uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  for (u32 i = 0; i < 4; ++i) {
    EXPECT_EQ(v[i].u, uv[i][0]);
    EXPECT_EQ(v[i].v, uv[i][1]);
    EXPECT_EQ(v[i].colour, 0x7F7F7F7Fu);
  }
  EXPECT_EQ(RangeIndices(effect), (std::vector<u32>{0, 1, 2, 2, 3, 0}));
  // The counts now describe what was drawn, the quad's 4 and 6, not the 6 and 12 that
  // ComputeCounts reserves for one fan vertex.
  EXPECT_EQ(effect.GetVertexCount(), 4u);
  EXPECT_EQ(effect.GetIndexCount(), 6u);
  EXPECT_EQ(effect.GetTriangleCount(), 2u);

  // Flag bit 3 moves Pos to the visual's position.
  effect.SetVectorParam(RX3_EFFects::kParamPosition, {7.0f, 0.0f, 0.0f});
  effect.SetIntParam(103, RX3_FlareBlock::kFlagFollow);
  m_Renderer->GetDynamicBuffer().NextFrame();
  Draw(effect, false);
  EffectTypesExpectVector(*effect.GetVectorParam(100), 7, 0, 0, "Pos follows");
  // Following is switched off before Pos is reset; otherwise the next draw would move it back to
  // (7, 0, 0).
  effect.SetIntParam(104, RX3_FlareBlock::kFlagFollow);
  effect.SetVectorParam(100, {0.0f, 0.0f, 0.0f});

  // Directional (sight x, seen from the side): W = N(Sight x D) s, P1 = V, P2 = -V + Sight s B.
  effect.SetIntParam(102, 1);
  // D points from the camera to the flare, +z here, so Sight x D is x * z = -y, which is why the
  // first vertex lies below the centre.
  effect.SetVectorParam(101, {1.0f, 0.0f, 0.0f});
  effect.SetFloatParam(100, 1.0f);
  m_Renderer->GetDynamicBuffer().NextFrame();
  Draw(effect, false);
  v = Vertices(effect, 4);
  EffectTypesExpectVector(v[0].position, 0, -1, 0, "+W");
  EffectTypesExpectVector(v[1].position, 0, 0, -1, "+P1");
  // Sight is at right angles to D, so B would be 1 and the default viewClamp cuts it to 0.8.
  EffectTypesExpectVector(v[3].position, 0.8f, 0, 1, "+P2 with B clamped to 0.8");

  // Facing away (P1 . D > 0): W is negated. Sight (0.6, 0, -0.8), depth 10: B = 0.2, the
  // centre Pos + Sight x 2.
  effect.SetVectorParam(101, {0.6f, 0.0f, -0.8f});
  // Sight . D is -0.8, which gives B = 1 - 0.8 = 0.2. The depth of 10 times B moves the centre 2
  // along Sight, to (1.2, 0, -1.6), and the negated unit W adds 1 in y.
  effect.SetFloatParam(102, 10.0f);
  m_Renderer->GetDynamicBuffer().NextFrame();
  Draw(effect, false);
  v = Vertices(effect, 4);
  EffectTypesExpectVector(v[0].position, 1.2f, 1, -1.6f, "centre - N(Sight x D)");
  // Back to 0 so that the shapes below are centred on Pos again.
  effect.SetFloatParam(102, 0.0f);

  // The limited shape: six vertices, twelve indices.
  effect.SetVectorParam(101, {1.0f, 0.0f, 0.0f});
  effect.SetIntParam(103, RX3_FlareBlock::kFlagLimited);
  m_Renderer->GetDynamicBuffer().NextFrame();
  Draw(effect, false);
  EXPECT_EQ(effect.GetVertexCount(), 6u);
  // The quad's triangle 0, 1, 2 is replaced by three that use the extra vertices 4 and 5; its
  // second triangle, 2, 3, 0, is kept as it was.
  EXPECT_EQ(RangeIndices(effect), (std::vector<u32>{0, 4, 2, 4, 5, 2, 4, 1, 5, 2, 3, 0}));
  effect.SetIntParam(104, RX3_FlareBlock::kFlagLimited);

  // A fan of three: six vertices, per fan vertex 0, 1, 2 and 2, 3 + k, 0; the counts are
  // the builder's, not the 7 and 27 reserved.
  effect.SetIntParam(105, 3);
  effect.SetFloatParam(105, 0.5f);
  m_Renderer->GetDynamicBuffer().NextFrame();
  // The rebuild is needed because the fan count changes how many vertices and indices are
  // reserved.
  Draw(effect);
  EXPECT_EQ(effect.GetVertexCount(), 6u);
  EXPECT_EQ(effect.GetIndexCount(), 18u);
  EXPECT_EQ(effect.GetTriangleCount(), 6u);
  EXPECT_EQ(RangeIndices(effect), (std::vector<u32>{0, 1, 2, 2, 3, 0, 0, 1, 2, 2, 4, 0, 0, 1, 2, 2, 5, 0}));
  v = Vertices(effect, 6);
  // The middle fan vertex lies on P2, the outer ones turn by the half angle (table sine and
  // cosine) towards N(Sight x D) = -y.
  EffectTypesExpectVector(v[4].position, 0.8f, 0, 1, "fan middle");
  // The expected values use the same table sine as the effect, with the cosine read a quarter turn
  // further on, since std::sin could differ from the table by more than the tolerance of 1e-5.
  const f32 sine = FastSin(0.5f), cosine = FastSin(0.5f + kEffectTypesTestPi / 2.0f);
  EffectTypesExpectVector(v[5].position, 0.8f * cosine, -0.8f * sine, cosine, "fan end");
  EXPECT_EQ(v[3].u, 0.0f);
  EXPECT_EQ(v[3].v, 1.0f);

  // A fan count of 0 counts as 1: the quad.
  effect.SetIntParam(105, 0);
  m_Renderer->GetDynamicBuffer().NextFrame();
  Draw(effect);
  EXPECT_EQ(effect.GetIntParam(105), 1);
  EXPECT_EQ(effect.GetVertexCount(), 4u);
  EXPECT_EQ(effect.GetIndexCount(), 6u);
}

TEST_F(RX3EffectTypes, StaticEffectsBuildOncePerFrameAndBindingsFollowTheFrame) {
  RX3_EFFects effect;
  effect.SetEffectType(RX3_EFFects::kTypeLines);
  effect.SetBufferMode(1);
  Draw(effect);
  ASSERT_NE(effect.GetVertexChunk(), nullptr);
  EXPECT_EQ(effect.GetVertexChunk()->stamp & RX3_GeometryChunk::kKindMask, RX3_GeometryChunk::kKindStatic);
  EXPECT_EQ(effect.GetFrameBuildCount(), 1u);
  GRD_GeometryBinding* binding = effect.GetBinding();
  GRD_RenderElement* element = effect.GetDrawObject().GetRenderElement(0);
  ASSERT_NE(binding, nullptr);
  ASSERT_NE(element, nullptr);
  EXPECT_EQ(binding->stamp, RX3_FrameCounter);
  EXPECT_EQ(binding->Streams()[0].stride, 24u);
  EXPECT_EQ(binding->vertexCount, 4u);
  EXPECT_EQ(binding->Ranges()[0].primitiveCount, 2u);
  // Kept to show that a second draw in the same frame leaves the element untouched.
  const u32 elementStamp = element->stamp;
  Draw(effect, false);
  EXPECT_EQ(effect.GetFrameBuildCount(), 1u) << "built once in a frame";
  EXPECT_EQ(effect.GetBinding(), binding);
  EXPECT_EQ(effect.GetDrawObject().GetRenderElement(0)->stamp, elementStamp);
  // Two frame counts are at work. This one makes the effect write its vertices again, even for a
  // static chunk; RX3_FrameCounter, advanced further down, renews the stamps of the binding and
  // the render element.
  m_Renderer->GetDynamicBuffer().NextFrame();
  Draw(effect, false);
  EXPECT_EQ(effect.GetFrameBuildCount(), 2u);
  RX3_AdvanceFrameCounter();
  Draw(effect, false);
  EXPECT_EQ(effect.GetBinding()->stamp, RX3_FrameCounter);
  EXPECT_EQ(effect.GetDrawObject().GetRenderElement(0)->stamp, RX3_FrameCounter);

  // Flares copy their index range into the binding every frame, also within one binding
  // frame.
  RX3_EFFects flare;
  flare.SetEffectType(RX3_EFFects::kTypeFlares);
  Draw(flare);
  GRD_GeometryBinding* flareBinding = flare.GetBinding();
  ASSERT_NE(flareBinding, nullptr);
  m_Renderer->GetDynamicBuffer().NextFrame();
  RX3_IndexChunk other;
  void* data = nullptr;
  // Taking 30 indices first in the new frame pushes the flare's own range to start at 30. If the
  // binding kept its earlier range, the comparison below would show it.
  ASSERT_EQ(m_Renderer->GetDynamicBuffer().AllocateIndices(30, 2, &other, &data), 0u);
  // The buffer must be unlocked before the draw, which has to write the flare's own indices into
  // it.
  m_Renderer->GetDynamicBuffer().UnlockIndexBuffer();
  Draw(flare, false);
  EXPECT_EQ(flare.GetIndexSet()->GetRange(0).start, 30u);
  // RX3_FrameCounter has not advanced, so the same binding object is updated in place.
  EXPECT_EQ(flare.GetBinding(), flareBinding);
  EXPECT_EQ(flareBinding->Ranges()[0].start, flare.GetIndexSet()->GetRange(0).start);
  EXPECT_EQ(flareBinding->indexBuffer.Get(), m_Renderer->GetDynamicBuffer().GetCurrentIndexBuffer());
  EXPECT_EQ(flareBinding->Streams()[0].offset, flare.GetVertexChunk()->offset);
}

TEST_F(RX3EffectTypes, PostedParametersRunThroughTheCommandList) {
  auto* effect = new RX3_EFFects();
  effect->SetEffectType(RX3_EFFects::kTypeLightning);
  effect->PostIntParam(101, 0x01020304);
  effect->PostFloatParam(101, 0.75f);
  effect->PostVectorParam(102, {1.0f, 2.0f, 3.0f});
  EXPECT_EQ(effect->GetLightning()->colour, 0xFFFFFFFFu) << "nothing applied before the list runs";
  // All lists are run, so the test does not depend on which of them takes the posted commands.
  for (u32 list = 0; list < RX3_Renderer::kCommandLists; ++list) m_Renderer->ExecuteCommandList(list);
  EXPECT_EQ(effect->GetLightning()->colour, 0x01020304u);
  EXPECT_EQ(effect->GetFloatParam(101), 0.75f);
  EffectTypesExpectVector(*effect->GetVectorParam(102), 1, 2, 3, "Z");
  // The posted commands act on the effect when their list runs, so it may be deleted only after
  // that.
  delete effect;
}

TEST_F(RX3EffectTypes, ReadersInFileOrderBothByteOrders) {
  EffectTypesTestLoader loader;
  loa::Interface* saved = loa::GetInterface();
  loa::SetInterface(&loader);
  for (bool big : {false, true}) {
    RX3_EFFects effect;
    effect.SetEffectType(RX3_EFFects::kTypeLines);
    EffectTypesFile line(big);
    // The block is read as A, B, Z, colour and width, without any header or type number; the type
    // must already be set on the effect because it selects the reader.
    line.Vec(1, 2, 3).Vec(4, 5, 6).Vec(0, 1, 0).U32(0xAABBCCDD).F32(0.5f);
    MemoryStream lineStream(line.bytes.data(), static_cast<u32>(line.bytes.size()));
    StreamReader lineReader(&lineStream, big);
    ASSERT_TRUE(effect.ReadTypeBlock(lineReader)) << big;
    EffectTypesExpectVector(effect.GetLine()->b, 4, 5, 6, "line B");
    EffectTypesExpectVector(effect.GetLine()->z, 0, 1, 0, "line Z");
    EXPECT_EQ(effect.GetLine()->colour, 0xAABBCCDDu);
    EXPECT_EQ(effect.GetLine()->width, 0.5f);

    effect.SetEffectType(RX3_EFFects::kTypeLightning);
    EffectTypesFile bolt(big);
    // The count is larger than a signed 32-bit number can hold, so it also checks that the clamp
    // to 1000 works on unsigned values.
    bolt.U32(4000000000u).U32(0x11).U32(1).F32(3.0f).F32(0.25f).Vec(1, 1, 1).Vec(2, 2, 2).Vec(3, 3, 3);
    MemoryStream boltStream(bolt.bytes.data(), static_cast<u32>(bolt.bytes.size()));
    StreamReader boltReader(&boltStream, big);
    ASSERT_TRUE(effect.ReadTypeBlock(boltReader));
    EXPECT_EQ(effect.GetLightning()->requested, 1000u) << "a file asks for at most 1000 points";
    EXPECT_EQ(effect.GetLightning()->flags, 1u);
    EXPECT_EQ(effect.GetLightning()->amplitude, 3.0f);
    EXPECT_EQ(effect.GetLightning()->width, 0.25f);
    EffectTypesExpectVector(effect.GetLightning()->z, 3, 3, 3, "lightning Z");

    effect.SetEffectType(RX3_EFFects::kTypeFlares);
    EffectTypesFile flare(big);
    flare.Vec(1, 2, 3).Vec(0, 0, 1).F32(2).F32(0.5f).F32(0.25f).F32(3).F32(4).F32(0.125f);
    // Flags, directional switch and fan count are single bytes that no byte order changes; a
    // fourth byte fills the group to four before the two colours.
    flare.U8(5).U8(1).U8(7).U8(0).U32(0xFEEDFACE).U32(0x12345678);
    MemoryStream flareStream(flare.bytes.data(), static_cast<u32>(flare.bytes.size()));
    StreamReader flareReader(&flareStream, big);
    ASSERT_TRUE(effect.ReadTypeBlock(flareReader));
    const RX3_FlareBlock* f = effect.GetFlare();
    EffectTypesExpectVector(f->sight, 0, 0, 1, "Sight");
    EXPECT_EQ(f->viewClamp, 0.5f);
    EXPECT_EQ(f->stretch, 4.0f);
    EXPECT_EQ(f->fanHalfAngle, 0.125f);
    EXPECT_EQ(f->flags, 5u);
    EXPECT_EQ(f->directional, 1u);
    EXPECT_EQ(f->fanCount, 7u);
    EXPECT_EQ(f->colour, 0xFEEDFACEu);
    EXPECT_EQ(f->colour2, 0x12345678u);

    effect.SetEffectType(RX3_EFFects::kTypeLasso);
    EffectTypesFile lasso(big);
    // The mode takes only two bytes and no padding follows, so A starts at byte 12 + 16 + 2 = 30.
    lasso.U32(20).U32(0x33).U32(1).F32(2).F32(3).F32(0.5f).F32(8).U16(3);
    lasso.Vec(1, 0, 0).Vec(2, 0, 0).Vec(0, 0, 1).Vec(1, 0, 0).U32(0x1001).U32(0x1002);
    MemoryStream lassoStream(lasso.bytes.data(), static_cast<u32>(lasso.bytes.size()));
    StreamReader lassoReader(&lassoStream, big);
    // The loader lives outside the loop, so the second byte order would otherwise find the keys of
    // the first still in the lists.
    loader.keys.clear();
    loader.outputs.clear();
    ASSERT_TRUE(effect.ReadTypeBlock(lassoReader));
    const RX3_LassoBlock* l = effect.GetLasso();
    EXPECT_EQ(l->requested, 20u);
    EXPECT_EQ(l->scale2, 3.0f);
    EXPECT_EQ(l->vLength, 8.0f);
    EXPECT_EQ(l->mode, 3u);
    EffectTypesExpectVector(l->normal1, 0, 0, 1, "CurveNormal1");
    EffectTypesExpectVector(l->normal2, 1, 0, 0, "CurveNormal2");
    // The keys are requested in file order, and the loader gets the addresses of the curve fields
    // themselves, so a loaded curve would land directly in the block.
    EXPECT_EQ(loader.keys, (std::vector<u32>{0x1001, 0x1002}));
    EXPECT_EQ(loader.outputs, (std::vector<u32*>{reinterpret_cast<u32*>(&effect.GetLasso()->curve1),
                                                 reinterpret_cast<u32*>(&effect.GetLasso()->curve2)}));

    // A short block reports itself.
    MemoryStream shortStream(lasso.bytes.data(), 40);
    StreamReader shortReader(&shortStream, big);
    EXPECT_FALSE(effect.ReadTypeBlock(shortReader));
  }
  loa::SetInterface(saved);
}

TEST_F(RX3EffectTypes, CopiesHaveNoPointsAndTheLassoCopySharesItsCurves) {
  EffectTypesTestLoader loader;
  loa::Interface* saved = loa::GetInterface();
  loa::SetInterface(&loader);
  auto* curves = static_cast<mth::Curve*>(mem::AllocatorAlloc(2 * sizeof(mth::Curve), 16));
  ASSERT_NE(curves, nullptr);
  // The curves are never constructed; zeroed memory stands for curves without keys.
  std::memset(static_cast<void*>(curves), 0, 2 * sizeof(mth::Curve));

  RX3_EFFects source, copy;
  source.SetEffectType(RX3_EFFects::kTypeLasso);
  // Gives the source a points array of its own, so that the checks below can tell a copied pointer
  // from a cleared one.
  source.UpdateLasso();
  source.GetLasso()->curve1 = &curves[0];
  source.GetLasso()->curve2 = &curves[1];
  // The copy takes over the type as well as the block, but not the points: two effects holding one
  // array would both change it and both free it.
  copy.CopyTypeData(source);
  EXPECT_EQ(copy.GetLasso()->points, nullptr);
  EXPECT_EQ(copy.GetLasso()->count, 0u);
  EXPECT_EQ(copy.GetLasso()->curve1.Get(), &curves[0]);
  // Just two entries: assigning the raw pointers above takes no reference, while the copy takes
  // one for each curve.
  EXPECT_EQ(loader.addRefs, (std::vector<void*>{&curves[0], &curves[1]}));
  // Curves without keys give 0: the copy's points lie on A-B again.
  copy.UpdateLasso();
  ASSERT_EQ(copy.GetLasso()->count, 15u);
  EXPECT_NE(copy.GetLasso()->points, source.GetLasso()->points);
  // The curves must leave both effects before their memory is freed below and while the test's
  // loader is still installed; otherwise the destructors would release freed memory.
  for (RX3_EFFects* e : {&source, &copy}) e->GetLasso()->curve1 = e->GetLasso()->curve2 = nullptr;

  RX3_EFFects bolt, boltCopy;
  bolt.SetEffectType(RX3_EFFects::kTypeLightning);
  bolt.ApplyLightningCount();
  boltCopy.CopyTypeData(bolt);
  EXPECT_EQ(boltCopy.GetLightning()->points, nullptr);
  EXPECT_EQ(boltCopy.GetLightning()->count, 0u);
  EXPECT_NE(bolt.GetLightning()->points, nullptr);
  mem::AllocatorFree(curves);
  loa::SetInterface(saved);
}

}  // namespace
