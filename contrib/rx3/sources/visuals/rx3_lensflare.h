// The lens flare visual (kind byte 17): screen-space sprites ("elements") laid out on the
// axis from a light source's projected position through the screen centre. Its object has
// no render elements, so every pass that meets it calls FrameUpdate and the flare acts by
// the current pass: the depth passes file it into the collector's FlareList, the lens-flare
// pass draws its occlusion query (query switch on) or its elements (switch off), using the
// query's answer smoothed per view slot, a camera-distance fade, the distance of the source
// from the screen centre and an intensity that scripts set and a curve animates.
// Threads: intensity changes travel as command records (PushIntensity) and are applied on
// the render side; everything else runs where the renderer data is owned.
#pragma once

#include "contrib/rx3/sources/visuals/rx3_visualkinds.h"
#include "engine/grd/grd_shaderkey.h"

class RX3_Texture;
namespace mth {
struct Curve;
}

// One sprite of a flare.
struct RX3_LensFlareElement {
  // Element flag bits.
  static constexpr u32 kFollowAxis = 0x1;   // turns with the flare axis (mirrored left of the centre)
  static constexpr u32 kSizeAlongAxis = 0x2;
  static constexpr u32 kWidthAlongAxis = 0x4;
  static constexpr u32 kAlphaAlongAxis = 0x8;
  static constexpr u32 kWorldSize = 0x20;  // size divided by the source's projected depth

  RX3_Texture* texture = nullptr;  // one texture-table use held
  RX3_Texture* dirtTexture = nullptr;
  u32 flags = 0;
  u32 blendPreset = 1;
  f32 sizeCentre = 0.5f;
  f32 sizeEdge = 0.5f;
  // 0 the screen centre, -1 the source, +1 the source mirrored through the centre.
  f32 axisPosition = 0.0f;
  f32 edgeFade = 1.0f;
  f32 brightness = 1.0f;
  u8 colour[4] = {0xFF, 0xFF, 0xFF, 0xFF};  // red, green, blue, unused
  f32 alphaCentre = 1.0f;
  f32 alphaEdge = 1.0f;
  f32 widthCentre = 1.0f;
  f32 widthEdge = 1.0f;
  f32 pivotX = 0.0f;  // in half-sizes of the sprite
  f32 pivotY = 0.0f;
  f32 rotation = 0.0f;  // degrees
};

class RX3_LensFlare final : public RX3_Visual {
 public:
  // Visual flag bits.
  static constexpr u32 kFadeIn = 0x2;      // fades in with the camera distance
  static constexpr u32 kFadeOut = 0x4;     // fades out with the camera distance
  static constexpr u32 kRestart = 0x40;    // the next render takes the new visibility at once
  static constexpr u32 kViewSlots = 10;
  static constexpr u32 kIntensityId = 255;  // the set record of PushIntensity
  static constexpr u32 kMaterialFlags = 0x20;
  static constexpr u32 kQueryBlendPreset = 20;
  static constexpr u32 kDirtSamplerPreset = 5;
  static constexpr f32 kMinAlpha = 0.003921569f;  // 1 / 255
  // Techniques of "lighting/lensFlare.fx", in look-up order.
  enum Technique : u32 { kTechRender, kTechOcclQuery, kTechRenderWireFrame, kTechPicking, kTechPickingZ, kTechCount };

  // The defaults of every field; looks the shared shaders up the first time.
  RX3_LensFlare();
  // Frees the element array (Release drops textures and curve).
  ~RX3_LensFlare() override;

  // ---- visual operations ----
  // The intensity record (id 255, kind set): clamped to [0, 1] into base and current
  // intensity; answers 1. Id 255 of another kind answers 0; other ids go to the base.
  u32 Execute(CommandRecord* record) override;
  // Restarts the animation and the smoothing (the dirty byte is left alone).
  void SetDirty(RX3_SceneObject* object) override;
  RX3_VisualTemplate* GetTemplate() const override {
    return RX3_GetVisualKindTemplate(RX3_VisualKindId::kLensFlare);
  }
  u32 ComputeVertexFormat() override { return 0; }
  // Drops one loader reference; the last releases textures and curve and frees the visual.
  void Release() override;
  // Registers every element's textures with the texture table.
  void Prepare() override;
  // Copies settings, curve and elements (with new texture uses), not queries or visibility.
  void CopyFrom(const RX3_Visual& other) override;
  // The pass dispatch; the argument is the object's 32-bit reference.
  void FrameUpdate(u32 argument) override;
  void Simulate(RX3_SceneObject* object, f32 step) override;
  bool NeedsUpdate() const override { return true; }
  u32 GetMaterialFlags(RX3_MultiMaterial*, RX3_SceneObject*) override { return kMaterialFlags; }

