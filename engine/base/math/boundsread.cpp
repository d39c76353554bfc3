// Readers of stored box, sphere and cylinder bounds blocks.
#include "engine/base/math/boundsread.h"

#include "engine/base/math/intersect.h"
#include "engine/base/math/streamread.h"
#include "engine/base/stream/streamreader.h"

namespace {

// Fills a bounds object from one of three stored layouts. Each reader sums the counts of
// consecutive reads, so the order of its calls is the storage order, and the closing skip leaves
// the stream at the next block.
constexpr u32 kBoundsReadUnusedBytes = 4;

}  // namespace

u32 ReadBounds(StreamReader& reader, mth::Bounds& out) {
  u32 n = ReadVector3(reader, &out.min, "_data.t_Min");
  n += ReadVector3(reader, &out.max, "_data.t_Max");
  n += ReadVector3(reader, &out.center, "_data.t_Center");
  reader.Skip(kBoundsReadUnusedBytes);
  return n;
}

u32 ReadBoundsAsSphere(StreamReader& reader, mth::Bounds& out) {
  // The rest of min and all of max keep what the caller had there.
  u32 n = reader.ReadF32(&out.min.x, nullptr);
  n += ReadVector3(reader, &out.center, "_data.t_Center");
  reader.Skip(kBoundsReadUnusedBytes);
  return n;
}

u32 ReadBoundsAsCylinder(StreamReader& reader, mth::Bounds& out, const char* label) {
  u32 n = reader.ReadF32(&out.min.x, nullptr);
  n += reader.ReadF32(&out.min.y, nullptr);
  n += ReadVector3(reader, &out.center, label);
  reader.Skip(kBoundsReadUnusedBytes);
  return n;
}
