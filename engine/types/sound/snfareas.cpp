// The sound areas' frame behaviour: the listening point, the floor ray against the area map,
// the area or bind of each channel, the slot sounds started and stopped as the channel enters
// an area, and the channel update that turns the bind's progression into levels, cut-offs,
// speaker levels and positions of the slot sounds.
#include <cmath>
#include <cstring>

#include "contrib/rx3/sources/visuals/geometric/rx3_geometric.h"
#include "contrib/rx3/sources/visuals/rx3_visual.h"
#include "engine/base/math/curve.h"
#include "engine/types/sound/snfglobalrecord.h"
#include "engine/types/sound/snfmodifier.h"
#include "engine/world/objectfilter.h"
#include "keel/memory/ref32.h"
#include "slib/core/levels.h"
#include "slib/core/slibengine.h"
#include "slib/objects/audiblesound.h"
#include "slib/services/soundbank.h"

namespace {

// In millibels, hundredths of a decibel, so this is -100 dB. It is both the lowest level computed
// here and the offset added to a sound to silence it.
constexpr s32 kSilentMb = -10000;
constexpr u32 kAreaInstanceFlags = 32;

// The cast truncates toward zero, so the half is added with the sign of the value: 2.5 gives 3 and
// -2.5 gives -3.
s32 RoundHalfAway(f32 value) { return static_cast<s32>(value >= 0.0f ? value + 0.5f : value - 0.5f); }

// Brings an angle into 0 to 360 with both ends allowed: -90 gives 270, 450 gives 90 and 360 stays
// 360.
f32 WrapDegrees(f32 angle) {
  // An infinite angle would never leave the loops below, since subtracting 360 does not change it.
  if (!std::isfinite(angle)) return 0.0f;
  while (angle > 360.0f) angle -= 360.0f;
  while (angle < 0.0f) angle += 360.0f;
  return angle;
}

f32 Clamp01OrZero(f32 value) {
  // Written as a negated test so that NaN, which fails every comparison, also ends up as 0.
  if (!(value >= 0.0f)) return 0.0f;
  return value > 1.0f ? 1.0f : value;
}

// Null stands for a missing bind as well as a missing curve, and the callers then fall back on
// their built-in formula.
const mth::Curve* BindCurve(const SnfBind* bind, u32 number) {
  return bind ? static_cast<const mth::Curve*>(bind->Curve(number)) : nullptr;
}

// Resets the computed values only. Slots, instances and emitter positions stay, so the sounds
// themselves are not affected by this call.
void ClearChannelLevels(SnfChannel& channel) {
  channel.evaluationA.progression = channel.evaluationB.progression = 0.0f;
  channel.evaluationA.angle = channel.evaluationB.angle = 0.0f;
  std::memset(channel.slotLevels, 0, sizeof(channel.slotLevels));
  std::memset(channel.slotCutoffs, 0, sizeof(channel.slotCutoffs));
  std::memset(channel.speakerLevels, 0, sizeof(channel.speakerLevels));
}

}  // namespace

// --- Levels and panning ----------------------------------------------------------------------

s32 SnfLevelFromAngle(f32 angle) {
  // The default level around a full turn: silent in the first quarter, rising to 0 in the second,
  // full in the third and falling back to silence in the fourth. At 135 degrees the result is 45 *
  // 10000 / 90 - 10000 = -5000, and at 315 it is -5000 again.
  angle = WrapDegrees(angle);
  if (angle < 90.0f) return kSilentMb;
  if (angle < 180.0f) return RoundHalfAway((angle - 90.0f) * 10000.0f * 0.011111111f - 10000.0f);
  if (angle < 270.0f) return 0;
  return RoundHalfAway((270.0f - angle) * 10000.0f * 0.011111111f);
}

// Uses the bind's curve if it has one. Otherwise the cut-off rises linearly from 50 and is fully
// open at 20000 from x = 0.5 on: x = 0.25 gives 0.5 * 19950 + 50 = 10025.
s32 SnfComputeCutoff(const SnfBind* bind, u32 curve, f32 x) {
  s32 cutoff;
  if (const mth::Curve* c = BindCurve(bind, curve))
    cutoff = RoundHalfAway(c->Evaluate(x));
  else if (!(x > 0.0f))
    cutoff = 50;
  else if (x < 0.5f)
    cutoff = static_cast<s32>(x * 2.0f * 19950.0f + 50.0f);
  else
    cutoff = 20000;
  // A curve may yield values outside the range. The lower limit also keeps a negative result away
  // from the unsigned comparison at the end of UpdateChannel.
  return cutoff < 50 ? 50 : (cutoff > 20000 ? 20000 : cutoff);
}

