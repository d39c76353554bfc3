// The shadow-map pool: shadow-casting lights do not own shadow maps; a fixed set of slots
// at three quality levels (24 low, 6 medium, 1 high) and one sun slot is shared by every
// light and reassigned each frame by the light's shadow level and least-recent use. A slot
// takes its depth (and, without device depth textures, a float colour) target from the
// renderer's render-target pool when it is assigned, and gives it back when a role change
// needs another depth format, after drawing (all but the target the lighting samples) and
// when the device's targets are rebuilt.
//
// Lights only name their slots (RX3_Light::mpt_DynamicShadowMap, mpt_StaticShadowMap); the
// pool clears those names whenever a slot changes hands, so a light never keeps a slot
// another light uses.
//
// Threads: the thread that draws, under the renderer lock.
#pragma once

#include <vector>

#include "engine/base/command/commandbuffer.h"
#include "engine/base/math/matrix.h"
#include "keel/core/types.h"

class RX3_Light;
class RX3_RenderList;
class RX3_Texture;
class RX3_ShadowMapPool;

// One view of a slot: its matrices, where it lies in the slot, its filter scales, depth
// bias and projection.
struct RX3_ShadowViewport {
  mth::Matrix44 view = {};
  mth::Matrix44 viewProjection = {};  // stored by the caster pass
  mth::Matrix44 texture = {};         // clip space to the slot's texture coordinates
  u32 x = 0, y = 0, width = 0, height = 0;
  f32 filterScale[2] = {0.0f, 0.0f};
  f32 depthBias = 0.0f;
  u32 perspective = 0;
  f32 fov = 0.0f, aspect = 0.0f, nearPlane = 0.0f, farPlane = 0.0f;
  f32 left = 0.0f, right = 0.0f, bottom = 0.0f, top = 0.0f;
  s32 renderList = -1;  // -1: none
  u32 visibilityMask = 0;  // visibility bits a caster must hold to be culled into the list
  // Sun only.
  f32 textureOffset[2] = {0.0f, 0.0f};
  f32 viewToTexture[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  f32 farCulling = 0.0f;
};

// A sun cascade's caster-culling volume: a convex polygon (clipped to the cascade's
// rectangle it can reach 12 points), the cap plane (planes[0], facing against the light)
// and one plane per polygon edge along the light. Planes (a, b, c, d): the inside has
// a x + b y + c z + d <= 0.
struct RX3_ShadowCullVolume {
  static constexpr u32 kMaxPoints = 12;
  u8 valid = 0;
  u8 pointCount = 0;
  u8 planeCount = 0;
  mth::Vector3 points[kMaxPoints] = {};
  f32 planes[kMaxPoints + 1][4] = {};
};

class RX3_ShadowMap {
 public:
  static constexpr u32 kLevelLow = 0, kLevelMedium = 1, kLevelHigh = 2, kLevelSun = 3;
  static constexpr u32 kMaxViewports = 4;
  // Flags: bits 0-3 level, 4-7 viewports in use, 8-11 viewport being drawn.
  static constexpr u32 kFlagLevelMask = 0xF;
  static constexpr u32 kFlagViewportShift = 4;
  static constexpr u32 kFlagViewportMask = 0xF0;
  static constexpr u32 kFlagDrawingShift = 8;
  static constexpr u32 kFlagDrawingMask = 0xF00;
  static constexpr u32 kFlagProjected = 0x1000;
  static constexpr u32 kFlagToDraw = 0x2000;
  static constexpr u32 kFlagStatic = 0x4000;
  static constexpr u32 kFlagFloat = 0x40000;
  static constexpr u32 kFlagSunTargets = 0x80000;
  // Render-target formats (the device's codes) and pool flag words.
  static constexpr u32 kFormatR32F = 4, kFormatD24S8 = 8, kFormatD16 = 12, kFormatDepthTexture = 13,
                       kFormatReadableDepth = 23;
  static constexpr u32 kSunTargetFlags = 0x13000;
  static constexpr u32 kFallbackTargetFlags = 0x12000;

  RX3_ShadowMap(RX3_ShadowMapPool* pool, u32 level, u16 width, u16 height);
  // Gives its targets back.
  ~RX3_ShadowMap();
  RX3_ShadowMap(const RX3_ShadowMap&) = delete;
  RX3_ShadowMap& operator=(const RX3_ShadowMap&) = delete;

