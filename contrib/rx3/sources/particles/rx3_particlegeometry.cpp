// Particle sprite geometry: each live particle as one or more oriented quads in one of three
// vertex layouts (32, 36 or 44 bytes), laid out phase by phase in the renderer's particle
// vertex buffer and drawn with the shared quad index element, one range a phase.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "contrib/rx3/sources/core/rx3_dynamicbuffer.h"
#include "contrib/rx3/sources/core/rx3_rangelist.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/core/rx3_vertexformat.h"
#include "contrib/rx3/sources/particles/rx3_particlegenerator.h"
#include "contrib/rx3/sources/particles/rx3_particles.h"
#include "contrib/rx3/sources/particles/rx3_particlevertexbuffer.h"
#include "engine/base/math/matrix.h"
#include "engine/base/math/vector.h"
#include "engine/base/timer/timer.h"
#include "keel/memory/arena.h"

namespace {

// The build toggle shared by all systems; read and flipped on the drawing thread only.
bool g_SpriteGeometryJobToggle = false;

// Each byte of the colour times the matching byte of the tint / 255, rounded.
u32 SpriteGeometryTint(u32 colour, u32 tint) {
  // The shortcut only saves work: with a mask byte of 255 the formula below gives (255c + 127) /
  // 255, which is c again.
  if (tint == 0xFFFFFFFFu) return colour;
  u32 out = 0;
  for (u32 shift = 0; shift < 32; shift += 8) {
    const u32 c = (colour >> shift) & 0xFF;
    const u32 m = (tint >> shift) & 0xFF;
    // Adding 127 before the division rounds to nearest: 100 x 99 = 9900 becomes 10027 / 255 = 39,
    // where plain truncation would give 38. A product never exceeds 255 after the division, so no
    // byte spills into its neighbour.
    out |= ((c * m + 127) / 255) << shift;
  }
  return out;
}

// 255 x max(0, (age - frame time) x inverse life), as a float and as a saturated byte.
f32 SpriteGeometryPreviousAge(const RX3_Particle& p, f32 frameTime) {
  // The result is a fraction of the phase life, with no upper limit here: age 0.5, frame time 0.1
  // and inverse life 2 give 0.8. A particle younger than one frame reads 0.
  return std::max(0.0f, (p.age - frameTime) * p.inversePhaseLife);
}
u32 SpriteGeometryAgeByte(f32 previous) {
  const f32 scaled = std::round(255.0f * previous);
  // Both ends are tested before the cast, so only values from 1 to 254 are converted. A NaN fails
  // both tests and gives 0. The caller shifts the result into a top byte, so it must not pass 255.
  return scaled >= 255.0f ? 255u : (scaled > 0.0f ? static_cast<u32>(scaled) : 0u);
}

// One copy of a particle: its centre, half axes, facing axis and texture corners.
struct SpriteGeometryQuad {
  // The order is fixed: -x+y, -x-y, +x-y, +x+y. The texture coordinate and normal tables in the
  // writers are indexed the same way and must change with it.
  mth::Vector3 corners[4];
  mth::Vector3 x, y, z;  // the copy's half axes (rotated) and the facing axis
  f32 u0, v0, u1, v1;
  bool pivoted;
};

// The copy's quad: offsets, rotation, pivot and flips.
void SpriteGeometryBuildQuad(SpriteGeometryQuad& q, const RX3_ParticleGenerator& g, const RX3_Particle& p,
                             const mth::Vector3& centre, const mth::Vector3& axisX, const mth::Vector3& axisY,
                             const mth::Vector3& axisZ, const RX3_EmitterDescriptor* copy) {
  mth::Vector3 c = centre;
  f32 angle = p.angle0;
  mth::Vector3 x = axisX, y = axisY;
  q.u0 = p.current.u0, q.v0 = p.current.v0, q.u1 = p.current.u1, q.v1 = p.current.v1;
  if (copy) {
    f32 angleOffset, widthScale, heightScale;
    // The descriptor keeps its words as raw 32-bit values; copying the bytes reads the first three
    // as floats without breaking the aliasing rules.
    std::memcpy(&angleOffset, &copy->words[0], 4);
    std::memcpy(&widthScale, &copy->words[1], 4);
    std::memcpy(&heightScale, &copy->words[2], 4);
    // The centre has already been brought out of local space by the walk, so this offset is added
    // along the final axes and does not turn with the system.
    c = c + copy->posOffset;
    angle += angleOffset;
    x = x * widthScale;
    y = y * heightScale;
    // Bit 0 mirrors the picture horizontally and bit 1 vertically. Only the texture corners are
    // swapped, so the quad keeps its vertex order.
    if (copy->words[3] & 1) std::swap(q.u0, q.u1);
    if (copy->words[3] & 2) std::swap(q.v0, q.v1);
  }
  // Below this threshold the quad is left unrotated, and rotateOffset has no effect either.
  if (std::fabs(angle) > 0.001f) {
    if (g.rotateOffset > 0.01f) {
      mth::Vector3 shift;
      // This has to read y before it is rotated below. The shift turns by the negative angle, and
      // it is normalised afterwards so that the distance moved is rotateOffset whatever the
      // sprite's height.
      mth::VectorRotateAboutAxisFast(shift, y, -angle, axisZ);
      c = c + mth::Normalize(shift) * g.rotateOffset;
    }
    mth::VectorRotateAboutAxisFast(x, x, angle, axisZ);
    mth::VectorRotateAboutAxisFast(y, y, angle, axisZ);
  }
  q.x = x, q.y = y, q.z = axisZ;
  const mth::Vector3& pivot = g.localPivot;
  q.pivoted = pivot.x != 0.0f || pivot.y != 0.0f || pivot.z != 0.0f;
  if (!q.pivoted) {
    q.corners[0] = c - x + y;
    q.corners[1] = c - x - y;
    q.corners[2] = c + x - y;
    q.corners[3] = c + x + y;
    return;
  }
  // The pivot's x and y count in half axes, its z in lengths of the facing axis. With pivot.x = 1
  // the left corners lie at c - 2x and the right ones at c, so the particle's position falls on
  // the right edge; the quad keeps its size.
  c = c + axisZ * pivot.z;
  q.corners[0] = c - x * (1.0f + pivot.x) + y * (1.0f - pivot.y);
  q.corners[1] = c - x * (1.0f + pivot.x) - y * (1.0f + pivot.y);
  q.corners[2] = c + x * (1.0f - pivot.x) - y * (1.0f + pivot.y);
  q.corners[3] = c + x * (1.0f - pivot.x) + y * (1.0f - pivot.y);
}

// Moves the caller's pointer on by the bytes written, so the order of the put calls is the vertex
// layout. Their sizes must add up to the stride of the writer that uses them.
void SpriteGeometryPut(u8*& out, const void* data, u32 bytes) {
  std::memcpy(out, data, bytes);
  out += bytes;
}
void SpriteGeometryPutVector(u8*& out, const mth::Vector3& v) {
  const f32 f[3] = {v.x, v.y, v.z};
  SpriteGeometryPut(out, f, sizeof(f));
}
void SpriteGeometryPutUV(u8*& out, f32 u, f32 v) {
  const f32 f[2] = {u, v};
  SpriteGeometryPut(out, f, sizeof(f));
}
void SpriteGeometryPutWord(u8*& out, u32 word) { SpriteGeometryPut(out, &word, 4); }

}  // namespace

