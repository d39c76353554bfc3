#include "wisp/display/rendertree.h"

#include <algorithm>

#include "wisp/core/displaylist.h"
#include "wisp/core/displayobject.h"
#include "wisp/core/movieclip.h"
#include "wisp/core/scriptobject.h"
#include "wisp/core/value.h"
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
  bool SetFill(const StyleRecord& style) override {
    return ApplyFillStyle(renderer, device, style, &color, counts->fills);
  }

  SpanRenderer& renderer;
  RenderDevice& device;
  ColorTransform color;  // the world colour transform of the object being drawn
  TraversalCounts* counts = nullptr;
  u32 drawsBefore = 0;
  u32 verticesBefore = 0;
};

RenderTraversal::~RenderTraversal() { Release(); }

void RenderTraversal::Release() {
  m_Caches.clear();
  for (MeshBufferList& list : m_Transient) list.Release();
  m_Transient.clear();
}

ShapeMeshCache* RenderTraversal::FindCache(const Character* shape) const {
  const auto at = m_Caches.find(shape);
  return at == m_Caches.end() ? nullptr : at->second.get();
}

void RenderTraversal::RenderFrame(SpanRenderer& renderer, RenderDevice& device, const DisplayObject& root,
                                  u32 subpixel) {
  ++m_Frame;
  m_Context.subpixel = static_cast<u8>(subpixel == 2 || subpixel == 4 ? subpixel : 1);
  m_Context.scratch = &m_Scratch;
  m_Context.host = device.Host();
  m_Context.device = &device;
  m_Context.nodes = &renderer.nodes;
  Frame frame(renderer, device);
  frame.counts = &m_Counts;
  frame.drawsBefore = m_Counts.meshes.draws;
  frame.verticesBefore = m_Counts.meshes.vertices;
  renderer.BeginFrame();
  renderer.nodes.ResetDrawState(device);
  ++m_Counts.frames;
  ++m_Counts.fills.frames;
  RenderChildren(frame, root, ColorTransform(), 1, 0);
  renderer.nodes.EndHostFrame(device);
  renderer.EndFrame();
  // The frame has gone to the host: the vertex sets made for it alone go.
  for (MeshBufferList& list : m_Transient) list.Release();
  m_Transient.clear();
  m_Counts.lastDraws = m_Counts.meshes.draws - frame.drawsBefore;
  m_Counts.lastVertices = m_Counts.meshes.vertices - frame.verticesBefore;
  Age();
}

// Shapes not drawn for a while give their meshes back.
void RenderTraversal::Age() {
  for (auto at = m_Caches.begin(); at != m_Caches.end();)
    at = m_Frame - at->second->lastUse > kIdleFrames ? m_Caches.erase(at) : std::next(at);
}

bool RenderTraversal::DefineMask(Frame& frame, const DisplayObject& mask) {
  ++m_Counts.masks;
  // Only a mask with shape content masks; without it the layer draws unmasked.
  auto isShape = [](const DisplayObject& o) {
    return o.character && ((o.character->kind == Character::kShape && o.character->data) || o.drawing);
  };
  bool content = isShape(mask);
  for (const DisplayObject* c = mask.firstChild; c && !content; c = c->next) content = isShape(*c);
  if (!content) return false;
  frame.device.BeginMaskDefinition();
  const ColorTransform identity;
  bool ok = DrawContent(frame, mask, identity);
  for (const DisplayObject* c = mask.firstChild; c; c = c->next) ok = DrawContent(frame, *c, identity) && ok;
  frame.device.EndMaskDefinition();
  if (!ok) return false;
  frame.device.BeginMasking();
  return true;
}

bool RenderTraversal::DrawDrawing(Frame& frame, DisplayObject& o) {
  if (!o.BuildRenderData(o.WorldMatrix(), false)) return false;
  if (!o.edges) return true;
  ++m_Counts.drawnSprites;
  bool ok = true;
  for (const SpanFill* fill = o.fills; fill; fill = fill->next) {
    // The fill's own edges as a sweep list.
    Edge* own = nullptr;
    for (Edge* e = o.edges; e; e = e->next)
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
      ++m_Counts.drawnFills;
      for (const MeshBufferList::Buffer* b = list.first; b; b = b->next) {
        ++m_Counts.meshes.draws;
        m_Counts.meshes.vertices += b->count;
      }
      ok = list.Draw() && ok;
    }
  }
  return ok;
}

