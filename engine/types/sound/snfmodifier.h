// The sound-area type (engine type 23, "SNF"): a modifier that plays ambient sound by place
// from its area data (SnfData: floor areas of an area map and binds between them), two
// channels with a sound bank each and a position source (SoundAnchor). LoadSnfObject reads the
// ".snf" file on the loading thread and requests the banks, the area map and the binds'
// curves through the loading service. The modifier is driven by the main thread.
#pragma once

#include "engine/base/containers/array.h"
#include "engine/base/math/vector.h"
#include "engine/types/sound/snfbind.h"
#include "engine/types/sound/snfdata.h"
#include "engine/types/sound/soundanchor.h"
#include "engine/types/sound/soundobjecttypes.h"
#include "engine/world/modifier.h"

namespace SLib {
class SoundBankResource;
class SoundObject;
}  // namespace SLib

// One target of a channel's slot: the area (an element of the channel's area-id list) and the
// bind entry found at a bind's target point.
struct SnfSlot {
  u32* area = nullptr;
  SnfBindEntry* bind = nullptr;
};

struct SnfChannel {
  static constexpr s32 kModeNone = 0;
  static constexpr s32 kModeFloor = 1;
  static constexpr s32 kModeBind = 2;
  static constexpr s32 kModeFollower = 3;

  s32 mode = kModeNone;
  s32 areaId = -1;
  u32* area = nullptr;
  SnfBindEntry* bind = nullptr;
  SnfBindEntry* partner = nullptr;
  SnfEvaluation evaluationA;
  SnfEvaluation evaluationB;
  SnfSlot slots[4];
  u32 orderCount = 0;
  u32* order = nullptr;  // the order in which the binds are tested
  s32 slotLevels[4] = {};
  s32 slotCutoffs[4] = {};
  s32 speakerLevels[4][4] = {};
  SLib::SoundObject* instances[4] = {};
};

class SnfModifier : public Modifier, public snd::AreaOperations {
 public:
  static constexpr u32 kType = 23;
  static constexpr u32 kVersion = 10;
  static constexpr u32 kTypeFlags = 1;

  static constexpr u32 kFlagGlobal = 0x1;
  static constexpr u32 kFlagStopOutside = 0x2;
  static constexpr u32 kFlagOcclusion0 = 0x4;
  static constexpr u32 kFlagOcclusion1 = 0x8;

  SnfModifier() { typeIndex = kType; }
  ~SnfModifier() override;
  static Modifier* CreatePrototype(u32 index);
  // The modifier as a sound area, else null.
  static SnfModifier* AsArea(Modifier* modifier);

  void Destroy(u32 flag) override;
  // Back to no area: the registry forgets it, the slot sounds are released at once, the
  // stopped ones forgotten, the banks' merges undone unless persistent.
  void Reinit() override;
  u32 TypeFlags() override { return kTypeFlags; }
  // The SNF_ script library.
  void RegisterScriptLibrary() override;
  Modifier* Create(void* owner, Modifier* existing) override;
  Modifier* Duplicate(void* newOwner, u32 flags, Modifier* existing) override;
  void OnHierarchyChanged(GameObject* oldObject, GameObject* newObject) override;
  // Global areas register with the world registry; the others update themselves. Stopped
  // sounds still ending are kept silent.
  void Apply() override;
  // Casts start (world) along direction against the area map with the data's placement;
  // query is a RayQuery. 1 on a hit (the hit triangle cached), 0 on a miss or without a map.
  u32 RayCast(void* start, void* direction, void* query, void* unused) override;

  // The frame behaviour (snfareas.cpp).
  void UpdateListeningPoint();
  // The vertical floor ray from the listening point: hit or not, the hit's world z and the
  // hit triangle's area id per channel (-1 without a hit).
  bool CastFloorRay(const mth::Vector3& worldStart, f32* hitZ, s32* areaIds);
  // The first bind of the channel in bind order that holds the point (data space): its box
  // (bottom at or below, x and y), its top plus tolerance at or above, and its shape. Null
  // when none; skip is left out.
  SnfBindEntry* FindBindAt(u32 channel, const mth::Vector3& point, f32 tolerance, const SnfBindEntry* skip);
  void LocalUpdate();
  void EnterArea(u32 channel);
  // Fills the channel's four slot targets from the current bind's target points.
  void ProbeTargets(u32 channel);
  // Fills them from the world registry's target records that name this area.
  void CollectGlobalTargets(u32 channel);
  // The world z of the bind's top above a data-space point.
  f32 WorldTop(const SnfBindEntry& entry, const mth::Vector3& point) const;
  void UpdateChannel(u32 channel);
  void StartSlot(u32 channel, u32 slot);
  void StopInstance(SLib::SoundObject*& instance);
  static void OnInstanceEnded(SLib::SoundObject* object, void* self);