u32 PackUnitVectorSigned(const mth::Vector3& v) {
  // Normalising first lets callers pass a half axis of arbitrary length. The z value also fills
  // the fourth component.
  const mth::Vector3 n = mth::Normalize(v);
  return PackVectorToRGBA8(n.x, n.y, n.z, n.z);
}

bool RX3_ParticleSystem::GetSpriteJobToggle() { return g_SpriteGeometryJobToggle; }
void RX3_ParticleSystem::SetSpriteJobToggle(bool toggle) { g_SpriteGeometryJobToggle = toggle; }

u32 RX3_ParticleSystem::SpriteCopies() const {
  // The 44-byte layout is limited to one quad a particle; WriteSprites44 walks with a copy count
  // of 1 to match. A result above 1 guarantees that emitterPoints is set, which the walk relies on
  // when it indexes it.
  if (!generator || (generator->parFlags & 0x400000)) return 1;
  const u32 count = generator->emitterPointCount;
  return count >= 2 && generator->emitterPoints ? count : 1;
}

// Returns 0 when there is no room, 1 when this pass already has its vertices for the frame, and 2
// when new room was reserved. The destination is set only with 2.
u32 RX3_ParticleSystem::ReserveVertices(u32 stride, u32 vertices, u8** destination) {
  if (!vertexChunk) return 0;
  RX3_Renderer* renderer = RX3_Renderer::Get();
  const void* pass = renderer ? renderer->GetCurrentPass() : nullptr;
  const u32 frame = renderer ? static_cast<u32>(renderer->GetDynamicBuffer().GetFrameCounter()) & 0xFFFFFF : 0;
  if (pass == passKey && (vertexChunk->stamp & 0x3FFFFFFF) == frame) return 1;
  passKey = pass;
  RX3_ParticleVertexBuffer* buffer = renderer ? renderer->GetParticleVertexBuffer() : nullptr;
  if (!buffer) return 0;
  const u32 bytes = vertices * stride;
  // The chunk's offset is a whole number of vertices, so that its base vertex is exact
  // after systems of other vertex sizes reserved.
  const u32 misaligned = buffer->GetOffset() % stride;
  // With the buffer at offset 100 and a stride of 36 the remainder is 28, so 8 bytes are reserved
  // to reach 108, the start of vertex 3. The padding chunk is a throwaway; nothing is drawn from
  // it.
  RX3_GeometryChunk padding;
  if (misaligned && !buffer->Reserve(&padding, stride - misaligned)) return 0;
  void* room = buffer->Reserve(vertexChunk, bytes);
  if (!room) return 0;
  // The frame number is stored beside the kind bits only once the room exists; the early return
  // above compares against it.
  vertexChunk->stamp = (vertexChunk->stamp & RX3_GeometryChunk::kKindMask) | frame;
  *destination = static_cast<u8*>(room);
  return 2;
}

