// Feeds arbitrary bytes to the physics library's chunk-stream readers: once as a whole
// scene, once as a run of materials and shapes read one after the other. Every shape read
// answers its bounds, rays and a clone; a mesh shape's box must come out the right way
// round; a convex shape answers support and point queries. The bytes are also read as one
// triangle mesh, whose queries must name only its own triangles. Everything read is
// destroyed again, so the registries end empty. With QEX_FUZZ_SEEDS=<folder> set, streams
// written by the chunk writer (a scene of materials and primitives, a mesh shape with its
// material table, materials with and without filter words, a convex hull with its grid and
// features, a triangle mesh, and scenes of body groups with their joints: a hinge, and a
// heightfield under a hull, two capsules, a chain on spherical joints and a six-dof pair)
// go there first. Whatever worlds and groups a load made are destroyed after it. The bytes
// are last read as one body of its own stream through the body factories (a cloth body or
// a collider-mesh body among them), which is bounded, moved, turned and cloned; the cloth
// body seeds are the pack tool's cloth step's output, the collider-mesh one is written here.
#include <sanitizer/lsan_interface.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "keel/core/initializer.h"
#include "motion/cloth/clothbody.h"
#include "motion/interface/bodycalls.h"
#include "motion/interface/jointcalls.h"
#include "motion/interface/shapecalls.h"
#include "motion/interface/trianglemeshcalls.h"
#include "motion/runtime/bodyfactory.h"
#include "motion/runtime/chunkreader.h"
#include "motion/runtime/chunkwriter.h"
#include "motion/runtime/motion.h"
#include "motion/runtime/root.h"
#include "motion/scene/scenewriter.h"
#include "motion/shapes/convexhull.h"
#include "motion/shapes/heightfield.h"
#include "motion/shapes/material.h"
#include "motion/shapes/meshshape.h"
#include "motion/shapes/shape.h"
#include "motion/shapes/trianglemesh.h"
#include "motion/shapes/trianglemeshwriter.h"
#include "motion/world/bodygroup.h"
#include "motion/world/staticbody.h"
#include "tools/pack/physicssource.h"

namespace {

using Motion::ChunkWriter;

void StartMotion() {
  {
    // The core library keeps its input devices through its own arena, which the leak checker
    // does not scan: what its start-up allocates lives as long as the process.
    __lsan::ScopedDisabler keptForTheProcess;
    KeelStartUp();
  }
  Motion::SetWorkerThreads(0, nullptr);
  if (Motion::Initialize() != 0) std::abort();
}

// Destroys whatever worlds, body groups, materials and meshes a run left registered (a scene
// leaves its worlds and groups with the root), whatever holds them; the worlds and groups
// remove themselves from their registries.
void EmptyRegistries() {
  Motion::Root& root = *Motion::g_Root;
  while (root.worlds.count) delete root.worlds[root.worlds.count - 1];
  while (root.bodyGroups.count) delete root.bodyGroups[root.bodyGroups.count - 1];
  for (Motion::PtrArray<Motion::SharedObject>* registry : {&root.materials, &root.meshes}) {
    while (registry->count) {
      Motion::SharedObject* object = (*registry)[registry->count - 1];
      object->userCount.store(0);
      object->refCount.store(1);
      object->Release();
    }
  }
}

void ShapeHeader(ChunkWriter& w, u16 kind, u32 material) {
  w.BeginChunk(0x1201);
  w.U16(kind);
  w.EndChunk();
  w.BeginChunk(0x0301);
  w.U32(5);
  w.U32(0);
  w.EndChunk();
  w.BeginChunk(0x1202);
  w.Reference(Motion::TypeCode::kMaterial, material);
  w.EndChunk();
}

void FloatsChunk(ChunkWriter& w, u16 key, std::vector<f32> values) {
  w.BeginChunk(key);
  for (f32 v : values) w.F32(v);
  w.EndChunk();
}

void MaterialChunks(ChunkWriter& w, s32 tag, u32 filterWords) {
  w.BeginChunk(0x0301);
  w.U32(9);
  w.U32(0);
  w.EndChunk();
  w.BeginChunk(0x0501);
  w.S32(1);
  w.EndChunk();
  w.BeginChunk(0x2201);
  w.S32(tag);
  w.F32(0.5f);
  w.F32(0.1f);
  for (u32 i = 0; i < filterWords; ++i) w.U32(0x01010101u << i);
  w.EndChunk();
}

void WriteSeed(const std::string& path, const ChunkWriter& w) {
  if (FILE* file = std::fopen(path.c_str(), "wb")) {
    std::fwrite(w.Data(), 1, w.Size(), file);
    std::fclose(file);
  }
}

constexpr f32 kIdentity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};