void SnfComputeQuadLevels(const SLib::SoundObject* instance, s32* out, f32 angle, f32 x, const SnfBind* bind,
                          u32 angleCurve, u32 weightCurve) {
  // Without an instance the output keeps its earlier values, which does no harm because
  // UpdateChannel skips slots that have no instance.
  if (!instance) return;
  // Each speaker reads the same level curve at its own quarter-turn offset. For angle 180 the
  // speakers look up 180, 270, 90 and 360, which by the default formula gives 0, 0, -10000 and
  // -10000.
  const f32 angles[4] = {WrapDegrees(angle), WrapDegrees(angle + 90.0f), WrapDegrees(angle + 270.0f),
                         WrapDegrees(angle + 180.0f)};  // speakers 0, 1, 2 and 3
  const mth::Curve* levels = BindCurve(bind, angleCurve);
  f32 weight;
  if (const mth::Curve* w = BindCurve(bind, weightCurve))
    weight = w->Evaluate(x);
  else
    weight = x < 0.5f ? 0.0f : (x - 0.5f) * 2.0f;
  for (u32 s = 0; s < 4; ++s) {
    const s32 level = levels ? RoundHalfAway(levels->Evaluate(angles[s]) * 100.0f) : SnfLevelFromAngle(angles[s]);
    // The weight scales the millibel value, so weight 0 leaves all speakers at 0 and switches the
    // panning off. By default that holds up to x = 0.5; at x = 0.75 the weight is 0.5 and -10000
    // becomes -5000.
    out[s] = RoundHalfAway(static_cast<f32>(level) * weight);
  }
}

// The level of one side of a bind in millibels. Curve values are scaled by 100, so 3.5 gives 350;
// without a curve x is taken as a gain. The result is held between -10000 and 600, so a curve
// value of 8 gives 600.
s32 SnfSideLevel(const SnfBind* bind, u32 curve, f32 x) {
  s32 level;
  if (const mth::Curve* c = BindCurve(bind, curve))
    level = RoundHalfAway(c->Evaluate(x) * 100.0f);
  else
    level = SLib::GainToMillibels(x);
  return level < kSilentMb ? kSilentMb : (level > 600 ? 600 : level);
}

// --- Queries ---------------------------------------------------------------------------------

s32 SnfModifier::AreaGet(u32 channel) {
  // The field areaId holds floor-area ids and bind ids alike, and the mode tells which. The
  // channel is tested first so that a bad number never indexes the array.
  return channel < 2 && channels[channel].mode == SnfChannel::kModeFloor ? channels[channel].areaId : -1;
}

s32 SnfModifier::BindGet(u32 channel) {
  if (channel > 1) return -1;
  // In follower mode the id belongs to the data of the record's selected modifier, not to this
  // one's, as the lookup in EnterArea shows.
  const s32 mode = channels[channel].mode;
  return mode == SnfChannel::kModeBind || mode == SnfChannel::kModeFollower ? channels[channel].areaId : -1;
}

// Entries keep their slot positions: areas in slots 0 and 2 give id, -1, id, -1 and a count of 2,
// so a caller must scan all four entries instead of reading the first count. All four are written
// even for a bad channel.
u32 SnfModifier::TargetGet(u32 channel, s32* targets) {
  for (u32 k = 0; k < 4; ++k) targets[k] = -1;
  if (channel > 1) return 0;
  const SnfChannel& c = channels[channel];
  if (c.mode != SnfChannel::kModeBind && c.mode != SnfChannel::kModeFollower) return 0;
  u32 count = 0;
  for (u32 k = 0; k < 4; ++k) {
    if (!c.slots[k].area) continue;
    targets[k] = static_cast<s32>(*c.slots[k].area);
    ++count;
  }
  return count;
}

// Reports the channel's own bind and not its partner's; UpdateChannel has already limited the
// value to 0 to 1.
f32 SnfModifier::ProgressionGet(u32 channel) {
  return channel < 2 ? channels[channel].evaluationA.progression : 0.0f;
}

void SnfModifier::BindApertureSet(u32 channel, u32 bindId, f32 value) {
  SnfBindEntry* entry = data && channel < 2 ? data->FindBind(bindId, channel) : nullptr;
  if (entry && entry->bind) entry->bind->SetAperture(value);
}

f32 SnfModifier::BindApertureGet(u32 channel, u32 bindId) {
  const SnfBindEntry* entry = data && channel < 2 ? data->FindBind(bindId, channel) : nullptr;
  return entry && entry->bind ? entry->bind->GetAperture() : 0.0f;
}

