#include "contrib/rx3/sources/trails/rx3_trailsim.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "contrib/rx3/sources/core/rx3_vertexformat.h"
#include "contrib/rx3/sources/trails/rx3_trailmemory.h"
#include "contrib/rx3/sources/trails/rx3_trails.h"
#include "contrib/rx3/sources/visuals/rx3_trailvisual.h"
#include "engine/base/math/curve.h"
#include "engine/base/math/matrix.h"
#include "engine/base/math/tables.h"

namespace {

// 16-bit indices reach this many vertices.
constexpr u32 kTrailSimMaxVertices = 65536;

// The pool records keep the next free index in their first position word.
template <typename Record>
s32 TrailSimFreeLink(const Record& record) {
  s32 link = 0;
  std::memcpy(&link, &record.position, 4);
  return link;
}

template <typename Record>
void TrailSimSetFreeLink(Record& record, s32 link) {
  std::memcpy(&record.position, &link, 4);
}

// Takes a slot (the free-list head, else the high-water slot), zeroed, with its next index set;
// -1 when the pool is full.
template <typename Record>
s32 TrailSimTakeSlot(Record* pool, u32 capacity, u32& highWater, s32& freeHead, s32 first) {
  s32 slot = -1;
  s32 next = first;
  if (freeHead >= 0 && static_cast<u32>(freeHead) < capacity) {
    slot = freeHead;
    freeHead = TrailSimFreeLink(pool[slot]);
  } else if (highWater < capacity) {
    slot = static_cast<s32>(highWater++);
    if (highWater < capacity) next = static_cast<s32>(highWater);
  } else {
    return -1;
  }
  std::memset(static_cast<void*>(&pool[slot]), 0, sizeof(Record));
  pool[slot].next = next;
  return slot;
}

template <typename Record>
void TrailSimRemove(Record* pool, u32 index, u32& highWater, u32& liveCount, s32& freeHead, s32& first) {
  Record& record = pool[index];
  if (static_cast<s32>(index) == first) first = record.next;
  if (index + 1 == highWater) {
    --highWater;
  } else {
    TrailSimSetFreeLink(record, freeHead);
    freeHead = static_cast<s32>(index);
  }
  record.state = -1;
  if (liveCount) --liveCount;
}

// Allocates the pool for the capacity when missing; frees it for a capacity of 0.
template <typename Record>
void TrailSimEnsurePool(Record*& pool, u32 capacity) {
  if (capacity == 0) {
    RX3_TrailFree(pool);
  } else if (!pool) {
    pool = RX3_TrailAllocate<Record>(capacity);
  }
}

u32 TrailSimWithAlpha(u32 color, u32 alpha) { return (color & 0x00FFFFFFu) | (std::min(alpha, 255u) << 24); }

u32 TrailSimNormal(const mth::Vector3& n) { return PackNormalToRGB8(n.x, n.y, n.z); }
u32 TrailSimTangent(const mth::Vector3& t) { return PackVectorToRGBA8(t.x, t.y, t.z, 1.0f); }

// ---- rectangles ----

void TrailSimUpdateRects(TrailRectData& rect, f32 dt) {
  TrailSimEnsurePool(rect.pool, rect.capacity);
  if (!rect.capacity || !rect.pool) return;
  if (rect.createRequest) RX3_TrailCreateRect(rect);
  for (u32 i = 0; i < rect.highWater && i < rect.capacity; ++i) {
    TrailRect& r = rect.pool[i];
    if (r.state != 1) continue;
    if (r.fadeTotal != 0.0f) {
      const f32 alpha = r.fadeLeft / r.fadeTotal * static_cast<f32>(r.initialColor >> 24);
      r.color = TrailSimWithAlpha(r.initialColor, alpha > 0.0f ? static_cast<u32>(alpha) : 0u);
    }
    if (r.lifeLeft > 0.0f)
      r.lifeLeft -= dt;
    else if (r.fadeLeft > 0.0f)
      r.fadeLeft -= dt;
    else
      RX3_TrailKillRect(rect, i);
  }
}

// ---- skids ----

void TrailSimUpdateSkids(TrailSkidData& skid, f32 dt) {
  TrailSimEnsurePool(skid.pool, skid.capacity);
  if (!skid.pool) return;
  const mth::Curve* alpha = RX3_TrailSkidAlphaCurve(skid);
  const mth::Curve* width = RX3_TrailSkidWidthCurve(skid);
  for (u32 i = 0; i < skid.highWater && i < skid.capacity; ++i) {
    SkidPoint& p = skid.pool[i];
    if ((skid.flags & TrailSkidData::kAlphaFollowsCurve) && alpha) {
      const f32 a = std::clamp(static_cast<f32>(skid.color >> 24) * alpha->Evaluate(p.age), 0.0f, 255.0f);
      p.color = TrailSimWithAlpha(skid.color, static_cast<u32>(a));
    }
    if ((skid.flags & TrailSkidData::kWidthFollowsCurve) && width) p.width = skid.width * width->Evaluate(p.age);
    p.age += dt;
  }
}

void TrailSimFillSkidPoint(const TrailSkidData& skid, SkidPoint& p, u32 runState) {
  p.state = 1;
  p.position = skid.position;
  p.normal = skid.normal;
  p.direction = skid.direction;
  p.width = skid.width;
  p.frameMode = skid.pointFrameMode;
  p.color = skid.color;
  p.runState = runState;
  p.length = skid.length;
  p.age = 0.0f;
}

void TrailSimRemoveSkid(TrailSkidData& skid, u32 index) {
  SkidPoint& removed = skid.pool[index];
  const bool runStart = removed.runState == 1;
  const s32 next = removed.next;
  TrailSimRemove(skid.pool, index, skid.highWater, skid.liveCount, skid.freeHead, skid.first);
  if (runStart && next >= 0 && static_cast<u32>(next) < skid.capacity && skid.pool[next].state == 1)
    skid.pool[next].runState = 1;
}

// ---- profiles ----

mth::Vector3 TrailSimRandom3(const mth::Vector3& scale) {
  const f32 x = mth::QuickRandom::TableNext();
  const f32 y = mth::QuickRandom::TableNext();
  const f32 z = mth::QuickRandom::TableNext();
  return {scale.x * x, scale.y * y, scale.z * z};
}

mth::Vector3 TrailSimBasis(const TrailProfilerData& profile, const mth::Vector3& v) {
  return profile.t_vGX * v.x + profile.t_vGY * v.y + profile.t_vGZ * v.z;
}

mth::Vector3 TrailSimSectionCentre(const TrailProfilerData& profile, u32 slot) {
  const SectionPoint* points = profile.sectionPoints + u64{slot} * profile.workingPointCount;
  return (points[0].position + points[profile.workingPointCount - 1].position) * 0.5f;
}

void TrailSimUpdateProfile(RX3_TRG& trail, TrailProfilerData& profile, f32 dt) {
  RX3_TrailPresetStep(trail);
  if (!profile.ringReady || !profile.sectionFlags || !profile.sectionPoints || !profile.ringSize ||
      !profile.workingPointCount || !profile.workingPoints)
    return;
  RX3_TrailProfileIntegrate(trail, profile, dt);
  RX3_TrailProfileEmitStep(profile);
  RX3_TrailProfileCount(profile);
}

}  // namespace

