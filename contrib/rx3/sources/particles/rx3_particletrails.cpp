// Particle trail ribbons (render mode 1) and built surface geometry (render mode 3), both in
// the 32-byte sprite vertex layout with indices in the renderer's dynamic index buffer.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "contrib/rx3/sources/core/rx3_dynamicbuffer.h"
#include "contrib/rx3/sources/core/rx3_rangelist.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/core/rx3_vertexformat.h"
#include "contrib/rx3/sources/particles/rx3_particlegenerator.h"
#include "contrib/rx3/sources/particles/rx3_particles.h"
#include "engine/base/math/color.h"
#include "engine/base/math/matrix.h"
#include "engine/base/math/vector.h"
#include "engine/base/memory/allocator.h"

namespace {

// Ribbons: 16-bit indices of the whole build stay below this many.
constexpr u32 kTrailIndexBudget = 65535;
// A number of ring points, not of indices. When the budget is exceeded, the build divides this by
// the points per ring to get the slots it may draw. With 20 points per ring that is 546 slots, and
// 546 * 20 * 6 = 65520 indices.
constexpr u32 kTrailRibbonLimit = 10922;  // 65535 / 6
// Serves twice: a ring no longer than this counts as short, and a short ribbon's half width is
// multiplied by it.
constexpr f32 kTrailShort = 0.001f;

// Appends 20 bytes of floats and 12 bytes of packed words, then moves out on to the next vertex.
// Going through memcpy puts no alignment demand on the destination.
void TrailPut(u8*& out, const mth::Vector3& position, f32 u, f32 v, u32 colour, u32 normal, u32 tangent) {
  const f32 f[5] = {position.x, position.y, position.z, u, v};
  std::memcpy(out, f, sizeof(f));
  const u32 w[3] = {colour, normal, tangent};
  std::memcpy(out + sizeof(f), w, sizeof(w));
  out += RX3_ParticleSystem::kStride32;
}

// Velocity starts at zero because UpdateTrail adds it to the recorded position once and then
// clears it; a nonzero value here would shift the point on the next update.
void TrailWritePoint(RX3_ParticleTrailPoint& entry, const RX3_Particle& p) {
  entry.position = p.position;
  entry.velocity = {0.0f, 0.0f, 0.0f};
  entry.colour = p.current.colour;
  entry.size = p.current.size[0];
  entry.roll = p.angle0;
}

// What the segments of one ribbon carry from one to the next.
struct TrailWalkState {
  mth::Vector3 previousDirection{};
  mth::Vector3 previousSide[2]{};
  f32 previousWidth[2]{};
  bool first = true;
};

// The settings a ribbon build reads once.
struct TrailSettings {
  u32 orientation, widthMode, textureMode, colourMode;
  f32 endFactor, tileLength, sizeScale;
  mth::Vector3 eye;
};

}  // namespace

// Rewrites the oldest k points as a cubic Hermite curve from the trail's local position, carried
// into the world by the owner, to ring point head + k. With head 2, tail 10 and a factor of 0.5, k
// is 4: points 2 to 5 are placed at s = 0, 0.25, 0.5 and 0.75, and point 6 stays put as the
// curve's end. A wrapped ring has its head above its tail; returning there keeps the count from
// going negative.
void RX3_ParticleSystem::SmoothTrailHead(RX3_ParticleTrailRecord* trail) {
  if (!generator || !trail || !trail->ring) return;
  const u32 n = generator->trailNumOlds;
  if (n <= 1 || trail->head > trail->tail) return;
  const u32 k = static_cast<u32>(static_cast<f32>(trail->tail - trail->head) * generator->trailFixedFactor);
  if (k == 0) return;
  auto* ring = static_cast<RX3_ParticleTrailPoint*>(trail->ring);
  const mth::Vector3 a = mth::TransformVector(trail->localPosition, ownerTransform.world) + ownerTransform.position;
  const mth::Vector3 b = ring[(trail->head + k) % n].position;
  mth::Vector3 t0, t1;
  mth::VectorWithLength(t0, mth::TransformVector(trail->localVelocity, ownerTransform.world), generator->trailTgtBeg);
  mth::VectorWithLength(t1, ring[(trail->head + k + 1) % n].position - b, generator->trailTgtFixed);
  // With these coefficients the curve is a at s = 0 and b at s = 1, and its slopes there are t0
  // and t1, so it meets the untouched part of the trail along t1.
  const mth::Vector3 c2 = (b - a) * 3.0f - t0 * 2.0f - t1;
  const mth::Vector3 c3 = (a - b) * 2.0f + t0 + t1;
  for (u32 i = 0; i < k; ++i) {
    const u32 index = (trail->head + i) % n;
    // A factor above 1 can make k longer than the recorded stretch; the tail point must not be
    // overwritten.
    if (index == trail->tail % n) break;
    const f32 s = static_cast<f32>(i) / static_cast<f32>(k);
    ring[index].position = a + t0 * s + c2 * (s * s) + c3 * (s * s * s);
  }
}

