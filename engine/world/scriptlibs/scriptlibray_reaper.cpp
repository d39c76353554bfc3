// The mesh reaper's walk over a collision mesh and the choice of its start.
#include "engine/world/scriptlibs/scriptlibray_reaper.h"

#include <algorithm>
#include <cmath>

#include "contrib/rx3/sources/visuals/geometric/rx3_geometric.h"
#include "engine/world/cobmodifier.h"
#include "engine/world/enginetypes.h"
#include "engine/world/gameobject.h"
#include "engine/world/modifier.h"
#include "engine/world/scriptlibs/scriptlibray.h"

using mth::Vector3;

namespace raylib {
namespace {

constexpr f32 kParallel = 1e-5f;       // a path and an edge closer to parallel do not cross
constexpr f32 kEdgeLow = -1e-5f;       // edge parameters of a crossing lie within these
constexpr f32 kEdgeHigh = 1.00001f;
constexpr f32 kNoCrossing = -100000.0f;
constexpr s32 kStepLimit = 256;        // the step counter is 8 bits wide
constexpr u32 kDynContactUp = 0x4;     // contact kind bits the reaper kinds 1 and 2 look for
constexpr u32 kDynContactDown = 0x2;

struct Tri {
  u32 element;
  u32 triangle;
};

// The mesh in world space as the walk reads it; every index is checked before use.
class MeshView {
 public:
  MeshView(const CollisionMesh& mesh, const mth::Matrix44& world) : m_Mesh(mesh), m_World(world) {}

  bool Valid(u32 element, u32 triangle) const {
    return m_Mesh.elements && element < m_Mesh.elementCount && triangle < m_Mesh.elements[element].triangleCount &&
           m_Mesh.elements[element].indices;
  }
  const CollisionMeshElement& Element(Tri t) const { return m_Mesh.elements[t.element]; }
  // The triangle's three vertex indices; false when one lies outside the vertex array.
  bool Indices(Tri t, u16 out[3]) const {
    const u16* in = Element(t).indices + 3 * t.triangle;
    for (u32 i = 0; i < 3; ++i) {
      if (in[i] >= m_Mesh.vertexCount || !m_Mesh.vertices) return false;
      out[i] = in[i];
    }
    return true;
  }
  void WorldVertices(const u16 index[3], Vector3 out[3]) const {
    for (u32 i = 0; i < 3; ++i) out[i] = mth::TransformPoint(m_Mesh.vertices[index[i]], m_World);
  }
  // The stored normal (the vertices' normal when the element keeps none), unit length.
  Vector3 StoredNormal(Tri t) const {
    if (Element(t).normals) return mth::Normalize(Element(t).normals[t.triangle]);
    u16 index[3];
    if (!Indices(t, index)) return {0.0f, 0.0f, 0.0f};
    const Vector3* v = m_Mesh.vertices;
    return mth::Normalize(mth::Cross(v[index[1]] - v[index[0]], v[index[2]] - v[index[0]]));
  }
  Vector3 WorldNormal(Tri t) const { return mth::Normalize(mth::TransformVector(StoredNormal(t), m_World)); }