// ---- rectangles ----

bool RX3_TrailCreateRect(TrailRectData& rect) {
  if (!rect.capacity || !rect.pool || rect.liveCount >= rect.capacity) return false;
  const s32 slot = TrailSimTakeSlot(rect.pool, rect.capacity, rect.highWater, rect.freeHead, rect.first);
  if (slot < 0) return false;
  TrailRect& r = rect.pool[slot];
  r.state = 1;
  r.position = rect.position;
  r.normal = rect.normal;
  r.direction = rect.direction;
  r.halfWidth = rect.halfWidth;
  r.halfLength = rect.halfLength;
  r.recomputeNormal = rect.recomputeNormal;
  r.lifeLeft = rect.life;
  r.fadeTotal = rect.fadeTime;
  r.fadeLeft = rect.fadeTime;
  r.initialColor = rect.color;
  r.color = rect.color;
  r.identifier = rect.identifier;
  ++rect.liveCount;
  rect.createRequest = 0;
  return true;
}

void RX3_TrailKillRect(TrailRectData& rect, u32 index) {
  if (!rect.pool || index >= rect.capacity || rect.pool[index].state != 1) return;
  TrailSimRemove(rect.pool, index, rect.highWater, rect.liveCount, rect.freeHead, rect.first);
}

void RX3_TrailKillRectsById(TrailRectData& rect, s32 identifier, bool firstOnly) {
  if (!rect.pool) return;
  for (u32 i = 0; i < rect.highWater && i < rect.capacity; ++i) {
    if (rect.pool[i].state != 1 || rect.pool[i].identifier != identifier) continue;
    RX3_TrailKillRect(rect, i);
    if (firstOnly) return;
  }
}

