/*
 * Turns a movie's drawing requests into calls on its RenderHost, with MovieHost holding the state
 * they share: two matrix stacks, the bound textures, the constant colour and a batch of pending
 * quads. BeginFrame hands the stacks to the renderer and pushes the viewport's matrix; drawing
 * follows, and EndFrame flushes the batch and undoes both. Textured quads in heap memory may wait
 * in the batch, so a draw that bypasses it flushes first to keep the drawing order. Vertex sets
 * live in heap memory, in a renderer resource or in both, and PlayerHost's byte counters follow
 * them from creation to destruction.
 */
#include <cmath>
#include <cstring>

#include "wisp/api/playerhandle.h"
#include "wisp/core/colortransform.h"
#include "wisp/core/value.h"
#include "wisp/port/hostrender.h"
#include "wisp/port/moviehost.h"
#include "wisp/runtime/heap.h"

namespace Wisp::HostApi {

namespace {

// The calls think in column vectors (p' = M p, translation in the last column); the stacks
// keep the transpose, which is what the renderer reads.
mth::Matrix44 ColumnForm(const mth::Matrix44& stored) {
  // A transpose is its own inverse, so the same step turns a stored matrix into column form here
  // and back into stored form in Apply.
  mth::Matrix44 m;
  m.TransposeFrom(stored);
  return m;
}

void Multiply(mth::Matrix44& out, const mth::Matrix44& a, const mth::Matrix44& b) {
  // The product is built apart, so out may be the same matrix as a or b.
  mth::Matrix44 r;
  for (u32 i = 0; i < 4; ++i)
    for (u32 j = 0; j < 4; ++j)
      r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j] + a.m[i][3] * b.m[3][j];
  out = r;
}

// top := M (replace) or top := top x M, M in column form.
void Apply(MatrixStack& stack, const mth::Matrix44& m, bool replace) {
  // In top x M the new matrix acts on a point before everything already on the stack. After a
  // translation by 10, a scale by 2 sends x = 3 to 3 * 2 + 10 = 16, not to 26.
  mth::Matrix44 top = m;
  if (!replace) Multiply(top, ColumnForm(stack.Top()), m);
  stack.Top().TransposeFrom(top);
}

// Gives x' = a x + c y + tx and y' = b x + d y + ty; b and c therefore sit across the diagonal
// from their reading order.
mth::Matrix44 Affine(f32 a, f32 b, f32 c, f32 d, f32 tx, f32 ty) {
  mth::Matrix44 m;
  m.SetIdentity();
  m.m[0][0] = a;
  m.m[0][1] = c;
  m.m[0][3] = tx;
  m.m[1][0] = b;
  m.m[1][1] = d;
  m.m[1][3] = ty;
  return m;
}

mth::Matrix44 ScaleMatrix(f32 sx, f32 sy, f32 sz) {
  mth::Matrix44 m;
  m.SetIdentity();
  m.m[0][0] = sx;
  m.m[1][1] = sy;
  m.m[2][2] = sz;
  return m;
}

mth::Matrix44 TranslateMatrix(f32 x, f32 y, f32 z) {
  mth::Matrix44 m;
  m.SetIdentity();
  m.m[0][3] = x;
  m.m[1][3] = y;
  m.m[2][3] = z;
  return m;
}

// Either kind of texture is enough to make coordinate generation worthwhile.
bool TextureBound(const MovieHost& host) { return host.bitmapBound || host.fillBound; }
bool HasCoordinates(u32 kind) { return kind == kVertexTextured || kind == kVertexTexturedColored; }

// u and v of every vertex of the set's heap data from the texture stack's top.
void GenerateCoordinates(const MovieHost& host, VertexSet& set) {
  // Each vertex must begin with the four floats x, y, u and v, so the caller first checks
  // HasCoordinates; narrower kinds would be read and written past their stride.
  if (!set.heapData) return;
  const mth::Matrix44 m = ColumnForm(host.stacks.textureMatrix.Top());
  const u32 stride = VertexKindSize(set.kind);
  auto* bytes = static_cast<u8*>(set.heapData);
  for (u32 i = 0; i < set.vertexCount; ++i) {
    f32 v[4];
    std::memcpy(v, bytes + u64(i) * stride, sizeof(v));
    // The point is taken as (x, y, 1, 1), so the third column is added along with the translation
    // in the fourth.
    v[2] = m.m[0][0] * v[0] + m.m[0][1] * v[1] + m.m[0][2] + m.m[0][3];
    v[3] = m.m[1][0] * v[0] + m.m[1][1] * v[1] + m.m[1][2] + m.m[1][3];
    // Just bytes 8 to 15 are written; a colour at byte 16 stays as it was.
    std::memcpy(bytes + u64(i) * stride + 8, v + 2, 8);
  }
}

// Source vertices ({x, y} or {x, y, colour}) into the set's heap data of its kind.
void Convert(VertexSet& set, const void* source, u32 count) {
  // The source never carries u and v. For the textured kinds their eight bytes are skipped and
  // keep their old content until GenerateCoordinates fills them.
  if (!set.heapData || !source) return;
  const auto* in = static_cast<const u8*>(source);
  auto* out = static_cast<u8*>(set.heapData);
  switch (set.kind) {
    case kVertexPosition:
      std::memcpy(out, in, u64(count) * 8);
      break;
    case kVertexTextured:
      for (u32 i = 0; i < count; ++i) std::memcpy(out + u64(i) * 16, in + u64(i) * 8, 8);
      break;
    case kVertexColored:
      std::memcpy(out, in, u64(count) * 12);
      break;
    case kVertexTexturedColored:
      for (u32 i = 0; i < count; ++i) {
        std::memcpy(out + u64(i) * 20, in + u64(i) * 12, 8);
        // The colour moves from byte 8 of a 12-byte source vertex to byte 16 of a 20-byte one,
        // behind the gap for u and v.
        std::memcpy(out + u64(i) * 20 + 16, in + u64(i) * 12 + 8, 4);
      }
      break;
    default:
      break;
  }
}

// Stops at zero instead of wrapping: taking 150 from 100 leaves 0, not a huge unsigned count.
void LowerBy(u64& inUse, u64 bytes) { inUse -= bytes <= inUse ? bytes : inUse; }

// 0 and 1 pass through; any larger word becomes 2.
u32 BlendWord(u32 word) { return word <= 1 ? word : 2; }

u32 OptionWord(const ValueHolder* options) {
  double number = 0.0;
  // The negated comparison also catches NaN, which fails every ordering test. The range must be
  // settled before the cast, since converting a double outside the u32 range is undefined. A
  // fraction is cut off, so 3.9 gives 3.
  if (!options || !options->ReadNumber(number) || !(number >= 0.0) || number > 4294967295.0) return 0;
  return static_cast<u32>(number);
}

}  // namespace