// Draws the recorded points of each live slot first and only then records the particle's present
// position, so a ribbon shows the ring as the previous build left it, plus what Update and the
// smoothing did to it. Because the build advances the rings, running it twice in a frame would
// change the trails.
void RX3_ParticleSystem::BuildTrailRibbons() {
  if (!generator || !vertexCount || !ownIndices || !particles || !trailRecords) return;
  u8* vertices = nullptr;
  if (ReserveVertices(kStride32, vertexCount, &vertices) != 2) return;
  const RX3_ParticleGenerator& g = *generator;
  if (phaseDrawInfo && g.phaseCount) phaseDrawInfo[1] = g.phases[0].word;
  if (ownIndices->GetRangeCount() < 1) ownIndices->SetRangeCount(1);
  // The range is emptied before anything can fail, so a later return leaves nothing to draw
  // instead of the last build's indices.
  ownIndices->SetRange(0, RX3_DrawRange{0, 0, 0, 0});
  RX3_IndexChunk* chunk = ownIndices->GetChunk(0);
  if (!chunk) return;
  chunk->first = 0;

  const u32 n = g.trailNumOlds;
  if (n < 2) return;
  u32 h = std::min(highWater, capacity);
  // The product is taken in 64 bits so that it cannot wrap before the comparison. Slots beyond the
  // reduced h are neither drawn nor given new trail points in this build.
  if (u64(n) * h * 6 > kTrailIndexBudget) h = kTrailRibbonLimit / n;
  RX3_Renderer* renderer = RX3_Renderer::Get();
  if (!renderer) return;
  RX3_DynamicBuffer& dynamic = renderer->GetDynamicBuffer();
  void* data = nullptr;
  const u32 indexRoom = n * h * 6;
  // Once this has given room, control must reach UnlockIndexBuffer at the end. That is why the
  // slot loop gives up with break or continue and not with return.
  const u32 first = dynamic.AllocateIndices(indexRoom, 2, chunk, &data);
  if (first == ~0u || !data) return;
  auto* indices = static_cast<u16*>(data);

  TrailSettings set;
  set.orientation = g.orientationMode;
  set.widthMode = g.word61;
  set.textureMode = g.flagWord;
  set.colourMode = g.trailColor;
  set.endFactor = g.value62;
  set.tileLength = g.trailTileLength;
  set.sizeScale = sizeScale;
  set.eye = renderer->GetDefaultView()->GetMatrix().GetRow(3);

  const auto* pool = reinterpret_cast<const RX3_Particle*>(depthSort && sortedParticles ? sortedParticles : particles);
  const u32 chainMode = g.trailMode;
  u32 indexCount = 0;
  u32 cursor = 0;  // vertices written (the next ring's first vertex)
  for (u32 slot = 0; slot < h; ++slot) {
    const RX3_Particle& p = pool[slot];
    if (p.phase < 0) continue;
    RX3_ParticleTrailRecord* trail = &trailRecords[slot];
    if (chainMode == 1) SmoothTrailHead(trail);
    f32 chainSize = p.current.size[0];
    if (chainMode == 2) {
      // The particles from this slot on are the ribbon's points.
      if (!trail->ring) {
        trail->ring = mem::AllocatorAlloc(n * sizeof(RX3_ParticleTrailPoint), 16);
        if (!trail->ring) break;
      }
      auto* ring = static_cast<RX3_ParticleTrailPoint*>(trail->ring);
      // The last point's index, limited by the ring and by the slots left. With n = 20, h = 8 and
      // slot 0 it is 7: eight points, seven segments.
      const u32 m = std::min(n - 1, h - 1 - slot);
      f32 length = 0.0f;
      for (u32 j = 0; j <= m; ++j) {
        TrailWritePoint(ring[j], pool[slot + j]);
        if (j) length += mth::Length(ring[j].position - ring[j - 1].position);
      }
      trail->head = 0;
      trail->tail = static_cast<u16>(m);
      trail->length = length;
      chainSize = pool[h - 1].current.size[0];
    }
    auto* ring = static_cast<RX3_ParticleTrailPoint*>(trail->ring);
    f32 walked = 0.0f, firstSegment = 0.0f, lastSegment = 0.0f;
    if (ring) {
      const f32 total = trail->length;
      // Written as a negated test so that a NaN length also counts as short and is never used as a
      // divisor.
      const bool shortTrail = !(total > kTrailShort);
      TrailWalkState walk;
      f32 along = 0.0f;
      const u32 tail = trail->tail % n;
      // Visits segments, not points: q runs from the head and stops before the tail, pairing each
      // point with its successor. With n = 5, head 3 and tail 1 the segments are 3-4, 4-0 and 0-1.
      for (u32 q = trail->head % n, steps = 0; q != tail && steps < n; q = (q + 1) % n, ++steps) {
        // Room for this segment's vertices and indices.
        if (cursor + 4 > vertexCount || indexCount + 6 > indexRoom) break;
        const RX3_ParticleTrailPoint& Q = ring[q];
        const RX3_ParticleTrailPoint& P = ring[(q + 1) % n];
        const mth::Vector3 delta = P.position - Q.position;
        const f32 segment = mth::Length(delta);
        // Two equal points, as a new trail has, give no direction to normalize, so the x axis
        // stands in.
        const mth::Vector3 d = mth::IsNearZero(delta, 0.001f) ? mth::Vector3{1.0f, 0.0f, 0.0f} : mth::Normalize(delta);
        mth::Vector3 reference;
        // The side vector is the cross product of this reference and the segment direction. Modes
        // 0 and 17 therefore turn the ribbon to face the eye, and modes 1 to 3 hold it across a
        // fixed world axis.
        switch (set.orientation) {
          case 0:
          case 17: reference = set.eye - P.position; break;
          case 1: reference = {1.0f, 0.0f, 0.0f}; break;
          case 2: reference = {0.0f, 1.0f, 0.0f}; break;
          case 3: reference = {0.0f, 0.0f, 1.0f}; break;
          default: reference = walk.previousDirection; break;
        }
        mth::Vector3 refs[2] = {reference, reference};
        const f32 rolls[2] = {Q.roll, P.roll};
        for (u32 e = 0; e < 2; ++e)
          if (std::fabs(rolls[e]) > 0.001f) mth::VectorRotateAboutAxis(refs[e], refs[e], rolls[e], d);
        mth::Vector3 side[2], normal[2];
        for (u32 e = 0; e < 2; ++e) {
          side[e] = mth::Normalize(mth::Cross(refs[e], d));
          // Averaging with the previous segment's side softens the twist at a bend. The first
          // segment has no predecessor and keeps its own side.
          if (!walk.first) side[e] = mth::Normalize(side[e] + walk.previousSide[e]);
          normal[e] = mth::Normalize(mth::Cross(side[e], d));
        }
        const f32 distance[2] = {along, along + segment};
        const f32 pointSize[2] = {Q.size, P.size};
        f32 width[2];
        for (u32 e = 0; e < 2; ++e) {
          const f32 plain = pointSize[e] * set.sizeScale * 0.5f;
          if (shortTrail) {
            width[e] = kTrailShort * plain;
            continue;
          }
          // Runs from 0 at the head, the oldest point, towards 1 at the tail. The total was stored
          // before the points were last moved, except for a chain of particles, so t can end
          // slightly off 1.
          const f32 t = distance[e] / total;
          const f32 z = chainSize * set.sizeScale * 0.5f;
          // Half widths along the ribbon. With z = 2, an end factor of 0.5 and t = 0.5, modes 1
          // and 2 give 1. Mode 3 takes the factor as a width and gives 1.25; mode 4 takes it as a
          // multiple of the particle's own half size, so with that also 2 it gives 1.5.
          switch (set.widthMode) {
            case 0: width[e] = plain; break;
            case 1: width[e] = z * t; break;
            case 2: width[e] = z * (1.0f - t); break;
            case 3: width[e] = (1.0f - t) * z + t * set.endFactor; break;
            case 4: width[e] = t * (p.current.size[0] * set.sizeScale * 0.5f * set.endFactor) + (1.0f - t) * z; break;
            default: width[e] = walk.previousWidth[e]; break;
          }
        }
        const mth::Vector3 corners[4] = {Q.position - side[0] * width[0], Q.position + side[0] * width[0],
                                         P.position - side[1] * width[1], P.position + side[1] * width[1]};
        const u32 pointColour[2] = {Q.colour, P.colour};
        u32 colour[2] = {Q.colour, P.colour};
        f32 v[2] = {0.0f, 0.0f};
        f32 u[2] = {1.0f, 0.0f};
        if (!shortTrail) {
          u[0] = p.current.u1, u[1] = p.current.u0;
          for (u32 e = 0; e < 2; ++e) {
            const f32 t = distance[e] / total;
            // Mode 1 repeats the texture by distance: 5 units along with a tile length of 2 gives
            // v = 2.5. Other modes stretch it once over the ribbon.
            v[e] = set.textureMode == 1 ? (set.tileLength != 0.0f ? distance[e] / set.tileLength : 0.0f) : t;
            if (set.colourMode == 1) colour[e] = mth::ColorBlendPacked(0, pointColour[e], t);
            if (set.colourMode == 2) colour[e] = mth::ColorBlendPacked(0, pointColour[e], 1.0f - t);
          }
        }
        const u32 tangent = PackUnitVectorSigned(corners[3] - corners[2]);
        u8* out = vertices + cursor * kStride32;
        for (u32 c = 0; c < 4; ++c) {
          const u32 e = c / 2;
          const mth::Vector3& nn = normal[e];
          TrailPut(out, corners[c], u[c & 1], v[e], colour[e], PackNormalToRGB8(nn.x, nn.y, nn.z), tangent);
        }
        const u32 base = cursor;
        // Both triangles wind the same way. The 16-bit casts hold because the index budget allows
        // at most 10922 points, hence 21844 vertices.
        const u16 quad[6] = {u16(base + 2), u16(base + 1), u16(base), u16(base + 2), u16(base + 3), u16(base + 1)};
        std::memcpy(indices + indexCount, quad, sizeof(quad));
        indexCount += 6;
        // Four vertices were written but the cursor moves by two, so the next segment overwrites
        // this one's end pair and the quads share it. Three segments use 8 vertices and 18
        // indices.
        cursor += 2;
        walk.previousDirection = d;
        walk.previousSide[0] = side[0], walk.previousSide[1] = side[1];
        walk.previousWidth[0] = width[0], walk.previousWidth[1] = width[1];
        if (walk.first) firstSegment = segment;
        walk.first = false;
        lastSegment = segment;
        walked += segment;
        along += segment;
      }
      // The ring's last point closes its vertices.
      if (!walk.first) cursor += 2;
    }
    if (chainMode == 2) break;
    if (!ring) {
      // A new trail starts with two equal points.
      trail->ring = mem::AllocatorAlloc(n * sizeof(RX3_ParticleTrailPoint), 16);
      ring = static_cast<RX3_ParticleTrailPoint*>(trail->ring);
      if (!ring) continue;
      std::memset(ring, 0, n * sizeof(RX3_ParticleTrailPoint));
      TrailWritePoint(ring[0], p);
      TrailWritePoint(ring[1], p);
      trail->head = 0;
      trail->tail = 1;
      trail->length = 0.0f;
      continue;
    }
    f32 length = walked;
    // When the timer runs out, the tail point is left as history and a new one is opened;
    // otherwise the same tail point is moved along with the particle. With n = 4, head 0 and tail
    // 3, the tail steps to 0, meets the head and pushes it to 1, so the oldest segment leaves the
    // length.
    if (trail->age > g.trailOldTimer) {
      trail->age = 0.0f;
      trail->tail = static_cast<u16>((trail->tail + 1) % n);
      if (trail->tail == trail->head % n) {
        trail->head = static_cast<u16>((trail->head + 1) % n);
        length -= firstSegment;
      }
    } else {
      // The tail point is about to move, so its old segment is taken out here and measured again
      // below.
      length -= lastSegment;
    }
    RX3_ParticleTrailPoint& tailPoint = ring[trail->tail % n];
    TrailWritePoint(tailPoint, p);
    const u32 before = (trail->tail + n - 1) % n;
    length += mth::Length(tailPoint.position - ring[before].position);
    // Subtracting segments can round to just below zero.
    trail->length = std::max(length, 0.0f);
  }
  ownIndices->SetRange(0, RX3_DrawRange{0, 0, first, indexCount});
  chunk->first = cursor;
  dynamic.UnlockIndexBuffer();
}

