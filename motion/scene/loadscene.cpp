#include <algorithm>
#include <functional>

#include "motion/joints/joints.h"
#include "motion/runtime/bodyfactory.h"
#include "motion/runtime/chunkreader.h"
#include "motion/runtime/root.h"
#include "motion/runtime/services.h"
#include "motion/scene/narrowphase.h"
#include "motion/shapes/material.h"
#include "motion/shapes/shape.h"
#include "motion/shapes/trianglemesh.h"
#include "motion/world/bodygroup.h"
#include "motion/world/contactpair.h"
#include "motion/world/island.h"
#include "motion/world/staticbody.h"
#include "motion/world/world.h"

namespace Motion {

namespace {

// The scene counts chunk: nine words.
enum SceneCount : u32 {
  kWorlds,
  kBodyGroups,
  kUnused,
  kShapes,
  kMaterials,
  kJoints,
  kMeshes,
  kIslands,
  kContactPairs,
  kSceneCounts
};

// Every object of a scene starts with at least one chunk header of its own.
constexpr u64 kLeastObjectBytes = kChunkHeaderBytes;

// Stops the load: the stream names objects nothing can make (or more than it can hold).
void StopLoad(ChunkReader& reader) { reader.failed = 1; }

// A body through the factory chain from its kind chunk, then its Read; null when the
// chunk is missing or no factory makes the kind.
Body* ReadBody(ChunkReader& reader) {
  if (!reader.FindChunk(0x0C01, 4, 3, true)) return nullptr;
  const u16 kind = reader.ReadU16();
  Body* body = g_BlockPoolSet ? g_BlockPoolSet->CreateBody(kind) : nullptr;
  if (!body) return nullptr;
  body->Read(reader);
  return body;
}

}  // namespace

Body* CreateBodyFromData(const void* bytes, u32 size, const char** reason) {
  Body* body = nullptr;
  bool good = false;
  if (reason) *reason = nullptr;
  {
    ChunkReader reader(bytes, size);
    body = ReadBody(reader);
    reader.ResolveFixups();
    good = body != nullptr && reader.failed == 0;
    if (!good && reason) *reason = reader.failureReason;
    // The references still open never resolve, and their slots may lie in the body that
    // is about to go: closing the reader must not write them.
    reader.fixups.count = 0;
  }
  if (!good) {
    delete body;
    return nullptr;
  }
  return body;
}

namespace {

// A body read for a group, at its place in the group.
struct ReadBodyRecord {
  BodyGroup* group;
  Body* body;
};

// After the references are resolved: every group holds exactly the bodies read for it,
// in order, and every scene shape has one owner. A reference that named another body,
// a joint that is not there, an entry whose shape is not a shape of the scene or is
// already another entry's: the reader fails and the slot is dropped (an entry becomes a
// hole), so that nothing is owned twice and nothing read is lost. Shapes no entry took
// are destroyed.
void SettleOwnership(ChunkReader& reader, PtrArray<BodyGroup>& groups, Array<ReadBodyRecord, u32>& bodies,
                     PtrArray<Shape>& shapes) {
  u32 at = 0;
  for (u32 g = 0; g < groups.count; ++g) {
    BodyGroup* group = groups[g];
    u32 placed = 0;
    for (; at < bodies.count && bodies[at].group == group; ++at) {
      if (group->bodies[placed] != bodies[at].body) reader.failed = 1;
      group->bodies[placed] = bodies[at].body;
      bodies[at].body->indexInGroup = static_cast<s32>(placed++);
    }
    if (placed != group->bodyCount) reader.failed = 1;
    group->bodyCount = placed;
    u32 joints = 0;
    for (u32 j = 0; j < group->joints.count; ++j)
      if (group->joints[j]) group->joints[joints++] = group->joints[j];
    if (joints != group->joints.count) reader.failed = 1;
    group->joints.count = joints;
  }
  Array<u8, u32> claimed;
  PtrArray<Shape> sorted;
  if (shapes.count && (!claimed.SetCapacity(shapes.count) || !sorted.SetCapacity(shapes.count))) {
    // Without room to check, no entry may keep a scene shape.
    reader.failed = 1;
  } else {
    for (u32 i = 0; i < shapes.count; ++i) sorted.Append(shapes[i]);
    std::sort(sorted.data, sorted.data + sorted.count, std::less<Shape*>());
    for (u32 i = 0; i < shapes.count; ++i) claimed.Append(0);
  }
  for (u32 b = 0; b < bodies.count; ++b) {
    if (!bodies[b].body->IsKindOf(BodyKind::kStatic)) continue;
    auto* body = static_cast<StaticBody*>(bodies[b].body);
    for (u32 e = 0; e < body->EntryCount(); ++e) {
      ShapeEntry& entry = body->Entry(e);
      if (!entry.shape) continue;
      Shape** found = std::lower_bound(sorted.data, sorted.data + sorted.count, entry.shape, std::less<Shape*>());
      const u32 index = static_cast<u32>(found - sorted.data);
      if (index < sorted.count && *found == entry.shape && !claimed[index]) {
        claimed[index] = 1;
        continue;
      }
      reader.failed = 1;
      entry.shape = nullptr;
    }
    body->SettleEntries();
  }
  for (u32 i = 0; i < sorted.count; ++i)
    if (!claimed[i]) delete sorted[i];
  claimed.Free();
  sorted.Free();
}

// Pointers kept sorted for lookups by address.
void SortPointers(PtrArray<const void>& pointers) {
  std::sort(pointers.data, pointers.data + pointers.count, std::less<const void*>());
}

// The position of object in sorted, or -1.
s32 SortedFind(const PtrArray<const void>& sorted, const void* object) {
  const void* const* found = std::lower_bound(sorted.data, sorted.data + sorted.count, object, std::less<const void*>());
  return found != sorted.data + sorted.count && *found == object ? static_cast<s32>(found - sorted.data) : -1;
}

// A world owns the groups its list names and destroys them with itself, so each group of
// a load is held by one world list entry at most: an entry naming a group that an earlier
// entry (of this world or another) holds is dropped and fails the reader. Without room to
// check, no world keeps a group. A group's own world link is not taken from the stream:
// linking the worlds sets it for the groups they hold, and the others stay in no world.
void SettleWorldGroups(ChunkReader& reader, const PtrArray<BodyGroup>& groups, const PtrArray<World>& worlds) {
  for (u32 g = 0; g < groups.count; ++g) {
    groups[g]->world = nullptr;
    groups[g]->indexInWorld = -1;
    groups[g]->settings = nullptr;
  }
  PtrArray<const void> readGroups;
  Array<u8, u32> held;
  const bool room = !groups.count || (readGroups.SetCapacity(groups.count) && held.SetCapacity(groups.count));
  if (room) {
    for (u32 g = 0; g < groups.count; ++g) readGroups.Append(groups[g]);
    SortPointers(readGroups);
    for (u32 g = 0; g < groups.count; ++g) held.Append(0);
  }
  for (u32 w = 0; w < worlds.count; ++w) {
    PtrArray<BodyGroup>& list = worlds[w]->data->groups;
    u32 kept = 0;
    for (u32 i = 0; i < list.count; ++i) {
      const s32 at = room && list[i] ? SortedFind(readGroups, list[i]) : -1;
      if (at >= 0 && !held[static_cast<u32>(at)]) {
        held[static_cast<u32>(at)] = 1;
        list[kept++] = list[i];
      } else {
        reader.failed = 1;
      }
    }
    list.count = kept;
  }
  held.Free();
  readGroups.Free();
}

// The joints of a load, once the references are resolved. Each is held by one list: a
// group's (both bodies in that group, or its first body alone) or a world's (its two
// bodies in two groups of that world). The stream's ring links, the bodies' ring heads
// and the island links are not taken from the stream: the rings are built again from the
// held joints, and the islands take them when the worlds are linked. An entry that names
// a joint another list already holds, or whose bodies do not fit its list, is cleared and
// fails the reader (the groups' lists are closed up by SettleOwnership, the worlds' here);
// a world's step-callback entry must name a held custom joint. Joints no list holds are
// destroyed, after nothing names them any more.
void SettleJoints(ChunkReader& reader, const PtrArray<BodyGroup>& groups, Array<ReadBodyRecord, u32>& bodies,
                  const PtrArray<Island>& islands, const PtrArray<World>& worlds, PtrArray<Constraint>& joints) {
  for (u32 b = 0; b < bodies.count; ++b) bodies[b].body->constraintList = nullptr;
  for (u32 i = 0; i < islands.count; ++i) islands[i]->constraints.count = 0;
  for (u32 i = 0; i < joints.count; ++i) {
    Constraint* joint = joints[i];
    joint->nextFirst = joint->nextSecond = joint->previousFirst = joint->previousSecond = nullptr;
    joint->island = nullptr;
    joint->islandIndex = -1;
  }
  PtrArray<const void> readBodies;
  PtrArray<const void> readJoints;  // by their listed-pair address, as the lists name them
  Array<u8, u32> held;
  const bool room = (!bodies.count || readBodies.SetCapacity(bodies.count)) &&
                    (!joints.count || (readJoints.SetCapacity(joints.count) && held.SetCapacity(joints.count)));
  if (room) {
    for (u32 b = 0; b < bodies.count; ++b) readBodies.Append(bodies[b].body);
    SortPointers(readBodies);
    for (u32 i = 0; i < joints.count; ++i) readJoints.Append(static_cast<const ListedPair*>(joints[i]));
    SortPointers(readJoints);
    for (u32 i = 0; i < joints.count; ++i) held.Append(0);
  }
  // Without room to check, no list keeps a joint.
  auto isReadBody = [&](const Body* body) { return body && SortedFind(readBodies, body) >= 0; };
  auto claim = [&](const void* entry) {
    const s32 at = room ? SortedFind(readJoints, entry) : -1;
    if (at < 0 || held[static_cast<u32>(at)]) return false;
    held[static_cast<u32>(at)] = 1;
    return true;
  };
  // The joint a list entry names (the entry is a listed-pair address).
  auto jointOf = [](const void* entry) {
    return static_cast<Constraint*>(static_cast<ListedPair*>(const_cast<void*>(entry)));
  };
  for (u32 g = 0; g < groups.count; ++g) {
    BodyGroup* group = groups[g];
    for (u32 j = 0; j < group->joints.count; ++j) {
      Constraint* joint = group->joints[j];
      if (!joint) continue;
      const Body* first = joint->key.first;
      const Body* second = joint->key.second;
      const bool fits = isReadBody(first) && first->state->group == group &&
                        (!second || (second != first && isReadBody(second) && second->state->group == group));
      if (fits && claim(static_cast<ListedPair*>(joint))) continue;
      group->joints[j] = nullptr;
      reader.failed = 1;
    }
  }
  for (u32 w = 0; w < worlds.count; ++w) {
    WorldData& data = *worlds[w]->data;
    auto inWorld = [&data](const BodyGroup* group) {
      return group && data.groups.Find(const_cast<BodyGroup*>(group)) >= 0;
    };
    u32 kept = 0;
    for (u32 i = 0; i < data.constraints.count; ++i) {
      Constraint* joint = data.constraints[i];
      const Body* first = joint ? joint->key.first : nullptr;
      const Body* second = joint ? joint->key.second : nullptr;
      const bool fits = isReadBody(first) && isReadBody(second) && first->state->group != second->state->group &&
                        inWorld(first->state->group) && inWorld(second->state->group);
      if (fits && claim(static_cast<ListedPair*>(joint)))
        data.constraints[kept++] = joint;
      else
        reader.failed = 1;
    }
    data.constraints.count = kept;
    for (PtrArray<CustomJoint>* callbacks : {&data.worldStepCallbacks, &data.groupStepCallbacks}) {
      kept = 0;
      for (u32 i = 0; i < callbacks->count; ++i) {
        const void* entry = (*callbacks)[i];
        const s32 at = room && entry ? SortedFind(readJoints, entry) : -1;
        if (at >= 0 && held[static_cast<u32>(at)] && jointOf(entry)->GetKind() == JointKind::kCustom)
          (*callbacks)[kept++] = (*callbacks)[i];
        else
          reader.failed = 1;
      }
      callbacks->count = kept;
    }
  }
  for (u32 i = 0; i < readJoints.count; ++i) {
    Constraint* joint = jointOf(readJoints[i]);
    if (!held[i]) {
      reader.failed = 1;
      delete joint;
      continue;
    }
    joint->key.firstId = joint->key.first->state->id;
    joint->key.secondId = joint->key.second ? joint->key.second->state->id : 0;
    if (joint->key.second) joint->Link(PairList::kConstraint);
  }
  if (!room) {
    // Nothing could be checked: every joint goes, and no list names one.
    for (u32 g = 0; g < groups.count; ++g)
      for (u32 j = 0; j < groups[g]->joints.count; ++j) groups[g]->joints[j] = nullptr;
    for (u32 w = 0; w < worlds.count; ++w) {
      WorldData& data = *worlds[w]->data;
      data.constraints.count = data.worldStepCallbacks.count = data.groupStepCallbacks.count = 0;
    }
    for (u32 i = 0; i < joints.count; ++i) delete joints[i];
    if (joints.count) reader.failed = 1;
  }
  held.Free();
  readJoints.Free();
  readBodies.Free();
}

// Calls f with each island a world's manager holds.
template <class F>
void ForEachHeldIsland(IslandManager& manager, F&& f) {
  for (Island* island : {manager.staticIsland, manager.kinematicRestIsland})
    if (island) f(*island);
  for (const PtrArray<Island>* list : {&manager.active, &manager.sleeping})
    for (u32 i = 0; i < list->count; ++i) f(*(*list)[i]);
}

// The islands of a load. Each is held by one slot of one world's island manager: its
// static or kinematic-rest island, or an entry of its active or sleeping list. A slot that
// names an island another slot already holds fails the reader: a list entry is dropped, a
// special slot takes a fresh island of its own. A held island keeps the bodies it lists
// whose island link names it and whose group its world holds, once each, at their places
// in it; every other body's island link is cleared. Islands no slot holds are destroyed
// then, when nothing names them (the joints' links were cleared when they were settled).
// While this runs, an island's mark tells a read island not held yet (1) from a held one
// (2); every island kept ends with mark 0.
void SettleIslands(ChunkReader& reader, Array<ReadBodyRecord, u32>& bodies, const PtrArray<Island>& islands,
                   const PtrArray<World>& worlds) {
  for (u32 i = 0; i < islands.count; ++i) islands[i]->mark = 1;
  // A world's own special islands (mark 0) are named by no other slot.
  auto claim = [](Island* island) {
    if (!island || island->mark == 2) return false;
    if (island->mark == 1) island->mark = 2;
    return true;
  };
  for (u32 w = 0; w < worlds.count; ++w) {
    IslandManager& manager = *worlds[w]->islands;
    for (Island** slot : {&manager.staticIsland, &manager.kinematicRestIsland}) {
      if (claim(*slot)) continue;
      reader.failed = 1;
      *slot = Island::Create();
      if (*slot) (*slot)->asleep = 1;
    }
    for (PtrArray<Island>* list : {&manager.active, &manager.sleeping}) {
      u32 kept = 0;
      for (u32 i = 0; i < list->count; ++i)
        if (claim((*list)[i]))
          (*list)[kept++] = (*list)[i];
        else
          reader.failed = 1;
      list->count = kept;
    }
  }
  PtrArray<const void> readBodies;
  Array<u8, u32> placed;
  const bool room = !bodies.count || (readBodies.SetCapacity(bodies.count) && placed.SetCapacity(bodies.count));
  if (room) {
    for (u32 b = 0; b < bodies.count; ++b) readBodies.Append(bodies[b].body);
    SortPointers(readBodies);
    for (u32 b = 0; b < bodies.count; ++b) placed.Append(0);
  }
  for (u32 w = 0; w < worlds.count; ++w) {
    const PtrArray<BodyGroup>& held = worlds[w]->data->groups;
    ForEachHeldIsland(*worlds[w]->islands, [&](Island& island) {
      u32 kept = 0;
      for (u32 i = 0; i < island.bodies.count; ++i) {
        Body* body = island.bodies[i];
        const s32 at = room && body ? SortedFind(readBodies, body) : -1;
        if (at >= 0 && !placed[static_cast<u32>(at)] && body->island == &island && body->state->group &&
            held.Find(body->state->group) >= 0) {
          placed[static_cast<u32>(at)] = 1;
          body->indexInIsland = static_cast<u16>(kept);
          island.bodies[kept++] = body;
        } else {
          reader.failed = 1;
        }
      }
      island.bodies.count = kept;
    });
  }
  for (u32 b = 0; b < bodies.count; ++b) {
    Body* body = bodies[b].body;
    if (room && placed[static_cast<u32>(SortedFind(readBodies, body))]) continue;
    if (body->island) reader.failed = 1;
    body->island = nullptr;
    body->indexInIsland = 0xFFFF;
  }
  placed.Free();
  readBodies.Free();
  for (u32 i = 0; i < islands.count; ++i) {
    Island* island = islands[i];
    if (island->mark == 1) {
      reader.failed = 1;
      delete island;
    } else {
      island->mark = 0;
    }
  }
}

// The contact pairs of a load, once the islands are settled. Each is held by the narrow
// phase of one world, and only while its two bodies are distinct bodies of the scene in
// groups of that world; a pair that another world's narrow phase already holds, or whose
// bodies do not fit, leaves the later tree and fails the reader. The stream's ring links
// and the bodies' ring heads are not taken: the rings are built again from the held pairs,
// and an island's contact list keeps the held pairs of its own world whose first body is
// in it, once each, their island index their place in it. Pairs no world holds are
// destroyed, each giving back its own manifolds (a pair read from the stream takes fresh
// ones from the pool, never another pair's).
void SettleContactPairs(ChunkReader& reader, Array<ReadBodyRecord, u32>& bodies, const PtrArray<World>& worlds,
                        const PtrArray<ContactPair>& pairs) {
  for (u32 b = 0; b < bodies.count; ++b) bodies[b].body->contactList = nullptr;
  for (u32 i = 0; i < pairs.count; ++i) {
    ContactPair* pair = pairs[i];
    pair->nextFirst = pair->nextSecond = pair->previousFirst = pair->previousSecond = nullptr;
    pair->islandIndex = -1;
  }
  PtrArray<const void> readBodies;
  PtrArray<const void> readPairs;  // by their listed-pair address, as the trees and lists name them
  Array<u32, u32> holder;          // per sorted pair: 1 + the index of the world that holds it, or 0
  PtrArray<ContactPair> dropped;
  const bool room = (!bodies.count || readBodies.SetCapacity(bodies.count)) &&
                    (!pairs.count || (readPairs.SetCapacity(pairs.count) && holder.SetCapacity(pairs.count) &&
                                      dropped.SetCapacity(pairs.count)));
  auto pairAt = [&readPairs](u32 i) {
    return static_cast<ContactPair*>(const_cast<ListedPair*>(static_cast<const ListedPair*>(readPairs[i])));
  };
  if (room) {
    for (u32 b = 0; b < bodies.count; ++b) readBodies.Append(bodies[b].body);
    SortPointers(readBodies);
    for (u32 i = 0; i < pairs.count; ++i) readPairs.Append(static_cast<const ListedPair*>(pairs[i]));
    SortPointers(readPairs);
    for (u32 i = 0; i < pairs.count; ++i) holder.Append(0);
  }
  auto isReadBody = [&](const Body* body) { return body && SortedFind(readBodies, body) >= 0; };
  for (u32 w = 0; room && w < worlds.count; ++w) {
    World& world = *worlds[w];
    auto inWorld = [&world](const Body* body) {
      BodyGroup* group = body->state->group;
      return group && world.data->groups.Find(group) >= 0;
    };
    PairTree& tree = world.narrowPhase->contactTree;
    dropped.count = 0;
    tree.ForEach([&](ListedPair* entry) {
      auto* pair = static_cast<ContactPair*>(entry);
      const s32 at = SortedFind(readPairs, entry);
      const Body* first = pair->key.first;
      const Body* second = pair->key.second;
      if (at >= 0 && !holder[static_cast<u32>(at)] && isReadBody(first) && isReadBody(second) && first != second &&
          inWorld(first) && inWorld(second))
        holder[static_cast<u32>(at)] = w + 1;
      else
        dropped.Append(pair);
    });
    // The tree keys a pair by the ids its bodies had when it was read, as its key keeps them.
    for (u32 i = 0; i < dropped.count; ++i) tree.Remove(dropped[i]->key.firstId, dropped[i]->key.secondId);
    if (dropped.count) reader.failed = 1;
    ForEachHeldIsland(*world.islands, [&](Island& island) {
      u32 kept = 0;
      for (u32 c = 0; c < island.contacts.count; ++c) {
        ContactPair* pair = island.contacts[c];
        const s32 at = pair ? SortedFind(readPairs, static_cast<const ListedPair*>(pair)) : -1;
        if (at >= 0 && holder[static_cast<u32>(at)] == w + 1 && pair->islandIndex < 0 &&
            pair->key.first->island == &island) {
          pair->islandIndex = static_cast<s32>(kept);
          island.contacts[kept++] = pair;
        } else {
          reader.failed = 1;
        }
      }
      island.contacts.count = kept;
    });
  }
  if (room) {
    for (u32 i = 0; i < readPairs.count; ++i) {
      ContactPair* pair = pairAt(i);
      if (holder[i]) {
        pair->Link(PairList::kContact);
        continue;
      }
      reader.failed = 1;
      ContactPair::Destroy(pair);
    }
  } else {
    // Nothing could be checked: every pair goes, and no tree or island names one.
    for (u32 w = 0; w < worlds.count; ++w) {
      worlds[w]->narrowPhase->contactTree.Clear();
      ForEachHeldIsland(*worlds[w]->islands, [](Island& island) { island.contacts.count = 0; });
    }
    for (u32 i = 0; i < pairs.count; ++i) ContactPair::Destroy(pairs[i]);
    if (pairs.count) reader.failed = 1;
  }
  dropped.Free();
  holder.Free();
  readPairs.Free();
  readBodies.Free();
}

// A linked world's islands take the joints its groups and its own list hold, as they do
// when the groups are added to a running world; a joint already in an island (its group
// named twice) is not added again.
void LinkJointsToIslands(World& world) {
  auto link = [&world](Constraint* joint) {
    const Body* second = joint->key.second;
    if (joint->island || !joint->key.first->IsEnabled() || (second && !second->IsEnabled()) ||
        IsKinematicOnly(joint))
      return;
    world.islands->LinkConstraint(joint);
  };
  for (u32 g = 0; g < world.data->groups.count; ++g)
    if (BodyGroup* group = world.data->groups[g])
      for (u32 j = 0; j < group->JointCount(); ++j) link(group->GetJoint(j));
  for (u32 i = 0; i < world.data->constraints.count; ++i) link(world.data->constraints[i]);
}

}  // namespace

void Root::LoadScene(ChunkReader& reader, const u8* broadPhaseFlag) {
  reader.Register(this, TypeCode::kRoot);
  if (!reader.FindChunk(0x0601, 36, 3, true)) return;
  u32 counts[kSceneCounts];
  for (u32& count : counts) count = reader.ReadU32();

  // A count the rest of the stream cannot hold is refused before anything is made.
  u64 objects = 0;
  for (u32 i = 0; i < kSceneCounts; ++i)
    if (i != kUnused) objects += counts[i];
  const u64 bytesLeft = static_cast<u64>(reader.data + reader.size - reader.nextChunk);
  if (objects * kLeastObjectBytes > bytesLeft) {
    StopLoad(reader);
    return;
  }

  // Meshes and materials register themselves after the registries' current entries.
  for (u32 i = 0; i < counts[kMeshes]; ++i) {
    auto* mesh = new TriangleMesh();
    if (!mesh) return StopLoad(reader);
    mesh->Read(reader);
  }
  for (u32 i = 0; i < counts[kMaterials]; ++i) {
    auto* material = new Material(0.25f, -1, 0.0f);
    if (!material) return StopLoad(reader);
    material->Read(reader);
  }
  // Body groups, then each group's bodies in group order.
  PtrArray<BodyGroup> groups;
  Array<ReadBodyRecord, u32> bodies;
  bool complete = groups.SetCapacity(counts[kBodyGroups] ? counts[kBodyGroups] : 1);
  for (u32 i = 0; complete && i < counts[kBodyGroups]; ++i) {
    BodyGroup* group = BodyGroup::Create(nullptr);
    complete = group != nullptr;
    if (!group) break;
    group->Read(reader);
    groups.Append(group);
  }
  for (u32 g = 0; complete && g < groups.count; ++g) {
    BodyGroup* group = groups[g];
    for (u32 j = 0; complete && j < group->bodyCount; ++j) {
      Body* body = ReadBody(reader);
      complete = body != nullptr && bodies.Append(ReadBodyRecord{group, body});
      if (!body) break;
      if (!complete) {
        delete body;
        break;
      }
      body->state->group = group;
      body->indexInGroup = static_cast<s32>(j);
    }
  }

  // The shapes of a scene belong to its bodies' entries.
  PtrArray<Shape> shapes;
  complete = complete && shapes.SetCapacity(counts[kShapes] ? counts[kShapes] : 1);
  for (u32 i = 0; complete && i < counts[kShapes]; ++i) {
    Shape* shape = ReadShape(reader);
    complete = shape != nullptr;
    if (shape) shapes.Append(shape);
  }
  // Joints, then the islands and contact pairs, which belong to the worlds that name them,
  // then the worlds.
  PtrArray<Constraint> joints;
  complete = complete && joints.SetCapacity(counts[kJoints] ? counts[kJoints] : 1);
  for (u32 i = 0; complete && i < counts[kJoints]; ++i) {
    Constraint* joint = ReadJoint(reader);
    complete = joint != nullptr;
    if (joint) joints.Append(joint);
  }
  PtrArray<Island> islands;
  complete = complete && islands.SetCapacity(counts[kIslands] ? counts[kIslands] : 1);
  for (u32 i = 0; complete && i < counts[kIslands]; ++i) {
    Island* island = Island::Create();
    complete = island != nullptr;
    if (!island) break;
    island->Read(reader);
    islands.Append(island);
  }
  PtrArray<ContactPair> pairs;
  complete = complete && pairs.SetCapacity(counts[kContactPairs] ? counts[kContactPairs] : 1);
  for (u32 i = 0; complete && i < counts[kContactPairs]; ++i) {
    ContactPair* pair = ContactPair::Create();
    complete = pair != nullptr;
    if (!pair) break;
    pairs.Append(pair);
    pair->Read(reader);
  }
  worldLock.Enter();
  const u32 firstNewWorld = this->worlds.count;
  worldLock.Leave();
  PtrArray<World> worlds;
  complete = complete && worlds.SetCapacity(counts[kWorlds] ? counts[kWorlds] : 1);
  for (u32 i = 0; complete && i < counts[kWorlds]; ++i) {
    World* world = World::CreateUnlinked(nullptr);
    complete = world != nullptr;
    if (!world) break;
    world->Read(reader);
    worlds.Append(world);
  }
  if (!complete) StopLoad(reader);
  reader.ResolveFixups();
  SettleWorldGroups(reader, groups, worlds);
  SettleJoints(reader, groups, bodies, islands, worlds, joints);
  SettleOwnership(reader, groups, bodies, shapes);
  SettleIslands(reader, bodies, islands, worlds);
  SettleContactPairs(reader, bodies, worlds, pairs);
  // The scene is read whole, so the references still open never resolve; their slots may
  // lie in objects just destroyed, or be links the settling has set since: closing the
  // reader must not write them again.
  reader.fixups.count = 0;
  joints.Free();
  pairs.Free();
  islands.Free();
  shapes.Free();
  bodies.Free();
  groups.Free();
  // The worlds this load made are linked (worlds already running were linked before).
  for (u32 i = firstNewWorld;; ++i) {
    worldLock.Enter();
    auto* world = i < this->worlds.count ? static_cast<World*>(this->worlds[i]) : nullptr;
    worldLock.Leave();
    if (!world) break;
    world->Link(*broadPhaseFlag == 0);
    if (worlds.Find(world) >= 0) LinkJointsToIslands(*world);
  }
  worlds.Free();
}

}  // namespace Motion
