/*
 * Writes and reads a mesh's index arrays and reference map, each as a count followed by its
 * records. One function serves both directions: the count goes through the archive first, then the
 * mode decides between walking the existing elements and rebuilding them from the archive.
 */
#include "tovar/mesh/mesharrays.h"

#include "keel/serialization/serializer.h"

namespace Tovar {
namespace {

bool Writing(const Keel::Serializer& archive) { return archive.mode != Keel::Serializer::MODE_INPUT; }

// Serialize takes the local count by reference, so reading returns the archive's count and writing
// returns the one passed in.
u32 SerializeCount(u32 count, Keel::Serializer& archive) {
  archive.SetLabel("Size");
  archive.Serialize(count);
  return count;
}

}  // namespace

bool SerializeIndexArray(Array<u16>& array, Keel::Serializer& archive) {
  const u32 count = SerializeCount(array.Count(), archive);
  if (Writing(archive)) {
    for (u16& value : array) archive.Serialize(value);
    return true;
  }
  // Emptied first, so a refused count leaves an empty array, not the old contents.
  array.Resize(0);
  return ReadCountedArray(array, count, archive, [&](u32 i) { archive.Serialize(array[i]); });
}

bool SerializeIndexPairs(Array<u32>& array, Keel::Serializer& archive) {
  const u32 count = SerializeCount(array.Count(), archive);
  // Serves both directions: 0x00030007 is written as 7, then 3, and reading joins them again.
  auto pair = [&](u32 i) {
    u16 low = static_cast<u16>(array[i]);
    u16 high = static_cast<u16>(array[i] >> 16);
    archive.Serialize(low);
    archive.Serialize(high);
    array[i] = (u32(high) << 16) | low;
  };
  if (Writing(archive)) {
    for (u32 i = 0; i < count; ++i) pair(i);
    return true;
  }
  array.Resize(0);
  return ReadCountedArray(array, count, archive, pair);
}

bool SerializeMeshRefMap(MeshRefMap& map, Keel::Serializer& archive) {
  const u32 count = SerializeCount(map.Count(), archive);
  if (Writing(archive)) {
    for (auto it = map.Begin(); it; it = map.Next(it)) {
      u16 key = it.Key();
      archive.Serialize(key);
      SerializeMeshRefs(it.Value().indices, archive);
    }
    return true;
  }
  if (!ArchiveCountFits(count, archive)) return false;
  for (u32 i = 0; i < count && !ArchiveFailed(archive); ++i) {
    u16 key = 0xFFFF;
    MeshRefs refs;
    archive.Serialize(key);
    SerializeMeshRefs(refs.indices, archive);
    // Tested after both key and references, so an entry cut off halfway is not inserted.
    if (ArchiveFailed(archive) || !map.FindOrInsert(key, refs)) break;
  }
  return true;
}

}  // namespace Tovar
