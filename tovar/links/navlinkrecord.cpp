// A link's archive record and the link section of a mesh archive.
#include "tovar/archive/navrecords.h"
#include "tovar/links/globalnavlinksmanager.h"
#include "tovar/navmeshmanager.h"
#include "tovar/tovar.h"

namespace Tovar {

void NavLink::Reset() {
  id = 0;
  type = 1;
  clientId = 0;
  kind = kNavLinkPoint;
  edgeMode = kEdgeLinkAllPairs;
  state = 0xFFFFFFFFu;
  layer = 0;
  flags = 0;
  source = NavLinkEnd();
  destination = NavLinkEnd();
}

// Stores mesh identifiers in place of the mesh indices in the high half of the id, because reading
// asks the manager for indices anew and they may differ. For example, id 0x0000000100001234 is
// written as the identifiers of the meshes at index 0 and index 1, then 0x1234. If reading gives
// those meshes the indices 2 and 0, the id becomes 0x0002000000001234.
void NavLink::SerializeId(Keel::Serializer& archive) {
  const bool writing = archive.mode != Keel::Serializer::MODE_INPUT;
  NavMeshManager* manager = GetNavMeshManager();
  const u32 meshes = static_cast<u32>(id >> 32);
  u64 sourceId = writing && manager ? manager->GetNavMeshId(meshes >> 16) : kNoMeshId;
  u64 destinationId = writing && manager ? manager->GetNavMeshId(meshes & 0xFFFF) : kNoMeshId;
  u32 checksum = static_cast<u32>(id);
  archive.Serialize(sourceId);
  archive.Serialize(destinationId);
  archive.Serialize(checksum);
  if (writing) return;
  const u16 s = manager ? manager->ReserveNavMeshIndex(sourceId) : kNoMeshIndex;
  const u16 d = manager ? manager->ReserveNavMeshIndex(destinationId) : kNoMeshIndex;
  id = (u64((u32(s) << 16) | d) << 32) | checksum;
}

// The same calls run in both directions, so their order is the record's layout and a change to it
// breaks archives already written.
void NavLink::Serialize(Keel::Serializer& archive) {
  const bool writing = archive.mode != Keel::Serializer::MODE_INPUT;
  SerializeId(archive);
  s64 signedType = static_cast<s64>(type);
  archive.Serialize(signedType);
  type = static_cast<u64>(signedType);
  archive.Serialize(state);
  u8 oneWay = (flags & kUniDirectional) ? 1 : 0;
  u8 enabled = (flags & kEnabled) ? 1 : 0;
  archive.Serialize(oneWay);
  archive.Serialize(enabled);
  // Only these two bits are replaced on reading; the other flag bits keep what the object held
  // before.
  if (!writing)
    flags = static_cast<u8>((flags & ~(kUniDirectional | kEnabled)) | (oneWay ? kUniDirectional : 0) |
                            (enabled ? kEnabled : 0));
  source.Serialize(archive);
  destination.Serialize(archive);
  archive.Serialize(kind);
  archive.Serialize(edgeMode);
  archive.Serialize(clientId);
  archive.Serialize(layer);
}

void GlobalNavLinksManager::WriteMeshLinks(u16 meshIndex, Keel::Serializer& archive) {
  const MeshLinks* links = FindMeshLinks(meshIndex);
  // A mesh without a links record still writes a count of 0, which the reader needs before it can
  // go on.
  u32 count = links ? links->GetLinks().Count() : 0;
  archive.Serialize(count);
  for (u32 i = 0; i < count; ++i) links->GetLinks()[i]->Serialize(archive);
}

// Answers false only when the count does not fit the archive. A record that breaks off later ends
// the loop, the links registered before it stay, and the answer is true.
bool GlobalNavLinksManager::ReadMeshLinks(u16 meshIndex, Keel::Serializer& archive, u32 triangleCount) {
  u32 count = 0;
  archive.Serialize(count);
  if (!ArchiveCountFits(count, archive)) return false;
  for (u32 i = 0; i < count && !ArchiveFailed(archive); ++i) {
    NavLink record;
    record.Reset();
    record.Serialize(archive);
    if (ArchiveFailed(archive)) break;
    // The end on the loading mesh must name one of its triangles: the search would
    // otherwise expand a triangle that does not exist.
    bool inside = true;
    // Only ends on the loading mesh are tested, since triangleCount says nothing about another
    // mesh.
    for (const NavLinkEnd* end : {&record.source, &record.destination})
      if (MeshIndexOf(end->triangle) == meshIndex && TriangleIndexOf(end->triangle) >= triangleCount) inside = false;
    if (!inside) {
      TovarLog(0x2E000016u, "%s",
               TovarFormat("Link [0x%016llX] names a triangle the mesh does not have: skipped",
                           static_cast<unsigned long long>(record.id)));
      // The record has been read in full by now, so the archive already stands at the next one.
      continue;
    }
    NavLinkDesc desc;
    desc.kind = record.kind;
    desc.type = record.type;
    desc.state = record.state;
    desc.isUniDirectional = (record.flags & NavLink::kUniDirectional) ? 1 : 0;
    desc.clientId = record.clientId;
    desc.layer = record.layer;
    desc.edgeMode = record.edgeMode;
    const NavLinkEnd ends[2] = {record.source, record.destination};
    // The enabled bit is not copied into the description, so a link written as disabled comes back
    // enabled.
    RegisterLink(meshIndex, record.id, ends, desc);
  }
  return true;
}

}  // namespace Tovar
