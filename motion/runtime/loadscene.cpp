#include "motion/runtime/chunkreader.h"
#include "motion/runtime/root.h"
#include "motion/shapes/material.h"
#include "motion/shapes/shape.h"
#include "motion/shapes/trianglemesh.h"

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

}  // namespace

void Root::LoadScene(ChunkReader& reader, const u8* broadPhaseFlag) {
  (void)broadPhaseFlag;  // read when the worlds are linked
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
  // Body groups (and so their bodies), joints, islands, contact pairs and worlds have no
  // reader yet: a scene that holds any stops here.
  if (counts[kBodyGroups] != 0) return StopLoad(reader);

  // The shapes of a scene belong to its bodies; a scene without bodies leaves them with
  // no owner, so they go once the load is over.
  PtrArray<Shape> shapes;
  bool complete = shapes.SetCapacity(counts[kShapes]);
  for (u32 i = 0; complete && i < counts[kShapes]; ++i) {
    Shape* shape = ReadShape(reader);
    complete = shape != nullptr;
    if (shape) shapes.Append(shape);
  }
  if (!complete || counts[kJoints] != 0 || counts[kIslands] != 0 || counts[kContactPairs] != 0 ||
      counts[kWorlds] != 0)
    StopLoad(reader);
  reader.ResolveFixups();
  for (u32 i = shapes.count; i-- > 0;) delete shapes[i];
  shapes.Free();
}

}  // namespace Motion
