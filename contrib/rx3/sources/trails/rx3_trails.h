// The four trail kinds: their data blocks and records, setting a kind (block and defaults) and
// copying it, the parameter channels the engine type and scripts reach them through, the profile
// generators, presets and section ring of the profile kind, and the kind blocks of the trail-generator
// data file. The trail visual (RX3_TRG) keeps the kind and one block; the per-frame simulation and the
// strips run elsewhere on the same blocks.
// Threads: the renderer's command context (or the loader, before the trail is shared); the parameter
// reads may come from the game side and read single words.
#pragma once

#include "engine/base/math/vector.h"
#include "keel/core/types.h"

class RX3_TRG;
class StreamReader;
namespace mth {
struct Curve;
}

enum TrailKind : u32 { kTrailNone = 0, kTrailRect = 1, kTrailSkid = 2, kTrailProfiler = 3, kTrailXMen = 4 };

constexpr u32 kTrailGrey = 0x80808080u;

// One rectangle of a Rect trail.
struct TrailRect {
  s32 state;              // 1 live, -1 free
  mth::Vector3 position;  // free: the first word holds the next free index
  mth::Vector3 normal;
  mth::Vector3 direction;
  f32 halfWidth;
  f32 halfLength;
  u32 recomputeNormal;
  u16 zero;
  f32 lifeLeft;
  f32 fadeTotal;
  f32 fadeLeft;
  u32 initialColor;
  u32 color;
  s32 next;  // drawing order
  s32 identifier;
};

struct TrailRectData {
  u8 createRequest;  // non-zero: the next update creates one rectangle
  f32 halfWidth;     // across the direction
  f32 halfLength;    // along the direction
  u32 capacity;      // pool records
  u32 highWater;
  u32 liveCount;
  s32 freeHead;  // -1 = empty
  s32 first;     // where the drawing order starts
  u32 reserved;  // read from files of version 3 and later, not used
  u32 recomputeNormal;
  u32 color;
  mth::Vector3 position;
  mth::Vector3 direction;
  mth::Vector3 normal;
  f32 life;      // seconds before fading starts
  f32 fadeTime;  // seconds
  s32 identifier;
  TrailRect* pool;  // made on the first update when the capacity is non-zero
};

// One point of a Skid trail.
struct SkidPoint {
  s32 state;              // 1 live, -1 free
  mth::Vector3 position;  // free: the first word holds the next free index
  mth::Vector3 startPosition;
  mth::Vector3 normal;
  mth::Vector3 direction;
  f32 width;
  s32 frameMode;
  u16 zero;
  f32 length;  // the block's accumulated length at creation
  u32 color;
  s32 next;
  u32 runState;  // 1 marks the first point of a run
  f32 age;       // seconds
};

struct TrailSkidData {
  static constexpr u32 kAlphaFollowsCurve = 0x1, kWidthFollowsCurve = 0x4;
  s32 segmentFrameMode;  // non-zero: segment frames from the segment direction
  s32 request;           // -1 none, 1 start, 0 stop
  f32 tileLength;        // world length of one texture repeat
  f32 width;             // half-width stamped on new points
  f32 minimumStep;
  f32 length;  // accumulated since the run started
  s32 last;
  u32 capacity;
  u32 highWater;
  u32 liveCount;
  s32 freeHead;
  s32 first;
  u32 flags;
  s32 pointFrameMode;  // stamped on new points
  u32 color;
  mth::Vector3 position;  // where the next point goes
  mth::Vector3 normal;
  mth::Vector3 direction;
  u32 runState;          // 0 stopped, 1 starting, 2 running
  u32 texCoordMode;      // 1 by point order, 2 0 to 1 per segment, other by length
  u32 alphaCurve;        // reference of the shared alpha-over-age curve (written by the loader)
  u32 widthCurve;        // reference of the shared width-factor-over-age curve
  SkidPoint* pool;
  u32 cleared;  // set by a reset, cleared by the next point
  // A curve request into this block was queued; the block's release has the loading
  // service carry out its requests first, so that no delivery lands in freed memory.
  u32 curvesRequested;
};