// ---- skids ----

void RX3_TrailAddSkidPoint(TrailSkidData& skid) {
  if (!skid.capacity) return;
  TrailSimEnsurePool(skid.pool, skid.capacity);
  if (!skid.pool) return;
  skid.cleared = 0;
  if (skid.runState == 1) {
    skid.length = 0.0f;
  } else if (skid.last >= 0 && static_cast<u32>(skid.last) < skid.capacity && skid.pool[skid.last].state == 1) {
    SkidPoint& last = skid.pool[skid.last];
    const f32 d = mth::Length(skid.position - last.startPosition);
    if (d < skid.minimumStep && last.runState != 1) {
      skid.length += mth::Length(skid.position - last.position);
      const mth::Vector3 start = last.startPosition;
      const s32 next = last.next;
      TrailSimFillSkidPoint(skid, last, skid.runState == 1 ? 1u : skid.runState);
      last.startPosition = start;
      last.next = next;
      return;
    }
    skid.length += d;
  }
  if (skid.liveCount >= skid.capacity && skid.first >= 0 && static_cast<u32>(skid.first) < skid.capacity)
    TrailSimRemoveSkid(skid, static_cast<u32>(skid.first));
  const s32 slot = TrailSimTakeSlot(skid.pool, skid.capacity, skid.highWater, skid.freeHead, skid.first);
  if (slot < 0) return;
  SkidPoint& p = skid.pool[slot];
  TrailSimFillSkidPoint(skid, p, skid.runState);
  p.startPosition = p.position;
  ++skid.liveCount;
  skid.last = slot;
}

void RX3_TrailResetSkid(TrailSkidData& skid) {
  if (skid.cleared) return;
  skid.length = 0.0f;
  skid.last = -1;
  skid.freeHead = -1;
  skid.first = 0;
  skid.highWater = 0;
  skid.liveCount = 0;
  skid.runState = 0;
  skid.request = -1;
  if (skid.pool)
    for (u32 i = 0; i < skid.capacity; ++i) {
      SkidPoint& p = skid.pool[i];
      p.state = -1;
      p.length = 0.0f;
      p.next = 0;
      p.runState = 0;
      p.age = 0.0f;
    }
  skid.cleared = 1;
}

void RX3_TrailKindCommand(RX3_TRG& trail, u32 command, const u8* data, u32 size) {
  if (TrailSkidData* skid = trail.SkidData()) {
    if (command == 1) {
      if (skid->request == 1 && skid->runState == 0) {
        skid->runState = 1;
        RX3_TrailAddSkidPoint(*skid);
        skid->runState = 2;
      } else if (skid->request == 0 && skid->runState == 2) {
        skid->runState = 0;
      } else if (skid->request == -1 && skid->runState == 2) {
        RX3_TrailAddSkidPoint(*skid);
      }
      skid->request = -1;
    } else if (command == 2) {
      RX3_TrailResetSkid(*skid);
    }
  } else if (TrailRectData* rect = trail.RectData()) {
    if (command == 3) {
      RX3_TrailCreateRect(*rect);
    } else if (command == 4 && size >= 8) {
      s32 identifier = 0;
      u32 firstOnly = 0;
      std::memcpy(&identifier, data, 4);
      std::memcpy(&firstOnly, data + 4, 4);
      RX3_TrailKillRectsById(*rect, identifier, firstOnly != 0);
    }
  }
}

