/*
 * Turns tween descriptions into packed records, queues them as pending and stops them by id. Each
 * record owns its copy of the extra string until the list is destroyed, so a failed start has to
 * release that copy itself.
 */
#include "wisp/port/tweenlist.h"

#include <atomic>

#include "wisp/runtime/encodings.h"
#include "wisp/runtime/heap.h"

namespace Wisp {

namespace {

std::atomic<u32> g_TweenId{0};

void FreeExtras(PlayerArray<TweenRecord>& records) {
  for (u32 i = 0; i < records.Count(); ++i) MemFree(records[i].extra);
  records.Clear();
}

}  // namespace

TweenList::~TweenList() {
  FreeExtras(m_Active);
  FreeExtras(m_Pending);
}

// fetch_add returns the old value, so adding 1 makes the first id 1 and leaves 0 for Start to
// report failure. Relaxed order is enough because the counter guards no other data.
u32 TweenList::TakeId() { return g_TweenId.fetch_add(1, std::memory_order_relaxed) + 1; }

u32 TweenList::Start(const TweenDescription& description, void* target) {
  char16_t* extra = nullptr;
  if (description.extra) {
    // Counted in 64 bits with the terminator included, so the limit below is tested before the
    // size is narrowed to u32.
    const u64 bytes = (u64(WideStrLen(description.extra)) + 1) * sizeof(char16_t);
    if (bytes > 0x7FFFFFFF) return 0;
    HeapOwner* owner = m_Owner;
    extra = static_cast<char16_t*>(MemAlloc(&owner, nullptr, static_cast<u32>(bytes), 0, 0));
    if (!extra) return 0;
    WideStrCopy(extra, description.extra);
  }
  const u32 capacity = m_Pending.Capacity();
  // A full list grows before the push: capacity 0 or 1 asks for 4, and 4 asks for 8. On failure no
  // record holds the copied string yet, so it is freed here.
  if (m_Pending.Count() == capacity && !m_Pending.Reserve(capacity < 2 ? 4 : 2 * capacity, capacity, true)) {
    MemFree(extra);
    return 0;
  }
  TweenRecord record;
  record.begin = description.begin;
  record.change = description.end - description.begin;
  record.elapsed = 0.0f;
  record.duration = static_cast<f32>(description.duration);
  record.point1 = static_cast<f32>(description.point1);
  record.point2 = static_cast<f32>(description.point2);
  record.target = target;
  record.id = TakeId();
  // The masks keep each part out of its neighbour's bits. Flags 0x40, property 3 and easing 2 give
  // 0x40 | 0x180 | 0x2000 = 0x21C0.
  record.flags = static_cast<u16>((description.flags & 0x7F) | (description.property & 0x1F) << 7 |
                                  (description.easing & 0xF) << 12);
  record.extra = extra;
  m_Pending.Push(record);
  return record.id;
}

// Only flag bits change, for example 0x21C0 to 0x21A0; the record and its string stay in the list.
bool TweenList::Stop(u32 id) {
  for (PlayerArray<TweenRecord>* list : {&m_Active, &m_Pending})
    for (u32 i = 0; i < list->Count(); ++i)
      if ((*list)[i].id == id) {
        (*list)[i].flags = static_cast<u16>(((*list)[i].flags | TweenRecord::kStopped) & ~TweenRecord::kRunning);
        return true;
      }
  return false;
}

}  // namespace Wisp
