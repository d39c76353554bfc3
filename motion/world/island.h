// Islands: the moving bodies of a world joined by contact pairs and constraints, which
// are solved, integrated and put to sleep together. The island manager of a world keeps
// the active and the sleeping islands and two special islands (the static bodies', and
// the kinematic bodies' at rest, neither ever solved); it merges islands when a new
// contact or constraint joins two of them and splits an island that lost one, so that
// islands change only where contacts and constraints change. The solve stage solves the
// active islands in parallel batches and records which bodies fell asleep and woke up.
//
// Everything but the island job runs on the stepping thread or under the world lock.
#pragma once

#include <atomic>
#include <cstring>

#include "keel/core/types.h"
#include "motion/runtime/allocator.h"
#include "motion/runtime/arrays.h"
#include "motion/runtime/math.h"

namespace Motion {

class Body;
class BodyGroup;
class ChunkReader;
class Constraint;
class ContactPair;
struct WorldSettings;

// A pointer list whose first N entries live inside it; beyond them it moves to the
// library allocator, doubling.
template <class T, u32 N>
struct InlinePtrList {
  T** data = inlineEntries;
  u32 count = 0;
  u32 capacity = N;
  T* inlineEntries[N] = {};

  InlinePtrList() = default;
  InlinePtrList(const InlinePtrList&) = delete;
  InlinePtrList& operator=(const InlinePtrList&) = delete;
  ~InlinePtrList() { Free(); }

  T*& operator[](u32 i) { return data[i]; }
  T* operator[](u32 i) const { return data[i]; }
  bool IsInline() const { return data == inlineEntries; }
  bool Reserve(u32 n) {
    if (n <= capacity) return true;
    u32 grown = capacity;
    while (grown < n) grown *= 2;
    const u32 bytes = grown * static_cast<u32>(sizeof(T*));
    T** moved;
    if (IsInline()) {
      moved = static_cast<T**>(LibraryAlloc(bytes));
      if (moved) std::memcpy(moved, data, count * sizeof(T*));
    } else {
      moved = static_cast<T**>(LibraryRealloc(data, bytes));
    }
    if (!moved) return false;
    data = moved;
    capacity = grown;
    return true;
  }
  bool Append(T* value) {
    if (count == capacity && !Reserve(count + 1)) return false;
    data[count++] = value;
    return true;
  }
  void Free() {
    if (!IsInline()) LibraryFree(data);
    data = inlineEntries;
    capacity = N;
    count = 0;
  }
};

class Island {
 public:
  // The most bodies and constraints an island holds (the body's index in its island is
  // 16 bits wide).
  static constexpr u32 kMaxBodies = 0xFFFF;
  static constexpr u32 kMaxConstraints = 0xFFFF;

  // A new island from the island pool, or null.
  static Island* Create();
  static void* operator new(std::size_t, void* place) noexcept { return place; }
  // The storage goes back to the island pool.
  static void operator delete(void* storage) noexcept;
  virtual ~Island();
  Island(const Island&) = delete;
  Island& operator=(const Island&) = delete;

  // The island's chunks (type code 0x9FBA); true when the reader has not failed.
  virtual bool Read(ChunkReader& reader);

  // Contacts + constraints, at least 1.
  u32 Weight() const;
  // The sleep test of every body (when sleeping is enabled): all candidates put every
  // body to sleep and the island with them. Then, unless asleep, every body integrates
  // over dt and updates its bounds.
  void IntegrateAndSleep(f32 dt, bool sleepingEnabled, f32 sleepTime, f32 linearSpeed, f32 angularSpeed);

  // The body at its end of the list; false when the island is full (or the list could
  // not grow).
  bool AddBody(Body* body);
  // The body out of the list (the last body takes its slot).
  void RemoveBodyAt(u32 slot);
  bool AddContact(ContactPair* pair);
  void RemoveContact(ContactPair* pair);
  // False when the island holds kMaxConstraints (or the list could not grow): the
  // constraint stays out of every island.
  bool AddConstraint(Constraint* constraint);
  void RemoveConstraint(Constraint* constraint);

  u32 index = 0;
  InlinePtrList<Body, 4> bodies;
  InlinePtrList<ContactPair, 8> contacts;
  PtrArray<Constraint> constraints;
  u8 asleep = 0;
  u8 mark = 0;

 private:
  Island() = default;
};

// Gravity and damping into the velocities of the bodies that are not kinematic: each
// linear component becomes factor k x (velocity k + gravity k x dt), the angular
// velocity factor 4 x itself; the factors are (1 - c)^dt of the body's damping record
// (1 without one), c clamped into [0, 1].
void IntegrateVelocities(Body* const* bodies, u32 count, f32 dt, const Vector4& gravity);

class IslandManager : public LibraryObject {
 public:
  static constexpr u32 kJobs = 16;
  static constexpr u32 kBatchWeight = 25;

  struct JobContext {
    IslandManager* manager;
    u32 jobIndex;
    f32 dt;
    const WorldSettings* settings;
  };
  struct Batch {
    u32 islandCount;
    Island** first;
  };

  // The static and kinematic rest islands (flagged asleep); Ready() is false when
  // either could not be had. The name is not kept.
  explicit IslandManager(const char* name);
  // Destroys every island; the bodies and constraints they held are left in no island.
  virtual ~IslandManager();
  IslandManager(const IslandManager&) = delete;
  IslandManager& operator=(const IslandManager&) = delete;
  bool Ready() const { return staticIsland && kinematicRestIsland; }

