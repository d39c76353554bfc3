// The extension kinds a scene object gets from its visual type's data: an oscillator that
// drives one component of the instance extra vector with a sine (kind 0), a blinker that
// alternates a half-sine between its y and z (kind 1) and the pair of vertex-colour layers
// the object draws with (kind 2). Also the object's skinning instance, the per-object state
// of a skin modifier.
// Threads: touched by the thread that holds the renderer lock or prepares drawing.
#pragma once

#include "contrib/rx3/sources/visuals/rx3_sceneobject.h"
#include "contrib/rx3/sources/visuals/rx3_skinninginstance.h"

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
