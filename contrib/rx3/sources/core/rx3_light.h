// A renderer light: a renderer object (class 1, layer bytes 3 and 1) with its type, light
// flags, colour, intensity, shadow settings, a per-type record whose layout depends on the
// type, an optional pending copy of its parameters, two projected textures and a probe
// record. The render lists file and order lights; the lighting passes read them. The
// renderer keeps one global light block besides the lights of objects.
//
// Ownership: the light owns its type record, its pending copy with that copy's record, its
// probe record, and one texture-table reference for each projected texture and for an
// environment record's texture. Shadow-map slots belong to the shadow-map pool and are only
// referenced. Declared with the render objects, which the render lists and passes of
// sources/pipeline/ file; implemented in sources/lighting/.
#pragma once

#include "contrib/rx3/sources/core/rx3_object.h"

struct ObjectTransform;
class RX3_Texture;
class StreamReader;
struct RX3_LightProbeData;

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

// The probe record every light owns: the scalar part of a probe volume (its shape and
// extent, the texture, the light's matrix for box probes), its own probe data (probes,
// determinants, tetrahedra, grid, weighted points; lighting/rx3_lightprobe.h) and the probe
// set the look-up reads: the view of that data once a file filled it, or a set installed
// from outside (not owned). Light files and the probe property commands fill it.
struct RX3_LightProbeRecord {
  static constexpr u32 kShapeUnbounded = 0, kShapeBox = 1, kShapeSphere = 2;

  u32 flags = 0;
  f32 p0 = 1.0f, p1 = 1.0f, p2 = 0.0f;
  u32 p3 = 32;
  f32 p4 = 0.0f, p5 = 2.0f;
  mth::Vector3 m_boxHalfSize = {1.0f, 1.0f, 1.0f};
  f32 radius = 1.0f;
  RX3_Texture* texture = nullptr;  // one texture-table reference
  // The loading service delivers a requested texture here as a 32-bit reference; the light's
  // ResolveTextureDeliveries moves it into texture.
  u32 textureDelivery = 0;
  f32 q0 = 0.0f;
  u32 shape = kShapeUnbounded;
  u8 changed = 0;
  u8 setIndex = 0;
  mth::Matrix44* matrix = nullptr;  // owned; the world matrix of a box-probe light
  const RX3_LightProbeSet* set = nullptr;
  RX3_LightProbeData* data = nullptr;  // owned; made on first use

  RX3_LightProbeRecord() = default;
  RX3_LightProbeRecord(const RX3_LightProbeRecord&) = delete;
  RX3_LightProbeRecord& operator=(const RX3_LightProbeRecord&) = delete;
  // Frees the matrix and releases the texture.
  ~RX3_LightProbeRecord();
  // Copies everything but p5 and the change byte (cleared); takes its own texture reference;
  // the matrix is copied when the other has one, else this record keeps its own.
  void CopyFrom(const RX3_LightProbeRecord& other);
  // Allocates the matrix when absent and copies it.
  void SetMatrix(const mth::Matrix44& world);
  // The probe part of a light file (record version, the light's type). False when the part
  // is cut short or holds a count or grid size past its limits: the record keeps what was
  // read up to there.
  bool Read(StreamReader& reader, u32 version, u8 lightType);
  // The owned data, made when absent.
  RX3_LightProbeData& Data();
};

// The animated texture a light may project: the texture of its current frame and the stamp
// of the frame it shows.
struct RX3_LightAnimatedTexture {
  RX3_Texture* current = nullptr;
  u32 stamp = 0;
};

// An entry of the environment cache (core/rx3_envcubecache.h).
struct RX3_EnvCacheEntry;

// A slot of the shadow-map pool assigned to a light (the pool owns it).
class RX3_ShadowMap;
using RX3_ShadowMapSlot = RX3_ShadowMap;

// The pending copy of a light's parameters, with its own type record of the light's type
// (owned).
struct RX3_LightPending {
  u32 flags = 0;
  u32 color = 0;
  u8 mask = 0;
  u8 shadowBlur = 0;
  f32 intensity = 0.0f;
  f32 normalAttFactor = 0.0f;
  void* typeRecord = nullptr;
  u8 recordType = 2;  // the type whose layout typeRecord has
};