 private:
  const CollisionMesh& m_Mesh;
  const mth::Matrix44& m_World;
};

u32 AsResult(u32 word) { return word ? 1 : 0; }

// The edge by which a path from p along d leaves a convex polygon of count corners (plane
// coordinates; edge i runs from corner i to corner i + 1), with its parameter along the
// edge; -1 without a crossing. The entry edge (-1 on the first step) is not tested.
s32 PickCrossing(const f32 corners[][2], s32 count, f32 px, f32 py, f32 dx, f32 dy, s32 entryEdge, f32* param) {
  f32 along[4];
  f32 at[4];
  bool crosses[4] = {false, false, false, false};
  bool allBehind = true;
  for (s32 i = 0; i < count; ++i) {
    along[i] = kNoCrossing;
    if (i != entryEdge) {
      const f32* a = corners[i];
      const f32* b = corners[(i + 1) % count];
      const f32 ex = b[0] - a[0], ey = b[1] - a[1];
      const f32 denom = dx * ey - dy * ex;
      if (std::fabs(denom) >= kParallel) {
        const f32 rx = a[0] - px, ry = a[1] - py;
        const f32 t = (rx * dy - ry * dx) / denom;
        if (t >= kEdgeLow && t <= kEdgeHigh) {
          along[i] = (rx * ey - ry * ex) / denom;
          at[i] = t;
          crosses[i] = true;
        }
      }
    }
    if (along[i] >= 0.0f) allBehind = false;
  }
  // Ahead of the point the farthest crossing wins; when everything lies behind, the first
  // step turns round to the nearest crossing behind it, and a later step (whose entry
  // edge counts as "no crossing") ends.
  s32 pick = 0;
  for (s32 i = 1; i < count; ++i) {
    bool better;
    if (!allBehind) {
      better = along[i] > along[pick];
    } else {
      better = entryEdge < 0 ? -along[i] < -along[pick] : -along[i] > -along[pick];
    }
    if (better) pick = i;
  }
  if (!crosses[pick]) return -1;
  *param = at[pick];
  return pick;
}

// Of the two directions the one that lies flatter on the plane of normal n.
const Vector3& FlatterDirection(const Vector3& first, const Vector3& second, const Vector3& n) {
  return std::fabs(mth::Dot(first, n)) <= std::fabs(mth::Dot(second, n)) ? first : second;
}

// The exit of the path from the triangle v (world space) at p: the edge (0: vertices 0-1,
// 1: 1-2, 2: 2-0) and the point; -1 without a crossing.
s32 FindExit(const Vector3 v[3], const Vector3& p, const Vector3& first, const Vector3& second, s32 entryEdge,
             Vector3* exitPoint) {
  const Vector3 n = mth::Normalize(mth::Cross(v[1] - v[0], v[2] - v[0]));
  if (mth::LengthSquared(n) == 0.0f) return -1;  // degenerate triangle
  const Vector3& d = FlatterDirection(first, second, n);
  // The plane's frame: the first edge's direction and the normal's cross product with it.
  const Vector3 u = mth::Normalize(v[1] - v[0]);
  const Vector3 w = mth::Cross(n, u);
  f32 corners[3][2];
  for (u32 i = 0; i < 3; ++i) corners[i][0] = mth::Dot(v[i] - v[0], u), corners[i][1] = mth::Dot(v[i] - v[0], w);
  f32 t = 0.0f;
  const s32 exit = PickCrossing(corners, 3, mth::Dot(p - v[0], u), mth::Dot(p - v[0], w), mth::Dot(d, u),
                                mth::Dot(d, w), entryEdge, &t);
  if (exit >= 0) *exitPoint = v[exit] + (v[(exit + 1) % 3] - v[exit]) * t;
  return exit;
}

// What the tests on the next triangle (or box face) decide: whether it becomes the
// recorded next triangle, and the walk's result when it ends there (-1: move onto it).
// Condition A, the crease and condition C end the walk with 0 when their result word is
// 0 and otherwise let it stop; condition B ends it with its result.
struct NeighbourVerdict {
  bool record;
  s32 end;
};
NeighbourVerdict TestNeighbour(const ReaperCastParams& p, bool otherElement, f32 crease, bool inBand, bool stopping) {
  bool record = false;
  const auto holds = [&](u32 resultWord) {
    record = true;
    if (resultWord) stopping = true;
    return resultWord != 0;
  };
  if (p.switchA && otherElement && !holds(p.resultA)) return {true, 0};
  if (crease < p.creaseMinCos && !holds(p.creaseResult)) return {true, 0};
  if (p.switchC && !inBand && !holds(p.resultC)) return {true, 0};
  if (p.switchB && inBand) return {true, static_cast<s32>(AsResult(p.resultB))};
  return {record, stopping ? 1 : -1};
}

f32 Axis(const Vector3& v, s32 i) { return i == 0 ? v.x : (i == 1 ? v.y : v.z); }
void SetAxis(Vector3& v, s32 i, f32 value) { (i == 0 ? v.x : (i == 1 ? v.y : v.z)) = value; }

// A box shape's six faces in the order x-, x+, y-, y+, z-, z+ (face = axis * 2 + 1 for
// the positive side). A face's plane coordinates are the next two axes in turn, and its
// four edges are: 0 the second coordinate at its minimum, 1 the first at its maximum, 2
// the second at its maximum, 3 the first at its minimum.
class BoxView {
 public:
  static constexpr f32 kTouch = 0.01f;  // a point this close to a face's plane touches it

