// The span renderer of a display list: the bound target surface and clip rectangle, the
// subpixel factor (1, 2 or 4: coordinates are scaled up by it and coverage is sampled
// that many sub-scanlines and sub-pixels deep), the fill table that edges refer to by
// 16-bit id, the active fill list that edge crossings keep sorted by layer, and the
// coverage runs that collect up to six translucent layers per sub-sample. Fills set
// themselves up on first use from the span operation table each player instance installs.
// Its render-node manager drives the host draw state for the host render path, evicts
// cached render objects when the host runs short of memory, and keeps the software path's
// node coverage between frames.
// Threads: the thread that drives the player, under the player's lock.
#pragma once

#include <unordered_map>
#include <vector>

#include "keel/core/types.h"
#include "wisp/core/geometry.h"
#include "wisp/render/drawstate.h"
#include "wisp/render/gradientfill.h"
#include "wisp/render/rendercache.h"
#include "wisp/render/spanpixels.h"

namespace Wisp {

class BitmapSurface;
class RenderDevice;
struct Edge;
class SpanRenderer;
struct SpanFill;

using DirectFetcher = void (*)(const BitmapSampler&, SamplePosition&, u32, PackedPixel*);
using WideFetcher = void (*)(const BitmapSampler&, SamplePosition&, u32, WidePixel*);

// A crossing of an edge on the current scanline: its two fills, the x and whether the
// crossing closes the shape.
struct EdgeCrossing {
  SpanFill* fill0;
  SpanFill* fill1;
  s32 x;
  bool closing;
};

void EdgeToggleBoth(SpanRenderer& renderer, const EdgeCrossing& crossing);
void EdgeToggleFirst(SpanRenderer& renderer, const EdgeCrossing& crossing);
void EdgeEnter(SpanRenderer& renderer, const EdgeCrossing& crossing);

// Span drivers: x1 - x0 pixels of the renderer's current scanline from x0 on.
void BitmapSpanWide(SpanFill& fill, s32 x0, s32 x1, WidePixel* out);
void BitmapSpanToLine(SpanFill& fill, s32 x0, s32 x1);
void BitmapSpanOver(SpanFill& fill, s32 x0, s32 x1, WidePixel* destination);
void GradientSpanFetch(SpanFill& fill, s32 x0, s32 x1, WidePixel* out);
void GradientSpanToLine(SpanFill& fill, s32 x0, s32 x1);
void GradientSpanOver(SpanFill& fill, s32 x0, s32 x1, WidePixel* destination);
void SolidSpanOver(SpanFill& fill, s32 x0, s32 x1, WidePixel* destination);

// The span operations of a player instance; only target format 0 (PackedPixel) has
// fetcher tables.
struct SpanOps {
  void (*fillLinePacked)(const TargetLine&, PackedPixel, s32, s32);
  DirectFetcher directNearest[8];
  DirectFetcher directBilinear[8];
  const DirectFetcher* directNearestTable;  // by target format 0
  WideFetcher wideNearest[8];
  const DirectFetcher* directBilinearTable;
  WideFetcher wideBilinear[8];
  void (*loadLineToWide)(const TargetLine&, s32, s32, WidePixel*);
  void (*edgeToggleBoth)(SpanRenderer&, const EdgeCrossing&);
  void (*edgeToggleFirst)(SpanRenderer&, const EdgeCrossing&);
  void (*edgeEnter)(SpanRenderer&, const EdgeCrossing&);
  void (*fillOpaque)(const TargetLine&, PackedPixel, s32, s32);
  void (*fillLineSolid)(const TargetLine&, WidePixel, s32, s32);
  void (*bitmapToLine)(SpanFill&, s32, s32);
  void (*gradientToLine)(SpanFill&, s32, s32);
  void (*solidOver)(SpanFill&, s32, s32, WidePixel*);
  void (*bitmapOver)(SpanFill&, s32, s32, WidePixel*);
  void (*bitmapFetch)(SpanFill&, s32, s32, WidePixel*);
  void (*gradientOver)(SpanFill&, s32, s32, WidePixel*);
  void (*gradientFetch)(SpanFill&, s32, s32, WidePixel*);

  void Install();
};

// A source bitmap as a fill sees it.
struct BitmapRecord {
  u8 format = 0;
  u8 storageMode = 0;  // 0 software pixels; others are drawn by the host
  const u8* pixels = nullptr;
  s32 stride = 0;
  u16 width = 0;
  u16 height = 0;
  const PackedPixel* palette = nullptr;
  u32 paletteCount = 0;
};

struct BitmapFillRecord {
  static constexpr u8 kClamp = 0x01;
  static constexpr u8 kNeverSmooth = 0x02;

