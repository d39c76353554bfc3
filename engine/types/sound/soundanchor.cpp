#include "engine/types/sound/soundanchor.h"

#include "engine/base/stream/streamreader.h"
#include "engine/world/gameobject.h"
#include "keel/memory/ref32.h"

void SoundAnchor::Resolve() {
  if (mode != kModeKey) return;
  u32 slot = key;
  object = slot ? GameObject::ResolveReference(&slot, "SoundAnchor") : nullptr;
  mode = kModeObject;
}

bool ReadObjectTarget(SoundAnchor& target, StreamReader& reader) {
  u8 kind = 0;
  u32 word = 0;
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
