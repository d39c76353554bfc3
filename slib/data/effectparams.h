// Effect parameter sets: the parameters a mix gives the effect of an aux bus (echo, reverb, EQ,
// none, flanger, distortion, compressor), one object per effect type holding the effect's block
// and the parameter controls that drive it. The mixer sets defaults, clears, copies, blends two
// sets by weights when mixes cross-fade, compares, and hands the block to the aux bus. Every
// block starts with the effect's level (i32, millibels). The operations walk the block by its
// layout: reals blend as reals, signed words round half away from zero, unsigned words and
// bytes truncate toward zero.
#pragma once

#include "keel/core/types.h"

class DataFileHeader;
class StreamReader;

namespace SLib {

class FieldReader;

// A parameter control: seven words, the third the reference of its curve.
struct ParameterControlDef {
  static constexpr u32 kCurveWord = 2;
  u32 words[7] = {};
};
static_assert(sizeof(ParameterControlDef) == 28, "a control record is seven words");

class EffectParams {
 public:
  // The size every set reports before its controls, and per control.
  static constexpr u32 kBaseSize = 188;
  static constexpr u32 kControlSize = 28;
  // Equal reals differ by at most this.
  static constexpr f32 kEqualTolerance = 1e-7f;
  // Chunk tags: the end of the stream, the control list (type 13 has its own).
  static constexpr u32 kEndTag = 0xFFFFFFFF;
  static constexpr u32 kControlListTag = 59986;
  static constexpr u32 kCompressorControlListTag = 43691;
  static constexpr u32 kNewestControlVersion = 2;

  EffectParams(s32 effectType, const char* blockLayout, u32 blockBytes)
      : type(effectType), m_Layout(blockLayout), m_BlockBytes(blockBytes) {}
  EffectParams(const EffectParams&) = delete;
  EffectParams& operator=(const EffectParams&) = delete;
  // Gives back each control's curve.
  virtual ~EffectParams();

  // The stored set: chunks (a u32 tag and its payload) up to the end tag 0xFFFFFFFF. A tag the
  // type does not list has no payload. 0 when the stream ends before the end tag or a control
  // has a version above 2, else 1. Type 3 reads nothing.
  virtual u32 Read(StreamReader& reader, DataFileHeader* file);
  // Every block field 0.
  void Clear();
  // Replaces the controls with clones of the other's (each curve with one more use) and copies
  // the block of a set of the same type.
  void CopyFrom(const EffectParams& other);
  // This block := A x a + B x b, field by field; the sets are of this one's type. Controls are
  // not blended.
  void Blend(f32 a, const EffectParams& setA, f32 b, const EffectParams& setB);
  // Same type, reals within 1e-7, integers equal.
  bool Equals(const EffectParams& other) const;
  s32 GetLevel() const;
  void SetLevel(s32 level);
  virtual void SetDefaults() = 0;
  u32 SizeOf() const { return kBaseSize + kControlSize * controlCount; }
  // The block the aux bus reads; null for a set without one.
  virtual void* GetBlock() = 0;
  const void* GetBlock() const { return const_cast<EffectParams*>(this)->GetBlock(); }

  s32 type;
  ParameterControlDef** controls = nullptr;
  u32 controlCount = 0;

 protected:
  void FreeControls();
  // One chunk of the type's stream; false for a tag the type does not list.
  virtual bool ReadChunk(FieldReader& in, u32 tag) = 0;
  // The parameter block of types 6, 7, 8 and 13: a version word, the six fields after the
  // level, then the level.
  void ReadSixFieldsThenLevel(FieldReader& in);
  void ReadLevel(FieldReader& in, const char* label);

 private:
  // The control list: a count and the controls; false when refused.
  bool ReadControls(FieldReader& in);
  static constexpr u32 kStoredControlBytes = 7 * 4 + 256;

