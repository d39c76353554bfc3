// "RX3_material_SmogQuorrel", volumes of smog drawn in the forward pass with "tech_3D" of
// "quorrel/smog.fx": one texture, a geometric noise animated by the material's own clock, a
// clip plane just in front of the camera, and a blend state of its own that keeps the
// maximum of the smog and the colour already drawn (alpha adds). A viewport whose render
// settings carry the smog debug bit draws it opaque with "SMOG_DEBUG" instead.
// The blend state comes from the device's state cache; the material holds one use of it
// from its reset on (a copy made without references shares the source's without a use).
// Threads: as every material (written by its set's loader, then under the renderer lock).
#pragma once

#include "contrib/rx3/sources/materials/rx3_material.h"

class GRD_BlendState;

class RX3_material_SmogQuorrel : public RX3_Material {
 public:
  using TextureRef = Keel::Ref32<RX3_Texture>;

  // The registrar's defines, in the order its Resolve looks them up.
  enum Define : u32 { kDefineDebug, kDefineNegative, kDefineSprite, kDefineGeomNoise, kDefineCount };
  static const char* const kDefineNames[kDefineCount];
  static constexpr u32 kComputeFlags = 0x802000;
  static constexpr u32 kFlagsToClear = 0x22;
  // Render-settings flag of the current viewport that draws smog for debugging.
  static constexpr u32 kViewportSmogDebug = 0x40000000;
  // Vertex registers: the clip plane, the noise row, the world and context matrices.
  static constexpr u32 kClipRegister = 15;
  static constexpr u32 kNoiseRegister = 16;
  static constexpr u32 kMatrixRegister = 20;
  // The clock wraps here, seconds.
  static constexpr f32 kClockWrap = 1000.0f;
  static constexpr f32 kInverseTwoPi = 0.15915494f;
  // How far the clip plane lies beyond the reference distance.
  static constexpr f32 kClipMargin = 0.01f;

  RX3_material_SmogQuorrel();
  // Drops a blend-state use Destroy did not release.
  ~RX3_material_SmogQuorrel() override;
  // The defaults, the blend state made when none is held, then the packets go.
  u32 ReleaseDrawPackets() override;
  // With a non-zero flag releases the texture through the texture table and the
  // material's use of its blend state; then frees the packets and deletes the material.
  void Destroy(u32 releaseFlag) override;
  // The base update, then on every call the clock advances by the renderer's frame time
  // (wrapping at 1000 s) and the clip plane and noise row are rewritten. 1 when it rebuilt.
  u32 UpdateDrawPackets() override;
  u32 ComputeFlags() override { return m_Flags = kComputeFlags; }
  u32 GetFlagsToClear() const override { return kFlagsToClear; }
  void Prepare() override;
  // The base copy; a copy that adds references takes one use of the source's blend state,
  // after giving up its own.
  u32 CopyFrom(const RX3_Material* source, u32 addReferences) override;
  u32 GetInstanceSize() const override { return sizeof(RX3_material_SmogQuorrel); }
  void CollectResources(PointerArray& resources) override;
  // Versions 0 to 3: the word, the mode (from 1), the texture, values 0 to 3 and the enable
  // word, the noise rate and scale (from 2; version 2 then skips 24 bytes) and the angle
  // (from 3). False when the stream ran short.
  bool Load(StreamReader& reader, const DataFileHeader& header) override;

  // The clip plane of the view being drawn: the reference axis A, and -(A . (P + A (h +
  // 0.01))) with the reference position P and distance h.
  static void ComputeClipPlane(f32 plane[4]);
  GRD_BlendState* GetBlendState() const { return m_Blend; }

  u32 m_Word = 0;  // stored only
  u32 m_Mode = 0;  // 1 negative, 2 sprite
  TextureRef m_Texture;
  u32 m_TextureEnable = 0;
  f32 m_Values[5] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f};  // stored only
  f32 m_NoiseRate = 0.5f;
  f32 m_NoiseScale = 0.5f;
  f32 m_Angle = 1.0f;
  f32 m_Clock = 0.0f;  // seconds

 protected:
  void BuildDrawPackets() override;
  // The value fields and the texture; the blend state is CopyFrom's.
  void CopyKindFields(const RX3_Material& source) override;

 private:
  void SetKindDefaults();
  // Makes the blend state through the state cache when none is held.
  void MakeBlendState();
  void ReleaseBlendState();
  void NoiseRow(f32 row[4], f32 clock) const;

  GRD_BlendState* m_Blend = nullptr;
  bool m_HoldsBlendUse = false;
};
