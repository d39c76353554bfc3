/*
 * Divides the box of a volume's shape into a grid of cells in x and y, each as tall as the box,
 * and finds the cells a view reaches. Objects, occluders and portal links are filed in the cells
 * their footprints touch, so Rebuild has to make the cells before anything can be filed. AddObject
 * hands out a footprint record that the later calls for that object need to find its cells again.
 * Traverse gathers the cells under the view's footprint in m_Gathered; TraverseGathered then
 * narrows the frustum for each, pushes their contents and follows their links.
 */
#include "contrib/rx3/sources/visibility/rx3_gridvolume.h"

#include <new>

#include "contrib/rx3/sources/core/rx3_object.h"
#include "contrib/rx3/sources/visibility/rx3_occluder.h"
#include "contrib/rx3/sources/visibility/rx3_portallink.h"
#include "contrib/rx3/sources/visibility/rx3_visibilitymanager.h"
#include "engine/base/math/bounding/boundingvolume.h"
#include "engine/base/math/polygon.h"

namespace {

// trunc(v) for v >= 0, trunc(v) - 1 below.
f32 RX3GridFloor(f32 v) { return v >= 0.0f ? std::trunc(v) : std::trunc(v) - 1.0f; }

// Clamps to the grid, so what lies outside is filed in an edge cell: with cells of 10 and 8
// columns, offset 25 gives 2 and offset 130 gives 7. The comparison is made in floats, before the
// cast, so a huge value is not converted. The count must be at least 1.
u32 RX3GridIndex(f32 offset, f32 inverse, u32 count) {
  const f32 t = std::trunc(offset * inverse);
  if (!(t > 0.0f)) return 0;  // below the grid, or not a number
  return t >= static_cast<f32>(count - 1) ? count - 1 : static_cast<u32>(t);
}

}  // namespace

void RX3_BlockVolume::SortObjects() {
  ForEachBlock([](RX3_VolumeContents& block) { block.SortObjects(); });
}

void RX3_BlockVolume::RemoveAllObjects() {
  ForEachBlock([](RX3_VolumeContents& block) { block.RemoveAllObjects(); });
}

// No footprint is kept for an occluder, so each block is asked to drop it.
void RX3_BlockVolume::RemoveOccluder(RX3_Occluder* occluder) {
  ForEachBlock([&](RX3_VolumeContents& block) { block.RemoveOccluder(occluder); });
}

void RX3_BlockVolume::RemoveLink(RX3_PortalLink* portal) {
  ForEachBlock([&](RX3_VolumeContents& block) { block.RemoveLink(portal); });
}

// Open links belong to the volume and portal links to the blocks, so both places are cleared.
void RX3_BlockVolume::RemoveLinksTo(RX3_VisibilityVolume* other) {
  RemoveOpenLinksTo(other);
  ForEachBlock([&](RX3_VolumeContents& block) { block.RemoveLinksTo(other); });
}

void RX3_BlockVolume::CollectAll(RX3_ObjectVisitor* collector) {
  ForEachBlock([&](RX3_VolumeContents& block) { block.CollectAll(collector); });
}

// An object filed in several blocks can be met in more than one of them; nothing here removes the
// repeats.
void RX3_BlockVolume::CollectIntersecting(const mth::SphereShape& sphere, RX3_ObjectVisitor* collector) {
  ForEachBlock([&](RX3_VolumeContents& block) { block.CollectIntersecting(sphere, collector); });
}

// A cell size below kMinCellSize, or NaN, is raised to that minimum. The cells themselves are made
// by Rebuild.
RX3_GridVolume::RX3_GridVolume(RX3_VisibilityManager* manager, u16 id, f32 cellWidth, f32 cellDepth, u32 snap)
    : RX3_BlockVolume(id, kGrid),
      m_WantedWidth(cellWidth >= kMinCellSize ? cellWidth : kMinCellSize),
      m_WantedDepth(cellDepth >= kMinCellSize ? cellDepth : kMinCellSize),
      m_Snap(snap) {
  m_Manager = manager;
}

RX3_GridVolume::~RX3_GridVolume() { DestroyCells(); }