  explicit BoxView(const PhyShapeView& shape) : m_Centre(shape.frame.GetRow(3)), m_Half(shape.halfExtents) {
    for (s32 i = 0; i < 3; ++i) m_Axis[i] = mth::Normalize(shape.frame.GetRow(i));
  }
  bool Valid() const {
    for (s32 i = 0; i < 3; ++i)
      if (!(Axis(m_Half, i) > 0.0f) || mth::LengthSquared(m_Axis[i]) == 0.0f) return false;
    return true;
  }
  static s32 FaceAxis(s32 face) { return face / 2; }
  static f32 FaceSign(s32 face) { return (face & 1) ? 1.0f : -1.0f; }
  f32 Half(s32 axis) const { return Axis(m_Half, axis); }
  Vector3 WorldNormal(s32 face) const { return m_Axis[FaceAxis(face)] * FaceSign(face); }
  Vector3 ToLocal(const Vector3& p) const {
    const Vector3 r = p - m_Centre;
    return {mth::Dot(r, m_Axis[0]), mth::Dot(r, m_Axis[1]), mth::Dot(r, m_Axis[2])};
  }
  Vector3 ToWorld(const Vector3& l) const { return m_Centre + m_Axis[0] * l.x + m_Axis[1] * l.y + m_Axis[2] * l.z; }
  f32 Along(const Vector3& d, s32 axis) const { return mth::Dot(d, m_Axis[axis]); }
  bool Touches(const Vector3& local, s32 face) const {
    const s32 a = FaceAxis(face);
    if (std::fabs(Axis(local, a) - FaceSign(face) * Half(a)) > kTouch) return false;
    for (s32 k = 1; k < 3; ++k) {
      const s32 other = (a + k) % 3;
      if (std::fabs(Axis(local, other)) > Half(other) + kTouch) return false;
    }
    return true;
  }
  // The face across edge of face, and the edge of that face the path enters by.
  static s32 Across(s32 face, s32 edge, s32* entry) {
    const s32 a = FaceAxis(face), b = (a + 1) % 3, c = (a + 2) % 3;
    const s32 axis = (edge == 1 || edge == 3) ? b : c;
    const bool positive = edge == 1 || edge == 2;
    const s32 next = axis * 2 + (positive ? 1 : 0);
    const s32 nb = (axis + 1) % 3;
    if (a == nb) {
      *entry = FaceSign(face) > 0.0f ? 1 : 3;
    } else {
      *entry = FaceSign(face) > 0.0f ? 2 : 0;
    }
    return next;
  }

