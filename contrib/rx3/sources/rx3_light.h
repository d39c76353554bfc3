// A renderer light: a renderer object (class 1) with its type, light flags, colour,
// intensity and the extents of its shape, which the render lists file and order. The
// renderer keeps one global light block besides the lights of objects.
#pragma once

#include "contrib/rx3/sources/core/rx3_object.h"

struct ObjectTransform;
class RX3_Texture;

// One probe of a light-probe set: its position, a value not read, and 16 lighting
// coefficients (20 f32).
struct RX3_LightProbe {
  f32 position[3];
  f32 unused;
  f32 coefficients[16];
};
static_assert(sizeof(RX3_LightProbe) == 80, "a probe is 20 f32");

// A tetrahedron of probes: its four corner probe indices and its signed volume.
struct RX3_ProbeTetrahedron {
  u16 corners[4];
  f32 volume;
};

// A cell of the probe search grid: its run in the tetrahedron list.
struct RX3_ProbeGridCell {
  u32 first;
  u16 count;
  u16 unused;
};

// The probes of a probe-volume light, their tetrahedra and a 64 x 64 grid over the x-y
// extent of the set that lists the tetrahedra each cell touches. The set does not own the
// arrays; whoever builds the set keeps them alive as long as the light refers to it.
struct RX3_LightProbeSet {
  static constexpr u32 kGridSize = 64;

  u8 index = 0;  // the set's index into the per-viewport words
  mth::Vector3 extent = {0.0f, 0.0f, 0.0f};  // half extents of the volume's box, light frame
  const RX3_LightProbe* probes = nullptr;
  u32 probeCount = 0;
  const RX3_ProbeTetrahedron* tetrahedra = nullptr;
  u32 tetrahedronCount = 0;
  f32 gridMin[2] = {0.0f, 0.0f};
  f32 gridMax[2] = {0.0f, 0.0f};
  const u16* gridList = nullptr;  // tetrahedron indices
  u32 gridListCount = 0;
  const RX3_ProbeGridCell* cells = nullptr;  // kGridSize x kGridSize, cell (x, y) at x + 64 y
};

// The animated texture a light may project: the texture of its current frame and the stamp
// of the frame it shows.
struct RX3_LightAnimatedTexture {
  RX3_Texture* current = nullptr;
  u32 stamp = 0;
};

class RX3_Light : public RX3_Object {
 public:
  static constexpr u8 kObjectClassLight = 1;
  // Light-flag bit: the light casts shadows (it also sorts ahead of lights without it).
  static constexpr u32 kLightFlagShadows = 0x40;

  RX3_Light();
  ~RX3_Light() override;
  RX3_Light(const RX3_Light&) = delete;
  RX3_Light& operator=(const RX3_Light&) = delete;

  // Takes the world matrix of the object's transform (scale included) as the light's.
  void SetTransform(const ObjectTransform& transform);

  u32 GetColor() const { return m_Color; }
  f32 GetIntensity() const { return m_Intensity; }
  void SetColor(u32 color) { m_Color = color; }
  void SetIntensity(f32 intensity) { m_Intensity = intensity; }
  // The light's own flags word (not the object's).
  u32 GetLightFlags() const { return m_LightFlags; }
  void SetLightFlags(u32 flags) { m_LightFlags = flags; }
  // The extents vector of the light's shape; the light's volume is their product.
  const mth::Vector3& GetShapeExtents() const { return m_ShapeExtents; }
  void SetShapeExtents(const mth::Vector3& extents) { m_ShapeExtents = extents; }
  f32 GetVolume() const { return m_ShapeExtents.x * m_ShapeExtents.y * m_ShapeExtents.z; }
  // (0.299 r + 0.587 g + 0.114 b) of the colour (channels 0 to 1, ARGB) times |intensity|.
  f32 GetLuminance() const;
  // True between construction and destruction.
  bool IsAlive() const { return m_Alive; }