Motion::Body* SceneBody(Motion::BodyGroup* group, bool rigid, f32 x, f32 y, f32 z) {
  Motion::Body* body = nullptr;
  if (rigid)
    Motion::CreateRigidBody(&body, nullptr, group);
  else
    Motion::CreateStaticBody(&body, nullptr, group);
  const f32 at[3] = {x, y, z};
  if (body) Motion::BodySetPosition(body, at);
  return body;
}

void WriteSceneSeed(const std::string& path, Motion::BodyGroup* group) {
  ChunkWriter scene;
  if (Motion::WriteScene(scene, &group, 1)) WriteSeed(path, scene);
  Motion::DestroyBodyGroup(&group);
}

// Scenes of one group each, with joints: a hinge between a static pin and a ball; and a
// heightfield with a hull rock, two capsules, a chain of three balls on spherical joints
// under a static anchor and two boxes on a limited six-dof joint.
void WriteJointSceneSeeds(const std::string& folder) {
  Motion::ShapeHandle shape{};
  Motion::BodyGroup* group = nullptr;
  Motion::CreateBodyGroup(&group, nullptr);
  Motion::Body* pin = SceneBody(group, false, 0, 0, 5);
  Motion::Body* ball = SceneBody(group, true, 0, 0, 4);
  Motion::BodyAddSphereShape(&shape, nullptr, 0.1f, pin, kIdentity);
  Motion::BodyAddSphereShape(&shape, nullptr, 0.25f, ball, kIdentity);
  Motion::HingeDescriptor hinge;
  Motion::HingeDescriptorInit(&hinge);
  hinge.anchorPointOnAttached[2] = 1.0f;
  Motion::Constraint* joint = nullptr;
  Motion::CreateHingeJoint(&joint, nullptr, ball, pin, &hinge);
  WriteSceneSeed(folder + "/hingescene", group);

  Motion::CreateBodyGroup(&group, nullptr);
  Motion::Body* ground = SceneBody(group, false, 0, 0, 0);
  const f32 heights[16] = {0, 0.1f, 0.2f, 0, 0.1f, 0.3f, 0.2f, 0.1f, 0, 0.2f, 0.4f, 0.1f, 0, 0, 0.1f, 0};
  auto* field = new Motion::HeightField(4, 4, heights, Motion::HeightField::Sizes{6.0f, 6.0f, 1.0f}, 0);
  if (ground && field && static_cast<Motion::StaticBody*>(ground)->AddShape(field, *Motion::g_IdentityTransform) < 0)
    delete field;
  Motion::Body* rock = SceneBody(group, true, 0, 0, 1);
  const f32 rockPoints[] = {-0.4f, -0.3f, -0.2f, 0.4f, -0.3f, -0.2f, 0, 0.4f, -0.2f, 0, 0, 0.4f, 0.1f, 0.1f, -0.3f};
  Motion::BodyAddConvexHullShape(&shape, nullptr, rockPoints, 5, rock, kIdentity, 1e-4f);
  for (f32 x : {2.0f, 2.5f}) {
    Motion::Body* capsule = SceneBody(group, true, x, 0, 1);
    Motion::BodyAddCapsuleShape(&shape, nullptr, 0.3f, 0.2f, capsule, kIdentity);
  }
  Motion::Body* above = SceneBody(group, false, -2, 0, 5);
  Motion::BodyAddSphereShape(&shape, nullptr, 0.1f, above, kIdentity);
  Motion::SphericalDescriptor spherical;
  Motion::SphericalDescriptorInit(&spherical);
  spherical.anchorPointOnAttached[2] = 0.5f;
  spherical.anchorPointOnBase[2] = -0.5f;
  for (u32 i = 0; i < 3; ++i) {
    Motion::Body* link = SceneBody(group, true, -2, 0, 4.0f - static_cast<f32>(i));
    Motion::BodyAddSphereShape(&shape, nullptr, 0.2f, link, kIdentity);
    Motion::CreateSphericalJoint(&joint, nullptr, link, above, &spherical);
    above = link;
  }
  Motion::Body* boxes[2];
  const f32 half[3] = {0.3f, 0.3f, 0.3f};
  for (u32 i = 0; i < 2; ++i) {
    boxes[i] = SceneBody(group, true, 4, 0, 1.0f + static_cast<f32>(i));
    Motion::BodyAddBoxShape(&shape, nullptr, half, boxes[i], kIdentity);
  }
  Motion::SixDofDesc sixDof;
  Motion::SixDofDescriptorInit(&sixDof);
  sixDof.axes[2].freedom = Motion::SixDofFreedom::kLimited;
  sixDof.axes[2].limitMin = -0.2f;
  sixDof.axes[2].limitMax = 0.2f;
  Motion::SixDofDescriptor packed;
  sixDof.ToPacked(&packed);
  Motion::CreateSixDofJoint(&joint, nullptr, boxes[1], boxes[0], &packed);
  WriteSceneSeed(folder + "/jointscene", group);
}