u32 RX3_ParticleSystem::LayOutPhases(u32 stride, u8** destination) {
  // Quads past the 16-bit index reach of the shared element are not drawn and get no room.
  const u32 result = ReserveVertices(stride, 4 * std::min(SpriteCopies() * liveCount, kMaxQuads), destination);
  // Results 1 and 2 both go on to set the draw ranges, because the index element is shared and
  // another system may have changed them since.
  if (result == 0) return 0;
  RX3_RangeList* element = GetQuadIndexElement();
  RX3_IndexChunk* chunk = element ? element->GetChunk(0) : nullptr;
  const u32 k = SpriteCopies();
  // The element draws no more quads than it holds indices for.
  const u32 limit = chunk ? std::min(chunk->count / 6, kMaxQuads) : 0;
  const u32 phases = generator ? generator->phaseCount : 0;
  // The range count only grows here, so a system with fewer phases does not cut the table down.
  if (element && element->GetRangeCount() < phases) element->SetRangeCount(phases);
  u32 before = 0;
  for (u32 i = 0; i < phases; ++i) {
    const u32 n = phaseLiveCounts && i < phaseLiveCountLength ? phaseLiveCounts[i] : 0;
    // With 2 copies, phases of 10 and 5 particles and a limit of 24 quads, the second phase runs
    // from quad 20 to min(30, 24) = 24. Its range then starts at index 120 and holds 24 indices. A
    // phase wholly past the limit gets an empty range.
    const u32 first = std::min(k * before, limit);
    const u32 last = std::min(k * (before + n), limit);
    if (element) element->SetRange(i, RX3_DrawRange{0, 0, 6 * first, 6 * (last - first)});
    // With result 1 the vertices are already placed, so the bases and cursors they were written
    // with must stay as they are.
    if (result == 2) {
      if (phaseDrawInfo) phaseDrawInfo[2 * i + 1] = generator->phases[i].word;
      if (phaseBase) {
        // Four vertices a quad: after 10 particles with 2 copies the next phase starts at vertex
        // 80. The array holds two entries a phase, the bases first and then the fill cursors,
        // which start at 0.
        phaseBase[i] = static_cast<s32>(4 * k * before);
        phaseBase[phases + i] = 0;
      }
    }
    before += n;
  }
  if (chunk) chunk->first = 4 * std::min(k * liveCount, limit);
  return result;
}

