#include "tools/pack/physicssource.h"

#include "motion/interface/trianglemeshcalls.h"
#include "motion/runtime/chunkwriter.h"
#include "motion/runtime/motion.h"
#include "motion/shapes/trianglemesh.h"
#include "motion/shapes/trianglemeshwriter.h"
#include "tools/pack/sourcetext.h"

namespace pack {

namespace {

// The physics library for the time of one build: started (without worker threads) when
// it is not running yet, stopped again by whoever started it.
class PhysicsLibrarySession {
 public:
  PhysicsLibrarySession() {
    if (Motion::ModuleCount() != 0) {
      m_Running = true;
      return;
    }
    Motion::SetWorkerThreads(0, nullptr);
    m_Running = m_Started = Motion::Initialize() == 0;
  }
  ~PhysicsLibrarySession() {
    if (m_Started) Motion::Shutdown();
  }
  PhysicsLibrarySession(const PhysicsLibrarySession&) = delete;
  PhysicsLibrarySession& operator=(const PhysicsLibrarySession&) = delete;
  bool Running() const { return m_Running; }

 private:
  bool m_Running = false;
  bool m_Started = false;
};

}  // namespace

bool IsPhysicsSource(const std::string& source) { return SourceFirstStatement(source) == "physicsmesh"; }

bool CompilePhysicsSource(const std::string& source, const std::string& name, u32 key, std::vector<PackFile>& out,
                          std::string* error) {
  SourceStatements in(source, name, error);
  std::vector<std::string> w;
  if (!in.Next(w) || w.size() != 1 || w[0] != "physicsmesh") return in.Fail("the first statement is physicsmesh");
  std::vector<f32> vertices;
  std::vector<u16> indices;
  while (in.Next(w)) {
    if (w[0] == "vertex" && w.size() == 4) {
      f32 p[3];
      for (u32 i = 0; i < 3; ++i)
        if (!SourceParseF32(w[i + 1], &p[i])) return in.Fail("a vertex is three numbers");
      if (vertices.size() / 3 >= Motion::TriangleMesh::kMostVertices) return in.Fail("more than 65535 vertices");
      vertices.insert(vertices.end(), p, p + 3);
    } else if (w[0] == "triangle" && w.size() == 4) {
      for (u32 i = 0; i < 3; ++i) {
        u32 v = 0;
        if (!SourceParseU32(w[i + 1], &v) || v >= vertices.size() / 3)
          return in.Fail("a triangle names three vertices given before it");
        indices.push_back(static_cast<u16>(v));
      }
      if (indices.size() / 3 > Motion::TriangleMesh::kMostTriangles) return in.Fail("more than 65535 triangles");
    } else {
      return in.Fail("unknown or malformed statement for a physics mesh: " + w[0]);
    }
  }
  PhysicsLibrarySession library;
  if (!library.Running()) return in.Fail("the physics library cannot start");
  constexpr u8 kRemoveDegenerateWithEdges = 2;
  constexpr u8 kVolumeTree = 1;
  Motion::TriangleMesh* mesh = Motion::CreateTriangleMesh(
      name.c_str(), vertices.data(), static_cast<u32>(vertices.size() / 3), 12, indices.data(),
      static_cast<u32>(indices.size() / 3), kRemoveDegenerateWithEdges, kVolumeTree);
  if (!mesh) return in.Fail("the mesh cannot be built");
  Motion::ChunkWriter writer;
  Motion::WriteTriangleMesh(*mesh, writer);
  mesh->refCount.fetch_add(1);
  mesh->Release();
  PackFile packed;
  packed.name = ReplaceExtension(name, ".phm");
  packed.key = key;
  packed.data = std::move(writer.bytes);
  out.push_back(std::move(packed));
  return true;
}

}  // namespace pack
