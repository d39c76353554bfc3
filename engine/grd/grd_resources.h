// The effect and technique identifiers looked up by name, and the draw packets the
// engine shell's overlays tie them together with (shared state objects and a texture,
// released with the packet). Main thread only.
#pragma once

#include "engine/grd/grd_shaderkey.h"

class GRD_BlendState;
class GRD_SamplerState;
class GRD_Texture;

// Effects and techniques by name. Names compare with ASCII capitals lowered and '/'
// taken as '\'. Registration gives the next number; at most 255 effects and 15
// techniques per effect.
constexpr GRD_EffectID GRD_kNoEffect = 255;
constexpr GRD_TechniqueID GRD_kNoTechnique = 143;
GRD_EffectID GRD_RegisterEffect(const char* name);
GRD_TechniqueID GRD_RegisterTechnique(GRD_EffectID effect, const char* name);
// GRD_kNoEffect / GRD_kNoTechnique when unknown.
GRD_EffectID GRD_FindEffect(const char* name);
GRD_TechniqueID GRD_FindTechnique(GRD_EffectID effect, const char* name);
// Forgets every effect (shutdown).
void GRD_ClearEffects();

// What one draw needs: effect and technique, a shared blend and sampler state object (one
// use of each held) and a texture (one reference held).
struct GRD_DrawPacket {
  GRD_EffectID effect = GRD_kNoEffect;
  GRD_TechniqueID technique = GRD_kNoTechnique;
  GRD_BlendState* blend = nullptr;
  GRD_SamplerState* sampler = nullptr;
  GRD_Texture* texture = nullptr;

  // Drops the held uses and clears the pointers.
  void Release();
};
