/*
 * Packs blend, depth-stencil and sampler settings into bit fields, translates them to Direct3D 9
 * values and shares the translated objects through hash tables. A caller fills a description and
 * passes it to the cache, where Find hashes its raw bytes: a hit gains a use, a miss runs a
 * constructor that does the whole translation. Codes outside the translation tables fall back to a
 * fixed value instead of failing. Callers hand back their use with Release, and the cache drops
 * its own when destroyed.
 */
#include "engine/grd/grd_state.h"

#include <cstring>
#include <type_traits>

#include "engine/base/containers/oneatatimehash.h"
#include "engine/base/memory/allocator.h"
#include "engine/grd/grd_texture.h"
#include "platform/d3d9/d3d9types.h"

using namespace pd3d9;

u32 GRD_OneAtATimeHash(const void* bytes, u32 size) { return OneAtATimeHash(bytes, size); }

// ---- descriptions ----

void GRD_BlendDesc::UpdateFactorBit() {
  const u32 cs = ColorSource(), cd = ColorDestination(), as = AlphaSource(), ad = AlphaDestination();
  // Colour codes 10 and 11 and alpha codes 6 and 7 are the blend-factor entries of ColorFactor and
  // AlphaFactor, so this test must change with those tables. Alpha codes count even while separate
  // alpha is off.
  const bool uses = cs == 10 || cs == 11 || cd == 10 || cd == 11 || as == 6 || as == 7 || ad == 6 || ad == 7;
  words[0] = uses ? (words[0] | kUsesFactor) : (words[0] & ~kUsesFactor);
}

void GRD_BlendDesc::SetBlendEnable(bool enable) {
  words[0] = enable ? (words[0] | 0xF) : (words[0] & ~0xFu);
  UpdateFactorBit();
}

void GRD_BlendDesc::SetColorBlend(u32 operation, u32 source, u32 destination, u32 extra) {
  // The old fields are cleared because the new ones are ORed in. Operation 0, source 4 and
  // destination 5 add 0x540, which GRD_BlendState turns into ADD, SRCALPHA and INVSRCALPHA.
  words[0] &= ~(0xFF0u | (0x7u << 20) | (0x7u << 26));
  words[0] |= ((source & 0xF) << 4) | ((destination & 0xF) << 8) | ((operation & 0x7) << 20) | ((extra & 0x7) << 26);
  UpdateFactorBit();
}

void GRD_BlendDesc::SetAlphaBlend(u32 operation, u32 source, u32 destination) {
  words[0] &= ~(0xFF000u | (0x7u << 23));
  words[0] |= ((source & 0xF) << 12) | ((destination & 0xF) << 16) | ((operation & 0x7) << 23) | kSeparateAlpha;
  UpdateFactorBit();
}

void GRD_BlendDesc::SetWriteMask(u32 mask) {
  words[1] = (words[1] & ~0xFFFFu) | (mask & 0xFFFF);
  UpdateFactorBit();
}

void GRD_DepthStencilDesc::Init(bool depthTest, bool depthWrite) {
  // 0x7010 puts 7, always pass, in the compare field and leaves the stencil operations at 0, which
  // is keep. A real depth comparison needs SetDepthCompare after this call, since the whole word
  // is overwritten.
  word = 0x7010u | (depthTest ? 1u : 0u) | (depthWrite ? 2u : 0u);
  stencilCompare = 7;
  backPass = backFail = backDepthFail = 0;
  backCompare = 7;
  readMask = 0xFF;
  writeMask = 0xFF;
  reference = 0;
}

// ---- translation to Direct3D values ----

namespace {

u32 ColorFactor(u32 code) {
  static const u32 kTable[12] = {
      D3DBLEND_ZERO,      D3DBLEND_ONE,          D3DBLEND_SRCCOLOR,    D3DBLEND_INVSRCCOLOR,
      D3DBLEND_SRCALPHA,  D3DBLEND_INVSRCALPHA,  D3DBLEND_DESTCOLOR,   D3DBLEND_INVDESTCOLOR,
      D3DBLEND_DESTALPHA, D3DBLEND_INVDESTALPHA, D3DBLEND_BLENDFACTOR, D3DBLEND_INVBLENDFACTOR};
  return code < 12 ? kTable[code] : D3DBLEND_ONE;
}

u32 AlphaFactor(u32 code) {
  static const u32 kTable[8] = {D3DBLEND_ZERO,        D3DBLEND_ONE,           D3DBLEND_SRCALPHA,
                                D3DBLEND_INVSRCALPHA, D3DBLEND_DESTALPHA,     D3DBLEND_INVDESTALPHA,
                                D3DBLEND_BLENDFACTOR, D3DBLEND_INVBLENDFACTOR};
  return code < 8 ? kTable[code] : D3DBLEND_ONE;
}

u32 BlendOperation(u32 code) {
  static const u32 kTable[5] = {D3DBLENDOP_ADD, D3DBLENDOP_SUBTRACT, D3DBLENDOP_REVSUBTRACT, D3DBLENDOP_MAX,
                                D3DBLENDOP_MIN};
  return code < 5 ? kTable[code] : D3DBLENDOP_ADD;
}

// Direct3D compare values start at 1 in the same order, so code 3 gives 4, D3DCMP_LESSEQUAL.
u32 Compare(u32 code, u32 fallback) { return code < 8 ? code + D3DCMP_NEVER : fallback; }

u32 StencilOperation(u32 code) { return code < 8 ? code + D3DSTENCILOP_KEEP : D3DSTENCILOP_KEEP; }

u32 Address(u32 code) {
  static const u32 kTable[5] = {D3DTADDRESS_CLAMP, D3DTADDRESS_WRAP, D3DTADDRESS_MIRROR, D3DTADDRESS_MIRRORONCE,
                                D3DTADDRESS_BORDER};
  return code < 5 ? kTable[code] : D3DTADDRESS_WRAP;
}

}  // namespace