// One point of a cross-section profile.
struct ProfilePoint {
  mth::Vector3 t_vPos;
  mth::Vector3 t_vInitialSpeed;
  mth::Vector3 t_vRandomPos;
  mth::Vector3 t_vRandominitialSpeed;
  mth::Vector3 t_vForce;
  f32 floorHeight;  // points never fall below it
  u32 color;
  u32 color2;
};

struct ProfileSegment {
  u32 first;
  u32 second;
  f32 u0;  // texture coordinate at the first point
  f32 u1;  // at the second
};

// One flying point of one section.
struct SectionPoint {
  mth::Vector3 position;
  mth::Vector3 velocity;
  mth::Vector3 normal;
  f32 tangent[4];
  u32 color;
  f32 floorHeight;
};

// What presets 1, 3, 4 and 5 copy into every profile point.
struct ProfilePointTemplate {
  mth::Vector3 t_vInitialSpeed;
  mth::Vector3 t_vRandomPos;
  mth::Vector3 t_vRandominitialSpeed;
  mth::Vector3 t_vForce;
  f32 floorHeight;
  u32 color;
  u32 color2;
};

// The profile as read from the file (or made by a generator or a preset).
struct ProfileModel {
  u32 pointCount;
  u32 segmentCount;
  u32 ringSize;
  ProfilePoint* pt_PrfPoints;
  ProfilePointTemplate pointTemplate;
  ProfileSegment* segments;
};

struct TrailProfilerData {
  static constexpr u32 kProceduralWords = 21;
  s32 preset;  // 0 none, 1 to 5
  u32 centred;
  u32 axis;  // 0 to 2 world X, Y, Z; 3 to 5 the visual's own axes
  f32 spacing;
  f32 radius;
  u32 generatorPoints;
  mth::Vector3 centre;
  u32* procedural;  // preset 2's block of kProceduralWords words
  f32 gravity;      // along world Z
  mth::Vector3 t_vFrictionXYZ;
  u32 ringReady;
  f32 minimumDistance;
  u16 textureTiling;  // sections per texture repeat
  u16 spareWord;
  mth::Vector3 t_vNormal;
  f32 t_vTangent[4];
  u32 neighbourNormals;
  u32 separateSegments;
  u32 workingPointCount;  // points per section
  ProfilePoint* workingPoints;
  u32 workingSegmentCount;
  ProfileSegment* workingSegments;
  u32 ringSize;
  u32 head;
  u32* sectionFlags;  // 0 dead; alive: first vertex x 2 + 1
  SectionPoint* sectionPoints;
  u32 triangleCount;
  u32 vertexCount;
  mth::Vector3 t_vGX;
  mth::Vector3 t_vGY;
  mth::Vector3 t_vGZ;
  mth::Vector3 t_vGT;
  u32 currentPoint;
  u32 currentSegment;
  u32 tooClose;
  u32 color;  // read by preset 2
  u32 localSpace;
  ProfileModel t_ProfilModel;
  u32 applyPreset;
  u32 emitValue;
  u32 hasProfile;
};

// One ribbon of a bone trail.
struct BoneTrail {
  u32 boneIndex;
  f32 length;
  mth::Vector3 t_vBoneOffset;
  mth::Vector3 t_vBoneDir;
  u32 mode;  // 0 hidden, 1 restart, 2 running, 3 stopping, 4 frozen
  mth::Vector3 frozen[2];
  u32 frozenIndex;
};

struct TrailXMenData {
  static constexpr u32 kSmoothed = 0x1, kCentred = 0x10, kGlobalFade = 0x40, kSampleDecay = 0x80;
  static constexpr u32 kSamplesPerBone = 256;
  s32 userWord;
  u32 flags;
  u32 boneCount;
  u32 head;
  u32 updateCounter;
  u32 directionMode;  // 0 to 7
  f32* lengths;       // per bone and sample
  f32 sampleInterval;
  f32 timeAccumulator;
  u32 frameStamps[2];
  u32 historyExponent;  // 2^exponent samples per bone, 1 to 8
  u32 color;
  BoneTrail* pt_Trail;
  mth::Vector3* samples;  // per bone and sample, the two edges
  f32* sampleAlpha;
  f32 alpha;  // colour alpha / 255
  f32 fadeTime;
  f32 decayTime;
  f32 fadeSpeed;   // alpha / fade time
  f32 decaySpeed;  // 1 / decay time
  f32 textureScale;
  u32 textureMode;  // 1 u from 0 per sample, 2 by length from the oldest, other length x scale
  f32 smoothing;    // 1 disables sample smoothing
  mth::Vector3* staging;
};

