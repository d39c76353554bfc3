// Texture stages: the texture-coordinate transform of one texture a material samples, built
// from a stack of at most seven UV modifiers (scroll, scale, rotate, flip-book, wobbles) and
// an optional projected mapping that derives coordinates from a position. A stage is used
// two ways: exported into a draw packet's transform slot, where the device layer evaluates
// the animation at draw time from the shader time, or evaluated here on the CPU into a
// 2 x 4 matrix for kinds that upload their constants themselves.
// Modifiers are made by class name ("RX3_UVModifier_" + kind) when a stage record is read,
// or added through the stage's parameter values at run time.
// Threads: the thread that draws, or under the renderer lock.
#pragma once

#include "keel/core/types.h"

class StreamReader;
struct GRD_DrawPacket;
struct GRD_TextureSlot;
namespace mth {
struct Matrix44;
}

// One modifier of a stage's stack. Angles are in degrees, times in seconds.
class RX3_UVModifier {
 public:
  enum Kind : u8 {
    kTranslation = 1,
    kScale = 2,
    kRotation = 3,
    kTileAnimation = 4,
    kSinus = 5,
    kSinusRotation = 6,
    kSinusScale = 7,
  };
  static constexpr u32 kKindCount = 7;
  // Bit of the stage flags: the transform changes with time.
  static constexpr u32 kTimeDependent = 2;

  // A default modifier of the class name ("RX3_UVModifier_" + kind), or null for a name
  // that names no kind.
  static RX3_UVModifier* Create(const char* className);
  // A default modifier of the kind code (1 to 7), or null.
  static RX3_UVModifier* CreateKind(u32 kind);
  // The class name of a kind code, or null.
  static const char* ClassNameOf(u32 kind);

  virtual ~RX3_UVModifier() = default;
  // Bits ORed into the stage state after loading.
  virtual u32 GetStageFlags() const = 0;
  // Advances the animation once per frame number (a repeated number only multiplies) and
  // multiplies the modifier's transform into the two rows, acting after what they hold.
  virtual void Apply(f32 frameTime, u32 frameNumber, f32 matrix[2][4]) = 0;
  virtual const char* GetClassName() const = 0;
  // Recomputes the cached values from the parameters.
  virtual void Refresh() = 0;
  // The kind's defaults, then Refresh.
  virtual void Reset() = 0;
  // A new modifier with the same parameters and state.
  virtual RX3_UVModifier* Clone() const = 0;
  // The modifier's record: a version word (ignored), the enabled word, the kind's version
  // and its fields; ends with Refresh. False when the stream ran short.
  virtual bool Load(StreamReader& reader) = 0;
  // The eight floats the device layer evaluates for this kind.
  virtual void Export(f32 record[8]) const = 0;

  u32 m_Enabled = 1;
  u8 m_Kind;
  s32 m_LastFrame = -1;

 protected:
  explicit RX3_UVModifier(u8 kind) : m_Kind(kind) {}
  RX3_UVModifier(const RX3_UVModifier&) = default;
  RX3_UVModifier& operator=(const RX3_UVModifier&) = default;
  // True once per frame number: the caller then advances its animation.
  bool TakeFrame(u32 frameNumber);
  // The base part of the record and the kind's version; false when the stream ran short.
  bool LoadBase(StreamReader& reader, u32* kindVersion);
};

class RX3_UVModifier_Translation final : public RX3_UVModifier {
 public:
  static constexpr u32 kAnimateU = 1, kAnimateV = 2;
  struct Params {
    f32 uValue = 0.0f, vValue = 0.0f;
    u32 animation = 0;
    f32 uOffset = 0.0f, vOffset = 0.0f;
  };
  RX3_UVModifier_Translation() : RX3_UVModifier(kTranslation) {}
  u32 GetStageFlags() const override { return (p.animation & (kAnimateU | kAnimateV)) ? kTimeDependent : 0; }
  void Apply(f32 frameTime, u32 frameNumber, f32 matrix[2][4]) override;
  const char* GetClassName() const override { return "RX3_UVModifier_Translation"; }
  void Refresh() override;
  void Reset() override;
  RX3_UVModifier* Clone() const override { return new RX3_UVModifier_Translation(*this); }
  bool Load(StreamReader& reader) override;
  void Export(f32 record[8]) const override;
  Params p;
};

class RX3_UVModifier_Scale final : public RX3_UVModifier {
 public:
  struct Params {
    f32 uScale = 1.0f, vScale = 1.0f;
    f32 centreU = 0.0f, centreV = 0.0f;
    u32 options = 0;
  };
  RX3_UVModifier_Scale() : RX3_UVModifier(kScale) {}
  u32 GetStageFlags() const override { return p.options; }
  void Apply(f32 frameTime, u32 frameNumber, f32 matrix[2][4]) override;
  const char* GetClassName() const override { return "RX3_UVModifier_Scale"; }
  void Refresh() override {}
  void Reset() override;
  RX3_UVModifier* Clone() const override { return new RX3_UVModifier_Scale(*this); }
  bool Load(StreamReader& reader) override;
  void Export(f32 record[8]) const override;
  Params p;
};