class RX3_Light : public RX3_Object {
 public:
  static constexpr u8 kObjectClassLight = 1;
  static constexpr u8 kDisplayCategoryLight = 3;

  // Light types.
  static constexpr u8 kTypeOmni = 0, kTypeOmniLegacy = 1, kTypeUnbounded = 2, kTypeDirect = 3, kTypeSpot = 4,
                      kTypeBox = 5, kTypeBoxEnvironment = 6, kTypeSphericEnvironment = 7,
                      kTypeInfiniteEnvironment = 8, kTypeSun = 9, kTypeCubeVolume = 10, kTypeNone = 11,
                      kTypeProbeVolume = 12, kTypeProbeShaped = 13, kTypeProbeSphere = 14;
  static constexpr u8 kTypeCount = 15;
  // The three environment types (box, spheric, infinite), which carry an environment record.
  static constexpr bool IsEnvironmentType(u8 type) {
    return type == kTypeBoxEnvironment || type == kTypeSphericEnvironment || type == kTypeInfiniteEnvironment;
  }

  // Flag bits of mu32_Flags.
  static constexpr u32 kLightFlagDefault = 0x1;
  static constexpr u32 kLightFlagPrioritySun = 0x2;
  static constexpr u32 kLightFlagNotDrawable = 0x4;
  // The colour is scaled by the viewport's light scale.
  static constexpr u32 kLightFlagScaled = 0x8;
  static constexpr u32 kLightFlagShadowDistanceAtt = 0x10;
  // The light casts shadows (it also sorts ahead of lights without it).
  static constexpr u32 kLightFlagShadows = 0x40;
  // The lighting draws a light's shaft only when the light has this bit and kLightFlagShadows.
  static constexpr u32 kLightFlagShaftDraw = 0x200;
  static constexpr u32 kLightFlagPending = 0x10000;
  static constexpr u32 kLightFlagCascadeFade = 0x100000;
  static constexpr u32 kLightFlagSunVolumeCasters = 0x200000;
  static constexpr u32 kLightFlagStoresVsm = 0x400000;
  static constexpr u32 kLightFlagForwardShadow = 0x800000;
  static constexpr u32 kDefaultFlags = 0x800001;
  static constexpr u32 kDefaultEditableRenderMask = 0x4000;
  static constexpr u32 kCubeVolumeRenderMask = 0x40000000;
  // Object flag a Sun light carries.
  static constexpr u32 kObjectFlagSun = 0x800;
  // Proxy volumes are this much larger than the light's reach.
  static constexpr f32 kProxyScale = 1.05f;

  // ---- type records ----
  struct Radius {
    f32 f32_Radius;
  };
  struct pt_Omni {
    Radius t_Near, t_Far;
  };
  using pt_Direct = pt_Omni;
  struct pt_Spot {
    Radius t_Near, t_Far;
    f32 f_LittleAlpha, f_BigAlpha;
    f32 f_ShaftScaleModulator, f_ShaftSpeedModulator, f_ShaftIntensity;
  };
  struct pt_BoxDir {
    mth::Vector3 t_Near, t_Far;
    f32 f_ShaftScaleModulator, f_ShaftSpeedModulator, f_ShaftIntensity;
  };
  // Head of the three environment records. Its texture is one texture-table reference; the
  // cache entry belongs to the environment cache.
  struct EnvRecord {
    f32 e0, e1, e2, e3, e4;
    mth::Vector3 t_OffsetRendering;
    f32 e8;
    u32 e9;
    RX3_Texture* texture;
    u32 reserved;
    RX3_EnvCacheEntry* cacheEntry;
    u32 cacheStamp;  // the entry's generation when the light was captured into it
  };
  struct BoxEnvRecord {
    EnvRecord head;
    mth::Vector3 t_Near, t_Far;
  };
  struct SphericEnvRecord {
    EnvRecord head;
    f32 nearRadius, farRadius;
  };
  struct pt_Sun {
    u8 cascadeCount, cascadesPerFrame, shadowOpacity, cascadeMode;
    f32 f_MaxShadowDist, f_CascadeFactor, f_ThresholdFarCulling;
    mth::Vector3 t_SunVolumMin, t_SunVolumMax;
    f32 f_ShwBiasBaseVP[4], f_ShwBiasSlopeVP[4], f_ShwBiasDistVP[4], f_CascadeVP[4];
  };
  // Seven words; w6 is the half extent of the cube.
  struct CubeVolumeRecord {
    f32 w[7];
  };
  // Bytes of the record a type stores; 0 for the types without one (1, 2, 11 to 14).
  static u32 TypeRecordLength(u8 type);

