/*
 * Keeps the interval ends of boxes in sorted arrays, one for each axis in use, and derives
 * overlaps from the order of those ends. A caller creates a proxy, sets its bounds and origins and
 * marks it moved; UpdateMoved or FullUpdate then recomputes the end-point values and moves them by
 * neighbour swaps. Swap is where pair bits are set and overlap lists grow. Proxies and end points
 * point at each other, so code that moves an end point in its array must also correct the proxy's
 * pointer.
 */
#include "engine/world/snpbroadphase.h"

#include <algorithm>
#include <cmath>

#include "platform/win32/winbase.h"

namespace {

// The margin equals one step of the end-point values, which count hundredths.
constexpr f32 kSnpWiden = 0.01f;

// Gives the index into SnpProxy::endPoints: the maximum on axis 2 is 2 * 2 + 1 = 5.
u32 SnpEndPointSlot(const SnpEndPoint& e) { return e.Axis() * 2 + ((e.flags & SnpEndPoint::kMax) ? 1 : 0); }

}  // namespace

// --- Proxies ---------------------------------------------------------------------------------

void SnpProxy::SetBounds(const SnpBounds& b) {
  // The end points hold pointers into this member, so it is overwritten in place. The sorted
  // values follow after MarkMoved and an update.
  bounds = b;
  for (u32 k = 0; k < 3; ++k) {
    bounds.min[k] -= kSnpWiden;
    bounds.max[k] += kSnpWiden;
  }
}

void SnpProxy::SetDisabled(const f32* newOrigin) {
  origin = newOrigin;
  for (SnpEndPoint* e : endPoints) {
    // An axis that is not in use leaves its two pointers null.
    if (!e) continue;
    if (newOrigin) e->flags |= SnpEndPoint::kAddOrigin;
    else e->flags &= ~SnpEndPoint::kAddOrigin;
  }
}

void SnpProxy::SetUserData(const f32* previous) {
  previousOrigin = previous;
  if (previous) flags |= kHasPrevious;
  else flags &= ~kHasPrevious;
}

// --- Set-up and release ----------------------------------------------------------------------

bool SnpBroadphase::Init(u32 number, bool axis0, bool axis1, bool axis2, u32 capacity, u32 mode) {
  Release();
  // The capacity is stored in 16 bits, so 65,536 would wrap to 0. An odd capacity loses one end
  // point: 9 gives 4 slots.
  if (capacity >= 65536) capacity = 0xFFFF;
  else if (capacity < 9) capacity = 8;
  const u32 slots = capacity / 2;
  // One pair needs 3 bits. A capacity of 64 gives 32 slots and 496 pairs, so 1,488 bits plus the
  // 96 extra.
  const u64 pairBits = 3ull * slots * (slots - 1) / 2 + 96;  // 12 bytes beyond the pairs
  m_Number = static_cast<u16>(number);
  m_Capacity = static_cast<u16>(capacity);
  m_Mode = mode;
  m_Table = new SnpProxy*[slots]();
  bool ok = m_Table != nullptr && pairBits <= 0xFFFFFFFFull && m_PairBits.Resize(static_cast<u32>(pairBits));
  const bool use[3] = {axis0, axis1, axis2};
  for (u32 k = 0; k < 3 && ok; ++k) {
    if (!use[k]) continue;
    // The array keeps its size for the broadphase's whole life, because proxies point into it.
    m_Axes[k] = new SnpEndPoint[capacity]();
    ok = m_Axes[k] != nullptr;
    ++m_ActiveAxes;
  }
  if (ok) {
    m_Mutex = new void*;
    ok = m_Mutex != nullptr;
    // The mutex starts unowned. A Win32 mutex may be taken again by the thread that holds it,
    // which DestroyProxy needs when it calls MarkMoved.
    if (ok) *m_Mutex = pwin32::CreateMutexA(nullptr, pwin32::FALSE, nullptr);
  }
  if (!ok) Release();
  return ok;
}

