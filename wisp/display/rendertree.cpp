#include "wisp/display/rendertree.h"

#include <algorithm>
#include <vector>

#include "wisp/core/displaylist.h"
#include "wisp/core/displayobject.h"
#include "wisp/core/movieclip.h"
#include "wisp/core/scriptobject.h"
#include "wisp/core/shapereader.h"
#include "wisp/core/value.h"
#include "wisp/display/maskedges.h"
#include "wisp/display/trapezoidemitter.h"
#include "wisp/port/hostapi.h"
#include "wisp/port/hostrender.h"
#include "wisp/port/renderdevice.h"
#include "wisp/render/spanrenderer.h"

namespace Wisp {

u8 BlendModeToHost(u8 mode) {
  static const u8 kHost[16] = {0, 0, 1, 2, 3, 4, 5, 8, 6, 7, 9, 10, 11, 12, 13, 14};
  return mode < 16 ? kHost[mode] : 14;
}

// The per-frame state of the walk: where it draws and the fill setup of the mesh draws.
struct RenderTraversal::Frame : MeshFillSetup {
  Frame(SpanRenderer& r, RenderDevice& d) : renderer(r), device(d) {}
  // The object's colour transform goes to the draw state with its first fill set; its
  // other fills find it there.
  bool SetFill(const StyleRecord& style) override {
    const bool set =
        ApplyFillStyle(renderer, device, style, colorPending ? &color : nullptr, counts->fills, context);
    if (set) colorPending = false;
    return set;
  }

