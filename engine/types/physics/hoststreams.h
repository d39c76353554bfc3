// Host loading of the two physics streams that no engine object type carries: a whole
// scene stream (body groups with their bodies, shapes and joints, as the pack tool's scene
// writer makes it) and a cloth body's own stream. The physics-object type's data file
// holds bodies of primitive and mesh shapes and engine constraints only, and no object
// type holds a cloth, so a program that ships such streams loads them here: the scene
// into a world of its own, the cloth into the world it is given. The figure calls read
// back, through the library's objects, what a program reports of them and of the bodies,
// groups and meshes it made itself (contact pairs, joints, mesh triangles). Cloth worlds
// of their own take further cloth bodies and drive them through the motions a program
// reports on (pulls, colliders moved or turned, frames moved), keeping the library's
// cloth internals out of the program. Main thread, between world steps.
#pragma once

#include <memory>
#include <vector>

#include "keel/core/types.h"

namespace Motion {
class Body;
class BodyGroup;
class ClothBody;
struct ClothCollider;
class Constraint;
class TriangleMesh;
class World;
}  // namespace Motion

namespace physics {

// The contacts of the pair of two bodies in a world after its last step: the points over
// all the pair's manifolds and the smallest separation among them (0 without points), and
// the point count and first point's separation of the pair's first manifold (0 and 0
// without one).
struct PairContacts {
  u32 points = 0;
  f32 deepest = 0.0f;
  s32 firstPoints = 0;
  f32 firstSeparation = 0.0f;
};
PairContacts GetPairContacts(const Motion::World* world, const Motion::Body* a, const Motion::Body* b);
// The world's live contact pairs; *withBody gets how many of them hold the body.
u32 CountContactPairs(const Motion::World* world, const Motion::Body* body, u32* withBody);
// The body controllers (pending moves among them) a world holds.
u32 CountBodyControllers(const Motion::World* world);
// The filled cells (of 64) of the world's collision-agent matrix.
u32 CountCollisionAgents(const Motion::World* world);

// A triangle mesh's triangle count, and the three corners (nine floats, in the mesh's
// frame) of triangle t; false (nothing written) past the triangles.
u32 GetMeshTriangleCount(const Motion::TriangleMesh* mesh);
bool GetMeshTriangle(const Motion::TriangleMesh* mesh, u32 t, f32* corners);
// Takes one host hold of the mesh (what Motion::HandleRelease gives back); its host holds.
void HoldMesh(Motion::TriangleMesh* mesh);
s32 GetMeshHolds(Motion::TriangleMesh* mesh);
// The joints a body group holds.
u32 GetGroupJointCount(const Motion::BodyGroup* group);

// Shape figures of a body whose first live shape is of that kind; false (nothing written)
// otherwise. The hull's lowest point is its support point along -z, in the world.
struct HeightFieldFigures {
  u32 columns = 0, rows = 0;
  f32 sizeX = 0.0f, sizeY = 0.0f;
};
bool GetHeightFieldFigures(const Motion::Body* body, HeightFieldFigures* out);
struct ConvexHullFigures {
  u32 vertices = 0, faces = 0;
  f32 lowest[3] = {};
};
bool GetConvexHullFigures(const Motion::Body* body, ConvexHullFigures* out);

// Whether the body is a rigid body (of the library's rigid kind), not a static one or a cloth.
bool IsRigidBody(const Motion::Body* body);
// A joint's bodies (which 0: the first, 1: the second, null for the fixed world).
Motion::Body* GetJointBody(const Motion::Constraint* joint, u32 which);
// A spherical joint's gap between its two anchors in the world (0 for another kind).
f32 GetSphericalAnchorGap(const Motion::Constraint* joint);
// A six-dof joint's upper limit on linear axis 0..2 (0 for another kind).
f32 GetSixDofLimitMax(const Motion::Constraint* joint, u32 axis);

// A scene stream read whole into a world of its own; the scene's groups and the world go
// when the scene does.
class HostScene {
 public:
  HostScene() = default;
  ~HostScene();
  HostScene(const HostScene&) = delete;
  HostScene& operator=(const HostScene&) = delete;

  // Makes the world (named, with the gravity given and sleeping off, so that resting
  // bodies keep their contacts), reads the stream into new body groups and adds them to
  // it. False, with nothing made, when the library does not run, no world could be made or
  // a scene is loaded already.
  bool Load(const void* bytes, u32 size, const f32* gravity, const char* worldName);
  // Steps the world count times by step seconds.
  void Step(u32 count, f32 step);
  // Whether the stream read with faults (its objects so far are kept).
  bool Failed() const { return m_Failed; }
  Motion::World* GetWorld() const { return m_World; }
  u32 GroupCount() const { return static_cast<u32>(m_Groups.size()); }
  u32 BodyCount() const;
  u32 ShapeCount() const;
  u32 JointCount() const;
  // The scene's bodies whose first live shape has the shape type (the numbers of
  // Motion::BodyGetShapeType), and its joints of the joint type (Motion::JointGetType), in
  // group order.
  std::vector<Motion::Body*> BodiesWithShape(u32 type) const;
  std::vector<Motion::Constraint*> JointsOfType(u32 type) const;

