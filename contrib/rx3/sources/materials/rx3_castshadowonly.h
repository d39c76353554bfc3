// "RX3_material_CastShadowOnly": geometry that is never seen but fills depth and casts
// shadows. The kind has no shader of its own (its registrar stays unresolved): its one
// packet carries effect 254 and technique 0, and the draw executor picks its own depth and
// shadow techniques. The packet sits in slots 0 and 1 (one reference each) and is listed
// twice, once for depth and once for shadows, with different flag bits cleared. With the
// alpha-test mode on, those passes test the alpha of the kind's one texture.
// Threads: as every material.
#pragma once

#include "contrib/rx3/sources/materials/rx3_material.h"

class RX3_material_CastShadowOnly : public RX3_Material {
 public:
  using TextureRef = Keel::Ref32<RX3_Texture>;

  // The executor's own depth and shadow techniques.
  static constexpr u8 kEffectByte = 254;
  static constexpr u8 kTechniqueByte = 0;
  static constexpr u32 kFlagsToClear = 8;
  // Bits the depth entry and the shadow entry drop from the flags word.
  static constexpr u32 kDepthEntryClear = 0x20;
  static constexpr u32 kShadowEntryClear = 0x48;

  RX3_material_CastShadowOnly();
  // The defaults, then the packets go.
  u32 ReleaseDrawPackets() override;
  // With the flag (and a renderer) releases the texture through the texture table.
  void Destroy(u32 releaseFlag) override;
  // 2 when slots 0 and 1 both hold the packet, otherwise 0.
  u32 GetDrawPacketCount() const override;
  // Builds when needed, then the packet twice (depth entry, shadow entry): 2, or 0.
  u32 GetDrawPackets(GRD_DrawPacket** packets, u32* flags) override;
  // 2, plus 1 in alpha-test mode 1.
  u32 ComputeFlags() override;
  u32 GetFlagsToClear() const override { return kFlagsToClear; }
  void Prepare() override;
  // Mode 1: {0.5, no stage, the texture, slot 0, scale 1.0}; otherwise no texture.
  void GetAlphaTestInfo(RX3_AlphaTestInfo& info) const override;
  u32 GetInstanceSize() const override { return sizeof(RX3_material_CastShadowOnly); }
  void CollectResources(PointerArray& resources) override;
  // Version (ignored), texture key, enable word, values 0 to 4, alpha-test mode.
  bool Load(StreamReader& reader, const DataFileHeader& header) override;

  u32 m_AlphaTestMode = 0;  // 1: alpha-tested depth and shadows
  TextureRef m_Texture;
  u32 m_TextureEnable = 0;             // stored only
  f32 m_Values[5] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f};  // stored only

 protected:
  void BuildDrawPackets() override;
  void CopyKindFields(const RX3_Material& source) override;

 private:
  void SetKindDefaults();
};
