// The texture group of the Quorrel material kinds: a texture, its enable word and five
// values whose meaning each kind gives per group. The basic and the effect kinds lay their
// groups out the same way and read them with the same file form.
// Threads: as the materials that hold it.
#pragma once

#include "keel/core/types.h"
#include "keel/memory/ref32.h"

class RX3_FileReader;
class RX3_Texture;

struct RX3_QuorrelTextureGroup {
  Keel::Ref32<RX3_Texture> texture;  // filled by the resource loader; null: none
  u32 enable = 0;
  f32 values[5] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f};

  void SetDefaults() { *this = RX3_QuorrelTextureGroup(); }
  // Enabled with a texture.
  bool IsUsed() const { return enable != 0 && texture; }
  // The texture key (requested through the resource loader with the texture loader; the
  // null key requests nothing), values 0 to 3, value 4 when the file has it (else 1.0)
  // and the enable word. False when the stream ran short.
  bool Load(RX3_FileReader& in, bool withValue4);
  // Registers the texture with the texture table when there is one.
  void Register() const;
  // Releases the texture through the texture table and forgets it.
  void Release();
};
static_assert(sizeof(RX3_QuorrelTextureGroup) == 28, "a Quorrel texture group is 28 bytes");