// ---- profiles ----

void RX3_TrailProfileIntegrate(RX3_TRG& trail, TrailProfilerData& profile, f32 dt) {
  const f32 e = dt * 59.999996f;
  const mth::Vector3 friction = {std::pow(1.0f - profile.t_vFrictionXYZ.x, e),
                                 std::pow(1.0f - profile.t_vFrictionXYZ.y, e),
                                 std::pow(1.0f - profile.t_vFrictionXYZ.z, e)};
  const mth::Matrix44& matrix = trail.GetWorldMatrix();
  const u32 points = profile.workingPointCount;
  for (u32 s = 0; s < profile.ringSize; ++s) {
    if (!profile.sectionFlags[s]) continue;
    SectionPoint* section = profile.sectionPoints + u64{s} * points;
    for (u32 i = 0; i < points; ++i) {
      SectionPoint& p = section[i];
      mth::Vector3 force = profile.workingPoints[i].t_vForce;
      if (profile.localSpace) force = mth::TransformVector(force, matrix);
      p.velocity = p.velocity + force * dt;
      p.velocity.z += profile.gravity * dt;
      p.position = p.position + p.velocity * dt;
      p.position.z = std::max(p.position.z, p.floorHeight);
      p.velocity = {p.velocity.x * friction.x, p.velocity.y * friction.y, p.velocity.z * friction.z};
      if ((p.color >> 24) >= 4) p.color -= 2u << 24;
    }
  }
}

void RX3_TrailProfileEmitStep(TrailProfilerData& profile) {
  const u32 ring = profile.ringSize;
  const u32 points = profile.workingPointCount;
  if (profile.head >= ring) profile.head = 0;
  if (!profile.sectionFlags[profile.head]) return;
  const u32 flag = profile.sectionFlags[profile.head];
  profile.head = (profile.head + 1) % ring;
  profile.sectionFlags[profile.head] = flag;
  if (profile.tooClose) {
    const u32 previous = (profile.head + ring - 1) % ring;
    profile.sectionFlags[previous] = 0;
    profile.head = previous;
    profile.sectionFlags[profile.head] = flag;
  }
  SectionPoint* section = profile.sectionPoints + u64{profile.head} * points;
  for (u32 i = 0; i < points; ++i) {
    const ProfilePoint& w = profile.workingPoints[i];
    SectionPoint& p = section[i];
    const mth::Vector3 local = w.t_vPos + TrailSimRandom3(w.t_vRandomPos);
    p.position = profile.t_vGT + TrailSimBasis(profile, local);
    p.velocity = TrailSimBasis(profile, w.t_vInitialSpeed + TrailSimRandom3(w.t_vRandominitialSpeed));
    if (!profile.neighbourNormals) {
      p.normal = profile.t_vNormal;
      std::memcpy(p.tangent, profile.t_vTangent, sizeof(p.tangent));
    }
    p.color = w.color & ~0x1F000000u;
    p.floorHeight = w.floorHeight;
  }
  profile.tooClose = 0;
  const u32 before = (profile.head + ring - 1) % ring;
  if (ring > 1 && profile.sectionFlags[before]) {
    const f32 distance = mth::Length(TrailSimSectionCentre(profile, profile.head) - TrailSimSectionCentre(profile, before));
    if (profile.minimumDistance > distance * 0.5f) {
      profile.tooClose = 1;
    } else {
      for (u32 k = 1; k <= 9 && k < ring; ++k) {
        SectionPoint* faded = profile.sectionPoints + u64{(profile.head + k) % ring} * points;
        for (u32 i = 0; i < points; ++i)
          if ((faded[i].color >> 24) >= 32) faded[i].color -= 32u << 24;
      }
    }
  }
  if (ring > 1) profile.sectionFlags[(profile.head + 1) % ring] = 0;
  if (profile.neighbourNormals && profile.workingSegments) {
    for (u32 s = 0; s < ring; ++s) {
      if (!profile.sectionFlags[s]) continue;
      const u32 next = (s + 1) % ring;
      const bool forward = s + 1 < ring && profile.sectionFlags[next];
      const u32 other = forward ? next : (s + ring - 1) % ring;
      SectionPoint* here = profile.sectionPoints + u64{s} * points;
      const SectionPoint* there = profile.sectionPoints + u64{other} * points;
      for (u32 k = 0; k < profile.workingSegmentCount; ++k) {
        const u32 a = profile.workingSegments[k].first, b = profile.workingSegments[k].second;
        if (a >= points || b >= points) continue;
        const mth::Vector3 d1 = mth::Normalize(here[b].position - here[a].position);
        mth::Vector3 d2 = mth::Normalize(there[a].position - here[a].position);
        if (!forward) d2 = -d2;
        const mth::Vector3 n = mth::Cross(d1, d2);
        for (u32 i : {a, b}) here[i].normal = mth::Normalize((here[i].normal + n) * 0.5f);
      }
    }
  }
}

