// The CAM_ functions over the world manager's views and its effect list: clamps, flags,
// rows, projections, handles, and what ill-named views and handles are answered. The
// effects here are stand-ins made by a test factory (the camera type's own effects are
// tested with it).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "engine/base/math/transform.h"
#include "engine/base/memory/tests/refusingallocator.h"
#include "engine/script/lib/camera/cam.h"
#include "engine/script/scriptlibraries.h"
#include "engine/script/tests/scriptvmfixture.h"
#include "engine/world/cameraorienteffect.h"
#include "engine/world/tests/worldobjectsfixture.h"

namespace {

using mth::Vector3;

// A stand-in effect that records its resets and its deletion.
struct CamTestLog {
  // One (params, runtime) pair per Reset call, in call order, so the size also tells how many
  // effects were reset.
  std::vector<std::pair<u32, u32>> resets;
  // Counts destructor runs, whichever path deleted the effect: a destroy function, the list's
  // clearing, or a failed append.
  u32 deleted = 0;
  struct Run {
    CameraOrientEffect* effect;
    GameObject* camera;
    f32 elapsed, duration;
  };
  std::vector<Run> runs;
};
// Global because the factory and the run hook are plain functions that carry no state of their
// own; SetUp empties it before each test.
CamTestLog g_CamLog;
// While true the factory answers null, which a create function must turn into the handle -1.
bool g_CamFactoryFails = false;

class CamTestEffect final : public CameraOrientEffect {
 public:
  explicit CamTestEffect(u32 k) : CameraOrientEffect(k) {}
  ~CamTestEffect() override { ++g_CamLog.deleted; }
  void Reset(u32 params, u32 runtime) override { g_CamLog.resets.emplace_back(params, runtime); }
  void Evaluate(EventTrack*, EventTrackPlayer*, TrackState*, f32, f32) override {}
  bool Load(StreamReader&, void*) override { return true; }
  void ResolveReferences() override {}
  CameraOrientEffect* Clone() const override { return nullptr; }
  void InitParams() override {}
  void InitRuntime() override {}
};

CameraOrientEffect* CamTestFactory(u32 kind) { return g_CamFactoryFails ? nullptr : new CamTestEffect(kind); }
// Reached only after the library has accepted both the handle and the camera, so an unchanged runs
// list means that the call was turned away earlier.
void CamTestRun(CameraOrientEffect* effect, GameObject* camera, f32 elapsed, f32 duration) {
  g_CamLog.runs.push_back({effect, camera, elapsed, duration});
}

// Compares component by component; a tolerance of 0 demands equal values, and a NaN on either side
// fails.
void ExpectVec(const Vector3& a, const Vector3& b, f32 tolerance = 1e-5f) {
  EXPECT_NEAR(a.x, b.x, tolerance);
  EXPECT_NEAR(a.y, b.y, tolerance);
  EXPECT_NEAR(a.z, b.z, tolerance);
}

class CamLib : public WorldObjectsFixture {
 protected:
  void SetUp() override {
    WorldObjectsFixture::SetUp();
    // The world manager outlives a single test's changes, so each view is put back to its default
    // state here.
    for (u32 i = 0; i < WorldManager::kViewCount; ++i) *WorldManager::Get().GetView(i) = WorldView();
    world::GetSeams().createCameraOrientEffect = &CamTestFactory;
    world::GetSeams().runCameraOrientEffect = &CamTestRun;
    g_CamLog = {};
    g_CamFactoryFails = false;
  }
  // The camera and the effects go before the base fixture is torn down, while the objects and the
  // world manager they refer to are still in place.
  void TearDown() override {
    CAM_ViewSet(0, nullptr);  // drops the effects' camera
    WorldManager::Get().ClearCameraEffects();
    WorldObjectsFixture::TearDown();
  }
  static WorldView& View(u32 i) { return *WorldManager::Get().GetView(i); }
  // An object turned a quarter about z: rows (0, 1, 0), (-1, 0, 0), (0, 0, 1).
  GameObject* TurnedObject(const Vector3& position) {
    GameObject* o = MakeObject(position);
    mth::Matrix44 r;
    r.SetIdentity();
    r.SetRow(0, {0, 1, 0}, 0);
    r.SetRow(1, {-1, 0, 0}, 0);
    o->SetGlobalRotation(r, true, true);
    return o;
  }
  // View 0 placed on a 640 x 480 area, full screen, one radian wide, seen from the object.
  void PlaceView(GameObject* camera) {
    // The pixel area has to be known before fractions of it can be turned into a viewport. The
    // matrix comes from the object's placement at the time of this call, so a later move of the
    // object needs another call.
    WorldView& v = View(0);
    v.viewport.SetScreen(0, 0, 640, 480);
    CAM_ViewRectSet(0, 0, 0, 1, 1);
    v.viewport.SetFromScreenFractions(0, 0, 1, 1);
    CAM_ViewFocalSet(0, 1.0f);
    CAM_ViewMatrixSet(0, camera);
  }
};

TEST_F(CamLib, FocalIsClampedUpperBoundFirstAndFlagsAreMasked) {
  const f32 nan = std::numeric_limits<f32>::quiet_NaN();
  // NaN compares false with everything, so the form and order of the comparisons decide its
  // result: keeping the value only if it is below 2.8 sends NaN to 2.8, and the lower bound then
  // leaves it there. -1 passes the upper bound and is raised to 0.05.
  const struct {
    f32 focal, stored;
  } cases[] = {{3.5f, 2.8f}, {0.01f, 0.05f}, {nan, 2.8f}, {1.25f, 1.25f}, {-1.0f, 0.05f}};
  for (const auto& c : cases) {
    CAM_ViewFocalSet(1, c.focal);
    EXPECT_EQ(CAM_ViewFocalGet(1), c.stored) << c.focal;
  }
  View(2).viewFlags = 0x8000002F;
  // 0x8000002F without the mask 0x30 is 0x8000000F; adding 0x10 gives 0x8000001F. Bit 5 is
  // cleared, bit 4 is set and the rest stay.
  CAM_ViewFlagsSet(2, 0x10, 0x30);
  // Bit 31 is set, yet the expected value is positive: the flags must widen to 64 bits without
  // sign extension.
  EXPECT_EQ(CAM_ViewFlagsGet(2), static_cast<s64>(0x8000001F));
  CAM_ViewIsoZoomSet(3, 7.5f);
  EXPECT_EQ(CAM_ViewIsoZoomGet(3), 7.5f);
}

TEST_F(CamLib, MatrixFromAnObjectGivesTheRowsAndNullChangesNothing) {
  WorldManager::Get().flags = 0;
  CAM_ViewMatrixSet(0, nullptr);
  EXPECT_EQ(WorldManager::Get().flags, 0u);
  // Kept from view 0 to show, byte for byte, that setting view 1 leaves its neighbour alone.
  const mth::Matrix44 before = View(0).camera.GetMatrix();

  GameObject* o = TurnedObject({1, 2, 3});
  CAM_ViewMatrixSet(1, o);
  EXPECT_EQ(WorldManager::Get().flags, WorldManager::kFlagCameraMatrixSet);
  EXPECT_EQ(std::memcmp(&before, &View(0).camera.GetMatrix(), sizeof(before)), 0);
  Vector3 out;
  CAM_ViewPosGet(1, &out);
  ExpectVec(out, {1, 2, 3});
  CAM_ViewHorizonGet(1, &out);
  ExpectVec(out, {0, 1, 0});  // object row 0
  CAM_ViewSightGet(1, &out);
  ExpectVec(out, {-1, 0, 0});  // object row 1
  CAM_ViewBankingGet(1, &out);
  ExpectVec(out, {0, 0, 1});  // object row 2: view row 1 negated
  const Vector3 local[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  // The view's rows are (0, 1, 0), (0, 0, -1) and (-1, 0, 0). Local z is therefore subtracted
  // along row 1: (0, 0, 1) gives -(0, 0, -1) = (0, 0, 1).
  const Vector3 global[3] = {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}};
  for (int i = 0; i < 3; ++i) {
    CAM_ViewVecLocalToGlobal(1, &local[i], &out);
    ExpectVec(out, global[i]);
  }
}

TEST_F(CamLib, ProjectionRoundTripsAndPointsBehindTheEyeAreMarked) {
  GameObject* eye = TurnedObject({0, 0, 0});
  PlaceView(eye);
  const Vector3 ahead = {-10, 1.5f, -0.5f};  // 10 units along the sight axis (-x)
  Vector3 screen, back;
  CAM_View3Dto2D(0, &ahead, &screen);
  EXPECT_GT(screen.x, 0.0f);
  EXPECT_LT(screen.x, 1.0f);
  EXPECT_GT(screen.y, 0.0f);
  EXPECT_LT(screen.y, 1.0f);
  EXPECT_NEAR(screen.z, 10.0f, 1e-4f);
  // The depth left in z by the first projection is what lets this one find the same point again; x
  // and y alone name only a ray.
  CAM_View2Dto3D(0, &screen, &back);
  ExpectVec(back, ahead, 1e-3f);
  Vector3 same;
  CAM_View3Dto2DOnCamObject(0, &ahead, &same);
  ExpectVec(same, screen, 0.0f);

  // The sight axis is (-1, 0, 0), so this point's depth is 5 * -1 = -5, behind the eye.
  const Vector3 behind = {5, 0, 0};
  CAM_View3Dto2D(0, &behind, &screen);
  // 2147483648 is 2 to the 31st, which a 32-bit float holds exactly, so an exact comparison is
  // right.
  EXPECT_EQ(screen.x, 2147483648.0f);
  EXPECT_EQ(screen.y, 2147483648.0f);
  EXPECT_LE(screen.z, 0.0f);

  // The same point projected well above; only the view's enabled state differs now.
  View(0).enabled = 0;
  CAM_View3Dto2D(0, &ahead, &screen);
  ExpectVec(screen, {0, 0, 0}, 0.0f);
}

TEST_F(CamLib, RatioIsMinusOneWithoutAHeightOrAWindow) {
  CAM_ViewRectSet(0, 0, 0, 0.5f, 0.0f);
  EXPECT_EQ(CAM_ViewRatioGet(0), -1.0f);
  // The height is valid this time, so the -1 below can come only from the absent window.
  CAM_ViewRectSet(0, 0.1f, 0.2f, 0.5f, 0.5f);
  EXPECT_EQ(View(0).screenRect[0], 0.1f);
  EXPECT_EQ(View(0).screenRect[3], 0.5f);
  EXPECT_EQ(CAM_ViewRatioGet(0), -1.0f);  // no renderer window here
}

TEST_F(CamLib, ViewsOutsideTheFourAreIgnored) {
  GameObject* o = TurnedObject({1, 2, 3});
  // 4 is the first index past the last view; -1 would turn into a huge index if taken as unsigned
  // before the range check.
  for (s64 view : {s64{-1}, s64{4}, s64{0x7FFFFFFF}}) {
    CAM_ViewFocalSet(view, 1.0f);
    CAM_ViewFlagsSet(view, 1, 1);
    CAM_ViewRectSet(view, 1, 1, 1, 1);
    CAM_ViewIsoZoomSet(view, 2);
    CAM_ViewMatrixSet(view, o);
    CAM_ViewSet(view, o);
    EXPECT_EQ(CAM_ViewFocalGet(view), 0.0f);
    EXPECT_EQ(CAM_ViewIsoZoomGet(view), 0.0f);
    EXPECT_EQ(CAM_ViewFlagsGet(view), 0);
    EXPECT_EQ(CAM_ViewRatioGet(view), -1.0f);
    const Vector3 p = {1, 1, 1};
    // Zeroed first, so the checks hold both for a function that writes the zero vector and for one
    // that leaves out untouched.
    Vector3 out = {};
    CAM_ViewPosGet(view, &out);
    CAM_ViewBankingGet(view, &out);
    CAM_ViewVecLocalToGlobal(view, &p, &out);
    CAM_View2Dto3D(view, &p, &out);
    ExpectVec(out, {0, 0, 0}, 0.0f);
    CAM_View3Dto2D(view, &p, &out);
    ExpectVec(out, {0, 0, 0}, 0.0f);
  }
}

TEST_F(CamLib, HandlesAreIndicesAndTheLastEffectFillsADestroyedSlot) {
  PointerArray& list = WorldManager::Get().cameraEffects;
  EXPECT_EQ(CAM_OrientToCreate(), 0);
  EXPECT_EQ(CAM_RumbleCreate(), 1);
  EXPECT_EQ(CAM_ShakeCreate(), 2);
  ASSERT_EQ(g_CamLog.resets.size(), 3u);
  // Each creation resets its effect exactly once, with both arguments 1.
  for (const auto& r : g_CamLog.resets) EXPECT_EQ(r, std::make_pair(1u, 1u));
  // The pointer is kept to follow the effect when its index changes.
  void* shake = list[2];

  CAM_RumbleDestroy(0);  // an orient-to effect: not a rumble's handle
  CAM_ShakeDestroy(7);
  CAM_ShakeDestroy(-1);
  EXPECT_EQ(list.Count(), 3u);
  EXPECT_EQ(g_CamLog.deleted, 0u);

  // The list goes from orient-to, rumble, shake to shake, rumble: the shake's handle changes from
  // 2 to 0, while the rumble keeps 1. A script holding the old handle 2 now names nothing.
  CAM_OrientToDestroy(0);
  EXPECT_EQ(g_CamLog.deleted, 1u);
  ASSERT_EQ(list.Count(), 2u);
  EXPECT_EQ(list[0], shake);
  CAM_ShakeDestroy(2);  // beyond the list now
  EXPECT_EQ(list.Count(), 2u);
  CAM_RumbleDestroy(1);  // the last slot
  EXPECT_EQ(list.Count(), 1u);
  EXPECT_EQ(CAM_RumbleCreate(), 1);

  WorldManager::Get().ClearCameraEffects();
  // Two effects were destroyed singly and the clearing deletes the two that were left, which makes
  // 4; clearing the empty list again adds none.
  EXPECT_EQ(g_CamLog.deleted, 4u);
  EXPECT_EQ(list.Count(), 0u);
  WorldManager::Get().ClearCameraEffects();
  EXPECT_EQ(g_CamLog.deleted, 4u);

  g_CamFactoryFails = true;
  EXPECT_EQ(CAM_ShakeCreate(), -1);
  EXPECT_EQ(list.Count(), 0u);
}

TEST_F(CamLib, AnEffectMadeWhenTheListCannotGrowIsDeletedAndTheHandleIsMinusOne) {
  PointerArray& list = WorldManager::Get().cameraEffects;
  // Creates before it tests, because an empty list may have count and capacity both 0. It ends
  // with a full list, so the next append has to grow it.
  do {
    ASSERT_GE(CAM_RumbleCreate(), 0);
  } while (list.Count() < list.Capacity());
  const u32 count = list.Count();
  const u32 deleted = g_CamLog.deleted;
  // Room made in advance, so that recording the next reset needs no allocation while allocations
  // are being refused.
  g_CamLog.resets.reserve(g_CamLog.resets.size() + 4);
  const size_t resets = g_CamLog.resets.size();
  s64 handle = 0;
  {
    memtest::RefusingAllocator refusing;
    refusing.RefuseAfter(1);  // the effect is made; the list's growth is refused
    handle = CAM_ShakeCreate();
    refusing.Stop();
    EXPECT_EQ(refusing.Refused(), 1u);
  }
  EXPECT_EQ(handle, -1);
  EXPECT_EQ(g_CamLog.resets.size(), resets + 1) << "the effect was made";
  EXPECT_EQ(g_CamLog.deleted, deleted + 1) << "and deleted, not left behind";
  EXPECT_EQ(list.Count(), count);
  WorldManager::Get().ClearCameraEffects();
}

TEST_F(CamLib, EffectsRunOnTheLastCameraGivenToViewSetWhileItLives) {
  const s64 rumble = CAM_RumbleCreate();
  const s64 shake = CAM_ShakeCreate();
  CAM_Rumble(rumble, 0.1f, 1.0f);  // no camera yet
  EXPECT_TRUE(g_CamLog.runs.empty());

  GameObject* first = MakeObject();
  GameObject* second = MakeObject();
  CAM_ViewSet(0, first);
  // Given to another view, yet it replaces the first: the effects follow the latest call, not a
  // particular view.
  CAM_ViewSet(1, second);
  CAM_Rumble(rumble, 0.25f, 2.0f);
  CAM_Rumble(shake, 0.25f, 2.0f);   // another kind
  CAM_OrientTo(rumble, 0.25f, 2.0f);
  CAM_Shake(5, 0.25f, 2.0f);
  // Of the four calls above, only the first has a handle of its own kind; the next two name the
  // wrong kind and 5 lies past a list of two.
  ASSERT_EQ(g_CamLog.runs.size(), 1u);
  EXPECT_EQ(g_CamLog.runs[0].effect, WorldManager::Get().cameraEffects[0]);
  EXPECT_EQ(g_CamLog.runs[0].camera, second);
  EXPECT_EQ(g_CamLog.runs[0].elapsed, 0.25f);
  EXPECT_EQ(g_CamLog.runs[0].duration, 2.0f);

  // The camera object goes: the effects find none.
  WorldManager::Get().DeactivateObject(second);
  // Taken out of the fixture's list before the delete, so that no pointer to a dead object stays
  // there.
  std::erase(m_Objects, second);
  delete second;
  // The handle is still good and of the right kind; only the missing camera stops the run.
  CAM_Shake(shake, 0.1f, 1.0f);
  EXPECT_EQ(g_CamLog.runs.size(), 1u);
}

TEST_F(CamLib, TheLibraryRegistersItsTwoBlocksAndItsAdaptersKeepTheStacks) {
  ASSERT_EQ(1, ScriptRegistry::Create());
  ScriptVm::BeginInstance(nullptr, nullptr);
  const u32 before = ScriptRegistry::Count();
  ASSERT_TRUE(ScriptLibraries::RegisterCam(7300, 7306));
  ASSERT_TRUE(ScriptLibraries::RegisterCam(7309, 7420));
  u32 count = 0;
  const ScriptFunctionRecord* pairs = CamPairs(&count);
  // Equality shows that the two ranges together take in every pair of the table.
  EXPECT_EQ(ScriptRegistry::Count() - before, count);
  for (u32 i = 0; i < count; ++i) {
    ASSERT_NE(ScriptRegistry::Find(pairs[i].id), nullptr) << pairs[i].name;
    EXPECT_EQ(std::strncmp(pairs[i].name, "CAM_", 4), 0);
    if (i) {
      EXPECT_LT(pairs[i - 1].id, pairs[i].id);
    }
  }
  // 7307 lies in the gap between the two registered ranges.
  EXPECT_EQ(ScriptRegistry::Find(ScriptRegistry::MakeId(7307, ScriptRegistry::kOwnerScript)), nullptr);

  // Arguments are pushed in the order of the declaration: the view, then the focal value, which is
  // clamped from 3.5 to the 2.8 read back below.
  ScriptStack::PushInt(2);
  ScriptStack::PushFloat(3.5f);
  scripttest::CallLibraryFunction(7301);  // CAM_ViewFocalSet
  scripttest::ExpectStacksEmpty();
  ScriptStack::PushInt(2);
  scripttest::CallLibraryFunction(7316);  // CAM_ViewFocalGet
  EXPECT_EQ(ScriptStack::PopFloat(), 2.8f);
  View(2).enabled = 0;
  ScriptStack::PushInt(2);
  // The point is not zero, so the zero vector popped afterwards must be the function's result and
  // not a leftover argument.
  ScriptStack::PushVector({1, 2, 3});
  scripttest::CallLibraryFunction(7313);  // CAM_View3Dto2D: a vector over view and point
  ExpectVec(ScriptStack::PopVector(), {0, 0, 0}, 0.0f);
  scripttest::ExpectStacksEmpty();
  // No effect has handle 9, but the adapter must still take both arguments off the stack, or the
  // create call's result would not be the only value left.
  ScriptStack::PushInt(9);
  ScriptStack::PushInt(0x1FF);
  scripttest::CallLibraryFunction(7404);  // CAM_OrientToBlendSet on no effect
  scripttest::CallLibraryFunction(7413);  // CAM_ShakeCreate
  EXPECT_EQ(ScriptStack::PopInt(), 0);
  scripttest::ExpectStacksEmpty();
  ScriptRegistry::Destroy();
  ScriptVm::ClearFault();
}

}  // namespace