  // Takes the depth target (and the float target for a dynamic slot without device depth
  // textures) when the slot has none; unassigns the owner. False without a depth target.
  bool AcquireTargets(bool staticRole);
  // Gives every target back.
  void ReleaseTargets();
  // Gives back the level's secondary target and every target other than the current one.
  void ReleaseAfterDraw();
  // Pushes a render context with the float target (or the level's secondary target) as
  // colour and the depth target as depth; the caller pops it. False without a depth target.
  bool BindCasterTargets();
  // The projection of the owner's light (local: one view; sun: the cascades fitted to the
  // first active view, with the viewport record's own sun record when it has one); sets flag
  // 0x1000. The sun's cascades are computed once until the flag is cleared (the schedule
  // moves on once per computation). False when the light's projection is degenerate (a sun
  // without usable cascades: viewport count 0, reported once).
  bool ComputeProjection(const RX3_Light& light);
  RX3_Texture* CurrentTarget() const { return m_Current; }

  u32 GetLevel() const { return m_Flags & kFlagLevelMask; }
  u32 GetViewportCount() const { return (m_Flags & kFlagViewportMask) >> kFlagViewportShift; }
  void SetViewportCount(u32 count) {
    m_Flags = (m_Flags & ~kFlagViewportMask) | ((count & 0xF) << kFlagViewportShift);
  }
  void SetDrawingViewport(u32 index) {
    m_Flags = (m_Flags & ~kFlagDrawingMask) | ((index & 0xF) << kFlagDrawingShift);
  }
  void ResetRenderLists();
  // The owner stops naming the slot; the slot has no owner, no drawn stamp and no lists.
  void DropOwner();

  mth::Matrix44 m_View = {};
  mth::Vector3 m_LightDirection = {0.0f, 0.0f, 0.0f};
  f32 m_CascadeFade[3] = {0.0f, 0.0f, 0.0f};
  f32 m_ShadowOpacity = 0.0f;
  RX3_ShadowViewport m_Viewports[kMaxViewports];
  RX3_ShadowCullVolume* m_CullVolumes = nullptr;  // sun only, four entries (owned)
  // Sun only: each cascade's far distance along the view (its split value), and the
  // bounded-sphere path's 13 registers (made on its first use, owned).
  f32 m_CascadeSplits[kMaxViewports] = {};
  static constexpr u32 kSunConstantRegisters = 13;
  f32 (*m_SunConstants)[4] = nullptr;
  RX3_ShadowMap* m_StaticBase = nullptr;
  u16 m_Width = 0, m_Height = 0;
  u8 m_Rendered[kMaxViewports] = {};
  u32 m_CascadeCounter = 0;
  RX3_Texture* m_Depth = nullptr;
  RX3_Texture* m_Float = nullptr;
  RX3_Texture* m_Current = nullptr;
  u32 m_AssignStamp = 0;
  u32 m_DrawnStamp = 0;
  RX3_Light* m_Owner = nullptr;
  u32 m_Flags = 0;
  RX3_ShadowMapPool* m_Pool = nullptr;
};

class RX3_ShadowMapPool : public CommandTarget {
 public:
  static constexpr u32 kLevelCount = 3;
  static constexpr u32 kSlotCounts[kLevelCount] = {24, 6, 1};
  static constexpr u16 kSlotSizes[kLevelCount] = {256, 512, 1024};
  static constexpr u16 kSunWidth = 512, kSunHeight = 2048;
  static constexpr u32 kCommandReleaseAll = 1;
  static constexpr u32 kFormatNull = 22, kFormatR5G6B5 = 14;

  // What the device and the render-target pool offer, read by Init (tests may replace it).
  struct Capabilities {
    bool deviceDepthTexture = false;    // the device reports depth textures
    bool rendererDepthTexture = false;  // the renderer's record of that at start-up
    bool nullTarget = false;            // NULL is a render-target format
    bool readableDepth = false;         // format 23 as a texture
    bool depth16 = false;               // format 12 as a texture
  };

  // Told of every view of a slot the pipeline's DrawShadowMap has drawn (tests watch the
  // drawing with it).
  using DrawObserver = void (*)(RX3_ShadowMap* slot, u32 viewport);