void RX3_TrailProfileCount(TrailProfilerData& profile) {
  const u32 ring = profile.ringSize;
  u32 alive = 0, joined = 0;
  for (u32 s = 0; s < ring; ++s) {
    if (!profile.sectionFlags[s]) continue;
    if (profile.sectionFlags[(s + ring - 1) % ring]) ++joined;
    profile.sectionFlags[s] = alive * profile.workingPointCount * 2 + 1;
    ++alive;
  }
  profile.vertexCount = alive * profile.workingPointCount;
  profile.triangleCount = 2 * profile.workingSegmentCount * joined;
}

// ---- the update ----

void RX3_TrailUpdate(RX3_TRG& trail, f32 dt) {
  if (TrailRectData* rect = trail.RectData()) TrailSimUpdateRects(*rect, dt);
  if (TrailSkidData* skid = trail.SkidData()) TrailSimUpdateSkids(*skid, dt);
  if (TrailProfilerData* profile = trail.mpt_Profiler()) TrailSimUpdateProfile(trail, *profile, dt);
}

// ---- geometry ----

namespace {

struct TrailSimWriter {
  TrailVertex* vertices;
  u32 vertexCapacity;
  u16* indices;
  u32 indexCapacity;
  u32 vertexCount = 0;
  u32 indexCount = 0;

