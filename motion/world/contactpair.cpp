/*
 * Keeps the contact points of two bodies in manifolds, found by shape pair and key, and the shape
 * pairs of trigger pairs. New contacts go through UpdateManifolds, which sorts them by key, cuts
 * them into runs of equal keys, thins each run and hands it to SetPoints, where impulses carry
 * over from the old points. Manifolds come from a pool, directly or through a ManifoldStack, and
 * go back the same way. Removing a manifold entry moves the last entry into the gap, so entry
 * order and indices do not outlast a removal.
 */
#include "motion/world/contactpair.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "motion/contact/polygonclip.h"
#include "motion/runtime/blockpool.h"
#include "motion/runtime/chunkreader.h"
#include "motion/world/rigidbody.h"

namespace Motion {

static_assert(sizeof(ContactPair) <= kBlockPoolObjectSizes[PairPool::kContactPairs], "a contact pair fits its pool");
static_assert(sizeof(ContactManifold) <= kBlockPoolObjectSizes[PairPool::kManifolds], "a manifold fits its pool");
static_assert(sizeof(PairSnapshot) <= kBlockPoolObjectSizes[PairPool::kSnapshots], "a snapshot fits its pool");

// Shared by contact and trigger pairs, so the two kinds never draw the same number until the
// counter wraps. Relaxed order is enough because only the number itself matters; the first pair
// gets 1.
std::atomic<s32> g_PairSerial{0};

namespace {

// Manifolds a worker's empty stack takes from the pool at once.
constexpr u32 kManifoldBatch = 10;

// The kind is tested before the cast, since only static and rigid bodies are treated as StaticBody
// here. An index past the entries answers false, and both flag bits must be set.
bool EntryResponds(const Body* body, u16 shape) {
  if (!body->state || !(body->state->kind == BodyKind::kStatic || body->state->kind == BodyKind::kRigid))
    return false;
  const StaticBody* shaped = static_cast<const StaticBody*>(body);
  if (shape >= shaped->EntryCount()) return false;
  const u8 f = shaped->Entry(shape).entryFlags;
  return (f & (EntryFlag::kValid | EntryFlag::kResponds)) == (EntryFlag::kValid | EntryFlag::kResponds);
}

// Writes twelve floats: the rotation row by row in 0 to 8, then the translation in 9 to 11.
void StoreTransform(const Transform& t, f32* out) {
  for (u32 r = 0; r < 3; ++r)
    for (u32 c = 0; c < 3; ++c) out[r * 3 + c] = t.rotation.Row(r)[c];
  for (u32 c = 0; c < 3; ++c) out[9 + c] = t.translation[c];
}

// A null body, one without state and one that is not rigid all leave six zeros, so the caller
// needs no case of its own.
void StoreVelocities(const Body* body, f32* out) {
  std::memset(out, 0, 6 * sizeof(f32));
  if (!body || !body->state || body->state->kind != BodyKind::kRigid) return;
  const RigidBody* rigid = static_cast<const RigidBody*>(body);
  for (u32 c = 0; c < 3; ++c) {
    out[c] = rigid->linearVelocity[c];
    out[3 + c] = rigid->angularVelocity[c];
  }
}

}  // namespace

// Replaces the manifold's points, storing each position relative to its own body. A new point
// takes over the impulse of the old point with the same id (contact.reserved), otherwise it starts
// at 0. The old values are copied first because the slots are reused: with old ids 7, 9 and new
// ids 4, 7, writing the first point would wipe id 7 before the second point looks for it. Both
// bodies in info must be non-null.
void ContactManifold::SetPoints(ContactManifold* manifold, const ShapePairInfo& info, const Contact* contacts,
                                u32 n) {
  // The old points' ids and impulses, read before anything is written.
  u32 oldIds[kMaxPoints];
  f32 oldImpulses[kMaxPoints];
  // Keeps a count outside the valid range from sending the id search past the local arrays.
  const u32 oldCount = static_cast<u32>(std::clamp<s32>(manifold->pointCount, 0, kMaxPoints));
  for (u32 k = 0; k < kMaxPoints; ++k) {
    oldIds[k] = manifold->points[k].contact.reserved;
    oldImpulses[k] = manifold->points[k].impulse;
  }
  const u32 kept = std::min(n, kMaxPoints);
  for (u32 i = 0; i < kept; ++i) {
    const Contact& c = contacts[i];
    ManifoldPoint& p = manifold->points[i];
    p.contact = c;
    const Vector4 a{c.point0[0], c.point0[1], c.point0[2], 0.0f};
    const Vector4 b{c.point1[0], c.point1[1], c.point1[2], 0.0f};
    Vector4 local;
    local.SetInverseTransformPoint(info.first->transform, a);
    local.StoreXYZ(p.contact.point0);
    local.SetInverseTransformPoint(info.second->transform, b);
    local.StoreXYZ(p.contact.point1);
    p.impulse = 0.0f;
    for (u32 k = 0; k < oldCount; ++k)
      if (oldIds[k] == c.reserved) {
        p.impulse = oldImpulses[k];
        break;
      }
    p.rowIndex = 0;
    p.shapeIndexA = info.shapeA;
    p.shapeIndexB = info.shapeB;
    p.spare = 0;
  }
  manifold->pointCount = static_cast<s32>(kept);
}

// Answers a reset manifold, or null when none can be had. An empty stack is refilled with up to
// ten: after a full batch one is handed out and nine stay for later calls. A batch cut short by
// the pool or by a failed Append still serves as long as it holds one.
ContactManifold* TakeManifold(ManifoldStack* stack) {
  if (!stack) {
    auto* manifold = static_cast<ContactManifold*>(TakePooled(PairPool::kManifolds));
    if (manifold) manifold->Reset();
    return manifold;
  }
  if (stack->count == 0) {
    for (u32 i = 0; i < kManifoldBatch; ++i) {
      void* storage = TakePooled(PairPool::kManifolds);
      if (!storage) break;
      if (!stack->Append(static_cast<ContactManifold*>(storage))) {
        GiveBackPooled(PairPool::kManifolds, storage);
        break;
      }
    }
    if (stack->count == 0) return nullptr;
  }
  ContactManifold* manifold = stack->data[--stack->count];
  manifold->Reset();
  return manifold;
}

// Clears the points and the owner before the manifold can be taken again. Without a stack, or when
// the stack cannot grow, it goes straight back to the pool.
void GiveBackManifold(ContactManifold* manifold, ManifoldStack* stack) {
  manifold->pointCount = 0;
  manifold->owner = nullptr;
  if (stack && stack->Append(manifold)) return;
  GiveBackPooled(PairPool::kManifolds, manifold);
}

// Body a must be non-null. A null b leaves zeros for its velocities and its transform, rotation
// included.
void PairSnapshot::Fill(const Body* a, const Body* b) {
  StoreVelocities(a, velocitiesA);
  StoreTransform(a->transform, transformA);
  StoreVelocities(b, velocitiesB);
  if (b)
    StoreTransform(b->transform, transformB);
  else
    std::memset(transformB, 0, sizeof(transformB));
}

ContactPair::ContactPair() : serial(g_PairSerial.fetch_add(1, std::memory_order_relaxed) + 1) {}

// The manifolds go first because releasing them reads entries. The inline entry is part of the
// pair itself and must not reach LibraryFree.
ContactPair::~ContactPair() {
  ReleaseManifolds();
  if (entries != &m_InlineEntry) LibraryFree(entries);
  if (snapshot) GiveBackPooled(PairPool::kSnapshots, snapshot);
}

ContactPair* ContactPair::Create() {
  void* storage = TakePooled(PairPool::kContactPairs);
  return storage ? new (storage) ContactPair() : nullptr;
}

// Pairs from Create live in pool storage, so they must end here and not through delete: unlink,
// run the destructor, then return the block.
void ContactPair::Destroy(ContactPair* pair) {
  if (!pair) return;
  pair->Unlink(PairList::kContact);
  pair->~ContactPair();
  GiveBackPooled(PairPool::kContactPairs, pair);
}

ContactManifold* ContactPair::FindManifold(u16 a, u16 b, u32 key) const {
  for (u32 i = 0; i < entryCount; ++i)
    if (entries[i].shapeA == a && entries[i].shapeB == b && entries[i].key == key) return entries[i].manifold;
  return nullptr;
}

// Doubles the capacity until n fits: from 1, a request for 5 goes through 2 and 4 to 8. The inline
// entry was not allocated, so the first growth allocates and copies, and later ones reallocate. On
// failure entries and entryCapacity stay as they were.
bool ContactPair::ReserveEntries(u32 n) {
  if (n <= entryCapacity) return true;
  u32 grown = entryCapacity * 2;
  while (grown < n) grown *= 2;
  ManifoldEntry* moved;
  if (entries == &m_InlineEntry) {
    moved = static_cast<ManifoldEntry*>(LibraryAlloc(grown * sizeof(ManifoldEntry)));
    if (moved) std::memcpy(moved, entries, entryCount * sizeof(ManifoldEntry));
  } else {
    moved = static_cast<ManifoldEntry*>(LibraryRealloc(entries, grown * sizeof(ManifoldEntry)));
  }
  if (!moved) return false;
  entries = moved;
  entryCapacity = grown;
  return true;
}

// On false the pair has not taken the manifold and the caller still has to give it back.
bool ContactPair::AddManifold(u16 a, u16 b, u32 key, ContactManifold* manifold) {
  if (!ReserveEntries(entryCount + 1)) return false;
  entries[entryCount++] = ManifoldEntry{a, b, key, manifold};
  manifold->owner = this;
  return true;
}

// Takes the manifold out of the list without giving it back; the caller becomes responsible for
// it. Its owner field still points to this pair.
ContactManifold* ContactPair::RemoveManifold(u16 a, u16 b, u32 key) {
  for (u32 i = 0; i < entryCount; ++i) {
    if (entries[i].shapeA != a || entries[i].shapeB != b || entries[i].key != key) continue;
    ContactManifold* manifold = entries[i].manifold;
    entries[i] = entries[--entryCount];
    return manifold;
  }
  return nullptr;
}

// The index stands still after a removal, because the last entry has just moved into that place
// and must be checked too. The touching flag is worked out again since the last active manifold
// may be gone.
void ContactPair::RemoveShape(bool first, u16 shape, ManifoldStack* stack) {
  for (u32 i = 0; i < entryCount;) {
    if ((first ? entries[i].shapeA : entries[i].shapeB) != shape) {
      ++i;
      continue;
    }
    GiveBackManifold(entries[i].manifold, stack);
    entries[i] = entries[--entryCount];
  }
  UpdateTouching();
}

void ContactPair::ReleaseManifolds() {
  for (u32 i = 0; i < entryCount; ++i) GiveBackManifold(entries[i].manifold, nullptr);
  entryCount = 0;
}

// The pair touches when at least one manifold is active and has points; an active but empty one
// does not count.
void ContactPair::UpdateTouching() {
  flags &= ~kTouching;
  for (u32 i = 0; i < entryCount; ++i)
    if (entries[i].manifold->IsActive() && entries[i].manifold->pointCount > 0) {
      flags |= kTouching;
      return;
    }
}

// Makes the pair ready for another use: the entry storage, its capacity and the serial stay, while
// the manifolds and the snapshot go back to their pools.
void ContactPair::Clear() {
  Unlink(PairList::kContact);
  key = BodyPairKey{};
  ReleaseManifolds();
  if (snapshot) {
    GiveBackPooled(PairPool::kSnapshots, snapshot);
    snapshot = nullptr;
  }
}

void ContactPair::RemoveShapePair(ContactPair* pair, u16 a, u16 b, ManifoldStack* stack) {
  Motion::ReleaseManifolds(pair, a, b, stack);
}

void ContactPair::DistributePoints(ContactPair* pair, Contact* points, u32 count, const ShapePairInfo& info,
                                   ManifoldStack* stack, bool wideKeys) {
  UpdateManifolds(pair, points, count, info, stack, wideKeys ? 1 : 0);
}

s32 CompareManifoldKeys(const Contact& a, const Contact& b) {
  // The sign of the difference, without the wrap-around of a 32-bit subtraction (which
  // would not order keys 2^31 or more apart).
  return a.tag < b.tag ? -1 : (a.tag > b.tag ? 1 : 0);
}

// Both ids lie in 0 to 65535, so the signed difference cannot overflow.
s32 CompareFaceIds(const Contact& a, const Contact& b) {
  return static_cast<s32>(a.tag & 0xFFFF) - static_cast<s32>(b.tag & 0xFFFF);
}

// Groups that already fit are left alone. Larger ones are thinned to four points, using the first
// contact's normal for the whole group.
void ReduceContactGroup(Contact* group, u32* n) {
  if (*n <= ContactManifold::kMaxPoints) return;
  u32 chosen[4];
  const Vector4 normal{group[0].normal[0], group[0].normal[1], group[0].normal[2], 0.0f};
  SelectFourPoints(chosen, group[0].point0, n, sizeof(Contact), normal);
  Contact picked[4];
  // Copied through picked because the chosen places may overlap the target: with chosen 3, 0, 5,
  // 1, writing group[0] directly would destroy the contact that group[1] needs.
  for (u32 k = 0; k < 4; ++k) picked[k] = group[chosen[k]];
  for (u32 k = 0; k < 4; ++k) group[k] = picked[k];
}

// Releases the manifolds of the shape pair whatever their key. Each round searches from the back
// and removes one, until a search finds none.
void ReleaseManifolds(ContactPair* pair, u16 a, u16 b, ManifoldStack* stack) {
  for (;;) {
    u32 i = pair->entryCount;
    while (i > 0 && (pair->entries[i - 1].shapeA != a || pair->entries[i - 1].shapeB != b)) --i;
    if (i == 0) return;
    ManifoldEntry& e = pair->entries[i - 1];
    ContactManifold* manifold = e.manifold;
    e = pair->entries[--pair->entryCount];
    GiveBackManifold(manifold, stack);
  }
}

// Brings the pair's manifolds for one shape pair up to date with new contacts. The contacts array
// is working space: it is sorted and thinned in place, so the caller must not rely on its order or
// contents afterwards.
void UpdateManifolds(ContactPair* pair, Contact* contacts, u32 count, const ShapePairInfo& info,
                     ManifoldStack* stack, u32 fullKey) {
  // Without fullKey only the low 16 bits count: tags 0x10005 and 0x20005 share the manifold with
  // key 5, while with fullKey each gets its own. The sort has to compare the same bits, or equal
  // keys would not lie side by side for runEnd.
  const u32 mask = fullKey ? 0xFFFFFFFFu : 0xFFFFu;
  if (fullKey)
    std::sort(contacts, contacts + count,
              [](const Contact& x, const Contact& y) { return CompareManifoldKeys(x, y) < 0; });
  else
    std::sort(contacts, contacts + count, [](const Contact& x, const Contact& y) { return CompareFaceIds(x, y) < 0; });
  const auto runEnd = [&](u32 begin) {
    const u32 key = contacts[begin].tag & mask;
    u32 end = begin + 1;
    while (end < count && (contacts[end].tag & mask) == key) ++end;
    return end;
  };

  // Stale manifolds: one walk over the entries with a cursor into the sorted runs.
  u32 cursor = 0;
  for (u32 i = 0; i < pair->entryCount; ++i) {
    ManifoldEntry& e = pair->entries[i];
    if (e.shapeA != info.shapeA || e.shapeB != info.shapeB) continue;
    u32 run = cursor;
    while (run < count && (contacts[run].tag & mask) != e.key) run = runEnd(run);
    if (run < count) {
      cursor = run;
      continue;
    }
    ContactManifold* manifold = e.manifold;
    e = pair->entries[--pair->entryCount];
    GiveBackManifold(manifold, stack);
  }

  // Depends only on the shape pair, so one answer serves all runs; both shapes must respond.
  const bool solve = EntryResponds(info.first, info.shapeA) && EntryResponds(info.second, info.shapeB);
  for (u32 begin = 0; begin < count;) {
    const u32 end = runEnd(begin);
    const u32 key = contacts[begin].tag & mask;
    ContactManifold* manifold = pair->FindManifold(info.shapeA, info.shapeB, key);
    if (!manifold) {
      manifold = TakeManifold(stack);
      // If the entry list cannot grow, the manifold goes back and this run's contacts are dropped;
      // the other runs are still handled.
      if (manifold && !pair->AddManifold(info.shapeA, info.shapeB, key, manifold)) {
        GiveBackManifold(manifold, stack);
        manifold = nullptr;
      }
    }
    if (manifold) {
      manifold->SetSolve(solve);
      u32 n = end - begin;
      ReduceContactGroup(contacts + begin, &n);
      ContactManifold::SetPoints(manifold, info, contacts + begin, n);
    }
    begin = end;
  }
}

// Restores the pair from a chunk stream: the entry list is first brought to the stored count, then
// each manifold is filled in place. Manifolds made before a failure stay in entries and are
// released with the pair.
bool ContactPair::Read(ChunkReader& reader) {
  reader.Register(static_cast<ListedPair*>(this), TypeCode::kContactPair);
  if (reader.FindChunk(0x2E01, 4, 3, true)) {
    const u32 count = reader.ReadU32();
    // Entry indices are 16-bit wide in the stream's records.
    if (count >= 0x10000 || !ReserveEntries(count)) {
      reader.failed = 1;
      return false;
    }
    while (entryCount > count) GiveBackManifold(entries[--entryCount].manifold, nullptr);
    while (entryCount < count) {
      ContactManifold* manifold = TakeManifold(nullptr);
      if (!manifold) {
        reader.failed = 1;
        return false;
      }
      // The answer needs no check, since ReserveEntries has already made room for count entries.
      AddManifold(0, 0, 0, manifold);
    }
    for (u32 e = 0; e < entryCount && !reader.failed; ++e) {
      ContactManifold* manifold = entries[e].manifold;
      manifold->owner = this;
      if (!reader.FindChunk(0x2E02, 4, 3, true)) break;
      const s32 points = reader.ReadS32();
      if (points < 0 || points > static_cast<s32>(ContactManifold::kMaxPoints)) {
        // More points than a manifold holds: the stream is damaged.
        reader.failed = 1;
        break;
      }
      manifold->pointCount = points;
      for (s32 p = 0; p < points; ++p) {
        // The 60 bytes are eleven floats (44), rowIndex (4), two 16-bit shape indices (4), and
        // reserved and tag (8).
        if (!reader.FindChunk(0x2E03, 60, 3, true)) break;
        ManifoldPoint& mp = manifold->points[p];
        ContactPoint& c = mp.contact;
        for (f32& v : c.point0) v = reader.ReadF32();
        for (f32& v : c.point1) v = reader.ReadF32();
        for (f32& v : c.normal) v = reader.ReadF32();
        c.separation = reader.ReadF32();
        mp.impulse = reader.ReadF32();
        mp.rowIndex = reader.ReadU32();
        mp.shapeIndexA = reader.ReadU16();
        mp.shapeIndexB = reader.ReadU16();
        c.reserved = reader.ReadU32();
        c.tag = reader.ReadU32();
        mp.spare = 0;
        // The shape indices are stored only with the points, so the entry takes them from its
        // first one. A manifold without points leaves the entry's indices as they were.
        if (p == 0) {
          entries[e].shapeA = mp.shapeIndexA;
          entries[e].shapeB = mp.shapeIndexB;
        }
      }
    }
  }
  if (reader.failed) return false;
  reader.ReadPairLinks(this, TypeCode::kContactPair, true);
  reader.FindChunk(0x2E05, 0, 3, true);
  if (reader.FindChunk(0x2E04, 4, 3, true)) islandIndex = reader.ReadS32();
  return !reader.failed;
}

TriggerPair::TriggerPair() : serial(g_PairSerial.fetch_add(1, std::memory_order_relaxed) + 1) {}

TriggerPair::~TriggerPair() {
  Unlink(PairList::kTrigger);
  shapePairs.Free();
}

// A pair already listed answers its existing index, so no duplicates arise; -1 means the list
// could not grow.
s32 TriggerPair::AddShapePair(u16 a, u16 b) {
  const u32 packed = PackShapes(a, b);
  const s32 found = shapePairs.Find(packed);
  if (found >= 0) return found;
  if (!shapePairs.Append(packed)) return -1;
  return static_cast<s32>(shapePairs.count - 1);
}

void TriggerPair::RemoveShapePair(u16 a, u16 b) {
  const s32 found = shapePairs.Find(PackShapes(a, b));
  if (found >= 0) shapePairs.RemoveSwap(static_cast<u32>(found));
}

// The low 16 bits hold the first body's shape and the high 16 bits the second's. For 0x00050002,
// removing shape 2 matches when body is the first, shape 5 when it is the second. An empty list
// ends the pair, even if nothing was removed now.
void TriggerPair::RemoveShape(const Body* body, u16 shape) {
  const bool first = key.first == body;
  for (u32 i = 0; i < shapePairs.count;) {
    const u16 index = static_cast<u16>(first ? shapePairs[i] & 0xFFFF : shapePairs[i] >> 16);
    if (index == shape)
      shapePairs.RemoveSwap(i);
    else
      ++i;
  }
  if (shapePairs.count == 0) state = kEnded;
}

// Setting the count to 0 keeps the list's storage for the next use; only the destructor frees it.
void TriggerPair::Clear() {
  Unlink(PairList::kTrigger);
  key = BodyPairKey{};
  shapePairs.count = 0;
  state = kFresh;
  touched = 0;
}

// The list may close into a ring, so the walk ends on returning to the head as well as on null or
// a full out. A result equal to capacity can therefore mean that pairs were left out.
u32 WriteTriggerReports(const Body* body, TriggerPairReport* out, u32 capacity) {
  u32 written = 0;
  const ListedPair* head = body->triggerList;
  for (const ListedPair* p = head; p && written < capacity;) {
    const auto* pair = static_cast<const TriggerPair*>(p);
    Body* other = pair->key.first == body ? pair->key.second : pair->key.first;
    out[written++] = TriggerPairReport{const_cast<Body*>(body), other, pair->state, pair->shapePairs.count};
    p = p->NextFor(body);
    if (p == head) break;
  }
  return written;
}

}  // namespace Motion