// ---- frames ----

s32 BeginFrame(MovieHost* host) {
  RenderHost& renderer = host->Renderer();
  renderer.SetMatrixStacks(&host->stacks);
  MatrixStack& geometry = host->stacks.transform;
  host->current = &geometry;
  // The frame works on a copy of the top, so the Pop in EndFrame brings back the matrix from
  // before the frame.
  geometry.Push(geometry.Top());
  const PlayerHost& owner = *host->Owner();
  Apply(geometry, TranslateMatrix(owner.viewportX, owner.viewportY, 0.0f), false);
  // Scaling acts on a point first, then the viewport offset. Over an identity top with the
  // viewport at (10, 20), the point (40, 80) becomes (10, 20) and then (20, 40).
  Apply(geometry, ScaleMatrix(0.25f, 0.25f, 1.0f), false);
  s32 result = RenderHost::kFailed;
  renderer.BeginMovie(result, owner.handle);
  // EndFrame calls EndMovie only when this is set, so a refused BeginMovie is not paired with an
  // end. The stack is pushed either way, and EndFrame is needed after a failure too.
  host->movieBegun = result >= 0;
  return result;
}

void EndFrame(MovieHost* host) {
  // The waiting quads must be drawn while the movie is still open and the renderer still has the
  // stacks.
  host->FlushBatch();
  RenderHost& renderer = host->Renderer();
  if (host->movieBegun) {
    s32 result = RenderHost::kFailed;
    renderer.EndMovie(result);
  }
  host->movieBegun = false;
  host->current = &host->stacks.transform;
  host->stacks.transform.Pop();
  renderer.SetMatrixStacks(nullptr);
  // With no room recorded, the next frame's first batched quad has to go through RefillBatch
  // rather than write into this frame's memory.
  host->remaining = 0;
}

void FlushBatch(MovieHost* host) { host->FlushBatch(); }

// ---- vertex sets ----

