// The sound areas' occlusion: the filter inserts that ask for occlusion get a low-pass cutoff
// for their sound from the sound areas that serve as occlusion sources. A sound over another
// floor area than the listener's channel gets the occlusion frequency; while the listener
// crosses a bind towards the sound's area the cutoff opens towards 20000 Hz; a sound in the
// listener's area, under no area map or with the channel in no area is not filtered (0).
// Results are cached per sound for the update period's frames. One service per process, made
// with the sound object types at engine creation, which installs the sound engine's hooks.
// Main thread.
#pragma once

#include "engine/base/containers/dynarray.h"

class SnfModifier;
namespace SLib {
class SoundInstance;
class SoundObject;
}  // namespace SLib

class SnfOcclusion {
 public:
  static constexpr u32 kDefaultFrequency = 800;
  static constexpr u32 kMinFrequency = 50;
  static constexpr u32 kMaxFrequency = 20000;
  static constexpr s32 kDefaultUpdatePeriod = 20;
  static constexpr u32 kGrowStep = 10;

  struct CacheEntry {
    u32 area;  // 32-bit reference of the modifier, 0 for none
    s32 channel;
    s32 floorArea;
    s32 countdown;
  };

  SnfOcclusion();
  ~SnfOcclusion();
  SnfOcclusion(const SnfOcclusion&) = delete;
  SnfOcclusion& operator=(const SnfOcclusion&) = delete;

  // The process's service, null before CreateSnfOcclusion and after shutdown.
  static SnfOcclusion* Get();

  // A sound area with an area map and flag 4 (channel 0) or 8 (channel 1) joins the set.
  void Join(SnfModifier* area);
  void Leave(SnfModifier* area);
  bool Holds(const SnfModifier* area) const;
  u32 SourceCount() const { return m_Sources.Count(); }

  // The frequency clamped to 50..20000; the value stored.
  u32 SetFrequency(u32 frequency);
  u32 GetFrequency() const { return m_Frequency; }
  void SetUpdatePeriod(s32 frames) { m_UpdatePeriod = frames; }
  s32 GetUpdatePeriod() const { return m_UpdatePeriod; }

  // The cutoff in Hz for the sound, 0 for none; the sound's record is cached.
  u32 QueryCutoff(SLib::SoundObject* sound);
  // Once a frame: counts the cached records down and drops the expired ones and those whose
  // area left the set.
  void AgeCache();
  u32 CacheCount() const { return m_Cache.Count(); }
  const CacheEntry* Cached(const SLib::SoundObject* sound) const;

  // The sound engine's hooks: the occlusion cutoff, and the settings (0 set frequency, 1 get
  // it, 2 set the update period, 3 get it).
  static u32 CutoffHook(SLib::SoundInstance* instance);
  static void SettingsHook(u32 kind, s32* value);

 private:
  KeyedArray m_Sources;
  KeyedArray m_Cache;
  u32 m_Frequency = kDefaultFrequency;
  s32 m_UpdatePeriod = kDefaultUpdatePeriod;
};

// Engine creation: the service with its defaults and the sound engine's occlusion hooks.
// Shutdown: the hooks removed (when they are still ours) and the service freed.
void CreateSnfOcclusion();
void DestroySnfOcclusion();
