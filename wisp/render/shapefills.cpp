#include "wisp/render/shapefills.h"

#include <algorithm>

#include "wisp/core/displayobject.h"
#include "wisp/core/movieclip.h"
#include "wisp/core/shapereader.h"
#include "wisp/port/hostrender.h"
#include "wisp/port/renderdevice.h"
#include "wisp/render/bitmapfillstate.h"
#include "wisp/render/gradientfill.h"
#include "wisp/render/spanrenderer.h"

namespace Wisp {

bool ApplyFillStyle(SpanRenderer& renderer, RenderDevice& device, const StyleRecord& style,
                    const ColorTransform* transform, ShapeFillCounts& counts, const RenderContext* context) {
  // The host draws solid colours itself: a solid fill's colour, a gradient's single stop,
  // opaque black for a gradient without stops. More stops and bitmaps need a host texture.
  const u32 kind = style.flags >> 4u;
  bool textured = false;
  switch (kind) {
    case 0:
      renderer.nodes.SetSolidColor(style.colour);
      break;
    case 2: {
      const u32 stops = std::min<u32>(style.gradient.count, kMaxGradientStops);
      if (stops < 2) {
        renderer.nodes.SetSolidColor(stops ? style.gradient.colours[0] : 0xFF000000u);
        break;
      }
      ++counts.textured;
      if (!context) return false;
      GradientCache& gradients = renderer.gradients;
      const u32 asked = gradients.texturesAsked, failed = gradients.texturesFailed;
      const bool set = gradients.Apply(style, true, *context);
      counts.texturesAsked += gradients.texturesAsked - asked;
      counts.texturesFailed += gradients.texturesFailed - failed;
      if (!set) return false;
      ++counts.texturedSet;
      textured = true;
      break;
    }
    case 1: {
      ++counts.textured;
      BitmapFillState* state = context ? BitmapFillState::Of(style, *context) : nullptr;
      if (!state || !state->Apply(style, true, *context)) return false;
      ++counts.bitmaps;
      if (state->HostFill()->bitmap->texture) {
        ++counts.bitmapTextures;
        ++counts.texturedSet;
      }
      textured = true;
      break;
    }
    default:
      ++counts.textured;
      return false;
  }
  if (transform) renderer.nodes.drawState.SetColorTransform(*transform);
  if (!textured) ++(kind ? counts.gradients : counts.solids);
  const u32 before = renderer.nodes.drawState.colorsSent;
  renderer.nodes.drawState.Flush(device);
  ++counts.flushes;
  counts.colorsSent += renderer.nodes.drawState.colorsSent - before;
  return true;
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
  // subtree, after the geometry batched so far went to the render host: the bound element
  // first on the way in, the wrapper first on the way out.
  auto point = [&](const DisplayObject* o, u32 which) {
    if (!o->holders[0] && !o->holders[1]) return;
    HostApi::FlushBatch(device.Host());
    for (u32 i = 0; i < 2; ++i)
      if (DisplayObjectHolder* holder = o->holders[which ? 1 - i : i])
        holder->RenderPoint(const_cast<DisplayObject*>(o), which);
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
