// The host side's records of a player and of each movie it plays. The player host holds
// what every movie of the player shares: the handle, the host interfaces, the drawing
// switches and the vertex memory budgets. The movie host holds one movie's render state:
// the geometry and texture matrix stacks the renderer reads, the bound-texture flags, the
// constant vertex colour, the quad batch of 20-byte vertices and the render resources
// waiting for their release; and the movie's result code and frame interval.
//
// The stacks keep their matrices as the renderer reads them: a point is a row vector and
// the translation sits in row 3 (the calls of hostrender.h work in the transposed, column
// vector form and store the transpose).
// Threads: the thread that drives the player, under the player's lock.
#pragma once

#include <memory>

#include "keel/core/types.h"
#include "wisp/runtime/collections.h"
#include "wisp/runtime/scratcharena.h"
#include "wisp/wisprenderhost.h"

namespace Wisp {

class CountedObject;
class PlayerHandle;
class ScriptHost;
class TweenList;
struct HeapOwner;

// Vertex formats the renderer knows: 0 {x, y}, 1 {x, y, u, v}, 2 {x, y, colour},
// 3 {x, y, u, v, colour}; positions and coordinates are floats, the colour four bytes.
enum VertexKind : u8 { kVertexPosition, kVertexTextured, kVertexColored, kVertexTexturedColored };
// Bytes of one vertex of the kind; 0 for any other kind.
u32 VertexKindSize(u32 kind);

// A shape's vertices: in player heap memory, in a renderer resource, or both.
struct VertexSet {
  void* heapData;
  u32 heapBytes;
  Resource* resource;
  u32 resourceBytes;
  u8 memoryOnly;  // 1 when the set has no render resource
  u8 kind;
  u32 vertexCount;  // what the set was made for: uploads and draws stay within it
};

struct PlayerHost {
  static constexpr u64 kDefaultBudget = 0x40000;
  static constexpr u32 kDefaultMinResourceVertices = 12;
  static constexpr u32 kDefaultMaxResourceVertices = 0xFFFF;

  PlayerHandle* handle = nullptr;
  HeapOwner* heap = nullptr;  // owner of the host side's player-heap blocks (null: the host hooks)
  ScriptHost* scriptHost = nullptr;
  RenderHost* renderer = nullptr;
  TweenList* tweens = nullptr;
  s16 viewportX = 0, viewportY = 0;
  bool batching = true;
  bool hostBuffers = false;
  u32 minResourceVertices = kDefaultMinResourceVertices;
  // The most vertices one render resource of a glyph run holds.
  u32 maxResourceVertices = kDefaultMaxResourceVertices;
  bool largeSets = false;
  u32 largeSetThreshold = 0;
  u64 resourceByteLimit = kDefaultBudget;
  u64 heapVertexByteLimit = kDefaultBudget;
  u64 resourceBytesInUse = 0;
  u64 heapVertexBytesInUse = 0;
  // The host side's mark-and-release scratch memory, made from the player heap on first use.
  std::unique_ptr<ScratchArena> arena;

  // Takes the handle's interfaces, owner, viewport origin and its two buffer sizes as the
  // render-resource and heap-vertex budgets. A handle without a record leaves the defaults
  // (the null render host, the default script host).
  void Bind(PlayerHandle* player);
  // The host-buffer switch and the least vertex count of a set kept in a render resource:
  // the bound handle's settings (they may change between movies), else the fields above.
  bool HostBuffers() const;
  u32 MinResourceVertices() const;
  // The renderer, the null render host while none is set.
  RenderHost& Renderer() const;
};

class MovieHost {
 public:
  static constexpr u32 kBatchVertexBytes = 20;

  explicit MovieHost(PlayerHost* owner);
  // Gives back a heap batch block and the deferred render resources.
  ~MovieHost();
  MovieHost(const MovieHost&) = delete;
  MovieHost& operator=(const MovieHost&) = delete;

  PlayerHost* Owner() const { return m_Owner; }
  RenderHost& Renderer() const { return m_Owner->Renderer(); }

  // Batch memory: the renderer's when it hands some out, else a heap block of its capacity
  // (kept while the capacity stays). The write base moves to the block's start and nothing
  // is pending. False when no memory could be had (no room left).
  bool RefillBatch();
  // Draws the pending quads in one call. Outside a begun movie nothing is drawn (the
  // pending vertices are dropped): the renderer would have no movie to draw into.
  void FlushBatch();
  // A render resource the movie gave up: released at once when the release-at-once flag is
  // set (bytes lowered when the renderer took it), else kept for ReleaseDeferred.
  void ReleaseResource(Resource* resource, u32 bytes);
  // Releases the kept render resources (those the renderer refuses keep their bytes
  // counted) and drops the counts of the kept counted objects and deferred sounds.
  void ReleaseDeferred();
  u32 DeferredCount() const { return m_Deferred.Count(); }
  // Sound handles released while the release-at-once flag was clear; dropped with the
  // movie's sound resources.
  PlayerArray<u32>& DeferredSounds() { return m_Sounds; }
  // Counted host objects given up by the movie, by list: dropped at once when the
  // release-at-once flag is set (or the list cannot grow), else kept for ReleaseDeferred.
  enum CountedList : u32 { kBitmapList, kFontList, kAssetList, kCountedLists };
  void ReleaseCounted(CountedList list, CountedObject* object);
  u32 DeferredCountedCount(CountedList list) const { return m_Counted[list].Count(); }

  // The movie's state.
  s32 resultCode = 0;
  u64 frameTimeStamp = 0;
  u64 frameInterval = 0;
  u32 frameIntervalWord = 0;
  bool releaseAtOnce = false;

  // Render state.
  MatrixStacks stacks;  // transform: the geometry stack; textureMatrix: the texture stack
  MatrixStack* current;
  bool movieBegun = false;
  u8 bitmapBound = 0;
  u8 fillBound = 0;
  Color constantColor = {0, 0, 0, 0};
  u8 batchKind = 0;  // 1 renderer memory, 0 a heap block
  u32 pending = 0;
  u32 remaining = 0;
  u32 blockCapacity = 0;
  u8* block = nullptr;
  u8* writeBase = nullptr;

 private:
  struct DeferredResource {
    Resource* resource;
    u32 bytes;
  };
  PlayerHost* m_Owner;
  PlayerArray<DeferredResource> m_Deferred;
  PlayerArray<u32> m_Sounds;
  PlayerArray<CountedObject*> m_Counted[kCountedLists];
};

}  // namespace Wisp
