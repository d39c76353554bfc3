// The render-target pool: passes and effects borrow intermediate render targets by size,
// format, dimension kind and flags, and give them back when their part of the frame is
// done. Entries are kept per format (one node per format code, newest first) and live
// until a flush, so a steady frame allocates nothing. Pool textures carry the caller's
// texture flags OR 0x60000 (released without the resource loader; the entry owns the
// device texture). Labels ("RenderTargetID_" + purpose) are kept for inspection only.
//
// Threads: used by the thread that draws, under the renderer lock.
#pragma once

#include "engine/grd/grd_texture.h"
#include "keel/core/types.h"

class RX3_Texture;

// Changes (never to 0) whenever device resources are dropped or rebuilt; holders of cached
// device bindings compare it with the value they saw. 1 at start.
extern u32 RX3_ResourceStamp;
// Advances the stamp, skipping 0; answers the new value.
u32 RX3_AdvanceResourceStamp();

class RX3_RenderTargetPool {
 public:
  static constexpr u32 kMaxEntries = 200;
  static constexpr u32 kFormatCount = 37;
  static constexpr u32 kUsageCount = 4;     // device usages 0, 1, 2 and 4
  static constexpr u32 kPoolFlags = 0x60000;   // added to every pool texture's flags
  static constexpr u32 kMatchMask = 0x108002;  // texture flags that must match

  RX3_RenderTargetPool() = default;
  RX3_RenderTargetPool(const RX3_RenderTargetPool&) = delete;
  RX3_RenderTargetPool& operator=(const RX3_RenderTargetPool&) = delete;
  // Frees every entry as Flush does and advances RX3_ResourceStamp and the renderer's frame
  // counter (draw packets may hold pool textures).
  virtual ~RX3_RenderTargetPool();

  // Asks the device which format codes 0-36 it supports for usages 0, 1, 2 and 4 (nothing
  // is supported without a device).
  void Init();
  // Sets every owner slot still holding a pool texture to none, frees every texture and
  // node, and advances RX3_ResourceStamp and the renderer's frame counter, so that every
  // draw packet is rebuilt.
  void Flush();
  // A free texture of exactly that size, format, dimension kind, face count (6 for a cube
  // whatever is asked), level setting and flags under kMatchMask, or a new one. At 200
  // entries a free entry of the format is recycled; when the format has none the pool
  // grows past 200 (reported once) rather than leave a pass without a target. A device
  // texture that cannot be made leaves the texture without one; it is handed out all the
  // same. The owner slot (may be null) is cleared by Flush; the caller stores the answer.
  RX3_Texture* Acquire(const char* label, u32 userWord, u32 width, u32 height, u32 format, u32 textureFlags,
                       RX3_Texture** ownerSlot, u32 dimensionKind, u32 facesOrDepth, u32 levelSetting,
                       u32 filterBits);
  // Gives back the texture the slot points to and sets the slot to none (a texture that
  // is not in the pool only has the slot cleared). Nothing for a null slot.
  void Release(RX3_Texture** ownerSlot);

  // The device descriptor of a pool texture: the texture's size, format, dimension kind
  // and level count, with its flags (pool flags included) translated to descriptor bits;
  // flag 0x10000 gives no 0x20 on colour formats while the renderer's flags have 0x40 or
  // 0x8.
  static GRD_TextureDesc MakeDescriptor(const RX3_Texture& texture, u32 levelCount, u32 facesOrDepth,
                                        u32 rendererFlags);
  static bool IsDepthFormat(u32 format);

  u32 GetEntryCount() const { return m_EntryCount; }
  bool IsSupported(u32 format, u32 usageIndex) const {
    return format < kFormatCount && usageIndex < kUsageCount && m_Support[usageIndex][format] != 0;
  }
  // The label and user word of the entry that holds the texture in use; null / 0 otherwise.
  const char* GetLabel(const RX3_Texture* texture) const;
  u32 GetUserWord(const RX3_Texture* texture) const;

 private:
  struct Entry {
    RX3_Texture* texture;
    u8 acquired;
    u8 inUse;
    const char* label;
    u32 userWord;
    RX3_Texture** ownerSlot;
  };
  struct FormatNode {
    u16 count;
    u16 capacity;
    u8 format;
    Entry* entries;
    FormatNode* next;
  };

  FormatNode* FindNode(u32 format) const;
  const Entry* FindInUse(const RX3_Texture* texture) const;
  // Appends an empty entry, growing the node by 8; null when the storage cannot grow.
  Entry* AppendEntry(FormatNode* node);
  RX3_Texture* CreateTexture(u32 width, u32 height, u32 format, u32 textureFlags, u32 dimensionKind,
                             u32 facesOrDepth, u32 levelSetting, u32 filterBits);
  static void FreeEntryTexture(Entry& entry);
  void FreeAll();

  u8 m_Support[kUsageCount][kFormatCount] = {};
  FormatNode* m_Nodes = nullptr;
  u32 m_EntryCount = 0;
  bool m_ReportedOverflow = false;
};
