// The physics section's queries, run at once (the immediate cast set) once the sample bodies
// rest: capsule and box sweeps onto the ground mesh, capsule, box and body-shape overlaps, a
// ray cast only among one body group's bodies, casts that only ask whether anything is hit,
// the bodies overlapping a body's bounds, a sphere swept into a convex hull and a ray through
// the sample cloth.
#include "app/tour/physicsqueries.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "app/tour/report.h"
#include "engine/types/physics/body.h"
#include "engine/types/physics/cast.h"
#include "engine/types/physics/physicsmodule.h"
#include "engine/types/physics/world.h"
#include "motion/cloth/clothbody.h"
#include "motion/cloth/clothobject.h"
#include "motion/interface/bodycalls.h"
#include "motion/interface/castcalls.h"

namespace tour {

namespace {

PhysicsModule* Service() { return static_cast<PhysicsModule*>(PhysicsModule::s_ClassRecord.singleton); }

physics::World* MainWorld(PhysicsModule* service) { return service->GetWorld(PhysicsModule::kMainWorld); }

// What a report calls a hit body.
const char* BodyName(const QueryBodies& bodies, const physics::Body* body) {
  const Motion::Body* library = body ? body->GetLibraryBody() : nullptr;
  if (!library) return "no body";
  if (library == bodies.ground) return "the ground mesh";
  if (library == bodies.hingeSphere) return "the first sphere";
  if (library == bodies.boxBelow) return "the lower box";
  if (library == bodies.boxAbove) return "the upper box";
  if (library == bodies.capsule) return "the capsule";
  if (library == bodies.hullBelow) return "the lower hull";
  return "another body";
}

// The bodies an overlap cast met, named in hit order (each once), the query's own body left out.
std::string OverlapNames(const QueryBodies& bodies, physics::Cast* cast, const Motion::Body* self, u32* count) {
  std::string names;
  *count = 0;
  for (u32 i = 0; cast && i < cast->GetHitCount(); ++i) {
    const physics::OverlapHit* hit = cast->GetOverlapHit(i);
    if (!hit || !hit->body || hit->body->GetLibraryBody() == self) continue;
    const std::string name = BodyName(bodies, hit->body);
    if (names.find(name) != std::string::npos) continue;
    names += names.empty() ? name : ", " + name;
    ++*count;
  }
  return names.empty() ? "nothing" : names;
}

// A printed component: one that rounds to zero is shown as 0.00, not -0.00.
f32 Shown(f32 v) { return std::fabs(v) < 0.005f ? 0.0f : v; }

mth::Matrix44 Placed(const mth::Vector3& at) {
  mth::Matrix44 m = {};
  for (int i = 0; i < 4; ++i) m.m[i][i] = 1.0f;
  m.SetRow(3, at, 1.0f);
  return m;
}

// The capsule and box sweeps straight down onto the ground mesh (its top at z -1), away from
// the bodies: a capsule lying along x (radius 0.25, core 1) and a unit box, both from height 4.
void ReportShapeCasts(PhysicsModule* service, const QueryBodies& bodies) {
  physics::CapsuleSweepDesc* capsule = service->CreateCapsuleSweepDesc();
  physics::BoxSweepDesc* box = service->CreateBoxSweepDesc();
  if (capsule && box) {
    capsule->Set({30.0f, -15.0f, 4.0f}, 0.25f, 0.5f, {1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, -1.0f}, 10.0f);
    capsule->Prepare();
    box->Set(Placed({30.0f, -12.0f, 4.0f}), {0.5f, 0.5f, 0.5f}, {0.0f, 0.0f, -1.0f}, 10.0f);
    box->Prepare();
    physics::Cast* capsuleCast = service->CastCapsule(physics::kCastSetImmediate, MainWorld(service), capsule, 1, nullptr);
    physics::Cast* boxCast = service->CastBox(physics::kCastSetImmediate, MainWorld(service), box, 1, nullptr);
    service->RunCasts(physics::kCastSetImmediate);
    const auto report = [&bodies](const char* what, physics::Cast* cast) {
      const physics::CastHit* hit = cast ? cast->GetSweepHit(0) : nullptr;
      if (hit)
        ReportLine("physics %s cast: down from height 4, first hit %s at distance %.4f, contact at z = %.4f, normal z %.2f",
                   what, BodyName(bodies, hit->body), hit->hitParameter, hit->point[2], hit->normal[2]);
      else
        ReportLine("physics %s cast: down from height 4, no hit", what);
    };
    report("capsule", capsuleCast);
    report("box", boxCast);
    service->DestroyCast(capsuleCast);
    service->DestroyCast(boxCast);
  }
  service->DestroyCapsuleSweepDesc(capsule);
  service->DestroyBoxSweepDesc(box);
}

// A capsule lying across the ground's surface (the lane test of a capsule against each
// triangle), a box around the lower stacked box reaching below the ground's top (the lane test
// of a box against each triangle, and two box pairs), and the upper box's own shape placed as
// an overlap (its box against the lower box and the capsule lying on it).
void ReportOverlaps(PhysicsModule* service, const QueryBodies& bodies) {
  physics::CapsuleOverlapDesc* capsule = service->CreateCapsuleOverlapDesc();
  physics::BoxOverlapDesc* box = service->CreateBoxOverlapDesc();
  if (capsule && box && bodies.boxBelow) {
    capsule->Set({30.0f, -15.0f, -1.0f}, {1.0f, 0.0f, 0.0f}, 0.25f, 0.5f);
    capsule->Prepare();
    f32 at[3];
    Motion::BodyGetPosition(bodies.boxBelow, at);
    box->Set(Placed({at[0], at[1], at[2]}), {0.45f, 0.45f, 0.6f});
    box->Prepare();
    physics::Cast* capsuleCast = service->OverlapCapsule(physics::kCastSetImmediate, MainWorld(service), capsule, 8, nullptr);
    physics::Cast* boxCast = service->OverlapBox(physics::kCastSetImmediate, MainWorld(service), box, 8, nullptr);
    service->RunCasts(physics::kCastSetImmediate);
    u32 count = 0;
    std::string names = OverlapNames(bodies, capsuleCast, nullptr, &count);
    ReportLine("physics capsule overlap: lying across the ground's surface, %u bod(ies): %s", count, names.c_str());
    names = OverlapNames(bodies, boxCast, nullptr, &count);
    ReportLine("physics box overlap: around the lower stacked box, %u bod(ies): %s", count, names.c_str());
    service->DestroyCast(capsuleCast);
    service->DestroyCast(boxCast);
  }
  service->DestroyCapsuleOverlapDesc(capsule);
  service->DestroyBoxOverlapDesc(box);
  if (!bodies.boxAbove) return;
  // The body-shape overlap has no engine descriptor: the library's own, read by handle.
  Motion::ShapeOverlapDescriptor shape;
  shape.body = bodies.boxAbove;
  shape.shapeIndex = 0;
  Motion::CastHandle handle = 0;
  Motion::OverlapCreate(&handle, physics::kCastSetImmediate, service->FrameWorld(), &shape, 8, nullptr);
  if (!handle) return;
  service->RunCasts(physics::kCastSetImmediate);
  Motion::OverlapHit* hits = nullptr;
  u32 count = 0;
  Motion::OverlapGetHits(handle, &hits, &count);
  std::string names;
  u32 others = 0;
  for (u32 i = 0; i < count; ++i) {
    if (hits[i].body == bodies.boxAbove) continue;
    const physics::Body* body = physics::Body::FromLibrary(hits[i].body);
    names += names.empty() ? BodyName(bodies, body) : std::string(", ") + BodyName(bodies, body);
    ++others;
  }
  ReportLine("physics shape overlap: the upper box's own shape meets %u other bod(ies): %s", others,
             names.empty() ? "nothing" : names.c_str());
}

// A body's own shape swept: the hanging box (half extents 0.3, under its post) moved straight
// down onto the ground mesh. The library's descriptor, read by handle.
void ReportShapeSweep(PhysicsModule* service, const QueryBodies& bodies) {
  if (!bodies.hanging) return;
  Motion::ShapeSweepDescriptor sweep;
  sweep.body = bodies.hanging;
  sweep.shapeIndex = 0;
  const f32 down[3] = {0.0f, 0.0f, -1.0f};
  std::copy_n(down, 3, sweep.direction);
  sweep.length = 10.0f;
  Motion::CastHandle handle = 0;
  Motion::CastCreate(&handle, physics::kCastSetImmediate, service->FrameWorld(), &sweep, 1, nullptr);
  if (!handle) return;
  service->RunCasts(physics::kCastSetImmediate);
  Motion::CastHit* hits = nullptr;
  u32 count = 0;
  f32 at[3];
  Motion::BodyGetPosition(bodies.hanging, at);
  if (Motion::CastGetHits(handle, &hits, &count) && count)
    ReportLine("physics shape sweep: the hanging box's own shape swept down from height %.4f hits %s at distance "
               "%.4f, contact at z = %.4f",
               at[2], BodyName(bodies, physics::Body::FromLibrary(hits[0].body)), hits[0].distance, hits[0].point[2]);
  else
    ReportLine("physics shape sweep: the hanging box's own shape swept down hits nothing");
}

// A capsule tilted 45 degrees in the x-z plane, its core crossing the ground's surface,
// overlapped with contacts collected (the segment-triangle crossing of the capsule's core):
// the contacts' count and the deepest.
void ReportContactOverlap(PhysicsModule* service, const QueryBodies& bodies) {
  physics::CapsuleOverlapDesc* capsule = service->CreateCapsuleOverlapDesc();
  physics::QueryOptions* options = service->CreateQueryOptions();
  if (capsule && options) {
    const f32 half = 0.70710678f;
    capsule->Set({30.0f, -10.0f, -1.0f}, {half, 0.0f, half}, 0.1f, 0.5f);
    capsule->Prepare();
    options->optionWord = Motion::CastOptions::kCollectContacts;
    options->queryFlags = ~0ull;  // every shape, as the library's default filter
    options->Prepare();
    physics::Cast* cast = service->OverlapCapsule(physics::kCastSetImmediate, MainWorld(service), capsule, 8, options);
    service->RunCasts(physics::kCastSetImmediate);
    u32 points = 0;
    f32 deepest = 0.0f;
    const char* on = "nothing";
    for (u32 i = 0; cast && i < cast->GetHitCount(); ++i) {
      const physics::OverlapHit* hit = cast->GetOverlapHit(i);
      if (!hit) continue;
      on = BodyName(bodies, hit->body);
      deepest = points++ ? std::min(deepest, hit->distance) : hit->distance;
    }
    ReportLine("physics contact overlap: a capsule tilted through the ground's surface meets %s with %u contact "
               "point(s), deepest %.4f",
               on, points, deepest);
    service->DestroyCast(cast);
  }
  service->DestroyCapsuleOverlapDesc(capsule);
  service->DestroyQueryOptions(options);
}

// A ray straight down onto the first sphere (its top at z 0, the ground mesh under it), cast
// in the whole world and only among the falling bodies' group, keeping up to 4 hits.
void ReportGroupCasts(PhysicsModule* service, const QueryBodies& bodies) {
  physics::Body* sphere = physics::Body::FromLibrary(bodies.hingeSphere);
  physics::BodyGroup* group = sphere ? sphere->GetGroup() : nullptr;
  physics::RayDesc* ray = service->CreateRayDesc();
  if (group && ray) {
    const mth::Vector3 top = sphere->GetPosition();
    ray->Set({top.x, top.y, 4.0f}, {0.0f, 0.0f, -1.0f}, 10.0f);
    ray->Prepare();
    Array<physics::BodyGroup*> groups;
    groups.Append(group);
    physics::Cast* world = service->CastRay(physics::kCastSetImmediate, MainWorld(service), ray, 4, nullptr);
    physics::Cast* grouped = service->CastRayInGroups(physics::kCastSetImmediate, &groups, ray, 4, nullptr);
    service->RunCasts(physics::kCastSetImmediate);
    groups.Free();
    const auto describe = [&bodies](physics::Cast* cast) {
      std::string out;
      for (u32 i = 0; cast && i < cast->GetHitCount(); ++i) {
        const physics::CastHit* hit = cast->GetSweepHit(i);
        char one[96];
        std::snprintf(one, sizeof(one), "%s%s at %.4f", out.empty() ? "" : ", ", BodyName(bodies, hit->body),
                      hit->hitParameter);
        out += one;
      }
      return out.empty() ? std::string("nothing") : out;
    };
    ReportLine("physics group casts: a ray down onto the first sphere hits %u in the world (%s) and %u in the "
               "falling bodies' group alone (%s)",
               world ? world->GetHitCount() : 0u, describe(world).c_str(), grouped ? grouped->GetHitCount() : 0u,
               describe(grouped).c_str());
    service->DestroyCast(world);
    service->DestroyCast(grouped);
  }
  service->DestroyRayDesc(ray);
}

// Casts with no hit kept (a limit of 0): a ray onto the ground, a ray far from every body,
// and the upper box's bounds against the lower box's group.
void ReportAnyHitCasts(PhysicsModule* service, const QueryBodies& bodies) {
  physics::RayDesc* onto = service->CreateRayDesc();
  physics::RayDesc* away = service->CreateRayDesc();
  if (onto && away) {
    onto->Set({30.0f, -15.0f, 4.0f}, {0.0f, 0.0f, -1.0f}, 10.0f);
    onto->Prepare();
    away->Set({1000.0f, 1000.0f, 4.0f}, {0.0f, 0.0f, -1.0f}, 10.0f);
    away->Prepare();
    physics::Cast* hitting = service->CastRay(physics::kCastSetImmediate, MainWorld(service), onto, 0, nullptr);
    physics::Cast* missing = service->CastRay(physics::kCastSetImmediate, MainWorld(service), away, 0, nullptr);
    service->RunCasts(physics::kCastSetImmediate);
    physics::Body* upper = physics::Body::FromLibrary(bodies.boxAbove);
    physics::Body* lower = physics::Body::FromLibrary(bodies.boxBelow);
    const bool overlaps = upper && lower && upper->OverlapsGroupOf(lower);
    ReportLine("physics any-hit casts: a ray onto the ground %s (%u hit records), one far from every body %s; the "
               "upper box's bounds %s the lower box's group",
               hitting && hitting->HasHits() ? "hits" : "misses", hitting ? hitting->GetHitCount() : 0u,
               missing && missing->HasHits() ? "hits" : "misses", overlaps ? "overlap" : "miss");
    service->DestroyCast(hitting);
    service->DestroyCast(missing);
  }
  service->DestroyRayDesc(onto);
  service->DestroyRayDesc(away);
}

// The upper box suspends its collisions with the bodies overlapping its bounds (found by a box
// overlap of the bounds); the pairs are resumed at once, so the stack stays as it rests.
void ReportOverlappingBodies(PhysicsModule* service, const QueryBodies& bodies) {
  physics::Body* upper = physics::Body::FromLibrary(bodies.boxAbove);
  physics::World* world = upper ? MainWorld(service) : nullptr;
  if (!world) return;
  const u32 before = world->GetSuspendedPairs().Count();
  upper->SuspendOverlapCollisions();
  std::string names;
  u32 found = 0;
  for (Motion::Body* other : {bodies.ground, bodies.hingeSphere, bodies.boxBelow, bodies.capsule, bodies.hullBelow}) {
    physics::Body* body = physics::Body::FromLibrary(other);
    if (!body || !world->IsPairSuspended(upper, body)) continue;
    names += names.empty() ? BodyName(bodies, body) : std::string(", ") + BodyName(bodies, body);
    ++found;
    world->ResumePair(upper, body, true);
  }
  ReportLine("physics overlapping bodies: the upper box's bounds meet %u bod(ies) (%s), their pairs suspended "
             "(%u listed) and resumed (%u listed)",
             found, names.empty() ? "none" : names.c_str(), found + before, world->GetSuspendedPairs().Count());
}

// A sphere of radius 0.25 swept along x into the lower run-time hull (its side at x 24.5),
// once keeping the nearest hit and once only asking whether it hits.
void ReportHullSweep(PhysicsModule* service, const QueryBodies& bodies) {
  if (!bodies.hullBelow) return;
  physics::SphereSweepDesc* sweep = service->CreateSphereSweepDesc();
  if (sweep) {
    f32 at[3];
    Motion::BodyGetPosition(bodies.hullBelow, at);
    sweep->Set(0.25f, {at[0] - 3.0f, at[1], at[2]}, {1.0f, 0.0f, 0.0f}, 6.0f);
    sweep->Prepare();
    physics::Cast* nearest = service->CastSphere(physics::kCastSetImmediate, MainWorld(service), sweep, 1, nullptr);
    physics::Cast* any = service->CastSphere(physics::kCastSetImmediate, MainWorld(service), sweep, 0, nullptr);
    service->RunCasts(physics::kCastSetImmediate);
    const physics::CastHit* hit = nearest ? nearest->GetSweepHit(0) : nullptr;
    if (hit)
      ReportLine("physics hull sweep: a sphere of radius 0.25 along x from 3 short of the hull's centre hits %s at "
                 "distance %.4f, normal (%.2f, %.2f, %.2f); the any-hit form %s",
                 BodyName(bodies, hit->body), hit->hitParameter, Shown(hit->normal[0]), Shown(hit->normal[1]),
                 Shown(hit->normal[2]),
                 any && any->HasHits() ? "hits" : "misses");
    else
      ReportLine("physics hull sweep: a sphere of radius 0.25 along x misses the hull");
    service->DestroyCast(nearest);
    service->DestroyCast(any);
  }
  service->DestroySphereSweepDesc(sweep);
}

// A ray through the sample cloth as it hangs: through a point of a quad of its middle (a
// blend of the quad's corners off both diagonals), along the quad's normal, from 1 in front
// to 1 behind; it meets the cloth's triangles through the cloth body's ray query.
void ReportClothRay(PhysicsModule* service, const QueryBodies& bodies) {
  const Motion::ClothObject* cloth = bodies.cloth ? bodies.cloth->m_Cloth : nullptr;
  if (!cloth || cloth->m_VerticesCount != 64) return;
  const auto& origin = bodies.cloth->transform.translation;
  const auto particle = [&](u32 row, u32 column) {
    const auto& p = cloth->m_Vertices.data[row * 8 + column];
    return mth::Vector3{origin.x + p.x, origin.y + p.y, origin.z + p.z};
  };
  const mth::Vector3 a = particle(3, 3), b = particle(3, 4), c = particle(4, 3), d = particle(4, 4);
  const mth::Vector3 at = a * 0.4f + b * 0.4f + c * 0.1f + d * 0.1f;
  const mth::Vector3 u = b - a, v = c - a;
  mth::Vector3 n = {u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
  const f32 length = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
  if (!(length > 0.0f)) return;
  n = n * (1.0f / length);
  physics::RayDesc* ray = service->CreateRayDesc();
  if (!ray) return;
  ray->Set(at - n, n, 2.0f);
  ray->Prepare();
  physics::Cast* nearest = service->CastRay(physics::kCastSetImmediate, MainWorld(service), ray, 1, nullptr);
  physics::Cast* any = service->CastRay(physics::kCastSetImmediate, MainWorld(service), ray, 0, nullptr);
  service->RunCasts(physics::kCastSetImmediate);
  const physics::CastHit* hit = nearest ? nearest->GetSweepHit(0) : nullptr;
  if (hit) {
    const f32 dx = hit->point[0] - at.x, dy = hit->point[1] - at.y, dz = hit->point[2] - at.z;
    ReportLine("physics cloth ray: through the hanging cloth's middle along its normal, hit at distance %.4f of 2 "
               "(%s), %.4f from the aimed point; the any-hit form %s",
               hit->hitParameter, hit->body ? "an engine body" : "no engine body", std::sqrt(dx * dx + dy * dy + dz * dz),
               any && any->HasHits() ? "hits" : "misses");
  } else {
    ReportLine("physics cloth ray: through the hanging cloth's middle, no hit");
  }
  service->DestroyCast(nearest);
  service->DestroyCast(any);
  service->DestroyRayDesc(ray);
}

}  // namespace

void ReportPhysicsQueries(const QueryBodies& bodies) {
  PhysicsModule* service = Service();
  if (!service || !service->IsLibraryRunning() || !MainWorld(service)) return;
  ReportShapeCasts(service, bodies);
  ReportOverlaps(service, bodies);
  ReportContactOverlap(service, bodies);
  ReportShapeSweep(service, bodies);
  ReportGroupCasts(service, bodies);
  ReportAnyHitCasts(service, bodies);
  ReportOverlappingBodies(service, bodies);
  ReportHullSweep(service, bodies);
  ReportClothRay(service, bodies);
}

}  // namespace tour