// Also cleans up after an Init that failed half way, so each part may still be null. The capacity
// is reset last because the slot count comes from it.
void SnpBroadphase::Release() {
  const u32 slots = m_Capacity / 2;
  if (m_Table) {
    for (u32 i = 0; i < slots; ++i) delete m_Table[i];
    delete[] m_Table;
    m_Table = nullptr;
  }
  for (SnpEndPoint*& axis : m_Axes) {
    delete[] axis;
    axis = nullptr;
  }
  m_PairBits.Free();
  if (m_Mutex) {
    if (*m_Mutex) pwin32::CloseHandle(*m_Mutex);
    delete m_Mutex;
    m_Mutex = nullptr;
  }
  m_Parked.Free();
  m_Moved.Free();
  m_EndPointCount = 0;
  m_ActiveAxes = 0;
  m_Capacity = 0;
}

void SnpBroadphase::Lock() {
  if (m_Mutex && *m_Mutex) pwin32::WaitForSingleObject(*m_Mutex, pwin32::INFINITE);
}

void SnpBroadphase::Unlock() {
  if (m_Mutex && *m_Mutex) pwin32::ReleaseMutex(*m_Mutex);
}

// --- Values and pairs ------------------------------------------------------------------------

s32 SnpBroadphase::ValueOf(f32 coordinate) {
  // Range tests first: converting a product outside the 32-bit range is undefined.
  const f64 product = static_cast<f64>(coordinate) * 100.0;
  // The negated comparison also catches NaN, for which both plain comparisons would be false.
  if (!(product > -2147483648.0) || product >= 2147483648.0) return kOverflowValue;
  // The cast truncates towards zero: 2.5 gives 250, and a coordinate of 0.004 or -0.004 gives 0.
  const s32 value = static_cast<s32>(product);
  return value == 0x7FFFFFFF ? 0x7FFFFFFE : value;
}

// Counts the pairs row by row, smaller slot first. With n = 4, the pairs (0,1), (0,2), (0,3),
// (1,2), (1,3), (2,3) get 0 to 5; for (1,2) that is 1 * 3 + 2 - 1 - 1 = 3.
u32 SnpBroadphase::PairIndex(u32 a, u32 b, u32 n) {
  if (a > b) std::swap(a, b);
  const u64 a1 = a + 1ull;
  return static_cast<u32>(static_cast<u64>(a) * (n - 1) + b - (a1 * a1 - a - 1) / 2 - 1);
}

u32 SnpBroadphase::PairCount(u32 base) const {
  u32 count = 0;
  for (u32 k = 0; k < 3; ++k) count += m_PairBits.TestBit(base + k) ? 1 : 0;
  return count;
}

u32 SnpBroadphase::PairBits(const SnpProxy* a, const SnpProxy* b) const {
  if (!a || !b || a == b || !m_Table) return 0;
  const u32 base = PairBase(a->slot, b->slot);
  u32 bits = 0;
  for (u32 k = 0; k < 3; ++k) bits |= m_PairBits.TestBit(base + k) ? 1u << k : 0u;
  return bits;
}

void SnpBroadphase::Recompute(SnpEndPoint& e) const {
  f32 coordinate = *e.bound;
  // An origin of 3.5 and a bound of 1 give 4.5, so the value becomes 450.
  if ((e.flags & SnpEndPoint::kAddOrigin) && e.proxy->origin) coordinate = e.proxy->origin[e.Axis()] + coordinate;
  e.value = ValueOf(coordinate);
}

void SnpBroadphase::Unlist(PointerArray& list, SnpProxy* proxy) {
  for (u32 i = 0; i < list.Count(); ++i) {
    if (list[i] == proxy) {
      list.RemoveSwap(i);
      return;
    }
  }
}

// --- Sorting ---------------------------------------------------------------------------------

