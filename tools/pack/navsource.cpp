#include "tools/pack/navsource.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <utility>

#include "engine/base/math/triangulate.h"
#include "tools/pack/sourcetext.h"
#include "tovar/archive/binaryserializer.h"
#include "tovar/navmesh.h"
#include "tovar/navmeshbuilder.h"
#include "tovar/navmeshmanager.h"
#include "tovar/tovar.h"

namespace pack {

namespace {

struct Rect {
  f64 x0, y0, x1, y1;
};

bool ParseU64(const std::string& text, u64* value) {
  char* end = nullptr;
  *value = std::strtoull(text.c_str(), &end, 0);
  return !text.empty() && text[0] != '-' && *end == 0;
}

bool ParseFinite(const std::string& text, f32* value) { return SourceParseF32(text, value) && std::isfinite(*value); }

// The pack's description (".wtx") under key, or null.
const PackFile* FindDescription(const std::vector<PackFile>& pack, u32 key) {
  for (const PackFile& file : pack) {
    const size_t dot = file.name.rfind('.');
    if (dot == std::string::npos || file.name.substr(dot) != ".wtx") continue;
    if ((file.key ? file.key : KeyOfName(file.name)) == key) return &file;
  }
  return nullptr;
}

std::string TextOf(const PackFile& file) { return std::string(file.data.begin(), file.data.end()); }

// The footprint of a physics mesh description: its edges used by one triangle, which must
// run round a level, axis-aligned rectangle.
bool GroundFootprint(const PackFile& file, Rect* out, f32* height, std::string* why) {
  SourceStatements in(TextOf(file), file.name, nullptr);
  std::vector<f32> vertices;
  std::map<std::pair<u32, u32>, u32> edgeUses;
  for (std::vector<std::string> w; in.Next(w);) {
    if (w[0] == "vertex" && w.size() == 4) {
      for (u32 i = 1; i < 4; ++i) {
        f32 v = 0.0f;
        if (!ParseFinite(w[i], &v)) return *why = "a vertex of " + file.name + " is not three numbers", false;
        vertices.push_back(v);
      }
    } else if (w[0] == "triangle" && w.size() == 4) {
      u32 v[3];
      for (u32 i = 0; i < 3; ++i)
        if (!SourceParseU32(w[i + 1], &v[i]) || v[i] >= vertices.size() / 3)
          return *why = "a triangle of " + file.name + " names a vertex not given before it", false;
      if (v[0] == v[1] || v[1] == v[2] || v[0] == v[2]) continue;
      for (u32 k = 0; k < 3; ++k) ++edgeUses[{std::min(v[k], v[(k + 1) % 3]), std::max(v[k], v[(k + 1) % 3])}];
    }
  }
  std::vector<std::pair<u32, u32>> open;
  for (const auto& [edge, uses] : edgeUses)
    if (uses == 1) open.push_back(edge);
  if (open.empty()) return *why = file.name + " has no footprint", false;
  auto at = [&](u32 v, u32 axis) { return static_cast<f64>(vertices[3 * v + axis]); };
  Rect r{at(open[0].first, 0), at(open[0].first, 1), at(open[0].first, 0), at(open[0].first, 1)};
  for (const auto& [a, b] : open)
    for (u32 v : {a, b}) {
      r.x0 = std::min(r.x0, at(v, 0));
      r.x1 = std::max(r.x1, at(v, 0));
      r.y0 = std::min(r.y0, at(v, 1));
      r.y1 = std::max(r.y1, at(v, 1));
    }
  const f32 z = vertices[3 * open[0].first + 2];
  f64 length = 0.0;
  for (const auto& [a, b] : open) {
    if (vertices[3 * a + 2] != z || vertices[3 * b + 2] != z) return *why = file.name + "'s footprint is not level", false;
    const bool vertical = at(a, 0) == at(b, 0) && (at(a, 0) == r.x0 || at(a, 0) == r.x1);
    const bool horizontal = at(a, 1) == at(b, 1) && (at(a, 1) == r.y0 || at(a, 1) == r.y1);
    if (!vertical && !horizontal) return *why = file.name + "'s footprint is not an axis-aligned rectangle", false;
    length += std::fabs(at(a, 0) - at(b, 0)) + std::fabs(at(a, 1) - at(b, 1));
  }
  // The edges lie on the rectangle's sides; together they must go round it once.
  const f64 perimeter = 2.0 * ((r.x1 - r.x0) + (r.y1 - r.y0));
  if (!(r.x1 > r.x0 && r.y1 > r.y0) || std::fabs(length - perimeter) > 1e-6 * perimeter)
    return *why = file.name + "'s footprint is not an axis-aligned rectangle", false;
  *out = r;
  *height = z;
  return true;
}

// The places of the world's objects that carry a collision map (a modifier of type 20) and
// have no father; objects the pack does not describe are skipped.
bool CollisionObjects(const std::vector<PackFile>& pack, const PackFile& world, std::vector<std::pair<f64, f64>>* out,
                      std::string* why) {
  SourceStatements in(TextOf(world), world.name, nullptr);
  std::vector<std::string> w;
  if (!in.Next(w) || w[0] != "world") return *why = world.name + " is not a world description", false;
  while (in.Next(w)) {
    u32 key = 0;
    if (w[0] != "object" || w.size() < 2 || !SourceParseU32(w[1], &key)) continue;
    const PackFile* object = FindDescription(pack, key);
    if (!object) continue;
    SourceStatements statements(TextOf(*object), object->name, nullptr);
    std::vector<std::string> s;
    if (!statements.Next(s) || s[0] != "object") continue;
    bool collision = false, father = false;
    f32 x = 0.0f, y = 0.0f;
    while (statements.Next(s)) {
      u32 type = 0;
      if (s[0] == "modifier" && s.size() >= 3 && SourceParseU32(s[2], &type) && type == 20) collision = true;
      if (s[0] == "father") father = true;
      if (s[0] == "position" && s.size() == 4 && (!ParseFinite(s[1], &x) || !ParseFinite(s[2], &y)))
        return *why = object->name + "'s position is not three numbers", false;
    }
    if (collision && !father) out->emplace_back(x, y);
  }
  return true;
}

// The walkable region, the union of walks less the union of holes, as segments of its
// outline and hole points: on the grid of every rectangle's sides, a cell is walkable when
// a walk covers it and no hole does; the outline runs between walkable and other cells.
void Outline(const std::vector<Rect>& walks, const std::vector<Rect>& holes, std::vector<f64>* points,
             std::vector<s32>* segments, std::vector<f64>* holePoints) {
  std::vector<f64> xs, ys;
  for (const std::vector<Rect>* list : {&walks, &holes})
    for (const Rect& r : *list) {
      xs.insert(xs.end(), {r.x0, r.x1});
      ys.insert(ys.end(), {r.y0, r.y1});
    }
  std::sort(xs.begin(), xs.end());
  xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
  std::sort(ys.begin(), ys.end());
  ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
  const s32 columns = static_cast<s32>(xs.size()) - 1, rows = static_cast<s32>(ys.size()) - 1;
  auto inside = [](const std::vector<Rect>& list, f64 x, f64 y) {
    for (const Rect& r : list)
      if (x > r.x0 && x < r.x1 && y > r.y0 && y < r.y1) return true;
    return false;
  };
  std::vector<u8> walkable(static_cast<size_t>(std::max(columns, 0)) * std::max(rows, 0));
  for (s32 j = 0; j < rows; ++j)
    for (s32 i = 0; i < columns; ++i) {
      const f64 x = 0.5 * (xs[i] + xs[i + 1]), y = 0.5 * (ys[j] + ys[j + 1]);
      walkable[j * columns + i] = inside(walks, x, y) && !inside(holes, x, y);
      if (!walkable[j * columns + i]) holePoints->insert(holePoints->end(), {x, y});
    }
  auto cell = [&](s32 i, s32 j) { return i >= 0 && j >= 0 && i < columns && j < rows && walkable[j * columns + i]; };
  std::map<std::pair<f64, f64>, s32> numbers;
  auto point = [&](f64 x, f64 y) {
    const auto [it, added] = numbers.emplace(std::make_pair(x, y), static_cast<s32>(numbers.size()));
    if (added) points->insert(points->end(), {x, y});
    return it->second;
  };
  // Runs of outline edges along one grid line with the walkable side on the same side
  // become one segment (the triangulation splits a segment at any point lying on it).
  for (s32 i = 0; i <= columns; ++i)
    for (s32 j = 0; j < rows;) {
      const s32 side = cell(i - 1, j) == cell(i, j) ? 0 : cell(i, j) ? 1 : 2;
      s32 end = j + 1;
      while (side && end < rows && (cell(i - 1, end) == cell(i, end) ? 0 : cell(i, end) ? 1 : 2) == side) ++end;
      if (side) segments->insert(segments->end(), {point(xs[i], ys[j]), point(xs[i], ys[end])});
      j = end;
    }
  for (s32 j = 0; j <= rows; ++j)
    for (s32 i = 0; i < columns;) {
      const s32 side = cell(i, j - 1) == cell(i, j) ? 0 : cell(i, j) ? 1 : 2;
      s32 end = i + 1;
      while (side && end < columns && (cell(end, j - 1) == cell(end, j) ? 0 : cell(end, j) ? 1 : 2) == side) ++end;
      if (side) segments->insert(segments->end(), {point(xs[i], ys[j]), point(xs[end], ys[j])});
      i = end;
    }
}

// The navigation library for the tool's own use: started here when the program has not.
class NavLibrarySession {
 public:
  NavLibrarySession() {
    if (!Tovar::GetMemInterface()) {
      Tovar::Initialize(0, 0, 0, nullptr, 0, 0);
      m_Started = true;
    }
    Tovar::NavMeshManager* manager = Tovar::GetNavMeshManager();
    if (manager && !manager->IsInitialized()) {
      const Tovar::Vector4 centre;
      manager->Init(&centre, 1500.0f);
    }
  }
  ~NavLibrarySession() {
    if (m_Started) Tovar::Shutdown();
  }
  NavLibrarySession(const NavLibrarySession&) = delete;
  NavLibrarySession& operator=(const NavLibrarySession&) = delete;

