// Feeds arbitrary bytes to the navigation mesh's archive readers over a binary archive: the
// vertex pool section, the triangle-actor map, the counted index arrays and pairs, the map of
// mesh references, a border edge, a triangle and a link end. The first byte picks byte
// swapping (bit 0), 4-byte bools (bit 1) and the old border-edge record (bit 2, version 132
// instead of 137). The triangle's helpers then run over the pool read, the pool is compacted
// and reused, and everything read is written again. With QEX_FUZZ_SEEDS=<folder> set,
// well-formed inputs written by the same routines go there first.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz/modifierfile_seeds.h"
#include "tovar/archive/binaryserializer.h"
#include "tovar/mesh/mesharrays.h"
#include "tovar/mesh/meshrecords.h"
#include "tovar/mesh/triangleactormap.h"
#include "tovar/mesh/vertexpool.h"
#include "tovar/navmeshmanager.h"
#include "tovar/tovar.h"

namespace {

struct Records {
  Tovar::VertexPool pool;
  Tovar::TriangleActorMap actors;
  Tovar::Array<u16> indices;
  Tovar::Array<u32> pairs;
  Tovar::MeshRefMap refs;
  Tovar::BorderEdge edge;
  Tovar::NavTriangle triangle;
  Tovar::NavLinkEnd end;

  void Serialize(Keel::Serializer& archive) {
    pool.Serialize(archive);
    actors.Serialize(archive);
    Tovar::SerializeIndexArray(indices, archive);
    Tovar::SerializeIndexPairs(pairs, archive);
    Tovar::SerializeMeshRefMap(refs, archive);
    edge.Serialize(archive);
    triangle.Serialize(archive);
    end.Serialize(archive);
  }
};

u8 Flags(bool swap, bool wideBools, bool old) { return (swap ? 1 : 0) | (wideBools ? 2 : 0) | (old ? 4 : 0); }

std::vector<uint8_t> Seed(bool swap, bool wideBools, bool old) {
  Tovar::NavMeshManager* manager = Tovar::GetNavMeshManager();
  const u16 mesh = manager->ReserveNavMeshIndex(0x5151);
  Records r;
  for (u32 i = 0; i < 5; ++i) r.pool.AddVertex({f32(i), f32(i * 2), 1.0f, 0.0f}, i == 2 ? 0 : 3, true);
  r.pool.ReleaseUnreferenced();
  Tovar::Array<u32> ids;
  ids.PushBack(4);
  ids.PushBack(9);
  r.actors.Assign(1, ids);
  r.actors.Assign(38, ids);
  r.indices.PushBack(7);
  r.pairs.PushBack(0x00030004);
  r.refs.FindOrInsert(2, Tovar::MeshRefs{{mesh, mesh, mesh}});
  r.edge.triangle = Tovar::MakeTriangleId(mesh, 3);
  r.triangle.neighbours[1] = Tovar::MakeTriangleId(mesh, 2);
  r.triangle.flags = 0x2;
  r.end.triangle = Tovar::MakeTriangleId(mesh, 1);
  Tovar::MemoryBinarySerializer out(256, swap, wideBools ? 4 : 1);
  out.mode = Keel::Serializer::MODE_OUTPUT;
  out.minorVersion = old ? 132 : 137;
  r.Serialize(out);
  std::vector<uint8_t> bytes{Flags(swap, wideBools, old)};
  bytes.insert(bytes.end(), out.GetBuffer(), out.GetBuffer() + out.GetOffset());
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    Tovar::Initialize(0, 0, 0, nullptr, 0, 0);
    if (const char* folder = std::getenv("QEX_FUZZ_SEEDS"))
      modfuzz::WriteSeeds(folder, {Seed(false, false, false), Seed(true, true, false), Seed(false, true, true)});
    return true;
  }();
  (void)ready;
  if (size < 1) return 0;
  Tovar::GetNavMeshManager()->Clear();
  const u8 flags = data[0];
  Tovar::MemoryBinarySerializer in(const_cast<uint8_t*>(data + 1), static_cast<u32>(size - 1),
                                   Keel::Serializer::MODE_INPUT, flags & 1, flags & 2 ? 4 : 1);
  in.minorVersion = flags & 4 ? 132 : 137;
  Records r;
  r.Serialize(in);

  Tovar::Vector4 centre, extents;
  r.pool.GetBounds(&centre, &extents);
  // The triangle read names any vertices: the helpers must stay inside the pool.
  Tovar::Vector4 point;
  r.triangle.GetHalfExtents(&point, r.pool);
  r.triangle.ClosestEdgePoint(&point, centre, r.pool);
  f32 t = 0.0f;
  r.triangle.RayTest(r.pool, centre, &t, {0.0f, 0.0f, -1.0f, 0.0f}, false);
  r.triangle.SnapTowardCentre(centre, &point);
  r.triangle.ReplaceCorner(r.triangle.GetNearestCorner(centre, r.pool), 0, r.pool);
  r.pool.AddVertex({1, 2, 3, 0}, 1, false);
  r.pool.ReleaseUnreferenced();
  Tovar::Array<s32> remap;
  r.pool.Compact(remap);
  Tovar::Array<u32> others;
  r.actors.CollectOtherActors(1, Tovar::NavTriangle{}, others, 4);

  Tovar::MemoryBinarySerializer out(64);
  out.mode = Keel::Serializer::MODE_OUTPUT;
  out.minorVersion = in.minorVersion;
  r.Serialize(out);
  return 0;
}
