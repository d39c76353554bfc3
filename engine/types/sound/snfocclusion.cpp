/*
 * Works out how far a sound is muffled by comparing the floor area under it with the area the
 * listener's channel is in. The sound engine calls the installed hook, which looks for a cached
 * record of the sound or else casts a ray down through every joined area and takes the highest
 * floor. The record holds only where the sound is; the cutoff is computed anew from the channel's
 * state on each query. AgeCache has to run once a frame, or records never expire.
 */
#include "engine/types/sound/snfocclusion.h"

#include <cstring>
#include <vector>

#include "engine/types/sound/snfmodifier.h"
#include "keel/memory/arena.h"
#include "keel/memory/ref32.h"
#include "slib/core/slibengine.h"
#include "slib/objects/soundinstance.h"

namespace {
SnfOcclusion* s_Occlusion = nullptr;
}  // namespace

SnfOcclusion::SnfOcclusion() {
  // The payload of a source is a single unused word, so this array serves as a plain set of keys.
  m_Sources.Init(4, kGrowStep, false);
  m_Cache.Init(sizeof(CacheEntry), kGrowStep, false);
}

SnfOcclusion::~SnfOcclusion() {
  m_Sources.Free();
  m_Cache.Free();
}

SnfOcclusion* SnfOcclusion::Get() { return s_Occlusion; }

// The set is keyed by 32-bit references, so only areas in the engine arena take part; the one
// outside it is the loader's stack prototype, which never joins but is destroyed like any area.
void SnfOcclusion::Join(SnfModifier* area) {
  const u32 none = 0;
  if (area && Keel::Arena::Contains(area)) m_Sources.Insert(Keel::ToRef32(area), &none);
}

void SnfOcclusion::Leave(SnfModifier* area) {
  if (area && Keel::Arena::Contains(area)) m_Sources.Remove(Keel::ToRef32(area));
}

bool SnfOcclusion::Holds(const SnfModifier* area) const {
  return area && Keel::Arena::Contains(area) && m_Sources.Find(Keel::ToRef32(area), nullptr);
}

u32 SnfOcclusion::SetFrequency(u32 frequency) {
  // A request of 10 is stored as 50, and one of 30000 as 20000.
  m_Frequency = frequency < kMinFrequency ? kMinFrequency : (frequency > kMaxFrequency ? kMaxFrequency : frequency);
  return m_Frequency;
}

const SnfOcclusion::CacheEntry* SnfOcclusion::Cached(const SLib::SoundObject* sound) const {
  return sound ? static_cast<const CacheEntry*>(m_Cache.Get(Keel::ToRef32(sound), nullptr)) : nullptr;
}