// ---- kinds ----

// Releases the current kind's buffers and block, then gives the trail a zero-filled block of the new
// kind with its defaults (a bone trail also gets its bone records). A kind outside 1 to 4 leaves no
// block. False when memory runs out (the trail is then left without a block).
bool RX3_TrailSetKind(RX3_TRG& trail, u32 kind);
// Releases the kind's buffers and block; the kind stays.
void RX3_TrailRelease(RX3_TRG& trail);
// Makes the destination a copy of the source's kind and block: pools are made again on the first
// update, curves take one more use, profiles and bone records are the copy's own. False when memory
// runs out.
bool RX3_TrailCopy(RX3_TRG& destination, const RX3_TRG& source);
// The kind's part of the visual's reset: the rectangle bookkeeping and the profile's ring head.
void RX3_TrailResetKind(RX3_TRG& trail);
// The vertex and index capacities the kind's geometry needs (0 without a block).
void RX3_TrailCapacities(const RX3_TRG& trail, u32* vertices, u32* indices);
// The skid curves through their references (null when none is loaded).
mth::Curve* RX3_TrailSkidAlphaCurve(const TrailSkidData& skid);
mth::Curve* RX3_TrailSkidWidthCurve(const TrailSkidData& skid);

// ---- parameter channels (numbers 2 and 3 are the visual's own and not handled here) ----

// Each set returns false when it wrote nothing: a number the kind does not know (a get then answers 0
// or null), or a profile channel whose current point or segment lies past the working count.
bool RX3_TrailSetInt(RX3_TRG& trail, u32 id, s32 value);
bool RX3_TrailSetFloat(RX3_TRG& trail, u32 id, f32 value);
bool RX3_TrailSetVector(RX3_TRG& trail, u32 id, const mth::Vector3& value);
s32 RX3_TrailGetInt(const RX3_TRG& trail, u32 id);
f32 RX3_TrailGetFloat(const RX3_TRG& trail, u32 id);
// The stored vector, or null.
const mth::Vector3* RX3_TrailGetVector(const RX3_TRG& trail, u32 id);

// ---- the profile kind ----

// The circle generator (at least 4 points) and the line generator (at least 2 points) from the
// block's axis, radius or spacing, generator point count, centre and centred flag. Replacing or
// appending, then the ring is rebuilt and the working copies refreshed. False when memory runs out.
bool RX3_TrailMakeCircle(RX3_TRG& trail, bool append);
bool RX3_TrailMakeLine(RX3_TRG& trail, bool append);
// Chooses a preset: 1, 3, 4 and 5 write their values at once; 2 allocates its procedural block and
// waits for the first update; other values only store the number.
bool RX3_TrailSetPreset(RX3_TRG& trail, s32 preset);
// The preset's step of every update for presets 1, 3, 4 and 5: the emitter frame follows the visual
// while the local-space flag is set.
void RX3_TrailPresetStep(RX3_TRG& trail);
// Replaces the profile's points and segments with new arrays of those counts with point defaults.
bool RX3_TrailAllocateProfile(TrailProfilerData& profile, u32 points, u32 segments);
// Builds the section ring when it is not ready and the working counts are all non-zero.
bool RX3_TrailBuildRing(TrailProfilerData& profile);
// Writes the emit value into the head slot (advancing the head for 0) and copies the profile into the
// working copies.
void RX3_TrailRefreshWorking(TrailProfilerData& profile);
// The emit channel: the value into the head slot's flag; 0 also advances the head. Nothing while the
// ring is not built.
void RX3_TrailEmit(TrailProfilerData& profile, u32 value);

// ---- the kind blocks of the trail-generator data file ----

// Reads the trail's kind block of a file of the given version (the stream's byte order as the reader
// says). False when the stream ends early or a count is more than the file or the index range can
// hold; what was read stays. Kinds outside 1 to 4 read nothing.
bool RX3_TrailReadKind(RX3_TRG& trail, StreamReader& reader, u32 version);