void RX3_GridVolume::ForEachBlock(BlockVisit visit, void* context) {
  for (u32 i = 0; i < m_CellCount; ++i) visit(*m_Cells[i], context);
}

// Deletes just the first m_CellCount cells, which lets Rebuild use it on a half-filled table. The
// cleared counts make a second call do nothing.
void RX3_GridVolume::DestroyCells() {
  for (u32 i = 0; i < m_CellCount; ++i) delete m_Cells[i];
  delete[] m_Cells;
  m_Cells = nullptr;
  m_CellCount = m_Columns = m_Rows = 0;
}

// The new cells start empty: objects, occluders and links filed before are not filed again here.
// On an early return the volume has no cells, and the calls that add to it do nothing, apart from
// open links.
void RX3_GridVolume::Rebuild() {
  DestroyCells();
  if (!TakeShapeExtent()) return;
  const f32 w = m_WantedWidth, d = m_WantedDepth;
  if (m_Snap) {
    // Moves the edges outward to multiples of the cell size, with 0.01 of tolerance so that a tiny
    // overlap adds no cell. With cells of 10, a maximum of 30.005 gives trunc(3.9995) = 3 and
    // stays at 30, while 30.5 goes to 40.
    m_MinX = w * RX3GridFloor((m_MinX + 0.01f) / w);
    m_MinY = d * RX3GridFloor((m_MinY + 0.01f) / d);
    m_MaxX = w * RX3GridFloor((w + m_MaxX - 0.01f) / w);
    m_MaxY = d * RX3GridFloor((d + m_MaxY - 0.01f) / d);
  }
  // Rounds to the nearest whole number of cells, at least one. Unsnapped, a span of 95 with a
  // wanted width of 10 gives 10 columns of 9.5.
  const f32 columns = std::trunc(std::fmax(1.0f, (m_MaxX - m_MinX) / w + 0.5f));
  const f32 rows = std::trunc(std::fmax(1.0f, (m_MaxY - m_MinY) / d + 0.5f));
  // a box too large for a table of cells keeps none
  if (!(columns * rows <= 1048576.0f)) return;
  m_CellWidth = m_Snap ? w : (m_MaxX - m_MinX) / columns;
  m_CellDepth = m_Snap ? d : (m_MaxY - m_MinY) / rows;
  // A flat box without snapping would give cells of size 0 and infinite inverses.
  if (!(m_CellWidth > 0.0f) || !(m_CellDepth > 0.0f)) return;
  m_InvWidth = 1.0f / m_CellWidth;
  m_InvDepth = 1.0f / m_CellDepth;
  m_HalfWidth = m_CellWidth * 0.5f;
  m_HalfDepth = m_CellDepth * 0.5f;
  const u32 count = static_cast<u32>(columns) * static_cast<u32>(rows);
  m_Cells = new (std::nothrow) RX3_VolumeContents*[count];
  if (!m_Cells) return;
  for (u32 i = 0; i < count; ++i) {
    m_Cells[i] = new (std::nothrow) RX3_VolumeContents(m_Manager);
    if (!m_Cells[i]) {
      // Records how many cells exist, so that DestroyCells does not touch the unset rest of the
      // table.
      m_CellCount = i;
      DestroyCells();
      return;
    }
  }
  // Set last, so the counts are nonzero only with a complete table.
  m_Columns = static_cast<u32>(columns);
  m_Rows = static_cast<u32>(rows);
  m_CellCount = count;
}

// Both ends name cells the rectangle touches. The cells must exist, since RX3GridIndex needs a
// nonzero count.
RX3_GridVolume::CellRange RX3_GridVolume::RangeOf(f32 minX, f32 minY, f32 maxX, f32 maxY) const {
  return {RX3GridIndex(minX - m_MinX, m_InvWidth, m_Columns), RX3GridIndex(maxX - m_MinX, m_InvWidth, m_Columns),
          RX3GridIndex(minY - m_MinY, m_InvDepth, m_Rows), RX3GridIndex(maxY - m_MinY, m_InvDepth, m_Rows)};
}