  Matrix inverse;  // target to bitmap
  BitmapSampler sampler;
  DirectFetcher direct = nullptr;
  WideFetcher wide = nullptr;
  ColorLookup* colorTable = nullptr;  // heap; may be null
  u8 smoothing = 0;
  s32 subX = 0;
  s32 subY = 0;
  u8 flags = 0;
  BitmapRecord* bitmap = nullptr;
};

// A fill of the rasteriser, from the renderer's fill pool.
struct SpanFill {
  static constexpr u8 kInside = 0x01;
  static constexpr u8 kTranslucent = 0x02;
  static constexpr u8 kSetUp = 0x04;
  static constexpr u8 kOwnsRecord = 0x08;
  enum Kind : u8 { kSolid = 0, kBitmap = 1, kGradient = 2, kMask = 3 };
  // The clip-parent value that ends a clip chain.
  static SpanFill* ClipEnd() { return reinterpret_cast<SpanFill*>(Keel::uptr(1)); }

  WidePixel color = {0, 0};
  SpanRenderer* renderer = nullptr;
  SpanFill* next = nullptr;
  SpanFill* clipParent = nullptr;
  void* record = nullptr;  // BitmapFillRecord or GradientFill by kind
  u32 layer = 0;           // larger is nearer the viewer
  u8 flags = 0;
  u16 id = 0;

  Kind GetKind() const { return static_cast<Kind>(flags >> 4); }
  void SetKind(Kind kind) { flags = static_cast<u8>((flags & 0x0F) | (kind << 4)); }
  bool Opaque() const { return !(flags & kTranslucent); }
  BitmapFillRecord* Bitmap() const { return static_cast<BitmapFillRecord*>(record); }
  GradientFill* Gradient() const { return static_cast<GradientFill*>(record); }

  // Joins the renderer: an id from its fill table (0 when the table cannot grow).
  void Init(SpanRenderer& owner);
  // The fill set-up; skipped when done or when the renderer has no target. False when a
  // gradient's ramp could not be had (set-up is retried at the next use).
  bool Prepare();
  // Gives back what the set-up made (and the record when owned) and the fill id.
  void Release();
};

// Runs of coverage across one scanline, one per stretch whose sub-samples saw the same fills.
struct CoverageRun {
  static constexpr u32 kMaxLayers = 6;
  static constexpr u32 kSlots = 24;  // sample + 4 · layer
  static constexpr u16 kTextured = 0x1;
  static constexpr u16 kTranslucentMet = 0x2;
  static constexpr u16 kSamplesDiffer = 0x4;

  SpanFill** slots;  // kSlots entries from the slot pool
  u8 layerCounts[4];
  s16 x0;
  s16 x1;
  CoverageRun* next;
  u16 flags;
  u32 sampleWord;  // low byte: next sample index; high 16 bits: largest layer count
  u32 sumLow;      // sums of the opaque solid samples' wide words
  u32 sumHigh;

  u32 NextSample() const { return sampleWord & 0xFF; }
  u32 LargestCount() const { return sampleWord >> 16; }

  // A new run takes x .. x1 with copies of the run's samples; the run ends at x. Null
  // when no run could be had.
  static CoverageRun* Split(SpanRenderer& renderer, CoverageRun* run, s32 x);
  // One sub-scanline sample of the top active fill.
  static void AddSample(CoverageRun* run, SpanFill* top);
};

// Cuts a run of count steps from start so that it stays inside 0 .. limit; start is moved
// into range first. A step of 0 never cuts.
void ClipRunLength(s32& count, s32& start, s32 step, s32 limit);

struct RenderNode;
class RowBitmap;

// What a node's edges cover within the clip: for each touched pixel row, the pixels its
// samples covered with the stack of fills (ids into the node's fill table, bottom to
// top) each group of samples saw and how many samples that was; sorted by x.
struct NodeCoverage {
  struct Cover {
    s32 x;
    s32 stack;
    u32 count;
  };
  struct Row {
    s32 y;
    std::vector<Cover> covers;
  };
  std::vector<Row> rows;
  std::vector<std::vector<u16>> stacks;
  u32 samples = 1;  // per pixel
  bool complete = true;  // every fill met could be set up
};

// The cached render object of a node on the software path: its coverage, kept between
// frames while the node's geometry stays the same (or only moves by whole pixels), and
// drawn again with the colours its fills give at draw time.
class NodeRenderObject : public RenderCacheEntry {
 public:
  NodeRenderObject(SpanRenderer* owner, const void* key);
  // Forgets the coverage and leaves the renderer's table of objects.
  void ReleaseResource() override;

