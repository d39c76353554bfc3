// The trapezoid triangle emitter and the mesh building blocks around it. The emitter walks
// the two side edges of a trapezoid downwards (their steppers) and writes triangles into a
// staging buffer of floats: {x, y} per vertex, or {x, y, colour bits} with an antialiasing
// fringe 2 device units wide outside the shape's edges. Every write is checked against the
// staging buffer's end: an emission that would pass it fails instead. Also: the sorted mesh
// lists with a cursor, the per-row point set of the T-junction pass, the scale functions,
// and the vertex-set list of mask-layer meshes (made, drawn and destroyed through the
// porting layer).
// Threads: the thread that drives the player, under the player's lock.
#pragma once

#include "keel/core/types.h"
#include "wisp/core/geometry.h"
#include "wisp/display/tessellator.h"
#include "wisp/runtime/heap.h"

namespace Wisp {

class EdgeBuilder;
struct RenderContext;
struct VertexSet;

// Vertex colours of antialiased meshes (their bits stored in the third float).
constexpr u32 kInsideColor = 0xFFFFFFFF;
constexpr u32 kEdgeColor = 0xA0FFFFFF;
constexpr u32 kOuterColor = 0x00FFFFFF;
// 16.16 to device units.
constexpr float kFromFixed = 1.0f / 65536.0f;

class TrapezoidEmitter {
 public:
  // All fields cleared, first-row flag set. Staging is left as it is.
  void Reset();
  // Writes stop at `end` (one past the staging buffer's last float): an emission that
  // would pass it writes nothing more and sets the failed flag.
  void SetStagingEnd(const float* end) { m_End = end; }
  bool Failed() const { return m_Failed; }

  // Seeks both steppers to [top, bottom) (16.16 rows); false when one cannot reach it.
  bool Begin(Edge* left, Edge* right, s32 top, s32 bottom, bool antialias);
  // Triangles until at least `budget` vertices are written or the trapezoid is done;
  // the vertex count written (out moves past them).
  u32 Emit(float*& out, u32 budget);
  // The bottom fringe of the last trapezoid (antialias only); the vertex count.
  u32 EmitBottomCap(float*& out);
  // One triangle (nothing when two points coincide), with its fringes when antialiased:
  // 0, 3, 9 or 15 vertices.
  u32 EmitTriangle(float*& out, const Point& a, const Point& b, const Point& c);
  // The side i turns towards side j (or runs straight) on its current step.
  bool IsConvexStep(u32 i, u32 j) const;

 private:
  void Advance(u32 side);
  bool Room(const float* out, u32 vertices);
  void Put(float*& out, float x, float y, u32 colour);

  Edge* m_Edge[2] = {};
  Point m_Current[2];
  Point m_Next[2];
  Point m_Step[2];
  Point m_Previous[2];
  u32 m_Left = 0, m_Right = 1;
  s32 m_Top = 0, m_Bottom = 0;
  bool m_More[2] = {};
  s8 m_Mode = 1;
  bool m_Antialias = false;
  bool m_FirstRow = true;
  bool m_Open = false;
  bool m_Failed = false;
  const float* m_End = nullptr;
};

// The outlines of one fill as the mesh builders keep them: sub-paths of n points each
// ({n, start x, start y, then n - 1 segments of control x, control y, end x, end y}, a
// segment whose control point is its end being straight), in twips.
struct PathSet {
  const s32* const* paths = nullptr;
  u16 count = 0;
  u8 flags = 0;  // bit 7: every edge is of kind 2 (non-zero winding), else kind 1

  static constexpr u8 kNonZero = 0x80;
};

// The fill's edges at a 16.16 scale (each coordinate a rounded 16.16 product), added to
// the builder with its fills, of the path set's kind.
void BuildScaledEdges(EdgeBuilder& builder, s32 scale, const PathSet& set);
// The stroke outline of a line style's fill under the matrix: each sub-path one stroke
// path of the builder's stroker, its points transformed, the width the line width in
// twips under the matrix (at least 1). `style` is the fill id the outline carries.
void BuildMatrixStrokeEdges(EdgeBuilder& builder, const Matrix& matrix, const PathSet& set, s32 lineWidth,
                            u16 style);

// The fringe line of the segment p-q: both points moved 2 device units to its left (in
// y-down device space), as floats. False for a zero-length segment (nothing to offset).
bool OffsetSegment(float px, float py, float qx, float qy, float out[4]);
// Where segments a-b and c-d (16.16) cross; false when they do not.
bool IntersectSegments(const Point& a, const Point& b, const Point& c, const Point& d, Point& out);

// floor(√v) for every 32-bit value.
u32 IntegerSqrt(u32 v);
// √|a·d - b·c| of the matrix (16.16 in, 16.16 out).
s32 DeterminantRoot(const Matrix& m);
// base << level (at most 134217728), or base >> -level (at least 32).
s32 ScaleFromLevel(s32 level, s32 base);
// The power-of-two level whose scale is closest above a draw scale s for the base scale.
s32 LevelFromScale(s32 scale, s32 base);

// A sorted list of meshes with a cursor (the mesh cache's scale and matrix meshes).
struct MeshList;
struct MeshListLink {
  MeshList* list = nullptr;
  MeshListLink* previous = nullptr;
  MeshListLink* next = nullptr;
  void* entry = nullptr;
};
struct MeshList {
  MeshListLink* last = nullptr;
  MeshListLink* first = nullptr;
  MeshListLink* cursor = nullptr;
  HeapOwner* owner = nullptr;

