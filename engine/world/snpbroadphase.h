// The sweep-and-prune proximity broadphase: finds which axis-aligned boxes (proxies)
// overlap. Each of up to three axes keeps every proxy's two end points sorted by their
// coordinate in hundredths; a fixed table of 3 bits per pair of proxy slots records on
// which axes two intervals overlap, and when that count reaches the number of active
// axes each proxy enters the other's overlap list. Overlaps change only while end
// points swap during the sorting, never by testing pairs of boxes.
//
// Threads: the mutex guards the moved list, UpdateMoved, DestroyProxy and
// DestroyParked; MarkMoved may be called from any thread. CreateProxy, SetParked, the
// proxy setters and FullUpdate take no lock: users that create proxies from several
// threads hold Mutex() around CreateProxy, and FullUpdate runs on the main thread.
#pragma once

#include "engine/base/containers/bitarray.h"
#include "engine/base/containers/pointerarray.h"
#include "keel/core/types.h"

class SnpBroadphase;
class SnpProxy;

// A proxy's box: three floats for the user, then the minimum and maximum corner,
// relative to the proxy's origin (absolute without one). Laid out as mth::Bounds.
struct SnpBounds {
  f32 user[3];
  f32 min[3];
  f32 max[3];
};
static_assert(sizeof(SnpBounds) == 36, "nine floats");

// One end of a proxy's interval on one axis.
struct SnpEndPoint {
  static constexpr u32 kMin = 0x1;
  static constexpr u32 kMax = 0x2;
  static constexpr u32 kAddOrigin = 0x8;
  static constexpr u32 kAxisShift = 30;

  SnpProxy* proxy;
  s32 value;      // the coordinate in hundredths (see SnpBroadphase::ValueOf)
  const f32* bound;  // the proxy's bound coordinate on this axis
  u32 flags;

  u32 Axis() const { return flags >> kAxisShift; }
};

class SnpProxy {
 public:
  static constexpr u32 kInitialFlags = 0x1;
  static constexpr u32 kMoved = 0x2;
  static constexpr u32 kParked = 0x4;
  static constexpr u32 kHasPrevious = 0x10;

  // Copies the block and widens it by 0.01 on every side.
  void SetBounds(const SnpBounds& bounds);
  // The origin (3 floats, or null): while set, its coordinates are added to the bounds
  // whenever an end point's value is computed; null reads the bounds as absolute.
  void SetDisabled(const f32* origin);
  // The previous origin (3 floats, or null): a proxy with one gets bounds swept from the
  // previous placement to the current one in every update.
  void SetUserData(const f32* previousOrigin);

  bool IsMoved() const { return (flags & kMoved) != 0; }
  bool IsParked() const { return (flags & kParked) != 0; }
  // The proxies whose boxes overlap this one's.
  const PointerArray& Overlaps() const { return overlaps; }
  const SnpBounds& Bounds() const { return bounds; }

  void* client[2] = {nullptr, nullptr};  // free for the user; cleared on reuse
  SnpBounds bounds = {};
  SnpEndPoint* endPoints[6] = {};  // minimum and maximum of axis 0, 1, 2
  SnpBounds saved = {};            // the bounds of the last update, for swept bounds
  u32 flags = kInitialFlags;
  PointerArray overlaps;
  u16 slot = 0;
  const f32* origin = nullptr;
  const f32* previousOrigin = nullptr;
};

class SnpBroadphase {
 public:
  static constexpr u32 kFullSort = 0;
  static constexpr u32 kIncremental = 1;
  static constexpr s32 kNewMinValue = 0x7FFFFFFD;
  static constexpr s32 kNewMaxValue = 0x7FFFFFFE;
  static constexpr s32 kOverflowValue = static_cast<s32>(0x80000001u);
  static constexpr u32 kMaxParked = 10;

  SnpBroadphase() = default;
  ~SnpBroadphase() { Release(); }
  SnpBroadphase(const SnpBroadphase&) = delete;
  SnpBroadphase& operator=(const SnpBroadphase&) = delete;