  // snd::AreaOperations: what "snf::Interface" and the SNF_ library answer.
  s32 AreaGet(u32 channel) override;
  s32 BindGet(u32 channel) override;
  u32 TargetGet(u32 channel, s32* targets) override;
  f32 ProgressionGet(u32 channel) override;
  void BindApertureSet(u32 channel, u32 bindId, f32 value) override;
  f32 BindApertureGet(u32 channel, u32 bindId) override;
  s32 FloorAreaBelow(u32 channel, const mth::Vector3& point) override;
  s32 BindAtPoint(u32 channel, const mth::Vector3& point, f32 tolerance) override;
  // The 32-bit reference of the channel's bank, 0 for none.
  u32 GetBank(u32 channel) override;
  // Asks the loading service for the ".snf" file of key with LoadSnfObject; true.
  bool RequestLoad(void* owner, u32 key, void** slot, void* context) override;
  // Resolves the area data and the anchor.
  void PostLoadResolve() override;

  SLib::SoundBankResource* Bank(u32 channel) const;
  // The channel's binds in test order: count and indices (null before the order is made).
  bool SetBindOrder(u32 channel, const u32* indices, u32 count);
  // The order of a file without one: the bind indices by descending top, then descending
  // bottom.
  bool BuildBindOrder(u32 channel);
  // The binds of the channel as the file counts them: a shared second channel has the first's.
  u32 StoredBindCount(u32 channel) const;

  u32 bankKeys[2] = {0, 0};
  u32 banks[2] = {0, 0};  // 32-bit references of the loaded banks
  u32 areaFlags = 0;
  SnfData* data = nullptr;
  SnfChannel channels[2];
  mth::Vector3 rayVector = {0.0f, 0.0f, -500.0f};
  mth::Vector3 rayDirection = {0.0f, 0.0f, -1.0f};
  f32 heightOffset = 1.0f;
  f32 rayLength = 500.0f;
  SoundAnchor anchor;
  mth::Vector3 listeningPoint = {0.0f, 0.0f, 0.0f};
  mth::Vector3 listenerMatrix[3] = {{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}};
  f32 listenerHeight = 0.0f;
  Array<SLib::SoundObject*> releaseList;
  void* rayCacheElement = nullptr;
  s32 rayCacheTriangle = -1;
  s32 rayCacheThird = -1;

 private:
  void FreeBindOrders();
  void ForgetReleased();
};

// Levels and panning: millibels of a speaker at an angle in degrees, the low-pass cutoff of
// a bind's cutoff curve (or the default ramp) at x, and the four speaker levels of an
// instance for a directional bind (nothing without an instance).
s32 SnfLevelFromAngle(f32 angle);
s32 SnfComputeCutoff(const SnfBind* bind, u32 curve, f32 x);
void SnfComputeQuadLevels(const SLib::SoundObject* instance, s32* out, f32 angle, f32 x, const SnfBind* bind,
                          u32 angleCurve, u32 weightCurve);
// The level in millibels of a side: round(curve(x) * 100) with the curve, else the gain's,
// clamped to -10000..600.
s32 SnfSideLevel(const SnfBind* bind, u32 curve, f32 x);

// The loading service's loader of ".snf" files: a new SnfModifier for the slot's owner (its user
// value, a 32-bit reference) with its banks, area map and curves requested; null when the file
// cannot be opened, its area data fails or it is inconsistent (its requests are then withdrawn).
void* LoadSnfObject(loa::RequestSlot* slot);

// Reads an SNF file's fields after the headers into the modifier (version as the common header
// gives it, else a word of its own); false on a short or inconsistent file. Exposed for the
// loader and its tests.
bool ReadSnfFields(StreamReader& reader, DataFileHeader* header, SnfModifier& snf);