 private:
  Motion::World* m_World = nullptr;
  std::vector<Motion::BodyGroup*> m_Groups;
  bool m_Failed = false;
};

// A cloth body read from its stream, put in a body group of its own in a world, where the
// library keeps it until it shuts down, with one still sphere collider in the cloth's frame
// (the particles' coordinates, relative to the body's position).
class HostCloth {
 public:
  HostCloth();
  ~HostCloth();
  HostCloth(const HostCloth&) = delete;
  HostCloth& operator=(const HostCloth&) = delete;

  // False, with nothing placed, when the stream holds no cloth body or no group could take it;
  // why (when given) then says which, as a loader line's cause.
  bool Place(Motion::World* world, const void* bytes, u32 size, const char* groupName, const f32* sphereCentre,
             f32 sphereRadius, const char** why = nullptr);
  Motion::ClothBody* GetBody() const { return m_Body; }

  struct Figures {
    u32 particles = 0, triangles = 0, iterations = 0;
    bool unitNormals = false;  // every particle has a unit normal
  };
  // False when no cloth is placed.
  bool GetFigures(Figures* out) const;

  // The lowest particle's height in the world and its speed over the last step (of
  // lastStep seconds; 0 when the step is 0), and how deep any particle in play lies
  // inside the sphere collider's surface (negative: that far outside).
  struct Watch {
    f32 lowestHeight = 0.0f, lowestSpeed = 0.0f, deepestInSphere = 0.0f;
  };
  bool GetWatch(f32 lastStep, Watch* out) const;

  // The GPU path: the cloth's GPU data record, whether the library's GPU path is idle (no
  // compute device, the shader set holding its placeholder only) and one step of a copy
  // of a grid cloth by the compute program on a private stand-in device beside the CPU
  // solver's step of another copy: how far apart the particles and normals ended (the
  // largest difference in any coordinate) and the largest coordinate change of a particle
  // over the CPU step (the scale the difference is read against).
  struct GpuFigures {
    bool hasRecord = false;
    u32 particles = 0, padded = 0, groups[3] = {}, fans = 0, share = 0;
    bool allocated = false;
    bool idle = false;
    bool compared = false;  // the grid step ran (false also for a triangle-list cloth)
    bool programRan = false;
    const char* program = "";
    u32 stepped = 0, batches = 0;
    bool normals = false;
    f32 apart = 0.0f, turned = 0.0f, moved = 0.0f;
  };
  bool GetGpuFigures(GpuFigures* out) const;

 private:
  Motion::ClothBody* m_Body = nullptr;
  Motion::ClothCollider* m_Sphere;
  f32 m_SphereRadius = 0.0f;
};

// Cloth bodies read from their streams into a world of their own (gravity -z 9.81, no
// sleeping), each in a body group of its own, stepped by the caller; they and the world go
// with it. The runs below drive one cloth body through a motion the program reports on.
class HostClothWorld {
 public:
  HostClothWorld();
  ~HostClothWorld();
  HostClothWorld(const HostClothWorld&) = delete;
  HostClothWorld& operator=(const HostClothWorld&) = delete;

  // The cloth body of the stream added to the world (made on the first call); null, with
  // nothing added, when the library does not run or the stream holds no cloth body.
  Motion::ClothBody* AddCloth(const void* bytes, u32 size, const char* groupName);
  void Step(f32 step);
  // Gives the body one box collider of the half extents at frame (three rotation rows
  // then the position, twelve floats, in the cloth's frame: its particles' coordinates);
  // the entry stays with the world. Its number for MoveBox; -1 when body is null.
  s32 AddBox(Motion::ClothBody* body, const f32* frame, const f32* halfExtents);
  // Gives the body one still sphere collider (in the cloth's frame); -1 when body is null.
  s32 AddSphere(Motion::ClothBody* body, const f32* centre, f32 radius);
  // The box's frame so far becomes its previous one (where the swept pass takes it from)
  // and frame its current one.
  void MoveBox(s32 box, const f32* frame);

