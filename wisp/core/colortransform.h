// Colour transforms and display transforms. A colour transform holds, per channel (red,
// green, blue, alpha), a signed 8.8 multiplier (256 is 1.0) and a signed add term in
// colour units, with flags that say which parts differ from the neutral transform (bit 0
// a multiplier, bit 1 an add term; 0 is the identity). A display transform pairs it with
// a matrix, dirty bits and the display code's cached derived state.
#pragma once

#include "keel/core/types.h"
#include "wisp/core/geometry.h"

namespace Wisp {

struct ColorChannel {
  s16 multiplier;  // 256 is 1.0
  s16 add;         // colour units, 0..255 scale
};

struct ColorTransform {
  static constexpr u32 kScaled = 1;  // some multiplier is not 256
  static constexpr u32 kAdded = 2;   // some add term is not 0
  enum Channel : u32 { kRed, kGreen, kBlue, kAlpha };

  u32 flags = 0;
  ColorChannel channels[4] = {{256, 0}, {256, 0}, {256, 0}, {256, 0}};

  // The neutral transform.
  void Reset() { *this = ColorTransform(); }
  // Flags from the eight values.
  void ComputeFlags();
  // out = outer applied after inner (out may be either input); products keep 16 bits.
  static void Concat(const ColorTransform& outer, const ColorTransform& inner, ColorTransform& out);
  // This transform applied after inner, in place; nothing when inner is the identity.
  void Append(const ColorTransform& inner);
  // Flags and all eight values equal.
  bool Equals(const ColorTransform& other) const;
  bool IsIdentity() const { return flags == 0; }
  // A colour word (red in the low byte, alpha in the high) with each channel times its
  // multiplier plus its add term, held to 0..255.
  u32 ApplyToColour(u32 colour) const;
};
static_assert(sizeof(ColorTransform) == 20, "flags and four (multiplier, add) pairs");

// The transform of a placed object without cached state.
struct PlainDisplayTransform {
  static constexpr u32 kMatrixDirty = 1;
  static constexpr u32 kColorDirty = 2;

  Matrix matrix;
  ColorTransform color;
  u32 dirty = kMatrixDirty | kColorDirty;
};

// The transform at the head of every display object and of the stage.
struct DisplayTransform : PlainDisplayTransform {
  // Derived state the display code caches (all zero: nothing cached).
  struct Cache {
    Matrix combined{0, 0, 0, 0, 0, 0};
    Rect bounds{0, 0, 0, 0};
    u32 words[2] = {};
  };

  // Identity matrix, neutral colour transform, both dirty bits, cache cleared.
  void Reset() {
    Init();
    cache = Cache();
  }
  // As Reset, leaving the cache alone.
  void Init() {
    matrix.SetIdentity();
    color.Reset();
    dirty = kMatrixDirty | kColorDirty;
  }
  // Both dirty bits set and the cache zeroed.
  void ClearCache();

  Cache cache;
};

}  // namespace Wisp
