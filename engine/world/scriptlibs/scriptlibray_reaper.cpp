// The mesh reaper's walk over a collision mesh and the choice of its start.
#include "engine/world/scriptlibs/scriptlibray_reaper.h"

#include <algorithm>
#include <cmath>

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

// The exit of the path from the triangle v (world space) at p: the edge (0: vertices 0-1,
// 1: 1-2, 2: 2-0) and the point; -1 without a crossing. The entry edge (-1 on the first
// step) is not tested.
s32 FindExit(const Vector3 v[3], const Vector3& p, const Vector3& first, const Vector3& second, s32 entryEdge,
             Vector3* exitPoint) {
  const Vector3 n = mth::Normalize(mth::Cross(v[1] - v[0], v[2] - v[0]));
  if (mth::LengthSquared(n) == 0.0f) return -1;  // degenerate triangle
  const Vector3& d = std::fabs(mth::Dot(first, n)) <= std::fabs(mth::Dot(second, n)) ? first : second;
  // The plane's frame: the first edge's direction and the normal's cross product with it.
  const Vector3 u = mth::Normalize(v[1] - v[0]);
  const Vector3 w = mth::Cross(n, u);
  const f32 px = mth::Dot(p - v[0], u), py = mth::Dot(p - v[0], w);
  const f32 dx = mth::Dot(d, u), dy = mth::Dot(d, w);
  f32 along[3];
  f32 param[3];
  bool crosses[3] = {false, false, false};
  for (s32 i = 0; i < 3; ++i) {
    along[i] = kNoCrossing;
    if (i == entryEdge) continue;
    const Vector3& a = v[i];
    const Vector3& b = v[(i + 1) % 3];
    const f32 ax = mth::Dot(a - v[0], u), ay = mth::Dot(a - v[0], w);
    const f32 ex = mth::Dot(b - a, u), ey = mth::Dot(b - a, w);
    const f32 denom = dx * ey - dy * ex;
    if (std::fabs(denom) < kParallel) continue;
    const f32 rx = ax - px, ry = ay - py;
    const f32 t = (rx * dy - ry * dx) / denom;
    if (t < kEdgeLow || t > kEdgeHigh) continue;
    along[i] = (rx * ey - ry * ex) / denom;
    param[i] = t;
    crosses[i] = true;
  }
  // Ahead of the point the farthest crossing wins; when everything lies behind, the first
  // step turns round to the nearest crossing behind it, and a later step (whose entry
  // edge counts as "no crossing") ends.
  const bool allBehind = along[0] < 0.0f && along[1] < 0.0f && along[2] < 0.0f;
  s32 pick = 0;
  if (allBehind) {
    for (s32 i = 1; i < 3; ++i) {
      const bool better = entryEdge < 0 ? -along[i] < -along[pick] : -along[i] > -along[pick];
      if (better) pick = i;
    }
  } else {
    for (s32 i = 1; i < 3; ++i)
      if (along[i] > along[pick]) pick = i;
  }
  if (!crosses[pick]) return -1;
  const Vector3& a = v[pick];
  *exitPoint = a + (v[(pick + 1) % 3] - a) * param[pick];
  return pick;
}

RayLibrary::ReaperSources g_Sources;

const DynContact* FindContact(DynModifier* body, u32 n, u32 mask) {
  return g_Sources.contact ? g_Sources.contact(body, n, mask) : body->GetContact(n, mask);
}
const PhyShape* FindShape(PhyModifier* body, u32 n) {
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
  if (modifier->IsType(PhyModifier::kType) && shape >= 0) {
    auto* body = dynamic_cast<PhyModifier*>(modifier);
    const PhyShape* s = body ? FindShape(body, static_cast<u32>(shape)) : nullptr;
    if (s && s->kind == PhyShape::kMesh) return static_cast<CollisionMesh*>(s->mesh);
  }
  return nullptr;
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
  s32 maxSteps = params.maxSteps;
  if (maxSteps > raylib::kStepLimit) maxSteps = raylib::kStepLimit;
  if (maxSteps < 1) maxSteps = 1;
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

    const auto record = [&](u32 resultWord) {
      haveNext = true;
      next = neighbour;
      if (resultWord) stopping = true;
      return resultWord != 0;
    };
    if (params.switchA && neighbour.element != current.element && !record(params.resultA)) return finish(0);
    const f32 crease = mth::Dot(mesh.StoredNormal(neighbour), mesh.StoredNormal(current));
    if (crease < params.creaseMinCos && !record(params.creaseResult)) return finish(0);
    const bool in = inBand(mesh.WorldNormal(neighbour).z);
    if (params.switchC && !in && !record(params.resultC)) return finish(0);
    if (params.switchB && in) {
      record(params.resultB);
      return finish(params.resultB);
    }
    if (stopping) return finish(1);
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
        auto* body = raylib::FirstModifierOfType<DynModifier>(object, DynModifier::kType, i);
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
      auto* body = raylib::FirstModifierOfType<PhyModifier>(object, PhyModifier::kType);
      const u32 n = params.startIndex < 0 ? 0u : static_cast<u32>(params.startIndex);
      const PhyShape* shape = body ? raylib::FindShape(body, n) : nullptr;
      // Box shapes carry no extents or frame yet: only mesh shapes are walked.
      if (!shape || shape->kind != PhyShape::kMesh || !shape->mesh) break;
      start.modifier = shape->modifier;
      start.mesh = static_cast<CollisionMesh*>(shape->mesh);
      start.shape = static_cast<s32>(n);
      start.element = 0;
      start.triangle = static_cast<s32>(shape->triangle);
      start.position = shape->referencePoint;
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
  if (kind == 5 && start.mesh && start.mesh->elementCount && start.mesh->elements &&
      static_cast<u32>(start.triangle) < start.mesh->elements[0].triangleCount && start.mesh->elements[0].indices) {
    const u16* idx = start.mesh->elements[0].indices + 3 * start.triangle;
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