 private:
  Vector3 m_Axis[3];
  Vector3 m_Centre;
  Vector3 m_Half;
};

// The walk over a box shape's faces; conditions B and C and the crease limit apply
// between faces, and the walk ends when its counter reaches maxSteps.
u32 WalkBox(const PhyShapeView& shape, s32 index, const Vector3& first, const Vector3& second,
            const ReaperCastParams& params, RayQuery* result) {
  result->position = result->normal = result->nextNormal = {0.0f, 0.0f, 0.0f};
  result->element = result->triangle = -1;
  result->shape = index;
  result->hitModifier = shape.modifier;
  const BoxView box(shape);
  if (!box.Valid()) return 0;
  const auto inBand = [&](f32 z) { return z >= params.zMin && z <= params.zMax; };
  Vector3 local = box.ToLocal(shape.referencePoint);
  s32 touched = 0, last = -1, preferred = -1;
  for (s32 face = 0; face < 6; ++face) {
    if (!box.Touches(local, face)) continue;
    ++touched;
    last = face;
    const bool in = inBand(box.WorldNormal(face).z);
    if (preferred < 0 && ((params.switchB && !in) || (params.switchC && in))) preferred = face;
  }
  if (!touched) return 0;
  s32 current = (touched == 1 || (!params.switchB && !params.switchC) || preferred < 0) ? last : preferred;
  // Onto the face.
  for (s32 axis = 0; axis < 3; ++axis)
    SetAxis(local, axis, std::fmax(-box.Half(axis), std::fmin(box.Half(axis), Axis(local, axis))));
  SetAxis(local, BoxView::FaceAxis(current), BoxView::FaceSign(current) * box.Half(BoxView::FaceAxis(current)));
  Vector3 point = box.ToWorld(local);

  bool haveNext = false;
  s32 next = -1;
  const auto finish = [&](u32 r) {
    result->position = point;
    result->normal = box.WorldNormal(current);
    if (haveNext) result->nextNormal = box.WorldNormal(next);
    result->element = 0;
    result->triangle = haveNext ? next : current;
    return AsResult(r);
  };
  if (params.switchB || params.switchC) {
    const bool in = inBand(box.WorldNormal(current).z);
    if ((!in && params.switchC) || (in && params.switchB)) {
      result->nextNormal = box.WorldNormal(current);
      return finish(in ? params.resultB : params.resultC);
    }
  }

  const s32 maxSteps = std::clamp(params.maxSteps, 1, kStepLimit);
  s32 entryEdge = -1;
  u32 stepResult = 0;
  for (s32 steps = 0;;) {
    const s32 a = BoxView::FaceAxis(current), b = (a + 1) % 3, c = (a + 2) % 3;
    const f32 hb = box.Half(b), hc = box.Half(c);
    const f32 corners[4][2] = {{-hb, -hc}, {hb, -hc}, {hb, hc}, {-hb, hc}};
    const Vector3& d = FlatterDirection(first, second, box.WorldNormal(current));
    f32 t = 0.0f;
    const s32 exit = PickCrossing(corners, 4, Axis(local, b), Axis(local, c), box.Along(d, b), box.Along(d, c),
                                  entryEdge, &t);
    if (exit < 0) return finish(stepResult);
    const f32* from = corners[exit];
    const f32* to = corners[(exit + 1) % 4];
    SetAxis(local, b, from[0] + (to[0] - from[0]) * t);
    SetAxis(local, c, from[1] + (to[1] - from[1]) * t);
    point = box.ToWorld(local);

    s32 entry = -1;
    const s32 neighbour = BoxView::Across(current, exit, &entry);
    const Vector3 n = box.WorldNormal(neighbour);
    const NeighbourVerdict verdict =
        TestNeighbour(params, false, mth::Dot(n, box.WorldNormal(current)), inBand(n.z), false);
    if (verdict.record) haveNext = true, next = neighbour;
    if (verdict.end >= 0) return finish(static_cast<u32>(verdict.end));
    current = neighbour;
    entryEdge = entry;
    stepResult = 1;
    if (++steps == maxSteps) return finish(stepResult);
  }
}

RayLibrary::ReaperSources g_Sources;

const DynContact* FindContact(DynModifierBase* body, u32 n, u32 mask) {
  return g_Sources.contact ? g_Sources.contact(body, n, mask) : body->GetContact(n, mask);
}
const PhyShapeView* FindShape(PhyModifierBase* body, u32 n) {
  return g_Sources.shape ? g_Sources.shape(body, n) : body->GetShape(n);
}

// The collision mesh a hit on the modifier walks on: a collision map's mesh, or the mesh
// of a physics body's shape when that shape is a mesh.
CollisionMesh* MeshOf(Modifier* modifier, s32 shape) {
  if (!modifier) return nullptr;
  if (modifier->IsType(CobModifier::kType)) {
    auto* map = dynamic_cast<CobModifier*>(modifier);
    return map ? map->collisionMesh.Get() : nullptr;
  }
  if (modifier->IsType(PhyModifierBase::kType) && shape >= 0) {
    auto* body = dynamic_cast<PhyModifierBase*>(modifier);
    const PhyShapeView* s = body ? FindShape(body, static_cast<u32>(shape)) : nullptr;
    if (s && s->kind == PhyShapeView::kMesh) return static_cast<CollisionMesh*>(s->mesh);
  }
  return nullptr;
}

// A mesh shape's reference triangle counts over the whole geometry: its element and its
// triangle within that element, both left at -1 unless the geometry has them.
void StartAtTriangle(const RX3_geometric* geometry, u32 number, RayLibrary::ReaperStart* start) {
  constexpr u32 kUnset = 0xFFFFFFFF;
  u32 element = kUnset, triangle = kUnset;
  RX3_geometric::FindElementOfTriangle(geometry, number, &element, &triangle);
  start->element = start->triangle = -1;
  if (!geometry || element == kUnset || triangle == kUnset || element >= geometry->GetElementCount()) return;
  const RX3_GeometricElement* record = geometry->GetElement(element);
  if (!record || triangle >= record->triangleCount) return;
  start->element = static_cast<s32>(element);
  start->triangle = static_cast<s32>(triangle);
}

template <class T>
T* FirstModifierOfType(GameObject* object, u32 type, u32 index = 0) {
  if (!object) return nullptr;
  u32 seen = 0;
  for (u32 i = 0; i < object->ModifierCount(); ++i) {
    Modifier* m = object->ModifierAt(i);
    if (!m || !m->IsType(type)) continue;
    if (seen++ < index) continue;
    return dynamic_cast<T*>(m);
  }
  return nullptr;
}

}  // namespace
}  // namespace raylib

