/*
 * Turns a navigation description (".ntx") into one packed ".nav" file holding a list of meshes.
 * ParseNavSource reads the statements into a NavSource, looking up the ground's and the world's
 * descriptions in the pack. For each mesh, Outline reduces its rectangles and the shared holes to
 * segments, and BuildMesh triangulates them and fills a library mesh. CompileNavSource then
 * registers the meshes with the library's manager, adds the links, writes each mesh in list order
 * and removes them from the manager again. BuildNavSourceMesh takes the shorter way and returns
 * the ground's mesh alone, without registering it.
 */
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
#include "tovar/navmeshmultistate.h"
#include "tovar/tovar.h"

namespace pack {

namespace {

// An axis-aligned rectangle, x0 below x1 and y0 below y1 once checked. The sides are f64 although
// the sources are read as f32, so a side copied from a statement keeps its exact value and equal
// sides compare equal in Outline.
struct Rect {
  f64 x0, y0, x1, y1;
};

// Base 0 lets the prefix choose the notation: "16" and "0x10" both give 16, and "010" gives 8.
// strtoull would wrap a negative number into a large one and accept an empty text as 0, hence the
// two extra tests. A number too large comes out as 2^64 - 1, the value the messages about mesh ids
// exclude. *value is written even when the result is false.
bool ParseU64(const std::string& text, u64* value) {
  char* end = nullptr;
  *value = std::strtoull(text.c_str(), &end, 0);
  return !text.empty() && text[0] != '-' && *end == 0;
}

// Infinities and NaN are refused here because the rectangles are later compared, sorted and used
// as map keys, which needs ordinary ordered numbers.
bool ParseFinite(const std::string& text, f32* value) { return SourceParseF32(text, value) && std::isfinite(*value); }

// The pack's description (".wtx") under key, or null.
const PackFile* FindDescription(const std::vector<PackFile>& pack, u32 key) {
  for (const PackFile& file : pack) {
    const size_t dot = file.name.rfind('.');
    if (dot == std::string::npos || file.name.substr(dot) != ".wtx") continue;
    // A file with key 0 goes by the key of its name. The first match wins, and the pointer leads
    // into the pack's own vector, so it holds only while that vector is unchanged.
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
  // Statements other than vertices and triangles are passed over. The failing returns below use
  // the comma operator: the message is assigned first, then false is returned.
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
      // A triangle naming a vertex twice has no area, and counting its edges would spoil the tally
      // by which the border is found.
      if (v[0] == v[1] || v[1] == v[2] || v[0] == v[2]) continue;
      // The smaller index goes first, so an edge counts as the same one whichever way a triangle
      // runs along it. Triangles 0 1 2 and 0 2 3 use edge 0-2 twice and the edges 0-1, 1-2, 2-3
      // and 0-3 once: those four are the border.
      for (u32 k = 0; k < 3; ++k) ++edgeUses[{std::min(v[k], v[(k + 1) % 3]), std::max(v[k], v[(k + 1) % 3])}];
    }
  }
  std::vector<std::pair<u32, u32>> open;
  for (const auto& [edge, uses] : edgeUses)
    if (uses == 1) open.push_back(edge);
  // A closed body, such as a box with all its sides, has no edge used once, and neither has a
  // description without triangles.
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
  // The first border vertex sets the height, and the other border vertices must match it exactly,
  // without a tolerance. Vertices inside the border may lie at other heights.
  const f32 z = vertices[3 * open[0].first + 2];
  f64 length = 0.0;
  for (const auto& [a, b] : open) {
    if (vertices[3 * a + 2] != z || vertices[3 * b + 2] != z) return *why = file.name + "'s footprint is not level", false;
    // Both ends must have the same coordinate and it must be that of an outer side, so an edge of
    // an inner opening or of a notch fails although it is axis-aligned.
    const bool vertical = at(a, 0) == at(b, 0) && (at(a, 0) == r.x0 || at(a, 0) == r.x1);
    const bool horizontal = at(a, 1) == at(b, 1) && (at(a, 1) == r.y0 || at(a, 1) == r.y1);
    if (!vertical && !horizontal) return *why = file.name + "'s footprint is not an axis-aligned rectangle", false;
    length += std::fabs(at(a, 0) - at(b, 0)) + std::fabs(at(a, 1) - at(b, 1));
  }
  // The edges lie on the rectangle's sides; together they must go round it once.
  const f64 perimeter = 2.0 * ((r.x1 - r.x0) + (r.y1 - r.y0));
  // A flat footprint fails the first test. For a footprint of 100 by 50 the lengths must add up to
  // 300; the small relative tolerance only takes up rounding in the sum.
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
    // These are gathered over the whole object and judged after its last statement, as a father
    // may be named after the modifier. An object without a position stays at (0, 0).
    bool collision = false, father = false;
    f32 x = 0.0f, y = 0.0f;
    while (statements.Next(s)) {
      u32 type = 0;
      if (s[0] == "modifier" && s.size() >= 3 && SourceParseU32(s[2], &type) && type == 20) collision = true;
      if (s[0] == "father") father = true;
      // Only x and y are read, since the holes cut from these places are flat rectangles.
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
  // One cell fewer than lines. Without any rectangle both counts are -1, which the std::max calls
  // below turn into an empty grid.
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
      // Cells outside the walks give a hole point too, not only those under a hole: the notch of
      // an L-shaped region has to be left out of the triangulation as well.
      if (!walkable[j * columns + i]) holePoints->insert(holePoints->end(), {x, y});
    }
  // A cell beyond the grid counts as not walkable, so the loops below can step one past the last
  // column or row and find the outline along the grid's rim.
  auto cell = [&](s32 i, s32 j) { return i >= 0 && j >= 0 && i < columns && j < rows && walkable[j * columns + i]; };
  // Each corner gets one number, its place in points, however many segments meet there. Exact
  // comparison is enough because the coordinates are all taken from xs and ys.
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
      // 0 means no outline here, 1 the walkable cell on the right, 2 on the left. A change from 1
      // to 2 ends a run, as happens where two walkable cells touch only at a corner. In the 100 by
      // 100 example the line x = 0 gives one segment from 0 to 100, and x = 40 one from 40 to 60.
      const s32 side = cell(i - 1, j) == cell(i, j) ? 0 : cell(i, j) ? 1 : 2;
      s32 end = j + 1;
      while (side && end < rows && (cell(i - 1, end) == cell(i, end) ? 0 : cell(i, end) ? 1 : 2) == side) ++end;
      if (side) segments->insert(segments->end(), {point(xs[i], ys[j]), point(xs[i], ys[end])});
      j = end;
    }
  // The same along the horizontal lines, with the cells below and above in place of left and
  // right. The example ends with eight points and eight segments, four around the walk and four
  // around the hole.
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
    // A library already running belongs to the program: m_Started stays false and the destructor
    // leaves it running. The manager is checked separately, since the library may run without its
    // manager having been initialised.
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

// One mesh of the list as the statements describe it. The first is the ground's; the others
// begin with "mesh".
struct MeshSpec {
  // Starts as the pack key for the ground and can be replaced by an "id" statement; a further mesh
  // has to give its own.
  u64 id = 0;
  int line = 0;                 // of its first statement, for the messages about it
  std::vector<Rect> walks;      // the ground and floors, or the mesh's rectangle
  // The single height of the whole mesh. Further meshes copy the ground's.
  f32 height = 0.0f;
  u32 area = 0xFF;
  bool borders = false;
  bool inTileSet = false;
  u32 tileSet = 0;
  Tovar::TileGrid grid;
  // Row by row index in the grid, worked out after all statements are read; -1 until then.
  s32 tile = -1;
  // 0 means the mesh belongs to no multistate, which is why the parser refuses 0 as an id.
  u16 multiState = 0;
  u16 stage = 0xFFFF;
  u16 stageCount = 0;
};

// A link between two points, which may lie on different meshes of the list. It is kept aside until
// all meshes are registered.
struct LinkSpec {
  u64 clientId = 0;
  Tovar::Vector4 ends[2];
  bool oneWay = false;
  int line = 0;
};

// What a navigation source says: the meshes in list order, the holes the source gives and
// those the world's objects cut (in every mesh), the agent, and the links.
struct NavSource {
  std::vector<MeshSpec> meshes;
  std::vector<Rect> holes;
  f32 radius = 0.0f, agentHeight = 0.0f, cellSize = 0.0f;
  std::vector<LinkSpec> links;
};

std::string LineMessage(const std::string& name, int line, const std::string& what) {
  return name + ":" + std::to_string(line) + ": " + what;
}

// The list must not be empty, as the first rectangle starts the bounds. Each mesh has at least one
// by the time this is called: the ground's footprint or the rectangle of its "mesh" statement.
Rect BoundsOf(const std::vector<Rect>& rects) {
  Rect r = rects[0];
  for (const Rect& q : rects) {
    r.x0 = std::min(r.x0, q.x0);
    r.y0 = std::min(r.y0, q.y0);
    r.x1 = std::max(r.x1, q.x1);
    r.y1 = std::max(r.y1, q.y1);
  }
  return r;
}

}  // namespace

