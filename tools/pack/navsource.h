// The pack tool's navigation step. A navigation source (".ntx") becomes a mesh list under
// its key (".nav"): a u16 mesh count, a u16 list version (3), then per mesh its version
// word 137 and its body, written by the navigation library's own mesh writer with 4-byte
// bools in little-endian order, as the engine's mesh-list reader expects.
// Statements, one a line ('#' starts a comment). The first mesh is the ground's:
//   id ID              the ground mesh's 64-bit id (the file's key when not given)
//   ground KEY         the "physicsmesh" description (".wtx" of the same pack) whose
//                      footprint (the edges used by one triangle) is a level, axis-aligned
//                      rectangle: the walkable ground, at its height (required, once)
//   floor X0 Y0 X1 Y1  one more walkable rectangle of the ground at its height
//   world KEY          the world description of the same pack: each of its objects with a
//                      collision map (a modifier of type 20) and no father cuts a hole
//   footprint H        the half size of the square an object stands on (0 when not given)
//   hole X0 Y0 X1 Y1   a rectangle taken out of every mesh, as an object's square is
//   agent R H C        the agent's radius, height and cell size (every mesh); holes grow
//                      by the radius
//   navlink ID X0 Y0 Z0 X1 Y1 Z1 [oneway]
//                      a point link of client ID (not 0) between two points on the list's
//                      meshes, both ways unless oneway, enabled (state bit 0), type 1
// Further meshes follow the ground, each from its "mesh" statement on:
//   mesh ID X0 Y0 X1 Y1  a mesh of id ID: the walkable rectangle at the ground's height
// And these describe the mesh they follow (the ground's before any "mesh"):
//   area A             the area byte of every triangle (0xFF when not given)
//   borders            its border edges are kept and linked to the meshes beside it
//   tileset T C R X Y S  it belongs to tile set T: C x R square tiles of size S from (X, Y)
//                      (every mesh of T gives the same grid); it lies within one tile, and
//                      a load stitches it to the meshes of the tiles beside it
//   multistate M S N   it is stage S of multistate M (1-65535) of N stages (2 or more;
//                      every stage has a mesh); stage 0 is current after a load
// A mesh's outline bounds the union of its rectangles; the holes are taken out of it, and
// the rest is triangulated (constrained Delaunay) into a world-space ground (surface type
// 1) of layer 0. The meshes are written as a load registers them: tile sets and
// multistates made, tile neighbours stitched and border edges linked.
#pragma once

#include <string>
#include <vector>

#include "keel/core/types.h"
#include "tools/pack/packwriter.h"

namespace Tovar {
class NavMesh;
}

namespace pack {

bool IsNavSourceName(const std::string& name);

// The ground mesh the description makes, unregistered, owned by the caller (the navigation
// library must be running). Null with a message naming the line when the description has
// an error, names a description the pack does not hold, or the mesh cannot be built.
// pack: the pack's files, where ground and world descriptions are found by key.
Tovar::NavMesh* BuildNavSourceMesh(const std::string& source, const std::string& name, u32 key,
                                   const std::vector<PackFile>& pack, std::string* error);

// Compiles the description into its mesh list under key (starting the navigation library
// for the time it needs it when the program has not).
bool CompileNavSource(const std::string& source, const std::string& name, u32 key, const std::vector<PackFile>& pack,
                      std::vector<PackFile>& out, std::string* error);

}  // namespace pack