u32 SnfModifier::GetBank(u32 channel) { return channel < 2 ? banks[channel] : 0; }

// One ray yields the tags of both channels, of which this returns one. The result is -1 for a miss
// and also for a hit triangle whose tag is -1.
s32 SnfModifier::FloorAreaBelow(u32 channel, const mth::Vector3& point) {
  s32 areas[2];
  if (channel > 1 || !CastFloorRay(point, nullptr, areas)) return -1;
  return areas[channel];
}

s32 SnfModifier::BindAtPoint(u32 channel, const mth::Vector3& point, f32 tolerance) {
  if (channel > 1 || !data) return -1;
  ObjectTransform toData;
  // Binds are tested in the data's own space, so the world point is taken through the inverse
  // placement first.
  ObjectTransform::Invert(toData, data->placement);
  mth::Vector3 local;
  toData.TransformPoint(local, point);
  const SnfBindEntry* entry = FindBindAt(channel, local, tolerance, nullptr);
  return entry ? static_cast<s32>(entry->id) : -1;
}

// --- Ray casts -------------------------------------------------------------------------------

u32 SnfModifier::RayCast(void* start, void* direction, void* query, void*) {
  // On entry the query's length is the reach of the ray; on a hit it is replaced by the distance
  // found, together with position, normal, element and triangle. On a miss the query is left
  // untouched.
  RX3_Visual* map = data ? data->AreaMap() : nullptr;
  const RX3_geometric* geometric = map ? map->GetGeometric(-1) : nullptr;
  if (!geometric || !start || !direction || !query) return 0;
  auto* ray = static_cast<RayQuery*>(query);
  RX3_RayCastQuery cast{};
  cast.distance = ray->length;
  s32 element = -1;
  s32 triangle = -1;
  // The previous hit serves as a hint only while the map is the same, since its indices mean
  // nothing in another one. Mind the names: rayCacheElement holds the map, rayCacheTriangle the
  // element and rayCacheThird the triangle.
  s32 elementHint = rayCacheElement == map ? rayCacheTriangle : -1;
  s32 triangleHint = rayCacheElement == map ? rayCacheThird : -1;
  const bool hit = geometric->RayCast(data->placement, *static_cast<const mth::Vector3*>(start),
                                      *static_cast<const mth::Vector3*>(direction), &cast, &element, &triangle,
                                      &elementHint, &triangleHint, nullptr, nullptr);
  if (!hit) {
    // A miss drops the cache, so the next cast starts without hints.
    rayCacheElement = nullptr;
    rayCacheTriangle = rayCacheThird = -1;
    return 0;
  }
  rayCacheElement = map;
  rayCacheTriangle = element;
  rayCacheThird = triangle;
  ray->position = cast.position;
  ray->normal = cast.normal;
  ray->length = cast.distance;
  ray->element = element;
  ray->triangle = triangle;
  return 1;
}

bool SnfModifier::CastFloorRay(const mth::Vector3& worldStart, f32* hitZ, s32* areaIds) {
  // Set before anything can fail, so both ids are readable after a false result.
  areaIds[0] = areaIds[1] = -1;
  RayQuery query{};
  // Only the length of rayVector matters here, because the ray is always cast straight down the
  // world's z axis: (3, 0, 4) gives a reach of 5.
  query.length = std::sqrt(rayVector.x * rayVector.x + rayVector.y * rayVector.y + rayVector.z * rayVector.z);
  query.shape = query.element = query.triangle = -1;
  mth::Vector3 start = worldStart;
  mth::Vector3 down = {0.0f, 0.0f, -1.0f};
  if (!RayCast(&start, &down, &query, nullptr)) return false;
  // The hit proves that the data, its map and the geometry exist, as RayCast returns 0 without
  // them.
  const RX3_geometric* geometric = data->AreaMap()->GetGeometric(-1);
  for (u32 c = 0; c < 2; ++c)
    areaIds[c] = geometric->GetTriangleTag(c, static_cast<u32>(query.element), static_cast<u32>(query.triangle));
  if (hitZ) *hitZ = query.position.z;
  return true;
}

// --- Areas -----------------------------------------------------------------------------------