void RX3_ParticleSystem::BuildSprites(u32 stride) {
  u8* destination = nullptr;
  // Result 1 needs no build, since the vertices of this pass and frame are reused.
  if (LayOutPhases(stride, &destination) != 2) return;
  // Kept in the system because a queued writer may run later and reads it from there.
  spriteFrameTime = FrameTimer::GetDeltaTime();
  // The walk hands out vertices in record order, so the order of the sorted records becomes the
  // drawing order within a phase.
  const u8* records = depthSort && sortedParticles ? sortedParticles : particles;
  const bool toJob = g_SpriteGeometryJobToggle;
  // Flipped whether or not a job is queued, so successive builds alternate between trying a job
  // and writing directly.
  g_SpriteGeometryJobToggle = !g_SpriteGeometryJobToggle;
  // A job names its buffers by 32-bit references: a destination outside the engine arena
  // (a device's own mapping) is written here instead.
  const bool nameable = Keel::Arena::Contains(destination) && Keel::Arena::Contains(records) &&
                        Keel::Arena::Contains(this);
  // When the job is not queued, control falls through and the same writer runs here at once.
  if (toJob && nameable && QueueSpriteJob(destination, 4 * stride * liveCount)) return;
  WriteSpritesForJob(this, destination, records);
}

u32 RX3_ParticleSystem::WriteSpritesForJob(RX3_ParticleSystem* system, void* destination, const void* particles) {
  if (!system || !system->generator || !destination || !particles) return 0;
  // The choice made here must agree with the stride given to BuildSprites, because each writer
  // steps by its own constant. Flag 0x400000 wins over 0x200000, and the 36-byte layout also needs
  // a nonzero words102[0].
  const u32 flags = system->generator->parFlags;
  if (flags & 0x400000)
    system->WriteSprites44(destination, particles);
  else if ((flags & 0x200000) && system->generator->words102[0])
    system->WriteSprites36(destination, particles);
  else
    system->WriteSprites32(destination, particles);
  return 1;
}

