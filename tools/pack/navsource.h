// The pack tool's navigation step. A navigation source (".ntx") becomes a mesh list under
// its key (".nav"): a u16 count (1), a u16 list version (3), then the mesh's version word
// 137 and its body, written by the navigation library's own mesh writer with 4-byte bools
// in little-endian order, as the engine's mesh-list reader expects.
// Statements, one a line ('#' starts a comment):
//   id ID              the mesh's 64-bit id (the file's key when not given)
//   ground KEY         the "physicsmesh" description (".wtx" of the same pack) whose
//                      footprint (the edges used by one triangle) is a level, axis-aligned
//                      rectangle: the walkable ground, at its height (required, once)
//   floor X0 Y0 X1 Y1  one more walkable rectangle at the ground's height
//   world KEY          the world description of the same pack: each of its objects with a
//                      collision map (a modifier of type 20) and no father cuts a hole
//   footprint H        the half size of the square an object stands on (0 when not given)
//   agent R H C        the agent's radius, height and cell size; holes grow by the radius
//   area A             the area byte of every triangle (0xFF when not given)
// The outline bounds the union of the ground and the floors; the holes are taken out of it,
// and the rest is triangulated (constrained Delaunay) into the mesh, a world-space ground
// (surface type 1) of layer 0.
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

// The mesh the description makes, unregistered, owned by the caller (the navigation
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