SnfBindEntry* SnfModifier::FindBindAt(u32 channel, const mth::Vector3& point, f32 tolerance,
                                      const SnfBindEntry* skip) {
  if (!data || channel > 1) return nullptr;
  SnfChannelList& list = data->channels[channel];
  const SnfChannel& c = channels[channel];
  // The first match in the channel's order list wins, so that order decides between overlapping
  // binds. Entries beyond the bind count are passed over, as are the caller's own bind and binds
  // whose box does not hold the point.
  for (u32 k = 0; k < c.orderCount; ++k) {
    if (c.order[k] >= list.bindCount) continue;
    SnfBindEntry& entry = list.binds[c.order[k]];
    if (&entry == skip || !entry.bind || !entry.bind->BoxHolds(point)) continue;
    // Limits how far above the bind's top the point may lie: with the top at 2 and a tolerance of
    // 0.5, a point at 2.6 is rejected. A negative tolerance turns the test off.
    if (tolerance >= 0.0f && entry.bind->bounds.max.z + tolerance < point.z) continue;
    if (entry.bind->Contains(point)) return &entry;
  }
  return nullptr;
}

// The point is raised to the bind's top in the data's space and only then transformed, because
// under a tilted placement the world height of the top depends on x and y.
f32 SnfModifier::WorldTop(const SnfBindEntry& entry, const mth::Vector3& point) const {
  mth::Vector3 top = point;
  top.z = entry.bind ? entry.bind->bounds.max.z : point.z;
  mth::Vector3 world;
  data->placement.TransformPoint(world, top);
  return world.z;
}

// Rebuilds the slots from the global record, keeping the hits that fell on this modifier and
// leaving the other slots empty. It overwrites the channel's slots directly, so EnterArea saves
// them before the call. The partner is cleared and not set again here.
void SnfModifier::CollectGlobalTargets(u32 channel) {
  SnfChannel& c = channels[channel];
  const SnfGlobalRecord* record = SnfGlobalRecord::Get();
  c.partner = nullptr;
  for (u32 k = 0; k < 4; ++k) {
    c.slots[k] = {};
    if (!record || !data) continue;
    const SnfHit& hit = record->Hit(channel, k);
    if (hit.area != this) continue;
    if (hit.kind == SnfHit::kSurface)
      c.slots[k].area = data->FindArea(static_cast<u32>(hit.id), channel);
    else if (hit.kind == SnfHit::kBind)
      c.slots[k].bind = data->FindBind(static_cast<u32>(hit.id), channel);
  }
}

void SnfModifier::UpdateListeningPoint() {
  mth::Vector3 position = {0.0f, 0.0f, 0.0f};
  if (!anchor.GetPosition(position)) position = {0.0f, 0.0f, 0.0f};
  listenerHeight = position.z;
  for (SnfChannel& channel : channels)
    for (u32 k = 0; k < 4; ++k) channel.evaluationA.emitters[k] = channel.evaluationB.emitters[k] = position;
  // Added only after the height and the emitters were taken, so the offset shifts the point used
  // to look up areas but not the starting positions of the emitters.
  position.z += heightOffset;
  if (!data) {
    listeningPoint = position;
  } else {
    ObjectTransform toData;
    ObjectTransform::Invert(toData, data->placement);
    toData.TransformPoint(listeningPoint, position);
  }
  // The way the listener faces, for the directional binds (the identity without a source).
  f32 rows[9];
  anchor.GetMatrix(rows);
  for (u32 r = 0; r < 3; ++r) listenerMatrix[r] = {rows[3 * r], rows[3 * r + 1], rows[3 * r + 2]};
}

// A global area only registers itself here and leaves its channels alone, while a local one goes
// through the whole update.
void SnfModifier::Apply() {
  if (areaFlags & kFlagGlobal) {
    if (SnfGlobalRecord* record = SnfGlobalRecord::Get()) record->Register(this);
  } else {
    LocalUpdate();
  }
  // Stopped sounds stay in the list until OnInstanceEnded removes them, and each call lowers them
  // again.
  for (u32 i = 0; i < releaseList.Count(); ++i)
    if (releaseList[i]) releaseList[i]->volumeOffset += kSilentMb;
}

