/*
 * Keeps tessellated meshes of one shape and draws them through the host's matrix stacks. Draw is
 * the way in: BuildEdgeSet reads the shape's contours and styles once, the matrix's linear part
 * picks a scale level, and FindOrBuild returns that level's mesh, building it on a miss. Fills are
 * drawn from that mesh with the full matrix, while strokes go through FindOrBuildMatrix, which
 * bakes the linear part into the vertices. Contours, style records and widths share one index, the
 * style id minus 1. Release drops the whole state, and the next Draw starts over with a new base
 * scale.
 */
#include "wisp/display/shapemeshcache.h"

#include <algorithm>

#include "wisp/core/movieclip.h"
#include "wisp/display/rendercontext.h"
#include "wisp/display/shapecontour.h"
#include "wisp/display/tessellator.h"
#include "wisp/port/hostapi.h"
#include "wisp/port/hostrender.h"
#include "wisp/render/edgebuilder.h"
#include "wisp/runtime/scratcharena.h"

namespace Wisp {
namespace {

// The kind is the upper part of the flags: 0x25 gives 2. Draw treats kinds 1 and 2 as textured.
u32 MeshFillKind(const StyleRecord& style) { return style.flags >> 4; }

// Keys order by a, then d, then b, then c; equal when all four are.
bool SameMeshKey(const Matrix& x, const Matrix& y) { return x.a == y.a && x.d == y.d && x.b == y.b && x.c == y.c; }

}  // namespace

// The character is kept by pointer and read again by BuildEdgeSet, so it has to stay alive as long
// as draws may build the edge set.
ShapeMeshCache::ShapeMeshCache(const Character& shape) : m_Shape(&shape), m_Data(shape.data), m_Id(shape.id) {}

ShapeMeshCache::~ShapeMeshCache() { Release(); }

// Compares with the copies taken at construction, without reading through m_Shape.
bool ShapeMeshCache::Matches(const Character& shape) const { return m_Data == shape.data && m_Id == shape.id; }

void ShapeMeshCache::ReleaseMesh(ScaleMesh& mesh) {
  for (FillMesh& fill : mesh.fills) {
    fill.list.Release();
    for (auto& m : fill.matrices) m->list.Release();
    fill.matrices.clear();
  }
  mesh.fills.clear();
}

void ShapeMeshCache::Release() {
  for (auto& mesh : m_Meshes) ReleaseMesh(*mesh);
  m_Meshes.clear();
  m_Block.reset();
  m_Styles.clear();
  m_Widths.clear();
  // Zero means no base scale yet: the next Draw sets it afresh and recomputes the level, whatever
  // m_LastLinear still holds.
  m_BaseScale = 0;
  m_EdgeSetFailed = false;
}

// The shape's contours per style in twips, with a copy of each style's record and width.
bool ShapeMeshCache::BuildEdgeSet() {
  if (m_Block) return true;
  // A shape that could not be read is remembered, so later draws do not parse it again until
  // Release clears the flag.
  if (m_EdgeSetFailed || !m_Shape->data) return false;
  ShapeContour contour;
  std::unique_ptr<ContourBlock> block = contour.Build(*m_Shape, Matrix()) ? contour.Emit() : nullptr;
  ShapeReader reader(m_Shape->root, m_Shape->data, 0, m_Shape->length, m_Shape->tagCode, nullptr);
  if (!block || !reader.ReadStyles()) {
    m_EdgeSetFailed = true;
    return false;
  }
  m_Styles.assign(block->styles.size(), StyleRecord());
  m_Widths.assign(block->styles.size(), 0);
  // Slots are counted from 1, but a record is filed under its own index, which fills and lines
  // share. Indices above the highest id in the contours are dropped: with 3 styles in the block, a
  // record with index 5 has nothing to draw.
  for (u32 i = 1; i <= reader.FillCount() && i < reader.FillSlots().size(); ++i)
    if (const StyleRecord* style = reader.FillSlots()[i]; style && style->index >= 1 && style->index <= m_Styles.size())
      m_Styles[style->index - 1] = *style;
  for (u32 i = 1; i <= reader.LineCount() && i < reader.LineSlots().size(); ++i) {
    const LineSlot& slot = reader.LineSlots()[i];
    if (!slot.style || slot.style->index < 1 || slot.style->index > m_Styles.size()) continue;
    m_Styles[slot.style->index - 1] = *slot.style;
    m_Widths[slot.style->index - 1] = slot.width;
  }
  m_Block = std::move(block);
  return true;
}

// The result points into storage and m_Block, so both must outlive its use, and refilling the same
// storage invalidates an earlier PathSet.
PathSet ShapeMeshCache::Paths(u32 style, std::vector<const s32*>& storage) const {
  const ContourBlock::Style& s = m_Block->styles[style - 1];
  storage.clear();
  for (u32 c = 0; c < s.count; ++c) storage.push_back(&m_Block->points[m_Block->contourStarts[s.firstContour + c]]);
  return PathSet{storage.data(), s.count, 0};
}

ShapeMeshCache::ScaleMesh* ShapeMeshCache::FindOrBuild(const RenderContext& context, s32 level,
                                                       MeshDrawCounts& counts) {
  auto at = std::lower_bound(m_Meshes.begin(), m_Meshes.end(), level,
                             [](const std::unique_ptr<ScaleMesh>& m, s32 l) { return m->level < l; });
  // A hit returns before the scratch test, so a mesh already built can be drawn without a scratch
  // arena.
  if (at != m_Meshes.end() && (*at)->level == level) return at->get();
  auto mesh = std::make_unique<ScaleMesh>();
  mesh->level = level;
  mesh->scale = ScaleFromLevel(level, m_BaseScale);
  std::vector<const s32*> paths;
  if (!context.scratch) {
    ++counts.failed;
    return nullptr;
  }
  const ScratchArena::Mark mark = context.scratch->GetMark();
  // Every fill is tessellated first: the fills with shared edges split their trapezoids at
  // the rows where any of them has a strip top or trapezoid bottom, so that their meshes
  // meet on the same vertices.
  struct Tessellated {
    FillMesh* fill;
    Edge* edges;
    std::unique_ptr<Tessellator> tessellator;
    MeshStrip* strips;
    bool shared;
  };
  std::vector<Tessellated> work;
  // The fills are all added before any is tessellated, because work keeps pointers to them and a
  // growing vector would move them.
  for (u32 id = 1; id <= m_Block->styles.size(); ++id) {
    const ContourBlock::Style& style = m_Block->styles[id - 1];
    if (!style.count || !(style.flags & (ShapeContour::kCurves | ShapeContour::kStraights))) continue;
    FillMesh& fill = mesh->fills.emplace_back();
    fill.style = id;
    fill.line = style.flags & ShapeContour::kLineStyle;
  }
  for (FillMesh& fill : mesh->fills) {
    if (fill.line) continue;  // matrix meshes, made per draw matrix
    EdgeBuilder builder(nullptr, nullptr);
    builder.subpixel = builder.minimumWidth = context.subpixel;
    builder.fill0 = static_cast<u16>(fill.style);
    BuildScaledEdges(builder, mesh->scale, Paths(fill.style, paths));
    // The edges now belong to work and are freed below whether or not the build succeeds.
    Tessellated& t = work.emplace_back(Tessellated{&fill, builder.TakeEdges(), nullptr, nullptr, false});
    t.tessellator = std::make_unique<Tessellator>(&context, context.scratch);
    t.strips = MeshBufferList::Tessellate(context, *t.tessellator, LinkEdgesForSweep(t.edges, nullptr),
                                          MeshFillKind(m_Styles[fill.style - 1]));
    t.shared = t.strips && (m_Block->styles[fill.style - 1].flags & ShapeContour::kSharedEdges);
  }
  std::vector<MeshStrip*> sharedStrips;
  for (const Tessellated& t : work)
    if (t.shared) sharedStrips.push_back(t.strips);
  RowMask rows;
  bool ok = BuildRowMask(sharedStrips.data(), static_cast<u32>(sharedStrips.size()), *context.scratch, rows);
  for (Tessellated& t : work) {
    const u8 options = MeshBufferList::kJunctions | (t.shared ? MeshBufferList::kSplitEveryTrapezoid : 0);
    // A fill without strips is passed over and does not fail the build. After a failure the
    // remaining fills are not built.
    ok = ok && (!t.strips || t.fill->list.BuildFromStrips(context, nullptr, t.strips,
                                                          sharedStrips.empty() ? nullptr : &rows,
                                                          MeshFillKind(m_Styles[t.fill->style - 1]), options));
  }
  // Edges and scratch memory are given back after the last list is built, since the strips and the
  // row mask are read until then.
  for (Tessellated& t : work) EdgeBuilder::FreeEdges(t.edges);
  context.scratch->Release(mark);
  // A mesh whose fills gave no vertex set at all has nothing to draw: not kept, so that the
  // next draw tries again rather than drawing an empty mesh for good.
  bool any = false, buffers = false;
  // Line fills get their meshes later, so a shape made of strokes alone leaves any false and its
  // mesh is kept. One plain fill without buffers gives any true and buffers false, which counts as
  // a failure.
  for (const FillMesh& fill : mesh->fills) {
    any = any || !fill.line;
    buffers = buffers || fill.list.first;
  }
  if (any && !buffers) ok = false;
  if (!ok) {
    ReleaseMesh(*mesh);
    ++counts.failed;
    return nullptr;
  }
  ++counts.built;
  // No mesh was added since the search, so the position still holds and the order by level is
  // kept. The meshes are held by pointer, so inserting does not move them.
  return m_Meshes.insert(at, std::move(mesh))->get();
}

// Returns the stroke mesh whose key equals all four linear terms exactly, building it if there is
// none. Translation is not part of the key, so a stroke that just moves reuses its mesh. A failed
// build is not stored.
ShapeMeshCache::MatrixMesh* ShapeMeshCache::FindOrBuildMatrix(const RenderContext& context, FillMesh& fill,
                                                              const Matrix& key, MeshDrawCounts& counts) {
  for (auto& m : fill.matrices)
    if (SameMeshKey(m->key, key)) return m.get();
  auto mesh = std::make_unique<MatrixMesh>();
  mesh->key = key;
  std::vector<const s32*> paths;
  const ScratchArena::Mark mark = context.scratch ? context.scratch->GetMark() : ScratchArena::Mark();
  EdgeBuilder builder(nullptr, nullptr);
  builder.subpixel = builder.minimumWidth = context.subpixel;
  BuildMatrixStrokeEdges(builder, key, Paths(fill.style, paths), m_Widths[fill.style - 1],
                         static_cast<u16>(fill.style));
  Edge* edges = builder.TakeEdges();
  const bool ok = mesh->list.BuildFromEdges(context, nullptr, LinkEdgesForSweep(edges, nullptr),
                                            MeshFillKind(m_Styles[fill.style - 1]));
  EdgeBuilder::FreeEdges(edges);
  if (context.scratch) context.scratch->Release(mark);
  if (!ok) {
    mesh->list.Release();
    ++counts.failed;
    return nullptr;
  }
  ++counts.built;
  fill.matrices.push_back(std::move(mesh));
  // The new mesh is added first, so the list briefly holds 17. Its stamp is still 0 until Draw
  // sets it, so the search must leave out the last entry or it would be picked as the oldest.
  if (fill.matrices.size() > kMaxMatrixMeshes) {
    // The least recently drawn one goes (never the one just made).
    auto oldest = std::min_element(fill.matrices.begin(), fill.matrices.end() - 1,
                                   [](const auto& x, const auto& y) { return x->stamp < y->stamp; });
    (*oldest)->list.Release();
    fill.matrices.erase(oldest);
  }
  return fill.matrices.back().get();
}

bool ShapeMeshCache::DrawList(const MeshBufferList& list, MeshDrawCounts& counts) const {
  ++counts.meshesDrawn;
  for (const MeshBufferList::Buffer* b = list.first; b; b = b->next) {
    ++counts.draws;
    counts.vertices += b->count;
  }
  return list.Draw();
}

bool ShapeMeshCache::Draw(const RenderContext& context, const Matrix& matrix, MeshFillSetup& setup,
                          MeshDrawCounts& counts) {
  // The products are taken in 64 bits: two factors of 65536, which is 1 in fixed point, already
  // give 4294967296.
  if (s64(matrix.a) * matrix.d == s64(matrix.b) * matrix.c) return true;
  if (!BuildEdgeSet()) {
    ++counts.failed;
    return false;
  }
  ++m_Stamp;
  Matrix linear = matrix;
  // Without the translation, an object that only moves keeps its level and its stroke meshes.
  linear.tx = linear.ty = 0;
  // The level of the last draw's linear part is kept: most objects draw as they did.
  if (m_BaseScale <= 0 || !SameMeshKey(linear, m_LastLinear)) {
    const s32 s = DeterminantRoot(linear);
    // The first draw fixes the reference for later levels. It is at least 1, because 0 or less
    // stands for unset.
    if (m_BaseScale <= 0) m_BaseScale = std::max<s32>(s, 1);
    m_LastLinear = linear;
    m_LastLevel = LevelFromScale(s, m_BaseScale);
  }
  ScaleMesh* mesh = FindOrBuild(context, m_LastLevel, counts);
  if (!mesh) return false;
  MovieHost* host = context.host;
  bool ok = true;
  for (FillMesh& fill : mesh->fills) {
    const StyleRecord& style = m_Styles[fill.style - 1];
    if (fill.line) {
      MatrixMesh* m = FindOrBuildMatrix(context, fill, linear, counts);
      if (!m) {
        ok = false;
        continue;
      }
      // Stamped before SetFill, so a mesh whose fill is skipped still counts as recently used.
      m->stamp = m_Stamp;
      if (!setup.SetFill(style)) {
        ++counts.skippedFills;
        continue;
      }
      HostApi::SelectMatrixStack(host, 0);
      HostApi::PushMatrix(host);
      // The stroke's vertices already include the linear part, so only the translation is left to
      // apply.
      HostApi::Translate(host, static_cast<f32>(matrix.tx), static_cast<f32>(matrix.ty), 0);
      // DrawList stands first so that an earlier failure does not keep this mesh from being drawn.
      ok = DrawList(m->list, counts) && ok;
      HostApi::PopMatrix(host);
      continue;
    }
    if (!fill.list.first) continue;
    if (!setup.SetFill(style)) {
      ++counts.skippedFills;
      continue;
    }
    // Vertices are twips times the build scale: the draw matrix scaled back by it.
    HostApi::SelectMatrixStack(host, 0);
    HostApi::PushMatrix(host);
    HostApi::MultiplyMatrix(host, matrix.a * kFromFixed, matrix.b * kFromFixed, matrix.c * kFromFixed,
                            matrix.d * kFromFixed, static_cast<f32>(matrix.tx), static_cast<f32>(matrix.ty));
    // With a build scale of 131072 this is 0.5: a point at 200 twips was stored as 400 and comes
    // back as 200 before the matrix applies.
    const f32 back = 65536.0f / static_cast<f32>(mesh->scale);
    HostApi::Scale(host, back, back, 1);
    // A textured fill's texture matrix maps twips: the vertices are scaled back for it too.
    const u32 kind = MeshFillKind(style);
    const bool textured = kind == 1 || kind == 2;
    if (textured) {
      HostApi::SelectMatrixStack(host, 1);
      HostApi::PushMatrix(host);
      HostApi::Scale(host, back, back, 1);
      // Stack 0 is selected again so that the PopMatrix after the draw undoes the push made there;
      // the texture push on stack 1 is undone separately.
      HostApi::SelectMatrixStack(host, 0);
    }
    ok = DrawList(fill.list, counts) && ok;
    HostApi::PopMatrix(host);
    if (textured) {
      HostApi::SelectMatrixStack(host, 1);
      HostApi::PopMatrix(host);
      HostApi::SelectMatrixStack(host, 0);
    }
  }
  if (!ok) ++counts.failed;
  return ok;
}

std::vector<s32> ShapeMeshCache::Levels() const {
  std::vector<s32> out;
  for (const auto& m : m_Meshes) out.push_back(m->level);
  return out;
}

// Each scale mesh keeps its own matrix meshes, so a style can have several lists. The largest is
// returned, not the sum: 3 at one level and 5 at another give 5.
u32 ShapeMeshCache::MatrixMeshCount(u32 style) const {
  u32 most = 0;
  for (const auto& m : m_Meshes)
    for (const FillMesh& f : m->fills)
      if (f.style == style) most = std::max<u32>(most, static_cast<u32>(f.matrices.size()));
  return most;
}

}  // namespace Wisp
