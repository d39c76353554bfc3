// The renderer's texture table: every texture that may need a device texture has a slot
// (its stored slot, else the first free one; the array grows by half, 200 when empty) and
// stores the slot number. RequestMissingTextures has the images of textures without a
// device texture loaded through the resource loader, uploads them and frees the source
// images, in batches when asked. Textures are shared by use count through the resource
// loader; the last release unregisters the texture and frees it. The table keeps the
// textures with a dynamic source and drives those sources at fixed points of the frame,
// and tracks which streamable textures are needed: the needed list (slots of textures at
// least one user needs), the returned list (needed textures handed back) and the unneeded
// set (residency-managed textures no user needs, ascending).
// The texture manager keeps the memory budget and releases device textures at shutdown.
//
// Threads: everything runs on the thread that holds the renderer lock (the main thread
// during loading steps, the render thread during frames); the table has no lock of its own.
#pragma once

#include "keel/core/types.h"

class RX3_Texture;

class RX3_TextureTable {
 public:
  static constexpr u32 kReservedSlots = 200;
  // Slot numbers are 16-bit with 0xFFFF for none: at most this many slots.
  static constexpr u32 kMaxSlots = 0xFFFF;

  // Gives the texture a slot: its stored slot when below the count (whatever that slot
  // holds is replaced), else the first free one, else a new one. A texture that newly takes
  // the slot loses its device texture (remade by RequestMissingTextures), joins the dynamic
  // textures when it has flag 0x8 and sets the dirty flag. Answers the slot; -1 for null,
  // and when the array cannot grow (the texture then stays unregistered, reported once).
  static s32 Register(RX3_Texture* texture);
  // Drops one use through the resource loader (the only use when no loader exists); at
  // the last one unregisters the texture and frees it. True when it was freed.
  static bool Release(RX3_Texture* texture);
  // One more use through the resource loader, for a second holder of the texture (nothing
  // for null or without a loader).
  static void AddRef(RX3_Texture* texture);
  // Release for a holder's pointer, which is then null.
  static void ReleaseHeld(RX3_Texture*& held) {
    if (held) Release(held);
    held = nullptr;
  }
  // Takes the texture out of the dynamic textures and, when it holds a slot, out of the
  // needed, returned and unneeded lists (giving up its residency when it streams) and
  // frees the slot.
  static void Unregister(RX3_Texture* texture);
  // Calls OnTableNotify(value) of every registered texture.
  static void ForEachTexture(u32 value);
  // Walks the slots from start: each texture without a device texture (and not a shared
  // target) has its image requested through the resource loader when it has none, then is
  // uploaded and its image freed. With a budget, answers the slot index at which the
  // budget ran out (call again from there); after a whole walk clears the dirty flag and
  // answers 0. Start 0 applies the skip-mips setting first.
  static u32 RequestMissingTextures(u32 start, u32 budget);
  // With the skip-mips setting non-zero, each registered texture skips min(setting, its
  // level count - 1) levels.
  static void ApplySkipMips();
  // Makes the slot capacity exactly 200 (the count is cut to 200 when larger).
  static void Reserve();
  // Drops the device texture of every registered texture with flag 0x80000.
  static void ReleaseSharedDeviceTextures();
  // The table's mode flag: set when the value is 1, cleared otherwise.
  static void SetMode(u32 value);
  static bool GetModeFlag();

  // A streamable texture without a group got its first user: a residency-managed one
  // leaves the unneeded set and is made resident; any other joins the needed list (once).
  static void AddNeeded(RX3_Texture* texture);
  // Its last user went: a residency-managed texture joins the unneeded set; any other
  // leaves the needed list and, when grouped, its group (the grouped count drops, not
  // below 0).
  static void RemoveNeeded(RX3_Texture* texture);
  // The texture's give-back: a needed texture's slot joins the returned list; any other
  // texture leaves its group.
  static void ReturnTexture(RX3_Texture* texture);
  // Shutdown: every needed texture leaves its group; slots of gone textures leave the
  // list; the grouped count becomes 0.
  static void ReleaseNeeded();
  static bool IsNeeded(const RX3_Texture* texture);
  static u32 GetNeededCount();
  static u32 GetReturnedCount();
  static u32 GetUnneededCount();
  // The unneeded slot at the index (ascending order); 0xFFFF past the end.
  static u16 GetUnneeded(u32 index);
  // A texture joined a group that the table counts; RemoveNeeded uncounts it.
  static void CountGroupedTexture();
  static s32 GetGroupedCount();

  // Dynamic-source hooks, over the dynamic textures in order.
  // Start of a scene: every source's updated flag is cleared.
  static void ClearSourcesUpdated();
  // Before the views: sources whose texture has a device texture (or that draw into a
  // shared target) update, unless once-per-frame and already updated.
  static void UpdateSourcesBeforeViews();
  // End of the deferred frame: sources whose texture has a device texture.
  static void UpdateSourcesAfterFrame();
  // Each view's close.
  static void FinishSources();
  // 0 at the renderer's frame reset, 1 when worlds change.
  static void NotifyDynamicTextures(u32 value);
  static u32 GetDynamicCount();

  static u32 GetSlotCount();
  static u32 GetCapacity();
  static RX3_Texture* GetAt(u32 slot);
  // Times a texture took a slot number other than the one it held, less unregistrations.
  static s16 GetRegistrationCount();
  static bool IsDirty();
  // Seconds spent: whole walks, skip mips, resource requests, image frees, uploads.
  struct Timings {
    f32 walk, skipMips, requests, frees, uploads;
  };
  static Timings GetTimings();
  // Empties the table and its lists and frees the slot array (the textures are not freed).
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