void SnfModifier::LocalUpdate() {
  if (!data) return;
  // Must come first, as the ray, the bind search and the later evaluation of the binds all read
  // the point it stores.
  UpdateListeningPoint();
  mth::Vector3 worldPoint;
  // The listening point is kept in the data's space and has to go back to the world for the floor
  // ray.
  data->placement.TransformPoint(worldPoint, listeningPoint);
  f32 hitZ = 0.0f;
  s32 floors[2];
  const bool hit = CastFloorRay(worldPoint, &hitZ, floors);
  for (u32 c = 0; c < 2; ++c) {
    SnfChannel& channel = channels[c];
    SnfBindEntry* entry = FindBindAt(c, listeningPoint, -1.0f, nullptr);
    s32 mode;
    s32 id;
    if (!entry) {
      id = hit ? floors[c] : -1;
      mode = id != -1 ? SnfChannel::kModeFloor : SnfChannel::kModeNone;
    } else if (hit && floors[c] != -1 && WorldTop(*entry, listeningPoint) <= hitZ) {
      // A floor at or above the bind's top separates the listener from the bind: with the top at
      // 2, a hit at 3 selects the floor and a hit at 1 the bind.
      id = floors[c];
      mode = SnfChannel::kModeFloor;
    } else {
      id = static_cast<s32>(entry->id);
      mode = SnfChannel::kModeBind;
    }
    // Floor-area ids and bind ids are numbered apart: area 1 and bind 1 are two places, so a
    // change of mode is a change of place even when the number stays.
    const bool changed = id != channel.areaId || mode != channel.mode;
    // EnterArea reads mode and id from the channel, so both are stored before the call. It runs
    // only on a change, whereas UpdateChannel runs on every update.
    channel.mode = mode;
    channel.areaId = id;
    if (changed) EnterArea(c);
  }
  for (u32 c = 0; c < 2; ++c) UpdateChannel(c);
}

// Finds what lies at the ends of the channel's bind. Slots 0 and 1 take the bind's own points; if
// one of them falls into another bind, that bind becomes the partner and its points fill slots 2
// and 3.
void SnfModifier::ProbeTargets(u32 channel) {
  SnfChannel& c = channels[channel];
  SnfSlot targets[4] = {};
  auto probe = [&](SnfBind* bind, const SnfBindEntry* self, SnfSlot* out, u32 room, bool nested) {
    mth::Vector3 points[4];
    const u32 count = bind->GetPoints(points);
    // The room keeps the partner's pass within the last two of the four targets.
    for (u32 k = 0; k < count && k < room; ++k) {
      mth::Vector3 world;
      data->placement.TransformPoint(world, points[k]);
      f32 hitZ = 0.0f;
      s32 floors[2];
      const bool hit = CastFloorRay(world, &hitZ, floors);
      if ((bind->flags & SnfBind::kFlagTargetsInBinds) && !nested) {
        if (SnfBindEntry* other = FindBindAt(channel, points[k], -1.0f, self)) {
          // The same rule as in LocalUpdate: the other bind counts only while its top is above the
          // floor hit. The nested pass skips this branch, so the chain ends at the partner.
          if (!hit || hitZ < WorldTop(*other, points[k])) {
            out[k] = {nullptr, other};
            continue;
          }
        }
      }
      if (hit) out[k] = {data->FindArea(static_cast<u32>(floors[channel]), channel), nullptr};
    }
  };
  c.partner = nullptr;
  if (c.bind && c.bind->bind) {
    probe(c.bind->bind, c.bind, targets, 4, false);
    for (u32 k = 0; k < 2; ++k) {
      if (!targets[k].bind) continue;
      c.partner = targets[k].bind;
      break;
    }
    // The first pass may have filled all four targets, so the last two are emptied before the
    // partner's points go in.
    for (u32 k = 2; k < 4; ++k) targets[k] = {};
    if (c.partner && c.partner->bind) probe(c.partner->bind, c.partner, targets + 2, 2, true);
  }
  std::memcpy(c.slots, targets, sizeof(targets));
}

