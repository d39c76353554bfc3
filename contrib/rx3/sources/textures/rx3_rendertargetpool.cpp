/*
 * Lends render-target textures, reusing an idle one that matches and making one otherwise. Acquire
 * finds the list of the format, picks or appends an entry and marks it with the borrower's data;
 * Release only takes the mark off, so the texture waits for the next borrower. Flush and the
 * destructor free everything through FreeAll, then advance the resource stamp and the frame
 * counter so that users of the old textures can notice.
 */
#include "contrib/rx3/sources/textures/rx3_rendertargetpool.h"

#include <cstring>

#include "contrib/rx3/sources/textures/rx3_rendererstate.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "engine/base/memory/allocator.h"
#include "engine/grd/grd_rendererwords.h"
#include "engine/grd/grd_textures.h"
#include "keel/core/debugoutput.h"

u32 RX3_ResourceStamp = 1;

u32 RX3_AdvanceResourceStamp() {
  // Zero is skipped when the counter wraps, so a holder may use 0 for a stamp it has not taken
  // yet.
  if (++RX3_ResourceStamp == 0) RX3_ResourceStamp = 1;
  return RX3_ResourceStamp;
}

namespace {

// Device usages by table index: the last index, 3, stands for usage 4. IsSupported takes the
// index, not the usage.
constexpr u32 kUsages[RX3_RenderTargetPool::kUsageCount] = {0, 1, 2, 4};
constexpr u32 kEntryGrowth = 8;

}  // namespace

RX3_RenderTargetPool::~RX3_RenderTargetPool() {
  FreeAll();
  RX3_AdvanceResourceStamp();
  RX3_AdvanceFrameCounter();
}

void RX3_RenderTargetPool::Init() {
  GRD_Device* device = GRD_GetDevice();
  for (u32 u = 0; u < kUsageCount; ++u)
    for (u32 f = 0; f < kFormatCount; ++f) m_Support[u][f] = device && device->CheckTextureFormat(f, kUsages[u]) ? 1 : 0;
}

void RX3_RenderTargetPool::Flush() {
  FreeAll();
  RX3_AdvanceResourceStamp();
  RX3_AdvanceFrameCounter();
}

bool RX3_RenderTargetPool::IsDepthFormat(u32 format) {
  return format == 7 || format == 8 || format == 12 || format == 13 || format == 23;
}

// Starts from the base bits and adds one descriptor bit group per texture flag. For example a
// depth format with flags 0x70000 gives 3, then 0x40, then 0x20, so 0x63; a colour format with the
// same flags and renderer flag 0x8 stays at 3.
GRD_TextureDesc RX3_RenderTargetPool::MakeDescriptor(const RX3_Texture& texture, u32 levelCount, u32 facesOrDepth,
                                                     u32 rendererFlags) {
  const u32 flags = texture.GetFlags();
  const u32 format = texture.GetFormat();
  const bool depthFormat = IsDepthFormat(format);
  u32 d = (flags & 0x100000) ? 0x20000003u : 3u;
  if (depthFormat) d |= (flags & 0x10000) && (flags & 0x2000) ? 0xC0u : 0x40u;
  if (flags & 0x2) d |= 0x10000000u;
  if ((flags & 0x10000) && (depthFormat || !(rendererFlags & 0x48))) d |= 0x20u;
  if (flags & 0x1000) d |= 0x400u;
  if (flags & 0x8000) d |= 0x800u;
  if (flags & 0x10000000) d |= 0x100u;
  if (flags & 0x80000000u) d |= 0x8u;
  // The two flags exclude each other in the descriptor: when both are set, 0x100 wins.
  if (flags & 0x100) d |= 0x40000000u;
  else if (flags & 0x200) d |= 0x80000000u;
  if (flags & 0x20000000) d |= 0x4000u;
  u32 faces = 1, depth = 1;
  const u8 kind = texture.GetDimensionKind();
  // One argument serves two meanings: slices for a volume, faces for a cube or face-locked
  // texture. For other kinds it is ignored and both counts stay 1.
  if (kind == RX3_kDimVolume) depth = facesOrDepth;
  else if (kind == RX3_kDimCube || kind == RX3_kDimFaceLocked) faces = facesOrDepth;
  return {d, texture.GetWidth(), texture.GetHeight(), GRD_TexFormatWord(levelCount, faces, depth, format), 0};
}

