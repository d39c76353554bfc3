/*
 * Gives up an overlay packet's shared objects; cleared pointers make a second Release harmless.
 */
#include "engine/grd/grd_resources.h"

#include "engine/grd/grd_state.h"
#include "engine/grd/grd_texture.h"

void GRD_OverlayPacket::Release() {
  if (blend) blend->Release();
  if (sampler) sampler->Release();
  if (texture) texture->Release();
  blend = nullptr;
  sampler = nullptr;
  texture = nullptr;
}
