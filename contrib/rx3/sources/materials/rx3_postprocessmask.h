// "RX3_material_PostProcessMask": draws an object into the post-process mask image with
// "tech_RenderMask" of "postprocess/LDRBloom_3DPass.fx". Each colour channel of the mask
// carries the strength of one post effect (red colour remap, green box blur, blue full-
// screen colour); a mode per channel says what the object writes there (1 full, 2 none, for
// blue also 3 and 4), and the material raises request bits in the current view's mask-
// request word that tell the post chain which effects use the mask. Its flags word
// (0x80000) puts it on the view's post-process mask list.
// The instance holds seventeen shared blend states of the device's state cache, one use
// each: sixteen colour-write masks for the channel sets and the special blue blend of mode 4.
// A rebuild only picks one.
// Threads: as every material.
#pragma once

#include "contrib/rx3/sources/materials/rx3_material.h"
#include "contrib/rx3/sources/materials/rx3_texturestage.h"

class GRD_BlendState;

class RX3_material_PostProcessMask : public RX3_Material {
 public:
  using TextureRef = Keel::Ref32<RX3_Texture>;

  static constexpr u32 kTechnique = 0;
  static constexpr u32 kSampler = 3;
  static constexpr u32 kVertexRegister = 6;
  static constexpr u32 kDataBytes = 8;
  // Flags words: the reset's, the enabled answer and the mask-list bit.
  static constexpr u32 kResetFlags = 0x80000;
  static constexpr u32 kEnabledFlags = 0x80080;
  static constexpr u32 kMaskListFlag = 0x80000;
  static constexpr u32 kFlagsToClear = 2;
  // Write-mask states 0 to 15 by channel set (bit 0 red ... bit 3 alpha), then the special one.
  static constexpr u32 kWriteMaskStates = 16;
  static constexpr u32 kSpecialState = 16;
  static constexpr u32 kStates = 17;
  // Parameter id: SetInt, enabled = value != 0.
  static constexpr u32 kParamEnabled = 0x1000001;
  // Mask-request bits of the view.
  enum Request : u32 {
    kRequestRedFull = 0x1,
    kRequestRedNone = 0x2,
    kRequestGreenFull = 0x4,
    kRequestGreenNone = 0x8,
    kRequestBlueFull = 0x10,
    kRequestBlueNone = 0x20,
    kRequestBlueSpecial = 0x40,
  };

  RX3_material_PostProcessMask();
  // Gives back the blend states still held, then the base.
  ~RX3_material_PostProcessMask() override;

  // The defaults (the texture reference stays), the stage initialised, flags word 0x80000,
  // the blend states built (those already held are kept), then the packets go.
  u32 ReleaseDrawPackets() override;
  // With the flag releases the mask texture; gives back the blend states (cleared, so the
  // destructor gives back nothing twice); frees the stage's modifiers; then the base.
  void Destroy(u32 releaseFlag) override;
  // The base update, then the mask requests into the current view's word, on every call.
  u32 UpdateDrawPackets() override;
  // Enabled: 0x80080; otherwise the flags word without 0x80000.
  u32 ComputeFlags() override;
  u32 GetFlagsToClear() const override { return kFlagsToClear; }
  void Prepare() override;
  void RefreshUVModifiers() override { m_Stage.RefreshModifiers(); }
  u32 GetInstanceSize() const override { return sizeof(RX3_material_PostProcessMask); }
  void CollectResources(PointerArray& resources) override;
  bool Load(StreamReader& reader, const DataFileHeader& header) override;
  u32 SetInt(u32 id, s32 value) override;

  static RX3_MatTemplate* FindTemplate();
  // What the modes give: vertex register 6, the channel set and whether the special state
  // is used.
  struct Channels {
    f32 values[4];
    u32 set;
    bool special;
  };
  Channels ComputeChannels() const;
  // The requests written over the word r.
  u32 ApplyRequests(u32 r) const;
  GRD_BlendState* GetState(u32 index) const { return index < kStates ? m_States[index] : nullptr; }

  TextureRef m_Texture;  // loaded, registered and collected; never bound
  RX3_TextureStage m_Stage;
  u32 m_GreenMode = 0;
  u32 m_RedMode = 0;
  u32 m_BlueMode = 0;
  u32 m_Enabled = 1;

 protected:
  void BuildDrawPackets() override;
  // The modes, enabled word and the stage with its modifiers cloned; each instance keeps
  // its own blend-state uses.
  void CopyKindFields(const RX3_Material& source) override;

 private:
  void SetKindDefaults();
  void MakeStates();
  void ReleaseStates();

  GRD_BlendState* m_States[kStates] = {};
};
