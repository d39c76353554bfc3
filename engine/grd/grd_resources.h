// The small draw records the engine shell's overlays tie effects and techniques together
// with (shared state objects and a texture, released with the record). Main thread only.
// The renderer's draw packets are GRD_DrawPacket (grd_drawpacket.h).
#pragma once

#include "engine/grd/grd_shaderkey.h"

class GRD_BlendState;
class GRD_SamplerState;
class GRD_Texture;

// What one draw needs: effect and technique, a shared blend and sampler state object (one
// use of each held) and a texture (one reference held).
struct GRD_OverlayPacket {
  GRD_EffectID effect = GRD_kNoEffect;
  GRD_TechniqueID technique = GRD_kNoTechnique;
  GRD_BlendState* blend = nullptr;
  GRD_SamplerState* sampler = nullptr;
  GRD_Texture* texture = nullptr;

  // Drops the held uses and clears the pointers.
  void Release();
};