// Bodies read alone: grid cloth bodies from the pack tool's cloth step (a sheet with its
// normals, pinned along its top, and a tube), and a collider-mesh body of two triangles.
void WriteBodySeeds(const std::string& folder) {
  const char* cloths[2] = {"physicscloth\ngrid 4 4 0.5\nat 1 2 3\npin 0\nnormals\nstiffness 0 1\nrange 0 0 0.1\n",
                           "physicscloth\ngrid 5 3 0.25\nwrap 1 0\nstiffness 1 0.5\n"};
  for (u32 i = 0; i < 2; ++i) {
    std::vector<pack::PackFile> out;
    std::string error;
    if (!pack::CompilePhysicsSource(cloths[i], "cloth.wtx", 1, out, &error) || out.size() != 1) continue;
    if (FILE* file = std::fopen((folder + "/clothbody" + std::to_string(i)).c_str(), "wb")) {
      std::fwrite(out[0].data.data(), 1, out[0].data.size(), file);
      std::fclose(file);
    }
  }
  Motion::Body* mesh = Motion::CreateClothBody(Motion::BodyKind::kClothSecond);
  if (!mesh) return;
  ChunkWriter w;
  Motion::WriteBodyBase(w, *mesh, Motion::BodyKind::kClothSecond);
  delete mesh;
  w.BeginChunk(0x4401);
  w.U32(4);
  w.U32(1);
  w.U32(2);
  w.EndChunk();
  w.BeginChunk(0x4402);
  for (u32 v = 0; v < 4; ++v)
    for (f32 f : {static_cast<f32>(v & 1), static_cast<f32>(v >> 1), 0.5f, 0.0f}) w.F32(f);
  w.EndChunk();
  w.BeginChunk(0x4403);
  for (u16 index : {0, 1, 2, 1, 3, 2}) w.U16(index);
  w.EndChunk();
  WriteSeed(folder + "/collidermeshbody", w);
}

