// Gradient fills of the software rasteriser. Each distinct gradient (same stops) gets one
// 257-entry premultiplied colour ramp, shared by reference count through the renderer's
// gradient cache. Linear spans index the ramp along the matrix's x; radial spans find the
// distance by an incremental search in a table of squares (no square root per pixel).
// The same stops also fill host textures (a scratch ramp of up to 4096 entries on the
// stack; radial textures are computed for one quadrant and mirrored).
#pragma once

#include "keel/core/types.h"
#include "wisp/core/geometry.h"
#include "wisp/runtime/collections.h"
#include "wisp/render/spanpixels.h"

namespace Wisp {

struct GradientDescription;
class GradientTexture;
struct RenderContext;
struct StyleRecord;
struct GradientRamp;

constexpr u32 kMaxGradientStops = 16;

// A gradient fill of the span renderer.
struct GradientFill {
  enum Type : u8 { kLinear = 16, kRadial = 18, kFocalRadial = 19 };
  static constexpr u8 kReflect = 0x04;
  static constexpr u8 kRepeat = 0x08;

  Matrix matrix;
  u8 type = kLinear;
  u8 spread = 0;  // kReflect, kRepeat or neither (pad)
  u8 stopCount = 0;  // at most 16
  u8 ratios[kMaxGradientStops] = {};
  u8 colors[kMaxGradientStops][4] = {};  // R, G, B, A, refreshed at every fill set-up
  const u8* sourceColors = nullptr;      // where the working colours come from
  GradientRamp* ramp = nullptr;          // shared; null until built

  // Stop i's colour as one word (R in the low byte).
  u32 Color(u32 i) const {
    return u32(colors[i][0]) | u32(colors[i][1]) << 8 | u32(colors[i][2]) << 16 | u32(colors[i][3]) << 24;
  }
};

// The gradient fills of one renderer that own or share a ramp, and the head of its host
// gradient textures' list.
class GradientCache {
 public:
  explicit GradientCache(HeapOwner* owner = nullptr) : m_Owner(owner), m_Fills(owner) {}
  ~GradientCache();
  GradientCache(const GradientCache&) = delete;
  GradientCache& operator=(const GradientCache&) = delete;

  // A cached fill with a ramp and the same stops (count, ratios and colours), or null.
  GradientFill* Find(const GradientFill& fill) const;
  // Grows by 16 entries when full; false (not added) when memory runs out.
  bool Add(GradientFill* fill);
  // Takes the fill out (later ones move down) and releases its ramp (and forgets the
  // linear row, which may have been made from it).
  void Remove(GradientFill* fill);
  // The packed pixels x0 .. x1 of a linear gradient's scanline y, as LinearGradientSpan
  // computes them a kWideChunk run at a time; null when the fill is not linear, has no
  // ramp, or its rows differ from one to the next (the caller computes the span itself).
  // A span's colours are a function of its ramp, spread, step, ends and starting position,
  // so the last row made is kept and handed out again while all of those are the same.
  const PackedPixel* LinearRow(const GradientFill& fill, s32 x0, s32 x1, s32 y);
  u32 Count() const { return m_Fills.Count(); }
  u32 Capacity() const { return m_Fills.Capacity(); }
  // The heap owner that ramps are allocated for.
  HeapOwner* const* Owner() const { return &m_Owner; }

  // The host texture of a gradient fill style set into the render context's draw state as
  // its fill texture: the texture of the same type and stops in this cache's list, locked,
  // or one got from the movie host's shared gradient textures and added to the render
  // cache. With the matrix flag the texture matrix maps the shape's twips onto the texture.
  // False (nothing kept, the state as it was) when the host gives no texture.
  bool Apply(const StyleRecord& style, bool withMatrix, const RenderContext& context);
  // The textures locked by this frame's fills become idle.
  void ReleaseTextures();

  GradientTexture* head = nullptr;  // host textures of this renderer's gradients
  u32 texturesAsked = 0;            // host textures asked for
  u32 texturesFailed = 0;           // of those, the ones the host did not give

 private:
  HeapOwner* m_Owner;
  PlayerArray<GradientFill*> m_Fills;
  // The kept linear row and what made it (no ramp: none kept).
  PackedPixel* m_Row = nullptr;
  u32 m_RowCapacity = 0;
  const GradientRamp* m_RowRamp = nullptr;
  s32 m_RowStart = 0, m_RowA = 0, m_RowX0 = 0, m_RowX1 = 0, m_RowTx = 0;
  u8 m_RowSpread = 0;
};

struct GradientRamp {
  PackedPixel entries[257];  // bytes B, G, R, A; premultiplied
  u32 refCount;

  // Shares the ramp of a cached fill with the same stops, or builds one and caches the
  // fill. False when memory runs out (the fill keeps no ramp). Nothing when it has one.
  static bool Build(GradientCache& cache, GradientFill& fill);
  // Drops one reference; the last frees the ramp. Null is ignored.
  static void Release(GradientRamp* ramp);
  // The 257 entries of the stops (no stops: opaque black).
  static void Compute(const GradientFill& fill, PackedPixel* entries);
};
static_assert(sizeof(GradientRamp) == 1032, "257 entries and the reference count");

// Squares of 0 .. 257 capped at 0xFFFF, built once per player instance.
struct SquareTable {
  u16 entries[258];
  bool built = false;
};
void BuildSquareTable(SquareTable& table);

// The ramp index of a spread mode: reflect folds every other 256 back, repeat wraps to
// 0 .. 255, pad clamps to 0 .. 256.
s32 GradientSpread(s32 index, u8 spread);

// True when a linear gradient's span from x0 on scanline b has the colours of the same span on
// scanline a: the rows' start positions, a function of the matrix and the row alone, agree.
bool LinearRowsRepeat(const GradientFill& fill, s32 x0, s32 a, s32 b);

// x1 - x0 wide pixels of scanline y from x0 on (transparent without a ramp).
void GradientSpan(const GradientFill& fill, const SquareTable& squares, s32 x0, s32 x1, s32 y, WidePixel* out);
void LinearGradientSpan(const GradientFill& fill, s32 x0, s32 x1, s32 y, WidePixel* out);
void RadialGradientSpan(const GradientFill& fill, const SquareTable& squares, s32 x0, s32 x1, s32 y, WidePixel* out);

// Fills a width × height texture (rows of width pixels) with the stops: one row for kind
// 0, a centred radial image for kinds 1 and 2. Layouts: 0 RGBA, 1 ARGB, 2 ABGR, high byte
// first. False (nothing written) for another layout, no pixels, a zero side or a side
// above 4096. No stops fill opaque black.
bool FillGradientTexture(const GradientDescription& gradient, u32* pixels, u32 width, u32 height, u32 layout);

}  // namespace Wisp