  RX3_Light();
  // Drops the bounding volume and the shadow-map slots, releases the environment texture
  // and cache entry (live and pending), frees both type records and the pending copy,
  // releases both projected textures and destroys the probe record; stops being the current
  // sun.
  ~RX3_Light() override;
  RX3_Light(const RX3_Light&) = delete;
  RX3_Light& operator=(const RX3_Light&) = delete;

  // ---- the renderer object's operations ----
  // The renderer object's properties first, then the light's (ids 137 to 254,
  // lighting/rx3_lightproperties.cpp); gets of the shaft ids below that the table leaves
  // unanswered read the parameter accessors.
  u32 HandleProperty(CommandRecord* record) override;
  // The light's own property table: bits 0-15 of the id are the property, bits 16-23 an
  // element index, bit 28 addresses the pending copy for the properties that have one (the
  // live light when there is no copy). A type-record property answers 0 and changes nothing
  // when the record was made for another type.
  u32 HandleLightProperty(CommandRecord* record);
  static constexpr u32 kPropPendingBit = 0x10000000;
  // Deferred setters: queue a set record (data offset 12, length 16, the value in the first
  // data word) for this light with RX3_Renderer::PushCommand; pending raises bit 28. False
  // when nothing was queued (no renderer or no command lists).
  bool PostColor(u32 color, bool pending = false);
  bool PostMask(u8 mask, bool pending = false);
  bool PostSpotNearRadius(f32 value, bool pending = false);
  bool PostSpotFarRadius(f32 value, bool pending = false);
  bool PostSpotLittleAlpha(f32 value, bool pending = false);
  bool PostSpotBigAlpha(f32 value, bool pending = false);
  bool PostSpotShaftScale(f32 value, bool pending = false);
  bool PostSpotShaftSpeed(f32 value, bool pending = false);
  bool PostSpotShaftIntensity(f32 value, bool pending = false);
  // The object's per-frame flag is the sun flag.
  void UpdatePerFrameFlag() override { UpdateSunFlag(); }
  void UpdateBounds() override { UpdateBoundingVolume(); }
  // The base stamp; then a Sun light becomes the current sun unless the current one has
  // flag 0x2.
  void SetFrameStamp(u32 stamp, u32 context) override;

  // The object's render mask becomes mu32_EditableRenderMask, or 0x40000000 for CubeVolume.
  void ApplyRenderMask();
  // Object flag 0x800 set for a Sun light, cleared otherwise.
  void UpdateSunFlag();
  // Builds the type's bounding volume from the live type record; a current volume of the
  // needed kind is reused. Types 1 and 11 keep what they have.
  void UpdateBoundingVolume();

  // ---- type record and pending copy ----
  // Frees the live (or, in pending mode, the pending) type record and allocates a zeroed one
  // for the current type; answers its length (0: the type has none).
  u32 AllocTypeRecord();
  void* GetTypeRecord() const { return mp_TypeRecord; }
  // The live record as the type's layout, or null when the type does not store it.
  pt_Omni* GetOmniRecord() const;
  pt_Spot* GetSpotRecord() const;
  pt_BoxDir* GetBoxDirRecord() const;
  EnvRecord* GetEnvRecord() const;
  BoxEnvRecord* GetBoxEnvRecord() const;
  SphericEnvRecord* GetSphericEnvRecord() const;
  pt_Sun* GetSunRecord() const;
  CubeVolumeRecord* GetCubeVolumeRecord() const;
  // With flag 0x10000: a zeroed pending copy with its own record, filled by CopyToPending.
  // Without it: the pending copy and its record are freed.
  void SetPendingMode();
  void CopyToPending();
  // Sun flag, viewport-visibility word from its initial value; then in pending mode the
  // shadow maps are dropped and the pending parameters become live. Without a pending copy
  // an environment light's cache entry is cleared.
  void SyncFromPending();
  RX3_LightPending* GetPending() const { return mpt_Pending; }
  // Unassigns both shadow-map slots.
  void ReleaseShadowMaps();
  // Clone: the base copy, the parameters, its own type record (an environment record with
  // no cache entry and its own texture reference), its own texture references, a pending
  // copy in pending mode, the probe record; then the bounding volume.
  void CopyFrom(const RX3_Light& other);

