// The world manager's render-parameter blender: combines the active render-parameter sets
// (global sets entered every frame, volume sets weighted by the viewer's distance from
// their boxes) into one result block per view, group by group: for each of the 30 groups
// the visible set of highest priority wins, and a change of winner fades from a snapshot
// of what was shown to the new winner over its fade time. Volume sets are first merged per
// view and group into an accumulated set that competes like a global one.
// An override block, when set, is handed to every view and stops all blending; the
// default set is handed to every view while UseDefaults is set (the blends still run).
// One per process, made with the world manager, 16-byte aligned. Main thread only.
#pragma once

#include "contrib/rx3/sources/rx3_renderparams.h"
#include "engine/base/containers/array.h"
#include "engine/base/math/vector.h"

// The blending members of a render-parameter block under their blending names.
namespace rdp {
inline u8& Priority(RX3_RenderParams& p) { return p.switches[1]; }
inline u8& ViewMask(RX3_RenderParams& p) { return p.switches[2]; }
inline u32 Layer(const RX3_RenderParams& p) { return p.wordA & 0xFF; }
inline void SetLayer(RX3_RenderParams& p, u32 layer) { p.wordA = (p.wordA & ~0xFFu) | (layer & 0xFF); }
inline f32& FadeInTime(RX3_RenderParams& p) { return p.scales2[0]; }
inline f32& FadeOutTime(RX3_RenderParams& p) { return p.scales2[1]; }
inline u32& GroupMask(RX3_RenderParams& p) { return p.flags; }
inline u32* RestartMask(RX3_RenderParams& p) { return p.masks; }
inline f32* GroupWeight(RX3_RenderParams& p) { return p.scales; }
inline u32& Features(RX3_RenderParams& p) { return p.postProcess.enableMask; }
inline u32& TemporalAAActive(RX3_RenderParams& p) { return p.wordD; }
inline f32& VolumeWeight(RX3_RenderParams& p) { return p.valueE3; }
inline bool Defines(const RX3_RenderParams& p, u32 group) { return (p.flags >> group) & 1; }
inline bool HasFeature(const RX3_RenderParams& p, u32 bit) { return (p.postProcess.enableMask & bit) != 0; }
}  // namespace rdp

// What the blender asks of a set's owner (the render-parameters modifier).
class RenderParamOwner {
 public:
  // The set's volume influence at point, 0 to 1 (1 for a global set).
  virtual f32 VolumeWeight(const mth::Vector3& point) = 0;
  // A global owner's entries live in the frame list only.
  virtual bool IsGlobalSet() const = 0;

 protected:
  ~RenderParamOwner() = default;
};

// One of the 30 parameter groups: bit, name, the Features bit of a post-effect group (0
// for none) and its operations (in the .cpp's table).
struct RenderParamGroupInfo {
  u32 bit;
  const char* name;
  u32 feature;
  bool postEffect;
};

class alignas(16) RenderParamBlender {
 public:
  static constexpr u32 kViews = 4;
  static constexpr u32 kGroups = 30;
  static constexpr u32 kAllGroups = 0x3FFFFFFF;
  static constexpr u32 kDefaultAmbient = 0xFFC0C0C0u;
  static constexpr f32 kMinDuration = 0.001f;

  enum Group : u32 {
    kViewports = 0, kColors = 1, kFog = 2, kAmbientOcclusion = 3, kCulling = 4, kDeferred = 5,
    kAntiAliasing = 6, kBloom = 7, kDepthOfField = 8, kRefraction = 9, kColorRemap = 10, kNoise = 11,
    kRemanence = 12, kTrailerHdr = 13, kZoomBlur = 14, kBoxBlur = 15, kClouds = 16, kNoiseTexture = 17,
    kSunLight = 18, kCubeMaps = 19, kDigitalGlitch = 20, kDynamicSky = 21, kShake = 22, kTextureProj = 23,
    kZoomBlurExpanded = 24, kTemporalAA = 25, kVignetting = 26, kFullscreenColor = 27,
    kChromaticAberration = 28, kScreenBorder = 29
  };