void SnpBroadphase::Swap(SnpEndPoint* lower, u32 axis) {
  SnpEndPoint* upper = lower + 1;
  SnpProxy* a = lower->proxy;
  SnpProxy* b = upper->proxy;
  // When the two ends of one proxy pass each other there is no pair to record, yet the pointers
  // and the entries still have to be exchanged.
  if (a != b && m_ActiveAxes) {
    const u32 base = PairBase(a->slot, b->slot);
    const u32 bit = base + axis;
    // A minimum is about to go below another proxy's maximum, so the two intervals start to
    // overlap on this axis.
    if ((upper->flags & SnpEndPoint::kMin) && (lower->flags & SnpEndPoint::kMax)) {
      if (!m_PairBits.TestBit(bit)) {
        m_PairBits.SetBit(bit);
        // The bit just set was the last one needed, so the proxies enter each other's lists once,
        // not once per axis.
        if (PairCount(base) == m_ActiveAxes) {
          a->overlaps.Append(b);
          b->overlaps.Append(a);
        }
      }
    } else if ((upper->flags & SnpEndPoint::kMax) && (lower->flags & SnpEndPoint::kMin)) {
      // The opposite crossing: a maximum goes below the other's minimum and the intervals part.
      if (m_PairBits.TestBit(bit)) {
        // Must be read before the bit is cleared, since a pair is listed just while all its active
        // axes overlap.
        const bool full = PairCount(base) == m_ActiveAxes;
        m_PairBits.ClearBit(bit);
        if (full) {
          Unlist(a->overlaps, b);
          Unlist(b->overlaps, a);
        }
      }
    }
  }
  // The slots are worked out from the flags before the entries trade places, and each pointer is
  // set to where its end point will be.
  a->endPoints[SnpEndPointSlot(*lower)] = upper;
  b->endPoints[SnpEndPointSlot(*upper)] = lower;
  std::swap(*lower, *upper);
}

void SnpBroadphase::MoveDown(SnpEndPoint* e, u32 axis, bool* moved) {
  SnpEndPoint* first = m_Axes[axis];
  // The strict comparison leaves equal values in their present order.
  while (e > first && e->value < (e - 1)->value) {
    Swap(e - 1, axis);
    --e;
    if (moved) *moved = true;
  }
}

void SnpBroadphase::MoveUp(SnpEndPoint* e, u32 axis) {
  SnpEndPoint* last = m_Axes[axis] + m_EndPointCount - 1;
  while (e < last && e->value > (e + 1)->value) {
    Swap(e, axis);
    ++e;
  }
}

// Stretches the box over both placements, still relative to the current origin because Recompute
// adds that again. With origin 10, previous origin 4 and bounds -1 to 1, the result is -7 to 1,
// which is 3 to 11 in the world. Restore must follow, or the stretch would build up.
void SnpBroadphase::Sweep(SnpProxy* proxy) {
  proxy->saved = proxy->bounds;
  for (u32 k = 0; k < 3; ++k) {
    const f32 o = proxy->origin ? proxy->origin[k] : 0.0f;
    const f32 p = proxy->previousOrigin[k];
    proxy->bounds.min[k] = std::min(o + proxy->saved.min[k], p + proxy->saved.min[k]) - o;
    proxy->bounds.max[k] = std::max(o + proxy->saved.max[k], p + proxy->saved.max[k]) - o;
  }
}

void SnpBroadphase::UpdateMoved() {
  Lock();
  while (m_Moved.Count()) {
    auto* proxy = static_cast<SnpProxy*>(m_Moved[0]);
    const bool swept = (proxy->flags & SnpProxy::kHasPrevious) && proxy->previousOrigin;
    if (swept) Sweep(proxy);
    // The minimum goes down first, then the maximum moves, and the minimum goes up last. For a box
    // going from [0, 1] to [5, 6] the maximum must reach 600 before the minimum climbs to 500, or
    // the minimum would pass its own old maximum. Pointers are fetched anew because Swap changes
    // them.
    for (u32 k = 0; k < 3; ++k) {
      if (!m_Axes[k]) continue;
      bool minDown = false;
      Recompute(*proxy->endPoints[2 * k]);
      MoveDown(proxy->endPoints[2 * k], k, &minDown);
      SnpEndPoint* max = proxy->endPoints[2 * k + 1];
      Recompute(*max);
      if (max > m_Axes[k] && max->value < (max - 1)->value) MoveDown(max, k, nullptr);
      else MoveUp(max, k);
      if (!minDown) MoveUp(proxy->endPoints[2 * k], k);
    }
    if (swept) Restore(proxy);
    proxy->flags &= ~SnpProxy::kMoved;
    m_Moved.RemoveSwap(0);
  }
  Unlock();
}

