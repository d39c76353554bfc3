// The sound-prefetch type (engine type 57, "SDP"): an SdpModifier on a game object names one
// sound bank and an anchor (a listener or an object). Every frame it measures the distance
// from the anchor to its object and asks the sound engine's data cache to load the heads of
// the bank's streamed sounds when the anchor comes closer than the near distance, and to drop
// them again when it goes beyond the far distance. Main thread, except the loader (the
// loading thread).
#pragma once

#include "engine/types/sound/soundanchor.h"
#include "engine/world/modifier.h"
#include "keel/core/types.h"

namespace loa {
struct RequestSlot;
}
namespace SLib {
struct SoundBankResource;
}

class SdpModifier : public Modifier {
 public:
  static constexpr u32 kType = 57;
  static constexpr u32 kTypeFlags = 1;
  // Modes: which distances are set.
  static constexpr u32 kModeInactive = 0;
  static constexpr u32 kModeNear = 1;
  static constexpr u32 kModeFar = 2;
  static constexpr u32 kModeNearAndFar = 3;

  SdpModifier() { typeIndex = kType; }
  static Modifier* CreatePrototype(u32 index);

  // With the last loading use: the bank goes back to the engine.
  void Destroy(u32 flag) override;
  // The mode from the distances; not prefetched (but in the far-only mode, which starts as if
  // it were).
  void Reinit() override;
  u32 TypeFlags() override { return kTypeFlags; }
  // Every frame, with a started sound engine and a loaded bank: the anchor's distance decides.
  void Apply() override;
  Modifier* Create(void* owner, Modifier* existing) override;
  // A copy shares the bank (one more loading use) and copies anchor and distances; a source
  // without a bank gives a copy with the defaults.
  Modifier* Duplicate(void* newOwner, u32 flags, Modifier* existing) override;
  void OnHierarchyChanged(GameObject* oldObject, GameObject* newObject) override;
  // Asks the loading service for the ".sdp" file of key with LoadSdpObject; true.
  bool RequestLoad(void* owner, u32 key, void** slot, void* context) override;
  void PostLoadResolve() override;

  // The mode the distances give, not prefetched (but in the far-only mode).
  void SetModeFromDistances();
  // The decision of Apply for a measured distance.
  void Step(f32 distance);
  void PrefetchAll();
  void ReleaseAll();
  SLib::SoundBankResource* Bank() const;
  // The PrefetchAll calls of every sound-prefetch modifier since the program started.
  static u32 TotalPrefetches();

  u32 m_bank = 0;  // reference of the loaded bank
  u32 m_bankKey = 0;
  SoundAnchor m_anchor;
  f32 m_near = 0.0f;
  f32 m_far = 0.0f;
  u32 m_mode = kModeInactive;
  u32 m_prefetched = 0;
  // The prefetches and releases asked for so far.
  u32 m_prefetches = 0;
  u32 m_releases = 0;
};

// The loading service's loader of ".sdp" files: a new SdpModifier for the slot's owner with its
// bank requested; null when the file cannot be opened or ends early.
void* LoadSdpObject(loa::RequestSlot* slot);
