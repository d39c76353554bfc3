#include "wisp/display/treemeshes.h"

#include <algorithm>
#include <vector>

#include "wisp/core/displayobject.h"
#include "wisp/display/rendercontext.h"
#include "wisp/display/scratcharena.h"
#include "wisp/display/tessellator.h"
#include "wisp/display/trapezoidemitter.h"

namespace Wisp {
namespace {

void CountObjectMeshes(Edge* edges, const RenderContext& context, MeshCounts& counts) {
  std::vector<u16> fills;
  for (const Edge* e = edges; e; e = e->next)
    for (u16 f : {e->fill0, e->fill1})
      if (f && std::find(fills.begin(), fills.end(), f) == fills.end()) fills.push_back(f);
  Tessellator tessellator(&context, context.scratch);
  for (u16 fill : fills) {
    Edge* sweep = nullptr;
    bool stroke = false;
    for (Edge* e = edges; e; e = e->next) {
      e->stepper = nullptr;
      if (e->fill0 != fill && e->fill1 != fill) continue;
      e->sweep = sweep;
      sweep = e;
      if (e->kind == 2) {
        stroke = true;
        ++counts.strokeEdges;
      }
    }
    ++counts.fills;
    counts.strokes += stroke;
    MeshStrip* strips = tessellator.Tessellate(sweep, false);
    if (!strips) {
      tessellator.Reset();
      continue;
    }
    const StripCounts c = CountStrips(strips);
    counts.strips += c.strips;
    counts.trapezoids += c.trapezoids;
    counts.budget += strips->budget;
    const u32 budget = strips->budget;
    auto* staging = static_cast<float*>(context.scratch->Allocate(budget * 2 * sizeof(float)));
    TrapezoidEmitter emitter;
    emitter.SetStagingEnd(staging ? staging + budget * 2 : nullptr);
    emitter.Reset();
    float* out = staging;
    u32 written = 0;
    for (MeshStrip* s = strips; s && staging && !emitter.Failed(); s = s->next) {
      s32 top = s->top;
      for (MeshTrapezoid* t = s->first; t; t = t->next) {
        if (emitter.Begin(t->left, t->right, top, t->bottom, false))
          while (const u32 n = emitter.Emit(out, budget)) written += n;
        top = t->bottom;
      }
    }
    if (!staging || emitter.Failed()) ++counts.failed;
    counts.vertices += written;
    tessellator.Reset();
  }
}

}  // namespace

void CountTreeMeshes(DisplayObject& root, u32 subpixel, MeshCounts& counts) {
  ScratchArena arena;
  RenderContext context;
  context.subpixel = static_cast<u8>(subpixel == 2 || subpixel == 4 ? subpixel : 1);
  context.scratch = &arena;
  for (DisplayObject* o = root.firstChild; o;) {
    if (o->edges) {
      ++counts.shapes;
      CountObjectMeshes(o->edges, context, counts);
    }
    if (o->firstChild) {
      o = o->firstChild;
      continue;
    }
    while (o && o != &root && !o->next) o = o->parent;
    o = (!o || o == &root) ? nullptr : o->next;
  }
}

}  // namespace Wisp
