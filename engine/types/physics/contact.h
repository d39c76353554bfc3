// The contact records a body keeps: its contact events (which other body it began, went
// on or stopped touching) and its contact details (how it touches one other body). Both
// live by value inside their owners' record arrays, which destroy them in place; their
// deleting path hands memory back to the physics service's pools and nothing else makes
// them on the heap. The contact services (physics::Body) build them from the library's
// trigger pairs and contact reports.
#pragma once

#include <cstddef>
#include <new>

#include "engine/base/containers/array.h"
#include "engine/base/math/vector.h"
#include "engine/types/physics/query.h"
#include "keel/core/types.h"
#include "motion/world/contactpair.h"

class GameObject;
class Modifier;
struct GmatRecord;

namespace physics {

class Body;
class BodyGroupOwner;
class Material;
class ShapeInterface;

// A growable array of records with virtual operations: the Array rule (inserting past
// the capacity grows it to the needed count n + n / 2, n alone when that would not fit 32
// bits of bytes; Reserve grows to exactly n and refuses a count whose bytes would not
// fit), the elements copied one by one and destroyed in place.
template <class T>
class RecordArray {
 public:
  RecordArray() = default;
  ~RecordArray() { Free(); }
  RecordArray(const RecordArray&) = delete;
  RecordArray& operator=(const RecordArray&) = delete;

  u32 Count() const { return m_Count; }
  u32 Capacity() const { return m_Capacity; }
  T& operator[](u32 index) const { return m_Data[index]; }

  // Inserts n copies of value before position (count appends); false, nothing changed,
  // when the position is past the count or memory cannot be had.
  bool InsertN(u32 position, u32 n, const T& value) {
    if (position > m_Count) return false;
    if (n == 0) return true;
    const u64 needed = u64(m_Count) + n;
    if (needed > m_Capacity && !Grow(needed)) return false;
    // The tail moves up one element at a time, last first.
    for (u32 i = m_Count; i-- > position;) {
      ::new (static_cast<void*>(m_Data + i + n)) T(m_Data[i]);
      m_Data[i].~T();
    }
    for (u32 i = 0; i < n; ++i) ::new (static_cast<void*>(m_Data + position + i)) T(value);
    m_Count += n;
    return true;
  }
  bool Append(const T& value) { return InsertN(m_Count, 1, value); }
  // Removes the element at index; the later ones move down, order kept.
  void RemoveAt(u32 index) {
    if (index >= m_Count) return;
    for (u32 i = index; i + 1 < m_Count; ++i) m_Data[i] = m_Data[i + 1];
    m_Data[--m_Count].~T();
  }
  bool Reserve(u32 count) {
    if (count <= m_Capacity) return true;
    if (u64(count) * sizeof(T) > 0xFFFFFFFFull) return false;
    return Reallocate(count);
  }
  // Destroys the elements; the capacity stays.
  void Clear() {
    for (u32 i = 0; i < m_Count; ++i) m_Data[i].~T();
    m_Count = 0;
  }
  void Free() {
    Clear();
    ::operator delete[](static_cast<void*>(m_Data));
    m_Data = nullptr;
    m_Capacity = 0;
  }

 private:
  bool Grow(u64 needed) {
    u64 capacity = needed + needed / 2;
    if (capacity * sizeof(T) > 0xFFFFFFFFull) capacity = needed;
    if (capacity * sizeof(T) > 0xFFFFFFFFull) return false;
    return Reallocate(static_cast<u32>(capacity));
  }
  bool Reallocate(u32 capacity) {
    T* data = static_cast<T*>(::operator new[](sizeof(T) * capacity, std::nothrow));
    if (!data) return false;
    for (u32 i = 0; i < m_Count; ++i) {
      ::new (static_cast<void*>(data + i)) T(m_Data[i]);
      m_Data[i].~T();
    }
    ::operator delete[](static_cast<void*>(m_Data));
    m_Data = data;
    m_Capacity = capacity;
    return true;
  }