class RX3_UVModifier_Rotation final : public RX3_UVModifier {
 public:
  static constexpr u32 kAnimated = 1;
  struct Params {
    f32 angle = 0.0f;  // the angle, or the angular speed when animated
    f32 centreU = 0.0f, centreV = 0.0f;
    u32 flags = 0;
    f32 current = 0.0f, sine = 0.0f, cosine = 1.0f;
  };
  RX3_UVModifier_Rotation() : RX3_UVModifier(kRotation) {}
  u32 GetStageFlags() const override { return (p.flags & kAnimated) ? kTimeDependent : 0; }
  void Apply(f32 frameTime, u32 frameNumber, f32 matrix[2][4]) override;
  const char* GetClassName() const override { return "RX3_UVModifier_Rotation"; }
  void Refresh() override;
  void Reset() override;
  RX3_UVModifier* Clone() const override { return new RX3_UVModifier_Rotation(*this); }
  bool Load(StreamReader& reader) override;
  void Export(f32 record[8]) const override;
  Params p;
};

// A flip-book over a sheet of tiles; the tile matrix's offsets (t03, t13) are the current
// tile's u and v offsets. Zero tiles count as one; a zero rate does not advance.
class RX3_UVModifier_TileAnimation final : public RX3_UVModifier {
 public:
  struct Params {
    u16 across = 4, down = 4;
    f32 rate = 2.0f;  // frames per second; negative plays backwards
    f32 timeToNext = 0.0f;
    f32 tile[2][4] = {};
  };
  RX3_UVModifier_TileAnimation() : RX3_UVModifier(kTileAnimation) { Refresh(); }
  u32 GetStageFlags() const override { return kTimeDependent; }
  void Apply(f32 frameTime, u32 frameNumber, f32 matrix[2][4]) override;
  const char* GetClassName() const override { return "RX3_UVModifier_TileAnimation"; }
  void Refresh() override;
  void Reset() override;
  RX3_UVModifier* Clone() const override { return new RX3_UVModifier_TileAnimation(*this); }
  bool Load(StreamReader& reader) override;
  void Export(f32 record[8]) const override;
  f32 GetUOffset() const { return p.tile[0][3]; }
  f32 GetVOffset() const { return p.tile[1][3]; }
  Params p;

 private:
  void Step();
};

class RX3_UVModifier_Sinus final : public RX3_UVModifier {
 public:
  struct Params {
    f32 uAmplitude = 1.0f, uFrequency = 1.0f, vAmplitude = 1.0f, vFrequency = 1.0f;
    f32 time = 0.0f;
    f32 uOffset = 0.0f, vOffset = 0.0f;
  };
  RX3_UVModifier_Sinus() : RX3_UVModifier(kSinus) { Refresh(); }
  u32 GetStageFlags() const override { return kTimeDependent; }
  void Apply(f32 frameTime, u32 frameNumber, f32 matrix[2][4]) override;
  const char* GetClassName() const override { return "RX3_UVModifier_Sinus"; }
  void Refresh() override;
  void Reset() override;
  RX3_UVModifier* Clone() const override { return new RX3_UVModifier_Sinus(*this); }
  bool Load(StreamReader& reader) override;
  void Export(f32 record[8]) const override;
  Params p;
};

// Wobbles about a centre; unlike Rotation the centre is not added back.
class RX3_UVModifier_SinusRotation final : public RX3_UVModifier {
 public:
  struct Params {
    f32 amplitude = 1.0f, frequency = 1.0f;
    f32 centreU = 0.5f, centreV = 0.5f;
    f32 time = 0.0f;
    f32 current = 0.0f, sine = 0.0f, cosine = 1.0f;
  };
  RX3_UVModifier_SinusRotation() : RX3_UVModifier(kSinusRotation) { Refresh(); }
  u32 GetStageFlags() const override { return kTimeDependent; }
  void Apply(f32 frameTime, u32 frameNumber, f32 matrix[2][4]) override;
  const char* GetClassName() const override { return "RX3_UVModifier_SinusRotation"; }
  void Refresh() override;
  void Reset() override;
  RX3_UVModifier* Clone() const override { return new RX3_UVModifier_SinusRotation(*this); }
  bool Load(StreamReader& reader) override;
  void Export(f32 record[8]) const override;
  Params p;
};

class RX3_UVModifier_SinusScale final : public RX3_UVModifier {
 public:
  struct Params {
    f32 uAmplitude = 1.0f, vAmplitude = 1.0f, uFrequency = 1.0f, vFrequency = 1.0f;
    f32 centreU = 0.0f, centreV = 0.0f;
    f32 time = 0.0f;
    f32 uScale = 1.0f, vScale = 1.0f;
  };
  RX3_UVModifier_SinusScale() : RX3_UVModifier(kSinusScale) { Refresh(); }
  u32 GetStageFlags() const override { return kTimeDependent; }
  void Apply(f32 frameTime, u32 frameNumber, f32 matrix[2][4]) override;
  const char* GetClassName() const override { return "RX3_UVModifier_SinusScale"; }
  void Refresh() override;
  void Reset() override;
  RX3_UVModifier* Clone() const override { return new RX3_UVModifier_SinusScale(*this); }
  bool Load(StreamReader& reader) override;
  void Export(f32 record[8]) const override;
  Params p;
};

