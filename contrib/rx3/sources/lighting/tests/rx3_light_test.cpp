/*
 * Exercises RX3_Light from the outside: each test sets a type, fills in the record through setters
 * or public fields, calls an update and compares the derived volume, mask, matrix or texture count
 * with known values. The type has to be set before the radii, angles or box, because these live in
 * a zeroed record that is allocated for the type. A counting loader is installed as the global
 * interface while a test runs, which lets tests check who holds a texture and when it is freed.
 * The tests about the current sun use a second fixture that also starts the renderer.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "contrib/rx3/sources/core/rx3_envcubecache.h"
#include "contrib/rx3/sources/core/rx3_light.h"
#include "contrib/rx3/sources/renderlists/rx3_renderlist.h"
#include "contrib/rx3/sources/tests/rx3_countingloader.h"
#include "contrib/rx3/sources/tests/rx3_testrenderer.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "contrib/rx3/sources/textures/rx3_texturetable.h"
#include "engine/base/math/bounding/boundingkinds.h"

namespace {

// Lights declared in a test body are destroyed before TearDown runs, so the textures they release
// still go through the counting loader. The loader is a member of the fixture and therefore
// outlives the moment when the saved interface is put back.
class LightTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_Saved = loa::GetInterface();
    loa::SetInterface(&m_Loader);
  }
  void TearDown() override { loa::SetInterface(m_Saved); }
  // Returns a tracked texture that starts with one reference, as the counts expected in the copy
  // test show. Storing the pointer in a light, by setter or directly in a record, hands that
  // reference over and adds none. A test that never hands it over has to release it itself.
  RX3_Texture* NewTexture() {
    auto* texture = new RX3_Texture;
    m_Loader.Track(texture);
    return texture;
  }

  rx3test::CountingLoader m_Loader;
  loa::Interface* m_Saved = nullptr;
};

// Sums the used slots over the pool's pages. Tests compare two readings, so slots held by other
// objects cancel out.
u32 LightTestUsedSlots(const SlotPool& pool) {
  u32 used = 0;
  for (u32 i = 0; i < pool.PageCount(); ++i) used += pool.GetPage(i)->used;
  return used;
}

// The tolerance is absolute and applies to each component, which suits the small coordinates used
// here. The text names the compared quantity in a failure.
void ExpectVectorNear(const mth::Vector3& a, const mth::Vector3& b, const char* what) {
  EXPECT_NEAR(a.x, b.x, 1e-5f) << what;
  EXPECT_NEAR(a.y, b.y, 1e-5f) << what;
  EXPECT_NEAR(a.z, b.z, 1e-5f) << what;
}

// A world matrix with turned axes and a translation.
mth::Matrix44 LightTestWorld() {
  mth::Matrix44 world;
  world.FromAxisAngle({0.0f, 0.0f, 1.0f}, 0.5f);
  // Row 3 holds the position and rows 0 to 2 the axes. The turn about z makes rows 0 and 1 differ
  // from plain unit axes, so a swapped or wrongly scaled row shows up.
  world.SetRow(3, {1.0f, 2.0f, 3.0f}, 1.0f);
  return world;
}

}  // namespace

TEST_F(LightTest, NewLightHasTheDefaultsAndAnInfiniteVolumeOnceUpdated) {
  RX3_Light light;
  EXPECT_EQ(light.GetType(), RX3_Light::kTypeUnbounded);
  EXPECT_EQ(light.mu32_Color, 0xFFFFFFu);
  EXPECT_EQ(light.mf_Intensity, 1.0f);
  EXPECT_EQ(light.mu8_Mask, 1u);
  // Bits 0 and 23 are set. The shadow flag is neither of them, as the check further down confirms,
  // so a new light casts no shadow until asked to.
  EXPECT_EQ(light.mu32_Flags, 0x800001u);
  EXPECT_EQ(light.mu8_ShadowMode, 2u);
  EXPECT_EQ(light.mu8_ShadowBlur, 64u);
  EXPECT_EQ(light.mf_ShadowLodDist, 25.0f);
  EXPECT_EQ(light.mu32_EditableRenderMask, 0x4000u);
  EXPECT_EQ(light.mf_ShadowFade, 1.0f);
  EXPECT_FLOAT_EQ(light.mf_ShadowShadeA, 0.2f);
  EXPECT_FLOAT_EQ(light.mf_ShadowShadeB, 0.33f);
  EXPECT_EQ(light.m_normalAttFactor, 1.0f);
  EXPECT_FLOAT_EQ(light.m_vsmEpsilon, 0.00001f);
  EXPECT_FLOAT_EQ(light.m_vsmLightBleedingScale, 0.2f);
  EXPECT_EQ(light.mpt_Pending, nullptr);
  EXPECT_EQ(light.GetTypeRecord(), nullptr);
  ASSERT_NE(light.mpt_Probe, nullptr);
  EXPECT_EQ(light.mpt_Probe->shape, 0u);
  EXPECT_EQ(light.mu32_Flags & RX3_Light::kLightFlagShadows, 0u);
  EXPECT_EQ(light.GetDisplayCategory(), 3u);
  EXPECT_EQ(light.GetObjectClass(), 1u);
  // The volume is built on demand: it stays null until the first update, and code that reads it
  // earlier has to expect that.
  EXPECT_EQ(light.GetBoundingVolume(), nullptr);
  light.UpdateBoundingVolume();
  ASSERT_NE(light.GetBoundingVolume(), nullptr);
  EXPECT_EQ(light.GetBoundingVolume()->GetKind(), BoundingVolume::kInfinite);
}

// Every type: the record length and its zeroed content, then the volume from the record.
TEST_F(LightTest, EachTypeAllocatesItsRecordAndBuildsItsVolume) {
  struct Case {
    u8 type;
    u32 length;
    s32 kind;  // -1: no volume set
    mth::Vector3 center, half;  // boxes
    f32 radius;  // spheres and spot range
  };
  // The type 9 box is the midpoint and half extent of the sun corners set below: y runs from -11
  // to 20, giving centre 4.5 and half 15.5. Type 5 starts at the light and reaches along +y, so
  // its centre is moved by the half height of 2, while type 6 is centred on the light. Type 10
  // takes w[6] as its half size on all three axes. Type 14 has no record and gets its radius of
  // 1.5 from the probe.
  const Case cases[] = {
      {0, 8, BoundingVolume::kSphere, {}, {}, 5.0f},
      {1, 0, -1, {}, {}, 0.0f},
      {2, 0, BoundingVolume::kInfinite, {}, {}, 0.0f},
      {3, 8, BoundingVolume::kSphere, {}, {}, 5.0f},
      {4, sizeof(RX3_Light::pt_Spot), BoundingVolume::kSpot, {}, {}, 5.0f},
      {5, sizeof(RX3_Light::pt_BoxDir), BoundingVolume::kOOBox, {0, 2, 0}, {1, 2, 3}, 0.0f},
      {6, sizeof(RX3_Light::BoxEnvRecord), BoundingVolume::kOOBox, {0, 0, 0}, {1, 2, 3}, 0.0f},
      {7, sizeof(RX3_Light::SphericEnvRecord), BoundingVolume::kSphere, {}, {}, 5.0f},
      {8, sizeof(RX3_Light::EnvRecord), BoundingVolume::kInfinite, {}, {}, 0.0f},
      {9, sizeof(RX3_Light::pt_Sun), BoundingVolume::kOOBox, {0, 4.5f, 9}, {10, 15.5f, 21}, 0.0f},
      {10, 28, BoundingVolume::kOOBox, {0, 0, 0}, {2, 2, 2}, 0.0f},
      {11, 0, -1, {}, {}, 0.0f},
      {12, 0, BoundingVolume::kOOBox, {0, 0, 0}, {1, 2, 3}, 0.0f},
      {13, 0, BoundingVolume::kInfinite, {}, {}, 0.0f},
      {14, 0, BoundingVolume::kSphere, {}, {}, 1.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    RX3_Light light;
    light.mu8_Type = 0;  // an Omni record to dirty and replace
    light.AllocTypeRecord();
    // Fills the old record with a non-zero pattern, so that a record which reuses this memory
    // without clearing it fails the zero check below.
    std::memset(light.GetTypeRecord(), 0xAB, RX3_Light::TypeRecordLength(0));
    // The field is written directly and the record allocated by hand, because the test needs the
    // length that AllocTypeRecord returns.
    light.mu8_Type = c.type;
    EXPECT_EQ(light.AllocTypeRecord(), c.length);
    EXPECT_EQ(RX3_Light::TypeRecordLength(c.type), c.length);
    const u8* bytes = static_cast<const u8*>(light.GetTypeRecord());
    if (c.length == 0) {
      EXPECT_EQ(bytes, nullptr);
    }
    for (u32 i = 0; bytes && i < c.length; ++i) ASSERT_EQ(bytes[i], 0u) << i;

    // These setters are called for every type in the table, so they have to cope with a record
    // that lacks their fields or does not exist.
    light.SetRadii(1.0f, 5.0f);
    light.SetAngles(0.2f, 0.6f);
    light.SetEnvironmentBox({0.5f, 0.5f, 0.5f}, {1.0f, 2.0f, 3.0f});
    // The typed getters return null when the live record is of another type, so the corners are
    // filled in for the sun alone.
    if (RX3_Light::pt_Sun* sun = light.GetSunRecord()) {
      sun->t_SunVolumMin = {-10.0f, -11.0f, -12.0f};
      sun->t_SunVolumMax = {10.0f, 20.0f, 30.0f};
    }
    if (RX3_Light::CubeVolumeRecord* cube = light.GetCubeVolumeRecord()) cube->w[6] = 2.0f;
    light.mpt_Probe->m_boxHalfSize = {1.0f, 2.0f, 3.0f};
    light.mpt_Probe->radius = 1.5f;
    light.UpdateBoundingVolume();

    const BoundingVolume* volume = light.GetBoundingVolume();
    if (c.kind < 0) {
      EXPECT_EQ(volume, nullptr);
      continue;
    }
    ASSERT_NE(volume, nullptr);
    // Must be fatal: the casts below are static and rely on the kind being right.
    ASSERT_EQ(volume->GetKind(), c.kind);
    if (c.kind == BoundingVolume::kSphere) {
      EXPECT_FLOAT_EQ(static_cast<const Sphere*>(volume)->Radius(), c.radius);
    }
    if (c.kind == BoundingVolume::kSpot) {
      EXPECT_FLOAT_EQ(static_cast<const Spot*>(volume)->Range(), c.radius);
      // The cone is bounded by the second, wider angle; the first one, 0.2, does not affect the
      // volume.
      EXPECT_FLOAT_EQ(static_cast<const Spot*>(volume)->HalfAngle(), 0.6f);
    }
    if (c.kind == BoundingVolume::kOOBox) {
      ExpectVectorNear(static_cast<const OOBox*>(volume)->Center(), c.center, "center");
      ExpectVectorNear(static_cast<const OOBox*>(volume)->Half(), c.half, "half");
    }
  }
}

TEST_F(LightTest, ProbeShapedFollowsTheProbeShape) {
  // Indexed by the probe's shape value: 0 is unbounded, 1 a box from the probe's half size, 2 a
  // sphere from its radius.
  const s32 kinds[] = {BoundingVolume::kInfinite, BoundingVolume::kOOBox, BoundingVolume::kSphere};
  for (u32 shape = 0; shape < 3; ++shape) {
    RX3_Light light;
    light.SetType(RX3_Light::kTypeProbeShaped);
    light.mpt_Probe->shape = shape;
    light.mpt_Probe->radius = 4.0f;
    light.mpt_Probe->m_boxHalfSize = {1.0f, 2.0f, 3.0f};
    light.UpdateBoundingVolume();
    ASSERT_NE(light.GetBoundingVolume(), nullptr);
    ASSERT_EQ(light.GetBoundingVolume()->GetKind(), kinds[shape]) << shape;
    if (shape == 1) {
      ExpectVectorNear(static_cast<const OOBox*>(light.GetBoundingVolume())->Half(), {1, 2, 3}, "half");
    }
    if (shape == 2) {
      EXPECT_EQ(static_cast<const Sphere*>(light.GetBoundingVolume())->Radius(), 4.0f);
    }
  }
}

TEST_F(LightTest, AVolumeOfTheNeededKindIsReusedWithoutAllocation) {
  RX3_Light light;
  light.SetType(RX3_Light::kTypeOmni);
  light.SetRadii(0.0f, 3.0f);
  light.UpdateBoundingVolume();
  const BoundingVolume* first = light.GetBoundingVolume();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->RefCount(), 1);  // the object's hold only
  // Read after the first update, so the count already includes this light's own sphere. Reuse must
  // leave it unchanged, and the later switch to a box must lower it by exactly one.
  const u32 used = LightTestUsedSlots(Sphere::Pool().pool);
  light.SetRadii(0.0f, 8.0f);
  light.UpdateBoundingVolume();
  EXPECT_EQ(light.GetBoundingVolume(), first);
  EXPECT_EQ(LightTestUsedSlots(Sphere::Pool().pool), used);
  EXPECT_EQ(static_cast<const Sphere*>(first)->Radius(), 8.0f);
  // another kind replaces it and gives the sphere back
  light.SetType(RX3_Light::kTypeBox);
  // From here on the old sphere pointer is stale and must not be read again.
  light.UpdateBoundingVolume();
  EXPECT_EQ(light.GetBoundingVolume()->GetKind(), BoundingVolume::kOOBox);
  EXPECT_EQ(LightTestUsedSlots(Sphere::Pool().pool), used - 1);
}

TEST_F(LightTest, RenderMaskSunFlagAndDrawable) {
  struct Case {
    u8 type;
    u32 flags;
    u8 usage;
    u32 renderMask;
    bool sun, drawable;
  };
  // The expected mask is the default editable mask 0x4000 except for the cube volume, which has a
  // bit of its own. The last two rows show two separate reasons for not being drawable: flag bit
  // 0x4, and usage 1. Usage 2 does not prevent drawing, as the sun row shows.
  const Case cases[] = {
      {RX3_Light::kTypeOmni, 0x1, 0, 0x4000, false, true},
      {RX3_Light::kTypeCubeVolume, 0x1, 0, 0x40000000, false, true},
      {RX3_Light::kTypeSun, 0x1, 2, 0x4000, true, true},
      {RX3_Light::kTypeSpot, 0x5, 0, 0x4000, false, false},
      {RX3_Light::kTypeSpot, 0x1, 1, 0x4000, false, false},
  };
  for (const Case& c : cases) {
    RX3_Light light;
    light.SetType(c.type);
    light.mu32_Flags = c.flags;
    light.mu8_Usage = c.usage;
    light.SetFlags(c.sun ? 0 : RX3_Light::kObjectFlagSun, 0);  // a stale flag is cleared
    light.ApplyRenderMask();
    light.UpdatePerFrameFlag();
    EXPECT_EQ(light.GetRenderMask(), c.renderMask) << int(c.type);
    // Tests the raw bit 0x800 rather than the named constant, so a changed flag value is noticed
    // too.
    EXPECT_EQ((light.GetFlags() & 0x800u) != 0, c.sun) << int(c.type);
    EXPECT_EQ(light.IsDrawable(), c.drawable) << int(c.type);
  }
}

TEST_F(LightTest, ShadowLodFadesAndLowersTheLevel) {
  struct Case {
    f32 lod, distance;
    u8 level;
    f32 fade;
    s8 current;
  };
  // The fade fits 2 - distance / lod, held between 0 and 1: at 37.5 with a lod distance of 25 it
  // is 2 - 1.5 = 0.5. Beyond the lod distance the level drops by one but not below 0. At exactly
  // twice the distance the fade is 0 and the lowered level still stands; only past it does the
  // level become -1, meaning no shadow. A zero or negative lod distance gives -1 at once.
  const Case cases[] = {
      {25.0f, 37.5f, 2, 0.5f, 1},  {25.0f, 37.5f, 0, 0.5f, 0}, {25.0f, 25.0f, 2, 1.0f, 2},
      {25.0f, 10.0f, 1, 1.0f, 1},  {25.0f, 50.5f, 2, 0.0f, -1}, {25.0f, 50.0f, 2, 0.0f, 1},
      {0.0f, 0.0f, 2, 0.0f, -1},   // no LOD distance: no shadow, no division by zero
      {-3.0f, 1.0f, 2, 0.0f, -1},
  };
  for (const Case& c : cases) {
    RX3_Light light;
    light.SetType(RX3_Light::kTypeSpot);
    mth::Matrix44 world;
    world.SetIdentity();
    // The light is placed away from the origin, so the result is right only if the distance is
    // measured from the light's position. The viewpoint below differs from it in y alone, which
    // makes the distance exactly the value in the table.
    world.SetRow(3, {4.0f, 5.0f, 6.0f}, 1.0f);
    light.SetMatrix(world);
    light.mf_ShadowLodDist = c.lod;
    light.mu8_ShadowLevel = c.level;
    light.UpdateShadowLod({4.0f, 5.0f + c.distance, 6.0f});
    EXPECT_FLOAT_EQ(light.mf_ShadowFade, c.fade) << c.lod << " " << c.distance;
    EXPECT_EQ(light.mi8_CurrentShadowLevel, c.current) << c.lod << " " << c.distance;
  }
}

TEST_F(LightTest, PendingCopyHoldsChangesUntilSynchronised) {
  RX3_Light light;
  light.SetType(RX3_Light::kTypeOmni);
  light.SetRadii(1.0f, 2.0f);
  light.mu32_Flags |= RX3_Light::kLightFlagPending;
  // Creates or drops the pending copy according to the flag, so the flag has to be changed first,
  // both here and at the end of the test.
  light.SetPendingMode();
  RX3_LightPending* pending = light.GetPending();
  ASSERT_NE(pending, nullptr);
  ASSERT_NE(pending->typeRecord, nullptr);
  // The pending copy owns a separate record with the same content. If both shared one, the edit
  // below would reach the live light before the sync.
  EXPECT_NE(pending->typeRecord, light.GetTypeRecord());
  EXPECT_EQ(pending->color, 0xFFFFFFu);
  EXPECT_EQ(static_cast<RX3_Light::pt_Omni*>(pending->typeRecord)->t_Far.f32_Radius, 2.0f);

  pending->color = 0x123456;
  static_cast<RX3_Light::pt_Omni*>(pending->typeRecord)->t_Far.f32_Radius = 9.0f;
  EXPECT_EQ(light.GetColor(), 0xFFFFFFu);
  EXPECT_EQ(light.GetFarRadius(), 2.0f);

  int dynamicSlot = 0, staticSlot = 0;
  // Addresses of local integers serve as non-null slots. The sync has to drop both pointers
  // without reading through them.
  light.mpt_DynamicShadowMap = reinterpret_cast<RX3_ShadowMapSlot*>(&dynamicSlot);
  light.mpt_StaticShadowMap = reinterpret_cast<RX3_ShadowMapSlot*>(&staticSlot);
  light.SetVisibilityWord(0x3);
  light.SyncFromPending();
  EXPECT_EQ(light.GetColor(), 0x123456u);
  EXPECT_EQ(light.GetFarRadius(), 9.0f);
  EXPECT_EQ(light.mpt_DynamicShadowMap, nullptr);
  EXPECT_EQ(light.mpt_StaticShadowMap, nullptr);
  EXPECT_EQ(light.GetVisibilityWord(), light.GetInitialVisibility());

  // a type change in pending mode only reaches the live record at the next sync
  light.SetType(RX3_Light::kTypeSpot);
  EXPECT_EQ(light.GetSpotRecord(), nullptr);
  EXPECT_EQ(light.GetFarRadius(), 9.0f);  // still read through the live Omni layout
  // The record is fetched again because the type change replaced the pending one; a pointer to the
  // earlier Omni record would no longer be valid.
  static_cast<RX3_Light::pt_Spot*>(light.GetPending()->typeRecord)->t_Far.f32_Radius = 6.0f;
  light.SyncFromPending();
  ASSERT_NE(light.GetSpotRecord(), nullptr);
  EXPECT_EQ(light.GetFarRadius(), 6.0f);

  light.mu32_Flags &= ~RX3_Light::kLightFlagPending;
  light.SetPendingMode();
  EXPECT_EQ(light.GetPending(), nullptr);
}

TEST_F(LightTest, SyncWithoutPendingCopyClearsTheEnvironmentCacheEntry) {
  RX3_Light light;
  light.SetType(RX3_Light::kTypeSphericEnvironment);
  RX3_EnvCacheEntry entry;
  RX3_Texture* cached = NewTexture();
  entry.texture = cached;
  entry.generation = 7;
  // The entry is declared after the light and so is destroyed before it. The sync at the end takes
  // this pointer out of the record, leaving none to a dead entry.
  light.GetEnvRecord()->cacheEntry = &entry;
  // A cached texture counts only while the record's stamp equals the entry's generation. With 7
  // and 7 it is returned; with 8 against 7 the entry has been reused for something else and the
  // result is null.
  light.GetEnvRecord()->cacheStamp = 7;
  EXPECT_EQ(light.GetEnvTexture(), cached);
  light.GetEnvRecord()->cacheStamp = 8;
  EXPECT_EQ(light.GetEnvTexture(), nullptr);
  light.SyncFromPending();
  EXPECT_EQ(light.GetEnvRecord()->cacheEntry, nullptr);
  // The light only borrowed the texture through the cache entry, so the test gives back the
  // reference it has held since creation.
  RX3_TextureTable::Release(cached);
}

// The base fixture is set up first and torn down last, so the counting loader is in place for the
// renderer's whole life. If the renderer fails to start, the fatal check in SetUp makes the
// framework skip the test body, but TearDown still runs.
class LightRendererTest : public LightTest {
 protected:
  void SetUp() override {
    LightTest::SetUp();
    ASSERT_TRUE(rx3test::StartRenderer(&m_Window));
  }
  void TearDown() override {
    rx3test::StopRenderer();
    LightTest::TearDown();
  }
  int m_Window = 0;
};

TEST_F(LightRendererTest, TheLaterSunWinsUnlessThePriorityFlagHolds) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  ASSERT_NE(renderer, nullptr);
  for (const bool priority : {false, true}) {
    RX3_Light first, second, omni;
    first.SetType(RX3_Light::kTypeSun);
    second.SetType(RX3_Light::kTypeSun);
    if (priority) first.mu32_Flags |= RX3_Light::kLightFlagPrioritySun;
    // Clears the current sun, so that each pass begins without one and the first stamp decides.
    renderer->SetSunLight(nullptr);
    first.SetFrameStamp(5, 0);
    // Stamping a light that is not a sun leaves the current sun alone.
    omni.SetFrameStamp(5, 0);
    EXPECT_EQ(renderer->GetSunLight(), &first);
    second.SetFrameStamp(5, 0);
    EXPECT_EQ(renderer->GetSunLight(), priority ? &first : &second) << priority;
    // A sun that loses to the priority flag is still stamped for the frame.
    EXPECT_EQ(second.GetFrameStamp(), 5u);
  }
  // a destroyed sun does not stay the current one
  EXPECT_EQ(renderer->GetSunLight(), nullptr);

  // queued through a render list, as the frame code does
  for (const bool priority : {false, true}) {
    // No reset is needed in this loop, since the suns of the previous pass stopped being current
    // when they were destroyed. The list is declared after the lights, so it goes away before the
    // objects it points to.
    RX3_Light first, second;
    first.SetType(RX3_Light::kTypeSun);
    second.SetType(RX3_Light::kTypeSun);
    if (priority) first.mu32_Flags |= RX3_Light::kLightFlagPrioritySun;
    RX3_RenderList list;
    list.Add(&first);
    list.Add(&second);
    // The second sun can win only if the list stamps its lights in the order they were added.
    RX3_RenderList::RefreshFrameStamps(list, 0);
    EXPECT_EQ(renderer->GetSunLight(), priority ? &first : &second) << priority;
  }
}

TEST_F(LightTest, RegisterTexturesGivesEachTextureASlot) {
  RX3_Texture* projected = NewTexture();
  RX3_Texture* environment = NewTexture();
  RX3_Texture* probe = NewTexture();
  {
    // The inner block ends the light's life before the use count is read.
    RX3_Light light;
    light.SetType(RX3_Light::kTypeInfiniteEnvironment);
    light.SetProjectedTexture(projected);
    // Written straight into the record, which passes the texture's initial reference to the light
    // without counting a new one.
    light.GetEnvRecord()->texture = environment;
    light.mpt_Probe->texture = probe;
    light.RegisterTextures();
    for (RX3_Texture* texture : {projected, environment, probe}) {
      EXPECT_GE(texture->GetTableSlot(), 0);
      EXPECT_EQ(RX3_TextureTable::GetAt(static_cast<u32>(texture->GetTableSlot())), texture);
    }
  }
  // the light's references were the last: the textures left the table with them
  EXPECT_EQ(m_Loader.Uses(probe), 0);
}

TEST_F(LightTest, ProxyMatricesScaleTheAxesAndKeepTheTranslation) {
  struct Case {
    u8 type;
    f32 farRadius, angle;
    mth::Vector3 farCorner;
    mth::Vector3 scale;
  };
  // Proxies are 5% larger than the light: the range 10 becomes 10.5 and the angle 0.4 becomes
  // 0.42. The cone runs along y, so y takes the full length, while x and z take the radius at its
  // far end, 10.5 * tan(0.42), about 4.69. A sun keeps scale 1.
  const f32 spotAcross = 10.5f * std::tan(0.4f * 1.05f);
  const Case cases[] = {
      {RX3_Light::kTypeOmni, 10.0f, 0.0f, {}, {10.5f, 10.5f, 10.5f}},
      {RX3_Light::kTypeSphericEnvironment, 10.0f, 0.0f, {}, {10.5f, 10.5f, 10.5f}},
      {RX3_Light::kTypeSpot, 10.0f, 0.4f, {}, {spotAcross, 10.5f, spotAcross}},
      {RX3_Light::kTypeBox, 0.0f, 0.0f, {1.0f, 2.0f, 4.0f}, {1.05f, 2.1f, 4.2f}},
      {RX3_Light::kTypeBoxEnvironment, 0.0f, 0.0f, {1.0f, 2.0f, 4.0f}, {1.05f, 2.1f, 4.2f}},
      {RX3_Light::kTypeSun, 0.0f, 0.0f, {}, {1.0f, 1.0f, 1.0f}},
  };
  const mth::Matrix44 world = LightTestWorld();
  for (const Case& c : cases) {
    RX3_Light light;
    light.SetType(c.type);
    light.SetMatrix(world);
    light.SetRadii(0.0f, c.farRadius);
    light.SetAngles(0.0f, c.angle);
    light.SetEnvironmentBox({}, c.farCorner);
    mth::Matrix44 proxy;
    light.GetProxyMatrix(proxy);
    const f32 s[3] = {c.scale.x, c.scale.y, c.scale.z};
    // Each axis is a row, so the factor is chosen by row. Scaling by column would give other
    // values for the turned matrix.
    for (int r = 0; r < 3; ++r)
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(proxy.m[r][k], world.m[r][k] * s[r], 1e-4f) << int(c.type) << r << k;
    // The position must come through bit for bit, hence no tolerance.
    for (int k = 0; k < 4; ++k) EXPECT_EQ(proxy.m[3][k], world.m[3][k]) << int(c.type);
  }
}

TEST_F(LightTest, SpotProxyStaysFiniteAtWideAngles) {
  // Widening by 5% turns 1.5 into 1.575, already past a right angle, where the tangent is
  // negative, and near a right angle it grows without bound. The proxy therefore has to limit the
  // angle somewhere between 1.5 and a right angle.
  for (const f32 angle : {1.5f, 1.5707964f, 2.0f, 3.0f}) {
    RX3_Light light;
    light.SetType(RX3_Light::kTypeSpot);
    light.SetRadii(0.0f, 10.0f);
    light.SetAngles(0.0f, angle);
    mth::Matrix44 proxy;
    light.GetProxyMatrix(proxy);
    // No matrix is set, so element [0][0] is the scale itself only because a new light has unit
    // axes.
    EXPECT_TRUE(std::isfinite(proxy.m[0][0])) << angle;
    // still at least as wide as the cone at the widest angle below a right angle
    EXPECT_GE(proxy.m[0][0], 10.5f * std::tan(1.5f)) << angle;
    EXPECT_EQ(proxy.m[0][0], proxy.m[2][2]) << angle;
  }
}

TEST_F(LightTest, ViewMatrixSourceHasTheRowsXZYAndPosition) {
  RX3_Light light;
  const mth::Matrix44 world = LightTestWorld();
  light.SetMatrix(world);
  mth::Matrix44 view;
  light.GetViewMatrixSource(view);
  // Source row for each result row: rows 1 and 2 change places. The light's y axis, along which a
  // spot shines, thus becomes the third axis of the view.
  const int from[4] = {0, 2, 1, 3};
  for (int r = 0; r < 4; ++r) {
    for (int k = 0; k < 3; ++k) EXPECT_EQ(view.m[r][k], world.m[from[r]][k]) << r << k;
    EXPECT_EQ(view.m[r][3], r == 3 ? 1.0f : 0.0f) << r;
  }
}

TEST_F(LightTest, CopyTakesItsOwnRecordsAndTextureReferences) {
  RX3_Texture* projected0 = NewTexture();
  RX3_Texture* projected1 = NewTexture();
  RX3_Texture* environment = NewTexture();
  RX3_EnvCacheEntry entry;
  int slot = 0;
  {
    // Both lights are on the heap so that the test can delete the original first and see whether
    // the copy survives on its own references.
    auto* original = new RX3_Light;
    original->SetType(RX3_Light::kTypeBoxEnvironment);
    original->SetEnvironmentBox({}, {1.0f, 2.0f, 3.0f});
    original->GetEnvRecord()->texture = environment;  // the original's reference
    original->GetEnvRecord()->cacheEntry = &entry;
    original->GetEnvRecord()->e0 = 0.5f;
    original->SetProjectedTexture(projected0);
    original->SetModulationTexture(projected1);
    // Where a field has a default checked in the first test, the value set here differs from it,
    // so a field that is not copied fails its comparison.
    original->mu8_Usage = 2;
    original->mu32_EditableRenderMask = 0x8000;
    original->mf_ShadowLodDist = 12.0f;
    original->mu8_ShadowLevel = 2;
    original->mu8_ShadowMode = 1;
    // Only the flag is set, without SetPendingMode, so the original has no pending record. The
    // copy has to create one from the flag.
    original->mu32_Flags = 0x41 | RX3_Light::kLightFlagPending;
    original->mu32_Color = 0x102030;
    original->mu8_Mask = 6;
    original->mu8_ShadowBlur = 9;
    original->mf_Intensity = -3.0f;
    original->m_normalAttFactor = 0.5f;
    original->mpt_DynamicShadowMap = reinterpret_cast<RX3_ShadowMapSlot*>(&slot);
    original->mpt_Probe->shape = 2;
    original->mpt_Probe->radius = 7.0f;

    auto* copy = new RX3_Light;
    copy->CopyFrom(*original);
    EXPECT_EQ(copy->GetType(), RX3_Light::kTypeBoxEnvironment);
    EXPECT_EQ(copy->mu8_Usage, 2u);
    EXPECT_EQ(copy->mu32_EditableRenderMask, 0x8000u);
    EXPECT_EQ(copy->mf_ShadowLodDist, 12.0f);
    EXPECT_EQ(copy->mu8_ShadowLevel, 2u);
    EXPECT_EQ(copy->mu8_ShadowMode, 1u);
    EXPECT_EQ(copy->mu32_Flags, 0x41u | RX3_Light::kLightFlagPending);
    EXPECT_EQ(copy->mu32_Color, 0x102030u);
    EXPECT_EQ(copy->mu8_Mask, 6u);
    EXPECT_EQ(copy->mu8_ShadowBlur, 9u);
    EXPECT_EQ(copy->mf_Intensity, -3.0f);
    EXPECT_EQ(copy->m_normalAttFactor, 0.5f);
    // Shadow map slots stay with the original; two lights holding the same slot would both claim
    // it.
    EXPECT_EQ(copy->mpt_DynamicShadowMap, nullptr);
    EXPECT_EQ(copy->mpt_StaticShadowMap, nullptr);
    EXPECT_EQ(copy->mpt_Probe->radius, 7.0f);
    EXPECT_NE(copy->mpt_Probe, original->mpt_Probe);
    ASSERT_NE(copy->GetTypeRecord(), nullptr);
    EXPECT_NE(copy->GetTypeRecord(), original->GetTypeRecord());
    EXPECT_EQ(copy->GetEnvRecord()->e0, 0.5f);
    EXPECT_EQ(copy->GetEnvRecord()->cacheEntry, nullptr);
    EXPECT_EQ(copy->GetEnvRecord()->texture, environment);
    EXPECT_EQ(copy->GetFarCorner().y, 2.0f);
    ASSERT_NE(copy->GetPending(), nullptr);
    EXPECT_NE(copy->GetPending()->typeRecord, nullptr);
    // The original never had its volume updated, so the copy must build this one itself.
    ASSERT_NE(copy->GetBoundingVolume(), nullptr);
    EXPECT_EQ(copy->GetBoundingVolume()->GetKind(), BoundingVolume::kOOBox);
    EXPECT_EQ(copy->GetProjectedTexture(), projected0);
    EXPECT_EQ(copy->GetModulationTexture(), projected1);
    // every holder has its own reference (the copy's pending record one more)
    EXPECT_EQ(m_Loader.Uses(projected0), 2);
    EXPECT_EQ(m_Loader.Uses(projected1), 2);
    // The three holders are the original's record, the copy's record and the copy's pending
    // record. The projected and modulation textures are not held by the pending copy, so they stop
    // at two.
    EXPECT_EQ(m_Loader.Uses(environment), 3);

    delete original;
    EXPECT_EQ(m_Loader.Uses(projected0), 1);
    EXPECT_EQ(m_Loader.Uses(environment), 2);
    delete copy;  // the last references free the textures (once)
  }
  EXPECT_EQ(m_Loader.Uses(projected0), 0);
  EXPECT_EQ(m_Loader.Uses(projected1), 0);
  EXPECT_EQ(m_Loader.Uses(environment), 0);
}

TEST_F(LightTest, SettingAProjectedTextureReleasesTheOneReplaced) {
  RX3_Texture* first = NewTexture();
  RX3_Texture* second = NewTexture();
  RX3_Light light;
  light.SetProjectedTexture(first);
  light.SetProjectedTexture(first);  // the same one: nothing changes
  // Setting the same texture again must not release it: it has one reference, and dropping that
  // would free the texture while the light still points to it.
  EXPECT_EQ(m_Loader.Uses(first), 1);
  light.SetProjectedTexture(second);
  EXPECT_EQ(m_Loader.Uses(first), 0);
  EXPECT_EQ(light.GetShapeTexture(), second);
}

TEST_F(LightTest, LuminanceUsesTheAbsoluteIntensity) {
  RX3_Light light;
  light.mu32_Color = 0x00FF0000u;
  light.mf_Intensity = -2.0f;
  // Red is full and the other channels are zero, so only the red weight 0.299 remains. The
  // intensity of -2 counts as 2, giving 0.598 rather than a negative value.
  EXPECT_FLOAT_EQ(light.GetLuminance(), 2.0f * 0.299f);
}