VertexSet* CreateVertexSet(MovieHost* host, u32 count, bool colour, bool& inResource, bool& resourceCreated,
                           bool& heapTaken) {
  inResource = resourceCreated = heapTaken = false;
  PlayerHost& owner = *host->Owner();
  // A large set gets a kind without u and v, which matches the source layout byte for byte.
  const bool large = owner.largeSets && count > owner.largeSetThreshold;
  const u8 kind = large ? (colour ? kVertexColored : kVertexPosition)
                        : (colour ? kVertexTexturedColored : kVertexTextured);
  inResource = large;
  const u64 bytes = u64(count) * VertexKindSize(kind);
  // Keeps the later casts to u32 lossless. At 20 bytes a vertex, 107374182 vertices make
  // 2147483640 bytes and pass; one more is refused.
  if (bytes > 0x7FFFFFFF) return nullptr;
  HeapOwner* heap = owner.heap;
  void* heapData = nullptr;
  Resource* resource = nullptr;
  u32 resourceBytes = 0;
  const bool useResource = owner.HostBuffers() && count >= owner.MinResourceVertices();
  if (useResource) {
    // A large set needs no heap copy beside its resource, because UploadVertices passes its source
    // straight on. The textured kinds need one as the place where u and v are added.
    if (!large) heapData = MemAlloc(&heap, nullptr, static_cast<u32>(bytes), 0, 0);
    u32 reported = 0;
    resource = host->Renderer().CreateResource(count, kind, reported);
    // The renderer's output word reports what it lacked; the resource holds the set's bytes.
    if (resource) resourceBytes = static_cast<u32>(bytes);
  } else {
    heapData = MemAlloc(&heap, nullptr, static_cast<u32>(bytes), 0, 0);
    if (!heapData) return nullptr;
  }
  if (!heapData && !resource) return nullptr;
  auto* set = static_cast<VertexSet*>(MemAlloc(&heap, nullptr, sizeof(VertexSet), 0, 0));
  if (!set) {
    // Nothing else would ever give these back.
    MemFree(heapData);
    if (resource) {
      s32 result = RenderHost::kFailed;
      host->Renderer().ReleaseResource(result, resource);
    }
    return nullptr;
  }
  // The counters rise only after the last step that can fail, and the set records the same byte
  // counts, so destroying it can take back what was added.
  if (heapData) {
    owner.heapVertexBytesInUse += bytes;
    heapTaken = true;
  }
  if (resource) {
    owner.resourceBytesInUse += resourceBytes;
    resourceCreated = true;
  }
  *set = {heapData, heapData ? static_cast<u32>(bytes) : 0, resource, resourceBytes, u8(useResource ? 0 : 1), kind,
          count};
  return set;
}

bool UploadVertices(MovieHost* host, VertexSet* set, const void* source, u32 count) {
  // A count above the set's size would write past the heap data; a smaller one replaces just the
  // first vertices.
  if (!set || !source || count > set->vertexCount) return false;
  if (set->memoryOnly) {
    Convert(*set, source, count);
    return true;
  }
  s32 result = RenderHost::kFailed;
  // These kinds equal the source layout and are uploaded directly. The textured kinds are widened
  // in the heap copy first; without that copy the result stays kFailed.
  if (set->kind == kVertexPosition || set->kind == kVertexColored) {
    host->Renderer().UploadResource(result, set->resource, source, 0, count, set->kind);
  } else if (set->heapData) {
    Convert(*set, source, count);
    host->Renderer().UploadResource(result, set->resource, set->heapData, 0, count, set->kind);
  }
  return result >= 0;
}

