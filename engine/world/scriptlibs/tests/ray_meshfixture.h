// Test support for the RAY_ library: collision meshes built in code (a grid of unit
// squares whose height and element a function gives, adjacency from shared edges) and a
// world fixture that places them under a collision map of an object.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "engine/base/math/matrix.h"
#include "engine/world/cobmodifier.h"
#include "engine/world/scriptlibs/scriptlibray.h"
#include "engine/world/tests/worldobjectsfixture.h"
#include "engine/world/worldmanager.h"

namespace raytest {

using mth::Vector3;

class TestMesh : public CollisionMesh {
 public:
  bool GetLocalBounds(mth::Bounds&) override { return false; }
  void Reset(u32) override {}
  void Refresh() override {}
  void Release() override {}

  std::vector<Vector3> vertexStore;
  std::vector<CollisionMeshElement> elementStore;
  std::vector<std::vector<u16>> indexStore;
  std::vector<std::vector<Vector3>> normalStore;
  std::vector<std::vector<CollisionMeshNeighbour>> adjacencyStore;
};

// Triangles by element over one vertex array; Build computes the normals and links every
// pair of triangles that share an edge.
struct MeshBuilder {
  struct Tri {
    u32 element;
    u16 v[3];
  };
  std::vector<Vector3> vertices;
  std::vector<Tri> triangles;

  u16 Vertex(const Vector3& v) {
    vertices.push_back(v);
    return static_cast<u16>(vertices.size() - 1);
  }
  void Triangle(u32 element, u16 a, u16 b, u16 c) { triangles.push_back({element, {a, b, c}}); }

  // A grid of columns x rows unit squares from (0, 0); z(x, y) gives the height and
  // element(column) the element of a column's two triangles. Square (i, j) holds triangles
  // (i, j)-(i+1, j)-(i+1, j+1) and (i, j)-(i+1, j+1)-(i, j+1).
  void Grid(u32 columns, u32 rows, const std::function<f32(f32, f32)>& z, const std::function<u32(u32)>& element) {
    const u16 base = static_cast<u16>(vertices.size());
    for (u32 j = 0; j <= rows; ++j)
      for (u32 i = 0; i <= columns; ++i) Vertex({f32(i), f32(j), z(f32(i), f32(j))});
    const auto at = [&](u32 i, u32 j) { return static_cast<u16>(base + j * (columns + 1) + i); };
    for (u32 j = 0; j < rows; ++j)
      for (u32 i = 0; i < columns; ++i) {
        Triangle(element(i), at(i, j), at(i + 1, j), at(i + 1, j + 1));
        Triangle(element(i), at(i, j), at(i + 1, j + 1), at(i, j + 1));
      }
  }