  // After the cursor (at the front without one); the new link becomes the cursor.
  void InsertAfterCursor(MeshListLink* link);
  void Unlink(MeshListLink* link);
};

// Points by row (sorted by y), each row's columns sorted by x; nodes from the owner's heap.
class RowPointSet {
 public:
  explicit RowPointSet(HeapOwner* owner = nullptr) : m_Owner(owner) {}
  ~RowPointSet() { Clear(); }
  RowPointSet(const RowPointSet&) = delete;
  RowPointSet& operator=(const RowPointSet&) = delete;

  // Adds the point unless present; false when a node cannot be had.
  bool Add(s32 x, s32 y);
  void Clear();
  u32 NodeCount() const;  // rows and columns
  // Calls visit(x) for each column of row y in order.
  template <typename Visit>
  void ForEachInRow(s32 y, Visit visit) const {
    for (const Row* r = m_First; r && r->y <= y; r = r->next)
      if (r->y == y)
        for (const Column* c = r->first; c; c = c->next) visit(c->x);
  }

 private:
  struct Column {
    Column* next;
    s32 x;
  };
  struct Row {
    Row* next;
    Column* first;
    Column* cursor;
    s32 y;
  };
  HeapOwner* m_Owner;
  Row* m_First = nullptr;
  Row* m_Cursor = nullptr;
};

// Which rows a mask marks: bit (row - offset) of the words, rows outside [0, rows) clear.
struct RowMask {
  const u32* bits = nullptr;
  u32 rows = 0;
  s32 offset = 0;

  bool Test(s32 row) const;
};

// The host vertex sets of one mesh (a fill of a scale or matrix mesh, or a mask layer).
class MeshBufferList {
 public:
  enum Flags : u8 { kResourceCreated = 1, kHeapTaken = 2 };
  struct Buffer {
    Buffer* next;
    VertexSet* set;
    u32 count;
    u8 antialias;
  };

  // How strips are emitted: zero-height triangles first where a strip's corner lies on
  // another strip's top or bottom side (so neighbouring strips share those vertices), and
  // every trapezoid split at the mask's rows (not only those beside a second fill).
  enum Options : u8 { kJunctions = 1, kSplitEveryTrapezoid = 2 };

  // Tessellates the edges (a sweep list) and emits them; true with nothing to draw.
  bool BuildFromEdges(const RenderContext& context, HeapOwner* owner, Edge* sweep, u32 fillKind);
  // The strips of a fill's edges, tessellated with edge coverage when the context wants it
  // for the mesh they make (a single trapezoid may decide otherwise than a larger mesh).
  static MeshStrip* Tessellate(const RenderContext& context, Tessellator& tessellator, Edge* sweep,
                               u32 fillKind);
  // Emits prebuilt strips; with a mask, trapezoids whose side separates two fills are
  // split at the marked rows. False when staging or a vertex set cannot be had, or the
  // emitter would pass its staging buffer.
  bool BuildFromStrips(const RenderContext& context, HeapOwner* owner, MeshStrip* strips, const RowMask* mask,
                       u32 fillKind, u8 options = 0);
  // One draw per vertex set; false when one fails.
  bool Draw() const;
  // Destroys every vertex set and record.
  void Release();

  Buffer* first = nullptr;
  const RenderContext* context = nullptr;
  u8 flags = 0;

 private:
  bool MakeBuffer(HeapOwner* owner, const float* staging, u32 count, bool antialias);
  bool EmitJunctions(HeapOwner* owner, MeshStrip* strips, float* staging, u32 capacity);
};

// The x (16.16) at a row (16.16) of an edge the tessellator walked, as the emitter reaches
// it; false when the edge has no walker or misses the row.
bool EdgeXAtRow(Edge* edge, s32 row, s32& x);

// The row mask of a mesh's shared-edge fills over their strips: one bit per row from the
// first to the last strip top or trapezoid bottom, set at each of them. Words from the
// arena; false when they cannot be had (a mask without strips marks nothing).
bool BuildRowMask(MeshStrip* const* strips, u32 count, ScratchArena& arena, RowMask& mask);

}  // namespace Wisp