void RX3_ParticleSystem::GetSpriteAxes(const RX3_Particle& p, mth::Vector3& x, mth::Vector3& y,
                                       mth::Vector3& z) const {
  // These are half extents: size 0.5 with scale 2 gives a half axis of 1 and a quad 2 units wide.
  const f32 sx = p.current.size[0] * sizeScale;
  const f32 sy = p.current.size[1] * sizeScale;
  const mth::Vector3& cr = cameraAxes[0];
  const mth::Vector3& cu = cameraAxes[1];
  const mth::Vector3& cf = cameraAxes[2];
  const mth::Vector3 r0 = ownerTransform.rotation.GetRow(0);
  const mth::Vector3 r1 = ownerTransform.rotation.GetRow(1);
  const mth::Vector3 r2 = ownerTransform.rotation.GetRow(2);
  const mth::Vector3& d = p.direction;
  mth::Vector3 x0, y0;
  switch (generator ? generator->orientationMode : 0) {
    case 1: x0 = r1, y0 = r2, z = r0; break;
    case 2: x0 = -r0, y0 = r2, z = r1; break;
    case 3: x0 = r0, y0 = r1, z = r2; break;
    case 4:
      // Dropping z from the camera's axis keeps the quad upright: it turns about the vertical
      // only. For x0 = (1, 0, 0) the facing axis is (0, -1, 0).
      x0 = mth::Normalize({cr.x, cr.y, 0.0f}), y0 = {0.0f, 0.0f, 1.0f};
      z = mth::Cross(x0, y0);
      break;
    case 5:
      x0 = {1.0f, 0.0f, 0.0f}, y0 = mth::Normalize({0.0f, cu.y, cu.z});
      z = mth::Cross(x0, y0);
      break;
    case 6:
      x0 = {0.0f, -1.0f, 0.0f}, y0 = mth::Normalize({cu.x, 0.0f, cu.z});
      z = mth::Cross(x0, y0);
      break;
    // In cases 7 to 9 the quad's y axis is locked to one row of the owner's rotation. z is
    // assigned first because the cross product reads it, and normalising keeps the width when the
    // locked axis is not square to the view.
    case 7: z = -cf, x0 = mth::Normalize(mth::Cross(r0, z)), y0 = r0; break;
    case 8: z = -cf, x0 = mth::Normalize(mth::Cross(r2, z)), y0 = r2; break;
    case 9: z = -cf, x0 = mth::Normalize(mth::Cross(r1, z)), y0 = r1; break;
    case 10: x0 = mth::Normalize(mth::Cross(d, cf)), y0 = d, z = cf; break;
    // Cases 11 to 13 do not normalise the product, so the width depends on the angle: unit vectors
    // 30 degrees apart give an x axis of length 0.5.
    case 11: x0 = mth::Cross(d, r0), y0 = d, z = r0; break;
    case 12: x0 = mth::Cross(d, r1), y0 = d, z = r1; break;
    case 13: x0 = mth::Cross(d, r2), y0 = d, z = r2; break;
    case 14:
      // When x and y are both below about 0.014 in size, the cross product with the vertical would
      // nearly vanish and leave no usable x axis, so fixed axes are taken.
      if (d.x * d.x < 0.0002f && d.y * d.y < 0.0002f) {
        x0 = {1.0f, 0.0f, 0.0f}, y0 = {0.0f, 1.0f, 0.0f};
      } else {
        // For d = (1, 0, 0) this gives x0 = (0, -1, 0) and y0 = (0, 0, 1), so a sideways-facing
        // quad stands upright.
        x0 = mth::Normalize(mth::Cross({0.0f, 0.0f, -1.0f}, d));
        y0 = mth::Cross(x0, d);
      }
      z = d;
      break;
    case 15: x0 = {1.0f, 0.0f, 0.0f}, y0 = {0.0f, 1.0f, 0.0f}, z = {0.0f, 0.0f, 1.0f}; break;
    case 16: x0 = mth::Cross(p.axisB, p.axisA), y0 = p.axisB, z = p.axisA; break;
    default: x0 = cr, y0 = cu, z = -cf; break;
  }
  x = x0 * sx;
  y = y0 * sy;
}