  // Light types the renderer tells apart.
  static constexpr u8 kTypeOmni = 0, kTypeSpot = 4, kTypeBox = 5, kTypeBoxEnvironment = 6,
                      kTypeInfiniteEnvironment = 8, kTypeSun = 9, kTypeProbeVolume = 12;
  u8 GetType() const { return m_Type; }
  void SetType(u8 type) { m_Type = type; }
  // The box of an environment light: its near and far corners in the light's frame.
  void SetEnvironmentBox(const mth::Vector3& nearCorner, const mth::Vector3& farCorner) {
    m_Near = nearCorner;
    m_Far = farCorner;
  }
  const mth::Vector3& GetFarCorner() const { return m_Far; }
  const mth::Vector3& GetNearCorner() const { return m_Near; }
  // The world matrix with rows 0, 1 and 2 scaled by 1.05 times the far corner's x, y and
  // z, and the light's position as translation.
  void GetEnvironmentBoxMatrix(mth::Matrix44& out) const;

  // Light-flag bit: the colour is scaled by the viewport's light scale.
  static constexpr u32 kLightFlagScaled = 0x8;

  // The lights whose mask shares a bit with an object's light mask light it.
  u8 GetLightMask() const { return m_LightMask; }
  void SetLightMask(u8 mask) { m_LightMask = mask; }
  // Omni and spot attenuation radii and the spot's inner and outer angles (radians).
  f32 GetNearRadius() const { return m_NearRadius; }
  f32 GetFarRadius() const { return m_FarRadius; }
  void SetRadii(f32 nearRadius, f32 farRadius) {
    m_NearRadius = nearRadius;
    m_FarRadius = farRadius;
  }
  f32 GetInnerAngle() const { return m_InnerAngle; }
  f32 GetOuterAngle() const { return m_OuterAngle; }
  void SetAngles(f32 inner, f32 outer) {
    m_InnerAngle = inner;
    m_OuterAngle = outer;
  }
  // The projected texture, else the animated texture (shown while its stamp equals the
  // light's animation stamp). Neither is owned.
  RX3_Texture* GetProjectedTexture() const { return m_ProjectedTexture; }
  void SetProjectedTexture(RX3_Texture* texture) { m_ProjectedTexture = texture; }
  RX3_LightAnimatedTexture* GetAnimatedTexture() const { return m_AnimatedTexture; }
  u32 GetAnimationStamp() const { return m_AnimationStamp; }
  void SetAnimatedTexture(RX3_LightAnimatedTexture* texture, u32 stamp) {
    m_AnimatedTexture = texture;
    m_AnimationStamp = stamp;
  }
  // The probes of a probe-volume light (not owned).
  const RX3_LightProbeSet* GetProbeSet() const { return m_ProbeSet; }
  void SetProbeSet(const RX3_LightProbeSet* set) { m_ProbeSet = set; }

  // The byte a texture projector names to be shaped by this (spot) light: the light's own
  // link identifier, or with fromTemplate the flag byte of the light's template.
  static constexpr u32 kPropProjectorLink = 140;
  u8 GetProjectorLinkId(bool fromTemplate) const { return fromTemplate ? m_TemplateFlags : m_ProjectorLink; }
  void SetProjectorLinkId(u8 link) { m_ProjectorLink = link; }
  void SetTemplateFlags(u8 flags) { m_TemplateFlags = flags; }
  // Property 140: set stores the link identifier, get answers it; the shaft parameter
  // properties below answer their own values; others go to the base.
  u32 HandleProperty(CommandRecord* record) override;

