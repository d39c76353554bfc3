// The renderer's texture table: every registered texture has a slot (its stored slot,
// else the first free one; the table grows as needed). Textures are shared by use count
// through the resource loader; the last release unregisters and frees the texture.
// The texture manager keeps the memory budget and releases device textures at shutdown.
// Changes from the loading thread are made under the renderer lock.
#pragma once

#include "keel/core/types.h"

class RX3_Texture;

class RX3_TextureTable {
 public:
  // The slot given (the texture's own when it is free or already its own, else the first
  // free one); -1 when the table cannot grow.
  static s32 Register(RX3_Texture* texture);
  // Drops one use through the resource loader (the only use when no loader exists); at
  // the last one unregisters the texture and frees it. True when it was freed.
  static bool Release(RX3_Texture* texture);
  static void Unregister(RX3_Texture* texture);
  // Calls OnTableNotify(value) of every registered texture.
  static void ForEachTexture(u32 value);
  // Marks every registered texture from the first index on that has a file key but no
  // device texture as requested from the resource loader; answers how many.
  static u32 RequestMissingTextures(u32 firstIndex, u32 reserved);
  // The table's mode flag: set when the value is 1, cleared otherwise.
  static void SetModeFlag(u32 value);
  static bool GetModeFlag();

  static u32 GetSlotCount();
  static RX3_Texture* GetAt(u32 slot);
  // Empties the table (the textures are not freed).
  static void Reset();
};

class RX3_TextureManager {
 public:
  // Bytes the device textures may take.
  static void SetMemoryBudget(u32 bytes, u32 reserved);
  static u32 GetMemoryBudget();
  // Drops the device texture of every registered texture (shutdown).
  static void ReleaseTextures();
};