  // Takes the world matrix of the object's transform (scale included) as the light's; a box
  // probe light keeps it in its probe record too.
  void SetTransform(const ObjectTransform& transform);
  // Registers both projected textures, an environment texture and the probe texture in the
  // renderer's texture table (after taking the textures a light file's requests delivered).
  void RegisterTextures();
  // A light file's texture requests are answered with 32-bit references into these words
  // (the projected textures, the environment texture); this moves each delivered texture,
  // with the use it carries, into its pointer, and the probe record's likewise.
  enum TextureDelivery : u32 { kDeliveryProjected0, kDeliveryProjected1, kDeliveryEnvironment, kDeliveries };
  u32* TextureDeliveryWord(u32 which) { return which < kDeliveries ? &m_TextureDeliveries[which] : nullptr; }
  void ResolveTextureDeliveries();
  // False with flag 0x4 or usage 1.
  bool IsDrawable() const { return !(mu32_Flags & kLightFlagNotDrawable) && mu8_Usage != 1; }
  // |intensity| x (0.299 R + 0.587 G + 0.114 B) of the colour (channels 0 to 1).
  f32 GetLuminance() const;
  // The environment record's own texture, else its cache entry's cube while the entry is
  // current for it (generation equal to the record's stamp, cube present); null otherwise
  // (and for lights without an environment record).
  RX3_Texture* GetEnvTexture() const;
  // The environment record's cache entry when it is current for the light, else null.
  RX3_EnvCacheEntry* GetCurrentEnvEntry() const;
  // The proxy volumes of the environment lights (GetProxyMatrix of a BoxEnv or SphericEnv
  // light): the box spans -1..1 and the sphere has radius 1 in the matrix's space.
  void BuildBoxEnvVolume(mth::Matrix44& out) const { GetProxyMatrix(out); }
  void BuildSphericEnvVolume(mth::Matrix44& out) const { GetProxyMatrix(out); }
  // Shadow level of detail from the eye's distance: fade and current level. A LOD distance
  // of 0 or less gives no shadow.
  void UpdateShadowLod(const mth::Vector3& eye);

  // Proxy-volume matrices: the world matrix with its axes scaled and its translation kept.
  // Omni and Direct: far radius x 1.05 on every axis; SphericEnv: its far radius x 1.05;
  // BoxDir and BoxEnv: t_Far x 1.05 per axis; Spot: far x 1.05 along y and far x 1.05 x
  // tan(angle x 1.05) across, the angle kept below a right angle; other types unchanged.
  void GetProxyMatrix(mth::Matrix44& out) const;
  // The box form of the proxy matrix (rows scaled by 1.05 x the far corner).
  void GetEnvironmentBoxMatrix(mth::Matrix44& out) const;
  // Rows x axis, z axis, y axis and position of the world matrix, fourth column 0 and 1 in
  // the corner: the source of the shadow views, which look along the light's y axis.
  void GetViewMatrixSource(mth::Matrix44& out) const;
  void GetMatrixRows(mth::Vector3 rows[4]) const;

