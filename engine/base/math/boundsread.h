// Readers of the bounds blocks that many engine data files store: a box block of 40 bytes (min, max,
// centre, 4 unused bytes), a sphere block of 20 (radius, centre, 4 unused) and a cylinder block of 24
// (radius, height, centre, 4 unused). Every value is a 32-bit word, byte-swapped when the reader swaps.
// Each answers the bytes of the values the stream delivered (the unused 4 are consumed, not counted); on
// a short stream the fields keep what arrived and callers compare the answer with the full size.
#pragma once

#include "keel/core/types.h"

class StreamReader;
namespace mth {
struct Bounds;
}

// min "_data.t_Min", max "_data.t_Max", centre "_data.t_Center", then 4 bytes skipped: consumes 40,
// answers 36.
u32 ReadBounds(StreamReader& reader, mth::Bounds& out);
// The radius into the first word after the centre (out.min.x), then the centre "_data.t_Center", then 4
// bytes skipped: consumes 20, answers 16.
u32 ReadBoundsAsSphere(StreamReader& reader, mth::Bounds& out);
// The radius and the height into the first two words after the centre (out.min.x, out.min.y), then the
// centre under the caller's label, then 4 bytes skipped: consumes 24, answers 20.
u32 ReadBoundsAsCylinder(StreamReader& reader, mth::Bounds& out, const char* label);