  // ---- own operations ----
  // The three cases of FrameUpdate with the object itself.
  void Dispatch(RX3_SceneObject* object);
  void DrawOcclusionQuery(RX3_SceneObject* object);
  void DrawElements(RX3_SceneObject* object);
  // Looks the effect, its five techniques and "USE_DIRT_TEXTURE" up while the shared effect
  // is still unknown.
  static void LoadShaders();
  // Puts the shared shader identifiers back to unknown (a new effect database).
  static void ForgetShaders();
  static GRD_EffectID GetEffect();
  static GRD_TechniqueID GetTechnique(u32 index);
  static GRD_DefineMask GetDirtDefine();
  // Dropped elements release their textures; growing past the capacity reallocates (the
  // storage is kept when shrinking); new elements take the defaults. False when memory
  // runs out: count and elements stay as they were.
  bool SetElementCount(u32 n);
  // Element i, or null at or past the count. (GetElement and GetElementCount are the
  // visual's geometric elements, of which a flare has none.)
  RX3_LensFlareElement* GetFlareElement(u32 i) const { return i < m_ElementCount ? &m_Elements[i] : nullptr; }
  u32 GetFlareElementCount() const { return m_ElementCount; }
  u32 GetElementCapacity() const { return m_ElementCapacity; }
  // Queues the intensity record for the render side.
  static void PushIntensity(RX3_LensFlare* visual, f32 value);
  // Releases both textures of every element and the curve.
  void ReleaseData();

  // ---- fields ----
  u32 GetFlags() const { return m_Flags; }
  void SetFlags(u32 flags) { m_Flags = flags; }
  f32* FadeInStart() { return &m_FadeInStart; }
  f32* FadeInEnd() { return &m_FadeInEnd; }
  f32* FadeOutStart() { return &m_FadeOutStart; }
  f32* FadeOutEnd() { return &m_FadeOutEnd; }
  f32 GetSmoothing() const { return m_Smoothing; }
  void SetSmoothing(f32 smoothing) { m_Smoothing = smoothing; }
  mth::Curve* GetCurve() const { return m_Curve; }
  // Takes one use of the curve (the previous one is released).
  void SetCurve(mth::Curve* curve);
  f32 GetBaseIntensity() const { return m_BaseIntensity; }
  // Base and current intensity at once (a loader's, before the visual is shared).
  void SetIntensity(f32 value) { m_BaseIntensity = m_CurrentIntensity = value; }
  f32 GetCurveTime() const { return m_CurveTime; }
  f32 GetCurrentIntensity() const { return m_CurrentIntensity; }
  s32 GetQuery(u32 slot) const { return slot < kViewSlots ? m_Queries[slot] : -1; }
  void SetQuery(u32 slot, s32 query) {
    if (slot < kViewSlots) m_Queries[slot] = query;
  }
  f32 GetVisibility(u32 slot) const { return slot < kViewSlots ? m_Visibility[slot] : 0.0f; }
  void SetVisibility(u32 slot, f32 value) {
    if (slot < kViewSlots) m_Visibility[slot] = value;
  }

 private:
  static void ReleaseElementTextures(RX3_LensFlareElement& element);

  u32 m_Flags = 0;
  f32 m_FadeInStart = 1.0f;
  f32 m_FadeInEnd = 5.0f;
  f32 m_FadeOutStart = 100.0f;
  f32 m_FadeOutEnd = 200.0f;
  f32 m_Smoothing = 0.1f;
  mth::Curve* m_Curve = nullptr;
  f32 m_BaseIntensity = 1.0f;
  f32 m_CurveTime = 0.0f;
  f32 m_CurrentIntensity = 1.0f;
  RX3_LensFlareElement* m_Elements = nullptr;
  u32 m_ElementCount = 0;
  u32 m_ElementCapacity = 0;
  s32 m_Queries[kViewSlots] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
  f32 m_Visibility[kViewSlots] = {};
};