  SpanRenderer* renderer;
  const void* key;
  NodeCoverage coverage;
  u64 shape = 0;  // the edges' outline relative to their top-left corner
  s32 originX = 0;  // that corner, target units
  s32 originY = 0;
  Rect bounds;  // the edges' pixel bounds
  Rect clip;  // the renderer's pixel clip it was built under
  u8 factor = 1;  // and subpixel factor
  bool inside = false;  // the bounds lie wholly inside the clip
  std::vector<u16> tableFills;  // ids of the renderer's fill table it was built with
  u32 pass = 0;  // the frame that last drew it
};

// Turns fills into host draw state and keeps the host's memory within bounds; on the
// software path it builds, moves and drops the nodes' cached render objects.
class RenderNodeManager {
 public:
  static constexpr u32 kTexturedDrawable = 0x1;
  static constexpr u32 kSolidDrawable = 0x2;
  static constexpr u32 kHostAntialiasing = 0x4;

  explicit RenderNodeManager(SpanRenderer* renderer);

  // Whether the host draws fills of a kind (with smoothing or without).
  bool HostDraws(bool smooth, u8 kind) const;
  // Clears the fill texture and texture list, sets the base colour and smoothing 0.
  void SetSolidColor(u32 rgba);
  // Solid fills set their colour; gradients of one stop draw it solid and of none opaque
  // black; bitmaps and gradients of more stops bind their host texture. False when a
  // texture would be needed (the host textures belong to the render traversal).
  bool SetFillFromNode(const SpanFill& fill);
  // Makes the chain the draw state's target and flushes a neutral state; the mask is
  // wanted at the next flush. False (nothing else) for a chain without geometry.
  bool DrawMaskChain(RenderDevice& device, const SpanFill* chain, bool hasGeometry);
  // Evicts idle cache entries of the host's short memory classes (all: also entries
  // released this frame).
  void EvictForMemory(RenderDevice& device, bool all);
  void ResetDrawState(RenderDevice& device);
  // At the end of a host frame: the target cleared (ending a mask), memory evicted.
  void EndHostFrame(RenderDevice& device);
  void SetMaskInactive(bool flag) {
    if (flag) drawState.maskWanted = 0;
  }
  void ReleaseAll() { cache.Clear(); }
  // The node's coverage built from its edges within the clip (rows marked in rows only)
  // and cached under its key (a node without a key gets an uncached object the caller
  // deletes). Null when the node has no edges or the object could not be made.
  NodeRenderObject* BuildRenderObject(const RenderNode& node, const RowBitmap* rows);
  // Moves the cached render object of each node of the list by (dx, dy) pixels.
  void OffsetRenderObjects(const RenderNode* list, s32 dx, s32 dy);
  // Evicts the cached render objects built over the fill (a fill of the renderer's table).
  void DropFillObject(const SpanFill& fill);
  // Frees the edges of the list's nodes that own them (those allocated one by one) and
  // clears every node's geometry pointer.
  void ReleaseNodes(RenderNode* list);
  NodeRenderObject* CachedObject(const void* key) const;

  SpanRenderer* renderer;
  // The software path's node objects by node key (declared first: the cache's last
  // evictions take their objects out of it).
  std::unordered_map<const void*, NodeRenderObject*> objects;
  RenderCache cache{nullptr};
  u32 capabilities = 54;
  u32 renderOptions = 0;
  DrawState drawState;
  u32 evictions = 0;
};

// One node of the software path: edges in target units (the subpixel factor's units) and
// the fills they name, by fill id (null or past the count: no fill).
struct RenderNode {
  RenderNode* next = nullptr;
  const Edge* edges = nullptr;
  SpanFill* const* fills = nullptr;
  u32 fillCount = 0;
  // Who the node draws, stable across frames (null: its render object is not cached).
  const void* key = nullptr;
  // The edges belong to the node: ReleaseNodes frees those allocated one by one.
  bool ownsEdges = false;
};

// The pixel rows a node list's edges touch, one bit a row, 32 rows a word, over the list's
// vertical extent.
class RowBitmap {
 public:
  // Marks the rows of every node's edges (their units shifted down by shift); false for
  // a list without edges.
  bool Build(const RenderNode* list, u32 shift);
  bool Marked(s32 row) const;
  s32 Top() const { return m_Top; }
  u32 Rows() const { return m_Rows; }

 private:
  s32 m_Top = 0;
  u32 m_Rows = 0;
  std::vector<u32> m_Words;
};

// True when the surface is locked or has a pixel pointer: software drawing can reach it.
bool SurfaceHasPixels(const BitmapSurface* surface);

class SpanRenderer {
 public:
  static constexpr u32 kInitialFills = 64;
  static constexpr u32 kFillGrowth = 128;

  SpanRenderer(void* instance, void* player, const SpanOps* ops, HeapOwner* owner = nullptr);
  // Gives back the fill table and the cached host objects.
  ~SpanRenderer();
  SpanRenderer(const SpanRenderer&) = delete;
  SpanRenderer& operator=(const SpanRenderer&) = delete;

