// Shader identifiers and the 16-byte key of one shader permutation. An effect (one
// source file), a technique inside it and a set of defines are looked up once by name
// and then kept as small numbers; the key packs effect (7 bits), technique (4 bits), the
// stage bit, a 52-bit vertex define mask, a 52-bit pixel define mask and a 12-bit extra
// field that lookups ignore. The name lookups are in shaders/grd_effectdatabase.cpp.
#pragma once

#include <concepts>

#include "keel/core/types.h"

// The position of an effect in the effect database; 255 = unknown. Made from a name, it
// looks the effect up (case and slash direction do not matter).
struct GRD_EffectID {
  static constexpr u8 kNone = 255;
  static constexpr u8 kGlobalOnly = 254;  // to GRD_DefineMask: the global define tables only

  u8 value = kNone;

  constexpr GRD_EffectID() = default;
  template <std::integral T>
  constexpr GRD_EffectID(T id) : value(static_cast<u8>(id)) {}  // NOLINT: an identifier is a number
  explicit GRD_EffectID(const char* name);
  constexpr operator u8() const { return value; }  // NOLINT
};

// The position of a technique inside its effect; 143 = unknown. Made from an effect and a
// name, it looks the technique up (the name's case matters).
struct GRD_TechniqueID {
  static constexpr u8 kNone = 143;

  u8 value = kNone;

  constexpr GRD_TechniqueID() = default;
  template <std::integral T>
  constexpr GRD_TechniqueID(T id) : value(static_cast<u8>(id)) {}  // NOLINT
  GRD_TechniqueID(GRD_EffectID effect, const char* name);
  constexpr operator u8() const { return value; }  // NOLINT
};

constexpr GRD_EffectID GRD_kNoEffect = GRD_EffectID::kNone;
constexpr GRD_TechniqueID GRD_kNoTechnique = GRD_TechniqueID::kNone;

// A 64-bit define mask as two words; 0 = unknown define. Made from an effect and a name, it
// answers the bit of that define (the name's case matters), from the effect's own defines
// first, then from the vertex and pixel global define tables.
struct GRD_DefineMask {
  u32 low = 0;
  u32 high = 0;

  constexpr GRD_DefineMask() = default;
  constexpr GRD_DefineMask(u32 lowWord, u32 highWord) : low(lowWord), high(highWord) {}
  GRD_DefineMask(GRD_EffectID effect, const char* name);

  constexpr u64 Get() const { return (u64(high) << 32) | low; }
  constexpr bool IsEmpty() const { return (low | high) == 0; }
  constexpr bool operator==(const GRD_DefineMask& other) const = default;
  constexpr GRD_DefineMask operator|(const GRD_DefineMask& other) const {
    return {low | other.low, high | other.high};
  }
  GRD_DefineMask& operator|=(const GRD_DefineMask& other) {
    low |= other.low;
    high |= other.high;
    return *this;
  }
};

struct GRD_ShaderKey {
  static constexpr u32 kStageBit = 0x800;  // set by the shader cache for the pixel stage
  // A key holds technique positions 0 to 14; 15 is the none value. The none technique (143)
  // and every position that does not fit become it, and it names no technique of any
  // effect: a key never reaches the program of another technique of its effect.
  static constexpr u32 kNoTechnique = 15;

  u32 words[4];

  // word 0 = effect (7 bits) | technique (4 bits, kNoTechnique above 14) << 7 | vertex mask
  // low << 12, stage bit clear;
  // word 1 = vertex mask high << 12 | vertex mask low >> 20 (52 mask bits over words 0 and 1);
  // word 2 = pixel mask low; word 3 = extra (12 bits) << 20 | pixel mask high (20 bits).
  // The none key is Set(255, 143, 0, 0, 0, 0, 0).
  void Set(u32 effect, u32 technique, u32 vertexMaskLow, u32 vertexMaskHigh, u32 pixelMaskLow, u32 pixelMaskHigh,
           u32 extra);

  u32 GetEffect() const { return words[0] & 0x7F; }
  u32 GetTechnique() const { return (words[0] >> 7) & 0xF; }
  bool HasTechnique() const { return GetTechnique() != kNoTechnique; }
  bool IsPixelStage() const { return (words[0] & kStageBit) != 0; }
  // The 52-bit vertex define mask of words 0 and 1.
  u64 GetDefineMask() const { return ((u64(words[1]) << 32) | words[0]) >> 12; }
  // The 52-bit pixel define mask of words 2 and 3.
  u64 GetPixelDefineMask() const { return (u64(words[3] & 0xFFFFF) << 32) | words[2]; }
  u32 GetExtra() const { return words[3] >> 20; }
  bool operator==(const GRD_ShaderKey& other) const {
    return words[0] == other.words[0] && words[1] == other.words[1] && words[2] == other.words[2] &&
           words[3] == other.words[3];
  }
};
static_assert(sizeof(GRD_ShaderKey) == 16, "a shader key is four words");