void SnfModifier::EnterArea(u32 channel) {
  SnfChannel& c = channels[channel];
  switch (c.mode) {
    case SnfChannel::kModeNone:
      // Without the flag the channel keeps its area and sounds, so the last area goes on playing
      // outside.
      if (areaFlags & kFlagStopOutside) c.area = nullptr, c.bind = nullptr, c.partner = nullptr;
      break;
    case SnfChannel::kModeFloor:
      // The slots are left alone here; UpdateChannel sees that slot 0 differs from the new area
      // and makes the switch.
      c.area = data ? data->FindArea(static_cast<u32>(c.areaId), channel) : nullptr;
      c.bind = c.partner = nullptr;
      break;
    case SnfChannel::kModeBind: {
      c.area = nullptr;
      c.bind = data ? data->FindBind(static_cast<u32>(c.areaId), channel) : nullptr;
      // Both ways of finding targets overwrite the slots, so the old ones are saved and restored
      // until the playing sounds have been matched against them.
      SnfSlot old[4];
      std::memcpy(old, c.slots, sizeof(old));
      SLib::SoundObject* held[4];
      std::memcpy(held, c.instances, sizeof(held));
      if (areaFlags & kFlagGlobal)
        CollectGlobalTargets(channel);
      else
        ProbeTargets(channel);
      SnfSlot targets[4];
      std::memcpy(targets, c.slots, sizeof(targets));
      std::memcpy(c.slots, old, sizeof(old));
      SLib::SoundObject* moved[4] = {};
      // A sound whose area stays a target moves to that target's slot and keeps playing.
      for (u32 k = 0; k < 4; ++k)
        for (u32 o = 0; o < 4; ++o) {
          // A sound that is taken is removed from held, so it can fill one slot only. With old
          // areas A, B and targets B, C, the sound of B moves to slot 0, that of A is stopped
          // below and C starts in slot 1.
          if (!held[o] || old[o].area != targets[k].area) continue;
          moved[k] = held[o];
          held[o] = nullptr;
          break;
        }
      for (u32 k = 0; k < 4; ++k) {
        c.slots[k] = targets[k];
        c.instances[k] = moved[k];
        if (held[k]) StopInstance(held[k]);
        if (c.slots[k].area && !c.instances[k]) StartSlot(channel, k);
      }
      break;
    }
    case SnfChannel::kModeFollower: {
      c.area = nullptr;
      const SnfGlobalRecord* record = SnfGlobalRecord::Get();
      SnfModifier* winner = record ? AsArea(record->Selected(channel)) : nullptr;
      c.bind = winner && winner->data ? winner->data->FindBind(static_cast<u32>(c.areaId), channel) : nullptr;
      SnfSlot old[4];
      std::memcpy(old, c.slots, sizeof(old));
      CollectGlobalTargets(channel);
      SnfSlot targets[4];
      std::memcpy(targets, c.slots, sizeof(targets));
      std::memcpy(c.slots, old, sizeof(old));
      // While an end lies in another bind, the slots and their sounds stay as they were, the old
      // slots having just been restored.
      if (targets[0].bind || targets[1].bind) break;
      if (targets[0].area == targets[1].area) {
        // Both ends of the winner's bind lie in one area of ours: that area (its id too, so
        // that AreaGet answers the area and not the winner's bind).
        c.area = targets[0].area;
        c.areaId = c.area ? static_cast<s32>(*c.area) : -1;
        c.bind = c.partner = nullptr;
        c.mode = SnfChannel::kModeFloor;
        break;
      }
      if (c.slots[1].area != targets[1].area) {
        c.slots[1].area = targets[1].area;
        StopInstance(c.instances[1]);
        // Slot 1 is handled first so that a sound slot 0 is already playing for this area can move
        // over instead of restarting. As the two targets differ, slot 0 then always gets a new
        // start below.
        if (c.instances[0] && c.slots[0].area == targets[1].area) {
          c.instances[1] = c.instances[0];
          c.instances[0] = nullptr;
        } else {
          StartSlot(channel, 1);
        }
      }
      if (c.slots[0].area != targets[0].area) {
        c.slots[0].area = targets[0].area;
        StopInstance(c.instances[0]);
        StartSlot(channel, 0);
      }
      break;
    }
    default:
      break;
  }
}

// --- Slot sounds -----------------------------------------------------------------------------

void SnfModifier::StartSlot(u32 channel, u32 slot) {
  SnfChannel& c = channels[channel];
  SLib::SoundBankResource* bank = Bank(channel);
  SLib::Engine* engine = SLib::GetEngine();
  // On every early return the slot's instance stays as it was, which is null at the calls here, so
  // the slot is simply silent.
  if (!bank || !engine || !c.slots[slot].area) return;
  // The area's id doubles as the item number in the channel's bank.
  SLib::SoundData* sound = bank->Item(*c.slots[slot].area);
  if (!sound) return;
  SLib::SoundObject* object =
      engine->CreateInstance(sound, kAreaInstanceFlags, 0, &SnfModifier::OnInstanceEnded, this, nullptr);
  if (!object) return;
  object->flags &= ~SLib::SoundObject::kFlagReleaseWhenStopped;
  object->volumeOffset += kSilentMb;  // silent for its first frame
  c.instances[slot] = object;
}

// Takes the slot's pointer by reference and nulls it, so the slot can hold a new sound at once.
// The object moves to releaseList, where Apply keeps it lowered until its end is reported.
void SnfModifier::StopInstance(SLib::SoundObject*& instance) {
  if (!instance) return;
  SLib::SoundObject* object = instance;
  instance = nullptr;
  if (SLib::Engine* engine = SLib::GetEngine()) engine->StopInstance(object, nullptr, 0);
  releaseList.InsertN(releaseList.Count(), 1, object);
  object->volumeOffset += kSilentMb;
}

