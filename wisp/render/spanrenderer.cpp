/*
 * Draws filled vector shapes into a 32-bit bitmap surface. RenderNodes turns each node's edges
 * into sample counts per pixel (CoverEdges), keeps them in a cache under the node's key and
 * composites the fills through them (DrawCoverage), so a node that is unchanged or moved by whole
 * pixels skips the edge work. A second mechanism keeps a list of active fills ordered by layer,
 * changed at edge crossings, and gathers samples into coverage runs through FlushTo. A fill must
 * pass Prepare before its spans are fetched, and the span routines take the scanline from the
 * renderer's shared line, which has to be set first. The node manager also sets the host draw
 * state and masks and evicts cached objects under memory pressure.
 */
#include "wisp/render/spanrenderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <vector>

#include "wisp/core/bitmapsurface.h"
#include "wisp/port/hostrender.h"
#include "wisp/port/renderdevice.h"
#include "wisp/render/drawstate.h"
#include "wisp/render/edgebuilder.h"

namespace Wisp {
namespace {

void FetchNothing(const BitmapSampler&, SamplePosition&, u32, WidePixel*) {}

// Red goes into the lowest byte here, where a PackedPixel has blue; SetSolidColor takes the value
// apart in this order.
u32 WideToRgba(WidePixel p) {
  return (p.R() & 0xFF) | (p.G() & 0xFF) << 8 | (p.B() & 0xFF) << 16 | (p.A() & 0xFF) << 24;
}

// Whether a change of the active list below the fills from the head up to `stop` can be
// seen: no unclipped opaque fill lies above it.
bool ChangeVisible(const SpanFill* head, const SpanFill* stop) {
  // An opaque fill with a clip parent does not count as covering, since its clip can hide it. The
  // fill at stop is not tested itself.
  for (const SpanFill* f = head; f && f != stop; f = f->next)
    if (f->Opaque() && !f->clipParent) return false;
  return true;
}

// The active list runs from the highest layer to the lowest, and a new fill goes behind those of
// an equal layer. On the way down the loop notes whether an opaque, unclipped fill lies above the
// place found.
void Enter(SpanRenderer& r, SpanFill* fill, s32 x) {
  SpanFill** link = &r.active;
  bool visible = true;
  while (*link && (*link)->layer >= fill->layer) {
    if ((*link)->Opaque() && !(*link)->clipParent) visible = false;
    link = &(*link)->next;
  }
  // Pixels up to x must be flushed while the list still lacks the new fill. With an empty list
  // there is nothing to sample, so only the position moves; under a covering fill the pending span
  // simply runs on.
  if (!r.active)
    r.currentX = x;
  else if (visible)
    r.FlushTo(x);
  fill->next = *link;
  *link = fill;
  fill->flags |= SpanFill::kInside;
}

void Leave(SpanRenderer& r, SpanFill* fill, s32 x) {
  SpanFill** link = &r.active;
  while (*link && *link != fill) link = &(*link)->next;
  // A fill that is not in the list only has its flag cleared. Otherwise the flush comes before the
  // unlinking, because the span up to x still contains the fill.
  if (*link) {
    if (ChangeVisible(r.active, fill))
      r.FlushTo(x);
    else if (r.active == fill && !fill->next)
      r.currentX = x;
    *link = fill->next;
    fill->next = nullptr;
  }
  fill->flags &= ~SpanFill::kInside;
}

void Toggle(SpanRenderer& r, SpanFill* fill, s32 x) {
  // One side of an edge can be without a fill.
  if (!fill) return;
  if (fill->flags & SpanFill::kInside)
    Leave(r, fill, x);
  else
    Enter(r, fill, x);
}

// A fill is hidden while its clip parent is a real fill that the scan is not inside of. ClipEnd
// only marks the end of a clip chain and hides nothing.
bool Hidden(const SpanFill* f) {
  const SpanFill* clip = f->clipParent;
  return clip && clip != SpanFill::ClipEnd() && !(clip->flags & SpanFill::kInside);
}

// The start position of a bitmap span on the renderer's scanline.
SamplePosition SpanStart(const SpanFill& fill, s32 x0) {
  const BitmapFillRecord& r = *fill.Bitmap();
  const s32 y = fill.renderer->line.y;
  Point p;
  // The target pixel is taken to 16.16 and through the inverse matrix into the bitmap: column 3
  // enters as 0x30000. The shifts are done unsigned so that negative coordinates are well defined.
  Matrix::TransformPoint(r.inverse, Point{s32(u32(x0) << 16), s32(u32(y) << 16)}, p);
  if (r.smoothing) {
    p.x += r.subX;
    p.y += r.subY;
  }
  return {p.x, p.y};
}

}  // namespace

// ---- span operations ----

void SpanOps::Install() {
  *this = SpanOps{};
  fillLinePacked = &FillLinePacked;
  directNearest[kBitmapPalette] = &FetchPalette;
  directNearest[kBitmapRgb565] = &FetchRgb565;
  directNearest[kBitmapArgb] = &FetchArgb;
  directBilinear[kBitmapArgb] = &FetchArgbSmooth;
  // This points into the same object, so a copied SpanOps would still refer to the tables of the
  // one it was copied from.
  directNearestTable = directNearest;
  for (u32 f = 0; f < 3; ++f) wideNearest[f] = &FetchNothing;
  wideNearest[kBitmapPalette] = &FetchPaletteWide;
  wideNearest[kBitmapRgb565] = &FetchRgb565Wide;
  wideNearest[kBitmapArgb] = &FetchArgbWide;
  wideNearest[kBitmapRgb666] = &FetchRgb666Wide;
  directBilinearTable = directBilinear;
  // Prepare falls back to the nearest fetcher for a format whose slot in this table is empty.
  wideBilinear[kBitmapRgb565] = &FetchRgb565SmoothWide;
  wideBilinear[kBitmapArgb] = &FetchArgbSmoothWide;
  wideBilinear[kBitmapRgb666] = &FetchNothing;
  loadLineToWide = &LoadLineToWide;
  edgeToggleBoth = &EdgeToggleBoth;
  edgeToggleFirst = &EdgeToggleFirst;
  edgeEnter = &EdgeEnter;
  fillOpaque = &FillLinePacked;
  fillLineSolid = &FillLineSolid;
  bitmapToLine = &BitmapSpanToLine;
  gradientToLine = &GradientSpanToLine;
  solidOver = &SolidSpanOver;
  bitmapOver = &BitmapSpanOver;
  bitmapFetch = &BitmapSpanWide;
  gradientOver = &GradientSpanOver;
  gradientFetch = &GradientSpanFetch;
}

// ---- fills ----

void SpanFill::Init(SpanRenderer& owner) {
  renderer = &owner;
  // If the table cannot grow the id stays 0, which FillById and Release treat as having no entry.
  owner.AllocateFillId(this);
}

bool SpanFill::Prepare() {
  // Set-up is done once. Without a renderer or target pixels the call succeeds but leaves the flag
  // clear, so a later call still does the work.
  if ((flags & kSetUp) || !renderer || !renderer->pixels) return true;
  switch (GetKind()) {
    case kBitmap: {
      BitmapFillRecord* r = Bitmap();
      if (!r || !r->bitmap) {
        // A bitmap fill without its bitmap turns into a solid fill and is drawn in its own colour.
        SetKind(kSolid);
        break;
      }
      const BitmapRecord& b = *r->bitmap;
      BitmapSampler& s = r->sampler;
      // In this storage mode only the sides are copied; no pixels, steps or fetchers are chosen.
      if (b.storageMode == 1) {
        s.width = b.width;
        s.height = b.height;
        break;
      }
      // One target pixel to the right moves the source position by the first row of the inverse
      // matrix, so a and b are the steps along a span.
      s.stepX = r->inverse.a;
      s.stepY = r->inverse.b;
      // With a null pointer the fetchers write transparent pixels.
      s.pixels = b.storageMode == 0 ? b.pixels : nullptr;
      s.stride = b.stride;
      s.width = b.width;
      s.height = b.height;
      s.palette = b.palette;
      s.paletteCount = b.paletteCount;
      const Matrix& m = r->inverse;
      // A matrix with unit scale and no shear only shifts the bitmap, and such a fill is sampled
      // without smoothing.
      const bool translation = m.a == kFixedOne && m.d == kFixedOne && !m.b && !m.c;
      const bool smooth = !(b.format == kBitmapHost || !renderer->smoothing ||
                            (r->flags & BitmapFillRecord::kNeverSmooth) || translation);
      r->smoothing = smooth ? 1 : 0;
      if (smooth) r->subX = r->subY = 0;
      // Must follow the width, height and stride above, since the edge offsets are computed from
      // them.
      s.SetEdges(!(r->flags & BitmapFillRecord::kClamp));
      // Set-up discards the record's colour table, so a table attached before Prepare is lost.
      MemFree(r->colorTable);
      r->colorTable = nullptr;
      const SpanOps& ops = *renderer->ops;
      // Direct fetchers write packed 32-bit pixels and so serve only target format 0. Without one,
      // BitmapSpanToLine goes through the wide fetcher.
      const DirectFetcher* table =
          renderer->targetFormat == 0 ? (smooth ? ops.directBilinearTable : ops.directNearestTable) : nullptr;
      const u32 format = b.format & 7;
      r->direct = table ? table[format] : nullptr;
      r->wide = smooth && ops.wideBilinear[format] ? ops.wideBilinear[format] : ops.wideNearest[format];
      break;
    }
    case kGradient:
      // A failure returns before the flag is set, so the next call tries again; CoverEdges marks
      // its result incomplete in that case.
      if (!Gradient() || !GradientRamp::Build(renderer->gradients, *Gradient())) return false;
      break;
    default:
      break;
  }
  flags |= kSetUp;
  return true;
}

void SpanFill::Release() {
  // What set-up made is given back first and the record last, because the colour table and the
  // gradient are both reached through the record.
  if (flags & (kSetUp | kOwnsRecord)) {
    flags &= ~kSetUp;
    switch (GetKind()) {
      case kBitmap:
        if (BitmapFillRecord* r = Bitmap()) {
          MemFree(r->colorTable);
          r->colorTable = nullptr;
        }
        break;
      case kGradient:
        // The ramp cache knows the gradient by its address, so the entry must go before the
        // record's memory does.
        if (GradientFill* g = Gradient(); g && renderer) renderer->gradients.Remove(g);
        break;
      default:
        break;
    }
    if (flags & kOwnsRecord) {
      MemFree(record);
      record = nullptr;
      flags &= ~kOwnsRecord;
    }
  }
  if (renderer && id) {
    // Cached objects list their fills by id, so they have to be dropped before the id is given
    // back and can pass to another fill.
    renderer->nodes.DropFillObject(*this);
    renderer->ReleaseFillId(id);
  }
  // With the flags and the id cleared, a second call finds nothing to give back.
  id = 0;
}

// ---- span drivers ----

void BitmapSpanWide(SpanFill& fill, s32 x0, s32 x1, WidePixel* out) {
  const BitmapFillRecord& r = *fill.Bitmap();
  // Without a chosen wide fetcher the output is left untouched.
  if (x1 <= x0 || !r.wide) return;
  SamplePosition pos = SpanStart(fill, x0);
  // The fetchers wrap a repeating bitmap's positions and clamp a clamped one's.
  r.wide(r.sampler, pos, u32(x1 - x0), out);
  if (r.colorTable) r.colorTable->ApplySpan(out, u32(x1 - x0));
}

void BitmapSpanToLine(SpanFill& fill, s32 x0, s32 x1) {
  const BitmapFillRecord& r = *fill.Bitmap();
  const TargetLine& line = fill.renderer->line;
  // Clipping comes before SpanStart, so the source position belongs to the first pixel that is
  // really written.
  x0 = std::max(x0, 0);
  x1 = std::min(x1, line.width);
  if (x1 <= x0) return;
  // The short way writes straight into the row. A colour table works on wide pixels and so forces
  // the buffered way.
  if (r.direct && !r.colorTable) {
    SamplePosition pos = SpanStart(fill, x0);
    r.direct(r.sampler, pos, u32(x1 - x0), line.row + x0);
    return;
  }
  WidePixel buffer[kWideChunk];
  for (s32 x = x0; x < x1;) {
    // A long span goes through the stack buffer in pieces: 500 pixels become 240, 240 and 20. Each
    // piece works out its own source position from x, so no rounding is carried over from the
    // last.
    const s32 n = std::min<s32>(x1 - x, kWideChunk);
    BitmapSpanWide(fill, x, x + n, buffer);
    StoreWideToLine(line, x, x + n, buffer);
    x += n;
  }
}

// The first destination entry stands for x0 and nothing is clipped here; the caller supplies room
// for the whole span.
void BitmapSpanOver(SpanFill& fill, s32 x0, s32 x1, WidePixel* destination) {
  WidePixel buffer[kWideChunk];
  for (s32 x = x0; x < x1;) {
    const s32 n = std::min<s32>(x1 - x, kWideChunk);
    BitmapSpanWide(fill, x, x + n, buffer);
    CompositeOver(buffer, destination + (x - x0), u32(n));
    x += n;
  }
}

void GradientSpanFetch(SpanFill& fill, s32 x0, s32 x1, WidePixel* out) {
  if (x1 <= x0) return;
  GradientSpan(*fill.Gradient(), fill.renderer->squares, x0, x1, fill.renderer->line.y, out);
}

void GradientSpanToLine(SpanFill& fill, s32 x0, s32 x1) {
  const TargetLine& line = fill.renderer->line;
  // A linear gradient whose rows repeat copies the row it made last.
  if (const PackedPixel* row = fill.renderer->gradients.LinearRow(*fill.Gradient(), x0, x1, line.y)) {
    // The row made by the gradient cache begins at x0, so a span starting at -4 is copied from its
    // fifth entry.
    const s32 from = x0 > 0 ? x0 : 0, to = x1 < line.width ? x1 : line.width;
    if (line.row && to > from) std::memcpy(line.row + from, row + (from - x0), size_t(to - from) * sizeof(PackedPixel));
    return;
  }
  WidePixel buffer[kWideChunk];
  for (s32 x = x0; x < x1;) {
    const s32 n = std::min<s32>(x1 - x, kWideChunk);
    GradientSpanFetch(fill, x, x + n, buffer);
    // x0 and x1 are not clipped in this function; storing to the line drops what falls outside it.
    StoreWideToLine(line, x, x + n, buffer);
    x += n;
  }
}

void GradientSpanOver(SpanFill& fill, s32 x0, s32 x1, WidePixel* destination) {
  WidePixel buffer[kWideChunk];
  for (s32 x = x0; x < x1;) {
    const s32 n = std::min<s32>(x1 - x, kWideChunk);
    GradientSpanFetch(fill, x, x + n, buffer);
    CompositeOver(buffer, destination + (x - x0), u32(n));
    x += n;
  }
}

void SolidSpanOver(SpanFill& fill, s32 x0, s32 x1, WidePixel* destination) {
  if (x1 > x0) CompositeSolidOver(fill.color, destination, u32(x1 - x0));
}

// Cuts count to the samples that stay within 0 .. limit - 1 from start, first moving start into
// that range by whole limits where needed. A zero step or an empty range leaves both unchanged.
void ClipRunLength(s32& count, s32& start, s32 step, s32 limit) {
  if (step == 0 || limit <= 0) return;
  const s64 end = s64(start) + s64(count) * step;
  if (step > 0) {
    if (end < limit) return;
    while (start >= limit) start -= limit;
    // Rounds the quotient up: from 2 in steps of 3 below 10 it is (3 + 10 - 2 - 1) / 3 = 3, for
    // the positions 2, 5 and 8.
    count = static_cast<s32>(std::min<s64>(count, (s64(step) + limit - start - 1) / step));
  } else {
    while (start < 0) start += limit;
    if (s64(start) + s64(count) * step >= 0) return;
    // The same downwards: from 7 in steps of -3 it is 9 / 3 = 3, for the positions 7, 4 and 1.
    count = static_cast<s32>(std::min<s64>(count, -((s64(start) - step - 1) / step)));
  }
}

// ---- edge crossings ----

void EdgeToggleBoth(SpanRenderer& renderer, const EdgeCrossing& crossing) {
  // An edge with the same fill on both sides toggles it twice at one x and leaves its inside flag
  // as it was.
  Toggle(renderer, crossing.fill0, crossing.x);
  Toggle(renderer, crossing.fill1, crossing.x);
}

void EdgeToggleFirst(SpanRenderer& renderer, const EdgeCrossing& crossing) {
  Toggle(renderer, crossing.fill0, crossing.x);
}

void EdgeEnter(SpanRenderer& renderer, const EdgeCrossing& crossing) {
  SpanFill* fill = crossing.fill0;
  if (!fill || (fill->flags & SpanFill::kInside)) return;
  Enter(renderer, fill, crossing.x);
  if (!crossing.closing) fill->flags &= ~SpanFill::kInside;
}

// ---- coverage runs ----

CoverageRun* CoverageRun::Split(SpanRenderer& renderer, CoverageRun* run, s32 x) {
  // Both allocations come before any change, so a failure returns null with the run still whole.
  auto* right = static_cast<CoverageRun*>(renderer.AllocateRun());
  if (!right) return nullptr;
  auto* slots = static_cast<SpanFill**>(renderer.AllocateSlots());
  if (!slots) {
    renderer.FreeRun(right);
    return nullptr;
  }
  *right = *run;
  // Copying the run also copied its slot pointer. The right half needs an array of its own, or
  // samples added to one half would show up in the other.
  right->slots = slots;
  std::memcpy(slots, run->slots, sizeof(SpanFill*) * kSlots);
  // Splitting 10 .. 20 at 14 leaves 10 .. 14 in the old run and 14 .. 20 in the new one. Both keep
  // the samples gathered so far, since those covered the whole run.
  right->x0 = static_cast<s16>(x);
  right->next = run->next;
  run->next = right;
  run->x1 = static_cast<s16>(x);
  return right;
}

void CoverageRun::AddSample(CoverageRun* run, SpanFill* top) {
  const u32 sample = run->NextSample() & 3;
  auto advance = [run](u32 count) {
    run->layerCounts[run->NextSample() & 3] = static_cast<u8>(count);
    const u32 largest = std::max(run->LargestCount(), count);
    // One word holds the largest layer count in its upper half and the next sample number in its
    // low byte: sample 0 with two layers leaves 0x20001.
    run->sampleWord = (largest << 16) | ((run->NextSample() + 1) & 0xFF);
  };
  // An empty sample still takes its turn, with zero layers, so later samples keep their own
  // numbers.
  if (!top) {
    advance(0);
    return;
  }
  // Nothing below an opaque, unclipped top fill can show, so the list need not be walked. A solid
  // colour goes into the lane sums and a textured fill into a slot.
  if (!top->clipParent && top->Opaque()) {
    if (top->GetKind() == SpanFill::kSolid) {
      run->sumLow += top->color.low;
      run->sumHigh += top->color.high;
      return;
    }
    if (run->slots[0] && run->slots[0] != top) run->flags |= kSamplesDiffer;
    run->slots[sample] = top;
    run->flags |= kTextured;
    advance(1);
    return;
  }
  u32 layers = 0;
  // Walks down from the top and stops at the first opaque fill. Fills hidden by their clip and
  // mask fills are passed over without ending the walk.
  for (SpanFill* f = top; f; f = f->next) {
    if (Hidden(f) || f->GetKind() == SpanFill::kMask) continue;
    if (!f->Opaque()) run->flags |= kTranslucentMet;
    if (f->Opaque() && f->GetKind() == SpanFill::kSolid) {
      run->sumLow += f->color.low;
      run->sumHigh += f->color.high;
      break;
    }
    // Slots are grouped by layer with four samples each, so sample 2 of layer 1 is slot 6. Layers
    // past the limit all write to the last layer's slot.
    const u32 layer = std::min(layers, kMaxLayers - 1);
    run->slots[sample + 4 * layer] = f;
    if (f->GetKind() != SpanFill::kSolid) run->flags |= kTextured;
    layers = std::min(layers + 1, kMaxLayers);
    if (f->Opaque()) break;
  }
  advance(layers);
}

// ---- render-node manager ----

RenderNodeManager::RenderNodeManager(SpanRenderer* owner) : renderer(owner) {}

// A mask is refused before any capability is looked at. Without smoothing one bit decides for the
// other kinds; with it, solid fills have their own bit and bitmaps and gradients share another.
bool RenderNodeManager::HostDraws(bool smooth, u8 kind) const {
  if (kind == SpanFill::kMask) return false;
  if (!smooth) return capabilities & kHostAntialiasing;
  if (kind == SpanFill::kSolid) return capabilities & kSolidDrawable;
  if (kind == SpanFill::kBitmap || kind == SpanFill::kGradient) return capabilities & kTexturedDrawable;
  return false;
}

void RenderNodeManager::SetSolidColor(u32 rgba) {
  // A texture or texture list left by an earlier fill is detached first, so that the colour is
  // drawn by itself.
  if (drawState.fillTexture) drawState.SetFillTexture(nullptr);
  if (drawState.textureList) drawState.SetTextureList(nullptr, 0);
  Core::SetDrawColor(&drawState, static_cast<u8>(rgba), static_cast<u8>(rgba >> 8), static_cast<u8>(rgba >> 16),
                     static_cast<u8>(rgba >> 24));
  drawState.SetSmoothing(0);
}

bool RenderNodeManager::SetFillFromNode(const SpanFill& fill) {
  switch (fill.GetKind()) {
    case SpanFill::kSolid:
      SetSolidColor(WideToRgba(fill.color));
      return true;
    case SpanFill::kGradient: {
      const GradientFill* g = fill.Gradient();
      const u32 stops = g ? g->stopCount : 0;
      // A gradient with two or more stops has no single colour and is refused, as bitmap fills are
      // by the default case.
      if (stops >= 2) return false;
      // Without stops the colour is opaque black: the high word 0xFF0000 holds alpha 255 and red
      // 0.
      SetSolidColor(stops == 1 ? g->Color(0) : WideToRgba(WidePixel{0, 0xFF0000}));
      return true;
    }
    default:
      return false;
  }
}

bool RenderNodeManager::DrawMaskChain(RenderDevice& device, const SpanFill* chain, bool hasGeometry) {
  if (!hasGeometry) return false;
  // The mask is defined again only when the chain changes, so consecutive shapes under the same
  // chain share one definition.
  if (chain != drawState.renderTarget) {
    drawState.SetRenderTarget(device, chain);
    if (!chain) return true;
    // The mask shapes are drawn plain white, untextured and untransformed. The flush hands this
    // state to the device before the definition begins.
    drawState.SetFillTexture(nullptr);
    drawState.SetTextureList(nullptr, 0);
    drawState.SetBaseColor(0xFFFFFFFF);
    drawState.SetSmoothing(0);
    drawState.SetColorTransform(ColorTransform());
    drawState.Flush(device);
    // The chain's shapes define the mask level by level; their render objects are drawn
    // by the render traversal.
    device.BeginMaskDefinition();
    // The level advances between members and not before the first, so a chain of three makes two
    // calls.
    for (const SpanFill* node = chain; node && node != SpanFill::ClipEnd(); node = node->clipParent)
      if (node != chain) device.NextMaskLevel();
    device.EndMaskDefinition();
  }
  if (chain) drawState.maskWanted = 1;
  return true;
}

void RenderNodeManager::EvictForMemory(RenderDevice& device, bool all) {
  bool shortResources = false, shortHeap = false;
  auto ask = [&] { HostApi::GetMemoryPressure(device.Host(), shortResources, shortHeap); };
  auto stops = [&](const RenderCacheEntry* e) {
    // Both walks end at the first entry that is locked, or that has age 1 unless all is set, and
    // as soon as neither resource is short.
    return !e || (!shortResources && !shortHeap) || e->Age() == RenderCacheEntry::kLocked || (!all && e->Age() == 1);
  };
  auto evict = [&](RenderCacheEntry* e) {
    cache.Evict(e);
    ++evictions;
    // The pressure is asked again after each eviction, so no more is thrown out than needed.
    ask();
  };
  ask();
  for (RenderCacheEntry* e = cache.Head(); !stops(e);) {
    // The next entry is read first because evicting can destroy this one.
    RenderCacheEntry* next = e->Next();
    const u8 kinds = e->memoryKinds & 3;
    // When only one resource is short, the first walk takes just the entries that hold that kind
    // alone; entries that hold both are left to the second walk.
    if ((shortResources && shortHeap) || (shortResources && kinds == RenderCacheEntry::kHostResource) ||
        (shortHeap && kinds == RenderCacheEntry::kHeapVertices))
      evict(e);
    e = next;
  }
  // With both short the first walk already took entries of each kind, and with neither short there
  // is nothing left to do.
  if (shortResources == shortHeap) return;
  const u8 wanted = shortResources ? RenderCacheEntry::kHostResource : RenderCacheEntry::kHeapVertices;
  for (RenderCacheEntry* e = cache.Head(); !stops(e);) {
    RenderCacheEntry* next = e->Next();
    if (e->memoryKinds & wanted) evict(e);
    e = next;
  }
}

void RenderNodeManager::ResetDrawState(RenderDevice& device) {
  drawState.Init();
  // Flushed at once, so the device starts from the same reset state as the draw state.
  drawState.Flush(device);
}

void RenderNodeManager::EndHostFrame(RenderDevice& device) {
  // A mask chain still set from the frame is let go before the cache is trimmed; entries of age 1
  // can be evicted here too.
  drawState.SetRenderTarget(device, nullptr);
  EvictForMemory(device, true);
}

// ---- span renderer ----

SpanRenderer::SpanRenderer(void* inst, void* play, const SpanOps* spanOps, HeapOwner* heapOwner)
    : instance(inst), player(play), ops(spanOps), owner(heapOwner), gradients(heapOwner), nodes(this) {
  BuildSquareTable(squares);
  // A failure here is not final: AllocateFillId asks for the initial size again while the table is
  // empty.
  GrowFillTable(kInitialFills);
}

SpanRenderer::~SpanRenderer() {
  nodes.ReleaseAll();
  MemFree(fillTable);
}

void SpanRenderer::SetBitmapSurface(BitmapSurface* target, const Rect* clip, u8 factor) {
  // A factor of 0 keeps the current one.
  if (factor) subpixelFactor = factor;
  surface = target;
  Rect r;
  r.xmin = r.xmax = r.ymin = r.ymax = 0;
  if (target) {
    pixels = static_cast<u8*>(target->Pixels());
    stride = target->Stride();
    targetFormat = 0;
    bytesPerPixel = 4;
    unpack = ops ? ops->loadLineToWide : nullptr;
    smoothing = 1;
    r.xmax = target->Width();
    r.ymax = target->Height();
    line.width = target->Width();
  }
  // With a surface the clip can only shrink its area. Without one the clip is taken as given, and
  // with neither the rectangle is empty.
  if (clip) {
    if (target) {
      r.xmin = std::max(r.xmin, clip->xmin);
      r.xmax = std::min(r.xmax, clip->xmax);
      r.ymin = std::max(r.ymin, clip->ymin);
      r.ymax = std::min(r.ymax, clip->ymax);
    } else {
      r = *clip;
    }
  }
  clipPixels = r;
  const u32 shift = Shift();
  // The same rectangle in subpixel units: with a shift of 2, pixel 10 becomes 40. The shift is
  // unsigned so that negative edges are well defined.
  clipXMin = s32(u32(r.xmin) << shift);
  clipXMax = s32(u32(r.xmax) << shift);
  clipYMin = s32(u32(r.ymin) << shift);
  clipYMax = s32(u32(r.ymax) << shift);
}

namespace {

// One fill's colour over another, premultiplied, as CompositeOver lays it: the lower one
// keeps (256 - alpha) / 256 of itself.
WidePixel Over(WidePixel top, WidePixel below) {
  // With top alpha 128 and colour 100 over 200 this gives 100 + 100 = 200. The sum is not masked,
  // so the top colour has to be premultiplied.
  const u32 k = 256 - (top.high >> 16);
  return {(((below.low * k) >> 8) & 0x00FF00FFu) + top.low, (((below.high * k) >> 8) & 0x00FF00FFu) + top.high};
}

// The first sample column (centres at j + 0.5 subpixel units) at or after an 8.8 position.
s64 FirstSampleAtOrAfter(s64 x) {
  // Rounds (x - 128) / 256 up: position 128 gives column 0 and 129 gives 1. Division already
  // rounds negative values towards zero, which is up, so -200 gives -1, whose centre is -128.
  const s64 n = x - 128;
  return n >= 0 ? (n + 255) / 256 : -((-n) / 256);
}

}  // namespace

void SpanRenderer::CoverEdges(const Edge* edges, SpanFill* const* fills, u32 count, const RowBitmap* rows,
                              NodeCoverage& out) {
  const s32 S = subpixelFactor ? subpixelFactor : 1;
  // The result is reset before the early returns, so a call with nothing to do leaves empty
  // coverage that counts as complete.
  out.rows.clear();
  out.stacks.clear();
  // A factor of 4 gives 16 samples per pixel, the count that stands for full cover.
  out.samples = u32(S) * u32(S);
  out.complete = true;
  if (!surface || !pixels || !edges || !count) return;
  struct Segment {
    s32 x0, y0, x1, y1;
    u16 fill0, fill1;
    u8 kind;
    s8 winding;
  };
  std::vector<Segment> segments;
  auto add = [&](const Edge& e, s32 x0, s32 y0, s32 x1, s32 y1) {
    // A horizontal segment crosses no sample row.
    if (y0 == y1) return;
    // Segments are stored running downwards. The original direction survives in the winding field,
    // which the winding count needs.
    if (y1 < y0) std::swap(x0, x1), std::swap(y0, y1);
    segments.push_back({x0, y0, x1, y1, e.fill0, e.fill1, e.kind, static_cast<s8>(e.direction)});
  };
  for (const Edge* e = edges; e; e = e->next) {
    if (e->kind > 2) continue;
    if (e->line) {
      add(*e, e->x0, e->y0, e->x1, e->y1);
      continue;
    }
    // A curve in pieces of at most a few units of height.
    const s64 height = std::abs(s64(e->y1) - e->y0) + std::abs(s64(e->x1) - e->x0);
    // The piece count follows the sum of the width and height between the end points: 100 units
    // give 12 pieces, and the count is held to 2 .. 32.
    const s32 pieces = static_cast<s32>(std::clamp<s64>(height / 8, 2, 32));
    s32 px = e->x0, py = e->y0;
    for (s32 i = 1; i <= pieces; ++i) {
      const double t = double(i) / pieces, u = 1 - t;
      const s32 qx = static_cast<s32>(std::lround(u * u * e->x0 + 2 * u * t * e->cx + t * t * e->x1));
      const s32 qy = static_cast<s32>(std::lround(u * u * e->y0 + 2 * u * t * e->cy + t * t * e->y1));
      add(*e, px, py, qx, qy);
      // Each piece starts at the rounded end of the one before, and the last ends on the curve's
      // own end point, so the outline stays closed.
      px = qx, py = qy;
    }
  }
  if (segments.empty()) return;
  const s32 left = std::max(clipPixels.xmin, 0), right = std::min(clipPixels.xmax, surface->Width());
  const s32 top = std::max(clipPixels.ymin, 0), bottom = std::min(clipPixels.ymax, surface->Height());
  if (left >= right || top >= bottom) return;
  s32 segmentTop = segments[0].y0, segmentBottom = segments[0].y1;
  for (const Segment& g : segments) segmentTop = std::min(segmentTop, g.y0), segmentBottom = std::max(segmentBottom, g.y1);
  struct Crossing {
    s64 x;  // 8.8 subpixel units
    u32 segment;
  };
  std::vector<Crossing> crossings;
  // One counter per fill id: a parity bit for toggled fills and a winding number for the others.
  std::vector<s32> state(count, 0);
  std::vector<u16> inside;
  // Finds the index of a list of fill ids already met, so that equal stacks are stored once and
  // covers carry only a number.
  std::map<std::vector<u16>, s32> stackIndex;
  std::vector<NodeCoverage::Cover> covers;
  for (s32 y = top; y < bottom; ++y) {
    // Pixel row y spans subpixel rows y * S to (y + 1) * S; a row that misses all the segments is
    // skipped.
    if (s64(y + 1) * S <= segmentTop || s64(y) * S >= segmentBottom) continue;
    if (rows && !rows->Marked(y)) continue;
    covers.clear();
    s32 lastStack = -1;
    std::vector<u16> lastInside;
    for (s32 k = 0; k < S; ++k) {
      // The sample row through the middle of the sub-row, in doubled units.
      const s64 sy2 = 2 * (s64(y) * S + k) + 1;
      crossings.clear();
      for (u32 i = 0; i < segments.size(); ++i) {
        const Segment& g = segments[i];
        // In doubled units sample rows are odd and segment ends even, so a row never meets a
        // vertex exactly. Row 13.5 is 27, and a segment from 10 to 14 covers 20 up to 28.
        if (sy2 < 2 * s64(g.y0) || sy2 >= 2 * s64(g.y1)) continue;
        // x0 + (sy - y0) (x1 - x0) / (y1 - y0) in 8.8, the quotient split so no product overflows.
        const s64 dy = s64(g.y1) - g.y0, q = (sy2 - 2 * s64(g.y0)) * (s64(g.x1) - g.x0);
        // From (0, 0) to (10, 4) at row 1.5, q is 30 and dy is 4, so x = 7 * 128 + 2 * 128 / 4 =
        // 960, which is 3.75 in 8.8.
        const s64 x = s64(g.x0) * 256 + (q / dy) * 128 + (q % dy) * 128 / dy;
        crossings.push_back({std::clamp<s64>(x, -(s64(1) << 46), s64(1) << 46), i});
      }
      if (crossings.empty()) continue;
      std::sort(crossings.begin(), crossings.end(), [](const Crossing& a, const Crossing& b) { return a.x < b.x; });
      // Each sample row is scanned on its own, starting outside all fills.
      std::fill(state.begin(), state.end(), 0);
      for (size_t c = 0; c < crossings.size(); ++c) {
        const Segment& g = segments[crossings[c].segment];
        auto toggle = [&](u16 id) {
          if (id < count) state[id] ^= 1;
        };
        // Kind 0 has a fill on each side, and crossing it toggles both; with equal fills nothing
        // would change. Kind 1 toggles only the first fill, and kind 2 counts windings.
        if (g.kind == 0) {
          if (g.fill0 != g.fill1) toggle(g.fill0), toggle(g.fill1);
        } else if (g.kind == 1) {
          toggle(g.fill0);
        } else if (g.fill0 < count) {
          // The fill is inside while the count is not zero: two nested outlines of the same
          // direction reach 2, while opposite ones cancel to a hole.
          state[g.fill0] += g.winding < 0 ? -1 : 1;
        }
        if (c + 1 == crossings.size()) break;
        // Sample columns whose centre lies in [this crossing, the next), held to the clip.
        const s64 from = std::max<s64>(FirstSampleAtOrAfter(crossings[c].x), s64(left) * S);
        const s64 to = std::min<s64>(FirstSampleAtOrAfter(crossings[c + 1].x), s64(right) * S);
        // Crossings can lie so close together that no sample centre falls between them.
        if (from >= to) continue;
        inside.clear();
        // Ids are gathered in rising order, which is the order DrawCoverage lays them, higher ids
        // on top. Id 0 stands for no fill.
        for (u32 id = 1; id < count; ++id) {
          if (!state[id] || !fills[id]) continue;
          if (fills[id]->Prepare())
            inside.push_back(static_cast<u16>(id));
          else
            out.complete = false;
        }
        if (inside.empty()) continue;
        // Neighbouring intervals often lie in the same fills, so the last stack is compared before
        // the map is searched.
        if (lastStack < 0 || inside != lastInside) {
          auto [at, made] = stackIndex.try_emplace(inside, static_cast<s32>(out.stacks.size()));
          if (made) out.stacks.push_back(inside);
          lastStack = at->second;
          lastInside = inside;
        }
        // Shares the samples out to their pixels: with a factor of 4, samples 3 to 8 give one to
        // pixel 0, four to pixel 1 and one to pixel 2.
        for (s64 p = from / S; p * S < to; ++p) {
          const u32 n = static_cast<u32>(std::min<s64>(to, (p + 1) * S) - std::max<s64>(from, p * S));
          covers.push_back({s32(p), lastStack, n});
        }
      }
    }
    if (covers.empty()) continue;
    // One cover per pixel and stack, in x order.
    std::sort(covers.begin(), covers.end(), [](const NodeCoverage::Cover& a, const NodeCoverage::Cover& b) {
      return a.x != b.x ? a.x < b.x : a.stack < b.stack;
    });
    NodeCoverage::Row& row = out.rows.emplace_back();
    row.y = y;
    // After sorting, covers of the same pixel and stack from different sample rows are adjacent
    // and add up: at a factor of 4, four full sub-rows make 16.
    for (const NodeCoverage::Cover& c : covers)
      if (!row.covers.empty() && row.covers.back().x == c.x && row.covers.back().stack == c.stack)
        row.covers.back().count += c.count;
      else
        row.covers.push_back(c);
  }
}

u32 SpanRenderer::DrawCoverage(const NodeCoverage& coverage, SpanFill* const* fills, u32 count, s32 dx, s32 dy) {
  if (!surface || !pixels || !fills || !count || coverage.rows.empty()) return 0;
  const s32 left = std::max(clipPixels.xmin, 0), right = std::min(clipPixels.xmax, surface->Width());
  const s32 top = std::max(clipPixels.ymin, 0), bottom = std::min(clipPixels.ymax, surface->Height());
  if (left >= right || top >= bottom) return 0;
  const s32 width = right - left;
  // Keeps the divisions below from dividing by zero.
  const u32 samples = coverage.samples ? coverage.samples : 1;
  // The fills drawn: those present and set up (a fill that cannot be set up draws nothing).
  std::vector<u8> ready(count, 0);
  // Marks each fill used by a stack as ready (1) or not drawable (2), so Prepare is called once
  // per fill here and not once per pixel.
  for (const std::vector<u16>& stack : coverage.stacks)
    for (u16 id : stack)
      if (id < count && !ready[id]) ready[id] = fills[id] && fills[id]->Prepare() ? 1 : 2;
  // Each fill's colours along the row, fetched once per row when a pixel needs them.
  std::vector<std::vector<WidePixel>> colours(count);
  std::vector<s32> fetchedRow(count, -1);
  WidePixel buffer[kWideChunk];
  WidePixel fetched[kWideChunk];
  auto colourAt = [&](u16 id, s32 y, s32 x) -> WidePixel {
    SpanFill& fill = *fills[id];
    // A solid fill needs no row of colours.
    if (fill.GetKind() == SpanFill::kSolid) return fill.color;
    if (fetchedRow[id] != y) {
      // A linear gradient whose rows repeat keeps the row it fetched.
      const bool repeats = fetchedRow[id] >= 0 && fill.GetKind() == SpanFill::kGradient && fill.Gradient() &&
                           LinearRowsRepeat(*fill.Gradient(), left, fetchedRow[id], y);
      // Recorded only after the repeat test, which needs the number of the row fetched before.
      fetchedRow[id] = y;
      if (repeats) return colours[id][x - left];
      std::vector<WidePixel>& row = colours[id];
      row.assign(width, WidePixel{0, 0});
      for (s32 from = left; from < right;) {
        const s32 n = std::min<s32>(right - from, kWideChunk);
        if (fill.GetKind() == SpanFill::kBitmap && fill.Bitmap())
          BitmapSpanWide(fill, from, from + n, fetched);
        else if (fill.GetKind() == SpanFill::kGradient && fill.Gradient())
          GradientSpanFetch(fill, from, from + n, fetched);
        else
          std::fill(fetched, fetched + n, WidePixel{0, 0});
        std::copy(fetched, fetched + n, row.begin() + (from - left));
        from += n;
      }
    }
    return colours[id][x - left];
  };
  u32 written = 0;
  for (const NodeCoverage::Row& row : coverage.rows) {
    const s32 y = row.y + dy;
    // The shift can move rows out of the clip even if they were inside when the coverage was made.
    if (y < top || y >= bottom) continue;
    // The line has to be set before a colour is asked for, because the bitmap and gradient
    // fetchers read the scanline from it.
    line.row = reinterpret_cast<PackedPixel*>(pixels + s64(y) * stride);
    line.y = y;
    line.width = surface->Width();
    const std::vector<NodeCoverage::Cover>& covers = row.covers;
    for (size_t i = 0; i < covers.size();) {
      const s32 x = covers[i].x + dx;
      if (x < left || x >= right) {
        ++i;
        continue;
      }
      // A chunk of neighbouring covered pixels, each with its covers [begin, end).
      size_t at = i;
      s32 end = x;
      // The chunk ends at a gap between covered pixels, at the right edge of the clip or when the
      // buffer is full.
      while (at < covers.size() && covers[at].x + dx == end && end < right && end - x < s32(kWideChunk)) {
        while (at < covers.size() && covers[at].x + dx == end) ++at;
        ++end;
      }
      // The pixels already in the row are loaded first, since the fills are composited over them.
      LoadLineToWide(line, x, end, buffer);
      for (s32 p = x; p < end; ++p) {
        size_t last = i;
        while (last < covers.size() && covers[last].x + dx == p) ++last;
        WidePixel& destination = buffer[p - x];
        auto stackColour = [&](const std::vector<u16>& stack, WidePixel below) {
          for (u16 id : stack)
            if (id < count && ready[id] == 1) below = Over(colourAt(id, y, p), below);
          return below;
        };
        // Compositing each fill directly keeps the rounding of a plain span; averaging first would
        // round once more.
        if (last == i + 1 && covers[i].count == samples) {
          // Wholly inside one stack: each fill laid over what is there, as a span would be.
          destination = stackColour(coverage.stacks[covers[i].stack], destination);
        } else {
          // The samples' mean laid over what is there (over is linear in what lies below).
          u32 sum[4] = {0, 0, 0, 0};
          for (size_t c = i; c < last; ++c) {
            const WidePixel colour = stackColour(coverage.stacks[covers[c].stack], WidePixel{0, 0});
            const u32 n = covers[c].count;
            sum[0] += (colour.low & 0xFFFF) * n;
            sum[1] += (colour.low >> 16) * n;
            sum[2] += (colour.high & 0xFFFF) * n;
            sum[3] += (colour.high >> 16) * n;
          }
          // Samples outside all stacks add nothing to the sum, so they count as transparent. With
          // 8 of 16 samples in opaque white, each lane is (255 * 8 + 8) / 16 = 128.
          const auto mean = [&](u32 lane) { return (sum[lane] + samples / 2) / samples; };
          destination = Over({mean(1) << 16 | mean(0), mean(3) << 16 | mean(2)}, destination);
        }
        i = last;
      }
      StoreWideToLine(line, x, end, buffer);
      written += u32(end - x);
    }
  }
  return written;
}

// Draws once without keeping the coverage; RenderNodes is the way that caches it.
u32 SpanRenderer::FillEdges(const Edge* edges, SpanFill* const* fills, u32 count, const RowBitmap* rows) {
  NodeCoverage coverage;
  CoverEdges(edges, fills, count, rows, coverage);
  return DrawCoverage(coverage, fills, count);
}

bool RowBitmap::Build(const RenderNode* list, u32 shift) {
  s64 top = 0, bottom = 0;
  bool any = false;
  for (const RenderNode* n = list; n; n = n->next)
    for (const Edge* e = n->edges; e; e = e->next) {
      // The control point is included because a curve stays within the hull of its three points.
      // The end row is exclusive, hence the added 1.
      const s64 y0 = std::min({e->y0, e->cy, e->y1}) >> shift, y1 = (std::max({e->y0, e->cy, e->y1}) >> shift) + 1;
      top = any ? std::min(top, y0) : y0;
      bottom = any ? std::max(bottom, y1) : y1;
      any = true;
    }
  m_Words.clear();
  m_Rows = 0;
  // Without edges the bitmap is left empty, and Marked then answers false for each row.
  if (!any) return false;
  m_Top = static_cast<s32>(top);
  // The height is capped so that extreme coordinates cannot ask for an enormous bitmap; rows past
  // the cap stay unmarked.
  m_Rows = static_cast<u32>(std::min<s64>(bottom - top, 1 << 24));
  m_Words.assign((m_Rows + 31) / 32, 0);
  for (const RenderNode* n = list; n; n = n->next)
    for (const Edge* e = n->edges; e; e = e->next) {
      const s64 y0 = (std::min({e->y0, e->cy, e->y1}) >> shift) - m_Top;
      const s64 y1 = std::min<s64>((std::max({e->y0, e->cy, e->y1}) >> shift) - m_Top + 1, m_Rows);
      // One bit per row counted from the top: row 37 is bit 5 of word 1.
      for (s64 y = std::max<s64>(y0, 0); y < y1; ++y) m_Words[y >> 5] |= 1u << (y & 31);
    }
  return true;
}

bool RowBitmap::Marked(s32 row) const {
  const s64 y = s64(row) - m_Top;
  // Rows outside the stored range are answered before the words are read.
  return y >= 0 && y < s64(m_Rows) && (m_Words[y >> 5] >> (y & 31)) & 1;
}

namespace {

// A node's outline: a hash of its edges relative to their top-left corner (kinds, fill
// ids and windings included) and of which of its fills are present, the corner (target
// units) and the pixel bounds.
struct NodeOutline {
  u64 shape = 0xCBF29CE484222325ull;
  s32 originX = 0, originY = 0;
  Rect bounds;
};

NodeOutline OutlineOf(const RenderNode& node, u32 shift) {
  NodeOutline o;
  bool first = true;
  s32 xmax = 0, ymax = 0;
  for (const Edge* e = node.edges; e; e = e->next) {
    // The control point counts towards the corner, so the corner can lie outside the drawn curve.
    // It only has to move along with the shape.
    const s32 x0 = std::min({e->x0, e->cx, e->x1}), y0 = std::min({e->y0, e->cy, e->y1});
    const s32 x1 = std::max({e->x0, e->cx, e->x1}), y1 = std::max({e->y0, e->cy, e->y1});
    o.originX = first ? x0 : std::min(o.originX, x0);
    o.originY = first ? y0 : std::min(o.originY, y0);
    xmax = first ? x1 : std::max(xmax, x1);
    ymax = first ? y1 : std::max(ymax, y1);
    first = false;
  }
  auto mix = [&](u64 v) {
    for (int i = 0; i < 8; ++i) o.shape = (o.shape ^ ((v >> (8 * i)) & 0xFF)) * 0x100000001B3ull;
  };
  for (const Edge* e = node.edges; e; e = e->next) {
    // Needs the corner from the first walk. Relative coordinates give the same hash to a shape
    // wherever it stands, and the unsigned casts keep a negative half from spilling into the
    // other.
    mix(u64(u32(e->x0 - o.originX)) | u64(u32(e->y0 - o.originY)) << 32);
    mix(u64(u32(e->cx - o.originX)) | u64(u32(e->cy - o.originY)) << 32);
    mix(u64(u32(e->x1 - o.originX)) | u64(u32(e->y1 - o.originY)) << 32);
    mix(u64(e->fill0) | u64(e->fill1) << 16 | u64(e->line) << 32 | u64(e->kind) << 40 | u64(e->direction) << 48);
  }
  // Only the presence of a fill enters the hash, not its colour or kind, so a recoloured node can
  // keep its coverage, which stores ids alone.
  for (u32 id = 0; id < node.fillCount; ++id) mix(node.fills[id] ? id : ~u64(0));
  if (!first) {
    // Pixel bounds with an exclusive right and bottom edge, as Within compares them with the clip.
    o.bounds.xmin = o.originX >> shift;
    o.bounds.ymin = o.originY >> shift;
    o.bounds.xmax = (xmax >> shift) + 1;
    o.bounds.ymax = (ymax >> shift) + 1;
  }
  return o;
}

bool Within(const Rect& r, const Rect& clip) {
  return r.xmin >= clip.xmin && r.ymin >= clip.ymin && r.xmax <= clip.xmax && r.ymax <= clip.ymax;
}

bool SameRect(const Rect& a, const Rect& b) {
  return a.xmin == b.xmin && a.xmax == b.xmax && a.ymin == b.ymin && a.ymax == b.ymax;
}

}  // namespace

NodeRenderObject::NodeRenderObject(SpanRenderer* owner, const void* nodeKey)
    : RenderCacheEntry(owner ? &owner->nodes.cache : nullptr, 1), renderer(owner), key(nodeKey) {
  // Coverage counts as heap memory, so EvictForMemory picks these entries when the heap is short.
  memoryKinds = kHeapVertices;
}

void NodeRenderObject::ReleaseResource() {
  coverage = NodeCoverage();
  tableFills.clear();
  if (renderer && key) {
    // The entry is erased only if it still names this object; another object kept under the same
    // key stays findable.
    auto at = renderer->nodes.objects.find(key);
    if (at != renderer->nodes.objects.end() && at->second == this) renderer->nodes.objects.erase(at);
  }
}

NodeRenderObject* RenderNodeManager::CachedObject(const void* key) const {
  if (!key) return nullptr;
  auto at = objects.find(key);
  return at == objects.end() ? nullptr : at->second;
}

NodeRenderObject* RenderNodeManager::BuildRenderObject(const RenderNode& node, const RowBitmap* rows) {
  if (!node.edges || !node.fills || !renderer) return nullptr;
  // The old object goes first, so that the key never leads to two objects.
  if (NodeRenderObject* old = CachedObject(node.key)) cache.Evict(old);
  void* memory = MemAlloc(nullptr, nullptr, sizeof(NodeRenderObject), 0, 0);
  if (!memory) return nullptr;
  auto* object = ::new (memory) NodeRenderObject(renderer, node.key);
  renderer->CoverEdges(node.edges, node.fills, node.fillCount, rows, object->coverage);
  const NodeOutline outline = OutlineOf(node, renderer->Shift());
  object->shape = outline.shape;
  object->originX = outline.originX;
  object->originY = outline.originY;
  object->bounds = outline.bounds;
  // The clip and the factor are kept because the coverage holds only for them; RenderNodes
  // compares both before it reuses the object.
  object->clip = renderer->clipPixels;
  object->factor = renderer->subpixelFactor;
  // Coverage cut off by the clip lacks the pixels a move would bring into view, so only an object
  // wholly inside can be moved later.
  object->inside = Within(outline.bounds, renderer->clipPixels);
  // Lists the ids of fills registered in this renderer's table, which is how DropFillObject finds
  // the objects built from a fill. Comparing the pointer rejects an id that belongs to another
  // fill.
  for (u32 id = 1; id < node.fillCount; ++id)
    if (const SpanFill* f = node.fills[id]; f && f->id && renderer->FillById(f->id) == f)
      object->tableFills.push_back(f->id);
  // Coverage missing a fill that could not be set up is drawn once and made again.
  if (node.key && object->coverage.complete) {
    // From here the cache owns the object. One that is not added stays the caller's to delete,
    // which RenderNodes settles with IsCached.
    object->deleteOnEvict = 1;
    cache.Add(object);
    objects[node.key] = object;
  }
  return object;
}

void RenderNodeManager::OffsetRenderObjects(const RenderNode* list, s32 dx, s32 dy) {
  if (!renderer) return;
  const u32 shift = renderer->Shift();
  for (const RenderNode* n = list; n; n = n->next) {
    NodeRenderObject* o = CachedObject(n->key);
    if (!o) continue;
    for (NodeCoverage::Row& row : o->coverage.rows) {
      // Coverage, corner and bounds move together, so the next comparison in RenderNodes sees the
      // object at its new place.
      row.y += dy;
      for (NodeCoverage::Cover& c : row.covers) c.x += dx;
    }
    o->originX += s32(u32(dx) << shift);
    o->originY += s32(u32(dy) << shift);
    o->bounds.xmin += dx, o->bounds.xmax += dx;
    o->bounds.ymin += dy, o->bounds.ymax += dy;
    // Once an object has left the clip it stays marked as cut until it is built again.
    o->inside = o->inside && Within(o->bounds, o->clip);
  }
}

void RenderNodeManager::DropFillObject(const SpanFill& fill) {
  if (!fill.id) return;
  // Collected first and evicted afterwards, because ReleaseResource erases from the map being
  // walked.
  std::vector<NodeRenderObject*> built;
  for (const auto& [key, o] : objects)
    if (std::find(o->tableFills.begin(), o->tableFills.end(), fill.id) != o->tableFills.end()) built.push_back(o);
  for (NodeRenderObject* o : built) cache.Evict(o);
}

void RenderNodeManager::ReleaseNodes(RenderNode* list) {
  for (RenderNode* n = list; n; n = n->next) {
    if (n->ownsEdges)
      for (Edge* e = const_cast<Edge*>(n->edges); e;) {
        // The successor is read before the edge can be freed. Edges without a block of their own
        // are only unlinked.
        Edge* next = e->next;
        if (e->ownBlock) MemFree(e);
        e = next;
      }
    // Cleared so that the node is neither drawn nor freed a second time.
    n->edges = nullptr;
    n->ownsEdges = false;
  }
}

bool SurfaceHasPixels(const BitmapSurface* surface) {
  return surface && (surface->LockCount() > 0 || surface->Pixels());
}

bool SpanRenderer::RenderNodes(RenderNode* list) {
  if (!SurfaceHasPixels(surface) || !pixels) return false;
  // Each object drawn is stamped with this number, from which EvictUndrawnNodeObjects tells the
  // idle ones.
  const u32 pass = ++nodePass;
  const u32 shift = Shift();
  const s32 S = subpixelFactor ? subpixelFactor : 1;
  struct Plan {
    RenderNode* node;
    NodeRenderObject* object;
    s32 dx, dy;  // pixels the kept object moves by
  };
  std::vector<Plan> plans;
  std::vector<RenderNode> rebuilt;
  // Objects whose node's geometry changed are evicted; a node whose edges only moved by
  // whole pixels, within the clip before and after, keeps its object moved.
  for (RenderNode* n = list; n; n = n->next) {
    if (!n->edges || !n->fills) continue;
    NodeRenderObject* o = nodes.CachedObject(n->key);
    Plan plan{n, nullptr, 0, 0};
    if (o) {
      const NodeOutline outline = OutlineOf(*n, shift);
      const s32 ux = outline.originX - o->originX, uy = outline.originY - o->originY;
      const bool same = o->factor == subpixelFactor && SameRect(o->clip, clipPixels) && o->shape == outline.shape;
      const bool moves = ux || uy;
      // A move keeps the object only if it is whole pixels in both directions: with a factor of 4
      // a shift of 8 units is 2 pixels, while a shift of 6 would change which samples are hit and
      // needs new coverage.
      if (same && (!moves || (ux % S == 0 && uy % S == 0 && o->inside && Within(outline.bounds, clipPixels)))) {
        plan.object = o;
        plan.dx = ux / S;
        plan.dy = uy / S;
      } else {
        nodes.cache.Evict(o);
      }
    }
    if (!plan.object) {
      // The node is copied so that the copies can be linked together without touching the caller's
      // list.
      rebuilt.push_back(*n);
    }
    plans.push_back(plan);
  }
  // The rows the rebuilt nodes' edges touch.
  for (size_t i = 0; i + 1 < rebuilt.size(); ++i) rebuilt[i].next = &rebuilt[i + 1];
  RowBitmap rows;
  // If no rows were marked the builder gets a null pointer and looks at every row.
  const bool marked = !rebuilt.empty() && rows.Build(rebuilt.data(), shift);
  bool ok = true;
  u32 written = 0;
  for (const Plan& plan : plans) {
    NodeRenderObject* o = plan.object;
    if (o) {
      // Locked while in use; the matching Release follows after drawing.
      o->Lock();
      if (plan.dx || plan.dy) {
        // The copy is cut off from its successors, so only this node's object moves.
        RenderNode one = *plan.node;
        one.next = nullptr;
        nodes.OffsetRenderObjects(&one, plan.dx, plan.dy);
        ++nodeObjectsMoved;
      } else {
        ++nodeObjectsReused;
      }
    } else {
      o = nodes.BuildRenderObject(*plan.node, marked ? &rows : nullptr);
      // Out of memory ends the drawing, but what was drawn stays and the nodes' edges are still
      // released below.
      if (!o) {
        ok = false;
        break;
      }
      ++nodeObjectsBuilt;
    }
    // Plans follow the list, so later nodes are laid over earlier ones.
    written += DrawCoverage(o->coverage, plan.node->fills, plan.node->fillCount);
    o->pass = pass;
    // A cached object lives on for the next frame; one kept out of the cache ends here.
    if (o->IsCached())
      o->Release();
    else
      delete o;
  }
  nodes.ReleaseNodes(list);
  if (written) drawnThisFrame = 1;
  return ok;
}

void SpanRenderer::EvictUndrawnNodeObjects() {
  std::vector<NodeRenderObject*> idle;
  // An object is idle if it was not drawn since the previous call. With that call at pass 5, an
  // object last drawn in pass 4 goes and one from pass 7 stays.
  for (const auto& [key, o] : nodes.objects)
    if (o->pass <= evictedPass && !o->IsLocked()) idle.push_back(o);
  for (NodeRenderObject* o : idle) nodes.cache.Evict(o);
  evictedPass = nodePass;
}

void SpanRenderer::BeginFrame() {
  frameCounters[0] = frameCounters[1] = 0;
  drawnThisFrame = 0;
  layerCounter = 0;
}

void SpanRenderer::EndFrame() {
  // A frame that drew nothing does not age the cache, so objects do not grow old while the picture
  // stands still.
  if (drawnThisFrame) {
    nodes.cache.Age();
    BeginFrame();
  }
  frameEnded = 1;
}

bool SpanRenderer::GrowFillTable(u32 count) {
  const u32 old = fillTableLength;
  const u32 length = old + count;
  // The length must fit in 16 bits, as ids and free links do.
  if (count == 0 || length > 0xFFFF) return false;
  auto* grown = static_cast<Keel::uptr*>(MemAlloc(&owner, nullptr, length * sizeof(Keel::uptr), 0, 0));
  if (!grown) return false;
  // Entry 0 is never handed out, so only the entries from 1 on are carried over.
  if (old > 1) std::memcpy(grown + 1, fillTable + 1, (old - 1) * sizeof(Keel::uptr));
  grown[0] = 0;
  const u32 first = old == 0 ? 1 : old;
  // Links the new entries into a chain that ends at the old free list: a first table of 4 chains
  // 1, 2 and 3.
  for (u32 i = first; i < length; ++i) grown[i] = i + 1 < length ? i + 1 : freeHead;
  MemFree(fillTable);
  fillTable = grown;
  fillTableLength = static_cast<u16>(length);
  freeHead = static_cast<u16>(first);
  freeCount = static_cast<u16>(freeCount + length - first);
  return true;
}

u16 SpanRenderer::AllocateFillId(SpanFill* fill) {
  fill->id = 0;
  if (freeCount == 0 && !GrowFillTable(fillTableLength == 0 ? kInitialFills : kFillGrowth)) return 0;
  const u16 id = freeHead;
  // The free entry holds the next free id, so it must be read before the fill's address overwrites
  // it.
  freeHead = static_cast<u16>(fillTable[id]);
  fillTable[id] = reinterpret_cast<Keel::uptr>(fill);
  --freeCount;
  fill->id = id;
  return id;
}

void SpanRenderer::ReleaseFillId(u16 id) {
  // An entry of 0xFFFF or less is already free. Linking it in again would make a loop in the free
  // list.
  if (id == 0 || id >= fillTableLength || fillTable[id] <= 0xFFFF) return;
  fillTable[id] = freeHead;
  freeHead = id;
  ++freeCount;
}

SpanFill* SpanRenderer::FillById(u32 id) const {
  if (id == 0 || id >= fillTableLength) return nullptr;
  // Free entries hold the next free id, never an address.
  const Keel::uptr entry = fillTable[id];
  return entry > 0xFFFF ? reinterpret_cast<SpanFill*>(entry) : nullptr;
}

void SpanRenderer::RenderLayer(SpanFill* const* fills, u32 count, SpanFill* clipParent) {
  for (u32 i = 0; i < count; ++i) {
    fills[i]->clipParent = clipParent;
    // The layer number sits above the 16 bits of the id, so a later layer sorts over an earlier
    // one, and within a layer the higher id wins: layer 2 with id 5 is 0x20005.
    fills[i]->layer = layerCounter | fills[i]->id;
  }
  if (count) drawnThisFrame = 1;
  layerCounter += 0x10000;
}

void SpanRenderer::ScaleMatrix(const Matrix& source, Matrix& destination) const {
  if (subpixelFactor == 1) {
    destination = source;
    return;
  }
  // Scales by one over the factor: a shift of 2 gives a quarter.
  Matrix::Scale(source, kFixedOne >> Shift(), destination);
}

void SpanRenderer::FlushTo(s32 x) {
  const s32 old = currentX;
  lastFlushX = old;
  currentX = x;
  // With one sample per pixel no coverage runs are gathered; only the position moves.
  if (subpixelFactor == 1) return;
  CoverageRun* run = currentRun;
  while (run && run->x1 <= old) run = run->next;
  if (!run) {
    currentRun = nullptr;
    return;
  }
  // The part of the run before the old position already has its sample, so it is split off and
  // left alone.
  if (run->x0 < old) {
    CoverageRun* right = CoverageRun::Split(*this, run, old);
    if (!right) return;
    run = right;
  }
  while (run && run->x0 < x) {
    // With a run 0 .. 20 and a flush from 5 to 12, the piece 5 .. 12 gets the sample and 12 .. 20
    // becomes the current run for the next flush.
    if (run->x1 > x) {
      CoverageRun* right = CoverageRun::Split(*this, run, x);
      CoverageRun::AddSample(run, active);
      currentRun = right;
      return;
    }
    CoverageRun::AddSample(run, active);
    run = run->next;
  }
  currentRun = run;
}

void* SpanRenderer::AllocateRun() { return MemAlloc(&owner, nullptr, sizeof(CoverageRun), 0, 0); }

void SpanRenderer::FreeRun(void* run) { MemFree(run); }

void* SpanRenderer::AllocateSlots() {
  void* slots = MemAlloc(&owner, nullptr, sizeof(SpanFill*) * CoverageRun::kSlots, 0, 0);
  // AddSample tests the first slot for null to see whether the samples differ, so the slots have
  // to start empty.
  if (slots) std::memset(slots, 0, sizeof(SpanFill*) * CoverageRun::kSlots);
  return slots;
}

}  // namespace Wisp
