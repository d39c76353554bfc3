#include <algorithm>
#include <functional>

#include "motion/joints/joints.h"
#include "motion/runtime/chunkreader.h"
#include "motion/runtime/root.h"
#include "motion/runtime/services.h"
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

// The joints a stopped load read leave the groups' joint lists (SettleOwnership then
// closes the gaps and fails the reader) and the bodies' constraint lists, and forget
// the ring links and island the stream gave them: no body's ring holds them, so they
// must not unlink themselves through those links when they are destroyed. Worlds and
// islands, which also name joints, are not read once a joint stopped the load.
void ForgetReadJoints(PtrArray<BodyGroup>& groups, Array<ReadBodyRecord, u32>& bodies,
                      const PtrArray<Constraint>& joints) {
  if (joints.count == 0) return;
  auto isRead = [&](const void* joint) {
    for (u32 i = 0; i < joints.count; ++i)
      if (static_cast<const ListedPair*>(joints[i]) == joint) return true;
    return false;
  };
  for (u32 g = 0; g < groups.count; ++g)
    for (u32 j = 0; j < groups[g]->joints.count; ++j)
      if (isRead(groups[g]->joints[j])) groups[g]->joints[j] = nullptr;
  for (u32 b = 0; b < bodies.count; ++b)
    if (isRead(bodies[b].body->constraintList)) bodies[b].body->constraintList = nullptr;
  for (u32 i = 0; i < joints.count; ++i) {
    Constraint* joint = joints[i];
    joint->nextFirst = joint->nextSecond = joint->previousFirst = joint->previousSecond = nullptr;
    joint->island = nullptr;
  }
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
  // Joints are read with their bodies, rings and island links, but nothing settles yet
  // which group, world, island and body rings hold each one: a scene that holds any
  // stops after them; they are taken out of what names them once the references
  // resolve, and destroyed.
  PtrArray<Constraint> joints;
  complete = complete && joints.SetCapacity(counts[kJoints] ? counts[kJoints] : 1);
  for (u32 i = 0; complete && i < counts[kJoints]; ++i) {
    Constraint* joint = ReadJoint(reader);
    complete = joint != nullptr;
    if (joint) joints.Append(joint);
  }
  if (!complete || counts[kJoints] != 0) {
    StopLoad(reader);
    complete = false;
  }
  // Islands and contact pairs belong to the worlds that name them.
  for (u32 i = 0; complete && i < counts[kIslands]; ++i) {
    Island* island = Island::Create();
    complete = island != nullptr;
    if (island) island->Read(reader);
  }
  for (u32 i = 0; complete && i < counts[kContactPairs]; ++i) {
    ContactPair* pair = ContactPair::Create();
    complete = pair != nullptr;
    if (pair) pair->Read(reader);
  }
  worldLock.Enter();
  const u32 firstNewWorld = worlds.count;
  worldLock.Leave();
  for (u32 i = 0; complete && i < counts[kWorlds]; ++i) {
    World* world = World::CreateUnlinked(nullptr);
    complete = world != nullptr;
    if (world) world->Read(reader);
  }
  if (!complete) StopLoad(reader);
  reader.ResolveFixups();
  ForgetReadJoints(groups, bodies, joints);
  SettleOwnership(reader, groups, bodies, shapes);
  for (u32 i = 0; i < joints.count; ++i) delete joints[i];
  joints.Free();
  shapes.Free();
  bodies.Free();
  groups.Free();
  // The worlds this load made are linked (worlds already running were linked before).
  for (u32 i = firstNewWorld;; ++i) {
    worldLock.Enter();
    auto* world = i < worlds.count ? static_cast<World*>(worlds[i]) : nullptr;
    worldLock.Leave();
    if (!world) break;
    world->Link(*broadPhaseFlag == 0);
  }
}

}  // namespace Motion
