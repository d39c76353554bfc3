// Feeds arbitrary bytes to the manager's mesh loader: the version word and the mesh body
// it reads, every count and index checked against the bytes. The first byte picks byte
// swapping (bit 0) and 4-byte bools (bit 1). A mesh that loads is written again and
// destroyed. With QEX_FUZZ_SEEDS=<folder> set, a mesh written by the manager goes there
// first, in both byte orders and bool widths.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz/modifierfile_seeds.h"
#include "tovar/archive/binaryserializer.h"
#include "tovar/navmesh.h"
#include "tovar/navmeshbuilder.h"
#include "tovar/navmeshmanager.h"
#include "tovar/tovar.h"

namespace {

std::vector<uint8_t> Seed(bool swap, bool wideBools) {
  Tovar::NavMeshManager* manager = Tovar::GetNavMeshManager();
  Tovar::NavMeshBuilder builder;
  builder.AddVertex({0, 0, 0, 0});
  builder.AddVertex({4, 0, 0, 0});
  builder.AddVertex({4, 4, 0, 0});
  builder.AddVertex({0, 4, 0, 0});
  builder.AddTriangle(0, 1, 2);
  builder.AddTriangle(0, 2, 3);
  Tovar::NavMesh* mesh = builder.Build(0x5151);
  mesh->SetNeighbour(0, 0, manager->ReserveNavMeshIndex(0x6161), 3);
  mesh->SetTileSetId(1);
  mesh->SetTileGrid({2, 2, {0, 0, 0, 0}, 4.0f});
  mesh->SetTileCell(3);
  manager->RegisterNavMesh(mesh);
  Tovar::MemoryBinarySerializer out(256, swap, wideBools ? 4 : 1);
  manager->SaveNavMesh(out, mesh->GetIndex(), false);
  std::vector<uint8_t> bytes{static_cast<uint8_t>((swap ? 1 : 0) | (wideBools ? 2 : 0))};
  bytes.insert(bytes.end(), out.GetBuffer(), out.GetBuffer() + out.GetOffset());
  manager->Clear();
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    Tovar::Initialize(0, 0, 0, nullptr, 0, 0);
    const Tovar::Vector4 centre;
    Tovar::GetNavMeshManager()->Init(&centre, 1500.0f);
    if (const char* folder = std::getenv("QEX_FUZZ_SEEDS"))
      modfuzz::WriteSeeds(folder, {Seed(false, false), Seed(true, true), Seed(false, true)});
    return true;
  }();
  (void)ready;
  if (size < 1) return 0;
  Tovar::NavMeshManager* manager = Tovar::GetNavMeshManager();
  manager->Clear();
  const uint8_t flags = data[0];
  Tovar::MemoryBinarySerializer in(const_cast<uint8_t*>(data + 1), static_cast<u32>(size - 1),
                                   Keel::Serializer::MODE_INPUT, flags & 1, flags & 2 ? 4 : 1);
  const u64 id = manager->CreateNavMesh(in, false, true, false, false);
  if (id == Tovar::kNoMeshId) return 0;
  Tovar::MemoryBinarySerializer out(64, flags & 1, flags & 2 ? 4 : 1);
  manager->SaveNavMesh(out, manager->GetNavMeshIndex(id), false);
  manager->DestroyNavMesh(id, true);
  return 0;
}