bool RenderTraversal::DrawContent(Frame& frame, const DisplayObject& o, const ColorTransform& color) {
  if (o.drawing && o.character &&
      (o.character->kind == Character::kSprite || o.character->kind == Character::kLoadedMovie ||
       o.character->kind == Character::kLevelPlaceholder)) {
    frame.color = color;
    const u8 blend = BlendModeToHost(o.blendMode ? o.blendMode : o.inheritedBlend);
    if (frame.renderer.nodes.drawState.blend != blend) {
      frame.renderer.nodes.drawState.blend = blend;
      frame.renderer.nodes.drawState.dirty |= DrawState::kDirtyBlend;
    }
    if (!DrawDrawing(frame, const_cast<DisplayObject&>(o))) return false;
  }
  const Character* shape = o.character;
  if (!shape || shape->kind != Character::kShape || !shape->data) return true;
  const Rect& b = o.worldBounds;
  if (!b.IsEmpty() && (u32(b.xmax - b.xmin) >= u32(kMeshLimit) || u32(b.ymax - b.ymin) >= u32(kMeshLimit))) {
    ++m_Counts.edgeShapes;
    return true;
  }
  std::unique_ptr<ShapeMeshCache>& cache = m_Caches[shape];
  if (cache && !cache->Matches(*shape)) cache.reset();
  if (!cache) cache = std::make_unique<ShapeMeshCache>(*shape);
  cache->lastUse = m_Frame;
  frame.color = color;
  const u8 blend = BlendModeToHost(o.blendMode ? o.blendMode : o.inheritedBlend);
  if (frame.renderer.nodes.drawState.blend != blend) {
    frame.renderer.nodes.drawState.blend = blend;
    frame.renderer.nodes.drawState.dirty |= DrawState::kDirtyBlend;
  }
  ++m_Counts.meshShapes;
  ++m_Counts.fills.shapes;
  return cache->Draw(m_Context, o.WorldMatrix(), frame, m_Counts.meshes);
}

bool RenderTraversal::Render(Frame& frame, const DisplayObject& o, const ColorTransform& parent, u32 depth,
                             u32 maskLevel) {
  if (depth > kMaxDepth) {
    ++m_Counts.tooDeep;
    return true;
  }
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
  auto point = [&](u32 which) {
    if (!o.holders[0] && !o.holders[1]) return;
    HostApi::FlushBatch(frame.device.Host());
    for (DisplayObjectHolder* holder : o.holders)
      if (holder) holder->RenderPoint(const_cast<DisplayObject*>(&o), which);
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
  // A failed draw ends this subtree only; the frame goes on with the next sibling.
  const bool ok = DrawContent(frame, o, color);
  if (ok) RenderChildren(frame, o, color, depth + 1, maskLevel);
  point(1);
  if (options) HostApi::EndRenderOptions(frame.device.Host(), options.get());
  return ok;
}

// Children in list order; a child with a clip depth masks the siblings that follow it up to
// that depth.
void RenderTraversal::RenderChildren(Frame& frame, const DisplayObject& parent, const ColorTransform& color,
                                     u32 depth, u32 maskLevel) {
  for (const DisplayObject* child = parent.firstChild; child;) {
    if (!child->clipDepth) {
      if (!Render(frame, *child, color, depth, maskLevel)) ++m_Counts.failed;
      child = child->next;
      continue;
    }
    const DisplayObject* after = child->next;
    while (after && after->depth <= child->clipDepth) after = after->next;
    // Nesting past the stencil references draws the layer unmasked rather than wrapping.
    const bool masking = maskLevel < kMaxMaskLevels && DefineMask(frame, *child);
    if (maskLevel >= kMaxMaskLevels) ++m_Counts.masks;
    for (const DisplayObject* m = child->next; m != after; m = m->next) {
      m_Counts.masked += masking;
      m_Counts.unmasked += !masking;
      if (!Render(frame, *m, color, depth, maskLevel + (masking ? 1 : 0))) ++m_Counts.failed;
    }
    if (masking) frame.device.EndMasking();
    child = after;
  }
}

}  // namespace Wisp