// Only the part from the last dot counts, and case matters: "a.ntx" is a source, "a.ntx.txt" and
// "a.NTX" are not.
bool IsNavSourceName(const std::string& name) {
  const size_t dot = name.rfind('.');
  return dot != std::string::npos && name.substr(dot) == ".ntx";
}

namespace {

bool ParseNavSource(const std::string& source, const std::string& name, u32 key, const std::vector<PackFile>& pack,
                    NavSource* out, std::string* error) {
  SourceStatements in(source, name, error);
  // The ground's mesh exists before the first statement, so statements such as "area" or "tileset"
  // always have a mesh to go to, even ahead of "ground".
  out->meshes.emplace_back();
  out->meshes[0].id = key;
  out->meshes[0].line = 1;
  bool haveGround = false;
  Rect ground{};
  std::vector<Rect> floors;
  const PackFile* world = nullptr;
  f32 footprint = 0.0f;
  int lineNumber = 0;
  std::map<u32, Tovar::TileGrid> grids;
  std::map<u16, u16> stageCounts;
  for (std::vector<std::string> w; in.Next(w);) {
    ++lineNumber;
    // Fetched anew for each statement, because the "mesh" branch appends to the vector and may
    // move its elements. The reference must not be used after that push_back.
    MeshSpec& mesh = out->meshes.back();
    const bool first = out->meshes.size() == 1;
    u32 value = 0;
    if (w[0] == "id" && w.size() == 2) {
      if (!first) return in.Fail("the id is the ground's; a further mesh gives its own after \"mesh\"");
      if (!ParseU64(w[1], &mesh.id) || mesh.id == Tovar::kNoMeshId) return in.Fail("the id is a number below 2^64 - 1");
    } else if (w[0] == "ground" && w.size() == 2) {
      if (haveGround) return in.Fail("the ground is given once");
      if (!first) return in.Fail("the ground comes before the further meshes");
      if (!SourceParseU32(w[1], &value)) return in.Fail("the ground is a key");
      const PackFile* file = FindDescription(pack, value);
      // The lookup finds any description under the key, so the kind is checked by its first
      // statement.
      if (!file || SourceFirstStatement(TextOf(*file)) != "physicsmesh")
        return in.Fail("the pack holds no physicsmesh description under the ground's key " + w[1]);
      std::string why;
      if (!GroundFootprint(*file, &ground, &mesh.height, &why)) return in.Fail(why);
      haveGround = true;
    } else if (w[0] == "floor" && w.size() == 5) {
      if (!first) return in.Fail("floors belong to the ground, before the further meshes");
      f32 v[4];
      for (u32 i = 0; i < 4; ++i)
        if (!ParseFinite(w[i + 1], &v[i])) return in.Fail("a floor is four numbers");
      if (!(v[0] < v[2] && v[1] < v[3])) return in.Fail("a floor's first corner is below its second");
      // Kept aside because floors may come before the ground; both are joined after the loop.
      // Floors may overlap the ground or each other, as Outline takes their union.
      floors.push_back({v[0], v[1], v[2], v[3]});
    } else if (w[0] == "world" && w.size() == 2) {
      // Only the description is found here. Its objects cut their holes after the loop, since the
      // footprint and agent that set the size of those holes may follow this statement.
      if (!SourceParseU32(w[1], &value) || !(world = FindDescription(pack, value)))
        return in.Fail("the pack holds no description under the world's key " + w[1]);
    } else if (w[0] == "hole" && w.size() == 5) {
      f32 v[4];
      for (u32 i = 0; i < 4; ++i)
        if (!ParseFinite(w[i + 1], &v[i])) return in.Fail("a hole is four numbers");
      if (!(v[0] < v[2] && v[1] < v[3])) return in.Fail("a hole's first corner is below its second");
      out->holes.push_back({v[0], v[1], v[2], v[3]});
    } else if (w[0] == "footprint" && w.size() == 2) {
      if (!ParseFinite(w[1], &footprint) || footprint < 0.0f) return in.Fail("the footprint is a half size");
    } else if (w[0] == "agent" && w.size() == 4) {
      if (!ParseFinite(w[1], &out->radius) || !ParseFinite(w[2], &out->agentHeight) ||
          !ParseFinite(w[3], &out->cellSize) || out->radius < 0.0f || out->agentHeight < 0.0f || out->cellSize < 0.0f)
        return in.Fail("the agent is a radius, a height and a cell size");
    } else if (w[0] == "area" && w.size() == 2) {
      if (!SourceParseU32(w[1], &mesh.area) || mesh.area > 0xFF) return in.Fail("the area is a byte");
    } else if (w[0] == "mesh" && w.size() == 6) {
      if (!haveGround) return in.Fail("the ground comes before the further meshes");
      MeshSpec next;
      next.line = lineNumber;
      next.height = out->meshes[0].height;
      f32 v[4];
      for (u32 i = 0; i < 4; ++i)
        if (!ParseFinite(w[i + 2], &v[i])) return in.Fail("a mesh is an id and a rectangle of four numbers");
      if (!ParseU64(w[1], &next.id) || next.id == Tovar::kNoMeshId)
        return in.Fail("a mesh's id is a number below 2^64 - 1");
      // The ground's id can no longer change once a further mesh exists, so this comparison covers
      // every pair of ids.
      for (const MeshSpec& other : out->meshes)
        if (other.id == next.id) return in.Fail("the mesh id " + w[1] + " is given twice");
      if (!(v[0] < v[2] && v[1] < v[3])) return in.Fail("a mesh's first corner is below its second");
      next.walks.push_back({v[0], v[1], v[2], v[3]});
      out->meshes.push_back(next);
    } else if (w[0] == "borders" && w.size() == 1) {
      mesh.borders = true;
    } else if (w[0] == "tileset" && w.size() == 7) {
      Tovar::TileGrid grid;
      f32 x = 0.0f, y = 0.0f;
      // The id 0xFFFFFFFF is refused: passed to SetTileSetId as an s32 it would be -1.
      if (!SourceParseU32(w[1], &mesh.tileSet) || !SourceParseU32(w[2], &grid.columns) ||
          !SourceParseU32(w[3], &grid.rows) || !ParseFinite(w[4], &x) || !ParseFinite(w[5], &y) ||
          !ParseFinite(w[6], &grid.tileSize) || mesh.tileSet == 0xFFFFFFFFu)
        return in.Fail("a tile set is an id, columns, rows, the grid's origin and its tile size");
      grid.origin = {x, y, 0.0f, 0.0f};
      if (!grid.IsValid()) return in.Fail("the tile set's grid has no tiles or a tile size that is not positive");
      // The first mesh of a tile set fixes its grid; later ones must repeat the same numbers, as
      // they share one tile set in the manager.
      const auto [it, added] = grids.emplace(mesh.tileSet, grid);
      const Tovar::TileGrid& known = it->second;
      if (!added && (known.columns != grid.columns || known.rows != grid.rows || known.origin.x != x ||
                     known.origin.y != y || known.tileSize != grid.tileSize))
        return in.Fail("tile set " + w[1] + " is given with another grid before");
      mesh.inTileSet = true;
      mesh.grid = grid;
    } else if (w[0] == "multistate" && w.size() == 4) {
      u32 id = 0, stage = 0, count = 0;
      // The ranges are checked on the u32 values, before the casts to u16 below could cut them.
      if (!SourceParseU32(w[1], &id) || !SourceParseU32(w[2], &stage) || !SourceParseU32(w[3], &count) || id == 0 ||
          id > 0xFFFF || count < 2 || count > 0xFFFF || stage >= count)
        return in.Fail("a multistate is an id (1-65535), the mesh's stage and the stage count (2 or more)");
      const auto [it, added] = stageCounts.emplace(static_cast<u16>(id), static_cast<u16>(count));
      if (!added && it->second != count)
        return in.Fail("multistate " + w[1] + " is given with another stage count before");
      mesh.multiState = static_cast<u16>(id);
      mesh.stage = static_cast<u16>(stage);
      mesh.stageCount = static_cast<u16>(count);
    } else if (w[0] == "navlink" && (w.size() == 8 || (w.size() == 9 && w[8] == "oneway"))) {
      LinkSpec link;
      link.line = lineNumber;
      link.oneWay = w.size() == 9;
      f32 v[6];
      for (u32 i = 0; i < 6; ++i)
        if (!ParseFinite(w[i + 2], &v[i])) return in.Fail("a navlink is a client id and two points");
      if (!ParseU64(w[1], &link.clientId) || link.clientId == 0) return in.Fail("a navlink's client id is not 0");
      link.ends[0] = {v[0], v[1], v[2], 0.0f};
      link.ends[1] = {v[3], v[4], v[5], 0.0f};
      out->links.push_back(link);
    } else {
      return in.Fail("unknown or malformed statement for a navigation mesh: " + w[0]);
    }
  }
  if (!haveGround) return in.Fail("no ground is given");
  MeshSpec& first = out->meshes[0];
  first.walks.push_back(ground);
  first.walks.insert(first.walks.end(), floors.begin(), floors.end());

  // A mesh of a tile set lies within one tile.
  for (MeshSpec& mesh : out->meshes) {
    if (!mesh.inTileSet) continue;
    const Rect r = BoundsOf(mesh.walks);
    const f64 size = mesh.grid.tileSize, ox = mesh.grid.origin.x, oy = mesh.grid.origin.y;
    // The middle picks the tile because a mesh filling its tile ends on the next tile's line: with
    // tiles of 100, a mesh from 100 to 200 has its middle at 150 and so column 1, where its far
    // side would give 2. Column and row stay f64 until they are known to lie in the grid, so a
    // far-off mesh cannot overflow the cast.
    const f64 column = std::floor((0.5 * (r.x0 + r.x1) - ox) / size);
    const f64 row = std::floor((0.5 * (r.y0 + r.y1) - oy) / size);
    const bool inside = column >= 0.0 && row >= 0.0 && column < mesh.grid.columns && row < mesh.grid.rows &&
                        r.x0 >= ox + column * size && r.x1 <= ox + (column + 1) * size &&
                        r.y0 >= oy + row * size && r.y1 <= oy + (row + 1) * size;
    if (!inside) {
      if (error) *error = LineMessage(name, mesh.line, "the mesh does not lie within one tile of its tile set");
      return false;
    }
    // In a grid of 4 columns, column 1 of row 2 is tile 1 + 2 * 4 = 9.
    mesh.tile = static_cast<s32>(column + row * mesh.grid.columns);
  }
  // Every stage of a multistate has a mesh.
  for (const auto& [id, count] : stageCounts)
    for (u16 stage = 0; stage < count; ++stage) {
      // The count is at most 65535, so the u16 stage reaches it and the loop ends without
      // wrapping.
      bool found = false;
      for (const MeshSpec& mesh : out->meshes) found = found || (mesh.multiState == id && mesh.stage == stage);
      if (!found) {
        if (error)
          *error = name + ": stage " + std::to_string(stage) + " of multistate " + std::to_string(id) + " has no mesh";
        return false;
      }
    }

  if (world) {
    std::vector<std::pair<f64, f64>> objects;
    std::string why;
    if (!CollisionObjects(pack, *world, &objects, &why)) return in.Fail(why);
    // The agent's radius is added so that its centre keeps clear of the object. A footprint of 40
    // and a radius of 30 give 70: an object at (100, 200) cuts 30..170 by 130..270. Holes from
    // "hole" statements are taken as given, without the radius.
    const f64 half = static_cast<f64>(footprint) + out->radius;
    // A half size of 0 would cut rectangles without area, which cover no cell; it matters only
    // when there are objects to cut.
    if (!objects.empty() && !(half > 0.0))
      return in.Fail("the world's objects cut holes: the footprint and the agent radius make no square");
    for (const auto& [x, y] : objects) out->holes.push_back({x - half, y - half, x + half, y + half});
  }
  return true;
}

// The mesh of a description, unregistered; null with the message when it cannot be made.
Tovar::NavMesh* BuildMesh(const NavSource& source, const MeshSpec& spec, const std::string& name,
                          std::string* error) {
  const auto fail = [&](const std::string& what) {
    if (error) *error = LineMessage(name, spec.line, what);
    return nullptr;
  };
  std::vector<f64> points, holePoints;
  std::vector<s32> segments;
  Outline(spec.walks, source.holes, &points, &segments, &holePoints);
  const s32 pointCount = static_cast<s32>(points.size() / 2);
  // One walkable cell already gives four corners, so this happens only when no cell is left, for
  // instance when a hole covers all the walks.
  if (pointCount < 3) return fail("the ground and floors leave nothing to walk on");
  mth::TriangulationInput input;
  // The input only points into these vectors, so they must stay alive and unchanged until the
  // triangulation returns.
  input.points = points.data();
  input.pointCount = pointCount;
  input.segments = segments.data();
  input.segmentCount = static_cast<s32>(segments.size() / 2);
  input.holes = holePoints.data();
  input.holeCount = static_cast<s32>(holePoints.size() / 2);
  // n points in a plane make at most 2n - 5 triangles, so this is always enough room: eight points
  // make at most 11, and the capacity is 24.
  const s32 capacity = 2 * pointCount + 8;
  std::vector<s32> triangles(3 * static_cast<size_t>(capacity)), neighbours(3 * static_cast<size_t>(capacity));
  const s32 count = mth::TriangulateConstrained(input, triangles.data(), neighbours.data(), capacity);
  if (count <= 0) return fail("the walkable region cannot be triangulated (" + std::to_string(count) + ")");
  if (static_cast<u32>(count) > Tovar::NavMeshBuilder::kMaxTriangles)
    return fail("the mesh has more than 65535 triangles");

  Tovar::NavMeshBuilder builder;
  // The vertices are added in the order of points, so the triangles' indices fit without
  // translation. They share one height, which makes the mesh flat.
  for (s32 i = 0; i < pointCount; ++i)
    builder.AddVertex({static_cast<f32>(points[2 * i]), static_cast<f32>(points[2 * i + 1]), spec.height, 0.0f});
  for (s32 t = 0; t < count; ++t)
    builder.AddTriangle(triangles[3 * t], triangles[3 * t + 1], triangles[3 * t + 2], static_cast<u8>(spec.area));
  Tovar::NavMesh* mesh = builder.Build(spec.id);
  if (!mesh) return fail("the navigation mesh cannot be built");
  mesh->SetAgent(source.radius, source.agentHeight, source.cellSize);
  // Surface bit 1: a ground in world space, reached by every location's default surface.
  mesh->SetSurfaceType(1);
  // The build value and user flag are read back and passed on unchanged; only the borders setting
  // is new.
  mesh->SetBuildValues(mesh->GetBuildValue(), spec.borders, mesh->GetUserFlag());
  if (spec.inTileSet) {
    mesh->SetTileSetId(static_cast<s32>(spec.tileSet));
    mesh->SetTileGrid(spec.grid);
    mesh->SetTileCell(spec.tile);
  }
  if (spec.multiState) mesh->SetMultiState(spec.multiState, spec.stage);
  // The caller owns the mesh from here on.
  return mesh;
}

}  // namespace

