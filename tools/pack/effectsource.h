// The pack tool's effect step: a text description (".wtx") of an effects-type object becomes
// its ".gfx" file (tag EFF, engine type 18). One statement a line, '#' starts a comment,
// numbers in C notation:
//
//   effect        the first statement
//   version N     the data version (1 by default; 0 stores no draw mask); bigendian
//   flags F  id I  material KEY  type T  materialindex N  draworder N  drawmask M
//   effectflags F (bit 0: the effect follows its object)
//   points N  colour C  lightningflags F  amplitude A  width W: the lightning's (type 3) or,
//                 for colour and width, the lines' (type 2) values
//   a X Y Z  b X Y Z  z X Y Z: the segment and its side vector (types 2 and 3)
//   bounds MINX MINY MINZ MAXX MAXY MAXZ
//
// Types 2 and 3 write their parameter block; other types but 4 and 6 have none (flares and
// lassos are refused: they have no writer here).
#pragma once

#include <string>
#include <vector>

#include "tools/pack/packwriter.h"

namespace pack {

bool IsEffectSource(const std::string& source);
// Compiles the description into one ".gfx" file under key. False with a message naming the
// line when the description has an error.
bool CompileEffectSource(const std::string& source, const std::string& name, u32 key, std::vector<PackFile>& out,
                         std::string* error);

}  // namespace pack