  // ---- light-shaft data ----
  // The shaft switch is kLightFlagShadows; the lighting draws a light's shaft only when the
  // light also has this bit.
  static constexpr u32 kLightFlagShaftDraw = 0x200;
  // The shaft parameters of a spot or box light: noise scale and speed modulators and the
  // shaft's intensity.
  struct ShaftParams {
    f32 scale = 0.0f;
    f32 speed = 0.0f;
    f32 intensity = 0.0f;
  };
  void SetShaftParams(const ShaftParams& params) { m_Shaft = params; }
  const ShaftParams& GetShaftParams() const { return m_Shaft; }
  // The shape texture shaping the light's cross-section and the texture modulating it
  // (either may be none; neither is owned).
  RX3_Texture* GetShapeTexture() const { return m_ShapeTexture; }
  void SetShapeTexture(RX3_Texture* texture) { m_ShapeTexture = texture; }
  RX3_Texture* GetModulationTexture() const { return m_ModulationTexture; }
  void SetModulationTexture(RX3_Texture* texture) { m_ModulationTexture = texture; }
  // The factor the distance fade applies to the light (1.0 when not faded).
  f32 GetDistanceFade() const { return m_DistanceFade; }
  void SetDistanceFade(f32 fade) { m_DistanceFade = fade; }
  // The template light whose values the accessors answer when asked (not owned; none
  // makes those answers 0).
  const RX3_Light* GetLightTemplate() const { return m_Template; }
  void SetLightTemplate(const RX3_Light* light) { m_Template = light; }
  // Whether the light's kind carries a parameter block: every kind but 2 and 12 to 14.
  static bool HasParameterBlock(u8 type) { return type != 2 && (type < 12 || type > 14); }

  // Parameter accessors. The low byte of fromTemplate selects the template's value (a
  // non-zero low byte), else the light's own; higher bits are ignored. A light (or
  // template) without a parameter block, or no template when one is asked for, answers 0.
  // The spot's inner angle; on a box light its shaft intensity, which shares that slot.
  f32 GetSpotLittleAlpha(u32 fromTemplate) const;
  f32 GetSpotShaftScale(u32 fromTemplate) const;
  f32 GetSpotShaftSpeed(u32 fromTemplate) const;
  f32 GetSpotShaftIntensity(u32 fromTemplate) const;
  // The shaft scale modulator as a box light keeps it.
  f32 GetBoxShaftScale(u32 fromTemplate) const;
  // The signed intensity (no parameter block needed), or the template's.
  f32 GetIntensity(u32 fromTemplate) const;
  // Property ids of the accessors (get only).
  static constexpr u32 kPropIntensity = 139, kPropLittleAlpha = 192, kPropBoxShaftIntensity = 201,
                       kPropBoxShaftIntensity2 = 207, kPropSpotShaftScale = 194, kPropSpotShaftSpeed = 195,
                       kPropSpotShaftIntensity = 196, kPropBoxShaftScale = 199, kPropBoxShaftScale2 = 236;

 private:
  u32 m_Color;
  f32 m_Intensity;
  bool m_Alive;
  u8 m_Type = kTypeOmni;
  mth::Vector3 m_Near = {0.0f, 0.0f, 0.0f};
  mth::Vector3 m_Far = {0.0f, 0.0f, 0.0f};
  u32 m_LightFlags = 0;
  mth::Vector3 m_ShapeExtents = {0.0f, 0.0f, 0.0f};
  u8 m_LightMask = 0xFF;
  f32 m_NearRadius = 0.0f;
  f32 m_FarRadius = 0.0f;
  f32 m_InnerAngle = 0.0f;
  f32 m_OuterAngle = 0.0f;
  RX3_Texture* m_ProjectedTexture = nullptr;
  RX3_LightAnimatedTexture* m_AnimatedTexture = nullptr;
  u32 m_AnimationStamp = 0;
  const RX3_LightProbeSet* m_ProbeSet = nullptr;
  u8 m_ProjectorLink = 0;
  u8 m_TemplateFlags = 0;
  ShaftParams m_Shaft;
  RX3_Texture* m_ShapeTexture = nullptr;
  RX3_Texture* m_ModulationTexture = nullptr;
  f32 m_DistanceFade = 1.0f;
  const RX3_Light* m_Template = nullptr;
};

// The global light block, built while statics are initialised.
extern RX3_Light RX3_GlobalLight;
