// The pack tool's physics step. A text description (".wtx") whose first statement is
// "physicsmesh" becomes a triangle mesh's physics chunk stream (".phm"), built by the
// physics library (degenerate triangles removed, edge table, volume-balanced tree) and
// written with everything it computed, so that loading it does no geometric work.
// Statements, one a line ('#' starts a comment):
//   physicsmesh        the first statement
//   vertex X Y Z       the next vertex (numbered from 0)
//   triangle A B C     a triangle of three vertex numbers
// One whose first statement is "physicsscene" becomes a physics scene stream (".phs") of
// body groups with their bodies, shapes and joints, built by the physics library (hulls
// from their points, rigid bodies' mass properties from their shapes) and read back whole
// by its scene loader; the scene names no world:
//   physicsscene       the first statement
//   group              a new body group; the bodies and joints below belong to it
//   static X Y Z       a new static body at (X, Y, Z) (bodies are numbered from 0 in their group)
//   rigid X Y Z MASS   a new rigid body of that mass
//   sphere R | box X Y Z | capsule R HALFHEIGHT | hull X Y Z X Y Z ...
//                      a shape of the last body (a hull of at least four points)
//   heightfield COLUMNS ROWS SIZEX SIZEY
//                      a heightfield of the last body, centred on it, its heights (along z)
//                      given by the heights statements that follow, row by row
//   heights H ...      the next heights
//   spherical A B AX AY AZ BX BY BZ | sixdof A B AX AY AZ BX BY BZ
//                      a joint between bodies A and B of the group, its anchors in their frames
//   cone C1 C2         the last spherical joint's cone half-angles (0.5 when not given)
//   limit AXIS MIN MAX the last six-dof joint's axis (0 to 2 linear, 3 to 5 angular) limited
//                      to [MIN, MAX] (every other axis stays locked)
// One whose first statement is "physicscloth" becomes one cloth body's physics chunk
// stream (".phc"), the body's base chunks and then its cloth, which the library reads alone
// (Motion::CreateBodyFromData). A grid cloth's particles hang from row 0 down the body's
// -z; a triangle-list cloth's lie where its vertices put them (the body's frame):
//   physicscloth       the first statement
//   grid W H SPACING   W x H particles (2 to 255 each way) SPACING apart
//   vertex X Y Z | triangle A B C
//                      in place of grid: the next particle (numbered from 0) and a triangle
//                      of three different particles given before it; binary group 0 joins
//                      the triangles' edges, group 1 the two corners opposite a shared edge
//   at X Y Z           the body's position (the origin when not given)
//   wrap X Y           the grid closed in x and in y (0 or 1 each; 0 0 when not given)
//   pin ROW            the particles of the grid's row are pinned
//   fix P              particle P is pinned
//   level              the grid lies flat in the body's x-y plane, its rows along -y
//   normals            the cloth keeps per-particle normals, computed when it is read
//   gpu                a grid carries the GPU data record (at most 2,046 particles)
//   damping D          the cloth's damping, 0 to below 1
//   thickness T        the cloth's thickness, 0 to below 1: how far it keeps from its colliders
//                      (and the margin of its bounds); 0 when not given
//   friction M         the friction coefficient (0 or more) against the primitive colliders
//   priority P         the collision priority, 0 to 255 (128 when not given): a cloth given
//                      another cloth as a collider meets it only when the other's is higher
//   stiffness G S      binary constraint group G (0 to 2; 0 and 1 for a triangle list)
//                      switched on with stiffness S; it keeps the rest lengths as made
//   range G MIN MAX    group G's smallest and largest correction
//   tear F             a grid with groups 0 and 1 tears: a pair of them stretched to F (above
//                      1) times its rest length breaks
//   frame W P P P ...  a frame attachment over three or more particles not on one line: the
//                      frame they carry keeps them in their shape as made, each pulled by W
//                      (above 0, at most 1) times the step
//   mapped X Y Z       the next vertex of the cloth's mapped render mesh (in the body's frame),
//                      which follows the cloth's surface; the cloth keeps its normals
// One whose first statement is "physicscollidermesh" becomes one collider-mesh body's
// physics chunk stream (".phc"): the deformable triangle mesh that cloths collide with:
//   physicscollidermesh the first statement
//   at X Y Z           the body's position (the origin when not given)
//   vertex X Y Z       the next vertex (numbered from 0), in the body's frame
//   triangle A B C     a triangle of three different vertices given before it
// One whose first statement is "gmat" becomes a game material library (".gml", type
// "GML_"), its records in the order given, which must be rising ids:
//   gmat               the first statement
//   version V          the file version, 0 to 2 (2 when not given)
//   bigendian          the payload's words are big-endian
//   material ID TANGENTIAL RESTITUTION SOUND PARAMETER1 PARAMETER2 CROSSABLE FRICTION PHYSICSRESTITUTION FLAGS [NAME]
//                      one record: the id, the dynamics response's two factors, the four
//                      game words, the physics material's friction, restitution and flags,
//                      and a name of at most 63 characters
// One whose first statement is "dyn" becomes a dynamics object file (tools/pack/dynwriter.h).
// One whose first statement is "phy" becomes a physics-object file (".mtn", type "MOTI",
// engine type 68) of bodies and their collision shapes, no constraints and no actions:
//   phy                the first statement
//   version V          the file version, 2 to 56 (56 when not given)
//   bigendian          the payload's words are big-endian
//   library KEY        the game material library's key
//   option WORD        the option word
//   body KIND          a new body (0 static, 1 dynamic, 2 kinematic, 3 fluid volume,
//                      4 touch body, 5 contact body); the statements below up to the next
//                      body describe it
//   mass M             its mass (and body flag 0x1)
//   density D          its density
//   bodyflags F        its body flags
//   damping L A        its linear and angular damping
//   sphere R | box X Y Z | capsule R HALFHEIGHT | mesh KEY | hull KEY
//                      a collision shape of the body (mesh and hull name a geometry)
//   at X Y Z           the last shape's place in its body
//   material ID        the last shape's game material
//   group G            the last shape's collision group
//   shapeflags F       the last shape's flags
// One whose first statement is "zde" becomes an event-zone file (tools/pack/zdewriter.h).
#pragma once

#include <string>
#include <vector>

#include "keel/core/types.h"
#include "tools/pack/packwriter.h"

namespace pack {

// One game material record as the file stores it.
struct GmatSourceRecord {
  u32 id = 0;
  f32 tangentialSpeedFactor = 1.0f;
  f32 restitution = 0.0f;
  u32 soundValue = 0;
  u32 parameter1 = 0;
  u32 parameter2 = 0;
  u32 crossableMask = 0;
  f32 physicsFriction = 0.5f;
  f32 physicsRestitution = 0.0f;
  u32 physicsFlags = 0;
  std::string name;
};

// A game material library file of that version (0 to 2) and byte order, behind its
// data-file header.
std::vector<u8> WriteGmatFile(const std::vector<GmatSourceRecord>& records, u32 version, bool bigEndian);

bool IsPhysicsSource(const std::string& source);
// Compiles the description into its file under key. False with a message naming the line
// when the description has an error or the mesh cannot be built.
bool CompilePhysicsSource(const std::string& source, const std::string& name, u32 key, std::vector<PackFile>& out,
                          std::string* error);

}  // namespace pack