  // One letter per field: 'f' f32, 'i' i32, 'u' u32, 'b' byte.
  const char* m_Layout;
  u32 m_BlockBytes;
};

struct EchoBlock {
  s32 level;
  f32 delay;
  f32 feedback;
};
static_assert(sizeof(EchoBlock) == 12, "the echo block is 12 bytes");

struct ReverbBlock {
  s32 level;
  u32 reflectionsDelay;
  u8 reverbDelay, rearDelay, positionLeft, positionRight, positionMatrixLeft, positionMatrixRight, earlyDiffusion,
      lateDiffusion, lowEQGain, lowEQCutoff, highEQGain, highEQCutoff;
  f32 roomFilterFreq, roomFilterMain, roomFilterHF, reflectionsGain, reverbGain, decayTime, density, roomSize;
};
static_assert(sizeof(ReverbBlock) == 52, "the reverb block is 52 bytes");

struct EqBand {
  f32 centre;
  s32 gain;
  f32 bandwidth;
};
struct EqBlock {
  s32 level;
  EqBand bands[4];
};
static_assert(sizeof(EqBlock) == 52, "the EQ block is 52 bytes");

struct FlangerBlock {
  s32 level;
  u32 waveform;
  s32 spare;
  f32 rate, mix, feedback, maxDelay;
};
static_assert(sizeof(FlangerBlock) == 28, "the flanger block is 28 bytes");

struct DistortionBlock {
  s32 level;
  f32 linearGain, quadraticGain, ceiling, floor, wetGain, dryGain;
};
static_assert(sizeof(DistortionBlock) == 28, "the distortion block is 28 bytes");

struct CompressorBlock {
  s32 level;
  f32 threshold, outputGain, riseTime, fallTime, slope, detectorTime;  // dB, dB, ms, ms, -, ms
};
static_assert(sizeof(CompressorBlock) == 28, "the compressor block is 28 bytes");

// Type 0.
class EchoParams final : public EffectParams {
 public:
  EchoParams() : EffectParams(0, "iff", sizeof(EchoBlock)) {}
  void SetDefaults() override { block = {0, 0.1f, 0.5f}; }
  void* GetBlock() override { return &block; }
  EchoBlock block = {};

 protected:
  bool ReadChunk(FieldReader& in, u32 tag) override;
};

// Type 1.
class ReverbParams final : public EffectParams {
 public:
  ReverbParams() : EffectParams(1, "iubbbbbbbbbbbbffffffff", sizeof(ReverbBlock)) {}
  void SetDefaults() override {
    block = {0, 5, 5, 5, 6, 6, 27, 27, 8, 8, 8, 4, 8, 4, 5000.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 100.0f, 100.0f};
  }
  void* GetBlock() override { return &block; }
  ReverbBlock block = {};
  // The older reverb record of stored versions 0 and 1 (18 words), reset by their chunk 59990.
  u32 olderRecord[18] = {};

 protected:
  bool ReadChunk(FieldReader& in, u32 tag) override;
};

// Type 2.
class EqParams final : public EffectParams {
 public:
  EqParams() : EffectParams(2, "ififfiffiffif", sizeof(EqBlock)) {}
  void SetDefaults() override {
    block = {0, {{100.0f, 0, 1.0f}, {800.0f, 0, 1.0f}, {2000.0f, 0, 1.0f}, {10000.0f, 0, 1.0f}}};
  }
  void* GetBlock() override { return &block; }
  EqBlock block = {};

 protected:
  bool ReadChunk(FieldReader& in, u32 tag) override;
};

// Type 3: no effect, no block.
class NoEffectParams final : public EffectParams {
 public:
  NoEffectParams() : EffectParams(3, "", 0) {}
  u32 Read(StreamReader&, DataFileHeader*) override { return 1; }
  void SetDefaults() override {}
  void* GetBlock() override { return nullptr; }

 protected:
  bool ReadChunk(FieldReader&, u32) override { return false; }
};

// Types 6 and 8: one layout, two sets of defaults.
class FlangerParams final : public EffectParams {
 public:
  explicit FlangerParams(s32 effectType) : EffectParams(effectType, "iuiffff", sizeof(FlangerBlock)) {}
  void SetDefaults() override { block = {0, 1, type == 6 ? 90 : 0, 1.1f, 0.4f, 0.25f, 0.05f}; }
  void* GetBlock() override { return &block; }
  FlangerBlock block = {};

 protected:
  bool ReadChunk(FieldReader& in, u32 tag) override;
};

// Type 7.
class DistortionParams final : public EffectParams {
 public:
  DistortionParams() : EffectParams(7, "iffffff", sizeof(DistortionBlock)) {}
  void SetDefaults() override { block = {0, 7.39f, 8.0f, 0.55f, 0.03f, 1.0f, 0.575f}; }
  void* GetBlock() override { return &block; }
  DistortionBlock block = {};

 protected:
  bool ReadChunk(FieldReader& in, u32 tag) override;
};

// Type 13.
class CompressorParams final : public EffectParams {
 public:
  CompressorParams() : EffectParams(13, "iffffff", sizeof(CompressorBlock)) {}
  void SetDefaults() override { block = {0, -10.0f, 10.0f, 0.26f, 0.32f, 0.1f, 5.4f}; }
  void* GetBlock() override { return &block; }
  CompressorBlock block = {};

 protected:
  bool ReadChunk(FieldReader& in, u32 tag) override;
};

// The set of a type (0, 1, 2, 3, 6, 7, 8 or 13) with its defaults; null for any other type.
EffectParams* CreateEffectParams(s32 type);
// A set of the same type copied from this one; null for null.
EffectParams* CloneEffectParams(const EffectParams* set);

}  // namespace SLib
