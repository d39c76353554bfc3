// Shader identifiers and the 16-byte key of one shader permutation: effect (7 bits),
// technique (4 bits), the stage bit, a 52-bit vertex define mask, a 52-bit pixel define
// mask and a 12-bit extra field that lookups ignore.
#pragma once

#include "keel/core/types.h"

using GRD_EffectID = u8;     // position of an effect in the effect database
using GRD_TechniqueID = u8;  // position of a technique inside its effect

struct GRD_ShaderKey {
  static constexpr u32 kStageBit = 0x800;  // set by the shader cache for the pixel stage

  u32 words[4];

  // word 0 = effect (7 bits) | technique (4 bits) << 7 | mask low << 12, stage bit clear;
  // word 1 = mask high << 12 | mask low >> 20 (52 mask bits over words 0 and 1);
  // word 2 = extra; word 3 = value B (12 bits) << 20 | value A (20 bits).
  void Set(u32 effect, u32 technique, u32 maskLow, u32 maskHigh, u32 extra, u32 valueA, u32 valueB);

  u32 GetEffect() const { return words[0] & 0x7F; }
  u32 GetTechnique() const { return (words[0] >> 7) & 0xF; }
  // The 52-bit define mask of words 0 and 1.
  u64 GetDefineMask() const { return ((u64(words[1]) << 32) | words[0]) >> 12; }
  bool operator==(const GRD_ShaderKey& other) const {
    return words[0] == other.words[0] && words[1] == other.words[1] && words[2] == other.words[2] &&
           words[3] == other.words[3];
  }
};
static_assert(sizeof(GRD_ShaderKey) == 16, "a shader key is four words");