  // A cloth stepped by step seconds, with one still sphere collider in its frame, until
  // every particle moves slower than bound (at most maxSteps steps): whether it came to
  // rest, the steps, the largest particle speed then, and its lowest particle's height in
  // the world then.
  struct RestFigures {
    bool rested = false;
    u32 steps = 0;
    f32 speed = 0.0f, lowest = 0.0f;
  };
  static bool Settle(const void* bytes, u32 size, const f32* sphereCentre, f32 sphereRadius, f32 bound, u32 maxSteps,
                     f32 step, RestFigures* out);

  // A tearable grid cloth whose row 0 and last row are pinned, pulled apart by moving
  // the last row down pull each step of step seconds until something tears (at most
  // maxSteps steps): the pairs of groups 0 and 1 torn then, the stretch the pull had
  // given (the rows' distance over the distance as made), the steps it took and the
  // cloth's particles after (a grid tears its pairs and keeps its particles). False when
  // the body is no tearable grid; tore false when nothing tore in maxSteps.
  struct TearFigures {
    bool tore = false;
    u32 torn = 0, steps = 0, particles = 0;
    f32 stretch = 0.0f;
  };
  static bool PullUntilTorn(HostClothWorld& world, Motion::ClothBody* body, f32 pull, u32 maxSteps, f32 step,
                            TearFigures* out);

  // A box of the half size (a cube, unturned) moved each step by move along +y, the
  // steps of step seconds, from start (its middle, in the cloth's frame) through a
  // hanging cloth's plane y = 0, with the swept pass and, in a second copy of the cloth,
  // with the regular pass (which finds only the particles inside the box where each
  // step ends): how far along +y each copy's farthest particle was carried.
  struct SweptBoxFigures {
    f32 carried = 0.0f, carriedRegular = 0.0f;
  };
  static bool SweepBox(const void* bytes, u32 size, f32 half, const f32* start, f32 move, u32 steps, f32 step,
                       SweptBoxFigures* out);

  // A cloth with a mapped render mesh (its first), the mesh given output buffers, stepped
  // steps times by step seconds: the mesh's vertices, the largest distance of one of them
  // from the cloth's surface (its nearest triangle) after the last step, and how far the
  // mesh's vertices and the cloth's particles moved at most from after the first step.
  // False without a cloth or a mapped mesh.
  struct MappedFigures {
    u32 vertices = 0;
    f32 distance = 0.0f, meshMoved = 0.0f, clothMoved = 0.0f;
  };
  static bool FollowMappedMesh(const void* bytes, u32 size, u32 steps, f32 step, MappedFigures* out);

  // Two hanging grid cloths (one with a frame attachment, one without) whose pinned row 0
  // the host moves by move along +x before each of steps steps of step seconds: the lag of
  // each one's particles listed in the first one's first frame attachment and not pinned
  // (how far they lie at most from their place as made moved as the row was), and how far
  // the distances between the attachment's particles came at most from theirs as made
  // (the shape the frame keeps).
  struct FrameFigures {
    f32 lag = 0.0f, lagWithout = 0.0f, shape = 0.0f, shapeWithout = 0.0f, moved = 0.0f;
    u32 followers = 0;
  };
  static bool MoveFrame(const void* withFrame, u32 withSize, const void* without, u32 withoutSize, f32 move, u32 steps,
                        f32 step, FrameFigures* out);

  // A cloth let go twice in a cloth world of its own, stepped steps times by step seconds:
  // one copy with a second cloth (added to the world, whose collision priority must be the
  // higher) as its collider, one with a collider-mesh body (read from its stream and kept
  // out of the world) as its collider: the falling copies' lowest particles' heights in
  // the world after the steps, and the falling cloth's thickness. False when a stream does
  // not hold its body.
  struct MeetFigures {
    f32 aboveCloth = 0.0f, aboveMesh = 0.0f, thickness = 0.0f;
    u32 meshTriangles = 0;
  };
  static bool MeetClothAndMesh(const void* falling, u32 fallingSize, const void* under, u32 underSize,
                               const void* mesh, u32 meshSize, u32 steps, f32 step, MeetFigures* out);

  // A level cloth let go just above a ramp, a box turned by slope radians about x so that
  // its top falls towards -y, with its friction and, in a second copy, with friction 0,
  // both stepped steps times by step seconds: how far each one's middle moved along the
  // ramp's fall line. False when the stream holds no cloth or the library does not run.
  struct RampFigures {
    f32 slid = 0.0f, slidWithout = 0.0f, friction = 0.0f;
  };
  static bool SlideOnRamp(const void* bytes, u32 size, f32 slope, u32 steps, f32 step, RampFigures* out);

 private:
  Motion::World* m_World = nullptr;
  std::vector<Motion::BodyGroup*> m_Groups;
  std::vector<std::unique_ptr<Motion::ClothCollider>> m_Colliders;
};

}  // namespace physics
