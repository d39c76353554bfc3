/*
 * Turns five stored bytes into a SoundReference, the kind byte choosing between a plain value and
 * a key; no object is looked up here.
 */
#include "engine/types/physics/soundreference.h"

#include "engine/base/containers/resourcerefarray.h"
#include "engine/base/stream/streamreader.h"

bool ReadSoundReference(SoundReference& reference, StreamReader& reader, const DataFileHeader*) {
  constexpr u32 kStoredBytes = 5;
  if (reader.BytesLeft() < kStoredBytes) {
    // A short stream would leave the key to whatever the reads made of it.
    reference.kind = SoundReference::kKeyed;
    reference.key = NullResourceKey;
    return true;
  }
  u8 kind = 0;
  reader.Read(&kind, 1);
  reference.kind = kind;
  if (kind == SoundReference::kValue) {
    reader.ReadU32(&reference.value);
    return true;
  }
  reference.kind = SoundReference::kKeyed;
  // ReadRef fills a ResourceRef, so a local one receives the word and just its key is copied out.
  ResourceRef stored = {NullResourceKey, big::kRefStateUnread, 0};
  big::ReadRef(reader, {nullptr, &stored}, "key");
  reference.key = stored.key;
  return true;
}
