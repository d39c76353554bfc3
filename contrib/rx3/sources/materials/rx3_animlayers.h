// "RX3_material_AnimLayers": up to four texture layers that "tech_MatAnimLayers" combines
// with per-layer colour and alpha operations. Each layer plays a small keyframe animation of
// its colour and of its texture-coordinate transform (offset, scale about a pivot, rotation
// about a centre), can step through a texture atlas blending consecutive frames, and can
// take its coordinates from a planar projection of the object- or world-space position.
// The layers' clocks advance once per renderer frame by the frame time, inside
// UpdateDrawPackets, which then rewrites the packet's constants (17 vertex registers from
// 17, 9 pixel registers from 4) and its planar record in place.
// Threads: as every material.
#pragma once

#include "contrib/rx3/sources/materials/rx3_material.h"

namespace mth {
struct Matrix44;
}

// One keyframe of a layer: 64 bytes of floats.
struct RX3_AnimLayerKey {
  f32 time = 0.0f;  // seconds from the start of the layer's cycle
  f32 factor = 1.0f;
  f32 atlasPhase = 0.0f;  // 0..1 over the whole atlas
  f32 colour[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  f32 offset[2] = {0.0f, 0.0f};
  f32 scale[2] = {1.0f, 1.0f};
  f32 scalePivot[2] = {0.5f, 0.5f};
  f32 rotation = 0.0f;  // turns
  f32 rotationCentre[2] = {0.5f, 0.5f};
};
static_assert(sizeof(RX3_AnimLayerKey) == 64, "a layer key is 64 bytes");

// One layer with its own keys (engine allocator) and clock.
class RX3_AnimLayer {
 public:
  RX3_AnimLayer();
  ~RX3_AnimLayer();
  RX3_AnimLayer(const RX3_AnimLayer&) = delete;
  RX3_AnimLayer& operator=(const RX3_AnimLayer&) = delete;

  // Replaces the keys by count default keys; false (no keys) when memory runs out.
  bool ResizeKeys(u32 count);
  void FreeKeys();
  // Every field of the source, with a copy of its keys.
  void CopyFrom(const RX3_AnimLayer& source);
  bool HasKeys() const { return m_Keys && m_KeyCount > 0; }
  RX3_AnimLayerKey* GetKeys() const { return m_Keys; }

  // Moves the clock to t and the cursor from the current key: times past the last key (the
  // cycle length) wrap; a cycle length of 0 or less pins the clock to 0 on the last key. A
  // layer with one key, or none, stays at time 0.
  void Advance(f32 t);
  // The key at the layer's time: every field after the time linear between the current key
  // and the next, the time the layer's. A layer without keys answers a default key.
  RX3_AnimLayerKey Sample() const;
  // The atlas counts used: below 1 counts as 1.
  s32 Columns() const { return m_AtlasColumns > 0 ? m_AtlasColumns : 1; }
  s32 Rows() const { return m_AtlasRows > 0 ? m_AtlasRows : 1; }
  bool IsWorldPlanar() const { return m_PlanarKind >= 4 && m_PlanarKind <= 6; }
  bool BlendsAtlas() const { return m_AtlasAnimation && m_AtlasBlend; }

  Keel::Ref32<RX3_Texture> m_Texture;
  u32 m_ColourOps = 1;
  u32 m_AlphaOps = 2;
  u16 m_KeyCount = 0;
  u16 m_CurrentKey = 0;
  f32 m_Time = 0.0f;
  u32 m_Enabled = 0;
  u32 m_AtlasAnimation = 0;
  u32 m_AtlasBlend = 1;
  s32 m_AtlasColumns = 1;
  s32 m_AtlasRows = 1;
  u32 m_PlanarKind = 0;  // 0 texture coordinates; 1..3 object space, 4..6 world space
  f32 m_Tint[4] = {1.0f, 1.0f, 1.0f, 1.0f};

 private:
  RX3_AnimLayerKey* m_Keys = nullptr;
};

// The layer transforms, free of any material state.
namespace RX3_AnimLayerMath {
// The UV matrix of a key (row vectors, (u, v, 0, 1) x M): translation, then rotation about
// the rotation centre, then scale about the pivot.
void KeyMatrix(const RX3_AnimLayerKey& key, mth::Matrix44& out);
// The axis matrix of planar kinds 1..6 (identity for others): 1 and 4 take u from z and v
// from x, 2 and 5 u from x and v from z, 3 and 6 u from x and v from y.
void PlanarMatrix(u32 kind, mth::Matrix44& out);
// Atlas frame of a phase over columns x rows: the frame's scale-and-offset matrix, the
// frame number and the blend towards the next frame.
struct AtlasFrame {
  s32 frame;
  f32 blend;
  f32 originU, originV;
};
AtlasFrame FindAtlasFrame(f32 phase, s32 columns, s32 rows);
void AtlasMatrix(const AtlasFrame& frame, s32 columns, s32 rows, mth::Matrix44& out);
// The layer's full matrix at its key: planar axes, key transform and the atlas columns.
// Answers the atlas blend value (0 without atlas animation).
f32 LayerMatrix(const RX3_AnimLayer& layer, const RX3_AnimLayerKey& key, mth::Matrix44& out);
}  // namespace RX3_AnimLayerMath

class RX3_material_AnimLayers : public RX3_Material {
 public:
  static constexpr u32 kLayers = 4;
  // The registrar's defines, in the order its Resolve looks them up.
  enum Define : u32 {
    kDefineDepthBiased,
    kDefineBasicNearFade,
    kDefineSphericNearFade,
    kDefineAngularNearFade,
    kDefineColour0Op0,  // layer 0: two colour operations
    kDefineColour1Op0 = kDefineColour0Op0 + 2,  // layers 1..3: four each
    kDefineAlpha1Op0 = kDefineColour1Op0 + 12,  // layers 1..3: two each
    kDefineLayer0TexAnim = kDefineAlpha1Op0 + 6,
    kDefineLayer0Planar = kDefineLayer0TexAnim + 4,
    kDefineEnvMap = kDefineLayer0Planar + 4,
    kDefineCount
  };
  static const char* const kDefineNames[kDefineCount];

