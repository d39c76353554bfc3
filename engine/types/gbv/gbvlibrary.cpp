// The graphic bounding-volume type's script library: GBV_ functions on the calling script's
// graphic bounding-volume modifier. Reads answer at once from the volume and the object's
// last-visible stamp; box changes are written into the volume, which only the main thread
// changes. Main thread.
#include <bit>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "engine/base/math/bounding/boundingvolume.h"
#include "engine/base/math/transform.h"
#include "engine/script/scriptadapter.h"
#include "engine/types/gbv/gbvlibrary.h"
#include "engine/types/gbv/gbvmodifier.h"
#include "engine/world/gameobject.h"
#include "engine/world/worldmanager.h"

namespace {

// Kept as bits so that the value is exact. As an f32 it is finite, seven steps below the largest
// one, so a script can compare it like any distance.
constexpr u32 kGbvNoDistanceBits = 0x7F7FFFF8u;

GbvTimeSource g_GbvTimeSource = nullptr;

// A null pointer and a modifier of another type both give null, so the callers need one test. The
// static_cast is valid only after the type check.
GbvModifier* GbvOf(Modifier* modifier) {
  return modifier && modifier->IsType(GbvModifier::kType) ? static_cast<GbvModifier*>(modifier) : nullptr;
}

// The owner's world matrix brought up to date (identity without owner).
mth::Matrix44 GbvOwnerMatrix(GbvModifier* me) {
  mth::Matrix44 world;
  world.SetIdentity();
  // Without an owner the identity stays, so the volume's local frame is then taken as the world
  // frame.
  if (GameObject* object = me->OwnerObject()) object->GetWorldTransform()->ToMatrix(world);
  return world;
}

// The last-drawn stamp and GbvRendererTime must run on the same clock: 10.5 now with a stamp of
// 10.0 gives 0.5. A clock behind the stamp gives a negative time, which GBV_IsVisible counts as
// visible.
f32 GbvInvisibleFor(GbvModifier* me) { return GbvRendererTime() - me->Object().GetLastDrawnTime(); }

}  // namespace

void SetGbvTimeSource(GbvTimeSource source) { g_GbvTimeSource = source; }

f32 GbvRendererTime() {
  // An injected source wins even while a renderer exists.
  if (g_GbvTimeSource) return g_GbvTimeSource();
  const RX3_Renderer* renderer = RX3_Renderer::Get();
  return renderer ? static_cast<f32>(renderer->GetClock()) : 0.0f;
}

void GBV_TimeThresholdSet(Modifier* me, f32 seconds) {
  // Below 0 even an object stamped in the current frame would fail the test in GBV_IsVisible, so
  // negative input becomes 0.
  if (GbvModifier* gbv = GbvOf(me)) gbv->m_TimeThreshold = seconds < 0.0f ? 0.0f : seconds;
}

f32 GBV_TimeThresholdGet(Modifier* me) {
  GbvModifier* gbv = GbvOf(me);
  return gbv ? gbv->m_TimeThreshold : 0.0f;
}

f32 GBV_TimeInvisibleGet(Modifier* me) {
  GbvModifier* gbv = GbvOf(me);
  return gbv ? GbvInvisibleFor(gbv) : 0.0f;
}

s64 GBV_IsVisible(Modifier* me) {
  GbvModifier* gbv = GbvOf(me);
  // The comparison includes equality: with a threshold of 0, an object stamped at the current time
  // (0 <= 0) still counts as visible.
  return gbv && GbvInvisibleFor(gbv) <= gbv->m_TimeThreshold ? 1 : 0;
}

s64 GBV_RatioInViewportGet(Modifier* me, s64 viewport) {
  u8 ratio = 0;
  if (GbvModifier* gbv = GbvOf(me); gbv && gbv->Volume())
    WorldManager::Get().BoxInViewport(static_cast<s32>(viewport), gbv, gbv->Volume(), &ratio, nullptr);
  return ratio;
}

f32 GBV_DistanceInViewportGet(Modifier* me, s64 viewport) {
  GbvModifier* gbv = GbvOf(me);
  // There are two different empty answers: 0 without a modifier, and the no-distance pattern when
  // the modifier has no volume or BoxInViewport leaves the value alone.
  if (!gbv) return 0.0f;
  f32 distance = std::bit_cast<f32>(kGbvNoDistanceBits);
  if (gbv->Volume())
    WorldManager::Get().BoxInViewport(static_cast<s32>(viewport), gbv, gbv->Volume(), nullptr, &distance);
  return distance;
}

