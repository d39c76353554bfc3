// Drawing into script bitmaps: a span renderer of the draw's own is bound to the
// bitmap's surface (the clip rectangle, subpixel factor 4) and fills edges into it. A
// bitmap source is one quadrilateral with a bitmap fill; a display object's shapes are
// built into edges under the draw matrix (its own placement and colour transform left
// out) and filled with their solid colours; what a script drew into a sprite is replayed
// the same way, its bitmap fills sampling their bitmaps' current pixels. Nothing of the player's render state is
// touched, so nothing needs restoring.
#include <algorithm>
#include <cmath>
#include <vector>

#include "wisp/core/displaylist.h"
#include "wisp/core/displayobject.h"
#include "wisp/core/movieclip.h"
#include "wisp/core/shapereader.h"
#include "wisp/display/bitmap.h"
#include "wisp/display/bitmapdata.h"
#include "wisp/display/drawinglist.h"
#include "wisp/display/renderdata.h"
#include "wisp/render/edgebuilder.h"
#include "wisp/render/gradientfill.h"
#include "wisp/runtime/memory.h"

namespace Wisp {

namespace {

constexpr u8 kSubpixel = 4;

s32 Clamp32(double v) { return static_cast<s32>(std::clamp(std::round(v), -2147483648.0, 2147483647.0)); }

// The pixels a twips rectangle covers (outward), clipped to the clip and the surface.
SurfaceRect ChangedArea(const Rect& twips, const SurfaceRect& clip, const BitmapSurface& surface) {
  if (twips.IsEmpty()) return SurfaceRect::Empty();
  const SurfaceRect r{static_cast<s32>(std::floor(twips.xmin / 20.0)), static_cast<s32>(std::ceil(twips.xmax / 20.0)),
                      static_cast<s32>(std::floor(twips.ymin / 20.0)), static_cast<s32>(std::ceil(twips.ymax / 20.0))};
  return SurfaceRect::Intersect(SurfaceRect::Intersect(r, clip), surface.Bounds());
}

// The state matrix of a draw: the twips matrix in subpixel units (one pixel = 20 twips).
Matrix SubpixelState(const Matrix& m) {
  const double k = double(kSubpixel) / 20;
  return {Clamp32(m.a * k), Clamp32(m.b * k), Clamp32(m.c * k), Clamp32(m.d * k), Clamp32(m.tx * k),
          Clamp32(m.ty * k)};
}

// Binds a draw's span renderer to the target surface, clipped to the draw's rectangle (kept
// in clipRect, which must outlive the draw) at the draw's subpixel factor.
void BindToSurface(SpanRenderer& renderer, BitmapSurface& target, const SurfaceRect& clip, Rect& clipRect) {
  clipRect.xmin = clip.left;
  clipRect.xmax = clip.right;
  clipRect.ymin = clip.top;
  clipRect.ymax = clip.bottom;
  renderer.SetBitmapSurface(&target, &clipRect, kSubpixel);
}

// Draws the source bitmap's pixels through the matrix into the target, the source seen as
// a bitmap character (a 32-bit pixel store over its pixels, one pixel 20 twips); false when
// nothing could be set up.
bool DrawBitmapQuad(BitmapSurface& target, Context* context, const BitmapData& source, const Matrix& matrix,
                    const SurfaceRect& clip, bool smoothing) {
  BitmapStore character;
  if (!character.InitForBitmapData(context, source.Width(), source.Height(),
                                   static_cast<u8*>(source.surface->Pixels()), source.transparent != 0,
                                   source.transparent != 0))
    return false;
  SpanOps ops;
  ops.Install();
  SpanRenderer renderer(nullptr, nullptr, &ops, context ? context->Owner() : nullptr);
  Rect clipRect;
  BindToSurface(renderer, target, clip, clipRect);
  renderer.BeginFrame();

  BitmapRecord bitmap;
  bitmap.format = character.kind;
  bitmap.pixels = character.Pixels();
  bitmap.stride = character.stride;
  bitmap.width = character.width;
  bitmap.height = character.height;
  BitmapFillRecord record;
  record.bitmap = &bitmap;
  record.flags = BitmapFillRecord::kClamp | (smoothing ? 0 : BitmapFillRecord::kNeverSmooth);
  // Source pixels to target pixels, both 16.16: the linear part as given, the translation
  // from twips.
  const Matrix forward{matrix.a, matrix.b, matrix.c, matrix.d, Clamp32(matrix.tx * 65536.0 / 20),
                       Clamp32(matrix.ty * 65536.0 / 20)};
  Matrix::Invert(forward, record.inverse);
  SpanFill fill;
  fill.record = &record;
  fill.SetKind(SpanFill::kBitmap);
  fill.flags |= SpanFill::kTranslucent;
  fill.Init(renderer);
  if (!fill.id) {
    character.Release();
    return false;
  }

  // The corners: the character's pixels to twips, then the draw matrix, then subpixels.
  const s32* m = character.matrix;
  const Matrix toTwips{m[0], m[1], m[2], m[3], m[4], m[5]};
  Matrix placed;
  Matrix::Concat(toTwips, matrix, placed);
  const s32 w = character.width, h = character.height;
  const Point corners[4] = {{0, 0}, {w, 0}, {w, h}, {0, h}};
  Point points[4];
  for (u32 i = 0; i < 4; ++i) {
    Point twips;
    Matrix::TransformPoint(placed, corners[i], twips);
    points[i] = {Clamp32(twips.x * double(kSubpixel) / 20), Clamp32(twips.y * double(kSubpixel) / 20)};
  }
  Edge edges[4];
  if (MakeQuadEdges(points, fill.id, edges)) {
    std::vector<SpanFill*> table(fill.id + 1u, nullptr);
    table[fill.id] = &fill;
    renderer.FillEdges(edges, table.data(), static_cast<u32>(table.size()));
  }
  fill.Release();
  character.Release();
  return true;
}

// A script bitmap's word for a style colour (red low, alpha high), premultiplied, as the
// wide pixel a solid fill lays over.
WidePixel StyleColour(u32 colour) {
  const u32 r = colour & 0xFF, g = (colour >> 8) & 0xFF, b = (colour >> 16) & 0xFF, a = colour >> 24;
  const u32 word = Premultiply(0xFF000000u | r << 16 | g << 8 | b, a);
  return WidePixel::FromPacked(word);
}

// A style colour (red low, alpha high) under a colour transform: each channel times its
// 8.8 multiplier plus its add term, held to 0..255.
u32 TransformStyleColour(u32 colour, const ColorTransform& t) {
  if (t.IsIdentity()) return colour;
  u32 out = 0;
  for (u32 i = 0; i < 4; ++i) {
    const s32 c = static_cast<s32>((colour >> (8 * i)) & 0xFF);
    const s32 v = ((c * t.channels[i].multiplier) >> 8) + t.channels[i].add;
    out |= static_cast<u32>(v < 0 ? 0 : v > 255 ? 255 : v) << (8 * i);
  }
  return out;
}

// What a script drew into a sprite, replayed under the state: colour fills and line colours
// (gradients by their first stop) under the colour transform, bitmap fills sampling their
// bitmaps (not colour transformed).
void FillDrawing(SpanRenderer& renderer, DisplayObject& o, const Matrix& state, const ColorTransform& color) {
  Context* context = o.owner ? o.owner->GetContext() : nullptr;
  HeapOwner* heap = context ? context->Owner() : nullptr;
  EdgeBuilder builder(heap, nullptr), stroker(heap, nullptr);
  stroker.subpixel = stroker.minimumWidth = kSubpixel;
  SpanFill* records = nullptr;
  u32 index = 1;
  const bool built = o.drawing->BuildGeometry(state, 0, false, builder, stroker, records, index, nullptr, kSubpixel);
  Edge* fillEdges = builder.TakeEdges();
  Edge* strokeEdges = stroker.TakeEdges();
  if (built && index < 0xFFFF) {
    std::vector<SpanFill> solids(index);
    std::vector<SpanFill*> table(index, nullptr);
    for (SpanFill* f = records; f; f = f->next) {
      if (!f->id || f->id >= index) continue;
      if (f->GetKind() == SpanFill::kBitmap) {
        f->renderer = &renderer;
        table[f->id] = f;
        continue;
      }
      // The record's colour: 16-bit blue, green, red, alpha as red low, alpha high.
      u32 colour = (f->color.high & 0xFF) | (f->color.low >> 16 & 0xFF) << 8 | (f->color.low & 0xFF) << 16 |
                   (f->color.high >> 16 & 0xFF) << 24;
      if (f->GetKind() == SpanFill::kGradient && f->Gradient()) {
        const GradientFill& g = *f->Gradient();
        colour = g.stopCount ? g.Color(0) : 0xFF000000u;
      } else if (f->GetKind() != SpanFill::kSolid) {
        continue;
      }
      SpanFill& solid = solids[f->id];
      solid.renderer = &renderer;
      solid.SetKind(SpanFill::kSolid);
      solid.flags |= SpanFill::kTranslucent | SpanFill::kSetUp;
      solid.color = StyleColour(TransformStyleColour(colour, color));
      table[f->id] = &solid;
    }
    renderer.FillEdges(fillEdges, table.data(), static_cast<u32>(table.size()));
    renderer.FillEdges(strokeEdges, table.data(), static_cast<u32>(table.size()));
  }
  EdgeBuilder::FreeEdges(fillEdges);
  EdgeBuilder::FreeEdges(strokeEdges);
  FreeFills(records);
}

// One shape object's edges under the state, filled with its styles' solid colours under
// the colour transform (gradients by their first colour; bitmap fills are not drawn).
void FillObject(SpanRenderer& renderer, DisplayObject& o, const Matrix& state, const ColorTransform& color) {
  Character* c = o.character;
  if (c && o.drawing &&
      (c->kind == Character::kSprite || c->kind == Character::kLoadedMovie || c->kind == Character::kLevelPlaceholder))
    FillDrawing(renderer, o, state, color);
  if (!c || (c->kind != Character::kShape && c->kind != Character::kMorph && c->kind != Character::kText)) return;
  o.FreeRenderData();
  if (!o.BuildRenderData(state, true) || !o.edges) {
    o.FreeRenderData();
    return;
  }
  std::vector<SpanFill> fills;
  std::vector<u32> indices;
  std::vector<WidePixel> colours;
  u32 highest = 0;
  if (c->kind == Character::kShape && c->data) {
    ShapeReader reader(c->root, c->data, 0, c->length, c->tagCode, &state);
    if (reader.ReadStyles()) {
      auto take = [&](const StyleRecord* style) {
        if (!style || !style->index) return;
        const u32 kind = style->flags >> 4;
        if (kind == 1) return;
        const u32 colour = kind == 2 && style->gradient.count ? style->gradient.colours[0] : style->colour;
        indices.push_back(style->index);
        colours.push_back(StyleColour(TransformStyleColour(colour, color)));
        highest = std::max(highest, style->index);
      };
      for (u32 i = 1; i <= reader.FillCount() && i < reader.FillSlots().size(); ++i) take(reader.FillSlots()[i]);
      for (const LineSlot& line : reader.LineSlots()) take(line.style);
    }
  }
  if (!indices.empty() && highest < 0xFFFF) {
    fills.resize(indices.size());
    std::vector<SpanFill*> table(highest + 1, nullptr);
    for (size_t i = 0; i < indices.size(); ++i) {
      fills[i].renderer = &renderer;
      fills[i].SetKind(SpanFill::kSolid);
      fills[i].flags |= SpanFill::kTranslucent | SpanFill::kSetUp;
      fills[i].color = colours[i];
      table[indices[i]] = &fills[i];
    }
    renderer.FillEdges(o.edges, table.data(), static_cast<u32>(table.size()));
  }
  o.FreeRenderData();
}

}  // namespace

u32 MakeQuadEdges(const Point corners[4], u16 fill, Edge edges[4]) {
  u32 n = 0;
  for (u32 j = 0; j < 4; ++j) {
    Point p = corners[j], q = corners[(j + 1) & 3];
    if (p.y == q.y) continue;
    Edge& e = edges[n];
    e = Edge{};
    e.direction = p.y < q.y ? 1 : 0xFF;
    if (q.y < p.y) std::swap(p, q);
    e.x0 = p.x;
    e.y0 = p.y;
    e.x1 = q.x;
    e.y1 = q.y;
    e.cx = (p.x + q.x) / 2;
    e.cy = (p.y + q.y) / 2;
    e.line = 1;
    e.kind = 1;
    e.fill0 = fill;
    e.fill1 = 0;
    if (n) edges[n - 1].next = &e;
    ++n;
  }
  return n;
}

s32 BitmapData::DrawBitmap(const BitmapData& source, const Matrix& matrix, const SurfaceRect& clip, bool smoothing) {
  if (!IsValid() || !surface->Pixels() || !source.IsValid() || !source.surface->Pixels()) return 0;
  Rect bounds;
  Matrix::TransformRect(matrix, Rect{0, source.Width() * 20, 0, source.Height() * 20}, bounds);
  const SurfaceRect area = ChangedArea(bounds, clip, *surface);
  // A bitmap drawn into itself reads a copy taken before the draw.
  BitmapData* copy = &source == this ? CreateClone(context, source) : nullptr;
  const BitmapData& from = copy ? *copy : source;
  if (&source == this && (!copy || !copy->IsValid())) {
    if (copy) copy->Release(nullptr);
    return 0;
  }
  if (!area.IsEmpty()) {
    if (from.transparent == transparent) {
      DrawBitmapQuad(*surface, context, from, matrix, area, smoothing);
    } else {
      // Across transparencies the source is drawn into a cleared bitmap of its own
      // transparency and this bitmap's size, then copied over the changed area.
      BitmapData* temporary = Create(context, Width(), Height(), from.transparent, 0);
      if (temporary && temporary->IsValid()) {
        DrawBitmapQuad(*temporary->surface, context, from, matrix, area, smoothing);
        surface->CopyFrom(*temporary->surface, temporary->transparent, transparent, area, area.left, area.top);
      }
      if (temporary) temporary->Release(nullptr);
    }
  }
  if (copy) copy->Release(nullptr);
  NotifyChanged(area);
  lastChange = area;
  return 0;
}

s32 BitmapData::DrawDisplayObject(DisplayObject& object, const Matrix& matrix, const SurfaceRect& clip) {
  if (!IsValid() || !surface->Pixels()) return 0;
  const Matrix savedMatrix = object.transform.matrix;
  const ColorTransform savedColor = object.transform.color;
  const u8 savedFlags = object.flags;
  object.transform.matrix.SetIdentity();
  object.transform.color.Reset();
  object.flags |= DisplayObject::kVisible;
  const Rect bounds = object.GetBounds();
  SurfaceRect area = SurfaceRect::Empty();
  if (!bounds.IsEmpty()) {
    Rect placed;
    Matrix::TransformRect(matrix, bounds, placed);
    area = ChangedArea(placed, clip, *surface);
    SpanOps ops;
    ops.Install();
    SpanRenderer renderer(nullptr, nullptr, &ops, context ? context->Owner() : nullptr);
    Rect clipRect;
    BindToSurface(renderer, *surface, clip, clipRect);
    renderer.BeginFrame();
    // The subtree in child order, each object under the draw matrix with the placements
    // and colour transforms of the objects below the drawn one.
    struct Entry {
      DisplayObject* o;
      Matrix world;
      ColorTransform color;
    };
    std::vector<Entry> stack{{&object, matrix, ColorTransform()}};
    while (!stack.empty()) {
      const Entry e = stack.back();
      stack.pop_back();
      FillObject(renderer, *e.o, SubpixelState(e.world), e.color);
      e.o->Invalidate();
      std::vector<DisplayObject*> children;
      for (DisplayObject* child = e.o->firstChild; child; child = child->next)
        if (child->flags & DisplayObject::kVisible) children.push_back(child);
      for (auto it = children.rbegin(); it != children.rend(); ++it) {
        Entry next{*it, Matrix(), ColorTransform()};
        Matrix::Concat((*it)->transform.matrix, e.world, next.world);
        ColorTransform::Concat(e.color, (*it)->transform.color, next.color);
        stack.push_back(next);
      }
    }
    NotifyChanged(area);
  }
  object.transform.matrix = savedMatrix;
  object.transform.color = savedColor;
  object.flags = savedFlags;
  object.Invalidate();
  lastChange = area;
  return 0;
}

}  // namespace Wisp
