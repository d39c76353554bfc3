// Event-zone files (".zde", type "ZDE", engine type 19): the zone's fields laid out by the
// file version, behind the data-file header and the common modifier header.
// Statements of the pack tool's "zde" kind, one a line ('#' starts a comment):
//   zde                 the first statement
//   version V           the file version, 0 to 7 (7 when not given)
//   bigendian           the payload's words are big-endian
//   id I   flags F      the common modifier header's id and flags (1 and 3 by default)
//   layermask M         the layer mask (0x2: layer 1; stored from version 1 on)
//   sphere R CX CY CZ   a sphere zone: radius and centre
//   box T MINX MINY MINZ MAXX MAXY MAXZ CX CY CZ
//                       a box zone of shape type T (1 moving, 2 world-aligned, 3 own
//                       rotation): the corner offsets from the centre, then the centre
//   shape T             a zone of another shape type, stored without bounds
//   zoneflags F         the flags byte (1)
//   initialflags F      the initial flags byte (1; stored from version 4 on)
//   custombits B        the initial custom bits (0)
//   excluded E          (0; stored from version 6 on)
#pragma once

#include <string>
#include <vector>

#include "keel/core/types.h"
#include "tools/pack/packwriter.h"

namespace pack {

struct ZdeSource {
  u32 version = 7;
  bool bigEndian = false;
  u16 id = 1;
  u32 modifierFlags = 3;
  u32 layerMask = 0x2;
  u8 shapeType = 1;
  u8 zoneFlags = 1;
  u8 initialFlags = 1;
  u32 customBits = 0;
  f32 radius = 1.0f;                       // sphere
  f32 boxMin[3] = {-0.5f, -0.5f, -0.5f};   // box: offsets from the centre
  f32 boxMax[3] = {0.5f, 0.5f, 0.5f};
  f32 centre[3] = {0.0f, 0.0f, 0.0f};
  u32 excluded = 0;
};

std::vector<u8> WriteZdeFile(const ZdeSource& source);

bool IsZdeSource(const std::string& source);
// Compiles the description into its file under key; false with a message naming the line.
bool CompileZdeSource(const std::string& source, const std::string& name, u32 key, std::vector<PackFile>& out,
                      std::string* error);

}  // namespace pack
