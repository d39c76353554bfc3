// "RX3_material_LDRBloom": draws an object into the bloom effect's batch image, tinted by its
// colour and intensity, with "tech_RenderBloom3D" of "postprocess/LDRBloom_3DPass.fx". Its
// flags word (0x100000) puts it on the view's bloom-batch list. One packet (slot 0): the
// texture (or the renderer's default texture) at sampler 2, colour x intensity at vertex
// register 7 and the stage's coordinate transform. Unlike the other kinds it skips the
// common packet finish: the packet draws whatever the hidden option says, carries no tag
// record and records no build frame.
// Threads: as every material.
#pragma once

#include "contrib/rx3/sources/materials/rx3_material.h"
#include "contrib/rx3/sources/materials/rx3_texturestage.h"

class RX3_material_LDRBloom : public RX3_Material {
 public:
  using TextureRef = Keel::Ref32<RX3_Texture>;

  static constexpr u32 kTechnique = 0;
  static constexpr u32 kSampler = 2;
  static constexpr u32 kVertexRegister = 7;
  static constexpr u32 kComputeFlags = 0x100000;
  static constexpr u32 kFlagsToClear = 2;
  // Parameter ids.
  static constexpr u32 kParamColour = 0xA0001;     // SetFloat4: x, y, z, w to components 2, 1, 0, 3
  static constexpr u32 kParamIntensity = 0xA0002;  // GetFloat, SetFloat

  RX3_material_LDRBloom();
  ~RX3_material_LDRBloom() override;

  // The defaults (the texture reference stays), the stage initialised, then the packets go.
  u32 ReleaseDrawPackets() override;
  // With the flag (and a renderer present) releases the texture through the texture table;
  // frees the stage's modifiers; then the base.
  void Destroy(u32 releaseFlag) override;
  u32 ComputeFlags() override { return m_Flags = kComputeFlags; }
  u32 GetFlagsToClear() const override { return kFlagsToClear; }
  void Prepare() override;
  // The stage must be recomputed; then the base.
  void InvalidateDrawPackets() override;
  void RefreshUVModifiers() override { m_Stage.RefreshModifiers(); }
  u32 GetInstanceSize() const override { return sizeof(RX3_material_LDRBloom); }
  void CollectResources(PointerArray& resources) override;
  // False when the stream ran short or the stage could not be read.
  bool Load(StreamReader& reader, const DataFileHeader& header) override;
  f32 GetFloat(u32 id) const override;
  u32 SetFloat(u32 id, f32 value) override;
  u32 SetFloat4(u32 id, f32 x, f32 y, f32 z, f32 w) override;

  static RX3_MatTemplate* FindTemplate();

  TextureRef m_Texture;
  RX3_TextureStage m_Stage;
  f32 m_Colour[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  f32 m_Intensity = 1.0f;
  u32 m_TextureEnabled = 0;

 protected:
  void BuildDrawPackets() override;
  // The colour, intensity and enable word; the stage with its modifiers cloned.
  void CopyKindFields(const RX3_Material& source) override;

 private:
  void SetKindDefaults();
};
