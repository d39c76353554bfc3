#include "wisp/display/softwareframe.h"

#include <memory>
#include <utility>
#include <vector>

#include "wisp/core/bitmapsurface.h"
#include "wisp/core/displayobject.h"
#include "wisp/core/movieclip.h"
#include "wisp/core/shapereader.h"
#include "wisp/display/bitmap.h"
#include "wisp/render/gradientfill.h"
#include "wisp/render/spanrenderer.h"
#include "wisp/runtime/memory.h"

namespace Wisp {
namespace {

// The fills of one node and the records they point at, all owned here.
struct NodeFills {
  std::vector<std::unique_ptr<SpanFill>> fills;
  std::vector<std::unique_ptr<GradientFill>> gradients;
  std::vector<std::unique_ptr<BitmapFillRecord>> bitmapFills;
  std::vector<std::unique_ptr<BitmapRecord>> bitmaps;
  std::vector<SpanFill*> table;
  // Fills of the object's drawing lent to the frame's renderer: the renderer they belong
  // to and whether they were set up before.
  struct Lent {
    SpanFill* fill;
    SpanRenderer* owner;
    bool setUp;
  };
  std::vector<Lent> lent;

  ~NodeFills() {
    for (auto& f : fills) f->Release();
    // A lent fill goes back to its renderer without what the frame's renderer set up for
    // it (a gradient's ramp lives in that renderer's cache, which may not outlive it).
    for (const Lent& l : lent) {
      SpanFill& f = *l.fill;
      if (!l.setUp && (f.flags & SpanFill::kSetUp)) {
        if (f.GetKind() == SpanFill::kGradient && f.Gradient() && f.renderer)
          f.renderer->gradients.Remove(f.Gradient());
        if (f.GetKind() == SpanFill::kBitmap && f.Bitmap()) {
          MemFree(f.Bitmap()->colorTable);
          f.Bitmap()->colorTable = nullptr;
        }
        f.flags &= ~SpanFill::kSetUp;
      }
      f.renderer = l.owner;
    }
  }
  void Put(u32 id, SpanFill* fill) {
    if (id >= 0xFFFF) return;
    if (table.size() <= id) table.resize(id + 1, nullptr);
    table[id] = fill;
  }
};

WidePixel PremultipliedColour(u32 colour) {
  const u32 r = colour & 0xFF, g = (colour >> 8) & 0xFF, b = (colour >> 16) & 0xFF, a = colour >> 24;
  return WidePixel::FromPacked(Premultiply(0xFF000000u | r << 16 | g << 8 | b, a));
}

SpanFill& NewFill(SpanRenderer& renderer, NodeFills& out, SpanFill::Kind kind, bool translucent) {
  out.fills.push_back(std::make_unique<SpanFill>());
  SpanFill& f = *out.fills.back();
  f.renderer = &renderer;
  f.SetKind(kind);
  if (translucent) f.flags |= SpanFill::kTranslucent;
  return f;
}

// A bitmap character's pixels as a fill's source, or null for a bitmap without software
// pixels of a kind the fetchers read.
BitmapRecord* SourceOf(const Character& character, NodeFills& out) {
  const BitmapStore* store = character.store.get();
  if (!store || !store->Pixels()) return nullptr;
  if (store->kind != kBitmapPalette && store->kind != kBitmapRgb565 && store->kind != kBitmapArgb &&
      store->kind != kBitmapRgb666)
    return nullptr;
  auto source = std::make_unique<BitmapRecord>();
  source->format = store->kind;
  source->pixels = store->Pixels();
  source->stride = store->stride;
  source->width = store->width;
  source->height = store->height;
  if (store->kind == kBitmapPalette && store->palette) {
    u32 count = 0;
    std::memcpy(&count, store->palette, 4);
    source->palette = reinterpret_cast<const PackedPixel*>(store->palette + 4);
    source->paletteCount = count < 256 ? count : 256;
  }
  out.bitmaps.push_back(std::move(source));
  return out.bitmaps.back().get();
}

// The fill of one style (its colour under the colour transform), entered under its index.
void AddStyleFill(SpanRenderer& renderer, StyleRecord style, const Matrix& world, const ColorTransform& colour,
                  NodeFills& out, SoftwareFrameCounts& counts) {
  if (!style.index) return;
  ShapeReader::PrepareStyle(style, world, colour, renderer.subpixelFactor);
  const u32 kind = style.flags >> 4;
  if (kind == 2) {
    auto gradient = std::make_unique<GradientFill>();
    const u8 type = static_cast<u8>(style.fillType);
    gradient->type = type == 0x12 ? GradientFill::kRadial : type == 0x13 ? GradientFill::kFocalRadial : GradientFill::kLinear;
    gradient->spread = style.gradient.spread;
    gradient->stopCount = static_cast<u8>(std::min<u32>(style.gradient.count, kMaxGradientStops));
    bool translucent = (style.flags & StyleRecord::kBlend) != 0;
    for (u32 i = 0; i < gradient->stopCount; ++i) {
      const u32 c = colour.ApplyToColour(style.gradient.colours[i]);
      gradient->ratios[i] = style.gradient.ratios[i];
      for (u32 k = 0; k < 4; ++k) gradient->colors[i][k] = static_cast<u8>(c >> (8 * k));
      translucent = translucent || (c >> 24) != 255;
    }
    gradient->sourceColors = &gradient->colors[0][0];
    gradient->matrix = style.raster;
    SpanFill& f = NewFill(renderer, out, SpanFill::kGradient, translucent);
    f.record = gradient.get();
    out.gradients.push_back(std::move(gradient));
    out.Put(style.index, &f);
    ++counts.gradients;
    ++counts.fills;
    return;
  }
  if (kind == 1 && style.bitmap) {
    BitmapRecord* source = SourceOf(*style.bitmap, out);
    if (!source) return;
    auto record = std::make_unique<BitmapFillRecord>();
    record->bitmap = source;
    record->inverse = style.raster;
    // Fill types 0x41 and 0x43 clamp at the bitmap's edges; 0x42 and 0x43 are never smoothed.
    record->flags = static_cast<u8>(((style.fillType & 1) ? BitmapFillRecord::kClamp : 0) |
                                    ((style.fillType & 2) ? BitmapFillRecord::kNeverSmooth : 0));
    SpanFill& f = NewFill(renderer, out, SpanFill::kBitmap, (style.flags & StyleRecord::kBlend) != 0);
    f.record = record.get();
    out.bitmapFills.push_back(std::move(record));
    out.Put(style.index, &f);
    ++counts.bitmaps;
    ++counts.fills;
    return;
  }
  if (kind != 0) return;
  SpanFill& f = NewFill(renderer, out, SpanFill::kSolid, true);
  f.color = PremultipliedColour(colour.ApplyToColour(style.colour));
  f.flags |= SpanFill::kSetUp;
  out.Put(style.index, &f);
  ++counts.fills;
}

// The fills of what a script drew into the object: solid colours under the transform,
// bitmap fills as made.
void AddDrawingFills(SpanRenderer& renderer, const DisplayObject& o, const ColorTransform& colour, NodeFills& out,
                     SoftwareFrameCounts& counts) {
  for (SpanFill* f = o.fills; f; f = f->next) {
    if (!f->id) continue;
    if (f->GetKind() == SpanFill::kBitmap || f->GetKind() == SpanFill::kGradient) {
      out.lent.push_back({f, f->renderer, (f->flags & SpanFill::kSetUp) != 0});
      f->renderer = &renderer;
      out.Put(f->id, f);
      ++counts.fills;
      continue;
    }
    if (f->GetKind() != SpanFill::kSolid) continue;
    // The record's colour: wide lanes blue, green, red, alpha as a word, red low.
    const u32 word = (f->color.high & 0xFF) | (f->color.low >> 16 & 0xFF) << 8 | (f->color.low & 0xFF) << 16 |
                     (f->color.high >> 16 & 0xFF) << 24;
    SpanFill& solid = NewFill(renderer, out, SpanFill::kSolid, true);
    solid.color = PremultipliedColour(colour.ApplyToColour(word));
    solid.flags |= SpanFill::kSetUp;
    out.Put(f->id, &solid);
    ++counts.fills;
  }
}

}  // namespace

bool DrawFrameInSoftware(SpanRenderer& renderer, const DisplayObject& root, SoftwareFrameCounts* counts) {
  if (!SurfaceHasPixels(renderer.surface)) return false;
  SoftwareFrameCounts local;
  SoftwareFrameCounts& c = counts ? *counts : local;
  struct Entry {
    const DisplayObject* object;
    ColorTransform colour;
  };
  std::vector<Entry> stack;
  std::vector<const DisplayObject*> children;
  for (const DisplayObject* child = root.firstChild; child; child = child->next) children.push_back(child);
  for (size_t i = children.size(); i-- > 0;) {
    Entry e{children[i], ColorTransform()};
    ColorTransform::Concat(ColorTransform(), children[i]->transform.color, e.colour);
    stack.push_back(e);
  }
  // Nodes and their fills, kept until the list is drawn.
  std::vector<std::unique_ptr<NodeFills>> owned;
  std::vector<RenderNode> nodes;
  while (!stack.empty()) {
    const Entry e = stack.back();
    stack.pop_back();
    const DisplayObject& o = *e.object;
    if (!o.IsVisibleInTree()) continue;
    if (o.clipDepth) {
      ++c.masks;
      continue;
    }
    if (o.edges && o.character) {
      auto fills = std::make_unique<NodeFills>();
      const Character& ch = *o.character;
      if (ch.kind == Character::kShape && ch.data) {
        ShapeReader reader(ch.root, ch.data, 0, ch.length, ch.tagCode, &o.WorldMatrix());
        if (reader.ReadStyles()) {
          for (u32 i = 1; i <= reader.FillCount() && i < reader.FillSlots().size(); ++i)
            if (const StyleRecord* style = reader.FillSlots()[i])
              AddStyleFill(renderer, *style, o.WorldMatrix(), e.colour, *fills, c);
          for (const LineSlot& line : reader.LineSlots())
            if (line.style) AddStyleFill(renderer, *line.style, o.WorldMatrix(), e.colour, *fills, c);
        }
      }
      if (o.drawing) AddDrawingFills(renderer, o, e.colour, *fills, c);
      if (!fills->table.empty()) {
        RenderNode node;
        node.edges = o.edges;
        node.fills = fills->table.data();
        node.fillCount = static_cast<u32>(fills->table.size());
        node.key = &o;
        nodes.push_back(node);
        owned.push_back(std::move(fills));
        ++c.nodes;
      }
    }
    children.clear();
    for (const DisplayObject* child = o.firstChild; child; child = child->next) children.push_back(child);
    for (size_t i = children.size(); i-- > 0;) {
      Entry next{children[i], ColorTransform()};
      ColorTransform::Concat(e.colour, children[i]->transform.color, next.colour);
      stack.push_back(next);
    }
  }
  for (size_t i = 0; i + 1 < nodes.size(); ++i) nodes[i].next = &nodes[i + 1];
  const bool drawn = renderer.RenderNodes(nodes.empty() ? nullptr : nodes.data()) || nodes.empty();
  // Objects that left the tree (or stopped drawing) give their cached coverage back.
  renderer.EvictUndrawnNodeObjects();
  return drawn;
}

}  // namespace Wisp