  // ---- accessors ----
  u8 GetType() const { return mu8_Type; }
  // Sets the type; a type whose record layout differs gets a zeroed record of its own, so
  // the record always matches the type.
  void SetType(u8 type);
  u32 GetColor() const { return mu32_Color; }
  f32 GetIntensity() const { return mf_Intensity; }
  void SetColor(u32 color) { mu32_Color = color; }
  void SetIntensity(f32 intensity) { mf_Intensity = intensity; }
  // The light's own flags word (not the object's).
  u32 GetLightFlags() const { return mu32_Flags; }
  void SetLightFlags(u32 flags) { mu32_Flags = flags; }
  // The lights whose mask shares a bit with an object's light mask light it.
  u8 GetLightMask() const { return mu8_Mask; }
  void SetLightMask(u8 mask) { mu8_Mask = mask; }
  // True between construction and destruction.
  bool IsAlive() const { return m_Alive; }

  // The half extents of the probe box (the probe record's); the light's volume is their
  // product, twice each.
  const mth::Vector3& GetShapeExtents() const { return mpt_Probe->m_boxHalfSize; }
  void SetShapeExtents(const mth::Vector3& extents) { mpt_Probe->m_boxHalfSize = extents; }
  f32 GetVolume() const {
    const mth::Vector3& e = GetShapeExtents();
    return e.x * e.y * e.z;
  }
  RX3_LightProbeRecord* GetProbeRecord() const { return mpt_Probe; }

  // The near and far corners of a BoxDir or BoxEnv light (zero for other types).
  void SetEnvironmentBox(const mth::Vector3& nearCorner, const mth::Vector3& farCorner);
  const mth::Vector3& GetFarCorner() const;
  const mth::Vector3& GetNearCorner() const;
  // Near and far radii of Omni, Direct, Spot and SphericEnv lights (0 for other types).
  f32 GetNearRadius() const;
  f32 GetFarRadius() const;
  void SetRadii(f32 nearRadius, f32 farRadius);
  // A Spot light's inner and outer angles (radians; 0 for other types).
  f32 GetInnerAngle() const;
  f32 GetOuterAngle() const;
  void SetAngles(f32 inner, f32 outer);

  // The two projected textures. Each held texture is one texture-table reference of the
  // light: a set adopts the caller's reference and releases the one it replaces.
  // DetachProjectedTextures hands both back to the caller without releasing them.
  RX3_Texture* GetProjectedTexture() const { return mpt_ProjTexture0; }
  void SetProjectedTexture(RX3_Texture* texture) { ReplaceTexture(mpt_ProjTexture0, texture); }
  RX3_Texture* GetShapeTexture() const { return mpt_ProjTexture0; }
  void SetShapeTexture(RX3_Texture* texture) { ReplaceTexture(mpt_ProjTexture0, texture); }
  RX3_Texture* GetModulationTexture() const { return mpt_ProjTexture1; }
  void SetModulationTexture(RX3_Texture* texture) { ReplaceTexture(mpt_ProjTexture1, texture); }
  void DetachProjectedTextures() { mpt_ProjTexture0 = mpt_ProjTexture1 = nullptr; }
  // The animated texture (shown while its stamp equals the light's animation stamp; not
  // owned).
  RX3_LightAnimatedTexture* GetAnimatedTexture() const { return m_AnimatedTexture; }
  u32 GetAnimationStamp() const { return m_AnimationStamp; }
  void SetAnimatedTexture(RX3_LightAnimatedTexture* texture, u32 stamp) {
    m_AnimatedTexture = texture;
    m_AnimationStamp = stamp;
  }
  // The probes of a probe-volume light (not owned; kept in the probe record).
  const RX3_LightProbeSet* GetProbeSet() const { return mpt_Probe->set; }
  void SetProbeSet(const RX3_LightProbeSet* set) { mpt_Probe->set = set; }

  // The byte a texture projector names to be shaped by this (spot) light: the light's own
  // link identifier (set directly: property 140 is the light mask), or with fromTemplate the flag byte of the light's template.
  u8 GetProjectorLinkId(bool fromTemplate) const { return fromTemplate ? m_TemplateFlags : m_ProjectorLink; }
  void SetProjectorLinkId(u8 link) { m_ProjectorLink = link; }
  void SetTemplateFlags(u8 flags) { m_TemplateFlags = flags; }