void GBV_MaxGet(Modifier* me, mth::Vector3* out) {
  // Without a modifier *out keeps what the caller put there; a modifier without a volume writes
  // zeros.
  if (GbvModifier* gbv = GbvOf(me)) *out = gbv->Box().max;
}

void GBV_MinGet(Modifier* me, mth::Vector3* out) {
  if (GbvModifier* gbv = GbvOf(me)) *out = gbv->Box().min;
}

void GBV_CenterGet(Modifier* me, mth::Vector3* out) {
  if (GbvModifier* gbv = GbvOf(me)) {
    const mth::Bounds box = gbv->Box();
    *out = (box.min + box.max) * 0.5f;
  }
}

s64 GBV_IsPointInside(Modifier* me, const mth::Vector3* point) {
  GbvModifier* gbv = GbvOf(me);
  if (!gbv || !gbv->Volume() || !point) return 0;
  // The point is in world coordinates. The matrix places the volume at its owner, so a local x
  // range of -2 to 4 with the owner at x = 10 covers 8 to 14.
  return gbv->Volume()->ContainsPoint(GbvOwnerMatrix(gbv), *point) ? 1 : 0;
}

void GBV_MinSet(Modifier* me, const mth::Vector3* corner) {
  GbvModifier* gbv = GbvOf(me);
  if (!gbv || !corner) return;
  // SetBox takes both corners, so the other one is read first and written back unchanged. Between
  // a GBV_MinSet and a GBV_MaxSet the box has one new and one old corner.
  mth::Bounds box = gbv->Box();
  box.min = *corner;
  gbv->SetBox(box);
}

void GBV_MaxSet(Modifier* me, const mth::Vector3* corner) {
  GbvModifier* gbv = GbvOf(me);
  if (!gbv || !corner) return;
  mth::Bounds box = gbv->Box();
  box.max = *corner;
  gbv->SetBox(box);
}

// --- Registration -----------------------------------------------------------------------------

namespace {

constexpr u32 kGbvT = kScriptAdapterTargetInstance;
// For the natives that answer through a trailing out pointer instead of a return value.
constexpr u32 kGbvTOut = kScriptAdapterTargetInstance | kScriptAdapterOutResult;
constexpr u32 kGbvO = GbvModifier::kType;

// The native's own spelling becomes the registered name, so renaming a function renames it in the
// registry too.
#define GBV_PAIR(number, native, options) ScriptFunctionPair<&native, options>(number, kGbvO, #native)

const ScriptFunctionRecord* GbvFunctions(u32* count) {
  // Static, so the pointer handed out stays valid after the call, and registration and
  // GbvLibraryFunctions share one table.
  static const ScriptFunctionRecord kPairs[] = {
      GBV_PAIR(1, GBV_TimeThresholdSet, kGbvT),
      GBV_PAIR(2, GBV_TimeThresholdGet, kGbvT),
      GBV_PAIR(10, GBV_TimeInvisibleGet, kGbvT),
      GBV_PAIR(11, GBV_IsVisible, kGbvT),
      GBV_PAIR(20, GBV_RatioInViewportGet, kGbvT),
      GBV_PAIR(21, GBV_DistanceInViewportGet, kGbvT),
      GBV_PAIR(30, GBV_MaxGet, kGbvTOut),
      GBV_PAIR(31, GBV_MinGet, kGbvTOut),
      GBV_PAIR(32, GBV_CenterGet, kGbvTOut),
      GBV_PAIR(40, GBV_IsPointInside, kGbvT),
      GBV_PAIR(50, GBV_MinSet, kGbvT),
      GBV_PAIR(51, GBV_MaxSet, kGbvT),
  };
  return ScriptPairTable(kPairs, count);
}

#undef GBV_PAIR

}  // namespace

const ScriptFunctionRecord* GbvLibraryFunctions(u32* count) { return GbvFunctions(count); }

void RegisterGbvLibrary() {
  u32 count = 0;
  const ScriptFunctionRecord* functions = GbvFunctions(&count);
  ScriptRegistry::RegisterAll(functions, count);
}
