// The pack tool's visual step: a text description (".wtx") of a visual object becomes one
// file. One statement a line, '#' starts a comment, numbers in C notation; "version N" sets
// the header's version and "bigendian" writes the payload big-endian.
//
//   visual        flags F  id I  gom KEY  material KEY  drawmask M  draworder N
//                 objectflags F  colour C  extension KIND W1 W2 [W3 W4 W5]: a visual-type
//                 modifier file (".vii", tag VIS, type 3), laid out by the version (40 by
//                 default); a null gom key gives an object with nothing to draw
//   geometric     box HX HY HZ  material N  tag T0 [T1]: a geometric visual file (".geo") of a
//                 box around the origin whose twelve triangles face outwards, one element
//                 (with tag, every triangle carries the channel-0 and channel-1 tags, T1 0 when
//                 not given); or, with vertex X Y Z (in order) and triangle A B C [TAG0 TAG1],
//                 of those triangles (each with its two tag numbers, 0 when not given);
//                 skin, then bone ID (the palette's bones in order) and weight POINT BONE W
//                 [BONE W] (a point's palette bones, two at most): a skinned visual whose
//                 device form is stored with the weights in its vertices (a point without a
//                 weight follows palette bone 0)
//   multimaterial set KEY (in order): a multi-material file of material-set keys (".mat")
//   materialset   material CLASS (in order)  soundtype N: a material-set file (".set",
//                 little-endian only); the materials keep their kind's defaults (a GPU sprite
//                 material's record is written whole with them)
#pragma once

#include <string>
#include <vector>

#include "tools/pack/packwriter.h"

namespace pack {

// Whether the description's first statement names one of the kinds above.
bool IsVisualSource(const std::string& source);
// Compiles the description into one file under key, named after the source with the kind's
// extension. False with a message naming the line when the description has an error.
bool CompileVisualSource(const std::string& source, const std::string& name, u32 key, std::vector<PackFile>& out,
                         std::string* error);

}  // namespace pack