s32 DrawVertices(MovieHost* host, VertexSet* set, u32 count, bool primitive, u32, bool generateCoordinates) {
  if (!set || count > set->vertexCount) return RenderHost::kFailed;
  RenderHost& renderer = host->Renderer();
  const bool generate = generateCoordinates && HasCoordinates(set->kind) && TextureBound(*host);
  // The coordinates must be in the heap data before the batch, the direct draw or the upload below
  // reads it.
  if (generate) GenerateCoordinates(*host, *set);
  const u32 primitiveType = primitive ? 2 : 0;
  s32 result = RenderHost::kFailed;
  if (set->memoryOnly) {
    const PlayerHost& owner = *host->Owner();
    // Only {x, y, u, v} quads are read as such; other kinds draw directly.
    if (count == 6 && set->kind == kVertexTextured && host->bitmapBound && owner.batching &&
        renderer.IsFormatSupported(kVertexTexturedColored)) {
      const u32 room = host->writeBase ? host->remaining : 0;
      // The remaining field counts vertices from writeBase, pending ones included. With 100 there
      // and 96 pending, 102 would be needed, so the batch is flushed and refilled.
      if (room < host->pending + 6) {
        host->FlushBatch();
        host->RefillBatch();
      }
      // A refill that left no room for a quad: the quad is drawn directly below.
      if (host->writeBase && host->remaining >= host->pending + 6) {
        // Positions are transformed here and the colour is stored in each vertex, so quads drawn
        // under different matrices and constant colours can share one batch.
        const mth::Matrix44 g = ColumnForm(host->stacks.transform.Top());
        const auto* in = static_cast<const u8*>(set->heapData);
        u8* out = host->writeBase + u64(host->pending) * MovieHost::kBatchVertexBytes;
        for (u32 i = 0; i < 6; ++i) {
          f32 v[4];
          std::memcpy(v, in + i * 16, sizeof(v));
          const f32 w[4] = {g.m[0][0] * v[0] + g.m[0][1] * v[1] + g.m[0][3],
                            g.m[1][0] * v[0] + g.m[1][1] * v[1] + g.m[1][3], v[2], v[3]};
          std::memcpy(out + i * 20, w, sizeof(w));
          std::memcpy(out + i * 20 + 16, &host->constantColor, 4);
        }
        host->pending += 6;
        // A batched quad answers with the number of waiting vertices, such as 6 or 12, rather than
        // with a renderer result.
        return static_cast<s32>(host->pending);
      }
    }
    // Quads that came earlier must reach the renderer before this set does.
    host->FlushBatch();
    renderer.DrawVertices(result, set->heapData, count, set->kind, primitiveType);
    return result;
  }
  // The new coordinates exist only in the heap copy so far. GenerateCoordinates rewrote every
  // vertex, so the whole set is uploaded even when fewer are drawn.
  if (generate && set->heapData) renderer.UploadResource(result, set->resource, set->heapData, 0, set->vertexCount,
                                                         set->kind);
  host->FlushBatch();
  renderer.DrawResource(result, set->resource, 0, count, set->kind, primitiveType);
  return result;
}

// Needs no flush for batched quads: their vertices were copied into the batch and no longer refer
// to the set's heap data.
void DestroyVertexSet(MovieHost* host, VertexSet* set) {
  if (!set) return;
  PlayerHost& owner = *host->Owner();
  if (set->heapData) {
    MemFree(set->heapData);
    LowerBy(owner.heapVertexBytesInUse, set->heapBytes);
  }
  if (!set->memoryOnly) host->ReleaseResource(set->resource, set->resourceBytes);
  MemFree(set);
}

void GetMemoryPressure(MovieHost* host, bool& resources, bool& heapVertices) {
  const PlayerHost& owner = *host->Owner();
  // Usage equal to the limit is not yet pressure; it must exceed it.
  resources = owner.resourceByteLimit < owner.resourceBytesInUse;
  heapVertices = owner.heapVertexByteLimit < owner.heapVertexBytesInUse;
}

// ---- textures and states ----

s32 SetFillTexture(MovieHost* host, const Fill* fill) {
  // A fill without a bitmap still goes to the renderer but does not count as a bound texture, so
  // it causes no coordinate generation.
  host->fillBound = fill && fill->bitmap ? 1 : 0;
  s32 result = RenderHost::kFailed;
  host->Renderer().SetFillTexture(result, fill);
  return result;
}

s32 SetBitmapTexture(MovieHost* host, const Bitmap* bitmap, u8 sampling, bool, bool bound) {
  // The bound argument counts as a texture even when bitmap is null.
  host->bitmapBound = bitmap || bound ? 1 : 0;
  s32 result = RenderHost::kFailed;
  host->Renderer().SetBitmapTexture(result, bitmap, sampling != 0);
  return result;
}

// Reorders the indices for the renderer: 2 becomes 3, 5 becomes 2 and 12 becomes 6. Negative
// values and those from 14 up give 14, which no table entry uses.
u32 RendererBlendIndex(s32 blendIndex) {
  static constexpr u8 kRendererIndex[14] = {0, 1, 3, 5, 4, 2, 8, 9, 10, 11, 12, 13, 6, 7};
  return blendIndex >= 0 && blendIndex < 14 ? kRendererIndex[blendIndex] : 14;
}

s32 SetColorTransform(MovieHost* host, const ColorTransform& transform, s32 blendIndex) {
  HostColorTransform floats;
  for (u32 i = 0; i < 4; ++i) {
    // The two parts have different units: an add of 255 gives 1.0, while a multiplier of 256 gives
    // 1.0 and 128 gives 0.5.
    floats.offset[i] = transform.channels[i].add / 255.0f;
    floats.multiplier[i] = transform.channels[i].multiplier / 256.0f;
  }
  s32 result = RenderHost::kFailed;
  host->Renderer().SetMatrix(result, floats, RendererBlendIndex(blendIndex));
  return result;
}

s32 SetBlendMode(MovieHost* host, u32 first, u32 second) {
  s32 result = RenderHost::kFailed;
  host->Renderer().SetBlendMode(result, BlendWord(first), BlendWord(second));
  return result;
}