  T* m_Data = nullptr;
  u32 m_Count = 0;
  u32 m_Capacity = 0;
};

// The fetch arrays of the library's records hold at least this many; when the library has
// more than fit, they grow to this percentage of what is needed.
inline constexpr u32 kFetchMinimum = 50;
inline constexpr u64 kFetchGrowthPercent = 120;

// Appends what the library has into the array's free part: fetch(out, room) writes at most
// room records and answers how many the library has (more than room: they did not fit).
// The array grows and the fetch is repeated until everything fits; when the array cannot
// grow (memory, or a size past 32 bits of bytes) the fetch keeps what fitted. Answers the
// number appended.
template <class T, class Fetch>
u32 FetchRecords(Array<T>& records, Fetch fetch) {
  if (records.Capacity() < kFetchMinimum) records.Reserve(kFetchMinimum);
  const u32 count = records.Count();
  for (;;) {
    const u32 room = records.Capacity() - count;
    // The free part becomes elements for the library to write (within the capacity: no allocation).
    records.Resize(records.Capacity());
    const u32 reported = fetch(room ? records.Data() + count : nullptr, room);
    if (reported <= room) {
      records.Resize(count + reported);
      return reported;
    }
    const u64 wanted = (u64(count) + reported) * kFetchGrowthPercent / 100;
    if (wanted > 0xFFFFFFFFull || !records.Reserve(static_cast<u32>(wanted))) {
      records.Resize(count + room);
      return room;
    }
  }
}

class ContactEvent {
 public:
  // The library pair states (other values: the pair goes on), and a pair whose other
  // body was removed.
  static constexpr s32 kBegin = 0;
  static constexpr s32 kEnd = 2;
  static constexpr s32 kOtherGone = 3;
  static constexpr s32 kEmpty = -1;

  ContactEvent() = default;
  ContactEvent(s32 eventKind, Body* bodyA, Body* bodyB) : kind(eventKind), a(bodyA), b(bodyB) {}
  ContactEvent(const ContactEvent&) = default;
  ContactEvent& operator=(const ContactEvent&) = default;
  virtual ~ContactEvent() = default;
  // Records live inside their owners; the deleting path gives the memory to pool 2.
  static void* operator new(std::size_t) = delete;
  static void operator delete(void* object) { ReleasePooled(kPoolContactEvent, object); }

  // Kind, A and B from a library pair record (its state and its two bodies' engine
  // bodies); null: kind -1 and no bodies.
  void SetFromPair(const Motion::TriggerPairReport* pair);

  // Each side: the game object of the owner modifier, the owner modifier of the body's
  // group, the group's physics object and its event zone; null without the body. Body B
  // of a kind-3 event is gone: its side answers null.
  virtual GameObject* GetObjectA();
  virtual Modifier* GetOwnerA();
  virtual GameObject* GetObjectB();
  virtual Modifier* GetOwnerB();
  virtual BodyGroupOwner* GetPhysicsObjectB();
  virtual BodyGroupOwner* GetEventZoneB();
  virtual void Notify(void*) {}

  s32 kind = kEmpty;
  Body* a = nullptr;  // the body that keeps the event
  Body* b = nullptr;

 private:
  Body* SideB() const { return kind == kOtherGone ? nullptr : b; }
};

class ContactDetail {
 public:
  // One body's side of the contact.
  struct Side {
    Body* body = nullptr;
    Modifier* owner = nullptr;  // the owner modifier of the body's group
    ShapeInterface* shape = nullptr;
    s32 triangle = -1;  // -1: not a triangle of a mesh
    mth::Vector3 point = {0.0f, 0.0f, 0.0f};
  };

  ContactDetail() = default;
  ContactDetail(const ContactDetail&) = default;
  ContactDetail& operator=(const ContactDetail&) = default;
  virtual ~ContactDetail() = default;
  static void* operator new(std::size_t) = delete;
  static void operator delete(void* object) { ReleasePooled(kPoolContactDetail, object); }

  // Both sides, the normal and the depth from a library contact report (side A the
  // asking body).
  void SetFromReport(const Motion::ContactReport& report);

  // Per side: the game material of the touched shape or triangle, its material id, the
  // mesh part's material index and the side's game object.
  virtual Material* GetMaterialA();
  virtual Material* GetMaterialB();
  virtual u32 GetMaterialIdA();
  virtual u32 GetMaterialIdB();
  virtual u16 GetPartMaterialIndexB();
  virtual GameObject* GetObjectA();
  virtual GameObject* GetObjectB();
  // The game object first met by the segment of that length from side A's contact point
  // along the negated normal, among the main world's bodies with one of the query flags.
  virtual GameObject* CastSegment(f32 length, u64 queryFlags);
  // The game material record (CastHit::GetTriangleGameMaterial) of the surface under side
  // A's contact point: the nearest body other than A's met by the segment of that length
  // centred on the point along the normal, among the main world's bodies with one of the
  // query flags. Null when it meets none or the surface has no record.
  const GmatRecord* GetSurfaceGameMaterial(f32 length, u64 queryFlags);
  // The hits that segment keeps: A's body and a few more.
  static constexpr u32 kSurfaceHitLimit = 8;

  Side a;
  Side b;
  mth::Vector3 normal = {0.0f, 0.0f, 0.0f};  // as the library reports it to side A
  f32 depth = 0.0f;                          // the library's separation (negative: overlap)

 private:
  static Material* MaterialOf(const Side& side);
};

}  // namespace physics
