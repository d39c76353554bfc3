/*
 * Moves navigation records through a Keel archive, with the same functions serving both reading
 * and writing: a value is taken from its field or packed into a local, handed to the archive, and
 * stored back where needed. Mesh indices hold only for the running manager, so a triangle
 * reference is written as a triangle number plus a 64-bit mesh id, and reading asks the manager
 * for an index again. The larger records are built from the vector and reference helpers. The
 * order of the calls is the record layout, so moving a call changes how existing data is read.
 */
#include "tovar/archive/navrecords.h"

#include "tovar/archive/binaryserializer.h"
#include "tovar/mesh/meshrecords.h"
#include "tovar/navmeshmanager.h"
#include "tovar/tovar.h"

namespace Tovar {
namespace {

bool RecordWriting(const Keel::Serializer& archive) { return archive.mode != Keel::Serializer::MODE_INPUT; }

template <class T>
void Keyed(const char* key, T& value, Keel::Serializer& archive) {
  archive.SetLabel(key);
  archive.Serialize(value);
}

u64 MeshIdOf(u16 index) {
  NavMeshManager* manager = GetNavMeshManager();
  return manager ? manager->GetNavMeshId(index) : kNoMeshId;
}

// The empty id is tested first, so an empty reference reserves nothing in the manager.
u16 MeshIndexOfId(u64 id) {
  if (id == kNoMeshId) return kNoMeshIndex;
  NavMeshManager* manager = GetNavMeshManager();
  return manager ? manager->ReserveNavMeshIndex(id) : kNoMeshIndex;
}

// A flag bit as an archive bool; reading changes only that bit.
void FlagBit(const char* key, u8& flags, u8 bit, Keel::Serializer& archive) {
  bool value = (flags & bit) != 0;
  Keyed(key, value, archive);
  if (!RecordWriting(archive)) flags = static_cast<u8>(value ? flags | bit : flags & ~bit);
}

}  // namespace

// An archive that is neither a BinarySerializer nor an ArchiveState has no failure state to ask
// and counts as not failed.
bool ArchiveFailed(Keel::Serializer& archive) {
  if (auto* binary = dynamic_cast<BinarySerializer*>(&archive)) return binary->Failed();
  auto* state = dynamic_cast<ArchiveState*>(&archive);
  return state && state->HasArchiveFailed();
}

// ~0ull means the size is unknown or does not matter, as when writing. A failed memory archive has
// 0 bytes left, which makes ArchiveCountFits refuse every count but 0.
u64 ArchiveBytesLeft(Keel::Serializer& archive) {
  if (archive.mode != Keel::Serializer::MODE_INPUT) return ~0ull;
  if (auto* state = dynamic_cast<ArchiveState*>(&archive)) return state->GetArchiveBytesLeft();
  auto* memory = dynamic_cast<MemoryBinarySerializer*>(&archive);
  if (!memory) return ~0ull;
  return memory->Failed() ? 0 : u64(memory->GetCapacity()) - memory->GetOffset();
}

// Counts on an element taking at least one byte: with 10 bytes left, a count of 11 is refused
// before anything is sized by it. Where no size is known, writing included, kMaxUnsizedCount is
// the limit instead.
bool ArchiveCountFits(u32 count, Keel::Serializer& archive) {
  const u64 left = ArchiveBytesLeft(archive);
  return count <= left && (left != ~0ull || count <= kMaxUnsizedCount);
}

void SerializeVector(Vector4& v, Keel::Serializer& archive) {
  Keyed("x", v.x, archive);
  Keyed("y", v.y, archive);
  Keyed("z", v.z, archive);
  // w is not archived, so reading clears it rather than keep an old value that
  // DistanceCostEvaluator would count as distance.
  if (!RecordWriting(archive)) v.w = 0.0f;
}

Keel::Serializer& SerializeNamedVector(Vector4& v, const char* name, Keel::Serializer& archive) {
  archive.SetLabel(name);
  archive.BeginObject();
  SerializeVector(v, archive);
  archive.EndObject();
  return archive;
}

void SerializeSegment(Vector4& start, Vector4& end, Keel::Serializer& archive) {
  SerializeVector(start, archive);
  SerializeVector(end, archive);
}

void SerializeTriangleRef(NavTriangleId& reference, const char* name, Keel::Serializer& archive) {
  archive.SetLabel(name);
  archive.BeginObject();
  u16 triangle = TriangleIndexOf(reference);
  const u16 mesh = MeshIndexOf(reference);
  u64 id = RecordWriting(archive) && mesh != kNoMeshIndex ? MeshIdOf(mesh) : kNoMeshId;
  archive.Serialize(triangle);
  archive.Serialize(id);
  if (!RecordWriting(archive)) reference = MakeTriangleId(MeshIndexOfId(id), triangle);
  archive.EndObject();
}

void SerializeMeshRefs(u16 (&indices)[3], Keel::Serializer& archive) {
  // RecordWriting takes every mode but input for writing, so other modes have to be turned away
  // here.
  if (archive.mode != Keel::Serializer::MODE_INPUT && archive.mode != Keel::Serializer::MODE_OUTPUT) return;
  for (u16& index : indices) {
    u64 id = RecordWriting(archive) ? MeshIdOf(index) : kNoMeshId;
    archive.Serialize(id);
    if (!RecordWriting(archive)) index = MeshIndexOfId(id);
  }
}

void NavLocation::Serialize(Keel::Serializer& archive) {
  SerializeNamedVector(position, "Position", archive);
  SerializeNamedVector(direction, "Direction", archive);
  Keyed("Surface", surface, archive);
  Keyed("Backlength", backLength, archive);
  Keyed("Length", length, archive);
  Keyed("Radius", radius, archive);
  FlagBit("InactiveMesh", flags, kInactiveMesh, archive);
  SerializeTriangleRef(hint, "HintNavIndex", archive);
  Keyed("Layer", layer, archive);
  // The casts keep the bits both ways: a linkState of -1 passes as 0xFFFFFFFF and becomes -1
  // again.
  s64 type = static_cast<s64>(linkType);
  Keyed("NavlinkType", type, archive);
  linkType = static_cast<u64>(type);
  u32 state = static_cast<u32>(linkState);
  Keyed("NavLinkState", state, archive);
  linkState = static_cast<s32>(state);
  Keyed("PatchType", patchType, archive);
  Keyed("AreaType", areaType, archive);
  Keyed("MinHeight", minimumHeight, archive);
  FlagBit("RejectBackface", flags, kRejectBackface, archive);
  constexpr u8 kSideBits = 3 << kHintTriSideShift;
  u8 side = static_cast<u8>((flags & kSideBits) >> kHintTriSideShift);
  Keyed("HintTriSide", side, archive);
  // The mask keeps an oversized value out of the neighbouring flags: a side of 7 is stored as 3.
  if (!RecordWriting(archive)) flags = static_cast<u8>((flags & ~kSideBits) | ((side & 3) << kHintTriSideShift));
}

void NavLinkEnd::Serialize(Keel::Serializer& archive) {
  SerializeTriangleRef(triangle, nullptr, archive);
  SerializeVector(pointA, archive);
  SerializeVector(pointB, archive);
  locations[0].Serialize(archive);
  locations[1].Serialize(archive);
}

void BorderEdge::Serialize(Keel::Serializer& archive) {
  u32 start = static_cast<u32>(startVertex);
  u32 end = static_cast<u32>(endVertex);
  if (archive.minorVersion >= 133) {
    SerializeTriangleRef(triangle, nullptr, archive);
    archive.Serialize(edge);
    archive.Serialize(start);
    archive.Serialize(end);
  } else {
    // The older layout has the triangle and edge last, behind two vectors without a field here.
    // They must still be read, or the triangle would be taken from their bytes.
    archive.Serialize(start);
    archive.Serialize(end);
    Vector4 dropped[2];
    SerializeVector(dropped[0], archive);
    SerializeVector(dropped[1], archive);
    SerializeTriangleRef(triangle, nullptr, archive);
    archive.Serialize(edge);
  }
  startVertex = static_cast<s32>(start);
  endVertex = static_cast<s32>(end);
  SerializeTriangleRef(links[0], nullptr, archive);
  SerializeTriangleRef(links[1], nullptr, archive);
  bool flag = released;
  archive.Serialize(flag);
  released = flag;
  flag = open;
  archive.Serialize(flag);
  open = flag;
  // The first word is the low half: words 1 and 2 pass as 0x0000000200000001.
  u64 user = u64(userWords[0]) | (u64(userWords[1]) << 32);
  archive.Serialize(user);
  userWords[0] = static_cast<u32>(user);
  userWords[1] = static_cast<u32>(user >> 32);
  flag = kind != 0;
  archive.Serialize(flag);
  // Only zero or non-zero is archived, so a kind of 3 is read back as 1. The test keeps writing
  // from changing the kind in memory.
  if (!RecordWriting(archive)) kind = flag ? 1 : 0;
}

}  // namespace Tovar

namespace Tovar {

void NavTriangle::Serialize(Keel::Serializer& archive) {
  for (s32& v : vertices) {
    u32 word = static_cast<u32>(v);
    archive.Serialize(word);
    v = static_cast<s32>(word);
  }
  for (NavTriangleId& n : neighbours) SerializeTriangleRef(n, nullptr, archive);
  for (u32 k = 0; k < 3; ++k) {
    bool external = (flags >> k) & 1u;
    archive.Serialize(external);
    // Only bits 0 to 2 are archived, one for each k. Higher bits keep the value they have in
    // memory, even when reading.
    flags = static_cast<u8>(external ? flags | (1u << k) : flags & ~(1u << k));
  }
  SerializeVector(centre, archive);
  archive.Serialize(blocked);
  archive.Serialize(area);
}

}  // namespace Tovar