namespace {

// Walks the drawn particles with their quads: fn(particle, quad, vertex index) for each copy
// whose four vertices lie inside the phase's share of the reservation.
template <class Fn>
void SpriteGeometryWalk(const RX3_ParticleSystem& s, const void* records, u32 copiesWanted, Fn&& fn) {
  const RX3_ParticleGenerator& g = *s.generator;
  const auto* pool = static_cast<const RX3_Particle*>(records);
  const u32 phases = g.phaseCount;
  const u32 k = copiesWanted;
  // The limit counts vertices, not quads, and uses the same quad cap as the layout.
  const u32 limit = 4 * std::min(k * (s.vertexCount / 4), RX3_ParticleSystem::kMaxQuads);
  const u32 used = std::min(s.highWater, s.capacity);
  if (!s.phaseBase) return;
  // The fill cursors start at 0 after the layout. A writer running as a job keeps them on its
  // own stack (up to kLocal phases) so that it writes nothing but its vertices.
  constexpr u32 kLocal = 64;
  s32 local[kLocal] = {};
  // Up to 64 phases the cursors live on the stack; beyond that the second half of phaseBase is
  // used, which LayOutPhases has cleared.
  s32* cursors = phases <= kLocal ? local : s.phaseBase + phases;
  for (u32 slot = 0; slot < used; ++slot) {
    const RX3_Particle& p = pool[slot];
    // Slots without a valid phase are skipped, so the drawn particles may lie scattered through
    // the pool while their vertices stay packed.
    if (p.phase < 0 || static_cast<u32>(p.phase) >= phases) continue;
    const u32 phase = static_cast<u32>(p.phase);
    // A phase never writes past its own live count, nor the build past its reservation.
    const u32 share = 4 * k * (s.phaseLiveCounts && phase < s.phaseLiveCountLength ? s.phaseLiveCounts[phase] : 0);
    // A reference, so that the next particle of the same phase continues where this one stopped.
    s32& cursor = cursors[phase];
    mth::Vector3 centre = p.position;
    if (s.flags & RX3_ParticleSystem::kFlagLocalSpace)
      centre = mth::TransformVector(centre, s.systemTransform.world) + s.systemTransform.position;
    mth::Vector3 x, y, z;
    s.GetSpriteAxes(p, x, y, z);
    for (u32 c = 0; c < k; ++c) {
      const u32 vertex = static_cast<u32>(s.phaseBase[phase] + cursor);
      // With 10 particles and 2 copies the share is 80 vertices: a cursor at 76 still fits, one at
      // 80 does not. The second test guards the end of the whole reservation.
      if (static_cast<u32>(cursor) + 4 > share || vertex + 4 > limit) break;
      SpriteGeometryQuad quad;
      // A single copy passes null, so the one descriptor's offset, scales and flips are not
      // applied.
      SpriteGeometryBuildQuad(quad, g, p, centre, x, y, z, k > 1 ? &g.emitterPoints[c] : nullptr);
      fn(p, quad, vertex);
      cursor += 4;
    }
  }
}

}  // namespace

void RX3_ParticleSystem::WriteSprites32(void* destination, const void* records) const {
  if (!generator || !destination || !records) return;
  u8* const base = static_cast<u8*>(destination);
  const f32 frameTime = spriteFrameTime;
  SpriteGeometryWalk(*this, records, SpriteCopies(), [&](const RX3_Particle& p, const SpriteGeometryQuad& q, u32 v) {
    u8* out = base + v * kStride32;
    const u32 colour = SpriteGeometryTint(p.current.colour, instanceColour);
    const u32 ageByte = SpriteGeometryAgeByte(SpriteGeometryPreviousAge(p, frameTime)) << 24;
    // Each normal leans from the facing axis towards its own corner, so the flat quad is lit like
    // a dome. With unit axes corner 3 gets (1, 1, 0.25) before scaling. Larger half axes lean the
    // normals further outward.
    const mth::Vector3 facing = q.z * 0.25f;
    const mth::Vector3 normals[4] = {facing - (q.x - q.y), facing - (q.x + q.y), facing + (q.x - q.y),
                                     facing + (q.x + q.y)};
    // One length serves all four normals, as they are equally long when the three axes are
    // perpendicular. A zero length gives zero normals instead of a division by zero.
    const f32 length = mth::Length(normals[1]);
    const f32 inverse = length > 0.0f ? 1.0f / length : 0.0f;
    const u32 tangent = PackUnitVectorSigned(q.x);
    const f32 uv[4][2] = {{q.u0, q.v1}, {q.u0, q.v0}, {q.u1, q.v0}, {q.u1, q.v1}};
    for (u32 i = 0; i < 4; ++i) {
      const mth::Vector3 n = normals[i] * inverse;
      SpriteGeometryPutVector(out, q.corners[i]);
      SpriteGeometryPutUV(out, uv[i][0], uv[i][1]);
      SpriteGeometryPutWord(out, colour);
      // The age byte was shifted to bits 24 to 31, beside the three bytes of the packed normal.
      SpriteGeometryPutWord(out, PackNormalToRGB8(n.x, n.y, n.z) | ageByte);
      SpriteGeometryPutWord(out, tangent);
    }
  });
}

