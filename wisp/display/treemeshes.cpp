/*
 * Measures what a display tree would cost to tessellate: each shape's edges become sweep lists,
 * the strips are counted, and the vertices go into scratch memory that is then dropped. Two entry
 * points walk the tree with the same stackless loop and add into the caller's counts. One reads
 * the edges stored on the objects, the other builds temporary edges from each shape's contours and
 * frees them. Both end in the same sweep function, which needs a scratch arena in the context.
 */
#include "wisp/display/treemeshes.h"

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

#include "wisp/core/displayobject.h"
#include "wisp/core/movieclip.h"
#include "wisp/core/shapereader.h"
#include "wisp/display/rendercontext.h"
#include "wisp/display/shapecontour.h"
#include "wisp/display/tessellator.h"
#include "wisp/display/trapezoidemitter.h"
#include "wisp/runtime/scratcharena.h"

namespace Wisp {
namespace {

// Sweeps one fill's edges and emits its trapezoids, counting what came out.
void SweepAndCount(Edge* sweep, const RenderContext& context, MeshCounts& counts) {
  bool stroke = false;
  for (Edge* e = sweep; e; e = e->sweep) {
    if (e->kind != 2) continue;
    stroke = true;
    ++counts.strokeEdges;
  }
  ++counts.fills;
  // Adds at most one per sweep, however many of its edges are of kind 2.
  counts.strokes += stroke;
  Tessellator tessellator(&context, context.scratch);
  {
    MeshStrip* strips = tessellator.Tessellate(sweep, false);
    if (!strips) {
      tessellator.Reset();
      return;
    }
    const StripCounts c = CountStrips(strips);
    counts.strips += c.strips;
    counts.trapezoids += c.trapezoids;
    counts.budget += strips->budget;
    const u32 budget = strips->budget;
    // Two floats per budgeted vertex: with four-byte floats a budget of 100 takes 800 bytes. If
    // the allocation fails, the emit loop is skipped and the sweep counts as failed.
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
        // A trapezoid stores only its bottom, so each one starts where the last ended: a strip
        // with top 0 and bottoms 10 and 25 gives 0 to 10, then 10 to 25.
        top = t->bottom;
      }
    }
    if (!staging || emitter.Failed()) ++counts.failed;
    counts.vertices += written;
    tessellator.Reset();
  }
}

// Collects the distinct non-zero fills, then relinks the edges through their sweep pointers once
// per fill. An edge between fills 1 and 2 is swept twice, and the next links stay as they were.
void CountObjectMeshes(Edge* edges, const RenderContext& context, MeshCounts& counts) {
  std::vector<u16> fills;
  for (const Edge* e = edges; e; e = e->next)
    for (u16 f : {e->fill0, e->fill1})
      if (f && std::find(fills.begin(), fills.end(), f) == fills.end()) fills.push_back(f);
  for (u16 fill : fills) {
    Edge* sweep = nullptr;
    for (Edge* e = edges; e; e = e->next) {
      e->stepper = nullptr;
      if (e->fill0 != fill && e->fill1 != fill) continue;
      e->sweep = sweep;
      sweep = e;
    }
    SweepAndCount(sweep, context, counts);
  }
}

// A shape as the mesh cache sees it: contours per style in twips, fills scaled by the
// world matrix's determinant root, line styles stroked under its linear part.
void CountShapeScaleMeshes(const DisplayObject& o, const RenderContext& context, MeshCounts& counts) {
  ShapeContour contour;
  std::unique_ptr<ContourBlock> block =
      contour.Build(*o.character, Matrix()) ? contour.Emit() : std::unique_ptr<ContourBlock>();
  ShapeReader reader(o.character->root, o.character->data, 0, o.character->length, o.character->tagCode, nullptr);
  if (!block || !reader.ReadStyles()) {
    ++counts.failed;
    return;
  }
  // If two slots share a style index, the later width wins.
  std::map<u32, s32> widths;  // line style id -> width in twips
  for (u32 i = 1; i <= reader.LineCount() && i < reader.LineSlots().size(); ++i)
    if (const StyleRecord* style = reader.LineSlots()[i].style) widths[style->index] = reader.LineSlots()[i].width;
  Matrix linear = o.WorldMatrix();
  // Dropping the translation makes the counts independent of where the shape is placed.
  linear.tx = linear.ty = 0;
  const s32 scale = DeterminantRoot(linear);
  std::vector<const s32*> paths;
  for (u32 id = 1; id <= block->styles.size(); ++id) {
    const ContourBlock::Style& style = block->styles[id - 1];
    if (!style.count) continue;
    paths.clear();
    // The paths point into the block's points, so the block has to outlive the edge building.
    for (u32 c = 0; c < style.count; ++c) paths.push_back(&block->points[block->contourStarts[style.firstContour + c]]);
    const PathSet set{paths.data(), style.count, 0};
    EdgeBuilder builder(nullptr, nullptr);
    builder.subpixel = builder.minimumWidth = context.subpixel;
    if (style.flags & ShapeContour::kLineStyle) {
      const auto width = widths.find(id);
      BuildMatrixStrokeEdges(builder, linear, set, width == widths.end() ? 0 : width->second, static_cast<u16>(id));
    } else {
      builder.fill0 = static_cast<u16>(id);
      BuildScaledEdges(builder, scale, set);
    }
    Edge* edges = builder.TakeEdges();
    SweepAndCount(LinkEdgesForSweep(edges, nullptr), context, counts);
    EdgeBuilder::FreeEdges(edges);
  }
}

}  // namespace

// Root itself is not counted, only what lies below it. A subpixel factor other than 1, 2 or 4 is
// taken as 1.
void CountTreeScaleMeshes(const DisplayObject& root, u32 subpixel, MeshCounts& counts) {
  ScratchArena arena;
  RenderContext context;
  context.subpixel = static_cast<u8>(subpixel == 2 || subpixel == 4 ? subpixel : 1);
  context.scratch = &arena;
  for (const DisplayObject* o = root.firstChild; o;) {
    if (o->IsVisibleInTree() && o->character && o->character->kind == Character::kShape && o->character->data) {
      ++counts.shapes;
      CountShapeScaleMeshes(*o, context, counts);
    }
    if (o->firstChild) {
      o = o->firstChild;
      continue;
    }
    while (o && o != &root && !o->next) o = o->parent;
    o = (!o || o == &root) ? nullptr : o->next;
  }
}

// Takes a mutable tree because the sweep rewrites the stepper and sweep pointers of the objects'
// own edges.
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
    // Climbing back to root ends the walk, so root's own siblings are not visited.
    o = (!o || o == &root) ? nullptr : o->next;
  }
}

}  // namespace Wisp