// Scales the half extents as ComputeFootprint does, so occluders and links are filed by the same
// rule as objects.
RX3_GridVolume::CellRange RX3_GridVolume::RangeOfBox(const mth::Vector3& center, const mth::Vector3& half) const {
  return RangeOf(center.x - kFootprintShrink * half.x, center.y - kFootprintShrink * half.y,
                 center.x + kFootprintShrink * half.x, center.y + kFootprintShrink * half.y);
}

void RX3_GridVolume::ComputeFootprint(RX3_Object* object, RX3_Footprint* footprint) {
  const mth::Matrix44& world = object->GetWorldMatrix();
  if (const BoundingVolume* bounds = object->GetBoundingVolume()) {
    CenterHalf extent;
    bounds->GetWorldCenterHalf(world, extent);
    footprint->minX = extent.center.x - kFootprintShrink * extent.half.x;
    footprint->minY = extent.center.y - kFootprintShrink * extent.half.y;
    footprint->maxX = extent.center.x + kFootprintShrink * extent.half.x;
    footprint->maxY = extent.center.y + kFootprintShrink * extent.half.y;
  } else {
    // Without bounds the footprint is a single point, which falls in one cell.
    const mth::Vector3 at = world.GetRow(3);
    footprint->minX = footprint->maxX = at.x;
    footprint->minY = footprint->maxY = at.y;
  }
}

// Returns null, with nothing filed, when there is no shape, no cells or no footprint record to be
// had.
RX3_Footprint* RX3_GridVolume::AddObject(RX3_Object* object) {
  if (!GetShape() || !m_Cells) return nullptr;
  RX3_Footprint* footprint = m_Manager->TakeFootprint();
  if (!footprint) return nullptr;
  ComputeFootprint(object, footprint);
  footprint->object = object;
  ForRange(RangeOf(footprint->minX, footprint->minY, footprint->maxX, footprint->maxY),
           [&](RX3_VolumeContents& cell) { cell.InsertObject(object); });
  object->SetFlags(RX3_Object::kFlagWantsMoves, 0);
  return footprint;
}

// Goes by the stored footprint, not the current bounds, because the object may have moved since it
// was filed. The record goes back to the manager even without cells and must not be used
// afterwards.
void RX3_GridVolume::RemoveObject(RX3_Object* object, RX3_Footprint* footprint) {
  if (!footprint) return;
  if (m_Cells)
    ForRange(RangeOf(footprint->minX, footprint->minY, footprint->maxX, footprint->maxY),
             [&](RX3_VolumeContents& cell) { cell.RemoveObject(object); });
  m_Manager->ReturnFootprint(footprint);
}

void RX3_GridVolume::MoveObject(RX3_Object* object, RX3_Footprint* footprint) {
  if (!footprint || !m_Cells) return;
  // Has to be read before ComputeFootprint overwrites the record, or the old cells could no longer
  // be found.
  const CellRange before = RangeOf(footprint->minX, footprint->minY, footprint->maxX, footprint->maxY);
  ComputeFootprint(object, footprint);
  const CellRange after = RangeOf(footprint->minX, footprint->minY, footprint->maxX, footprint->maxY);
  // A move within the same cells needs no refiling: with cells of 10, going from 12..14 to 16..18
  // stays in column 1. The record has its new extent already.
  if (before == after) return;
  ForRange(before, [&](RX3_VolumeContents& cell) { cell.RemoveObject(object); });
  ForRange(after, [&](RX3_VolumeContents& cell) { cell.InsertObject(object); });
}

// Uses the footprint as filed and does not recompute it, so a moved object needs MoveObject first.
void RX3_GridVolume::ResortObject(RX3_Object* object, RX3_Footprint* footprint) {
  if (!footprint || !m_Cells) return;
  ForRange(RangeOf(footprint->minX, footprint->minY, footprint->maxX, footprint->maxY),
           [&](RX3_VolumeContents& cell) { cell.ResortObject(object); });
}