s32 SetConstantColor(MovieHost* host, u8 red, u8 green, u8 blue, u8 alpha) {
  // Kept here as well because DrawVertices copies it into batched quads; those already waiting
  // keep their earlier colour.
  host->constantColor = {red, green, blue, alpha};
  s32 result = RenderHost::kFailed;
  host->Renderer().SetConstantColor(result, host->constantColor);
  return result;
}

s32 SetStateFlag(MovieHost* host, u8 option) {
  s32 result = RenderHost::kFailed;
  host->Renderer().SetStateFlag(result, option);
  return result;
}

s32 BeginMask(MovieHost* host) {
  // Waiting quads were issued before the mask and must be drawn before it begins.
  host->FlushBatch();
  s32 result = RenderHost::kFailed;
  host->Renderer().BeginMask(result);
  return result;
}

s32 ApplyMask(MovieHost* host) {
  s32 result = RenderHost::kFailed;
  host->Renderer().NextMaskLevel(result);
  return result;
}

s32 EndMask(MovieHost* host) {
  host->FlushBatch();
  s32 result = RenderHost::kFailed;
  host->Renderer().EndMask(result);
  return result;
}

s32 RestoreMaskState(MovieHost* host) {
  host->FlushBatch();
  host->Renderer().ReapplyMask();
  // ReapplyMask reports nothing back, so the answer is fixed.
  return RenderHost::kOk;
}

s32 ClearMaskState(MovieHost* host) {
  s32 result = RenderHost::kFailed;
  host->Renderer().ClearMaskState(result);
  return result;
}

s32 BeginRenderOptions(MovieHost* host, const ValueHolder* options) {
  // The batch is emptied first so that the new options do not reach quads issued before them.
  host->FlushBatch();
  s32 result = RenderHost::kFailed;
  host->Renderer().BeginRenderOptions(result, OptionWord(options));
  return result;
}

s32 EndRenderOptions(MovieHost* host, const ValueHolder* options) {
  host->FlushBatch();
  s32 result = RenderHost::kFailed;
  host->Renderer().EndRenderOptions(result, OptionWord(options));
  return result;
}

// ---- matrices ----

void SelectMatrixStack(MovieHost* host, u32 code) {
  // Any code but 0 selects the texture stack. The choice holds for all the matrix calls below
  // until it is changed or a frame begins or ends.
  host->current = code == 0 ? &host->stacks.transform : &host->stacks.textureMatrix;
}

void LoadMatrix(MovieHost* host, f32 a, f32 b, f32 c, f32 d, f32 tx, f32 ty) {
  Apply(*host->current, Affine(a, b, c, d, tx, ty), true);
}

void MultiplyMatrix(MovieHost* host, f32 a, f32 b, f32 c, f32 d, f32 tx, f32 ty) {
  Apply(*host->current, Affine(a, b, c, d, tx, ty), false);
}

void LoadScale(MovieHost* host, f32 sx, f32 sy, f32 sz) { Apply(*host->current, ScaleMatrix(sx, sy, sz), true); }

void Scale(MovieHost* host, f32 sx, f32 sy, f32 sz) { Apply(*host->current, ScaleMatrix(sx, sy, sz), false); }

void Translate(MovieHost* host, f32 x, f32 y, f32 z) { Apply(*host->current, TranslateMatrix(x, y, z), false); }

void Rotate(MovieHost* host, f32 angle) {
  const long double a = angle;
  const f32 c = static_cast<f32>(std::cos(a)), s = static_cast<f32>(std::sin(a));
  mth::Matrix44 r;
  r.SetIdentity();
  // The angle is in radians, with x' = c x + s y and y' = c y - s x. A quarter turn takes (1, 0)
  // to (0, -1).
  r.m[0][0] = c;
  r.m[0][1] = s;
  r.m[1][0] = -s;
  r.m[1][1] = c;
  Apply(*host->current, r, false);
}

void PushMatrix(MovieHost* host) {
  MatrixStack& stack = *host->current;
  const mth::Matrix44 top = stack.Top();
  stack.Push(top);
}

u32 PopMatrix(MovieHost* host) {
  MatrixStack& stack = *host->current;
  // The last entry is never removed. The answer is the depth left, so 3 entries give 2, and 0
  // means nothing was popped. Pushes and pops must balance within a frame, because EndFrame pops
  // the entry of BeginFrame.
  if (stack.Depth() <= 1) return 0;
  stack.Pop();
  return stack.Depth();
}

}  // namespace Wisp::HostApi
