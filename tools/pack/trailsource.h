// The pack tool's trail step: a text description (".wtx") of a trail generator becomes its
// ".trg" file (tag TRG, engine type 39), laid out by the file's version (14 by default). One
// statement a line, '#' starts a comment, numbers in C notation:
//
//   trail         the first statement
//   version N     1 to 14; bigendian
//   kind rect|skid|profile|ribbon   (before the kind's own statements)
//   flags F  id I  material N (the material index)  draworder N  objectflags W (the scene
//                 object's flags)  box MINX MINY MINZ MAXX MAXY MAXZ (the local box; its centre
//                 is the middle)  materials KEY (the multi-material)
//   rect          capacity N  half W L  fade S  life S  colour C
//   skid          capacity N  tile L  step S  width W  skidflags F  uvmode M  alphacurve KEY
//                 widthcurve KEY  colour C
//   profile       preset P  friction X Y Z  gravity G  mindistance D  normal X Y Z
//                 tangent X Y Z W  basis GX GY GZ GT (12 numbers)  tiling N  local 0|1
//                 neighbours 0|1  separate 0|1  ring N  point X Y Z, then for that point
//                 speed X Y Z  randomspeed X Y Z  randompos X Y Z  force X Y Z  floor H
//                 colours C1 C2;  segment A B U0 U1 (points given before it)
//   ribbon        ribbonflags F  interval S  history E (1 to 8)  direction M (0 to 7)  colour C
//                 fade S  decay S  texscale S  texmode M  smoothing S
//                 bone INDEX LENGTH [OX OY OZ DX DY DZ]
//
// A profile statement marks the file's profile as present; without one the file stores none.
#pragma once

#include <string>
#include <vector>

#include "tools/pack/packwriter.h"

namespace pack {

bool IsTrailSource(const std::string& source);
// Compiles the description into one ".trg" file under key. False with a message naming the
// line when the description has an error.
bool CompileTrailSource(const std::string& source, const std::string& name, u32 key, std::vector<PackFile>& out,
                        std::string* error);

}  // namespace pack
