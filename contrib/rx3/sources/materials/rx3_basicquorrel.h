// "RX3_material_BasicQuorrel", the general surface material of "quorrel/basic.fx": it draws
// into the G-buffer ("tech_GBuffer") or, with a blend mode, in the forward pass with alpha
// blending ("tech_Forward", blend presets 37 to 40). Five texture groups: colour (sampler
// 0), normal (1), parameters (2), detail / lightmap (8) and a fifth carried but not drawn;
// per-instance colours, alpha testing and a rim term. Missing textures draw with the
// renderer's white, flat-normal and black built-ins.
// The side record read from files is owned by the material: made once, zeroed in place by
// every reset, copied by value and freed with the material.
// Threads: as every material (written by its set's loader, then under the renderer lock).
#pragma once

#include "contrib/rx3/sources/materials/rx3_material.h"
#include "contrib/rx3/sources/materials/rx3_quorrelgroup.h"

class RX3_material_BasicQuorrel : public RX3_Material {
 public:
  // The registrar's defines, in the order its Resolve looks them up.
  enum Define : u32 {
    kNormalMapBC5,
    kAlphaTest,
    kDxt1AlphaTest,
    kAlphaBlend,
    kInstanceColor,
    kInstanceColor2,
    kUV2Details,
    kBumpTexture,
    kDiffuseLighting,
    kSpecularLighting,
    kAO,
    kSelfIllum,
    kRim,
    kRimVertexNormal,
    kUV1Params,
    kDefineCount
  };
  static const char* const kDefineNames[kDefineCount];
  static constexpr u32 kTechniqueGBuffer = 0;
  static constexpr u32 kTechniqueForward = 1;

  // Settings bits.
  static constexpr u32 kInstanceColorBit = 0x1;
  static constexpr u32 kLegacyBit = 0x2;  // cleared in files before version 15
  static constexpr u32 kKeepSmogBit = 0x4;
  static constexpr u32 kKeepFogBit = 0x8;
  static constexpr u32 kAlphaTestBit = 0x40;
  static constexpr u32 kDiffuseLightingBit = 0x80;
  static constexpr u32 kSpecularLightingBit = 0x100;
  static constexpr u32 kKeepBoxEnvBit = 0x400;
  static constexpr u32 kUV2DetailsBit = 0x800;
  static constexpr u32 kRimBit = 0x1000;
  static constexpr u32 kRimVertexNormalBit = 0x2000;
  static constexpr u32 kInstanceColor2Bit = 0x8000;
  static constexpr u32 kDefaultSettings = 0xC00;

  // Groups and their samplers.
  static constexpr u32 kGroups = 5;
  enum Group : u32 { kGroupColour, kGroupNormal, kGroupParams, kGroupDetail, kGroupExtra };
  static constexpr u32 kSamplerDetail = 8;
  // Format codes of the normal-map and one-bit-alpha compressed formats.
  static constexpr u8 kFormatBC5 = 32;
  static constexpr u8 kFormatDxt1 = 9;
  // Blend presets of blend modes 1 to 4.
  static constexpr u32 kFirstForwardPreset = 37;
  static constexpr u32 kForwardModes = 4;
  // Pixel registers: colour, rim, alpha reference; instance colours.
  static constexpr u32 kColourRegister = 5;
  static constexpr u32 kInstanceColourRegister = 19;

  // Parameter ids.
  enum Param : u32 {
    kParamColour = 1,          // SetFloat4: group 0 values 0 to 3
    kParamGroupColour = 0x10000,
    kParamAlpha = 0x10006,     // group 0 value 3
    kParamIgnored = 0xD0001,   // SetFloat4 answers 0
    kParamInertFirst = 0xD0002,  // to 0xD0004: read as 0, not stored
    kParamInertLast = 0xD0004,
    kParamRimWidth = 0xD0005,
    kParamRimPower = 0xD0006,
    kParamRimBias = 0xD0007,
    kParamTint = 0xE0001,      // SetFloat4; 0xE0002 to 0xE0005 the components
  };

  // Read from files, copied and freed with the material; not drawn.
  struct SideRecord {
    u32 words[4];
    u32 last;
  };

  RX3_material_BasicQuorrel();
  ~RX3_material_BasicQuorrel() override;
  // The side record zeroed (made at the first reset), the defaults, then the packets go.
  u32 ReleaseDrawPackets() override;
  // With a non-zero flag and a renderer releases the five group textures through the
  // texture table; then frees the packets and deletes the material (and the side record).
  void Destroy(u32 releaseFlag) override;
  // Blend mode 0: 0x60; otherwise 0x20000008 with diffuse lighting, else 8; plus 1 with
  // alpha test.
  u32 ComputeFlags() override;
  u32 GetFlagsToClear() const override { return m_BlendMode == 0 ? 8u : 0x60u; }
  void Prepare() override;
  // With alpha test and group 0 used: the reference and group 0's texture, no stage.
  void GetAlphaTestInfo(RX3_AlphaTestInfo& info) const override;
  u32 GetInstanceSize() const override { return sizeof(RX3_material_BasicQuorrel); }
  // The group textures that are set, groups 0 to 4.
  void CollectResources(PointerArray& resources) override;
  // Versions 0 to 19. False when the stream ran short.
  bool Load(StreamReader& reader, const DataFileHeader& header) override;
  f32 GetFloat(u32 id) const override;
  u32 SetFloat(u32 id, f32 value) override;
  u32 SetFloat4(u32 id, f32 x, f32 y, f32 z, f32 w) override;

  const SideRecord* GetSideRecord() const { return m_Side; }

  u32 m_Settings = kDefaultSettings;
  u32 m_BlendMode = 0;  // 0 G-buffer; 1 to 4 forward with presets 37 to 40; others forward with preset 0
  u32 m_AOMode = 1;     // 0 none, 1 AO, 2 self-illumination, 3 both, more: self-illumination
  f32 m_AlphaReference = 0.5f;
  RX3_QuorrelTextureGroup m_Groups[kGroups];
  f32 m_RimWidth = 1.0f;
  f32 m_RimPower = 4.0f;
  f32 m_RimBias = 0.5f;
  f32 m_RimScale = 0.0f;
  f32 m_Tint[4] = {1.0f, 1.0f, 1.0f, 1.0f};

 protected:
  void BuildDrawPackets() override;
  // Invalidates the packets, then the value fields, the groups and the side record by value.
  void CopyKindFields(const RX3_Material& source) override;

 private:
  void SetKindDefaults();
  // The tint component or the float field of an id; null for ids of the base.
  f32* FloatField(u32 id);

  SideRecord* m_Side = nullptr;  // owned
};