void GRD_FilterTriple(u32 mode, u32 out[3]) {
  constexpr u8 P = D3DTEXF_POINT, L = D3DTEXF_LINEAR, A = D3DTEXF_ANISOTROPIC, N = D3DTEXF_NONE;
  static const u8 kTable[8][3] = {{P, P, N}, {P, P, P}, {L, P, P}, {L, L, N},
                                  {L, L, P}, {L, A, P}, {L, L, L}, {L, A, L}};
  const u8* row = kTable[mode < 8 ? mode : 0];
  out[0] = row[0];
  out[1] = row[1];
  out[2] = row[2];
}

bool GRD_StateObject::Release() {
  // A count already at 0 answers false and does not wrap. The last use deletes the object, so it
  // has to come from new.
  if (m_Uses == 0 || --m_Uses != 0) return false;
  delete this;
  return true;
}

GRD_BlendState::GRD_BlendState(const GRD_BlendDesc& d) : desc(d) {
  writeMask = d.words[1] & 0xFFFF;
  sourceBlend = ColorFactor(d.ColorSource());
  destinationBlend = ColorFactor(d.ColorDestination());
  blendOp = BlendOperation(d.ColorOperation());
  if (d.words[0] & GRD_BlendDesc::kSeparateAlpha) {
    sourceBlendAlpha = AlphaFactor(d.AlphaSource());
    destinationBlendAlpha = AlphaFactor(d.AlphaDestination());
    blendOpAlpha = BlendOperation(d.AlphaOperation());
  } else {
    sourceBlendAlpha = sourceBlend;
    destinationBlendAlpha = destinationBlend;
    blendOpAlpha = blendOp;
  }
}

GRD_DepthStencilState::GRD_DepthStencilState(const GRD_DepthStencilDesc& d) : desc(d) {
  // This changes the object's copy, not the table key. Two descriptions with depth test off that
  // differ in compare code therefore get two objects with equal Direct3D values.
  if (!(desc.word & 1)) desc.SetDepthCompare(7);
  depthCompare = Compare(desc.DepthCompare(), D3DCMP_LESSEQUAL);
  stencilPass = StencilOperation((desc.word >> 16) & 0xF);
  stencilFail = StencilOperation((desc.word >> 20) & 0xF);
  stencilDepthFail = StencilOperation(desc.word >> 24);
  stencilCompare = Compare(desc.stencilCompare, D3DCMP_ALWAYS);
  backPass = StencilOperation(desc.backPass);
  backFail = StencilOperation(desc.backFail);
  backDepthFail = StencilOperation(desc.backDepthFail);
  backCompare = Compare(desc.backCompare, D3DCMP_ALWAYS);
}

GRD_SamplerState::GRD_SamplerState(const GRD_SamplerDesc& d) : desc(d) {
  u32 filters[3];
  GRD_FilterTriple(d.filter, filters);
  magFilter = filters[0];
  minFilter = filters[1];
  mipFilter = filters[2];
  addressU = Address(d.addressU);
  addressV = Address(d.addressV);
  addressW = Address(d.addressW);
  mipBias = d.mipBias;
}

// ---- the cache ----

