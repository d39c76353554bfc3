// The counted archive forms of a mesh's small arrays and maps, and the map from a 16-bit
// key to three mesh indices. Counts read from an archive are not trusted for allocation:
// one the archive cannot hold (ArchiveCountFits) fails the read before anything grows,
// records are read in steps and reading stops where a binary archive runs out. Reading
// answers false when a count was refused.
#pragma once

#include "tovar/containers/array.h"
#include "tovar/containers/sachashmap.h"
#include "tovar/types/navtypes.h"

namespace Keel {
class Serializer;
}

namespace Tovar {

struct MeshRefs {
  u16 indices[3] = {kNoMeshIndex, kNoMeshIndex, kNoMeshIndex};
};
using MeshRefMap = Keel::SacHashMap<u16, MeshRefs>;

// "Size", the count, then the values.
bool SerializeIndexArray(Array<u16>& array, Keel::Serializer& archive);
// "Size", the count, then each element's low and high 16 bits.
bool SerializeIndexPairs(Array<u32>& array, Keel::Serializer& archive);
// "Size", the entry count, then each entry's key and its three mesh IDs, in the map's
// order. Read entries are inserted (an existing key's value replaced).
bool SerializeMeshRefMap(MeshRefMap& map, Keel::Serializer& archive);

// Reads count elements through read(i), growing the array in steps as it goes; keeps
// only what a binary archive held. False, the array untouched, when the archive cannot
// hold the count.
template <class T, class Read>
bool ReadCountedArray(Array<T>& array, u32 count, Keel::Serializer& archive, Read read);

}  // namespace Tovar

#include "tovar/archive/navrecords.h"

namespace Tovar {

template <class T, class Read>
bool ReadCountedArray(Array<T>& array, u32 count, Keel::Serializer& archive, Read read) {
  if (!ArchiveCountFits(count, archive)) return false;
  constexpr u32 kReadStep = 4096;
  u32 i = 0;
  for (; i < count && !ArchiveFailed(archive); ++i) {
    if (i == array.Count()) {
      const u32 step = count - i < kReadStep ? count - i : kReadStep;
      if (!array.Resize(i + step)) break;
    }
    read(i);
  }
  if (ArchiveFailed(archive) && i > 0) --i;  // the archive ran out inside the last one
  array.Resize(i);
  return true;
}

}  // namespace Tovar
