// The porting layer's rendering calls: each works on one movie host's render state (its
// matrix stacks, bound textures, constant colour and quad batch) and passes the player's
// drawing on to the renderer. Calls that answer a renderer result pass the renderer's code
// on unchanged (0 success, negative failure).
//
// Batching: a six-vertex draw of a heap-only {x, y, u, v} set with a bitmap bound is
// transformed by the geometry stack's top and appended to the batch; the batch is drawn in
// one renderer call when it is full, when the frame ends and before any call that changes
// what a draw would look like and flushes (masks, render options, direct draws).
// Threads: the thread that drives the player, under the player's lock.
#pragma once

#include "keel/core/types.h"

namespace Wisp {

class MovieHost;
class ValueHolder;
struct Bitmap;
struct ColorTransform;
struct Fill;
struct VertexSet;

namespace HostApi {

// Frames.
// Hands the stacks to the renderer, pushes a copy of the geometry top moved to the
// viewport origin and scaled by a quarter, then BeginMovie with the player handle.
s32 BeginFrame(MovieHost* host);
// Flushes, EndMovie (when a movie was begun), pops the geometry stack, takes the stacks
// back from the renderer; the next batched quad refills the batch memory.
void EndFrame(MovieHost* host);
void FlushBatch(MovieHost* host);

// Vertex sets.
// A set for count vertices ({x, y} or {x, y, colour} when colour is set, given to
// UploadVertices): heap memory, a renderer resource, or both when the player uses host
// buffers for sets of this size. The three outputs say: kept in a resource (a large set),
// a resource was created, heap memory was taken. Null when neither could be had, the
// record could not be made (what was taken is given back) or the bytes pass 2^31.
VertexSet* CreateVertexSet(MovieHost* host, u32 count, bool colour, bool& inResource, bool& resourceCreated,
                           bool& heapTaken);
// Converts count source vertices into the set (uploading them to its resource). False,
// nothing written, when count passes the set's size.
bool UploadVertices(MovieHost* host, VertexSet* set, const void* source, u32 count);
// A batched quad answers the new batch count; any other draw the renderer's result. A
// count past the set's size fails (-1) without reading.
s32 DrawVertices(MovieHost* host, VertexSet* set, u32 count, bool primitive, u32 unused, bool generateCoordinates);
void DestroyVertexSet(MovieHost* host, VertexSet* set);
// First: render-resource bytes over their budget; second: heap vertex bytes over theirs.
void GetMemoryPressure(MovieHost* host, bool& resources, bool& heapVertices);

// Textures and states.
s32 SetFillTexture(MovieHost* host, const Fill* fill);
// The landed bitmap record is its own surface, so the inner flag picks the same texture.
s32 SetBitmapTexture(MovieHost* host, const Bitmap* bitmap, u8 sampling, bool inner, bool bound);
// Blend index 0..13 maps to the renderer's shader index; any other gives 14.
s32 SetColorTransform(MovieHost* host, const ColorTransform& transform, s32 blendIndex);
u32 RendererBlendIndex(s32 blendIndex);
// Each word: 0 and 1 pass, any other becomes 2.
s32 SetBlendMode(MovieHost* host, u32 first, u32 second);
s32 SetConstantColor(MovieHost* host, u8 red, u8 green, u8 blue, u8 alpha);
s32 SetStateFlag(MovieHost* host, u8 option);
s32 BeginMask(MovieHost* host);
s32 ApplyMask(MovieHost* host);
s32 EndMask(MovieHost* host);
s32 RestoreMaskState(MovieHost* host);
s32 ClearMaskState(MovieHost* host);
// The held value as the renderer's option word (a number; 0 for anything else).
s32 BeginRenderOptions(MovieHost* host, const ValueHolder* options);
s32 EndRenderOptions(MovieHost* host, const ValueHolder* options);

// Matrices, on the current stack's top (column vectors, translation in the last column).
// Code 0 selects the geometry stack, any other the texture stack.
void SelectMatrixStack(MovieHost* host, u32 code);
void LoadMatrix(MovieHost* host, f32 a, f32 b, f32 c, f32 d, f32 tx, f32 ty);
void MultiplyMatrix(MovieHost* host, f32 a, f32 b, f32 c, f32 d, f32 tx, f32 ty);
void LoadScale(MovieHost* host, f32 sx, f32 sy, f32 sz);
void Scale(MovieHost* host, f32 sx, f32 sy, f32 sz);
void Translate(MovieHost* host, f32 x, f32 y, f32 z);
void Rotate(MovieHost* host, f32 angle);
// A full stack stays as it is.
void PushMatrix(MovieHost* host);
// The new depth; 0, nothing removed, when only the bottom entry is left.
u32 PopMatrix(MovieHost* host);

}  // namespace HostApi

}  // namespace Wisp