// The whole source is parsed and checked, so an error in a further mesh or a link fails this too,
// but only the ground's mesh is built, with the holes cut and without links. Unlike
// CompileNavSource it opens no NavLibrarySession. The caller owns the result.
Tovar::NavMesh* BuildNavSourceMesh(const std::string& source, const std::string& name, u32 key,
                                   const std::vector<PackFile>& pack, std::string* error) {
  NavSource parsed;
  if (!ParseNavSource(source, name, key, pack, &parsed, error)) return nullptr;
  return BuildMesh(parsed, parsed.meshes[0], name, error);
}

bool CompileNavSource(const std::string& source, const std::string& name, u32 key, const std::vector<PackFile>& pack,
                      std::vector<PackFile>& out, std::string* error) {
  // Declared first so that it is destroyed last: a library started here shuts down only after the
  // meshes and other locals below are gone.
  NavLibrarySession library;
  Tovar::NavMeshManager* manager = Tovar::GetNavMeshManager();
  if (!manager || !manager->IsInitialized()) {
    if (error) *error = name + ": the navigation library cannot start";
    return false;
  }
  NavSource parsed;
  if (!ParseNavSource(source, name, key, pack, &parsed, error)) return false;
  // The writer names neighbours, tiles, stages and links by the meshes' ids: the meshes are
  // registered as a load registers them (their tile sets and multistates made, tile
  // neighbours stitched, border edges linked) while the list is written, then destroyed.
  std::vector<u64> registered;
  // Used on success and on failure, so it must cope with a half-finished list. Only ids in
  // registered are destroyed, and HasMultiState covers both multistates not made yet and those
  // already removed for an earlier mesh of the same id.
  const auto cleanUp = [&]() {
    for (u64 id : registered) manager->DestroyNavMesh(id, true);
    if (Tovar::NavMeshMultiStateManager* multiStates = manager->GetMultiStateManager())
      for (const MeshSpec& spec : parsed.meshes)
        if (spec.multiState && multiStates->HasMultiState(spec.multiState))
          multiStates->DestroyMultiState(spec.multiState);
  };
  const auto fail = [&](const std::string& message) {
    if (error) *error = message;
    cleanUp();
    return false;
  };
  for (const MeshSpec& spec : parsed.meshes) {
    std::unique_ptr<Tovar::NavMesh> mesh(BuildMesh(parsed, spec, name, error));
    // BuildMesh has already written its message; passing it through fail keeps it and still runs
    // the clean-up for the meshes registered before.
    if (!mesh) return fail(error ? *error : std::string());
    if (spec.inTileSet && !manager->GetOrCreateTileSet(spec.tileSet, spec.grid))
      return fail(LineMessage(name, spec.line, "the tile set cannot be made"));
    if (spec.multiState) {
      Tovar::NavMeshMultiStateManager* multiStates = manager->GetMultiStateManager();
      if (!multiStates || !multiStates->GetOrCreateMultiState(spec.multiState) ||
          !multiStates->AddStageMesh({spec.multiState, spec.stage}, spec.id))
        return fail(LineMessage(name, spec.line, "the multistate cannot be made"));
      // A plain multistate: no composite translation.
      multiStates->GetTranslator().RemoveTranslation(spec.multiState);
    }
    // Until release() the unique_ptr owns the mesh, so a refused registration frees it on return.
    if (!manager->RegisterNavMesh(mesh.get(), spec.inTileSet))
      return fail(LineMessage(name, spec.line, "the mesh's id is taken or the mesh lies outside the navigation world"));
    // Noted as soon as it is registered, so any later failure destroys it through the manager. The
    // next line gives up the unique_ptr's ownership, and from then on the mesh is reached by its
    // id.
    registered.push_back(spec.id);
    manager->FinishNavMeshCreation(mesh.release(), true, true, true, false);
  }
  // Only after the last mesh is registered, since a link's ends may lie on any of them.
  for (const LinkSpec& link : parsed.links) {
    Tovar::NavLinkDesc desc;
    for (u32 i = 0; i < 2; ++i) {
      Tovar::NavLocation& location = desc.locations[i];
      location.position = link.ends[i];
      // Each end becomes a stretch through the given point: for z = 5 it starts at 6, points
      // straight down and is 2 long, so it ends at 4 with the point in its middle.
      location.position.z += 1.0f;
      location.direction = {0.0f, 0.0f, -1.0f, 0.0f};
      location.length = 2.0f;
    }
    desc.clientId = link.clientId;
    desc.type = 1;
    desc.state = 1;  // bit 0: enabled
    desc.isUniDirectional = link.oneWay ? 1 : 0;
    if (!manager->AddNavLink(desc, true, nullptr))
      return fail(LineMessage(name, link.line, "the navlink's ends do not both lie on the list's meshes"));
  }

  PackFile packed;
  packed.name = ReplaceExtension(name, ".nav");
  packed.key = key;
  const u16 count = static_cast<u16>(parsed.meshes.size());
  // The count is written low byte first: 300 meshes give the bytes 44, 1, 3, 0. The meshes follow
  // in the order of the source, the ground first.
  packed.data = {static_cast<u8>(count & 0xFF), static_cast<u8>(count >> 8), 3, 0};  // the count, list version 3
  for (const MeshSpec& spec : parsed.meshes) {
    Tovar::MemoryBinarySerializer archive(4096, false, 4);
    // The manager's index is looked up by id at the time of writing, as it need not match the
    // mesh's place in the list.
    const u16 index = manager->GetNavMeshIndex(spec.id);
    if (!manager->SaveNavMesh(archive, index, false) || archive.Failed())
      return fail(LineMessage(name, spec.line, "the navigation mesh cannot be written"));
    // Only the bytes up to the archive's offset have been written; the buffer itself may be
    // larger.
    packed.data.insert(packed.data.end(), archive.GetBuffer(), archive.GetBuffer() + archive.GetOffset());
  }
  // The data has been copied out of the archives, so the meshes can go before the file is handed
  // over. out gains a file only here, which leaves it untouched on every failure.
  cleanUp();
  out.push_back(std::move(packed));
  return true;
}

}  // namespace pack
