/*
 * Reads a texture group from a material file, requesting its texture by key, and passes that
 * texture to the texture table for registering and releasing.
 */
#include "contrib/rx3/sources/materials/rx3_quorrelgroup.h"

#include "contrib/rx3/sources/textures/rx3_filereader.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "contrib/rx3/sources/textures/rx3_texturetable.h"
#include "engine/base/loa/interface.h"

bool RX3_QuorrelTextureGroup::Load(RX3_FileReader& in, bool withValue4) {
  u32 key = 0;
  if (!in.U32(&key)) return false;
  if (key) {
    if (loa::Interface* loader = loa::GetInterface())
      loader->Request(key, reinterpret_cast<u32*>(&texture), &RX3_TextureLoader, 0, 1);
  }
  for (u32 i = 0; i < 4; ++i)
    if (!in.F32(&values[i])) return false;
  // Set before the optional read, so a file form without value 4 gives 1.0 whatever the group held
  // before.
  values[4] = 1.0f;
  if (withValue4 && !in.F32(&values[4])) return false;
  return in.U32(&enable);
}

void RX3_QuorrelTextureGroup::Register() const {
  if (texture) RX3_TextureTable::Register(texture.Get());
}

void RX3_QuorrelTextureGroup::Release() {
  if (texture) RX3_TextureTable::Release(texture.Get());
  texture = nullptr;
}