  bool Fits(u32 moreVertices, u32 moreIndices) const {
    return vertexCount + moreVertices <= vertexCapacity && (!indices || indexCount + moreIndices <= indexCapacity);
  }
  void Vertex(const mth::Vector3& p, f32 u, f32 v, u32 color, u32 normal, u32 tangent) {
    vertices[vertexCount++] = {p, u, v, color, normal, tangent};
  }
  void Index(u32 i) {
    if (indices) indices[indexCount] = static_cast<u16>(i);
    ++indexCount;
  }
};

void TrailSimWriteRects(const TrailRectData& rect, TrailSimWriter& w) {
  if (!rect.pool) return;
  const mth::Vector3 up = {0.0f, 0.0f, 1.0f};
  for (u32 i = 0; i < rect.highWater && i < rect.capacity; ++i) {
    const TrailRect& r = rect.pool[i];
    if (r.state != 1) continue;
    if (!w.Fits(4, 0)) break;
    mth::Vector3 x, y, z = mth::Normalize(r.direction);
    if (r.recomputeNormal) {
      x = mth::Normalize(mth::Cross(up, z));
      y = mth::Normalize(mth::Cross(z, x));
      z = -z;
    } else {
      y = mth::Normalize(r.normal);
      x = mth::Normalize(mth::Cross(y, z));
      z = mth::Normalize(mth::Cross(y, x));
    }
    const mth::Vector3 a = x * r.halfWidth, b = z * r.halfLength;
    const u32 n = TrailSimNormal(y), t = TrailSimTangent(-x);
    w.Vertex(r.position + a - b, 0.0f, 1.0f, r.color, n, t);
    w.Vertex(r.position + a + b, 0.0f, 0.0f, r.color, n, t);
    w.Vertex(r.position - a + b, 1.0f, 0.0f, r.color, n, t);
    w.Vertex(r.position - a - b, 1.0f, 1.0f, r.color, n, t);
  }
  w.indexCount = w.vertexCount / 4 * 6;
}

void TrailSimWriteSkids(const TrailSkidData& skid, TrailSimWriter& w) {
  if (!skid.pool || skid.liveCount < 2) return;
  const mth::Vector3 up = {0.0f, 0.0f, 1.0f};
  u32 start = 0;
  if (skid.liveCount >= skid.capacity)
    for (u32 i = 0; i < skid.capacity; ++i)
      if (skid.pool[i].state == 1 && skid.pool[i].runState == 1) {
        start = i;
        break;
      }
  const f32 live = static_cast<f32>(skid.liveCount);
  u32 c = start, g = 0, k = 0;
  bool pairWritten = false;  // C's pair is already in the buffer
  for (u32 step = 1; step < skid.liveCount; ++step) {
    // The next live record, stepping over free ones.
    s32 n = skid.pool[c].next;
    for (u32 guard = 0; n >= 0 && static_cast<u32>(n) < skid.capacity && skid.pool[n].state != 1 && guard < skid.capacity; ++guard)
      n = skid.pool[n].next;
    if (n < 0 || static_cast<u32>(n) >= skid.capacity || skid.pool[n].state != 1) break;
    const SkidPoint& C = skid.pool[c];
    const SkidPoint& N = skid.pool[n];
    ++k;
    if (N.runState == 1) {
      if (pairWritten) g += 2;
      pairWritten = false;
      c = static_cast<u32>(n);
      continue;
    }
    const u32 newVertices = pairWritten ? 2u : 4u;
    if (!w.Fits(newVertices, 6) || w.vertexCount + newVertices > kTrailSimMaxVertices) break;
    mth::Vector3 sideC, sideN, normal;
    if (skid.segmentFrameMode) {
      const mth::Vector3 d = mth::Normalize(N.position - C.position);
      mth::Vector3 x, y;
      if (C.frameMode) {
        x = mth::Normalize(mth::Cross(up, d));
        y = mth::Normalize(mth::Cross(d, x));
      } else {
        y = mth::Normalize(C.normal);
        x = mth::Normalize(mth::Cross(y, d));
      }
      sideC = -x * C.width;
      sideN = -x * N.width;
      normal = y;
    } else {
      sideC = C.direction * C.width;
      sideN = N.direction * N.width;
      normal = skid.pointFrameMode ? mth::Normalize(mth::Cross(C.direction, mth::Normalize(C.position - N.position)))
                                   : C.normal;
    }
    f32 vC, vN;
    const bool firstOfRun = !pairWritten;
    if (skid.texCoordMode == 1) {
      vC = static_cast<f32>(k - 1) / live;
      vN = static_cast<f32>(k) / live;
    } else if (skid.texCoordMode == 2) {
      vC = firstOfRun ? 0.0f : static_cast<f32>(k - 1);
      vN = firstOfRun ? 1.0f : static_cast<f32>(k);
    } else {
      const f32 tile = skid.tileLength != 0.0f ? skid.tileLength : 1.0f;
      vC = C.length / tile;
      vN = N.length / tile;
    }
    const u32 n8 = TrailSimNormal(normal);
    if (!pairWritten) {
      const u32 t = TrailSimTangent(mth::Normalize(sideC));
      w.Vertex(C.position + sideC, 1.0f, vC, C.color, n8, t);
      w.Vertex(C.position - sideC, 0.0f, vC, C.color, n8, t);
    }
    const u32 t = TrailSimTangent(mth::Normalize(sideN));
    w.Vertex(N.position + sideN, 1.0f, vN, N.color, n8, t);
    w.Vertex(N.position - sideN, 0.0f, vN, N.color, n8, t);
    for (u32 i : {g, g + 2, g + 1, g + 1, g + 2, g + 3}) w.Index(i);
    g += 2;
    pairWritten = true;
    c = static_cast<u32>(n);
  }
}

void TrailSimWriteProfile(const TrailProfilerData& profile, TrailSimWriter& w) {
  const u32 ring = profile.ringSize, points = profile.workingPointCount, segments = profile.workingSegmentCount;
  if (!profile.ringReady || !profile.sectionFlags || !profile.sectionPoints || !ring || !points ||
      !profile.workingSegments)
    return;
  const bool separate = profile.separateSegments != 0;
  const u32 perSection = separate ? 2 * segments : points;
  const f32 step = profile.textureTiling ? 1.0f / static_cast<f32>(profile.textureTiling) : 1.0f;
  f32 c = 1.0f;
  // First vertex of each slot written in this build; ~0 when not written.
  u32 previousFirst = ~0u, lastFirst = ~0u, slot0First = ~0u;
  const bool lastAlive = profile.sectionFlags[ring - 1] != 0;
  for (u32 s = 0; s < ring; ++s) {
    if (!profile.sectionFlags[s]) {
      previousFirst = ~0u;
      continue;
    }
    if (!w.Fits(perSection, 6 * segments) || w.vertexCount + perSection > kTrailSimMaxVertices) break;
    const u32 cur = w.vertexCount;
    const SectionPoint* section = profile.sectionPoints + u64{s} * points;
    auto put = [&](u32 j, f32 v) {
      const SectionPoint& p = section[j < points ? j : points - 1];
      const mth::Vector3 tangent = {p.tangent[0], p.tangent[1], p.tangent[2]};
      w.Vertex(p.position, c, v, p.color, TrailSimNormal(p.normal),
               PackVectorToRGBA8(tangent.x, tangent.y, tangent.z, p.tangent[3]));
    };
    if (separate) {
      for (u32 k = 0; k < segments; ++k) {
        put(profile.workingSegments[k].first, profile.workingSegments[k].u0);
        put(profile.workingSegments[k].second, profile.workingSegments[k].u1);
      }
    } else {
      for (u32 j = 0; j < points; ++j)
        put(j, j < segments ? profile.workingSegments[j].u0 : (j == segments ? profile.workingSegments[segments - 1].u1 : 0.0f));
    }
    auto join = [&](u32 now, u32 before) {
      for (u32 k = 0; k < segments; ++k) {
        u32 a = profile.workingSegments[k].first, b = profile.workingSegments[k].second;
        if (separate) {
          a = 2 * k;
          b = 2 * k + 1;
        } else if (a >= points || b >= points) {
          continue;
        }
        for (u32 i : {a + now, b + now, b + before, b + before, a + before, a + now}) w.Index(i);
      }
    };
    if (previousFirst != ~0u) join(cur, previousFirst);
    if (s == 0) slot0First = cur;
    lastFirst = cur;
    previousFirst = cur;
    c -= step;
    if (c < -0.0001f) c = 1.0f;
  }
  // The last slot precedes slot 0.
  if (ring > 1 && lastAlive && slot0First != ~0u && lastFirst != ~0u && profile.sectionFlags[ring - 1] &&
      w.Fits(0, 6 * segments))
    if (lastFirst != slot0First) {
      for (u32 k = 0; k < segments; ++k) {
        u32 a = profile.workingSegments[k].first, b = profile.workingSegments[k].second;
        if (separate) {
          a = 2 * k;
          b = 2 * k + 1;
        } else if (a >= points || b >= points) {
          continue;
        }
        for (u32 i : {a + slot0First, b + slot0First, b + lastFirst, b + lastFirst, a + lastFirst, a + slot0First})
          w.Index(i);
      }
    }
}

}  // namespace

u32 RX3_TrailWriteGeometry(RX3_TRG& trail, TrailVertex* vertices, u32 vertexCapacity, u16* indices,
                           u32 indexCapacity, u32* indexCount) {
  TrailSimWriter w{vertices, std::min(vertexCapacity, kTrailSimMaxVertices), indices, indexCapacity};
  if (vertices) {
    if (const TrailRectData* rect = trail.RectData()) TrailSimWriteRects(*rect, w);
    if (const TrailSkidData* skid = trail.SkidData()) TrailSimWriteSkids(*skid, w);
    if (const TrailProfilerData* profile = trail.mpt_Profiler()) TrailSimWriteProfile(*profile, w);
  }
  if (indexCount) *indexCount = w.indexCount;
  return w.vertexCount;
}