  // ---- light-shaft data ----
  // The shaft parameters of a Spot or BoxDir light (in its type record): noise scale and
  // speed modulators and the shaft's intensity. Other types have none (zero).
  struct ShaftParams {
    f32 scale = 0.0f;
    f32 speed = 0.0f;
    f32 intensity = 0.0f;
  };
  void SetShaftParams(const ShaftParams& params);
  ShaftParams GetShaftParams() const;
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
  // The spot's inner angle; on a box light its shaft intensity.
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

  // ---- fields (the loader, the property commands and the passes read and write them) ----
  u8 mu8_Type = kTypeUnbounded;
  u8 mu8_Usage = 0;        // 1: not drawn; 2, 3: shadow combined with the lightmap shadows
  u8 mu8_ShadowLevel = 0;  // configured shadow quality: 0 low, 1 medium, 2 high
  s8 mi8_CurrentShadowLevel = 0;  // level used this frame, -1 = no shadow
  u8 mu8_ShadowMode = 2;          // 0 static and dynamic maps, 1 static only, 2 dynamic only
  f32 mf_ShadowFade = 1.0f;
  f32 mf_ShadowShadeA = 0.2f;
  f32 mf_ShadowShadeB = 0.33f;
  u32 mu32_Flags = kDefaultFlags;
  u32 mu32_Color = 0xFFFFFFu;  // 0x00RRGGBB
  u8 mu8_Mask = 1;
  u8 mu8_ShadowBlur = 64;  // 1/64 shadow texel
  f32 mf_Intensity = 1.0f;
  f32 m_normalAttFactor = 1.0f;
  RX3_ShadowMapSlot* mpt_DynamicShadowMap = nullptr;
  u32 mu32_EditableRenderMask = kDefaultEditableRenderMask;
  f32 mf_ShadowLodDist = 25.0f;
  f32 m_vsmEpsilon = 0.00001f;
  f32 m_vsmLightBleedingScale = 0.2f;
  RX3_ShadowMapSlot* mpt_StaticShadowMap = nullptr;
  RX3_Texture* mpt_ProjTexture0 = nullptr;
  RX3_Texture* mpt_ProjTexture1 = nullptr;
  u32 m_TextureDeliveries[kDeliveries] = {};
  RX3_LightPending* mpt_Pending = nullptr;
  RX3_LightProbeRecord* mpt_Probe = nullptr;

 private:
  bool PostWord(u32 id, u32 word, bool pending);
  // The live record as a layout, or null when the record does not have that layout (the
  // live record keeps the layout it was made with until it is replaced, so a type changed
  // in pending mode never has its live record read with the wrong layout).
  template <class Record>
  Record* RecordAs(u8 type0, u8 type1 = 0xFF) const {
    return (m_RecordType == type0 || m_RecordType == type1) ? static_cast<Record*>(mp_TypeRecord) : nullptr;
  }
  // Types whose records share a layout answer the same value.
  static u8 LayoutOf(u8 type) { return type == kTypeDirect ? kTypeOmni : type; }
  // Frees a record of that type, releasing its environment texture.
  static void FreeTypeRecord(u8 type, void*& record);
  // A zeroed record of the type; null when it stores none.
  static void* NewTypeRecord(u8 type);
  // Copies a record of the type: an environment copy has no cache entry and takes its own
  // texture reference. The target's old environment texture must have been released.
  static void CopyTypeRecord(u8 type, void* to, const void* from);
  // Makes the record (of recordType) a copy of from (of fromType).
  static void AssignTypeRecord(void*& record, u8& recordType, const void* from, u8 fromType);
  static void ReplaceTexture(RX3_Texture*& slot, RX3_Texture* texture);
  void FreePending();

  void* mp_TypeRecord = nullptr;
  u8 m_RecordType = kTypeUnbounded;  // the type whose layout mp_TypeRecord has
  bool m_Alive = true;
  RX3_LightAnimatedTexture* m_AnimatedTexture = nullptr;
  u32 m_AnimationStamp = 0;
  u8 m_ProjectorLink = 0;
  u8 m_TemplateFlags = 0;
  f32 m_DistanceFade = 1.0f;
  const RX3_Light* m_Template = nullptr;
};

// The global light block, built while statics are initialised.
extern RX3_Light RX3_GlobalLight;