  // Static and rigid bodies only (others succeed without an island): a static body
  // joins the static island, a kinematic body at rest the kinematic rest island; any
  // other a new island, sleeping (the body put to sleep) with the flag, else active (the
  // body woken). False when the island was full.
  bool PlaceBody(Body* body, bool asleep);
  // Every contact and constraint of the body leaves its island, then the body; a
  // regular island is split after.
  void RemoveBody(Body* body);
  // A kinematic body moves between its own island and the kinematic rest island as its
  // rest demands; then its island wakes.
  void ReevaluateBody(Body* body);
  void KinematicChanged(Body* body, bool becameKinematic);
  // Wakes and merges the islands of the constraint's bodies and adds it to the first
  // body's island.
  void LinkConstraint(Constraint* constraint);
  // Takes the constraint out of its island: a kinematic body at rest is placed again,
  // otherwise the island is split.
  void UnlinkConstraint(Constraint* constraint);
  // Takes each constraint out of its island and splits each island left behind once.
  void DetachConstraints(Constraint* const* list, u32 count);
  // Takes the group's enabled bodies out of their islands, splitting each once.
  void RemoveGroupBodies(BodyGroup* group);
  // The collision stage: the removed contact pairs leave their islands, which split.
  void DetachContacts(const PtrArray<ContactPair>& pairs);
  // The solve stage: the new contact pairs wake and merge their bodies' islands and join
  // the first body's island. The re-add list holds the pairs of the islands woken.
  void AddNewContacts(const PtrArray<ContactPair>& pairs);
  // Solves the active islands in parallel batches, then puts to sleep those that asked.
  // Wake requests raised meanwhile wait in wakeRequests for the caller (the stepping
  // thread) to apply once this returns.
  void SolveIslands(f32 dt, const WorldSettings& settings);
  // True from the start to the end of the island jobs of SolveIslands: any thread.
  bool Solving() const { return solving.load(std::memory_order_acquire); }
  // The solve's first two steps: the active islands with contacts or constraints first,
  // heaviest first, re-indexed; then batches of consecutive islands whose weights sum
  // below kBatchWeight (an island heavier than that alone).
  void SortActive();
  void BuildBatches();
  // Off wakes every sleeping island at once.
  void SetSleepingEnabled(bool enabled);
  void SetKinematicRestLinearSpeed(f32 speed) { restLinearSpeed = speed; }
  void SetKinematicRestAngularSpeed(f32 speed) { restAngularSpeed = speed; }
  // Every active and sleeping island's index becomes its position.
  void Reindex();
  // The manager's chunks; true when the reader has not failed.
  bool Read(ChunkReader& reader);

  // Nothing for a missing, awake or special island. Otherwise the pairs whose first
  // body is asleep go to the re-add list, the bodies wake and are listed as woken, and
  // the island moves to the active list.
  void WakeIsland(Island* island);
  // Splits the island into its connected components (the first stays in it).
  void SplitIsland(Island* island);
  // Joins the islands of two moving bodies (a kinematic rest body moves into the
  // other's island). False when the joined island would hold more than kMaxBodies.
  bool MergeBodies(Body* a, Body* b);
  void PutIslandsToSleep();
  // Kinematic, slower than both rest speeds (strictly) and isolated.
  bool IsKinematicAtRest(const Body* body) const;
  bool IsSpecial(const Island* island) const { return island == staticIsland || island == kinematicRestIsland; }
  // How many merges were refused for the body limit (reported once).
  u32 RefusedMerges() const { return refusedMerges; }

  JobContext jobs[kJobs];
  void* jobTable[kJobs];  // the job contexts, as the worker pool hands them out
  Island* staticIsland = nullptr;
  Island* kinematicRestIsland = nullptr;
  PtrArray<Island> active;
  PtrArray<Island> sleeping;
  Array<Batch, u32> batches;
  std::atomic<u32> claim{0};
  u8 sleepingEnabled = 1;
  f32 restLinearSpeed = 0.0f;
  f32 restAngularSpeed = 0.0f;
  PtrArray<Body> wokenBodies;
  PtrArray<Body> sleptBodies;
  PtrArray<ContactPair> readdPairs;
  // Bodies whose wake was asked for while the islands were solved (the world appends
  // them under its lock), in the order asked; a body may stand more than once.
  PtrArray<Body> wakeRequests;

 private:
  static void IslandJob(void* argument, s32 onCallingThread);
  void RunJob(JobContext& context);
  // A new island at the end of the active list, or null.
  Island* NewActiveIsland();
  // Out of the active list (the last island takes its place) and destroyed.
  void DestroyActive(Island* island);
  // Removes the body's contacts and constraints from their islands, then the body from
  // its island (no split).
  void TakeOutBody(Body* body);
  // Moves the body into the island; false (the body in none) when it is full.
  bool MoveBody(Body* body, Island* to);
  bool MergeIslands(Island* a, Island* b);
  // The island destroyed, its bodies and constraints left in no island.
  void ForgetIsland(Island* island);
  u32 refusedMerges = 0;
  std::atomic<bool> solving{false};
};

}  // namespace Motion
