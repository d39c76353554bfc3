/*
 * Turns the distance between an anchor and the owning object into prefetch and unprefetch requests
 * for the items of one sound bank. LoadSdpObject reads the anchor and the distances from a data
 * file and requests the bank; Apply later measures the distance and hands it to Step. Step
 * compares it with the limits that m_mode selects, and PrefetchAll and ReleaseAll flip
 * m_prefetched, so requests go out when a limit is crossed and not on every call.
 * SetModeFromDistances has to run after the distances change, because Step trusts m_mode and does
 * not derive it again.
 */
#include "engine/types/sound/soundprefetch.h"

#include <cmath>
#include <new>

#include "engine/base/loa/interface.h"
#include "engine/base/math/transform.h"
#include "engine/base/math/vector.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/streamreader.h"
#include "engine/world/gameobject.h"
#include "keel/memory/ref32.h"
#include "slib/core/datacache.h"
#include "slib/core/slibengine.h"
#include "slib/services/soundbank.h"

namespace {

u32 s_TotalPrefetches = 0;

// Null until the sound engine exists and is started. Callers take null as nothing to ask for, so
// modifiers may exist before the engine does.
SLib::DataCache* SdpDataCache() {
  SLib::EngineBase* engine = SLib::GetEngine();
  return engine && engine->IsStarted() ? engine->GetDataCache() : nullptr;
}

}  // namespace

Modifier* SdpModifier::CreatePrototype(u32) { return new SdpModifier; }

SLib::SoundBankResource* SdpModifier::Bank() const {
  return static_cast<SLib::SoundBankResource*>(Keel::FromRef32(m_bank));
}

void SdpModifier::Destroy(u32 flag) {
  // Without a loading service there is no use count to ask, and the teardown goes on as if this
  // were the last use.
  if (loa::Interface* loading = loa::GetInterface())
    if (!loading->Release(this)) return;  // still used elsewhere
  if (SLib::SoundBankResource* bank = Bank())
    if (SLib::EngineBase* engine = SLib::GetEngine()) engine->ReleaseResourceList(bank);
  // Cleared only after the bank was handed back, since Bank() derives its pointer from this
  // reference.
  m_bank = 0;
  Modifier::Destroy(flag);
  if (flag) delete this;
}

void SdpModifier::Reinit() {
  Modifier::Reinit();
  SetModeFromDistances();
}

// A distance of exactly 0 counts as not set, so near 15 with far 0 gives kModeNear.
void SdpModifier::SetModeFromDistances() {
  m_prefetched = 0;
  if (m_near != 0.0f && m_far != 0.0f) {
    m_mode = kModeNearAndFar;
  } else if (m_near != 0.0f) {
    m_mode = kModeNear;
  } else if (m_far != 0.0f) {
    m_mode = kModeFar;
    // Step has no prefetching branch for the far-only mode. If the flag started at 0 here,
    // ReleaseAll could never be reached.
    m_prefetched = 1;
  } else {
    m_mode = kModeInactive;
  }
}

void SdpModifier::PrefetchAll() {
  SLib::DataCache* cache = SdpDataCache();
  const SLib::SoundBankResource* bank = Bank();
  if (cache && bank)
    for (u32 i = 0; i < bank->itemCount; ++i)
      if (SLib::SoundData* item = bank->Item(i)) cache->RequestPrefetch(item);
  // The flag and the counters change even when there is no cache or bank to ask. Apply rules that
  // case out before it calls Step; a direct call of Step still moves through the states.
  m_prefetched = 1;
  ++m_prefetches;
  ++s_TotalPrefetches;
}

u32 SdpModifier::TotalPrefetches() { return s_TotalPrefetches; }

void SdpModifier::ReleaseAll() {
  SLib::DataCache* cache = SdpDataCache();
  const SLib::SoundBankResource* bank = Bank();
  if (cache && bank)
    for (u32 i = 0; i < bank->itemCount; ++i)
      if (SLib::SoundData* item = bank->Item(i)) cache->Unprefetch(item, false);
  m_prefetched = 0;
  ++m_releases;
}

// Both comparisons are strict, so a distance equal to a limit changes nothing. With near 10 and
// far 30, 9 prefetches, 20 keeps whatever state there was, and 31 releases.
void SdpModifier::Step(f32 distance) {
  switch (m_mode) {
    case kModeNear:
      if (!m_prefetched && distance < m_near) PrefetchAll();
      break;
    case kModeFar:
    case kModeNearAndFar:
      // The far-only mode releases, as the near-and-far one does, once the anchor is beyond
      // the far distance.
      if (m_mode == kModeNearAndFar && !m_prefetched && distance < m_near) PrefetchAll();
      else if (m_prefetched && distance > m_far) ReleaseAll();
      break;
    default:
      break;
  }
}