void SnpBroadphase::FullUpdate() {
  const u32 slots = m_Capacity / 2;
  // All sweeps are done before the sorting and undone after it, since the loop over the axes reads
  // the bounds of many proxies in turn.
  for (u32 i = 0; i < slots; ++i) {
    SnpProxy* p = m_Table[i];
    if (p && !p->IsParked() && (p->flags & SnpProxy::kHasPrevious) && p->previousOrigin) Sweep(p);
  }
  for (u32 k = 0; k < 3; ++k) {
    SnpEndPoint* axis = m_Axes[k];
    if (!axis || !m_EndPointCount) continue;
    // The first end point is recomputed too, or a stale first value would never move.
    if (!axis[0].proxy->IsParked()) Recompute(axis[0]);
    for (u32 i = 1; i < m_EndPointCount; ++i) {
      if (!axis[i].proxy->IsParked()) Recompute(axis[i]);
      // Values one hundredth apart or closer keep their order.
      for (u32 j = i; j > 0 && static_cast<s64>(axis[j].value) + 1 < axis[j - 1].value; --j) Swap(&axis[j - 1], k);
    }
  }
  for (u32 i = 0; i < slots; ++i) {
    SnpProxy* p = m_Table[i];
    if (p && !p->IsParked() && (p->flags & SnpProxy::kHasPrevious) && p->previousOrigin) Restore(p);
  }
}

// --- Proxies in the broadphase ---------------------------------------------------------------

SnpProxy* SnpBroadphase::CreateProxy() {
  if (!m_Table) return nullptr;
  if (m_Parked.Count()) {
    auto* proxy = static_cast<SnpProxy*>(m_Parked[0]);
    // Unparking comes before MarkMoved, which would give a parked proxy the flag without listing
    // it. A proxy that was parked as moved is listed here, and MarkMoved then adds nothing.
    SetParked(proxy, false);
    proxy->SetDisabled(nullptr);
    proxy->SetUserData(nullptr);
    proxy->client[0] = proxy->client[1] = nullptr;
    MarkMoved(proxy, true);
    return proxy;
  }
  const u32 slots = m_Capacity / 2;
  u32 slot = 0;
  while (slot < slots && m_Table[slot]) ++slot;
  if (slot == slots) return nullptr;
  auto* proxy = new SnpProxy;
  if (!proxy) return nullptr;
  proxy->slot = static_cast<u16>(slot);
  m_Table[slot] = proxy;
  for (u32 k = 0; k < 3; ++k) {
    SnpEndPoint* axis = m_Axes[k];
    if (!axis) continue;
    const u32 axisBits = k << SnpEndPoint::kAxisShift;
    // The new ends go behind all others, where the interval overlaps nothing, so the cleared pair
    // bits match the order from the start.
    axis[m_EndPointCount] = {proxy, kNewMinValue, &proxy->bounds.min[k], SnpEndPoint::kMin | axisBits};
    axis[m_EndPointCount + 1] = {proxy, kNewMaxValue, &proxy->bounds.max[k], SnpEndPoint::kMax | axisBits};
    proxy->endPoints[2 * k] = &axis[m_EndPointCount];
    proxy->endPoints[2 * k + 1] = &axis[m_EndPointCount + 1];
  }
  m_EndPointCount = static_cast<u16>(m_EndPointCount + 2);
  MarkMoved(proxy, true);
  return proxy;
}