// Copies the builder's mesh into the renderer's buffers. Positions are scaled by half the longest
// side of the generator's bounds and moved to the owner's position, without its rotation. With
// bounds of 2 by 6 by 4 the scale is 3, so a builder coordinate of 1 lands 3 units from the owner.
void RX3_ParticleSystem::BuildSurfaceGeometry() {
  const RX3_ParticleSurfaceBuilder* builder = surfaceBuilder;
  if (!builder || !generator || !ownIndices) return;
  RX3_Renderer* renderer = RX3_Renderer::Get();
  RX3_IndexChunk* chunk = ownIndices->GetChunk(0);
  if (!renderer || !chunk) return;
  if (ownIndices->GetRangeCount() < 1) ownIndices->SetRangeCount(1);
  // Whole triangles only.
  const u32 count = builder->indices ? builder->indexCount / 3 * 3 : 0;
  void* data = nullptr;
  RX3_DynamicBuffer& dynamic = renderer->GetDynamicBuffer();
  // An empty mesh takes the same path as a failed allocation and ends with an empty range.
  const u32 first = count ? dynamic.AllocateIndices(count, 2, chunk, &data) : ~0u;
  if (first != ~0u && data) {
    auto* out = static_cast<u16*>(data);
    for (u32 i = 0; i < count; i += 3) std::memcpy(out + i, builder->indices + i, 3 * sizeof(u16));
    dynamic.UnlockIndexBuffer();
    ownIndices->SetRange(0, RX3_DrawRange{0, 0, first, count});
  } else {
    ownIndices->SetRange(0, RX3_DrawRange{0, 0, 0, 0});
  }
  chunk->first = builder->vertexCount;
  u8* vertices = nullptr;
  if (!builder->vertices || ReserveVertices(kStride32, builder->vertexCount, &vertices) != 2) return;
  const mth::Vector3 extent = generator->bounds.max - generator->bounds.min;
  const f32 g = 0.5f * std::max(extent.x, std::max(extent.y, extent.z));
  const mth::Vector3 origin = ownerTransform.position;
  u8* out = vertices;
  for (u32 i = 0; i < builder->vertexCount; ++i) {
    const RX3_ParticleSurfaceBuilder::Vertex& v = builder->vertices[i];
    const f32* t = v.tangent;
    TrailPut(out, origin + v.position * g, v.uv[0], v.uv[1], v.colour,
             PackNormalToRGB8(v.normal.x, v.normal.y, v.normal.z), PackVectorToRGBA8(t[0], t[1], t[2], t[3]));
  }
}