RX3_RenderTargetPool::FormatNode* RX3_RenderTargetPool::FindNode(u32 format) const {
  for (FormatNode* node = m_Nodes; node; node = node->next)
    if (node->format == format) return node;
  return nullptr;
}

RX3_RenderTargetPool::Entry* RX3_RenderTargetPool::AppendEntry(FormatNode* node) {
  if (node->count == node->capacity) {
    // The capacity is stored in 16 bits, so growth stops while the sum still fits: 65527 + 8 is
    // 65535, the largest value it can hold.
    if (node->capacity > 0xFFFF - kEntryGrowth) return nullptr;
    const u32 capacity = node->capacity + kEntryGrowth;
    // Growing may move the array, so an Entry pointer taken from this node earlier must not be
    // used after this call.
    void* grown = mem::AllocatorRealloc(node->entries, capacity * static_cast<u32>(sizeof(Entry)), 8);
    if (!grown) return nullptr;
    node->entries = static_cast<Entry*>(grown);
    node->capacity = static_cast<u16>(capacity);
  }
  Entry* entry = &node->entries[node->count++];
  *entry = {};
  ++m_EntryCount;
  return entry;
}

RX3_Texture* RX3_RenderTargetPool::CreateTexture(u32 width, u32 height, u32 format, u32 textureFlags,
                                                 u32 dimensionKind, u32 facesOrDepth, u32 levelSetting,
                                                 u32 filterBits) {
  auto* texture = new RX3_Texture();
  texture->SetFormat(static_cast<u8>(format));
  texture->SetDimensionKind(static_cast<u8>(dimensionKind));
  texture->SetFlags(textureFlags | kPoolFlags);
  texture->SetSize(static_cast<u16>(width), static_cast<u16>(height));
  texture->SetFilterBits(filterBits, 0);
  texture->SetMipMode(static_cast<u8>(levelSetting));
  texture->SetMaxLevelCount(static_cast<u8>(levelSetting));
  // A level setting of 0 asks for the full chain, for example 6 levels for 64 by 32. GetMaxLevels
  // reads the size, dimension kind and mip mode, so these must be set before this line.
  const u32 levels = levelSetting ? levelSetting : texture->GetMaxLevels();
  GRD_TextureDesc desc = MakeDescriptor(*texture, levels, facesOrDepth, RX3_RendererSettingsFlags());
  if (GRD_Texture* device = GRD_CreateTexture(&desc)) texture->SetDeviceTexture(device);
  return texture;
}