  // Binds a surface (null keeps none); the clip is the surface clipped by the given
  // rectangle (pixels), then scaled up by the subpixel factor. A factor of 0 keeps the
  // current one.
  void SetBitmapSurface(BitmapSurface* surface, const Rect* clip, u8 factor);
  void BeginFrame();
  void EndFrame();
  // Fills the edges (subpixel units) into the bound surface within the clip: each edge's
  // fill ids index fills (null or past count: no fill); kind 0 edges separate their two
  // fills, kind 1 bound their first fill, kind 2 wind their first fill non-zero; others are
  // skipped. Curves are flattened. Each pixel is sampled at the centres of its factor x
  // factor subpixels; where several fills cover a sample they are laid over each other in
  // id order. A pixel wholly inside one set of fills gets them laid over it as spans are;
  // one covered in part gets the mean of its samples laid over it. Solid, bitmap and
  // gradient fills draw; the pixels written.
  u32 FillEdges(const Edge* edges, SpanFill* const* fills, u32 count, const RowBitmap* rows = nullptr);
  // The software path of a node list into the bound surface, in list order (later nodes
  // over earlier ones): a node's cached render object is kept while its edges are the
  // same, moved when they only moved by whole pixels, and rebuilt otherwise (the rows the
  // rebuilt nodes' edges touch marked first); each is then drawn with its fills' colours.
  // False (nothing drawn) when the surface has no pixels to reach; the host draws such a
  // target through its meshes. The nodes' geometry is released at the end.
  bool RenderNodes(RenderNode* list);
  // Coverage of the edges within the clip, as FillEdges samples it.
  void CoverEdges(const Edge* edges, SpanFill* const* fills, u32 count, const RowBitmap* rows, NodeCoverage& out);
  // Lays the coverage moved by (dx, dy) pixels into the bound surface with the fills'
  // colours; the pixels written.
  u32 DrawCoverage(const NodeCoverage& coverage, SpanFill* const* fills, u32 count, s32 dx = 0, s32 dy = 0);
  // Node objects that the frames since the last call did not draw are evicted.
  void EvictUndrawnNodeObjects();

  // An id from the fill table for the fill (written into it); 0 when the table cannot grow.
  u16 AllocateFillId(SpanFill* fill);
  void ReleaseFillId(u16 id);
  bool GrowFillTable(u32 count);
  // Null for an id outside the table.
  SpanFill* FillById(u32 id) const;
  // Every fill of the list gets the clip parent and the next layer key.
  void RenderLayer(SpanFill* const* fills, u32 count, SpanFill* clipParent);

  Point ToTargetUnits(const Point& p) const { return {p.x >> Shift(), p.y >> Shift()}; }
  void ScaleMatrix(const Matrix& source, Matrix& destination) const;
  // Records how far the pending span reaches; with a subpixel factor the coverage runs
  // from the current one up to x receive the top active fill.
  void FlushTo(s32 x);
  u32 Shift() const { return (subpixelFactor >> 1) & 31; }

  void* AllocateRun();
  void FreeRun(void* run);
  void* AllocateSlots();

  // The target clip in target units, and before the subpixel scaling.
  s32 clipXMin = 0, clipXMax = 0, clipYMin = 0, clipYMax = 0;
  Rect clipPixels;
  u32 frameCounters[2] = {};
  BitmapSurface* surface = nullptr;
  u8* pixels = nullptr;
  s32 stride = 0;
  u8 bytesPerPixel = 0;
  void (*unpack)(const TargetLine&, s32, s32, WidePixel*) = nullptr;
  void* instance;
  void* player;
  const SpanOps* ops;
  HeapOwner* owner;
  SpanFill* active = nullptr;
  s32 currentX = 0;
  s32 lastFlushX = 0;
  CoverageRun* currentRun = nullptr;
  // Entries: a fill's address, or (below 65,536) the next free id.
  Keel::uptr* fillTable = nullptr;
  u16 fillTableLength = 0;
  u16 freeCount = 0;
  u16 freeHead = 0;
  u32 layerCounter = 0;
  GradientCache gradients;
  SquareTable squares;
  TargetLine line;
  u8 subpixelFactor = 1;
  u8 targetFormat = 0;
  u8 smoothing = 0;
  u8 frameEnded = 0;
  u8 drawnThisFrame = 0;
  u32 nodePass = 1;  // counts RenderNodes calls; node objects note the last one that drew them
  u32 evictedPass = 1;  // nodePass at the last EvictUndrawnNodeObjects
  u32 nodeObjectsBuilt = 0;
  u32 nodeObjectsReused = 0;
  u32 nodeObjectsMoved = 0;
  RenderNodeManager nodes;
};

}  // namespace Wisp