  SpanRenderer& renderer;
  RenderDevice& device;
  ColorTransform color;  // the world colour transform of the object being drawn
  bool colorPending = false;
  TraversalCounts* counts = nullptr;
  const RenderContext* context = nullptr;  // whose host textured fills are set up through
  u32 drawsBefore = 0;
  u32 verticesBefore = 0;
};

// The edge path's vertex sets of one object: per fill of its render data, kept while the
// edges keep their shape (compared relative to the first edge, so moved edges are found).
struct RenderTraversal::EdgeMesh {
  struct Fill {
    u16 id = 0;
    StyleRecord style;
    MeshBufferList list;
  };
  ~EdgeMesh() {
    for (Fill& f : fills) f.list.Release();
  }
  u64 shape = 0;
  u32 count = 0;
  const Character* character = nullptr;  // whose styles the fills took (a morph's at the ratio)
  u16 ratio = 0;
  Point origin;
  std::vector<Fill> fills;
  u32 lastUse = 0;
};

namespace {

// The edges' shape relative to the first edge's start (FNV-1a over coordinates and fills),
// following the list through `next` or, for a sweep list, through `sweep`.
u64 EdgeShape(const Edge* edges, u32& count, Edge* Edge::*link = &Edge::next) {
  u64 h = 14695981039346656037ull;
  auto mix = [&h](s64 v) {
    for (u32 b = 0; b < 8; ++b) h = (h ^ ((u64(v) >> (8 * b)) & 0xFF)) * 1099511628211ull;
  };
  count = 0;
  const s32 ox = edges ? edges->x0 : 0, oy = edges ? edges->y0 : 0;
  for (const Edge* e = edges; e; e = e->*link, ++count) {
    for (s32 v : {e->x0 - ox, e->y0 - oy, e->cx - ox, e->cy - oy, e->x1 - ox, e->y1 - oy}) mix(v);
    mix(s64(e->fill0) | s64(e->fill1) << 16 | s64(e->kind) << 32 | s64(e->line) << 40);
  }
  return h;
}

// The fill and line styles of the object's character by their edge ids (a morph's at its
// ratio), without the object's colour transform: the host applies that.
bool ReadEdgeStyles(const DisplayObject& o, std::vector<StyleRecord>& out) {
  const Character& c = *o.character;
  ShapeReader reader(c.root, c.data, 0, c.length, c.tagCode, nullptr);
  if (c.kind == Character::kMorph) {
    const u32 offset = reader.Reader().ReadU32();
    reader.Reader().SetEnd(static_cast<u32>(std::min<u64>(u64(reader.Reader().Position()) + offset, c.length)));
    reader.SetMorphRatio(o.ratio);
    if (!reader.ReadMorphStyles()) return false;
  } else if (!reader.ReadStyles()) {
    return false;
  }
  auto keep = [&out](const StyleRecord* style) {
    if (!style || !style->index) return;
    if (out.size() < style->index) out.resize(style->index);
    out[style->index - 1] = *style;
  };
  for (u32 i = 1; i <= reader.FillCount() && i < reader.FillSlots().size(); ++i) keep(reader.FillSlots()[i]);
  for (u32 i = 1; i <= reader.LineCount() && i < reader.LineSlots().size(); ++i) keep(reader.LineSlots()[i].style);
  return true;
}

// The edges' bounds into bounds (a curve lies within its control points); the number of
// edges.
u32 IncludeEdges(Rect& bounds, const Edge* edges, Edge* Edge::*link = &Edge::next) {
  u32 count = 0;
  for (const Edge* e = edges; e; e = e->*link, ++count) {
    bounds.IncludePoint(Point{e->x0, e->y0});
    bounds.IncludePoint(Point{e->x1, e->y1});
    if (!e->line) bounds.IncludePoint(Point{e->cx, e->cy});
  }
  return count;
}

// A mask's and its subtree's edges into bounds; their number.
u32 IncludeMaskEdges(Rect& bounds, const DisplayObject& mask, u32 depth) {
  u32 count = IncludeEdges(bounds, mask.edges);
  if (depth < RenderTraversal::kMaxDepth)
    for (const DisplayObject* child = mask.firstChild; child; child = child->next)
      count += IncludeMaskEdges(bounds, *child, depth + 1);
  return count;
}

}  // namespace

// The mask-layer mesh of a mask object, kept while its collected edges keep their shape.
struct RenderTraversal::MaskMesh {
  u64 shape = 0;
  u32 count = 0;
  Point origin;
  MaskLayerMesh mesh;
  u32 lastUse = 0;
};

RenderTraversal::RenderTraversal() = default;

RenderTraversal::~RenderTraversal() { Release(); }

void RenderTraversal::Release() {
  m_LastShape = nullptr;
  m_LastCache = nullptr;
  m_Caches.clear();
  for (MeshBufferList& list : m_Transient) list.Release();
  m_Transient.clear();
  m_EdgeMeshes.clear();
  m_MaskMeshes.clear();
}

bool RenderTraversal::DrawEdges(Frame& frame, const DisplayObject& o) {
  ++m_Counts.edgeShapes;
  // A failed build keeps nothing of what it made: the next frame builds again.
  if (!o.edges && !const_cast<DisplayObject&>(o).BuildRenderData(o.WorldMatrix(), false)) {
    const_cast<DisplayObject&>(o).FreeRenderData();
    m_EdgeMeshes.erase(&o);
    return false;
  }
  if (!o.edges) return true;
  u32 count = 0;
  const u64 shape = EdgeShape(o.edges, count);
  std::unique_ptr<EdgeMesh>& mesh = m_EdgeMeshes[&o];
  if (mesh && (mesh->shape != shape || mesh->count != count || mesh->character != o.character ||
               mesh->ratio != o.ratio))
    mesh.reset();
  if (!mesh) {
    auto made = std::make_unique<EdgeMesh>();
    made->shape = shape;
    made->count = count;
    made->character = o.character;
    made->ratio = o.ratio;
    made->origin = {o.edges->x0, o.edges->y0};
    std::vector<StyleRecord> styles;
    if (!ReadEdgeStyles(o, styles)) {
      m_EdgeMeshes.erase(&o);
      ++m_Counts.meshes.failed;
      return false;
    }
    std::vector<u16> ids;
    for (const Edge* e = o.edges; e; e = e->next)
      for (u16 f : {e->fill0, e->fill1})
        if (f && std::find(ids.begin(), ids.end(), f) == ids.end()) ids.push_back(f);
    made->fills.resize(ids.size());
    // Every fill is swept first; the rows where any of them has a strip top or trapezoid
    // bottom then split the trapezoids beside a second fill, so that neighbouring fills
    // meet on the same vertices. The sweep clips far edges in place: it works on copies,
    // the render data stays.
    struct Swept {
      std::vector<Edge> copies;
      std::unique_ptr<Tessellator> tessellator;
      MeshStrip* strips = nullptr;
    };
    std::vector<Swept> swept(ids.size());
    std::vector<MeshStrip*> all;
    const ScratchArena::Mark mark = m_Scratch.GetMark();
    for (size_t i = 0; i < ids.size(); ++i) {
      EdgeMesh::Fill& fill = made->fills[i];
      fill.id = ids[i];
      if (ids[i] <= styles.size()) fill.style = styles[ids[i] - 1];
      Swept& w = swept[i];
      for (const Edge* e = o.edges; e; e = e->next)
        if (e->fill0 == fill.id || e->fill1 == fill.id) w.copies.push_back(*e);
      Edge* sweep = nullptr;
      for (Edge& e : w.copies) {
        e.next = nullptr;
        e.stepper = nullptr;
        e.sweep = sweep;
        sweep = &e;
      }
      w.tessellator = std::make_unique<Tessellator>(&m_Context, &m_Scratch);
      w.strips = MeshBufferList::Tessellate(m_Context, *w.tessellator, sweep, fill.style.flags >> 4);
      if (w.strips) all.push_back(w.strips);
    }
    RowMask rows;
    bool ok = BuildRowMask(all.data(), static_cast<u32>(all.size()), m_Scratch, rows);
    for (size_t i = 0; i < ids.size() && ok; ++i) {
      EdgeMesh::Fill& fill = made->fills[i];
      if (swept[i].strips)
        ok = fill.list.BuildFromStrips(m_Context, nullptr, swept[i].strips, all.size() > 1 ? &rows : nullptr,
                                       fill.style.flags >> 4);
      m_Counts.edgeMeshes += fill.list.first != nullptr;
    }
    m_Scratch.Release(mark);
    // A sweep that failed leaves its fill without sets, like one that found nothing: sets
    // for no fill at all are not kept, so that the next frame tries again.
    bool any = false;
    for (const EdgeMesh::Fill& fill : made->fills) any = any || fill.list.first;
    if (!any) ok = false;
    if (!ok) {
      m_EdgeMeshes.erase(&o);
      ++m_Counts.meshes.failed;
      return false;
    }
    ++m_Counts.meshes.built;
    mesh = std::move(made);
  }
  mesh->lastUse = m_Frame;
  // Edges moved since the sets were made draw them translated by as much.
  const f32 dx = static_cast<f32>(s64(o.edges->x0) - mesh->origin.x);
  const f32 dy = static_cast<f32>(s64(o.edges->y0) - mesh->origin.y);
  m_Counts.edgeShifted += dx != 0 || dy != 0;
  MovieHost* host = m_Context.host;
  bool ok = true;
  for (EdgeMesh::Fill& fill : mesh->fills) {
    if (!fill.list.first) continue;
    if (!frame.SetFill(fill.style)) {
      ++m_Counts.meshes.skippedFills;
      continue;
    }
    // A textured fill's texture matrix maps twips: the vertices (device units, moved by
    // the translation) are taken back through the inverse world matrix for it.
    const u32 kind = fill.style.flags >> 4;
    const bool textured = kind == 1 || kind == 2;
    if (textured) {
      Matrix inverse;
      Matrix::Invert(o.WorldMatrix(), inverse);
      HostApi::SelectMatrixStack(host, 1);
      HostApi::PushMatrix(host);
      HostApi::MultiplyMatrix(host, inverse.a * kFromFixed, inverse.b * kFromFixed, inverse.c * kFromFixed,
                              inverse.d * kFromFixed, static_cast<f32>(inverse.tx), static_cast<f32>(inverse.ty));
      if (dx != 0 || dy != 0) HostApi::Translate(host, dx, dy, 0);
    }
    HostApi::SelectMatrixStack(host, 0);
    HostApi::PushMatrix(host);
    if (dx != 0 || dy != 0) HostApi::Translate(host, dx, dy, 0);
    ++m_Counts.meshes.meshesDrawn;
    for (const MeshBufferList::Buffer* b = fill.list.first; b; b = b->next) {
      ++m_Counts.meshes.draws;
      m_Counts.meshes.vertices += b->count;
    }
    ok = fill.list.Draw() && ok;
    HostApi::PopMatrix(host);
    if (textured) {
      HostApi::SelectMatrixStack(host, 1);
      HostApi::PopMatrix(host);
      HostApi::SelectMatrixStack(host, 0);
    }
  }
  if (!ok) ++m_Counts.meshes.failed;
  return ok;
}

ShapeMeshCache* RenderTraversal::FindCache(const Character* shape) const {
  const auto at = m_Caches.find(shape);
  return at == m_Caches.end() ? nullptr : at->second.get();
}

void RenderTraversal::RenderFrame(SpanRenderer& renderer, RenderDevice& device, const DisplayObject& root,
                                  u32 subpixel, TextBatch* batch) {
  ++m_Frame;
  m_Batch = batch;
  m_Context.subpixel = static_cast<u8>(subpixel == 2 || subpixel == 4 ? subpixel : 1);
  m_Context.scratch = &m_Scratch;
  m_Context.host = device.Host();
  m_Context.device = &device;
  m_Context.nodes = &renderer.nodes;
  Frame frame(renderer, device);
  frame.counts = &m_Counts;
  frame.context = &m_Context;
  frame.drawsBefore = m_Counts.meshes.draws;
  frame.verticesBefore = m_Counts.meshes.vertices;
  m_Clip.SetMaximal();
  m_Clipped = false;
  // The surface the renderer is bound to (the host's target: its size, no pixels of its own)
  // gives the visible area, its clip in device units.
  m_Visible = Rect{renderer.clipXMin, renderer.clipXMax, renderer.clipYMin, renderer.clipYMax};
  m_HasVisible = renderer.surface && m_Visible.xmax > m_Visible.xmin && m_Visible.ymax > m_Visible.ymin;
  renderer.BeginFrame();
  renderer.nodes.ResetDrawState(device);
  ++m_Counts.frames;
  ++m_Counts.fills.frames;
  u32 nodes = 0;
  RenderChildren(frame, root, ColorTransform(), 1, 0, nodes);
  const_cast<DisplayObject&>(root).nodeCount = static_cast<u16>(nodes);
  renderer.nodes.EndHostFrame(device);
  renderer.gradients.ReleaseTextures();
  renderer.EndFrame();
  m_Batch = nullptr;
  // The frame has gone to the host: the vertex sets made for it alone go.
  for (MeshBufferList& list : m_Transient) list.Release();
  m_Transient.clear();
  m_Counts.lastDraws = m_Counts.meshes.draws - frame.drawsBefore;
  m_Counts.lastVertices = m_Counts.meshes.vertices - frame.verticesBefore;
  Age();
}

// Shapes not drawn for a while give their meshes back; the edge path's sets go with the
// first frame that did not draw their object (it may be gone).
void RenderTraversal::Age() {
  m_LastShape = nullptr;
  m_LastCache = nullptr;
  std::vector<const Character*> idle;
  for (const auto& [shape, cache] : m_Caches)
    if (m_Frame - cache->lastUse > kIdleFrames) idle.push_back(shape);
  for (const Character* shape : idle) ReleaseCharacterHelper(shape);
  for (auto at = m_EdgeMeshes.begin(); at != m_EdgeMeshes.end();)
    at = !at->second || at->second->lastUse != m_Frame ? m_EdgeMeshes.erase(at) : std::next(at);
  for (auto at = m_MaskMeshes.begin(); at != m_MaskMeshes.end();)
    at = !at->second || at->second->lastUse != m_Frame ? m_MaskMeshes.erase(at) : std::next(at);
}

// The render data of a mask and its subtree into the mask's one layer (masks are not
// stroked: outline edges are left out).
bool RenderTraversal::CollectMask(MaskEdgeCollector& collector, const DisplayObject& o, u32 depth) {
  if (depth >= kMaxDepth) {
    ++m_Counts.tooDeep;
    return true;
  }
  const Character* c = o.character;
  if (((c && c->data) || o.drawing) && !o.edges &&
      !const_cast<DisplayObject&>(o).BuildRenderData(o.WorldMatrix(), false)) {
    const_cast<DisplayObject&>(o).FreeRenderData();
    return false;
  }
  for (Edge* e = o.edges; e; e = e->next)
    if (e->kind != 2 && !collector.AddEdge(e)) return false;
  for (const DisplayObject* child = o.firstChild; child; child = child->next)
    if (!CollectMask(collector, *child, depth + 1)) return false;
  return true;
}

bool RenderTraversal::DefineMask(Frame& frame, const DisplayObject& mask, Rect& bounds) {
  ++m_Counts.masks;
  MaskLayer layer;
  layer.depth = mask.clipDepth;
  MaskEdgeCollector collector(
      m_Context, nullptr, [](void* user, u16) { return static_cast<MaskLayer*>(user); }, &layer);
  // Without edges the mask masks nothing: the layer draws unmasked. So does a clip-depth
  // mask without children whose render data has no stencil fill (a drawn sprite's strokes
  // are listed before its stencil).
  const bool collected = CollectMask(collector, mask, 0);
  bool stencil = mask.firstChild || !mask.clipDepth;
  for (const SpanFill* f = mask.fills; f && !stencil; f = f->next) stencil = f->GetKind() == SpanFill::kMask;
  if (!collected || !layer.edges || !stencil) {
    m_MaskMeshes.erase(&mask);
    return false;
  }
  u32 count = 0;
  const u64 shape = EdgeShape(layer.edges, count, &Edge::sweep);
  const Point origin{layer.edges->x0, layer.edges->y0};
  // The layer's bounds (a curve lies within its control points) become the clip of what it
  // masks; the mesh itself is cut to the clip it is drawn in.
  bounds.SetEmpty();
  IncludeEdges(bounds, layer.edges, &Edge::sweep);
  const Rect& clip = m_Clip;
  std::unique_ptr<MaskMesh>& entry = m_MaskMeshes[&mask];
  if (entry && (entry->shape != shape || entry->count != count || !entry->mesh.InsideClip(clip))) entry.reset();
  if (!entry) {
    auto made = std::make_unique<MaskMesh>();
    made->shape = shape;
    made->count = count;
    made->origin = origin;
    if (!made->mesh.Build(m_Context, layer, clip)) {
      ++m_Counts.meshes.failed;
      m_MaskMeshes.erase(&mask);
      return false;
    }
    ++m_Counts.maskMeshes;
    entry = std::move(made);
  } else if (origin.x != entry->origin.x || origin.y != entry->origin.y) {
    // The mask's edges only moved: its mesh moves with them.
    entry->mesh.Translate(static_cast<f32>(s64(origin.x) - entry->origin.x),
                          static_cast<f32>(s64(origin.y) - entry->origin.y));
    entry->origin = origin;
    ++m_Counts.maskMoved;
  }
  entry->lastUse = m_Frame;
  // The mask is defined by coverage alone: opaque white, no colour transform.
  frame.renderer.nodes.SetSolidColor(0xFFFFFFFF);
  frame.renderer.nodes.drawState.SetColorTransform(ColorTransform());
  frame.renderer.nodes.drawState.Flush(frame.device);
  frame.colorPending = true;
  frame.device.BeginMaskDefinition();
  for (const MeshBufferList::Buffer* b = entry->mesh.List().first; b; b = b->next) {
    ++m_Counts.meshes.draws;
    m_Counts.meshes.vertices += b->count;
  }
  const bool ok = entry->mesh.Draw();
  frame.device.EndMaskDefinition();
  if (!ok) return false;
  frame.device.BeginMasking();
  return true;
}

bool RenderTraversal::DrawDrawing(Frame& frame, DisplayObject& o) {
  if (!o.BuildRenderData(o.WorldMatrix(), false)) return false;
  if (!o.edges) return true;
  const bool text = o.character && o.character->kind == Character::kText;
  ++(text ? m_Counts.staticTexts : m_Counts.drawnSprites);
  return DrawFills(frame, o.edges, o.fills, text ? m_Counts.textFills : m_Counts.drawnFills);
}

bool RenderTraversal::DrawFills(Frame& frame, Edge* edges, const SpanFill* fills, u32& drawn) {
  bool ok = true;
  for (const SpanFill* fill = fills; fill; fill = fill->next) {
    // The fill's own edges as a sweep list.
    Edge* own = nullptr;
    for (Edge* e = edges; e; e = e->next)
      if (e->fill0 == fill->id || e->fill1 == fill->id) {
        e->stepper = nullptr;
        e->copied = 0;
        e->sweep = own;
        own = e;
      }
    if (!own) continue;
    // The record as the mesh draws' fill setup reads it: red low, alpha high.
    StyleRecord style;
    const u32 red = fill->color.high & 0xFF, alpha = fill->color.high >> 16;
    const u32 green = fill->color.low >> 16, blue = fill->color.low & 0xFF;
    style.colour = red | green << 8 | blue << 16 | alpha << 24;
    style.flags = StyleRecord::kBlend | StyleRecord::kHasFill;
    if (fill->GetKind() == SpanFill::kGradient && fill->Gradient()) {
      const GradientFill& g = *fill->Gradient();
      style.flags |= 0x20;
      style.gradient.count = std::min<u32>(g.stopCount, 15);
      for (u32 i = 0; i < style.gradient.count; ++i) {
        style.gradient.ratios[i] = g.ratios[i];
        style.gradient.colours[i] = g.Color(i);
      }
    } else if (fill->GetKind() == SpanFill::kMask) {
      style.colour = 0xFFFFFFFF;  // a mask layer's shape: only its coverage counts
    } else if (fill->GetKind() != SpanFill::kSolid) {
      continue;  // bitmaps are not sampled here
    }
    const ScratchArena::Mark mark = m_Scratch.GetMark();
    MeshBufferList& list = m_Transient.emplace_back();
    const bool built = list.BuildFromEdges(m_Context, nullptr, own, style.flags >> 4);
    m_Scratch.Release(mark);
    if (!built) {
      ok = false;
      continue;
    }
    if (list.first && frame.SetFill(style)) {
      ++drawn;
      for (const MeshBufferList::Buffer* b = list.first; b; b = b->next) {
        ++m_Counts.meshes.draws;
        m_Counts.meshes.vertices += b->count;
      }
      ok = list.Draw() && ok;
    }
  }
  return ok;
}

// The object's own blend mode, else the one it inherits, into the draw state.
void RenderTraversal::SetBlend(Frame& frame, const DisplayObject& o) {
  const u8 blend = BlendModeToHost(o.blendMode ? o.blendMode : o.inheritedBlend);
  if (frame.renderer.nodes.drawState.blend != blend) {
    frame.renderer.nodes.drawState.blend = blend;
    frame.renderer.nodes.drawState.dirty |= DrawState::kDirtyBlend;
  }
}

void RenderTraversal::ClipTo(const Rect& bounds) {
  Rect::Intersect(m_Clip, bounds, m_Clip);
  m_Clipped = true;
}

bool RenderTraversal::DrawContent(Frame& frame, const DisplayObject& o, const ColorTransform& color) {
  // Content wholly outside the visible area is not drawn; the children are walked still.
  const Character* own = o.character;
  const bool shaped =
      own && own->data &&
      (own->kind == Character::kShape || own->kind == Character::kMorph || own->kind == Character::kText);
  const bool content = o.drawing || o.textField || shaped;
  if (m_HasVisible && content && !o.worldBounds.IsEmpty() && !Rect::Overlaps(o.worldBounds, m_Visible)) {
    ++m_Counts.offStage;
    return true;
  }
  // Inside a mask layer, content wholly outside the mask's bounds is not drawn.
  if (m_Clipped && !o.worldBounds.IsEmpty() && !Rect::Overlaps(o.worldBounds, m_Clip)) {
    ++m_Counts.culled;
    return true;
  }
  if (o.drawing && o.character &&
      (o.character->kind == Character::kSprite || o.character->kind == Character::kLoadedMovie ||
       o.character->kind == Character::kLevelPlaceholder)) {
    frame.color = color;
    SetBlend(frame, o);
    if (!DrawDrawing(frame, const_cast<DisplayObject&>(o))) return false;
  }
  if (o.textField && o.character && o.character->kind == Character::kEditText) {
    // With device fonts in the movie and a text batch, a field drawn in a host font draws
    // itself through the host (a field with embedded outlines never does).
    if (m_Batch && o.owner && (o.owner->GetFlags() & DisplayList::kDeviceFonts) &&
        !(o.textField->Flags() & TextField::kFlagUseOutlines) && DrawDeviceTextField(frame, o))
      return true;
    // An edit text draws its own lines through its text renderer.
    TextField::DrawContext text;
    text.host = frame.device.Host();
    text.cache = &frame.renderer.nodes.cache;  // the field's host resource waits there between frames
    if (m_Counts.textFrame != m_Frame) {
      m_Counts.textFrame = m_Frame;
      m_Counts.lastTextFields = m_Counts.lastTextLines = 0;
    }
    TextField& field = *o.textField;
    if (!field.Draw(text, nullptr)) return true;
    ++m_Counts.textFields;
    ++m_Counts.lastTextFields;
    m_Counts.textLines += field.LinesDrawn();
    m_Counts.lastTextLines += field.LinesDrawn();
    // A field with outlines left its glyph, box and underline edges and its stroked border
    // edges with their fills: drawn fill by fill like a static text's.
    if (!field.GlyphEdges() && !field.LineEdges()) return true;
    ++m_Counts.outlineFields;
    frame.color = color;
    frame.colorPending = true;
    SetBlend(frame, o);
    const bool glyphs = DrawFills(frame, field.GlyphEdges(), field.GlyphFills(), m_Counts.outlineFills);
    return DrawFills(frame, field.LineEdges(), field.LineFills(), m_Counts.outlineFills) && glyphs;
  }
  const Character* shape = o.character;
  // Static text: its glyphs' render data (device units) in the records' colours, drawn fill
  // by fill like what scripts drew.
  if (shape && shape->data && shape->kind == Character::kText) {
    frame.color = color;
    frame.colorPending = true;
    SetBlend(frame, o);
    return DrawDrawing(frame, const_cast<DisplayObject&>(o));
  }
  if (!shape || !shape->data || (shape->kind != Character::kShape && shape->kind != Character::kMorph)) return true;
  frame.color = color;
  frame.colorPending = true;
  SetBlend(frame, o);
  const Rect& b = o.worldBounds;
  if (shape->kind == Character::kMorph ||
      (!b.IsEmpty() && (u32(b.xmax - b.xmin) >= u32(kMeshLimit) || u32(b.ymax - b.ymin) >= u32(kMeshLimit))))
    return DrawEdges(frame, o);
  return CharacterHelper(frame, o);
}

bool RenderTraversal::DrawDeviceTextField(Frame& frame, const DisplayObject& o) {
  MovieHost* host = frame.device.Host();
  if (!host) return false;  // no host text for the movie
  TextField& field = *o.textField;
  TextField::DrawContext text;
  text.host = host;
  text.surface = m_Batch->surface;
  text.cache = &frame.renderer.nodes.cache;
  // The masks set on the ancestors: their bounds (from their edges, device units) meet in one
  // clip, in pixels.
  Rect clip;
  clip.SetMaximal();
  u32 maskEdges = 0;
  bool masked = false;
  for (const DisplayObject* p = o.parent; p; p = p->parent) {
    const DisplayObject* mask = p->maskLink;
    if (!mask || !(mask->flags & DisplayObject::kUsedAsMask)) continue;
    Rect bounds;
    bounds.SetEmpty();
    const u32 edges = IncludeMaskEdges(bounds, *mask, 0);
    if (bounds.IsEmpty()) continue;  // a mask without edges masks nothing
    Rect both;
    Rect::Intersect(clip, bounds, both);
    clip = both;
    maskEdges += edges;
    masked = true;
  }
  if (!masked) {
    // Nothing goes through the host while the movie is being aborted: the field draws as in
    // a frame render.
    if (o.clip && o.clip->Root() && o.clip->Root()->Aborted()) return false;
    if (!field.Draw(text, nullptr)) return false;
    ++m_Batch->fields;
    m_Batch->clip.SetEmpty();
    return true;
  }
  if (clip.IsEmpty()) return true;  // the masks let nothing through
  const u32 shift = frame.renderer.Shift();
  clip = Rect{clip.xmin >> shift, clip.xmax >> shift, clip.ymin >> shift, clip.ymax >> shift};
  if (!field.Draw(text, &clip)) return false;
  // The masks' stencil is defined before their subtrees draw: the host text lies under it.
  ++m_Batch->fields;
  m_Batch->maskEdges += maskEdges;
  m_Batch->clip = clip;
  return true;
}

bool RenderTraversal::CharacterHelper(Frame& frame, const DisplayObject& o) {
  const Character* shape = o.character;
  // Objects drawing one shape often follow each other: the last look-up is kept.
  if (shape != m_LastShape || !m_LastCache || !m_LastCache->Matches(*shape)) {
    std::unique_ptr<ShapeMeshCache>& entry = m_Caches[shape];
    if (entry && !entry->Matches(*shape)) entry.reset();
    if (!entry) entry = std::make_unique<ShapeMeshCache>(*shape);
    m_LastShape = shape;
    m_LastCache = entry.get();
  }
  ShapeMeshCache* cache = m_LastCache;
  cache->lastUse = m_Frame;
  ++m_Counts.meshShapes;
  ++m_Counts.fills.shapes;
  return cache->Draw(m_Context, o.WorldMatrix(), frame, m_Counts.meshes);
}

void RenderTraversal::ReleaseCharacterHelper(const Character* shape) {
  if (shape == m_LastShape) {
    m_LastShape = nullptr;
    m_LastCache = nullptr;
  }
  m_Caches.erase(shape);
}

bool RenderTraversal::Render(Frame& frame, const DisplayObject& o, const ColorTransform& parent, u32 depth,
                             u32 maskLevel, u32& nodes) {
  if (depth > kMaxDepth) {
    ++m_Counts.tooDeep;
    return true;
  }
  if ((o.flags2 & DisplayObject::kCountedWhenEmpty) && o.HoldsNoRenderData() && !(o.flags & DisplayObject::kUsedAsMask))
    ++nodes;
  if (!(o.flags & DisplayObject::kVisible) || (o.flags & DisplayObject::kUsedAsMask)) return true;
  ColorTransform color;
  ColorTransform::Concat(parent, o.transform.color, color);
  if (!color.IsIdentity() && color.channels[ColorTransform::kAlpha].multiplier +
                                     color.channels[ColorTransform::kAlpha].add <= 0) {
    ++m_Counts.transparent;
    return true;
  }
  ++m_Counts.objects;
  // The host wrappers hear when the walk reaches the object and when it leaves its subtree,
  // after the geometry batched so far went to the render host.
  // Reaching it, the bound element hears first and the wrapper second; leaving it, the
  // other way round, so that the two bracket the drawing like nested calls.
  auto point = [&](u32 which) {
    if (!o.holders[0] && !o.holders[1]) return;
    HostApi::FlushBatch(frame.device.Host());
    for (u32 i = 0; i < 2; ++i)
      if (DisplayObjectHolder* holder = o.holders[which ? 1 - i : i])
        holder->RenderPoint(const_cast<DisplayObject*>(&o), which);
  };
  // A clip's _wispRenderOptions (neither undefined nor null) brackets its drawing with the
  // host's render options; an edit text showing no text sends none.
  const MovieClip* clip = o.OwnClip();
  ScriptObject* object = clip ? clip->GetScriptObject() : nullptr;
  Member* member = object ? object->FindMemberByText("_wispRenderOptions") : nullptr;
  std::unique_ptr<ValueHolder> options;
  if (member && o.owner) {
    const Value& value = member->value.Inner();
    const bool emptyText = o.Kind() == Character::kEditText && o.textField && o.textField->Text().empty();
    if (value.word != Value::kUndefined && value.word != Value::kNull && !emptyText)
      options = std::make_unique<ValueHolder>(nullptr, o.owner->GetContext(), member->value);
  }
  if (options) HostApi::BeginRenderOptions(frame.device.Host(), options.get());
  point(0);
  // A mask set by script masks the object's drawing and its subtree.
  const DisplayObject* mask = o.maskLink && (o.maskLink->flags & DisplayObject::kUsedAsMask) ? o.maskLink : nullptr;
  bool masking = false;
  const Rect savedClip = m_Clip;
  const bool savedClipped = m_Clipped;
  if (mask) {
    Rect bounds;
    masking = maskLevel < kMaxMaskLevels && DefineMask(frame, *mask, bounds);
    if (maskLevel >= kMaxMaskLevels) ++m_Counts.masks;
    m_Counts.masked += masking;
    m_Counts.unmasked += !masking;
    if (masking) ClipTo(bounds);
  }
  // A failed draw ends this subtree only; the frame goes on with the next sibling.
  const bool ok = DrawContent(frame, o, color);
  u32 subtree = 0;
  if (ok) RenderChildren(frame, o, color, depth + 1, maskLevel + (masking ? 1 : 0), subtree);
  const_cast<DisplayObject&>(o).nodeCount = static_cast<u16>(subtree);
  nodes += subtree;
  if (masking) frame.device.EndMasking();
  m_Clip = savedClip;
  m_Clipped = savedClipped;
  point(1);
  if (options) HostApi::EndRenderOptions(frame.device.Host(), options.get());
  return ok;
}

// Children in list order; a child with a clip depth masks the siblings that follow it up to
// that depth.
void RenderTraversal::RenderChildren(Frame& frame, const DisplayObject& parent, const ColorTransform& color,
                                     u32 depth, u32 maskLevel, u32& nodes) {
  for (const DisplayObject* child = parent.firstChild; child;) {
    if (!child->clipDepth) {
      if (!Render(frame, *child, color, depth, maskLevel, nodes)) ++m_Counts.failed;
      child = child->next;
      continue;
    }
    child = RenderMaskLayer(frame, *child, color, depth, maskLevel, nodes);
  }
}

const DisplayObject* RenderTraversal::RenderMaskLayer(Frame& frame, const DisplayObject& mask,
                                                      const ColorTransform& color, u32 depth, u32 maskLevel,
                                                      u32& nodes) {
  const DisplayObject* after = mask.next;
  while (after && after->depth <= mask.clipDepth) after = after->next;
  // Nesting past the stencil references draws the layer unmasked rather than wrapping.
  Rect bounds;
  const bool masking = maskLevel < kMaxMaskLevels && DefineMask(frame, mask, bounds);
  if (maskLevel >= kMaxMaskLevels) ++m_Counts.masks;
  // What the layer masks is clipped to its bounds for the layer's length.
  const Rect savedClip = m_Clip;
  const bool savedClipped = m_Clipped;
  if (masking) ClipTo(bounds);
  // What a clip-depth mask masks is drawn without the text batch.
  TextBatch* const batch = m_Batch;
  m_Batch = nullptr;
  for (const DisplayObject* m = mask.next; m != after; m = m->next) {
    m_Counts.masked += masking;
    m_Counts.unmasked += !masking;
    if (!Render(frame, *m, color, depth, maskLevel + (masking ? 1 : 0), nodes)) ++m_Counts.failed;
  }
  m_Batch = batch;
  if (masking) frame.device.EndMasking();
  m_Clip = savedClip;
  m_Clipped = savedClipped;
  return after;
}

}  // namespace Wisp