  struct Entry {
    RX3_RenderParams* set;
    RenderParamOwner* owner;
  };
  enum List : u32 { kFrameSets = 0, kVolumeSets = 1 };

  struct Slot {
    const RX3_RenderParams* target;
    f32 startTime;
    f32 duration;
  };
  struct ViewState {
    RX3_RenderParams* result;  // owned
    RX3_RenderParams snapshot;
    RX3_RenderParams accumulated;
    Slot slots[kGroups];
    u32 lastTopPriority[kGroups];
  };

  // Aligned allocation through the engine allocator; null when memory runs out.
  static RenderParamBlender* Create();
  static void Destroy(RenderParamBlender* blender);

  RenderParamBlender();
  ~RenderParamBlender();
  RenderParamBlender(const RenderParamBlender&) = delete;
  RenderParamBlender& operator=(const RenderParamBlender&) = delete;

  // The blocks, the frame list's capacity, the accumulation owner, the default set and the
  // neutral values; the views reset.
  void Init();
  // Gives up every block and list (shutdown); Init makes the blender usable again.
  void Release();
  // Each view's result back to the defaults (background 0) and its last top priorities 0.
  void ResetViews();
  // Empties the frame list (once per engine frame, before the modifiers' updates).
  void ClearFrameSets() { m_FrameSets.Resize(0); }
  // Appends {set, owner} unless the set is already in the list.
  void AddSet(List list, RX3_RenderParams* set, RenderParamOwner* owner);
  // Drops the owner's entries from the frame list and, unless it is global, from the
  // volume list; slots targeting a dropped set target the default set (timing kept).
  void RemoveModifier(RenderParamOwner* owner);
  // The blend of view (0 to 3) for the eye position eye; volume sets are merged when
  // volumesEnabled. Nothing while an override is set.
  void BlendView(u32 view, const mth::Vector3& eye, bool volumesEnabled);
  // The override, else the default set under UseDefaults, else the view's result.
  RX3_RenderParams* ParamsForView(u32 view);
  // The same choice with view 1's result: the block the WOR_ colour, fog and HDR calls use.
  RX3_RenderParams* CurrentParams() { return ParamsForView(1); }

  void SetOverride(RX3_RenderParams* params) { m_Override = params; }  // not owned; null for none
  RX3_RenderParams* GetOverride() const { return m_Override; }
  void SetUseDefaults(bool on) { m_UseDefaults = on; }
  bool GetUseDefaults() const { return m_UseDefaults; }
  RX3_RenderParams& DefaultSet() { return *m_DefaultSet; }
  const RX3_RenderParams& Neutral() const { return m_Neutral; }
  ViewState& View(u32 view) { return m_Views[view < kViews ? view : 0]; }
  RX3_RenderParams& Result(u32 view) { return *View(view).result; }
  const Array<Entry>& FrameSets() const { return m_FrameSets; }
  const Array<Entry>& VolumeSets() const { return m_VolumeSets; }

  // "Now" in seconds: the engine's real-time clock unless a clock is given (null restores
  // it). The frame step comes from the frame timer.
  using Clock = f32 (*)();
  void SetClock(Clock clock) { m_Clock = clock; }

  // Copies group k's members from source into target, with its GroupMask bit and, for a
  // post-effect group, its Features bit.
  static void CopyGroup(RX3_RenderParams& target, const RX3_RenderParams& source, u32 group);

 private:
  f32 Now() const;
  void ComputeVolumeWeights(const mth::Vector3& eye, RX3_RenderParams& accumulated);
  void MergeVolumes(RX3_RenderParams& accumulated, f32 now);
  void ResetView(u32 view);
  void SetNeutralValues();

  ViewState m_Views[kViews];
  RX3_RenderParams m_Neutral;
  RX3_RenderParams* m_Override = nullptr;
  RX3_RenderParams* m_DefaultSet = nullptr;
  bool m_UseDefaults = false;
  Array<Entry> m_FrameSets;
  Array<Entry> m_VolumeSets;
  Array<RX3_RenderParams*> m_GroupVolumes[kGroups];
  RenderParamOwner* m_AccumulationOwner = nullptr;
  Clock m_Clock = nullptr;
};