// Clears the object from every slot of both channels and from releaseList, so that no pointer to
// an ended sound remains in this area.
void SnfModifier::OnInstanceEnded(SLib::SoundObject* object, void* self) {
  auto* area = static_cast<SnfModifier*>(self);
  if (!area || !object) return;
  for (SnfChannel& channel : area->channels)
    for (SLib::SoundObject*& instance : channel.instances)
      if (instance == object) instance = nullptr;
  // Runs backwards so that a removal does not shift entries still to be visited.
  for (u32 i = area->releaseList.Count(); i-- > 0;)
    if (area->releaseList[i] == object) area->releaseList.RemoveN(i, 1);
}

// Stopped sounds still ending are let go: they no longer call back into this area.
void SnfModifier::ForgetReleased() {
  SLib::Engine* engine = SLib::GetEngine();
  for (u32 i = 0; i < releaseList.Count(); ++i) {
    SLib::SoundObject* object = releaseList[i];
    // Validity is asked before the object's fields are read, as an entry may name an object the
    // engine no longer knows. The userData test leaves objects alone that now belong to someone
    // else.
    if (!object || !engine || !engine->IsValidObject(object) || object->userData != this) continue;
    object->callback = nullptr;
    object->userData = nullptr;
  }
  releaseList.RemoveN(0, releaseList.Count());
}

void SnfModifier::Reinit() {
  Modifier::Reinit();
  // The area leaves the record first, so that neither its hits nor its selection keep naming a
  // modifier that is being reset.
  if (SnfGlobalRecord* record = SnfGlobalRecord::Get()) {
    record->UnregisterAll(this);
    for (u32 c = 0; c < 2; ++c) record->ClearSelected(c, this);
  }
  ForgetReleased();
  SLib::Engine* engine = SLib::GetEngine();
  for (u32 channel = 0; channel < 2; ++channel) {
    SnfChannel& c = channels[channel];
    ClearChannelLevels(c);
    c.mode = SnfChannel::kModeNone;
    c.areaId = -1;
    c.area = nullptr;
    c.bind = c.partner = nullptr;
    for (u32 k = 0; k < 4; ++k) {
      c.evaluationA.emitters[k] = c.evaluationB.emitters[k] = {0.0f, 0.0f, 0.0f};
      SLib::SoundObject* object = c.instances[k];
      // The slot is emptied before the release, so it never names a released object.
      c.instances[k] = nullptr;
      c.slots[k] = {};
      if (object && engine) engine->ReleaseInstance(object);
    }
    // The bank follows only after the channel's sounds were released.
    if (SLib::SoundBankResource* bank = Bank(channel)) bank->Reinit();
  }
}

// --- Channel update --------------------------------------------------------------------------

