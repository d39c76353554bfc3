// The device's pool of occlusion queries: made 50 at a time on demand (at most 1536),
// handed out from a stack of free slots, all returned at the end of the frame. A result,
// once read, is kept in its slot's state word so the device is asked once.
#include "engine/grd/grd_device.h"
#include "platform/d3d9/d3d9.h"

using namespace pd3d9;

namespace {

constexpr u32 kBegun = 0x1;
constexpr u32 kCached = 0x2;
constexpr u32 kEnded = 0x4;
constexpr u32 kPixelShift = 9;
constexpr u32 kMaxCachedPixels = 0xFFFFFFFFu >> kPixelShift;

}  // namespace

bool GRD_Device::QuerySlotValid(s32 slot) const {
  return slot >= 0 && static_cast<u32>(slot) < m_QueryCount && m_QuerySlots[slot].query;
}

u32 GRD_Device::GetQueryState(s32 slot) const {
  return slot >= 0 && static_cast<u32>(slot) < m_QueryCount ? m_QuerySlots[slot].state : 0;
}

s32 GRD_Device::AllocQuery() {
  if (!m_QuerySlots) return -1;
  if (m_FreeList.count == 0 && m_D3DDevice) {
    for (u32 attempt = 0; attempt < kQueryBatch && m_QueryCount < kMaxQueries; ++attempt) {
      IDirect3DQuery9* query = nullptr;
      if (FAILED(m_D3DDevice->CreateQuery(D3DQUERYTYPE_OCCLUSION, &query)) || !query) break;
      if (!ArrayGrow_2(&m_FreeList)) {
        query->Release();
        break;
      }
      const u32 slot = m_QueryCount++;
      m_QuerySlots[slot] = {query, 0};
      m_QueryInUse[slot / 32] &= ~(1u << (slot % 32));
      m_FreeList.data[m_FreeList.count++] = static_cast<u16>(slot);
    }
  }
  if (m_FreeList.count == 0) return -1;
  const u32 slot = m_FreeList.data[--m_FreeList.count];
  m_QueryInUse[slot / 32] |= 1u << (slot % 32);
  return static_cast<s32>(slot);
}

void GRD_Device::IssueQueryBegin(s32 slot) {
  if (!QuerySlotValid(slot)) return;
  m_QuerySlots[slot].state = kBegun;
  m_QuerySlots[slot].query->Issue(D3DISSUE_BEGIN);
}

void GRD_Device::IssueQueryEnd(s32 slot) {
  if (!QuerySlotValid(slot)) return;
  m_QuerySlots[slot].state |= kEnded;
  m_QuerySlots[slot].query->Issue(D3DISSUE_END);
}

s32 GRD_Device::GetQueryResult(s32 slot, bool flush) {
  if (slot == -1) return kQueryVisible;
  if (slot < 0 || static_cast<u32>(slot) >= m_QueryCount) return -1;
  QuerySlot& entry = m_QuerySlots[slot];
  if (entry.state & kCached) return static_cast<s32>(entry.state >> kPixelShift);
  if (!entry.query) return kQueryVisible;
  DWORD pixels = 0;
  const HRESULT result = entry.query->GetData(&pixels, sizeof pixels, flush ? D3DGETDATA_FLUSH : 0);
  if (result == S_FALSE) return -1;
  if (FAILED(result)) return kQueryVisible;
  // A count too large for the state bits is kept as their largest value, never wrapped.
  const u32 cached = pixels > kMaxCachedPixels ? kMaxCachedPixels : pixels;
  entry.state = (entry.state & 0x1FF) | kCached | (cached << kPixelShift);
  return pixels > 0x7FFFFFFFu ? kQueryVisible : static_cast<s32>(pixels);
}

void GRD_Device::RecycleQueries() {
  if (!m_QuerySlots) return;
  if (m_FreeList.capacity < m_QueryCount &&
      !GRD_GrowBlock(reinterpret_cast<void**>(&m_FreeList.data), sizeof(u16), &m_FreeList.capacity, m_QueryCount))
    return;
  for (u32 i = 0; i < m_QueryCount; ++i) {
    QuerySlot& entry = m_QuerySlots[i];
    const bool inUse = (m_QueryInUse[i / 32] >> (i % 32)) & 1;
    // Only an ended query ever answers; one begun and never ended is not waited for.
    if (inUse && entry.query && (entry.state & (kBegun | kEnded | kCached)) == (kBegun | kEnded)) {
      DWORD pixels = 0;
      while (entry.query->GetData(&pixels, sizeof pixels, D3DGETDATA_FLUSH) == S_FALSE) {
      }
    }
    entry.state = 0;
    m_FreeList.data[i] = static_cast<u16>(i);
  }
  m_FreeList.count = m_QueryCount;
  for (u32& word : m_QueryInUse) word = 0;
}

void GRD_Device::ReleaseQueries() {
  if (!m_QuerySlots) return;
  for (u32 i = 0; i < m_QueryCount; ++i) {
    if (m_QuerySlots[i].query) m_QuerySlots[i].query->Release();
    m_QuerySlots[i].query = nullptr;
  }
}

void GRD_Device::RecreateQueries() {
  if (!m_QuerySlots || !m_D3DDevice) return;
  for (u32 i = 0; i < m_QueryCount; ++i) {
    m_QuerySlots[i].state = 0;
    if (m_QuerySlots[i].query) continue;
    IDirect3DQuery9* query = nullptr;
    if (SUCCEEDED(m_D3DDevice->CreateQuery(D3DQUERYTYPE_OCCLUSION, &query))) m_QuerySlots[i].query = query;
  }
}