void WriteSeeds(const std::string& folder) {
  WriteJointSceneSeeds(folder);
  WriteBodySeeds(folder);
  // A scene: counts (worlds, groups, unused, shapes, materials, joints, meshes,
  // islands, pairs), two materials, a sphere, a box and a capsule.
  ChunkWriter scene;
  scene.BeginChunk(0x0601);
  for (u32 count : {0u, 0u, 0u, 3u, 2u, 0u, 0u, 0u, 0u}) scene.U32(count);
  scene.EndChunk();
  MaterialChunks(scene, 1, 0);
  MaterialChunks(scene, 2, 6);
  ShapeHeader(scene, 2, 1);
  FloatsChunk(scene, 0x1203, {0.5f});
  ShapeHeader(scene, 3, 2);
  FloatsChunk(scene, 0x1204, {1.0f, 2.0f, 3.0f});
  ShapeHeader(scene, 4, 1);
  FloatsChunk(scene, 0x1205, {0.25f, 1.0f});
  WriteSeed(folder + "/scene", scene);

  // A material, then a mesh shape whose mesh comes from a scene with one mesh.
  ChunkWriter mesh;
  mesh.BeginChunk(0x0601);
  for (u32 count : {0u, 0u, 0u, 1u, 1u, 0u, 1u, 0u, 0u}) mesh.U32(count);
  mesh.EndChunk();
  MaterialChunks(mesh, 3, 2);
  ShapeHeader(mesh, 6, 2);
  mesh.BeginChunk(0x1601);
  mesh.Reference(Motion::TypeCode::kTriangleMesh, 1);
  for (f32 s : {-1.0f, 2.0f, 1.0f}) mesh.F32(s);
  mesh.EndChunk();
  mesh.BeginChunk(0x1602);
  mesh.U32(3);
  mesh.U32(1);
  mesh.EndChunk();
  mesh.BeginChunk(0x1603);
  for (u8 b : {0, 1, 0}) mesh.U8(b);
  mesh.EndChunk();
  mesh.BeginChunk(0x1604);
  mesh.Reference(Motion::TypeCode::kMaterial, 2);
  mesh.EndChunk();
  WriteSeed(folder + "/meshshape", mesh);

  // Material and shape pairs as the one-by-one reading meets them.
  ChunkWriter pairs;
  MaterialChunks(pairs, 4, 3);
  ShapeHeader(pairs, 3, 0);
  FloatsChunk(pairs, 0x1204, {0.5f, 0.5f, 0.5f});
  MaterialChunks(pairs, 5, 0);
  ShapeHeader(pairs, 4, 2);
  pairs.StringChunk(0x0101, "name");
  WriteSeed(folder + "/pairs", pairs);

  // A material, then a convex hull of a box and two points beyond its faces, with mass
  // properties, one plane per feature face and a grid of one cell listing every vertex.
  const f32 points[30] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 0, 0, 1, 1, 0, 1, 0, 1, 1, 1, 1, 1, 0.5f, 0.5f, 1.5f, 2, 0.5f, 0.5f};
  Motion::HullResult built;
  if (Motion::BuildConvexHull(points, 10, 1e-4f, &built) != Motion::HullBuild::kBuilt) std::abort();
  Motion::ConvexHullShape hull(&built.vertices[0].x, built.vertices.count, built.triangles[0].v,
                               3 * built.triangles.count);
  hull.ComputeMassProperties();
  hull.diameter = 2.5f;
  for (u32 f = 0; hull.features && f < hull.features->faceCount; ++f) {
    Motion::HullPlane plane;
    const Motion::HullFace& face = hull.features->faces[f];
    for (u32 i = 0; i < 3; ++i) {
      plane.normal[i] = face.normal[i];
      plane.point[i] = hull.features->vertices[3 * hull.features->faceVertexIndices[face.firstIndex] + i];
    }
    hull.planes.Append(plane);
  }
  for (u32 v = hull.VertexCount(); v-- > 0;) hull.gridLists.Append(v << 1 | (v == 0 ? 1u : 0u));
  hull.gridWords.Append(1);
  hull.gridSize = 1;
  hull.gridHalf = 0.5f;
  ChunkWriter convex;
  MaterialChunks(convex, 6, 1);
  ShapeHeader(convex, 5, 0);
  Motion::WriteConvexHullChunks(convex, hull);
  WriteSeed(folder + "/convexhull", convex);
  // A triangle mesh of a bent strip, one degenerate triangle among them, with its edge table.
  const f32 meshPoints[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0.5f, 2, 0, 0, 2, 1, 1};
  const u16 corners[] = {0, 1, 2, 1, 3, 2, 1, 4, 3, 4, 5, 3, 0, 0, 5};
  if (Motion::TriangleMesh* built = Motion::CreateTriangleMesh("seed", meshPoints, 6, 12, corners, 5, 2, 1)) {
    ChunkWriter stream;
    Motion::WriteTriangleMesh(*built, stream);
    WriteSeed(folder + "/trianglemesh", stream);
    built->refCount.fetch_add(1);
    built->Release();
  }
}

// Every query of a mesh that was read: its boxes, segments and rays.
void ExerciseMesh(const Motion::TriangleMesh& mesh) {
  std::vector<u16> out(mesh.triangles.count + 1);
  const f32 box[6] = {-1e3f, -1e3f, -1e3f, 1e3f, 1e3f, 1e3f};
  for (u32 t = mesh.CollectTrianglesInBox(box, out.data(), static_cast<u32>(out.size())); t-- > 0;)
    if (out[t] >= mesh.triangles.count) __builtin_trap();
  Motion::RayQuery query;
  query.flags = Motion::RayQuery::kBackFaces;
  query.ray = Motion::LocalRay{{0.0f, 0.6f, 0.8f}, 50.0f, {0.1f, -3.0f, -4.0f}};
  Motion::RayHitList hits;
  mesh.RayCast(query, hits, nullptr);
  query.ray = Motion::LocalRay{{0.0f, 0.0f, -1.0f}, 50.0f, {0.5f, 0.5f, 10.0f}};
  mesh.RayCast(query, hits, nullptr);
}

