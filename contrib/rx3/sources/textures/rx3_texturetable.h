// The renderer's texture table: every registered texture has a slot (its stored slot,
// else the first free one; the table grows as needed). Textures are shared by use count
// through the resource loader; the last release unregisters and frees the texture. The
// needed list holds the slots of streamable textures that at least one user needs; the
// returned list the slots of needed textures handed back.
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

  // A streamable texture without a group got its first user: its slot joins the needed
  // list (once).
  static void AddNeeded(RX3_Texture* texture);
  // Its last user went: the slot leaves the needed list; a grouped texture leaves its group.
  static void RemoveNeeded(RX3_Texture* texture);
  // The texture's give-back: a needed texture's slot joins the returned list; any other
  // texture leaves its group.
  static void ReturnTexture(RX3_Texture* texture);
  static bool IsNeeded(const RX3_Texture* texture);
  static u32 GetNeededCount();
  static u32 GetReturnedCount();

  static u32 GetSlotCount();
  static RX3_Texture* GetAt(u32 slot);
  // Empties the table and its lists (the textures are not freed).
  static void Reset();
};

class RX3_TextureManager {
 public:
  // Bytes the device textures may take.
  static void SetMemoryBudget(u32 bytes, u32 reserved);
  static u32 GetMemoryBudget();
  // Frees the device texture of every registered texture (shutdown).
  static void ReleaseTextures();
};