void RX3_GridVolume::AddOccluder(RX3_Occluder* occluder) {
  if (!m_Cells) return;
  ForRange(RangeOfBox(occluder->GetBoxCenter(), occluder->GetBoxHalf()),
           [&](RX3_VolumeContents& cell) { cell.AddOccluder(occluder); });
}

// A link without a portal has no place in the grid, so it is kept for the whole volume, even when
// there are no cells.
void RX3_GridVolume::AddLink(RX3_VisibilityVolume* other, RX3_PortalLink* portal) {
  if (!portal) {
    AddOpenLink(other);
    return;
  }
  if (!m_Cells) return;
  ForRange(RangeOfBox(portal->GetBoxCenter(), portal->GetBoxHalf()),
           [&](RX3_VolumeContents& cell) { cell.AddLink(other, portal); });
}

// Every cell is pushed with the same frustum, without narrowing, occlusion or a check for empty
// cells.
void RX3_GridVolume::PushContents(RX3_ClipFrustum* frustum) {
  ForEachBlock([&](RX3_VolumeContents& cell) { m_Manager->PushVisibleContents(&cell, frustum); });
}

void RX3_GridVolume::GetInfo(RX3_GridInfo* out) const {
  *out = {m_MinX, m_MinY, m_Box.center.z - m_Box.half.z, m_MaxX, m_MaxY, m_Box.center.z + m_Box.half.z,
          m_Columns, m_Rows};
}

void RX3_GridVolume::Traverse(RX3_ClipFrustum* frustum, bool openLinks, const RX3_ClipFrustum* occluders,
                              u32 occluderCount) {
  m_Manager->NextTraversalStamp();
  mth::Vector3 footprint[kMaxFootprintPoints];
  u32 pointCount = 0;
  ViewFootprint(*frustum, footprint, &pointCount);
  // With fewer than two points there is no area to scan, and the open links are not followed
  // either.
  if (pointCount < 2) return;
  mth::Plane edges[kMaxFootprintEdges];
  const u32 edgeCount = FootprintEdges(footprint, pointCount, edges);

  // The list is a member reused by each traversal, so what the last one left has to go first.
  m_Gathered.Clear();
  ScanFootprint(footprint, pointCount, edges, edgeCount, [&](u32 column, u32 row) {
    RX3_VolumeContents* cell = m_Cells[column + row * m_Columns];
    // A cell without objects and links is left out, so its occluders do not become candidates
    // either.
    if (cell->GetObjectCount() == 0 && cell->GetLinkRecordCount() == 0) return;
    // The box centre lies half a cell past the cell's lower edge: column 2 with width 10 and
    // minimum -20 gives 20 - 20 + 5 = 5.
    GatherBlock(cell, {{column * m_CellWidth + m_MinX + m_HalfWidth, row * m_CellDepth + m_MinY + m_HalfDepth,
                        m_Box.center.z},
                       {m_HalfWidth, m_HalfDepth, m_Box.half.z}});
  });
  TraverseGathered(false, nullptr, frustum, openLinks, occluders, occluderCount);
}

namespace {

struct RX3GridGatheredLink {
  RX3_PortalLink* link;
  RX3_VisibilityVolume* other;
};

// A portal is filed in each cell it touches, so links already in the list are passed over and each
// is followed once. Links beyond the limit are reported and dropped.
void RX3GridGatherLinks(RX3_VisibilityManager* manager, const RX3_VolumeContents& block, RX3GridGatheredLink* links,
                        u32& linkCount) {
  for (u32 r = 0; r < block.GetLinkRecordCount(); ++r) {
    const RX3_VolumeContents::LinkRecord& record = block.GetLinkRecord(r);
    bool known = false;
    for (u32 k = 0; k < linkCount && !known; ++k) known = links[k].link == record.link;
    if (known) continue;
    if (linkCount >= RX3_BlockVolume::kMaxGatheredLinks) {
      manager->ReportCut("gathered portal links");
      continue;
    }
    links[linkCount++] = {record.link, record.other};
  }
}

}  // namespace