RX3_Texture* RX3_RenderTargetPool::Acquire(const char* label, u32 userWord, u32 width, u32 height, u32 format,
                                           u32 textureFlags, RX3_Texture** ownerSlot, u32 dimensionKind,
                                           u32 facesOrDepth, u32 levelSetting, u32 filterBits) {
  FormatNode* node = FindNode(format);
  if (!node) {
    node = new FormatNode{0, 0, static_cast<u8>(format), nullptr, m_Nodes};
    m_Nodes = node;
  }
  // GetFaceCount answers 6 for a cube, so with any other number the match below would fail and
  // each request would make a new texture.
  if (dimensionKind == RX3_kDimCube) facesOrDepth = 6;

  Entry* entry = nullptr;
  for (u32 i = 0; i < node->count && !entry; ++i) {
    Entry& e = node->entries[i];
    const RX3_Texture* t = e.texture;
    if (e.inUse || !t) continue;
    if (t->GetWidth() == width && t->GetHeight() == height && t->GetDimensionKind() == dimensionKind &&
        t->GetFaceCount() == facesOrDepth && t->GetMipMode() == levelSetting &&
        (t->GetFlags() & kMatchMask) == (textureFlags & kMatchMask))
      entry = &e;
  }

  if (!entry) {
    if (m_EntryCount >= kMaxEntries) {
      // At the limit the first idle entry of this format gives up its texture, whatever its size,
      // and the entry itself is used again, so the count does not rise.
      for (u32 i = 0; i < node->count && !entry; ++i)
        if (!node->entries[i].inUse) entry = &node->entries[i];
      if (entry) {
        if (entry->texture) entry->texture->Release(false);
        entry->texture = nullptr;
      } else if (!m_ReportedOverflow) {
        m_ReportedOverflow = true;
        Keel::DebugPrintDefault("[RX3]Render-target pool: %u entries in use, growing past %u (\"%s\")\n",
                                m_EntryCount, kMaxEntries, label ? label : "");
      }
    }
    if (!entry) entry = AppendEntry(node);
    if (!entry) return nullptr;
    entry->texture =
        CreateTexture(width, height, format, textureFlags, dimensionKind, facesOrDepth, levelSetting, filterBits);
  }

  entry->acquired = 1;
  entry->inUse = 1;
  entry->label = label;
  entry->userWord = userWord;
  entry->ownerSlot = ownerSlot;
  // The sampler also depends on the global quality settings, which may have changed while the
  // texture lay idle; a state that still fits is kept.
  entry->texture->UpdateSampler();
  return entry->texture;
}

void RX3_RenderTargetPool::Release(RX3_Texture** ownerSlot) {
  if (!ownerSlot) return;
  RX3_Texture* texture = *ownerSlot;
  *ownerSlot = nullptr;
  if (!texture) return;
  // The device may have changed the texture's format code: every node is searched.
  for (FormatNode* node = m_Nodes; node; node = node->next) {
    for (u32 i = 0; i < node->count; ++i) {
      Entry& e = node->entries[i];
      // An idle entry is passed over even when its texture matches, so giving back a texture twice
      // through two slots changes nothing the second time.
      if (e.texture != texture || !e.inUse) continue;
      e.inUse = 0;
      e.label = nullptr;
      e.ownerSlot = nullptr;
      return;
    }
  }
}

const RX3_RenderTargetPool::Entry* RX3_RenderTargetPool::FindInUse(const RX3_Texture* texture) const {
  for (FormatNode* node = m_Nodes; node; node = node->next)
    for (u32 i = 0; i < node->count; ++i)
      if (node->entries[i].texture == texture && node->entries[i].inUse) return &node->entries[i];
  return nullptr;
}

const char* RX3_RenderTargetPool::GetLabel(const RX3_Texture* texture) const {
  const Entry* e = FindInUse(texture);
  return e ? e->label : nullptr;
}

u32 RX3_RenderTargetPool::GetUserWord(const RX3_Texture* texture) const {
  const Entry* e = FindInUse(texture);
  return e ? e->userWord : 0;
}

void RX3_RenderTargetPool::FreeEntryTexture(Entry& entry) {
  RX3_Texture* texture = entry.texture;
  if (!texture) return;
  if (entry.inUse && entry.ownerSlot) {
    // The borrower may have put another texture in its slot since; only a slot that still points
    // here is cleared.
    if (*entry.ownerSlot == texture) *entry.ownerSlot = nullptr;
    entry.inUse = 0;
  }
  // The device texture is fetched and detached first, because Release(false) below deletes the
  // texture object that refers to it.
  if (GRD_Texture* device = texture->GetDeviceTexture()) {
    texture->ReleaseDeviceTexture();
    device->Release();
  }
  texture->Release(false);
  entry.texture = nullptr;
}

void RX3_RenderTargetPool::FreeAll() {
  while (FormatNode* node = m_Nodes) {
    // The list head moves on before the node is deleted, since the next pointer is lost with it.
    m_Nodes = node->next;
    for (u32 i = 0; i < node->count; ++i) FreeEntryTexture(node->entries[i]);
    if (node->entries) mem::AllocatorFree(node->entries);
    delete node;
  }
  m_EntryCount = 0;
}