// Embedded in its material; owns its modifiers.
class RX3_TextureStage {
 public:
  static constexpr u32 kMaxModifiers = 7;
  // State bits.
  static constexpr u32 kDirty = 1;      // the matrix must be recomputed
  static constexpr u32 kAnimated = 2;   // animated or projected: recomputed every frame
  static constexpr u8 kProjectedMapping = 1;
  // Projection sources (low nibble of the projection code).
  enum Source : u8 { kSourceIdentity, kSourceView, kSourceViewSecond, kSourceBone };
  // The last class name of old records: its data is skipped, no modifier is made.
  static constexpr const char* kFixedStepTileName = "RX3_UVModifier_TileAnimationFixedDT";
  static constexpr u32 kFixedStepTileBytes = 20;
  static constexpr u32 kClassNameSize = 64;

  RX3_TextureStage() { Init(); }
  ~RX3_TextureStage() { FreeModifiers(); }
  RX3_TextureStage(const RX3_TextureStage&) = delete;
  RX3_TextureStage& operator=(const RX3_TextureStage&) = delete;

  // State 1, identity matrix, no mapping, no projection, no modifiers (those held are
  // forgotten, not deleted: call FreeModifiers first on a used stage).
  void Init();
  // The stage record. False when the stream ran short or a class name names no modifier
  // kind (reported; the stage keeps the modifiers read before it and reading stops, as the
  // size of an unknown record is not known). Modifiers past seven are read and dropped.
  bool Load(StreamReader& reader);
  // Copies the state, the matrices, mapping, projection code, bone index and the modifiers
  // (cloned).
  void CopyFrom(const RX3_TextureStage& other);
  void FreeModifiers();
  // Appends a default modifier of the class name; null (nothing added) when the stage holds
  // seven or the name names no kind.
  RX3_UVModifier* AddModifier(const char* className);
  RX3_UVModifier* FindModifier(u32 kind) const;
  // Each modifier's Refresh.
  void RefreshModifiers();

  // The CPU path: identity, every enabled modifier in order (frame time and number from the
  // renderer), then the projection when the mapping is projected. A bone-projected stage
  // takes bones[bone index] (identity when the object has no such bone). Clears kDirty.
  void Evaluate(const mth::Matrix44* bones = nullptr, u32 boneCount = 0);
  // The same with an explicit frame time and number.
  void EvaluateAt(f32 frameTime, u32 frameNumber, const mth::Matrix44* bones, u32 boneCount);
  bool NeedsEvaluate() const { return (m_State & (kDirty | kAnimated)) != 0; }
  // Writes the stage into a transform slot of a draw packet (device-layer layout).
  void ExportTransform(GRD_TextureSlot& slot) const;
  // 0x80 when projected with a source other than the view matrix, or for the code 0x31.
  u32 GetProjectionFlag() const;
  bool IsProjected() const { return m_MappingMode == kProjectedMapping; }

  // Parameter values (the low 16 bits of a stage parameter id): 1 when the value is known
  // to the operation, even without a modifier of its kind, 0 otherwise.
  u32 SetInt(u32 value, s32 number);
  u32 SetFloat(u32 value, f32 number);
  u32 SetFloat2(u32 value, f32 first, f32 second);
  u32 GetFloat(u32 value, f32* number) const;

  u32 GetModifierCount() const { return m_Count; }
  RX3_UVModifier* GetModifier(u32 index) const { return index < m_Count ? m_Modifiers[index] : nullptr; }

  u32 m_State;
  f32 m_Matrix[2][4];      // u row and v row: u' = m00 u + m01 v + m03
  f32 m_Projection[4];     // first column of the projection source, then 1.0
  u8 m_MappingMode;
  u8 m_ProjectionCode;     // low nibble source, high nibble axis mode (0x00 to 0x30)
  u8 m_BoneIndex;

 private:
  // The parameter's modifier of the kind (the first), or null.
  template <typename Kind>
  Kind* Find(u32 kind) const {
    return static_cast<Kind*>(FindModifier(kind));
  }
  // The float of a parameter value in the first modifier of its kind (owner set), or null.
  f32* FloatField(u32 value, RX3_UVModifier** owner) const;
  static bool IsFloatValue(u32 value);
  // Appends a default modifier of the kind when the stage has none of it.
  void EnsureKind(u32 kind);
  void Project(const mth::Matrix44* bones, u32 boneCount);

  u8 m_Count;
  RX3_UVModifier* m_Modifiers[kMaxModifiers];
};

// Writes the stage into transform slot n of the packet and raises its used-slot count;
// false (nothing written) when the packet has no slot n.
bool RX3_WritePacketUVTransform(GRD_DrawPacket* packet, const RX3_TextureStage& stage, u32 slot);
