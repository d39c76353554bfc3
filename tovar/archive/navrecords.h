// The navigation records in archives: one routine per record serves both directions (the
// serializer's mode says which). Keyed archives see the tags and groups; binary ones only
// the values. Mesh references travel as 64-bit mesh IDs, so stored references survive the
// renumbering of mesh indices.
#pragma once

#include "keel/serialization/serializer.h"
#include "tovar/types/navtypes.h"

namespace Tovar {

// "x", "y", "z"; reading sets w to 0.
void SerializeVector(Vector4& v, Keel::Serializer& archive);
// The vector in a group of the given name.
Keel::Serializer& SerializeNamedVector(Vector4& v, const char* name, Keel::Serializer& archive);
void SerializeSegment(Vector4& start, Vector4& end, Keel::Serializer& archive);
// A group (name may be null) of the triangle index and the mesh's ID. Reading an ID the
// manager does not hold reserves an index for it.
void SerializeTriangleRef(NavTriangleId& reference, const char* name, Keel::Serializer& archive);
// Three mesh IDs, no tags.
void SerializeMeshRefs(u16 (&indices)[3], Keel::Serializer& archive);

// What an archive reader outside the library (the engine's stream reader) tells the
// record readers: whether it ran out and how many bytes it has left.
class ArchiveState {
 public:
  virtual bool HasArchiveFailed() const = 0;
  virtual u64 GetArchiveBytesLeft() const = 0;

 protected:
  ~ArchiveState() = default;
};

// True when a binary archive being read ran out (a keyed one never says so): readers of
// counted records stop there rather than trusting the count.
bool ArchiveFailed(Keel::Serializer& archive);
// The bytes a memory archive or an ArchiveState reader has left; the largest u64 for any
// other archive.
u64 ArchiveBytesLeft(Keel::Serializer& archive);

// The most records a count read from an archive of unknown size (a keyed XML or text
// archive, a file) may announce.
constexpr u32 kMaxUnsizedCount = 1u << 20;
// Whether a count read from the archive can be believed: at most the bytes the archive has
// left (every record takes at least one), or kMaxUnsizedCount when its size is not known.
// Readers refuse the read otherwise, before growing anything.
bool ArchiveCountFits(u32 count, Keel::Serializer& archive);

}  // namespace Tovar