// Without a shape it returns false and leaves the old extent. Snapping later changes the minima
// and maxima but not m_Box.
bool RX3_BlockVolume::TakeShapeExtent() {
  const RX3_VolumeShape* shape = GetShape();
  if (!shape) return false;
  shape->GetBox(m_Box);
  m_MinX = m_Box.center.x - m_Box.half.x;
  m_MaxX = m_Box.center.x + m_Box.half.x;
  m_MinY = m_Box.center.y - m_Box.half.y;
  m_MaxY = m_Box.center.y + m_Box.half.y;
  return true;
}

// A block that does not fit is reported and dropped, so neither its objects nor its links are
// reached through it in this traversal.
void RX3_BlockVolume::GatherBlock(RX3_VolumeContents* block, const BlockBox& box) {
  if (m_Gathered.Count() >= kMaxGatheredBlocks || !m_Gathered.Append({block, box}))
    m_Manager->ReportCut("gathered cells");
}

// Works in a fixed order: the occluders are settled first because the blocks are tested against
// them, and links are followed once all blocks are done. Without perspective the incoming
// occluders are used unchanged.
void RX3_BlockVolume::TraverseGathered(bool pushEmpty, RX3_VolumeContents* unboxed, RX3_ClipFrustum* frustum,
                                       bool openLinks, const RX3_ClipFrustum* occluders, u32 occluderCount) {
  RX3_VisibilityManager* manager = m_Manager;
  const RX3_GatheredBlock* blocks = m_Gathered.Data();
  const u32 count = m_Gathered.Count();
  // the occluders of a perspective view: the incoming ones and the blocks' selection
  if (manager->GetPublishedFrustum().perspective) {
    RX3_Occluder* candidates[RX3_Occluder::kMaxCandidates];
    u32 candidateCount = 0;
    for (u32 i = 0; i < count && occluderCount < RX3_Occluder::kMaxCandidates; ++i)
      blocks[i].block->GatherOccluders(*frustum, candidates, &candidateCount);
    if (unboxed && occluderCount < RX3_Occluder::kMaxCandidates)
      unboxed->GatherOccluders(*frustum, candidates, &candidateCount);
    u32 selected = 0;
    // The selection replaces the incoming set for the blocks, the portal links and the open links
    // alike.
    occluders = manager->SelectVolumeOccluders(occluders, occluderCount, candidates, candidateCount, &selected);
    occluderCount = selected;
  }
  RX3GridGatheredLink links[RX3_BlockVolume::kMaxGatheredLinks];
  u32 linkCount = 0;
  for (u32 i = 0; i < count; ++i) {
    const RX3_GatheredBlock& g = blocks[i];
    RX3_ClipFrustum* narrowed = frustum;
    u32 mask = 0;
    if (occluderCount) narrowed = OccludeBlock(frustum, g.box, occluders, occluderCount, &mask);
    if (narrowed) narrowed = ReduceByBox(narrowed, g.box);
    // The count before the push is the index the new entry gets. If the push adds nothing, there
    // is no entry to attach occluder volumes to.
    const u32 index = manager->GetVisibleCount();
    if (narrowed && (pushEmpty || g.block->GetObjectCount())) manager->PushVisibleContents(g.block, narrowed);
    if (GetOcclusion() && mask && manager->GetVisibleCount() > index)
      manager->AddOccluderVolumes(index, occluders, mask);
    // Links are gathered even when the block was not pushed, for a portal can reach beyond the
    // part that is hidden.
    RX3GridGatherLinks(manager, *g.block, links, linkCount);
  }
  if (unboxed) {
    // what lies in no block of its own is still tested object by object against the view
    if (unboxed->GetObjectCount()) manager->PushVisibleContents(unboxed, frustum);
    RX3GridGatherLinks(manager, *unboxed, links, linkCount);
  }
  // Links get the view's whole frustum, not one narrowed to a block. The gathered blocks are no
  // longer read here, and the links are in a local array, so a traversal that leads back to this
  // volume may refill m_Gathered.
  for (u32 i = 0; i < linkCount; ++i) links[i].link->Traverse(frustum, links[i].other, occluders, occluderCount);
  if (openLinks) TraverseOpenLinks(frustum, occluders, occluderCount);
}