u32 SnfOcclusion::QueryCutoff(SLib::SoundObject* sound) {
  if (!sound) return 0;
  const u32 key = Keel::ToRef32(sound);
  // A period of 0 or less keeps a record for the frame it was made in only.
  CacheEntry record = {0, -1, -1, m_UpdatePeriod > 0 ? m_UpdatePeriod : 1};
  bool cached = false;
  if (auto* entry = static_cast<CacheEntry*>(m_Cache.Get(key, nullptr))) {
    // A record without an area holds 0, which is no key of the set, so such a sound is searched
    // again on every query.
    if (!m_Sources.Find(entry->area, nullptr)) {
      m_Cache.Remove(key);
    } else if (entry->countdown != 0) {
      record = *entry;
      cached = true;
    }
  }
  if (!cached) {
    mth::Vector3 position;
    sound->GetWorldPosition(position);
    bool first = true;
    f32 best = 0.0f;
    for (u32 i = 0; i < m_Sources.Count(); ++i) {
      auto* area = static_cast<SnfModifier*>(Keel::FromRef32(m_Sources.KeyAt(i)));
      s32 channel;
      // An area with both flags serves with channel 0.
      if (area->areaFlags & SnfModifier::kFlagOcclusion0)
        channel = 0;
      else if (area->areaFlags & SnfModifier::kFlagOcclusion1)
        channel = 1;
      else
        continue;
      const mth::Vector3 saved = area->rayVector;
      // The cast uses the area's own ray, so it is lent a fixed reach of 500 down and gets its own
      // back right after.
      area->rayVector = {0.0f, 0.0f, -500.0f};
      f32 hitZ = 0.0f;
      s32 floors[2];
      const bool hit = area->CastFloorRay(position, &hitZ, floors);
      area->rayVector = saved;
      // The highest floor under the sound wins: after a hit at z 3, one at z 0 is passed over.
      if (!hit || (!first && hitZ < best)) continue;
      first = false;
      best = hitZ;
      record.area = m_Sources.KeyAt(i);
      record.channel = channel;
      record.floorArea = floors[channel];
    }
  }
  u32 result = 0;
  if (auto* area = static_cast<SnfModifier*>(Keel::FromRef32(record.area))) {
    const SnfChannel& c = area->channels[record.channel & 1];
    // With the channel in no area, or the sound over the listener's own area, the result stays 0.
    if (c.mode != SnfChannel::kModeNone && record.floorArea != c.areaId) {
      result = m_Frequency;
      if (c.mode != SnfChannel::kModeFloor) {
        f32 x = -1.0f;
        // Progression 0 lies on the side of slot 0 and 1 on that of slot 1, so x says how near the
        // listener is to the sound's area. At 800 Hz and progression 0.25, a sound over slot 1's
        // area gets 800 + 19200 * 0.25 = 5600, and one over slot 0's gets 15200. A sound over a
        // third area leaves x negative and keeps 800.
        if (c.slots[0].area && static_cast<s32>(*c.slots[0].area) == record.floorArea)
          x = 1.0f - c.evaluationA.progression;
        else if (c.slots[1].area && static_cast<s32>(*c.slots[1].area) == record.floorArea)
          x = c.evaluationA.progression;
        if (x >= 0.0f)
          result = static_cast<u32>(static_cast<f32>(m_Frequency) + static_cast<f32>(20000 - m_Frequency) * x);
      }
    }
  }
  // A record taken from the cache goes back with the countdown it had, so asking often does not
  // lengthen its life.
  m_Cache.Insert(key, reinterpret_cast<const u8*>(&record));
  return result;
}

void SnfOcclusion::AgeCache() {
  if (m_Cache.Count() == 0) return;
  std::vector<u32> expired;
  for (u32 i = 0; i < m_Cache.Count(); ++i) {
    auto* entry = static_cast<CacheEntry*>(m_Cache.PayloadAt(i));
    // A record made with a period of 20 is dropped by the 20th call. The keys are gathered first
    // because removing during a walk by index could skip records.
    if (!m_Sources.Find(entry->area, nullptr) || entry->countdown-- <= 1) expired.push_back(m_Cache.KeyAt(i));
  }
  for (u32 key : expired) m_Cache.Remove(key);
}

u32 SnfOcclusion::CutoffHook(SLib::SoundInstance* instance) {
  return s_Occlusion && instance ? s_Occlusion->QueryCutoff(instance) : 0;
}

void SnfOcclusion::SettingsHook(u32 kind, s32* value) {
  if (!s_Occlusion || !value) return;
  switch (kind) {
    case 0:
      // A negative value turns into a very large unsigned one and so ends at the maximum of 20000.
      s_Occlusion->SetFrequency(static_cast<u32>(*value));
      break;
    case 1:
      *value = static_cast<s32>(s_Occlusion->GetFrequency());
      break;
    case 2:
      s_Occlusion->SetUpdatePeriod(*value);
      break;
    case 3:
      *value = s_Occlusion->GetUpdatePeriod();
      break;
    default:
      break;
  }
}

void CreateSnfOcclusion() {
  if (s_Occlusion) return;
  s_Occlusion = new SnfOcclusion;
  SLib::OcclusionHook = &SnfOcclusion::CutoffHook;
  SLib::OcclusionSettingsHook = &SnfOcclusion::SettingsHook;
}

void DestroySnfOcclusion() {
  // Each hook is cleared only while it still points here, so one installed by someone else in the
  // meantime survives.
  if (SLib::OcclusionHook == &SnfOcclusion::CutoffHook) SLib::OcclusionHook = nullptr;
  if (SLib::OcclusionSettingsHook == &SnfOcclusion::SettingsHook) SLib::OcclusionSettingsHook = nullptr;
  delete s_Occlusion;
  s_Occlusion = nullptr;
}
