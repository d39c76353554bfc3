// Curve resources as the engine reads them (mth::Curve::LoadResource): the 32-byte data-file
// header (type "CRV_"), then the body of version 5: the version, minX, minY, maxX, maxY, the key
// count, the flags, two reserved words and the 20-byte keys {time, value, a, b, mode}.
//
// The pack tool's curve step: a text description (".wtx") whose first statement is "curve"
// becomes a curve file. Statements, one a line ('#' starts a comment):
//   curve                          the first statement
//   range MINX MINY MAXX MAXY      the time and value ranges the unit keys are stretched onto
//   key TIME VALUE [MODE [A B]]    a key in the unit square (TIME increasing from key to key);
//                                  MODE is the segment's interpolation (1, linear, by default)
#pragma once

#include <string>
#include <vector>

#include "keel/core/types.h"
#include "tools/pack/packwriter.h"

namespace pack {

struct CurveKeyDesc {
  f32 time = 0.0f;
  f32 value = 0.0f;
  f32 a = 0.0f;
  f32 b = 0.0f;
  u32 mode = 1;
};

struct CurveDesc {
  f32 minX = 0.0f;
  f32 minY = 0.0f;
  f32 maxX = 1.0f;
  f32 maxY = 1.0f;
  u32 flags = 0;
  std::vector<CurveKeyDesc> keys;
};

std::vector<u8> WriteCurveFile(const CurveDesc& curve);
// The curve's body (version 5, as the curve reader reads it inside other files) appended in the
// bytes' order.
void AppendCurve(OrderedBytes& out, const CurveDesc& curve);

bool IsCurveSource(const std::string& source);
// Compiles the description into its curve file under key (".crv"). False with a message naming
// the line when the description has an error.
bool CompileCurveSource(const std::string& source, const std::string& name, u32 key, std::vector<PackFile>& out,
                        std::string* error);

}  // namespace pack
