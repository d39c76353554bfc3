#include "wisp/render/shapefills.h"

#include <algorithm>

#include "wisp/core/displayobject.h"
#include "wisp/core/movieclip.h"
#include "wisp/core/shapereader.h"
#include "wisp/port/hostrender.h"
#include "wisp/port/renderdevice.h"
#include "wisp/render/spanrenderer.h"

namespace Wisp {

bool ApplyFillStyle(SpanRenderer& renderer, RenderDevice& device, const StyleRecord& style,
                    const ColorTransform* transform, ShapeFillCounts& counts) {
  SpanFill fill;
  GradientFill gradient;
  switch (style.flags >> 4) {
    case 0: {
      const u32 c = style.colour;
      fill.color = {(c >> 8 & 0xFF) << 16 | (c >> 16 & 0xFF), (c >> 24) << 16 | (c & 0xFF)};
      fill.SetKind(SpanFill::kSolid);
      break;
    }
    case 2:
      gradient.stopCount = static_cast<u8>(std::min<u32>(style.gradient.count, kMaxGradientStops));
      for (u32 i = 0; i < gradient.stopCount; ++i) {
        gradient.ratios[i] = style.gradient.ratios[i];
        for (u32 b = 0; b < 4; ++b) gradient.colors[i][b] = static_cast<u8>(style.gradient.colours[i] >> (8 * b));
      }
      fill.record = &gradient;
      fill.SetKind(SpanFill::kGradient);
      break;
    default:
      ++counts.textured;
      return false;
  }
  fill.Init(renderer);
  SpanFill* layer[1] = {&fill};
  renderer.RenderLayer(layer, 1, nullptr);
  bool set = false;
  if (renderer.nodes.SetFillFromFill(fill)) {
    set = true;
    if (transform) renderer.nodes.drawState.SetColorTransform(*transform);
    ++(fill.GetKind() == SpanFill::kSolid ? counts.solids : counts.gradients);
    const u32 before = renderer.nodes.drawState.colorsSent;
    renderer.nodes.drawState.Flush(device);
    ++counts.flushes;
    counts.colorsSent += renderer.nodes.drawState.colorsSent - before;
  } else {
    ++counts.textured;
  }
  fill.Release();
  return set;
}

namespace {

void DrawShape(SpanRenderer& renderer, RenderDevice& device, const Character& shape, ShapeFillCounts& counts) {
  ++counts.shapes;
  ShapeReader reader(shape.root, shape.data, 0, shape.length, shape.tagCode, nullptr);
  if (!reader.ReadStyles() || reader.FillCount() == 0 || !reader.FillSlots()[1]) return;
  ApplyFillStyle(renderer, device, *reader.FillSlots()[1], nullptr, counts);
}

}  // namespace

void DrawShapeFills(SpanRenderer& renderer, RenderDevice& device, const DisplayObject& root, ShapeFillCounts& counts) {
  renderer.BeginFrame();
  renderer.nodes.ResetDrawState(device);
  ++counts.frames;
  // The host wrappers of an object hear when the walk reaches it and when it leaves its
  // subtree, after the geometry batched so far went to the render host.
  auto point = [&](const DisplayObject* o, u32 which) {
    if (!o->holders[0] && !o->holders[1]) return;
    HostApi::FlushBatch(device.Host());
    for (DisplayObjectHolder* holder : o->holders)
      if (holder) holder->RenderPoint(const_cast<DisplayObject*>(o), which);
  };
  for (const DisplayObject* o = root.firstChild; o;) {
    point(o, 0);
    if (o->character && o->character->kind == Character::kShape && o->character->data)
      DrawShape(renderer, device, *o->character, counts);
    if (o->firstChild) {
      o = o->firstChild;
      continue;
    }
    point(o, 1);
    while (o && o != &root && !o->next) {
      o = o->parent;
      if (o && o != &root) point(o, 1);
    }
    o = (!o || o == &root) ? nullptr : o->next;
  }
  renderer.nodes.EndHostFrame(device);
  renderer.EndFrame();
}

}  // namespace Wisp
