// Key-framed curve resources: a scalar function of time over keys in a unit square, stretched onto a time range
// and a value range, optionally with one packed colour per key.
#pragma once

#include "keel/core/types.h"

class StreamReader;
namespace loa {
struct RequestSlot;
}

namespace mth {

struct CurveKey {
  f32 time;   // normalised 0..1, increasing from key to key
  f32 value;  // normalised, nominally 0..1
  f32 a;      // segment parameters: frequency (modes 3, 4), start slope (mode 5)
  f32 b;      // end slope (mode 5)
  u32 mode;   // interpolation of the segment that starts here (low 16 bits)
};
static_assert(sizeof(CurveKey) == 20, "a curve key is 20 bytes");

struct Curve {
  static constexpr u32 kWrap = 0x1;       // times past the end repeat the curve
  static constexpr u32 kColors = 0x2;     // one packed colour per key
  static constexpr u32 kMarker = 0x4;     // the marker is set
  static constexpr u32 kUnclamped = 0x8;  // interpolated values are not clamped to 0..1

  enum Mode : u32 { kHold = 0, kLinear = 1, kQuadratic = 2, kCosine = 3, kSquare = 4, kHermite = 5, kHold6 = 6 };

  f32 minX;
  f32 maxX;
  f32 minY;
  f32 maxY;
  u32 keyCount;
  CurveKey* keys;  // null when keyCount is 0
  u32 flags;
  f32 marker;  // -1 after loading
  u32* colors;  // keyCount packed colours, or null

  // The loader handed to the loading service for a curve key: opens the file, reads header and body.
  static Curve* LoadResource(const u32* key);
  // Reads a curve body (everything after the data-file header); null when memory runs out.
  static Curve* Load(StreamReader& reader);

  f32 Evaluate(f32 t) const;
  // Normalised value at normalised time x; 0 for a null curve or a null key array.
  static f32 EvaluateSpline(const Curve* curve, f32 x);
  // Packed colour at time t; 0 without colours.
  u32 EvaluateColor(f32 t) const;

  // Deep copy owned by the caller (free it with Destroy); null for null or when memory runs out.
  static Curve* Clone(const Curve* curve);
  // Zero-filled array of count keys (null for 0 or when memory runs out).
  static CurveKey* AllocateKeys(u32 count);

  // Curve references: lifetimes follow the loading service's use counts.
  static void Assign(Curve*& reference, Curve* curve);
  static void Release(Curve*& reference);
  static void Free(Curve*& reference);
  static void Destroy(Curve* curve);
  static void ReleaseObject(Curve* curve);
};

}  // namespace mth

// The resource-loader callback for curve keys: the curve of the slot's key (LoadResource),
// or null.
void* LoadCurveReference(loa::RequestSlot* slot);
