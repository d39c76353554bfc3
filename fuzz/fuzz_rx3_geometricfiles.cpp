// Feeds arbitrary bytes to the readers of visual files: the first byte picks the reader
// (a geometric visual's payload, a whole visual file, a multi-material file) and, for the
// payload, the byte order. No device exists and no resource loader is published, so buffers
// get no memory and references are not followed: the reads, the counts checked against the
// bytes left and the triangle tree's checks are what is exercised. With QEX_FUZZ_SEEDS=<folder>
// set, payloads of several versions, a visual file and a multi-material file go there first.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "contrib/rx3/sources/materials/rx3_multimaterial.h"
#include "contrib/rx3/sources/visuals/geometric/rx3_geometric.h"
#include "contrib/rx3/sources/visuals/geometric/tests/rx3_geometricfilewriter.h"
#include "contrib/rx3/sources/visuals/rx3_visualfile.h"
#include "engine/base/big/interface.h"
#include "engine/base/memory/allocator.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"

namespace {

// Serves the fuzzer's bytes as the file of every key.
class FuzzGeometricFiles : public big::Interface {
 public:
  u32 GetInterfaceVersion() const override { return 1; }
  com::ClassRecord* GetClassRecord() const override { return nullptr; }
  bool OpenFile(u32, DataStream** stream, u32) override {
    *stream = new MemoryStream(bytes->data(), static_cast<u32>(bytes->size()));
    return true;
  }
  bool ReleaseFile(DataStream* stream) override {
    delete stream;
    return true;
  }
  std::vector<u8>* bytes = nullptr;
};

void WriteGeometricSeed(const char* folder, const std::string& name, u8 mode, const rx3geomtest::Bytes& bytes) {
  std::ofstream out(std::string(folder) + "/" + name, std::ios::binary);
  out.put(static_cast<char>(mode));
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void WriteGeometricSeeds(const char* folder) {
  using namespace rx3geomtest;
  StoredMesh m;
  m.points = {{0, 0, 0}, {4, 0, 0}, {4, 3, 0}, {0, 3, 1}};
  m.uv0 = 4;
  StoredElement e;
  e.name = "seed";
  RX3_GeometricTriangle t = {};
  t.points[1] = 1;
  t.points[2] = 2;
  e.triangles = {t, t};
  e.triangles[1].points[0] = 3;
  m.elements = {e};
  m.layers.resize(2);
  m.tags = true;
  m.tagPairs = {{1, 2}};
  m.rangeList = true;
  m.ranges = {{3, 0}};
  m.indexBuffers.resize(1);
  m.indexBuffers[0].indices = {0, 1, 2};
  m.vertexPointMap = {0, 1, 2, 3};
  m.tree = true;
  m.treeNodes.resize(3);
  m.treeNodes[0].word = 1 * 4 + 1;
  m.treeNodes[1].lists = {{0, {0}}};
  m.treeNodes[2].lists = {{0, {0, 1}}};
  m.collisionSize = 2;
  m.collision = {1, 2};
  for (u32 v : {27u, 31u, 35u, 40u, 44u, 45u, 47u})
    for (bool big : {false, true})
      WriteGeometricSeed(folder, "payload" + std::to_string(v) + (big ? "b" : "l"), big ? 0x10 | 0x40 : 0x40,
                         GeometricPayload(m, v, big));
  WriteGeometricSeed(folder, "visual", 1, VisualFile(1, 0, GeometricPayload(m, 46, false), false));
  WriteGeometricSeed(folder, "multimaterial", 2, MultiMaterialFile(1, 0xFFFF, 4, {5, 0, 6}, false));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool seeded = [] {
    if (const char* folder = std::getenv("QEX_FUZZ_SEEDS")) WriteGeometricSeeds(folder);
    return true;
  }();
  (void)seeded;
  if (size < 1) return 0;
  const u8 mode = data[0];
  std::vector<u8> bytes(data + 1, data + size);
  switch (mode % 3) {
    case 0: {
      MemoryStream stream(bytes.data(), static_cast<u32>(bytes.size()));
      StreamReader reader(&stream, (mode & 0x10) != 0);
      DataFileHeader header;
      void* block = mem::AllocatorAlloc(sizeof(RX3_geometric), 16);
      auto* visual = new (block) RX3_geometric();
      visual->SetVisualFlags(mode & 0x20 ? 1 : 0);
      if (visual->Load(reader, header) && visual->GetElementCount() && (mode & 0x40))
        visual->BuildTriangleAdjacency();
      visual->Release();
      break;
    }
    default: {
      FuzzGeometricFiles files;
      files.bytes = &bytes;
      big::Interface* saved = big::GetInterface();
      big::SetInterface(&files);
      if (mode % 3 == 1) {
        if (RX3_Visual* visual = LoadVisualReference(1)) visual->Release();
      } else {
        RX3_MultiMaterial::Release(LoadMultiMaterialReference(1));
      }
      big::SetInterface(saved);
      break;
    }
  }
  return 0;
}