void SdpModifier::Apply() {
  // Leaving before Step keeps m_prefetched as it is, so an anchor already within the near distance
  // still causes the prefetch once the engine and the bank are there.
  if (!SdpDataCache() || !Bank()) return;
  mth::Vector3 anchor;
  if (!m_anchor.GetPosition(anchor)) return;
  auto* object = static_cast<GameObject*>(owner);
  if (!object) return;
  const mth::Vector3& own = object->GetWorldTransform()->position;
  const f32 dx = anchor.x - own.x, dy = anchor.y - own.y, dz = anchor.z - own.z;
  // The root is needed because m_near and m_far are plain distances, not squared ones.
  Step(std::sqrt(dx * dx + dy * dy + dz * dz));
}

// An existing instance must already be an SdpModifier, as the cast does not check it. It keeps its
// other fields; only the owner is replaced.
Modifier* SdpModifier::Create(void* newOwner, Modifier* existing) {
  auto* instance = static_cast<SdpModifier*>(existing);
  if (!instance) instance = new SdpModifier;
  if (!instance) return nullptr;
  instance->owner = newOwner;
  return instance;
}

Modifier* SdpModifier::Duplicate(void* newOwner, u32, Modifier* existing) {
  auto* copy = static_cast<SdpModifier*>(Create(newOwner, existing));
  if (!copy) return nullptr;
  CopyBaseTo(copy, newOwner);
  if (!m_bank) return copy;
  copy->m_bank = m_bank;
  copy->m_bankKey = m_bankKey;
  if (loa::Interface* loading = loa::GetInterface()) loading->AddRef(Bank());
  copy->m_anchor = m_anchor;
  copy->m_near = m_near;
  copy->m_far = m_far;
  copy->m_prefetched = 0;
  return copy;
}

void SdpModifier::OnHierarchyChanged(GameObject* oldObject, GameObject* newObject) {
  // The mode is compared as well as the pointer, so an anchor in another mode keeps its object
  // field untouched.
  if (m_anchor.mode == SoundAnchor::kModeObject && m_anchor.object == oldObject) m_anchor.object = newObject;
}

bool SdpModifier::RequestLoad(void* newOwner, u32 key, void** slot, void*) {
  LoadInPlace(newOwner, key, slot, &LoadSdpObject);
  return true;
}

void SdpModifier::PostLoadResolve() { m_anchor.Resolve(); }

// The caller receives the new object; every failing path after its creation deletes it first.
void* LoadSdpObject(loa::RequestSlot* slot) {
  if (!slot) return nullptr;
  // Serves only to call Create, which allocates a separate object because no existing one is
  // passed.
  SdpModifier prototype;
  auto* sdp = static_cast<SdpModifier*>(prototype.Create(Keel::FromRef32(slot->userValue), nullptr));
  if (!sdp) return nullptr;
  StreamReader reader;
  DataFileHeader header(true);
  if (!sdp->OpenDataFileInItsOrder(slot->key, reader, header)) {
    delete sdp;
    return nullptr;
  }
  // Each read must report its full 4 bytes. The chain of conditions stops at the first short read,
  // so later fields are not read from a wrong position.
  bool read = reader.ReadU32(&sdp->m_bankKey, "big::RefSerializer(&fileHeader, tempRef)") == 4;
  read = read && (sdp->dataVersion != 0 ? ReadObjectTarget(sdp->m_anchor, reader)
                                        : ReadLegacyObjectTarget(sdp->m_anchor, reader));
  read = read && reader.ReadF32(&sdp->m_near, "m_fNearDistance") == 4 && reader.ReadF32(&sdp->m_far, "m_fFarDistance") == 4;
  // The table and the file are given back before the result is looked at, so success and failure
  // share this cleanup.
  header.FreeRefTable();
  Modifier::CloseDataFile(reader);
  if (!read) {
    // A file cut short is refused before anything is requested for it.
    delete sdp;
    return nullptr;
  }
  // Both distances must be set before they are compared. Otherwise near 15 with far 0 would be
  // swapped into a far-only modifier; 30 and 10 rightly become 10 and 30.
  if (sdp->m_near != 0.0f && sdp->m_far != 0.0f && sdp->m_near > sdp->m_far) {
    const f32 nearer = sdp->m_far;
    sdp->m_far = sdp->m_near;
    sdp->m_near = nearer;
  }
  // A loaded modifier starts as a re-initialised one does.
  sdp->SetModeFromDistances();
  // With key 0 nothing is requested and m_bank stays 0, which makes Apply return at once.
  if (sdp->m_bankKey)
    if (loa::Interface* loading = loa::GetInterface())
      loading->Request(sdp->m_bankKey, &sdp->m_bank, &SLib::LoadSoundBankResource, 0, 1);
  return sdp;
}
