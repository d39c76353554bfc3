// The extension kinds a scene object gets from its visual type's data: an oscillator that
// drives one component of the instance extra vector with a sine (kind 0), a blinker that
// alternates a half-sine between its y and z (kind 1) and the pair of vertex-colour layers
// the object draws with (kind 2). Also the object's skinning instance, the per-object state
// of a skin modifier.
// Threads: touched by the thread that holds the renderer lock or prepares drawing.
#pragma once

#include "contrib/rx3/sources/visuals/rx3_sceneobject.h"

class RX3_SkinModifier;

// The base of the loaded extension kinds: Load reads two words, the rest does nothing.
class RX3_ExtensionBase : public RX3_ObjectExtension {
 public:
  explicit RX3_ExtensionBase(u32 kind) : RX3_ObjectExtension(kind) {}
  bool Load(StreamReader& reader, const DataFileHeader& header) override;

  u8 flag = 1;
};

// Kind 0.
class RX3_ExtraOscillator final : public RX3_ExtensionBase {
 public:
  static constexpr u32 kKind = 0;
  RX3_ExtraOscillator();
  // The phase restarts from the renderer's clock plus the initial phase.
  void Refresh() override;
  // Steps the phase by the frame's delta and writes the component.
  void Prepare(RX3_SceneObject* object) override;
  // The phase moves with every frame, so the object is prepared every frame.
  bool NeedsPerFrameUpdate() const override { return true; }
  RX3_ObjectExtension* Clone() const override;
  void SetProperty(CommandRecord* record) override;
  void GetProperty(CommandRecord* record) override;
  bool Load(StreamReader& reader, const DataFileHeader& header) override;
  // The value at the current phase.
  f32 Value() const;

  u32 component = 0;  // 0 x, 1 y, 2 z; others drive nothing
  f32 speed = 1.0f;
  f32 minimum = 0.0f;
  f32 maximum = 1.0f;
  f32 initialPhase;
  f32 phase = 0.0f;
};

// Kind 1.
class RX3_ExtraBlinker final : public RX3_ExtensionBase {
 public:
  static constexpr u32 kKind = 1;
  RX3_ExtraBlinker() : RX3_ExtensionBase(kKind) {}
  // Draws a new initial phase and a speed in [0.75, 1.25], then restarts from the clock.
  void Refresh() override;
  void Prepare(RX3_SceneObject* object) override;
  bool NeedsPerFrameUpdate() const override { return true; }
  RX3_ObjectExtension* Clone() const override;
  void SetProperty(CommandRecord* record) override;
  void GetProperty(CommandRecord* record) override;
  bool Load(StreamReader& reader, const DataFileHeader& header) override;

  f32 speed = 1.0f;
  f32 initialPhase = 0.0f;
  f32 phase = 0.0f;
  u32 state = 0;  // non-zero: y gets the value, 0: z
};

// Kind 2: -1 is the renderer's default vertex-colour stream.
class RX3_VertexColorLayerPair final : public RX3_ExtensionBase {
 public:
  static constexpr u32 kKind = 2;
  static constexpr u32 kPassMaskBits = 0x80;
  RX3_VertexColorLayerPair() : RX3_ExtensionBase(kKind) {}
  RX3_ObjectExtension* Clone() const override;
  u32 GetPassMaskBits() const override { return kPassMaskBits; }
  void SetProperty(CommandRecord* record) override;
  void GetProperty(CommandRecord* record) override;
  bool Load(StreamReader& reader, const DataFileHeader& header) override;
  // Ids above the drawn geometric form's layer count become that count.
  void PostLoad(RX3_SceneObject* object) override;

  s32 firstLayer = -1;
  s32 secondLayer = -1;
};

// A new record of kind 0, 1 or 2; none for other kinds.
RX3_ObjectExtension* RX3_CreateObjectExtension(u32 kind);

// The object's skinning state: the bone matrices a skin modifier's palette combines.
struct alignas(16) RX3_SkinningInstance {
  static constexpr u8 kNoBone = 255;
  mth::Matrix44 matrix;
  mth::Vector3 offset = {0.0f, 0.0f, 0.0f};
  u32 active = 1;
  u32 boneCount = 0;
  u8* boneRemap = nullptr;  // 16-byte aligned, the palette's bone count rounded up to 16
  mth::Matrix44* firstMatrices = nullptr;  // boneCount each, not owned
  mth::Matrix44* secondMatrices = nullptr;

  RX3_SkinningInstance();
  void Clear();
  // Byte i for palette bone i: j - 1 for the first position j >= 1 of the bone's id in the
  // id table (count entries, position 0 not searched), 255 when the id is missing. False when the block cannot
  // be allocated (no remap then).
  bool BuildBoneRemap(const RX3_SkinModifier* skin, const u32* ids, u32 count);
  void ReleaseRemap();
  // Matrix i of the first table; false at or past the bone count.
  bool GetBoneMatrix(u32 i, mth::Matrix44& out) const;
  // The palette bone count the remap was built for.
  u32 remapCount = 0;
};
// A cleared instance in 16-byte aligned engine memory, and its release (remap included).
RX3_SkinningInstance* RX3_CreateSkinningInstance();
void RX3_DestroySkinningInstance(RX3_SkinningInstance* instance);