  RX3_ShadowMapPool();
  // Frees every slot (their targets back to the pool, their lights without them).
  ~RX3_ShadowMapPool() override;

  // A set record with id 1 releases every slot from its light; others are not handled.
  u32 Execute(CommandRecord* record) override;
  void Discard(CommandRecord*) override {}
  // Reads the capabilities, then builds the slot arrays and the sun slot (sizes doubled by
  // the renderer's high-resolution shadow word). Again: rebuilt.
  void Init();
  void Shutdown();
  bool IsInitialised() const { return m_Sun != nullptr; }

  // Once per view before any map is drawn: levels, slots for the frame's shadow casters
  // and the current sun.
  void AssignShadowMaps(RX3_Light* const* lights, u32 count);
  // Computes and draws the maps of the lights by shadow mode (each through the pipeline's
  // DrawShadowMap); nothing when the current viewport record says the view has no lighting.
  void RenderShadowMaps(RX3_Light* const* lights, u32 count);
  // The lights of a render list, in list order (valid until the next call).
  const std::vector<RX3_Light*>& GatherLights(const RX3_RenderList& lights);
  // Gives the light a slot of the level in the role (none when every slot is taken this
  // frame or no target could be had); answers it.
  RX3_ShadowMap* Acquire(u32 level, bool staticRole, RX3_Light* light);
  void Unassign(bool staticRole, RX3_Light* light);
  void UnassignDynamic();
  void ReleaseAllFromLights();
  // Every target back to the render-target pool; the level slots lose their owners.
  void ReleaseTargets();
  // The light is going away or dropping its maps: every slot it owns loses it.
  void ForgetLight(const RX3_Light* light);

  u32 GetSlotCount(u32 level) const { return level < kLevelCount ? kSlotCounts[level] : (m_Sun ? 1 : 0); }
  RX3_ShadowMap* GetSlot(u32 level, u32 index) const;
  RX3_ShadowMap* GetSunSlot() const { return m_Sun; }
  // The four secondary targets (low, medium, high, sun), made on first use.
  RX3_Texture* GetSecondaryTarget(u32 level);
  RX3_Texture* PeekSecondaryTarget(u32 level) const { return level <= 3 ? m_Secondary[level] : nullptr; }
  void ReleaseSecondaryTarget(u32 level);

  const Capabilities& GetCapabilities() const { return m_Caps; }
  void SetCapabilities(const Capabilities& caps) { m_Caps = caps; }
  void SetDrawObserver(DrawObserver observer) { m_Observer = observer; }
  void NotifyDrawn(RX3_ShadowMap* slot, u32 viewport) {
    if (m_Observer) m_Observer(slot, viewport);
  }
  // The doubling factor of the renderer's high-resolution word (1 or 2).
  static u32 ResolutionScale();
  // The renderer's frame number and the number of the frame body being drawn (from 1).
  static u32 FrameNumber();
  static u32 DrawnFrameNumber();
  // Reports the light's degenerate shadow projection (each light once).
  void ReportDegenerate(const RX3_Light* light);
  // Lights reported for a degenerate projection (each once).
  u32 GetReportedCount() const { return static_cast<u32>(m_Reported.size()); }

  // Render lists of one view's shadow maps, given out in order (the pipeline's shadow-caster
  // collectors); the count of those given out in the view.
  static constexpr u32 kShadowLists = 32;
  u32 GetListsUsed() const { return m_ListsUsed; }
  void SetListsUsed(u32 used) { m_ListsUsed = used; }

 private:
  RX3_ShadowMap* PickSlot(u32 level) const;
  void Draw(RX3_ShadowMap* slot, RX3_Light* light);
  void RenderStatic(RX3_Light* light);
  bool CheckProjectable(RX3_Light* light);

  std::vector<RX3_ShadowMap*> m_Slots[kLevelCount];
  RX3_ShadowMap* m_Sun = nullptr;
  RX3_Texture* m_Secondary[4] = {};
  Capabilities m_Caps;
  DrawObserver m_Observer = nullptr;
  std::vector<const RX3_Light*> m_Reported;
  std::vector<RX3_Light*> m_Scratch;
  u32 m_ListsUsed = 0;
};

// The pool the pipeline made, or null.
RX3_ShadowMapPool* RX3_GetShadowMapPool();
