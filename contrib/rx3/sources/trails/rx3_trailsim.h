// The per-frame update of the trail kinds, the rectangle and skid commands and resets, and the
// frame's vertices and indices of a trail. All positions are world positions.
// Threads: the renderer's command context (the trail visual's update, commands and render hook).
#pragma once

#include "engine/base/math/vector.h"
#include "keel/core/types.h"

class RX3_TRG;
struct TrailRectData;
struct TrailSkidData;
struct TrailProfilerData;
struct TrailXMenData;

// The one vertex layout of trails (vertex format 59).
struct TrailVertex {
  mth::Vector3 position;
  f32 u;
  f32 v;
  u32 color;
  u32 normal;   // packed RGB8
  u32 tangent;  // packed RGBA8
};
static_assert(sizeof(TrailVertex) == 32, "a trail vertex is 32 bytes");

// The kind's update for a frame of dt seconds.
void RX3_TrailUpdate(RX3_TRG& trail, f32 dt);
// Commands 1 (skid update), 2 (skid reset), 3 (create a rectangle) and 4 (kill rectangles by
// identifier {identifier, first-only flag}); ignored for a trail of another kind.
void RX3_TrailKindCommand(RX3_TRG& trail, u32 command, const u8* data, u32 size);
// The skid's reset; nothing when the cleared flag is already set.
void RX3_TrailResetSkid(TrailSkidData& skid);

// The bone trail's reset: sample buffers for 256 samples per bone (the bone count raised to at
// least 1), the exponent clamped to 1 to 8, every bone restarting (mode 1), alpha and speeds
// recomputed. False when memory runs out (the trail then updates and draws nothing).
bool RX3_TrailResetBones(TrailXMenData& bones);

// Rectangles: false when refused (no pool, capacity reached).
bool RX3_TrailCreateRect(TrailRectData& rect);
void RX3_TrailKillRect(TrailRectData& rect, u32 index);
void RX3_TrailKillRectsById(TrailRectData& rect, s32 identifier, bool firstOnly);
// Skids: a point from the block's current values.
void RX3_TrailAddSkidPoint(TrailSkidData& skid);

// Profile steps of the update (exposed for tests).
void RX3_TrailProfileIntegrate(RX3_TRG& trail, TrailProfilerData& profile, f32 dt);
void RX3_TrailProfileEmitStep(TrailProfilerData& profile);
void RX3_TrailProfileCount(TrailProfilerData& profile);

// The frame's geometry: writes at most vertexCapacity vertices (stopping at the last whole
// rectangle, segment, section or pair that fits, and never past 65536 vertices) and, when indices
// is not null, the indices (at most indexCapacity). Answers the vertex count; *indexCount gets the
// index count (for rectangles the static indices' count).
u32 RX3_TrailWriteGeometry(RX3_TRG& trail, TrailVertex* vertices, u32 vertexCapacity, u16* indices,
                           u32 indexCapacity, u32* indexCount);
