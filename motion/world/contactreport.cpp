// Body contact reports: the points of a body's contact manifolds written for the host,
// seen from the asking body.
#include <cmath>
#include <cstring>

#include "motion/shapes/heightfield.h"
#include "motion/shapes/meshshape.h"
#include "motion/shapes/trianglemesh.h"
#include "motion/world/body.h"
#include "motion/world/contactpair.h"
#include "motion/world/staticbody.h"

namespace Motion {

namespace {

// The shape entry of index on a body, or null (a body without entries, a hole, an index
// past the entries).
const ShapeEntry* ReportEntry(const Body* body, u32 index) {
  // The kind test has to come before the cast, because EntryCount and Entry belong to StaticBody.
  if (!body || !body->IsKindOf(BodyKind::kStatic)) return nullptr;
  const auto* owner = static_cast<const StaticBody*>(body);
  if (index >= owner->EntryCount()) return nullptr;
  const ShapeEntry& entry = owner->Entry(index);
  return entry.shape ? &entry : nullptr;
}

// A missing entry counts as convex, so ReportTriangle and ReportTriangleNormal never get a null
// entry; the side then keeps feature -1 and a zero triangle normal.
bool ReportIsConvex(const ShapeEntry* entry) {
  return !entry || (entry->shape->kind & ShapeKind::kConvexBit) != 0;
}

// The feature index of the non-convex side and its triangle's corners in shape
// coordinates; false when the triangle does not exist.
bool ReportTriangle(const Shape* shape, u32 key, s32* feature, f32 corners[3][3]) {
  if (ShapeKind::Index(shape->kind) == ShapeKind::kMesh) {
    const auto* meshShape = static_cast<const MeshShape*>(shape);
    // The upper 16 bits of a mesh key are the triangle: key 0x00050002 gives t = 5.
    const u32 t = key >> 16;
    const TriangleMesh* mesh = meshShape->mesh;
    const u32 f = mesh && t < mesh->triangles.count ? mesh->InputIndex(t) : t;
    *feature = static_cast<s32>(f);
    // The feature index is already stored, so a failure from here on loses only the triangle
    // normal.
    if (!mesh) return false;
    const auto& list = mesh->inputTriangles.count ? mesh->inputTriangles : mesh->triangles;
    // The earlier range check covered t against the mesh's own triangles; f indexes the list
    // chosen above and needs its own.
    if (f >= list.count) return false;
    for (u32 k = 0; k < 3; ++k) {
      const u16 v = list[f].v[k];
      if (v >= mesh->vertices.count) return false;
      // The scale goes in before the normal is computed, since a scale that differs per axis
      // changes the normal's direction.
      for (u32 i = 0; i < 3; ++i) corners[k][i] = mesh->vertices[v].v[i] * meshShape->scale[i];
    }
    return true;
  }
  *feature = static_cast<s32>(key);
  // A shape that is neither convex nor a mesh is taken for a heightfield, whose whole key is the
  // triangle index.
  const auto* field = static_cast<const HeightField*>(shape);
  if (key >= field->TriangleCount()) return false;
  field->GetTrianglePoints(key, corners[0], corners[1], corners[2]);
  return true;
}

// The unit world normal of a triangle of the entry on the body; zero for a triangle
// without area.
void ReportTriangleNormal(const Body* body, const ShapeEntry* entry, const f32 corners[3][3], f32* out) {
  // The normal is the cross product of the two edges from corner 0, so the winding decides its
  // side: corners (0,0,0), (1,0,0), (0,1,0) give (0,0,1). It is turned from shape to body to world
  // space before it is normalized.
  f32 ab[3], ac[3];
  for (u32 i = 0; i < 3; ++i) {
    ab[i] = corners[1][i] - corners[0][i];
    ac[i] = corners[2][i] - corners[0][i];
  }
  Vector4 n{ab[1] * ac[2] - ab[2] * ac[1], ab[2] * ac[0] - ab[0] * ac[2], ab[0] * ac[1] - ab[1] * ac[0], 0.0f};
  n.Rotate(entry->localTransform->rotation);
  n.Rotate(body->transform.rotation);
  const f32 norm = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
  // The test avoids a division by zero for collapsed triangles.
  for (u32 i = 0; i < 3; ++i) out[i] = norm > 0.0f ? n[i] / norm : 0.0f;
}

// Uses the body's transform at the time of the call, so the world points follow a body that has
// moved since the contact was stored, while the reported separation stays the stored one.
void ReportWorldPoint(const Body* body, const f32* local, f32* out) {
  Vector4 p{local[0], local[1], local[2], 0.0f};
  p.TransformPoint(body->transform);
  p.StoreXYZ(out);
}

void ReportIdentity(f32* transform) {
  std::memset(transform, 0, 12 * sizeof(f32));
  // Words 0 to 8 are the rotation rows, so 0, 4 and 8 are the diagonal; the translation in 9 to 11
  // stays zero.
  transform[0] = transform[4] = transform[8] = 1.0f;
}

void ReportTransform(const f32* packed, f32* out) { std::memcpy(out, packed, 12 * sizeof(f32)); }

template <class T>
void ReportSwap(T& a, T& b) {
  T t = a;
  a = b;
  b = t;
}

void ReportSwap3(f32* a, f32* b, u32 n) {
  for (u32 i = 0; i < n; ++i) ReportSwap(a[i], b[i]);
}

// Caps the count only from above; WriteReports turns a negative count into 0 itself.
s32 ReportPointCount(s32 count) {
  return count > static_cast<s32>(ContactManifold::kMaxPoints) ? static_cast<s32>(ContactManifold::kMaxPoints) : count;
}

// Fills the whole report in the pair's own order and turns it round at the end, so the steps
// before the last one need no case for the asker's side.
void WriteOneReport(const ContactPair* pair, const ManifoldPoint& point, ContactReport* out, bool askerIsSecond) {
  Body* a = pair->key.first;
  Body* b = pair->key.second;
  out->body = a;
  out->other = b;
  out->first = a;
  out->firstShape = point.shapeIndexA;
  out->second = b;
  out->secondShape = point.shapeIndexB;
  const ContactPoint& contact = point.contact;
  for (u32 i = 0; i < 3; ++i) {
    out->firstLocal[i] = contact.point0[i];
    out->secondLocal[i] = contact.point1[i];
    out->normal[i] = contact.normal[i];
    out->firstTriangleNormal[i] = 0.0f;
    out->secondTriangleNormal[i] = 0.0f;
  }
  ReportWorldPoint(a, contact.point0, out->firstWorld);
  ReportWorldPoint(b, contact.point1, out->secondWorld);
  out->separation = contact.separation;

  const Body* asker = askerIsSecond ? b : a;
  // Only the asker's flag counts. Without it the 36 velocity and transform words of the host's
  // record keep whatever they held.
  const bool snapshots = (asker->bodyFlags & BodyFlag::kKeepPairSnapshots) != 0;
  if (snapshots) {
    if (const PairSnapshot* snapshot = pair->snapshot) {
      std::memcpy(out->firstVelocities, snapshot->velocitiesA, sizeof(out->firstVelocities));
      std::memcpy(out->secondVelocities, snapshot->velocitiesB, sizeof(out->secondVelocities));
      ReportTransform(snapshot->transformA, out->firstTransform);
      ReportTransform(snapshot->transformB, out->secondTransform);
    } else {
      // The asker wants snapshots but the pair has none: zero velocities and identity transforms
      // keep the words defined.
      std::memset(out->firstVelocities, 0, sizeof(out->firstVelocities));
      std::memset(out->secondVelocities, 0, sizeof(out->secondVelocities));
      ReportIdentity(out->firstTransform);
      ReportIdentity(out->secondTransform);
    }
  }

  out->firstFeature = -1;
  out->secondFeature = -1;
  const ShapeEntry* entryA = ReportEntry(a, point.shapeIndexA);
  const ShapeEntry* entryB = ReportEntry(b, point.shapeIndexB);
  if (!(ReportIsConvex(entryA) && ReportIsConvex(entryB))) {
    // With a convex first shape, the second is the one with triangles. Feature, normal and body
    // must all be picked from the same side.
    const bool sideB = ReportIsConvex(entryA);
    const ShapeEntry* entry = sideB ? entryB : entryA;
    s32* feature = sideB ? &out->secondFeature : &out->firstFeature;
    f32* normal = sideB ? out->secondTriangleNormal : out->firstTriangleNormal;
    f32 corners[3][3];
    // The normal was zeroed above and stays so when the triangle does not exist.
    if (ReportTriangle(entry->shape, contact.tag, feature, corners))
      ReportTriangleNormal(sideB ? b : a, entry, corners, normal);
  }

  // Seen from the second body, the paired fields change places and the one shared normal changes
  // sign, (0,1,0) becoming (0,-1,0). The separation is the same from both sides.
  if (askerIsSecond) {
    ReportSwap(out->body, out->other);
    ReportSwap(out->first, out->second);
    ReportSwap(out->firstShape, out->secondShape);
    ReportSwap(out->firstFeature, out->secondFeature);
    ReportSwap3(out->firstLocal, out->secondLocal, 3);
    ReportSwap3(out->firstWorld, out->secondWorld, 3);
    ReportSwap3(out->firstTriangleNormal, out->secondTriangleNormal, 3);
    for (f32& n : out->normal) n = -n;
    // Swapped only when written above; otherwise these words are not this function's to touch.
    if (snapshots) {
      ReportSwap3(out->firstVelocities, out->secondVelocities, 6);
      ReportSwap3(out->firstTransform, out->secondTransform, 12);
    }
  }
}

}  // namespace

s32 ContactPair::WriteReports(const ContactPair* pair, u32 manifoldIndex, ContactReport* records, u32* written,
                              u32* room, bool askerIsSecond) {
  // The index is not checked: the caller keeps it below entryCount.
  const ContactManifold* manifold = pair->entries[manifoldIndex].manifold;
  if (!manifold) return 0;
  // A manifold keeps at most four points, whatever a damaged count says.
  const s32 count = manifold->pointCount < 0 ? 0 : ReportPointCount(manifold->pointCount);
  // Testing the room before each record keeps the unsigned counter from wrapping below zero.
  for (s32 k = 0; k < count && *room > 0; ++k) {
    WriteOneReport(pair, manifold->points[k], &records[*written], askerIsSecond);
    ++*written;
    --*room;
  }
  // The full count is answered even when room ran out: four points with room for one write one
  // record and answer 4.
  return count;
}

// Walks the body's contact pairs with one write position and one remaining room shared by all
// manifolds. The answer counts every point, written or not, so a result above capacity tells the
// host that records were left out, and a capacity of 0 only counts. Points are reported whether or
// not their manifold is set to be solved.
s32 Body::WriteContactReports(const Body* body, ContactReport* records, u32 capacity) {
  s32 total = 0;
  u32 written = 0;
  u32 room = capacity;
  body->ForEachPair(PairList::kContact, [&](ListedPair* listed) {
    const auto* pair = static_cast<const ContactPair*>(listed);
    const bool askerIsSecond = pair->key.first != body;
    for (u32 i = 0; i < pair->entryCount; ++i)
      total += ContactPair::WriteReports(pair, i, records, &written, &room, askerIsSecond);
  });
  return total;
}

}  // namespace Motion