namespace {

// Must be a power of two, because slot positions are masked with capacity - 1; doubling keeps it
// one.
constexpr u32 kInitialSlots = 64;

template <typename Desc>
bool IsEmptyKey(const Desc& desc) {
  // The three description types have no padding, so comparing and hashing their raw bytes sees
  // nothing but real fields.
  const u8* bytes = reinterpret_cast<const u8*>(&desc);
  const u8 fill = std::is_same_v<Desc, GRD_BlendDesc> ? 0x00 : 0xFF;
  for (u32 i = 0; i < sizeof(Desc); ++i)
    if (bytes[i] != fill) return false;
  return true;
}

template <typename Table>
void FillEmpty(typename Table::Slot* slots, u32 capacity, u8 fill) {
  for (u32 i = 0; i < capacity; ++i) {
    slots[i].object = nullptr;
    std::memset(&slots[i].desc, fill, sizeof slots[i].desc);
  }
}

// Moves every entry into a table of `capacity` slots; false when memory runs out.
template <typename Table>
bool Rehash(Table& table, u32 capacity, u8 fill) {
  using Slot = typename Table::Slot;
  // The old table is freed after the new one is filled, so a failed allocation leaves it usable.
  auto* slots = static_cast<Slot*>(mem::AllocatorAlloc(capacity * sizeof(Slot), 16));
  if (!slots) return false;
  FillEmpty<Table>(slots, capacity, fill);
  for (u32 i = 0; i < table.capacity; ++i) {
    const Slot& from = table.slots[i];
    if (!from.object) continue;
    // Positions depend on the capacity, so each entry is hashed again. The keys are already
    // distinct, so the probe needs a free slot and no comparison.
    u32 at = GRD_OneAtATimeHash(&from.desc, sizeof from.desc) & (capacity - 1);
    while (slots[at].object) at = (at + 1) & (capacity - 1);
    slots[at] = from;
  }
  if (table.slots) mem::AllocatorFree(table.slots);
  table.slots = slots;
  table.capacity = capacity;
  return true;
}

template <typename Object, typename Table, typename Desc>
Object* Find(Table& table, const Desc& desc) {
  const u8 fill = std::is_same_v<Desc, GRD_BlendDesc> ? 0x00 : 0xFF;
  // It enters no table, so its single use belongs to the caller.
  if (IsEmptyKey(desc)) return new Object(desc);  // the caller's use only
  if (!table.slots && !Rehash(table, kInitialSlots, fill)) return nullptr;
  auto lookup = [&]() -> u32 {
    u32 at = GRD_OneAtATimeHash(&desc, sizeof desc) & (table.capacity - 1);
    while (table.slots[at].object && std::memcmp(&table.slots[at].desc, &desc, sizeof desc) != 0)
      at = (at + 1) & (table.capacity - 1);
    return at;
  };
  u32 at = lookup();
  if (table.slots[at].object) {
    table.slots[at].object->AddRef();
    return table.slots[at].object;
  }
  // With 64 slots this first holds at 48 entries (192 >= 192), so the 49th distinct description
  // doubles the table. At least a quarter of the slots stays free, which is what ends the probe
  // loop. Growing before the object is made leaves nothing to undo when memory runs out.
  if (table.count * 4 >= table.capacity * 3) {
    if (!Rehash(table, table.capacity * 2, fill)) return nullptr;
    at = lookup();
  }
  auto* object = new Object(desc);
  table.slots[at].object = object;
  table.slots[at].desc = desc;
  ++table.count;
  // The first use is the cache's and this one the caller's, so a new object leaves with 2.
  object->AddRef();
  return object;
}

template <typename Table>
void Drop(Table& table) {
  // Gives up the cache's use; an object that a caller still holds lives until that caller's
  // Release.
  for (u32 i = 0; i < table.capacity; ++i)
    if (table.slots[i].object) table.slots[i].object->Release();
  if (table.slots) mem::AllocatorFree(table.slots);
  table = {};
}

}  // namespace

GRD_StateCache::~GRD_StateCache() {
  Drop(m_Blend);
  Drop(m_DepthStencil);
  Drop(m_Sampler);
}

GRD_BlendState* GRD_StateCache::GetBlendState(const GRD_BlendDesc& desc) {
  return Find<GRD_BlendState>(m_Blend, desc);
}

GRD_DepthStencilState* GRD_StateCache::GetDepthStencilState(const GRD_DepthStencilDesc& desc) {
  return Find<GRD_DepthStencilState>(m_DepthStencil, desc);
}

GRD_SamplerState* GRD_StateCache::GetSamplerState(const GRD_SamplerDesc& desc) {
  return Find<GRD_SamplerState>(m_Sampler, desc);
}

// ---- target sets ----

void GRD_TargetSet::SetColorTarget(u32 index, GRD_Texture* texture, u32 level, u32 face) {
  if (index > 3) return;
  // Set index 0 first, as it wipes the others. Index 0 and then 2 gives a count of 3 with entry 1
  // empty; a null texture at a higher index does not lower the count.
  if (index == 0) {
    colorCount = texture ? 1 : 0;
    std::memset(&color[1], 0, 3 * sizeof color[1]);
  } else if (texture && colorCount < index + 1) {
    colorCount = static_cast<u8>(index + 1);
  }
  color[index] = {texture, static_cast<u16>(level), static_cast<u8>(face)};
  // A height of 0 keeps the previous ratio instead of dividing by zero.
  if (texture && texture->GetHeight())
    aspect = static_cast<f32>(texture->GetWidth()) / static_cast<f32>(texture->GetHeight());
}

void GRD_TargetSet::SetDepthTarget(GRD_Texture* texture) { depth = texture; }

u32 GRD_TargetSet::GetWidth() const {
  if (color[0].texture) return color[0].texture->GetWidth();
  return depth ? depth->GetWidth() : 0;
}

u32 GRD_TargetSet::GetHeight() const {
  if (color[0].texture) return color[0].texture->GetHeight();
  return depth ? depth->GetHeight() : 0;
}