  std::unique_ptr<TestMesh> Build() const {
    auto mesh = std::make_unique<TestMesh>();
    mesh->vertexStore = vertices;
    u32 elementCount = 0;
    for (const Tri& t : triangles) elementCount = std::max(elementCount, t.element + 1);
    mesh->indexStore.resize(elementCount);
    mesh->normalStore.resize(elementCount);
    mesh->adjacencyStore.resize(elementCount);
    std::vector<std::pair<u32, u32>> place;  // element, triangle of each built triangle
    for (const Tri& t : triangles) {
      const u32 n = static_cast<u32>(mesh->normalStore[t.element].size());
      place.push_back({t.element, n});
      for (u16 v : t.v) mesh->indexStore[t.element].push_back(v);
      const Vector3& a = vertices[t.v[0]];
      mesh->normalStore[t.element].push_back(mth::Normalize(mth::Cross(vertices[t.v[1]] - a, vertices[t.v[2]] - a)));
      for (u32 k = 0; k < 3; ++k)
        mesh->adjacencyStore[t.element].push_back({CollisionMeshNeighbour::kNone, CollisionMeshNeighbour::kNone});
    }
    std::map<std::pair<u16, u16>, std::vector<size_t>> edges;
    for (size_t i = 0; i < triangles.size(); ++i)
      for (u32 k = 0; k < 3; ++k) {
        u16 a = triangles[i].v[k], b = triangles[i].v[(k + 1) % 3];
        edges[{std::min(a, b), std::max(a, b)}].push_back(i);
      }
    std::vector<u32> used(triangles.size(), 0);
    for (const auto& [edge, users] : edges) {
      if (users.size() != 2) continue;
      for (u32 k = 0; k < 2; ++k) {
        const size_t self = users[k], other = users[1 - k];
        auto& entries = mesh->adjacencyStore[place[self].first];
        entries[place[self].second * 3 + used[self]++] = {static_cast<u16>(place[other].first),
                                                          static_cast<u16>(place[other].second)};
      }
    }
    for (u32 e = 0; e < elementCount; ++e) {
      CollisionMeshElement element;
      element.triangleCount = static_cast<u32>(mesh->normalStore[e].size());
      element.indices = mesh->indexStore[e].data();
      element.normals = mesh->normalStore[e].data();
      element.adjacency = reinterpret_cast<u8*>(mesh->adjacencyStore[e].data());
      mesh->elementStore.push_back(element);
    }
    mesh->elementCount = elementCount;
    mesh->elements = mesh->elementStore.data();
    mesh->vertexCount = static_cast<u32>(vertices.size());
    mesh->vertices = mesh->vertexStore.data();
    return mesh;
  }
};

inline f32 Flat(f32, f32) { return 0.0f; }
inline u32 OneElement(u32) { return 0; }

// A collision map whose ray cast reports a fixed hit.
class HitMap : public CobModifier {
 public:
  u32 RayCast(void*, void* direction, void* query, void*) override {
    lastDirection = *static_cast<const Vector3*>(direction);
    ++casts;
    if (!hits) return 0;
    auto* q = static_cast<RayQuery*>(query);
    q->position = position;
    q->normal = {0.0f, 0.0f, 1.0f};
    q->element = element;
    q->triangle = triangle;
    q->shape = 0;
    q->gameMaterial = gameMaterial;
    q->materialExtra = materialExtra;
    q->materialId = materialId;
    return 1;
  }
  bool hits = true;
  Vector3 position = {0.0f, 0.0f, 0.0f};
  s32 element = 0;
  s32 triangle = 0;
  u32 gameMaterial = 0;
  u32 materialExtra = 0;
  s32 materialId = 9;
  Vector3 lastDirection = {0.0f, 0.0f, 0.0f};
  u32 casts = 0;
};

// The world with the library's records reset, the asynchronous table prepared and the
// default filter empty; meshes live as long as the test.
class RayWorldTest : public WorldObjectsFixture {
 protected:
  void SetUp() override {
    WorldObjectsFixture::SetUp();
    WorldManager& manager = WorldManager::Get();
    ASSERT_TRUE(manager.PrepareEntryTable());
    manager.ClearFilter(nullptr);
    RayLibrary::Reset();
    RayLibrary::SetReaperSources(nullptr);
  }
  void TearDown() override {
    for (HitMap* map : m_Maps) map->collisionMesh = nullptr;
    WorldManager& manager = WorldManager::Get();
    manager.objects.Free();
    manager.ClearFilter(nullptr);
    manager.FreeEntryTable();
    RayLibrary::Reset();
    RayLibrary::SetReaperSources(nullptr);
    WorldObjectsFixture::TearDown();
  }
  // An object in the world with a collision map over the mesh, placed by the matrix.
  HitMap* PlaceMesh(const MeshBuilder& builder, const mth::Matrix44* placement = nullptr) {
    GameObject* o = MakeObject();
    if (placement) o->SetMatrixM44(*placement);
    WorldManager::Get().RemoveFromDirtyList(o);
    WorldManager::Get().objects.Append(o);
    auto* map = Attach(o, new HitMap);
    m_Meshes.push_back(builder.Build());
    map->collisionMesh = m_Meshes.back().get();
    m_Maps.push_back(map);
    return map;
  }

  std::vector<std::unique_ptr<TestMesh>> m_Meshes;
  std::vector<HitMap*> m_Maps;
};

}  // namespace raytest
