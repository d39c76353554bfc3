// The draw packets the engine shell's overlays tie effects and techniques together with
// (shared state objects and a texture, released with the packet). Main thread only.
#pragma once

#include "engine/grd/grd_shaderkey.h"

class GRD_BlendState;
class GRD_SamplerState;
class GRD_Texture;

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