 private:
  bool m_Started = false;
};

}  // namespace

bool IsNavSourceName(const std::string& name) {
  const size_t dot = name.rfind('.');
  return dot != std::string::npos && name.substr(dot) == ".ntx";
}

Tovar::NavMesh* BuildNavSourceMesh(const std::string& source, const std::string& name, u32 key,
                                   const std::vector<PackFile>& pack, std::string* error) {
  SourceStatements in(source, name, error);
  u64 id = key;
  bool haveGround = false;
  Rect ground{};
  f32 height = 0.0f;
  std::vector<Rect> floors;
  const PackFile* world = nullptr;
  f32 footprint = 0.0f, radius = 0.0f, agentHeight = 0.0f, cellSize = 0.0f;
  u32 area = 0xFF;
  for (std::vector<std::string> w; in.Next(w);) {
    u32 value = 0;
    if (w[0] == "id" && w.size() == 2) {
      if (!ParseU64(w[1], &id) || id == Tovar::kNoMeshId) return in.Fail("the id is a number below 2^64 - 1"), nullptr;
    } else if (w[0] == "ground" && w.size() == 2) {
      if (haveGround) return in.Fail("the ground is given once"), nullptr;
      if (!SourceParseU32(w[1], &value)) return in.Fail("the ground is a key"), nullptr;
      const PackFile* file = FindDescription(pack, value);
      if (!file || SourceFirstStatement(TextOf(*file)) != "physicsmesh")
        return in.Fail("the pack holds no physicsmesh description under the ground's key " + w[1]), nullptr;
      std::string why;
      if (!GroundFootprint(*file, &ground, &height, &why)) return in.Fail(why), nullptr;
      haveGround = true;
    } else if (w[0] == "floor" && w.size() == 5) {
      f32 v[4];
      for (u32 i = 0; i < 4; ++i)
        if (!ParseFinite(w[i + 1], &v[i])) return in.Fail("a floor is four numbers"), nullptr;
      if (!(v[0] < v[2] && v[1] < v[3])) return in.Fail("a floor's first corner is below its second"), nullptr;
      floors.push_back({v[0], v[1], v[2], v[3]});
    } else if (w[0] == "world" && w.size() == 2) {
      if (!SourceParseU32(w[1], &value) || !(world = FindDescription(pack, value)))
        return in.Fail("the pack holds no description under the world's key " + w[1]), nullptr;
    } else if (w[0] == "footprint" && w.size() == 2) {
      if (!ParseFinite(w[1], &footprint) || footprint < 0.0f) return in.Fail("the footprint is a half size"), nullptr;
    } else if (w[0] == "agent" && w.size() == 4) {
      if (!ParseFinite(w[1], &radius) || !ParseFinite(w[2], &agentHeight) || !ParseFinite(w[3], &cellSize) ||
          radius < 0.0f || agentHeight < 0.0f || cellSize < 0.0f)
        return in.Fail("the agent is a radius, a height and a cell size"), nullptr;
    } else if (w[0] == "area" && w.size() == 2) {
      if (!SourceParseU32(w[1], &area) || area > 0xFF) return in.Fail("the area is a byte"), nullptr;
    } else {
      return in.Fail("unknown or malformed statement for a navigation mesh: " + w[0]), nullptr;
    }
  }
  if (!haveGround) return in.Fail("no ground is given"), nullptr;

  std::vector<Rect> walks{ground};
  walks.insert(walks.end(), floors.begin(), floors.end());
  std::vector<Rect> holes;
  if (world) {
    std::vector<std::pair<f64, f64>> objects;
    std::string why;
    if (!CollisionObjects(pack, *world, &objects, &why)) return in.Fail(why), nullptr;
    const f64 half = static_cast<f64>(footprint) + radius;
    if (!objects.empty() && !(half > 0.0))
      return in.Fail("the world's objects cut holes: the footprint and the agent radius make no square"), nullptr;
    for (const auto& [x, y] : objects) holes.push_back({x - half, y - half, x + half, y + half});
  }

  std::vector<f64> points, holePoints;
  std::vector<s32> segments;
  Outline(walks, holes, &points, &segments, &holePoints);
  const s32 pointCount = static_cast<s32>(points.size() / 2);
  if (pointCount < 3) return in.Fail("the ground and floors leave nothing to walk on"), nullptr;
  mth::TriangulationInput input;
  input.points = points.data();
  input.pointCount = pointCount;
  input.segments = segments.data();
  input.segmentCount = static_cast<s32>(segments.size() / 2);
  input.holes = holePoints.data();
  input.holeCount = static_cast<s32>(holePoints.size() / 2);
  const s32 capacity = 2 * pointCount + 8;
  std::vector<s32> triangles(3 * static_cast<size_t>(capacity)), neighbours(3 * static_cast<size_t>(capacity));
  const s32 count = mth::TriangulateConstrained(input, triangles.data(), neighbours.data(), capacity);
  if (count <= 0) return in.Fail("the walkable region cannot be triangulated (" + std::to_string(count) + ")"), nullptr;
  if (static_cast<u32>(count) > Tovar::NavMeshBuilder::kMaxTriangles)
    return in.Fail("the mesh has more than 65535 triangles"), nullptr;

  Tovar::NavMeshBuilder builder;
  for (s32 i = 0; i < pointCount; ++i)
    builder.AddVertex({static_cast<f32>(points[2 * i]), static_cast<f32>(points[2 * i + 1]), height, 0.0f});
  for (s32 t = 0; t < count; ++t)
    builder.AddTriangle(triangles[3 * t], triangles[3 * t + 1], triangles[3 * t + 2], static_cast<u8>(area));
  Tovar::NavMesh* mesh = builder.Build(id);
  if (!mesh) return in.Fail("the navigation mesh cannot be built"), nullptr;
  mesh->SetAgent(radius, agentHeight, cellSize);
  // Surface bit 1: a ground in world space, reached by every location's default surface.
  mesh->SetSurfaceType(1);
  return mesh;
}

bool CompileNavSource(const std::string& source, const std::string& name, u32 key, const std::vector<PackFile>& pack,
                      std::vector<PackFile>& out, std::string* error) {
  NavLibrarySession library;
  Tovar::NavMeshManager* manager = Tovar::GetNavMeshManager();
  if (!manager || !manager->IsInitialized()) {
    if (error) *error = name + ": the navigation library cannot start";
    return false;
  }
  std::unique_ptr<Tovar::NavMesh> mesh(BuildNavSourceMesh(source, name, key, pack, error));
  if (!mesh) return false;
  // The writer names neighbours by their mesh's id: the mesh is registered while it is
  // written.
  const u64 id = mesh->GetId();
  if (!manager->RegisterNavMesh(mesh.get())) {
    if (error) *error = name + ": the mesh's id is taken or the mesh lies outside the navigation world";
    return false;
  }
  Tovar::NavMesh* registered = mesh.release();
  Tovar::MemoryBinarySerializer archive(4096, false, 4);
  const bool saved = manager->SaveNavMesh(archive, registered->GetIndex(), false) && !archive.Failed();
  manager->DestroyNavMesh(id, false);
  if (!saved) {
    if (error) *error = name + ": the navigation mesh cannot be written";
    return false;
  }
  PackFile packed;
  packed.name = ReplaceExtension(name, ".nav");
  packed.key = key;
  packed.data = {1, 0, 3, 0};  // one mesh, list version 3
  packed.data.insert(packed.data.end(), archive.GetBuffer(), archive.GetBuffer() + archive.GetOffset());
  out.push_back(std::move(packed));
  return true;
}

}  // namespace pack