namespace RayLibrary {

void SetReaperSources(const ReaperSources* sources) { raylib::g_Sources = sources ? *sources : ReaperSources{}; }

u32 WalkMesh(const ReaperStart& start, const mth::Matrix44& world, const Vector3& first, const Vector3& second,
             const ReaperCastParams& params, RayQuery* result) {
  using raylib::Tri;
  result->position = {0.0f, 0.0f, 0.0f};
  result->normal = {0.0f, 0.0f, 0.0f};
  result->nextNormal = {0.0f, 0.0f, 0.0f};
  result->element = -1;
  result->triangle = -1;
  result->shape = start.shape;
  result->hitModifier = start.modifier;
  if (!start.modifier || !start.mesh || start.element < 0 || start.triangle < 0) return 0;
  const raylib::MeshView mesh(*start.mesh, world);
  Tri current = {static_cast<u32>(start.element), static_cast<u32>(start.triangle)};
  u16 index[3];
  if (!mesh.Valid(current.element, current.triangle) || !mesh.Indices(current, index)) return 0;

  const auto inBand = [&](f32 z) { return z >= params.zMin && z <= params.zMax; };
  const Vector3 from = start.position;
  Vector3 point = from;
  bool haveNext = false;
  Tri next = {};
  const auto finish = [&](u32 r) {
    result->position = point;
    result->normal = mesh.WorldNormal(current);
    const Tri last = haveNext ? next : current;
    if (haveNext) result->nextNormal = mesh.WorldNormal(next);
    result->element = static_cast<s32>(last.element);
    result->triangle = static_cast<s32>(last.triangle);
    return raylib::AsResult(r);
  };

  // A start triangle already inside (or outside) the normal-z band ends the walk at once.
  if (params.switchB || params.switchC) {
    const Vector3 n = mesh.WorldNormal(current);
    const bool in = inBand(n.z);
    if ((!in && params.switchC) || (in && params.switchB)) {
      result->position = from;
      result->normal = result->nextNormal = n;
      result->element = start.element;
      result->triangle = start.triangle;
      return raylib::AsResult(in ? params.resultB : params.resultC);
    }
  }

  const f32 maxDistance2 = params.maxDistance * params.maxDistance;
  const auto tooFar = [&] { return params.maxDistance > 0.0f && mth::LengthSquared(point - from) > maxDistance2; };
  const auto tooHigh = [&] { return params.maxHeight > 0.0f && std::fabs(point.z - from.z) > params.maxHeight; };
  const s32 maxSteps = std::clamp(params.maxSteps, 1, raylib::kStepLimit);
  s32 entryEdge = -1;
  u32 stepResult = 0;
  for (s32 steps = 0;;) {
    if (tooFar()) return finish(params.distanceResult);
    if (tooHigh()) return finish(params.heightResult);
    Vector3 v[3];
    mesh.WorldVertices(index, v);
    Vector3 exitPoint;
    const s32 exit = raylib::FindExit(v, point, first, second, entryEdge, &exitPoint);
    if (exit < 0) return finish(stepResult);
    point = exitPoint;
    bool stopping = false;
    if (tooFar()) {
      if (!params.distanceResult) return finish(0);
      stopping = true;
    }
    if (tooHigh()) {
      if (!params.heightResult) return finish(0);
      stopping = true;
    }

    // The neighbour across the exit edge: the entry that shares both of its vertices.
    const u16 a = index[exit], b = index[(exit + 1) % 3];
    const CollisionMeshNeighbour* entries = mesh.Element(current).Neighbours(current.triangle);
    if (!entries) return finish(0);
    Tri neighbour = {};
    u16 neighbourIndex[3];
    s32 neighbourEntry = -1;
    for (u32 i = 0; i < CollisionMeshElement::kNeighbours && neighbourEntry < 0; ++i) {
      const CollisionMeshNeighbour e = entries[i];
      if (e.element == CollisionMeshNeighbour::kNone || e.triangle == CollisionMeshNeighbour::kNone) continue;
      const Tri candidate = {e.element, e.triangle};
      // An entry naming something outside the mesh ends the walk rather than being read.
      if (!mesh.Valid(candidate.element, candidate.triangle) || !mesh.Indices(candidate, neighbourIndex))
        return finish(0);
      for (s32 edge = 0; edge < 3; ++edge) {
        const u16 p = neighbourIndex[edge], q = neighbourIndex[(edge + 1) % 3];
        if ((p == a && q == b) || (p == b && q == a)) {
          neighbour = candidate;
          neighbourEntry = edge;
          break;
        }
      }
    }
    if (neighbourEntry < 0) return finish(0);

    const raylib::NeighbourVerdict verdict = raylib::TestNeighbour(
        params, neighbour.element != current.element,
        mth::Dot(mesh.StoredNormal(neighbour), mesh.StoredNormal(current)), inBand(mesh.WorldNormal(neighbour).z),
        stopping);
    if (verdict.record) haveNext = true, next = neighbour;
    if (verdict.end >= 0) return finish(static_cast<u32>(verdict.end));
    current = neighbour;
    std::copy(neighbourIndex, neighbourIndex + 3, index);
    entryEdge = neighbourEntry;
    stepResult = 1;

    ++steps;
    if (steps == maxSteps - 1) return finish(stepResult);
    if (steps >= maxSteps) {
      result->position = point;
      result->normal = result->nextNormal = {0.0f, 0.0f, 0.0f};
      result->element = result->triangle = -1;
      return 0;
    }
  }
}

u32 ReaperCast(GameObject* object, const Vector3& first, const Vector3& second, s32 kind, ReaperCastParams params,
               RayQuery* result) {
  const Vector3 d1 = mth::Normalize(first), d2 = mth::Normalize(second);
  ReaperStart start;
  switch (kind) {
    case 0:
    case 4: {
      const RayQuery from = kind == 0 ? LastRayCastResult() : MeshReaperResult();
      start.modifier = from.hitModifier.Get();
      start.shape = from.shape;
      start.element = from.element;
      start.triangle = from.triangle;
      start.position = from.position;
      start.mesh = raylib::MeshOf(start.modifier, start.shape);
      if (params.zMax == -1.0f) params.zMax = 0.5f;
      break;
    }
    case 1:
    case 2: {
      const u32 mask = kind == 1 ? raylib::kDynContactUp : raylib::kDynContactDown;
      const u32 n = params.startIndex < 0 ? 0u : static_cast<u32>(params.startIndex);
      const DynContact* contact = nullptr;
      for (u32 i = 0; !contact; ++i) {
        auto* body = raylib::FirstModifierOfType<DynModifierBase>(object, DynModifierBase::kType, i);
        if (!body) break;
        contact = raylib::FindContact(body, n, mask);
      }
      if (!contact) break;
      start.modifier = contact->hit;
      start.element = static_cast<s32>(contact->element);
      start.triangle = static_cast<s32>(contact->triangle);
      start.position = contact->position;
      if (start.modifier && start.modifier->IsType(CobModifier::kType)) start.mesh = raylib::MeshOf(start.modifier, -1);
      if (params.zMax == -1.0f) params.zMax = contact->normalZThreshold;
      break;
    }
    case 5: {
      auto* body = raylib::FirstModifierOfType<PhyModifierBase>(object, PhyModifierBase::kType);
      const u32 n = params.startIndex < 0 ? 0u : static_cast<u32>(params.startIndex);
      const PhyShapeView* shape = body ? raylib::FindShape(body, n) : nullptr;
      if (shape && shape->kind == PhyShapeView::kBox) return raylib::WalkBox(*shape, static_cast<s32>(n), d1, d2, params, result);
      if (!shape || shape->kind != PhyShapeView::kMesh || !shape->mesh) break;
      start.modifier = shape->modifier;
      start.mesh = static_cast<CollisionMesh*>(shape->mesh);
      start.shape = static_cast<s32>(n);
      start.position = shape->referencePoint;
      raylib::StartAtTriangle(shape->geometry, shape->triangle, &start);
      break;
    }
    default:
      break;
  }
  mth::Matrix44 world;
  world.SetIdentity();
  GameObject* owner = start.modifier ? start.modifier->OwnerObject() : nullptr;
  if (owner) owner->GetMatrix(world);
  // A physics shape's reference point is moved onto its reference triangle's plane.
  if (kind == 5 && start.mesh && start.element >= 0 && start.triangle >= 0 &&
      static_cast<u32>(start.element) < start.mesh->elementCount && start.mesh->elements &&
      static_cast<u32>(start.triangle) < start.mesh->elements[start.element].triangleCount &&
      start.mesh->elements[start.element].indices) {
    const u16* idx = start.mesh->elements[start.element].indices + 3 * start.triangle;
    if (idx[0] < start.mesh->vertexCount && idx[1] < start.mesh->vertexCount && idx[2] < start.mesh->vertexCount) {
      const Vector3 a = mth::TransformPoint(start.mesh->vertices[idx[0]], world);
      const Vector3 b = mth::TransformPoint(start.mesh->vertices[idx[1]], world);
      const Vector3 c = mth::TransformPoint(start.mesh->vertices[idx[2]], world);
      const Vector3 n = mth::Normalize(mth::Cross(b - a, c - a));
      start.position = start.position - n * mth::Dot(start.position - a, n);
    }
  }
  return WalkMesh(start, world, d1, d2, params, result);
}

}  // namespace RayLibrary