// Clears the slot's bits against all other proxies, so that a later proxy in the same slot does
// not inherit overlaps.
void SnpBroadphase::RemoveFromOverlaps(SnpProxy* proxy) {
  const u32 slots = m_Capacity / 2;
  for (u32 i = 0; i < slots; ++i) {
    SnpProxy* other = m_Table[i];
    if (!other || other == proxy) continue;
    const u32 base = PairBase(proxy->slot, other->slot);
    const bool full = m_ActiveAxes && PairCount(base) == m_ActiveAxes;
    for (u32 k = 0; k < 3; ++k) m_PairBits.ClearBit(base + k);
    if (full) {
      Unlist(proxy->overlaps, other);
      Unlist(other->overlaps, proxy);
    }
  }
}

void SnpBroadphase::DropEndPoint(SnpEndPoint* e, u32 axis, u32 count) {
  // The ends are shifted without Swap, so pair bits stay untouched; RemoveFromOverlaps has already
  // cleared those of the proxy.
  SnpEndPoint* last = m_Axes[axis] + count - 1;
  for (; e < last; ++e) {
    *e = *(e + 1);
    e->proxy->endPoints[SnpEndPointSlot(*e)] = e;
  }
}

bool SnpBroadphase::Owns(const SnpProxy* proxy) const {
  if (!proxy || !m_Table) return false;
  const u32 slots = m_Capacity / 2;
  for (u32 i = 0; i < slots; ++i)
    if (m_Table[i] == proxy) return true;
  return false;
}

void SnpBroadphase::DestroyProxy(SnpProxy* proxy, bool really) {
  // A proxy of another broadphase (or of none) is left alone.
  if (!Owns(proxy)) return;
  Lock();
  if (!really) {
    SetParked(proxy, true);
    Unlock();
    return;
  }
  // Unparking may put the proxy on the moved list, so the unlisting has to come after it.
  if (proxy->IsParked()) SetParked(proxy, false);
  MarkMoved(proxy, false);
  RemoveFromOverlaps(proxy);
  for (u32 k = 0; k < 3; ++k) {
    if (!m_Axes[k]) continue;
    DropEndPoint(proxy->endPoints[2 * k + 1], k, m_EndPointCount);
    // Dropping the maximum may have moved the minimum down by one.
    DropEndPoint(proxy->endPoints[2 * k], k, m_EndPointCount - 1u);
  }
  // Lowered after the loop, because all axes share this count and each must start from the old
  // one.
  m_EndPointCount = static_cast<u16>(m_EndPointCount - 2);
  m_Table[proxy->slot] = nullptr;
  delete proxy;
  Unlock();
}

void SnpBroadphase::DestroyParked(u32 n) {
  for (u32 i = 0; i < n && m_Parked.Count(); ++i) DestroyProxy(static_cast<SnpProxy*>(m_Parked[0]), true);
}

void SnpBroadphase::MarkMoved(SnpProxy* proxy, bool on) {
  Lock();
  if (on) {
    if (!proxy->IsMoved()) {
      proxy->flags |= SnpProxy::kMoved;
      // A parked proxy keeps the flag, and SetParked lists it when it comes back into use.
      if (!proxy->IsParked()) m_Moved.Append(proxy);
    }
  } else {
    proxy->flags &= ~SnpProxy::kMoved;
    Unlist(m_Moved, proxy);
  }
  Unlock();
}

void SnpBroadphase::SetParked(SnpProxy* proxy, bool on) {
  if (on) {
    if (proxy->IsParked()) return;
    proxy->flags |= SnpProxy::kParked;
    if (proxy->IsMoved()) Unlist(m_Moved, proxy);
    m_Parked.Append(proxy);
  } else {
    if (!proxy->IsParked()) return;
    proxy->flags &= ~SnpProxy::kParked;
    Unlist(m_Parked, proxy);
    if (proxy->IsMoved()) m_Moved.Append(proxy);
  }
}