void RX3_ParticleSystem::WriteSprites36(void* destination, const void* records) const {
  if (!generator || !destination || !records) return;
  u8* const base = static_cast<u8*>(destination);
  const f32 fps = generator->value104;
  SpriteGeometryWalk(*this, records, SpriteCopies(), [&](const RX3_Particle& p, const SpriteGeometryQuad& q, u32 v) {
    u8* out = base + v * kStride36;
    const u32 colour = SpriteGeometryTint(p.current.colour, instanceColour);
    const f32 frames = p.age * fps;
    const f32 fraction = frames - std::floor(frames);
    // Age 0.25 at 30 frames a second is 7.5 frames, so the fraction 0.5 is stored as 127 in the
    // top byte. The finite test matters because casting a NaN to an integer is undefined.
    const u32 blend = std::isfinite(fraction) ? static_cast<u32>(fraction * 255.0f) << 24 : 0u;
    const f32 uv[4][2] = {{q.u0, q.v1}, {q.u0, q.v0}, {q.u1, q.v0}, {q.u1, q.v1}};
    for (u32 i = 0; i < 4; ++i) {
      SpriteGeometryPutVector(out, q.corners[i]);
      SpriteGeometryPutUV(out, uv[i][0], uv[i][1]);
      // The second coordinate pair lies an eighth of the texture's width further along u.
      SpriteGeometryPutUV(out, uv[i][0] + 0.125f, uv[i][1]);
      SpriteGeometryPutWord(out, colour);
      SpriteGeometryPutWord(out, blend);
    }
  });
}

void RX3_ParticleSystem::WriteSprites44(void* destination, const void* records) const {
  if (!generator || !destination || !records) return;
  u8* const base = static_cast<u8*>(destination);
  const f32 frameTime = spriteFrameTime;
  const mth::Vector3 eye = cameraPosition;
  SpriteGeometryWalk(*this, records, 1, [&](const RX3_Particle& p, const SpriteGeometryQuad& q, u32 v) {
    u8* out = base + v * kStride44;
    const u32 colour = SpriteGeometryTint(p.current.colour, instanceColour);
    // Sizes 2 and 3 give a radius of 0.8, and the centre below is then pushed 0.4 away from the
    // eye.
    const f32 radius = 0.4f * std::min(p.current.size[0], p.current.size[1]);
    const f32 previous = SpriteGeometryPreviousAge(p, frameTime);
    mth::Vector3 centre = p.position;
    // The quad carries only corners, so the centre is worked out again with the same transform as
    // in the walk. Pivot and rotation offset do not move it.
    if (flags & kFlagLocalSpace) centre = mth::TransformVector(centre, systemTransform.world) + systemTransform.position;
    centre = centre + mth::Normalize(centre - eye) * (0.5f * radius);
    const f32 uv[4][2] = {{q.u0, q.v1}, {q.u0, q.v0}, {q.u1, q.v0}, {q.u1, q.v1}};
    for (u32 i = 0; i < 4; ++i) {
      SpriteGeometryPutVector(out, q.corners[i]);
      SpriteGeometryPutUV(out, uv[i][0], uv[i][1]);
      SpriteGeometryPut(out, &radius, 4);
      SpriteGeometryPut(out, &previous, 4);
      SpriteGeometryPutWord(out, colour);
      // The same centre, radius and age are repeated in all four vertices; this last vector
      // completes the 44 bytes.
      SpriteGeometryPutVector(out, centre);
    }
  });
}
