/*
 * Ties a sound to a listener or a game object and answers where that is and how it is turned. The
 * stream readers store either a listener id or an object key, and a key yields no position until
 * Resolve has exchanged it for an object pointer. Both queries look the source up again on each
 * call.
 */
#include "engine/types/sound/soundanchor.h"

#include "engine/base/stream/streamreader.h"
#include "engine/world/gameobject.h"
#include "engine/base/math/transform.h"
#include "engine/base/math/vector.h"
#include "keel/memory/ref32.h"
#include "slib/core/slibengine.h"
#include "slib/mix/mixstate.h"

void SoundAnchor::Resolve() {
  if (mode != kModeKey) return;
  // The lookup gets a copy because it can rewrite the slot it is given, so key keeps its value. A
  // zero key skips the lookup and still ends in object mode, with a null object.
  u32 slot = key;
  object = slot ? GameObject::ResolveReference(&slot, "SoundAnchor") : nullptr;
  mode = kModeObject;
}

bool SoundAnchor::GetPosition(mth::Vector3& out) const {
  if (mode == kModeListener) {
    const SLib::EngineBase* engine = SLib::GetEngine();
    const SLib::MixState* mix = engine ? engine->GetMixState() : nullptr;
    // Id 103 gives index 3; id 99 gives -1 and is refused before the cast to unsigned.
    const s32 micro = listenerId - 100;
    if (!mix || micro < 0 || micro >= static_cast<s32>(SLib::MixState::kMicros)) return false;
    const f32* position = mix->Micro(static_cast<u32>(micro)).current.position;
    out = {position[0], position[1], position[2]};
    return true;
  }
  if (mode != kModeObject || !object) return false;
  out = object->GetWorldTransform()->position;
  return true;
}

bool SoundAnchor::GetMatrix(f32 rows[9]) const {
  // Entries 0, 4 and 8 are the diagonal; filling them first means each false return leaves the
  // identity.
  for (u32 i = 0; i < 9; ++i) rows[i] = (i % 4 == 0) ? 1.0f : 0.0f;
  if (mode == kModeListener) {
    const SLib::EngineBase* engine = SLib::GetEngine();
    const SLib::MixState* mix = engine ? engine->GetMixState() : nullptr;
    const s32 micro = listenerId - 100;
    if (!mix || micro < 0 || micro >= static_cast<s32>(SLib::MixState::kMicros)) return false;
    const auto& record = mix->Micro(static_cast<u32>(micro)).current.rows;
    for (u32 r = 0; r < 3; ++r)
      for (u32 c = 0; c < 3; ++c) rows[r * 3 + c] = record[r][c];
    return true;
  }
  if (mode != kModeObject || !object) return false;
  const mth::Matrix44& world = object->GetWorldTransform()->world;
  for (u32 r = 0; r < 3; ++r)
    for (u32 c = 0; c < 3; ++c) rows[r * 3 + c] = world.m[r][c];
  return true;
}

bool ReadObjectTarget(SoundAnchor& target, StreamReader& reader) {
  u8 kind = 0;
  u32 word = 0;
  // Both fields are read before target changes, so a short read leaves it as it was.
  if (reader.Read(&kind, 1) != 1 || reader.ReadU32(&word) != 4) return false;
  if (kind == SoundAnchor::kModeListener) target.SetListener(static_cast<s32>(word));
  else target.SetKey(word);
  return true;
}

bool ReadLegacyObjectTarget(SoundAnchor& target, StreamReader& reader) {
  u32 word = 0;
  if (reader.ReadU32(&word, "u_Id") != 4) return false;
  if (word >= 100 && word <= 200) target.SetListener(static_cast<s32>(word));
  else target.SetKey(word);
  return true;
}