  static constexpr u32 kDefaultBlendPreset = 1;
  static constexpr u32 kBlendPresetForDefault = 18;  // what blend preset 1 draws with
  static constexpr u32 kEnvSampler = 4;
  static constexpr u32 kSamplers = 5;
  static constexpr u32 kVertexStart = 17;
  static constexpr u32 kVertexRows = 17;
  static constexpr u32 kPixelStart = 4;
  static constexpr u32 kPixelRows = 9;
  static constexpr u32 kDepthBiasRegister = 33;
  static constexpr u32 kEnvRegister = 12;
  static constexpr u32 kNearFadeBytes = 20;
  static constexpr u32 kPlanarBytes = 272;
  static constexpr u32 kBaseDataBytes = 8;

  // The constant block of the packet.
  struct Constants {
    f32 vertex[kVertexRows][4];
    f32 pixel[kPixelRows][4];
  };

  RX3_material_AnimLayers();
  // Frees the four key arrays (the layers' own destructors).
  ~RX3_material_AnimLayers() override;

  // The instance fields back to their defaults (the layers' keys, clocks and other fields
  // stay), then the packets go.
  u32 ReleaseDrawPackets() override;
  // With the flag (and a renderer) releases the four layer textures and the environment
  // texture through the texture table, clearing each; then the base.
  void Destroy(u32 releaseFlag) override;
  // Once per renderer frame: the layers' clocks advance by the frame time and the packet's
  // constants and planar record are rewritten in place. A stale packet is rebuilt on any
  // call. Answers the base update's result.
  u32 UpdateDrawPackets() override;
  // 0x800800 when transparent, else 0x800008.
  u32 ComputeFlags() override;
  // Registers the layer textures and the environment texture with the texture table.
  void Prepare() override;
  u32 GetInstanceSize() const override { return sizeof(RX3_material_AnimLayers); }
  // Each layer texture when set, then the environment texture.
  void CollectResources(PointerArray& resources) override;
  // Versions 0 to 5. False when the stream ran short; a key count beyond what the stream
  // still holds is reported and ends the read there.
  bool Load(StreamReader& reader, const DataFileHeader& header) override;

  // The constant block and the planar record (entries for world-planar layers) of now.
  void ComputeConstants(Constants& out, void* planarRecord) const;
  // Whether layer i takes part: layer 0 always, layers 1..3 when enabled.
  bool IsLayerOn(u32 i) const { return i == 0 || m_Layers[i].m_Enabled != 0; }

  u32 m_Fogged = 1;
  u32 m_Transparent = 0;
  u32 m_BlendPreset = kDefaultBlendPreset;
  RX3_AnimLayer m_Layers[kLayers];
  u32 m_LastUpdateFrame = ~0u;
  u32 m_DepthBiased = 0;
  u32 m_BasicNearFade = 0;
  u32 m_SphericNearFade = 0;
  u32 m_AngularNearFade = 0;
  f32 m_DepthBias = 0.01f;
  f32 m_BasicNearFadeDistance = 0.0f;
  f32 m_SphericNearFadeValue = 1.0f;
  f32 m_AngularNearFadeValue = 0.0f;
  u32 m_EnvMapOn = 1;
  Keel::Ref32<RX3_Texture> m_EnvTexture;
  f32 m_EnvTint[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  f32 m_EnvIntensity = 1.0f;

 protected:
  void BuildDrawPackets() override;
  // The instance fields and each layer with its own copy of the source's keys; references
  // are the base's to add.
  void CopyKindFields(const RX3_Material& source) override;

 private:
  void SetKindDefaults();
  bool LoadLayer(StreamReader& reader, DataFileHeader* header, u32 version, RX3_AnimLayer& layer);
  bool UsesEnvMap() const { return m_EnvMapOn && m_EnvTexture; }
  bool AnyWorldPlanar() const;
  bool AnyNearFade() const { return m_BasicNearFade || m_SphericNearFade || m_AngularNearFade; }
  // Overwrites the packet's constants and replaces its planar record.
  void WriteConstants(GRD_DrawPacket* packet) const;

  bool m_BlendReported = false;
};