void SnfModifier::UpdateChannel(u32 channelIndex) {
  // Works in three steps: the mode settles the slots or evaluates the binds, then levels, cut-offs
  // and speaker levels are derived, and finally they are added to the sounds. Without an area or
  // on a floor bindA stays null, which skips the second step.
  SnfChannel& c = channels[channelIndex];
  SnfBind* bindA = nullptr;
  SnfBind* bindB = nullptr;
  switch (c.mode) {
    case SnfChannel::kModeNone:
      if (areaFlags & kFlagStopOutside) {
        ClearChannelLevels(c);
        for (u32 k = 0; k < 4; ++k) {
          c.slots[k] = {};
          StopInstance(c.instances[k]);
        }
      }
      break;
    case SnfChannel::kModeFloor:
      ClearChannelLevels(c);
      // On a new area, a sound already playing it in slots 1 to 3 moves to slot 0, so stepping
      // from a bind into the area at one of its ends does not restart that sound.
      if (c.slots[0].area != c.area) {
        c.slots[0].area = c.area;
        c.slots[0].bind = nullptr;
        StopInstance(c.instances[0]);
        for (u32 k = 3; k >= 1; --k) {
          if (!c.instances[k] || c.slots[k].area != c.area) continue;
          c.instances[0] = c.instances[k];
          c.instances[k] = nullptr;
          c.slots[k] = {};
          break;
        }
        if (!c.instances[0]) StartSlot(channelIndex, 0);
        for (u32 k = 1; k < 4; ++k)
          if (c.slots[k].area) {
            c.slots[k] = {};
            StopInstance(c.instances[k]);
          }
      }
      // Runs even when slot 0 kept its area, to stop what a bind left in the other slots.
      for (u32 k = 1; k < 4; ++k)
        if (c.instances[k]) {
          StopInstance(c.instances[k]);
          c.slots[k] = {};
        }
      break;
    case SnfChannel::kModeBind:
      bindA = c.bind ? c.bind->bind : nullptr;
      if (bindA) bindA->Evaluate(c.evaluationA, listeningPoint, listenerMatrix, data);
      bindB = c.partner ? c.partner->bind : nullptr;
      if (bindB) bindB->Evaluate(c.evaluationB, listeningPoint, listenerMatrix, data);
      break;
    default: {
      bindA = c.bind ? c.bind->bind : nullptr;
      const SnfGlobalRecord* record = SnfGlobalRecord::Get();
      // A follower evaluates nothing itself and copies the selected modifier's values, so that one
      // has to be updated first if both are to agree within a frame.
      if (const SnfModifier* winner = record ? AsArea(record->Selected(channelIndex)) : nullptr) {
        c.evaluationA = winner->channels[channelIndex].evaluationA;
        c.evaluationB = winner->channels[channelIndex].evaluationB;
      }
      break;
    }
  }
  // Placed after the switch so that evaluated and copied values are both limited before they reach
  // the curves.
  c.evaluationA.progression = Clamp01OrZero(c.evaluationA.progression);
  c.evaluationB.progression = Clamp01OrZero(c.evaluationB.progression);
  const f32 pA = c.evaluationA.progression;
  const f32 pB = c.evaluationB.progression;
  const SnfBind* filter = bindA && bindA->kind == SnfBind::kPortal ? bindA : nullptr;
  const SnfBind* directional = bindA && (bindA->flags & SnfBind::kFlagDirectional) ? bindA : nullptr;
  if (bindA) {
    // The two sides mirror each other: a progression of 0.25 feeds 0.75 to side 0 and 0.25 to side
    // 1.
    c.slotLevels[0] = SnfSideLevel(bindA, 0, 1.0f - pA);
    c.slotLevels[1] = SnfSideLevel(bindA, 1, pA);
    if (bindB) {
      c.slotLevels[2] = SnfSideLevel(bindB, 0, 1.0f - pB);
      c.slotLevels[3] = SnfSideLevel(bindB, 1, pB);
      // The partner lies behind one end of the first bind, so that end's level is added to both of
      // its slots: a lead of -600 turns -300 into -900.
      const s32 lead = c.slots[0].bind ? c.slotLevels[0] : (c.slots[1].bind ? c.slotLevels[1] : 0);
      c.slotLevels[2] += lead;
      c.slotLevels[3] += lead;
    }
  }
  if (filter) {
    c.slotCutoffs[0] = SnfComputeCutoff(filter, 2, 1.0f - pA);
    c.slotCutoffs[1] = SnfComputeCutoff(filter, 3, pA);
  }
  if (directional) {
    // Slot 1 is heard from the opposite direction, hence the half turn and the mirrored
    // progression. Curve 6 gives the levels for both slots, while curves 4 and 5 weight them
    // separately.
    SnfComputeQuadLevels(c.instances[0], c.speakerLevels[0], c.evaluationA.angle, pA, directional, 6, 4);
    SnfComputeQuadLevels(c.instances[1], c.speakerLevels[1], c.evaluationA.angle + 180.0f, 1.0f - pA, directional,
                         6, 5);
  }
  for (u32 k = 0; k < 4; ++k) {
    SLib::SoundObject* object = c.instances[k];
    if (!object) continue;
    // Added and not assigned, so a sound that StartSlot has just silenced stays silent: -10000
    // plus -300 is -10300.
    object->volumeOffset += c.slotLevels[k];
    if (directional) {
      auto* audible = dynamic_cast<SLib::AudibleSound*>(object);
      const u32 count = object->channels;
      if (count < 2 || count > 4) {
        std::memset(c.speakerLevels[k], 0, sizeof(c.speakerLevels[k]));
      } else if (audible) {
        if (count == 4)
          for (u32 s = 2; s < 4; ++s) audible->AddSendVolume(0, s, c.speakerLevels[k][s] + c.slotLevels[k]);
        // Speakers 0 and 1 are set for two to four channels, speakers 2 and 3 only for four. The
        // slot's level is part of each send.
        for (u32 s = 0; s < 2; ++s) audible->AddSendVolume(0, s, c.speakerLevels[k][s] + c.slotLevels[k]);
      }
    } else {
      mth::Vector3 at = c.evaluationA.emitters[k];
      // Emitters are placed at the listener's height, so only their horizontal offset has an
      // effect.
      at.z = listenerHeight;
      object->SetPosition(at);
    }
    // The cut-off is only ever lowered: a sound already at 5000 keeps it when the slot asks for
    // 10025.
    if (filter && static_cast<u32>(c.slotCutoffs[k]) < static_cast<u32>(object->lowPassCutoff))
      object->lowPassCutoff = c.slotCutoffs[k];
  }
}