void Exercise(const Motion::Shape& shape) {
  Motion::Transform transform;
  transform.rotation.SetFromAxisAngle(Motion::Vector4{0.6f, 0.0f, 0.8f, 0.0f}, 0.5f);
  transform.translation = Motion::Vector4{1.0f, 2.0f, 3.0f, 0.0f};
  Motion::Aabb box;
  shape.ComputeAabb(transform, &box);
  if (shape.kind == Motion::ShapeKind::kMesh) {
    for (u32 i = 0; i < 3; ++i)
      if (std::isfinite(box.min[i]) && std::isfinite(box.max[i]) && box.min[i] > box.max[i]) __builtin_trap();
    const auto& mesh = static_cast<const Motion::MeshShape&>(shape);
    for (u32 t = 0; t < 300; ++t)
      if (mesh.GetTriangleMaterial(t) == nullptr && mesh.material != nullptr) __builtin_trap();
  }
  Motion::RayQuery query;
  query.flags = Motion::RayQuery::kTwoSided;
  query.ray = Motion::LocalRay{{0.0f, 0.6f, 0.8f}, 10.0f, {0.1f, -3.0f, -4.0f}};
  Motion::RayHitList hits;
  shape.RayCast(query, hits);
  shape.RayTest(query);
  if (shape.IsKindOf(Motion::ShapeKind::kConvexFamily)) {
    const auto& convex = static_cast<const Motion::ConvexShape&>(shape);
    const f32 nan = std::nanf("");
    for (const Motion::Vector4& d : {Motion::Vector4{1.0f, 0.0f, 0.0f, 0.0f}, Motion::Vector4{-0.3f, 0.2f, 0.9f, 0.0f},
                                     Motion::Vector4{0.0f, 0.0f, 0.0f, 0.0f}, Motion::Vector4{nan, 1.0f, 0.0f, 0.0f}}) {
      Motion::Vector4 point;
      convex.Support(d, &point);
      convex.SupportSimd(d, &point);
      convex.Contains(d);
    }
  }
  if (Motion::Shape* clone = shape.Clone()) delete clone;
}

}  // namespace

// The pack tool's code that writes the cloth seeds brings the engine's allocator, whose first
// allocation (during static initialisation, before the disabler in StartMotion can act)
// starts the core library: what that start-up keeps lives as long as the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:KeelStartUp\n"; }

// The library starts once, before the first input, so that what it keeps for the process is
// not counted against an input by the leak checker.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartMotion();
  if (const char* folder = std::getenv("QEX_FUZZ_SEEDS")) WriteSeeds(folder);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (64u << 10)) return 0;

  if (Motion::TriangleMesh* mesh = Motion::CreateTriangleMeshFromData(data, static_cast<u32>(size))) {
    ExerciseMesh(*mesh);
    mesh->refCount.fetch_add(1);
    mesh->Release();
  }

  const u8 broadPhase = 1;
  const u32 groupsBefore = Motion::g_Root->bodyGroups.count;
  {
    Motion::ChunkReader reader(data, static_cast<u32>(size));
    Motion::g_Root->LoadScene(reader, &broadPhase);
  }
  for (u32 i = Motion::g_Root->bodyGroups.count; i-- > groupsBefore;) {
    auto* group = static_cast<Motion::BodyGroup*>(Motion::g_Root->bodyGroups[i]);
    if (!group->world) Motion::DestroyBodyGroup(&group);
  }
  EmptyRegistries();

  std::vector<Motion::Shape*> shapes;
  {
    Motion::ChunkReader reader(data, static_cast<u32>(size));
    for (u32 i = 0; i < 16 && reader.failed == 0; ++i) {
      auto* material = new Motion::Material(0.25f, -1, 0.0f);
      material->Read(reader);
      if (Motion::Shape* shape = Motion::ReadShape(reader)) shapes.push_back(shape);
    }
  }
  for (Motion::Shape* shape : shapes) {
    Exercise(*shape);
    delete shape;
  }
  EmptyRegistries();

  if (Motion::Body* body = Motion::CreateBodyFromData(data, static_cast<u32>(size))) {
    body->UpdateBounds();
    Motion::Transform turned{};
    turned.SetIdentity();
    turned.rotation.r0 = {0, 0, 1, 0};
    turned.rotation.r2 = {-1, 0, 0, 0};
    turned.translation = {1, 2, 3, 0};
    body->SetTransform(turned);
    body->SetTranslation({-4, 0, 2, 0});
    if (Motion::Body* copy = body->Clone(nullptr)) Motion::DestroyBody(&copy);
    Motion::DestroyBody(&body);
  }
  EmptyRegistries();
  return 0;
}
