// A shader binding names the compiled vertex and pixel shader of one permutation. Setting
// a key resolves the pair through the shader cache and records the binding in the cache's
// binding table, so that the cache can re-resolve every live binding after programs are
// compiled or reloaded. A binding must be forgotten before its memory goes away.
// Threads: the thread that drives the device.
#pragma once

#include "engine/grd/grd_shaderkey.h"
#include "keel/core/types.h"
#include "keel/memory/ref32.h"

class GRD_Device;
class GRD_VertexShader;
class GRD_PixelShader;

class GRD_ShaderBinding {
 public:
  static constexpr u32 kFlagRegistered = 0x1;          // in the cache's binding table
  static constexpr u32 kFlagCompressedPosition = 0x2;  // a key used the compressed-position define
  static constexpr u32 kFlagNoTechnique = 0x4;  // the last key named no technique the cache holds

  // Builds the key (pixel high word cut to 20 bits, extra 0), resolves the pair and records
  // the binding with that key; flag 0x4 tells whether the cache holds no technique of the
  // key's effect and technique. 1 when the binding entered the table, 0 when it was there
  // already (or there is no shader cache to record it in).
  s32 SetKey(u32 effect, u32 technique, u32 vertexLow, u32 vertexHigh, u32 pixelLow, u32 pixelHigh);
  // Leaves the binding table; the flags stay as they are.
  void Forget();
  // A binding whose registered bit is clear is keyed again from the key the binding table
  // holds for it; one not in the table is left as it is.
  static void EnsureResolved(GRD_Device* device, GRD_ShaderBinding* binding);

  // 32-bit references: a binding sits inside draw packets, whose layout keeps it at 12 bytes.
  Keel::Ref32<GRD_VertexShader> m_VertexShader;
  Keel::Ref32<GRD_PixelShader> m_PixelShader;
  u32 m_Flags = 0;
};
static_assert(sizeof(GRD_ShaderBinding) == 12, "a shader binding is three words");

// A binding with the effect and technique it was made for.
struct GRD_TechniqueBinding {
  GRD_EffectID effect;
  GRD_TechniqueID technique;
  GRD_ShaderBinding binding;

  void Init() {
    effect = GRD_kNoEffect;
    technique = GRD_kNoTechnique;
    binding = GRD_ShaderBinding();
  }
};
static_assert(sizeof(GRD_TechniqueBinding) == 16, "a technique binding is 16 bytes");
