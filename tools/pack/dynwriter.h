// Dynamics object files (".dyn", type "DYN", engine type 21): the description's fields laid
// out by the file version, behind the data-file header and the common modifier header.
// Statements of the pack tool's "dyn" kind, one a line ('#' starts a comment):
//   dyn                 the first statement
//   version V           the file version, 0 to 4 (4 when not given)
//   bigendian           the payload's words are big-endian
//   id I   flags F      the common modifier header's id and flags (1 and 3 by default)
//   maxrec N            sub-steps per frame, a byte (5)
//   wallcosangle C      (0.5)
//   maxstep H           (0; stored from version 2 on)
//   nowallclimb W       (0; stored from version 4 on)
//   sphere FLAGS RADIUS CX CY CZ
//   box FLAGS MINX MINY MINZ MAXX MAXY MAXZ CX CY CZ   (corner offsets from the centre)
//   ellipsoid FLAGS RX RY RZ CX CY CZ
//   shape KIND FLAGS    a shape of another kind, stored without data
// Versions 0 to 2 store exactly one shape; later ones a count and the shapes in order.
#pragma once

#include <string>
#include <vector>

#include "keel/core/types.h"
#include "tools/pack/packwriter.h"

namespace pack {

struct DynSourceShape {
  u8 kind = 0;  // 0 sphere, 1 box, 2 ellipsoid, others without data
  u8 flags = 0;
  f32 center[3] = {0, 0, 0};
  f32 radius = 1.0f;              // sphere
  f32 boxMin[3] = {-0.5f, -0.5f, -0.5f};  // box
  f32 boxMax[3] = {0.5f, 0.5f, 0.5f};
  f32 radii[3] = {0.5f, 0.5f, 1.0f};  // ellipsoid
};

struct DynSource {
  u32 version = 4;
  bool bigEndian = false;
  u16 id = 1;
  u32 modifierFlags = 3;
  u8 maxRec = 5;
  f32 wallCosAngle = 0.5f;
  f32 maxStep = 0.0f;
  u32 noWallClimb = 0;
  std::vector<DynSourceShape> shapes;
};

// The whole file. Versions 0 to 2 write the first shape only (a zeroed sphere when there is none).
std::vector<u8> WriteDynFile(const DynSource& source);

bool IsDynSource(const std::string& source);
// Compiles the description into its file under key; false with a message naming the line.
bool CompileDynSource(const std::string& source, const std::string& name, u32 key, std::vector<PackFile>& out,
                      std::string* error);

}  // namespace pack