  // capacity: end points (two per proxy); 65,536 or more is kept as 0xFFFF, below 9 as
  // 8. mode: kFullSort sorts every axis each frame, anything else sorts incrementally.
  // False (and nothing kept) when memory ran out.
  bool Init(u32 number, bool axis0, bool axis1, bool axis2, u32 capacity, u32 mode);
  // Frees every proxy, the axes, the table, the pair bits and the mutex.
  void Release();

  // A parked proxy made fresh (no origins, client words clear), or a new one at the far
  // end of every axis; either is listed as moved and takes its bounds from the caller.
  // Null when every table slot is taken.
  SnpProxy* CreateProxy();
  // really false: only parks the proxy for reuse. True: takes it out of every overlap
  // list and every axis and frees it. Under the mutex. A proxy that is not this
  // broadphase's is ignored.
  void DestroyProxy(SnpProxy* proxy, bool really);
  // Destroys up to n proxies from the front of the parked list.
  void DestroyParked(u32 n);
  // Lists the proxy as moved (a parked one only gets the flag), or unlists it.
  void MarkMoved(SnpProxy* proxy, bool on);
  void SetParked(SnpProxy* proxy, bool on);
  // Re-sorts the end points of every moved proxy and empties the moved list.
  void UpdateMoved();
  // Re-sorts every axis completely.
  void FullUpdate();

  // The end-point value of a coordinate: truncated hundredths; 0x7FFFFFFF gives
  // 0x7FFFFFFE, and -2^31, anything beyond the 32-bit range and NaN give 0x80000001.
  static s32 ValueOf(f32 coordinate);
  // The position of the pair of table slots (a != b) in the upper triangle of n slots.
  static u32 PairIndex(u32 a, u32 b, u32 n);

  void Lock();
  void Unlock();
  // True when the proxy is one of this broadphase's (the pointer is not followed).
  bool Owns(const SnpProxy* proxy) const;

  u32 Number() const { return m_Number; }
  u32 Capacity() const { return m_Capacity; }
  u32 EndPointCount() const { return m_EndPointCount; }
  u32 ActiveAxes() const { return m_ActiveAxes; }
  u32 Mode() const { return m_Mode; }
  const PointerArray& Parked() const { return m_Parked; }
  const PointerArray& Moved() const { return m_Moved; }
  // The end points of an axis (EndPointCount of them), or null for an axis not in use.
  const SnpEndPoint* AxisEndPoints(u32 axis) const { return m_Axes[axis]; }
  // The pair's overlap bits (bit k: axis k).
  u32 PairBits(const SnpProxy* a, const SnpProxy* b) const;

 private:
  u32 PairBase(u32 a, u32 b) const { return 3 * PairIndex(a, b, m_Capacity / 2); }
  u32 PairCount(u32 base) const;
  void Recompute(SnpEndPoint& e) const;
  void Swap(SnpEndPoint* lower, u32 axis);
  void MoveDown(SnpEndPoint* e, u32 axis, bool* moved);
  void MoveUp(SnpEndPoint* e, u32 axis);
  void Sweep(SnpProxy* proxy);
  static void Restore(SnpProxy* proxy) { proxy->bounds = proxy->saved; }
  void RemoveFromOverlaps(SnpProxy* proxy);
  // Closes the gap of e among the first count end points of the axis.
  void DropEndPoint(SnpEndPoint* e, u32 axis, u32 count);
  static void Unlist(PointerArray& list, SnpProxy* proxy);

  PointerArray m_Parked;
  PointerArray m_Moved;
  u16 m_EndPointCount = 0;
  u16 m_Number = 0;
  u16 m_Capacity = 0;
  SnpProxy** m_Table = nullptr;
  BitArray m_PairBits;
  SnpEndPoint* m_Axes[3] = {};
  u16 m_ActiveAxes = 0;
  u32 m_Mode = 0;
  void** m_Mutex = nullptr;  // the mutex handle in its own allocation
};
