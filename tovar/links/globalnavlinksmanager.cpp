/*
 * Keeps links in one of two tables, registered or pending, which own them; client arrays, mesh
 * lists, per-triangle tables and organizers only refer to them. RegisterLink chooses the table by
 * whether both meshes are present, then attaches the link to a MeshLinks record per mesh and, once
 * registered, indexes it under its triangles. Removal runs the other way: out of the table, out of
 * the client array, out of the mesh records, and only then is the link freed. Spatial queries take
 * rough candidates from a record and filter them exactly here. The mesh indices packed into a
 * link's identifier still name both meshes while an end has no triangle.
 */
#include "tovar/links/globalnavlinksmanager.h"

#include <new>

#include "tovar/geometry/predicates.h"
#include "tovar/geometry/vectormath.h"
#include "tovar/navmesh.h"
#include "tovar/navmeshmanager.h"
#include "tovar/partition/organizer.h"
#include "tovar/tovar.h"

namespace Tovar {

namespace {

constexpr u32 kLinkCategory = Category::Links;

// Built in place on a block from Alloc, so it has to go through FreeLinkArray, which runs the
// destructor by hand before Free. Null when the allocation fails, and callers then leave the link
// unlisted.
LinkArray* NewLinkArray() {
  void* block = Alloc(sizeof(LinkArray), alignof(LinkArray), Category::Container, "ARRAYTYPE");
  return block ? new (block) LinkArray(Category::Container) : nullptr;
}

void FreeLinkArray(LinkArray* array) {
  if (!array) return;
  array->~LinkArray();
  Free(array);
}

// Appends the link to the key's array, made when the key is new.
void AppendUnder(Keel::SacHashMap<u32, LinkArray*>& table, u32 key, NavLink* link) {
  LinkArray** slot = table.Find(key);
  if (!slot) {
    LinkArray* array = NewLinkArray();
    if (!array) return;
    slot = table.FindOrInsert(key, array);
    if (!slot) {
      // The table did not take the array, so it is still ours to free.
      FreeLinkArray(array);
      return;
    }
  }
  (*slot)->PushBack(link);
}

// Every occurrence of the link leaves the key's array; an emptied array goes with its key.
void RemoveUnder(Keel::SacHashMap<u32, LinkArray*>& table, u32 key, NavLink* link) {
  LinkArray** slot = table.Find(key);
  if (!slot) return;
  (*slot)->RemoveAll(link);
  if ((*slot)->Count() != 0) return;
  // The slot points into the table, so the array is freed through it before Remove takes the entry
  // away.
  FreeLinkArray(*slot);
  table.Remove(key);
}

// Frees the arrays only. The links in them belong to the registry's two tables and may be listed
// elsewhere.
void FreeTable(Keel::SacHashMap<u32, LinkArray*>& table) {
  for (auto it = table.Begin(); it; it = table.Next(it)) FreeLinkArray(it.Value());
  table.Destroy();
}

// Copies both ends by value, so the caller's array need not outlive the call. The caller has
// already checked that ends is not null; the link is in no table yet and is the caller's to free.
NavLink* NewLink(u64 id, const NavLinkEnd* ends, const NavLinkDesc& desc) {
  void* block = Alloc(sizeof(NavLink), alignof(NavLink), kLinkCategory, "NavLink");
  if (!block) return nullptr;
  auto* link = new (block) NavLink();
  link->id = id;
  link->type = desc.type;
  link->clientId = desc.clientId;
  link->kind = desc.kind;
  link->edgeMode = desc.edgeMode;
  link->state = desc.state;
  link->layer = desc.layer;
  // A new link is always enabled.
  link->flags = static_cast<u8>(((desc.isUniDirectional & 1u) ? NavLink::kUniDirectional : 0) | NavLink::kEnabled);
  link->source = ends[0];
  link->destination = ends[1];
  return link;
}

void FreeLink(NavLink* link) {
  if (!link) return;
  link->~NavLink();
  Free(link);
}

// Undoes the packing of NavLinkBuildItem::GetLinkId: bits 48 to 63 hold the source mesh, bits 32
// to 47 the destination mesh. With 0x0003000512345678 the source mesh is 3 and the destination
// mesh 5.
u16 SourceMeshOf(u64 id) { return static_cast<u16>(id >> 48); }
// The cast to 16 bits drops the source mesh, which the shift leaves above the destination mesh.
u16 DestinationMeshOf(u64 id) { return static_cast<u16>(id >> 32); }

// Turns corners into centre and half extents: a box from 2 to 10 along an axis gives centre 6 and
// half extent 4.
void CreateOrganizerOver(MeshLinks& links, const AxisAlignedBox& box) {
  links.CreateOrganizer(Scale(Add(box.minimum, box.maximum), 0.5f), Scale(Subtract(box.maximum, box.minimum), 0.5f));
}

// Reads the triangles, not the identifier, so it has to be asked before an end is set to
// kNoTriangle.
bool IsInterMesh(const NavLink& link) {
  return MeshIndexOf(link.source.triangle) != MeshIndexOf(link.destination.triangle);
}

}  // namespace

// --- MeshLinks ---

void MeshLinks::CreateOrganizer(const Vector4& centre, const Vector4& halfExtents) {
  Organizer::Destroy(m_Organizer);
  // The box is remembered so that RebuildOrganizer can make a new tree without asking the mesh.
  m_Centre = centre;
  m_HalfExtents = halfExtents;
  m_Organizer = Organizer::Create(centre, halfExtents, "NavLinkOrganizer", kLinkCategory);
}

void MeshLinks::AddLink(NavLink* link) {
  // Makes attaching repeatable: a pending link that becomes registered is attached a second time
  // and must not be listed twice.
  if (m_Links.Find(link)) return;
  m_Links.PushBack(link);
  if (m_Organizer) m_Organizer->InsertLink(link);
}

bool MeshLinks::RemoveLink(NavLink* link) {
  u32 at = 0;
  if (!m_Links.Find(link, &at)) return false;
  m_Links.Erase(at);
  if (m_Organizer) m_Organizer->RemoveLink(link);
  return true;
}

void MeshLinks::RebuildOrganizer() {
  if (m_Links.Count() == 0 || !m_Organizer) return;
  // A fresh tree over the same box: every node below the root goes back, the root and
  // the unplaced list are emptied.
  CreateOrganizer(m_Centre, m_HalfExtents);
  // Without an organizer the collect methods fall back to handing out the whole list.
  if (!m_Organizer) return;
  for (NavLink* link : m_Links) m_Organizer->InsertLink(link);
}

// Also the destructor's work. The links themselves survive, as the registry owns them.
void MeshLinks::Clear() {
  Organizer::Destroy(m_Organizer);
  m_Organizer = nullptr;
  FreeTable(m_Enterable);
  FreeTable(m_Touching);
  m_Links.ClearAndFree();
}

void MeshLinks::RemapTriangles(const Array<u16>& remap) {
  for (Keel::SacHashMap<u32, LinkArray*>* table : {&m_Enterable, &m_Touching}) {
    // Entries are gathered in two side tables instead of being moved in place, since a new key may
    // equal an old one not yet visited: with remap {1, 0} the lists of triangles 0 and 1 swap, and
    // neither overwrites the other.
    Keel::SacHashMap<u32, LinkArray*> moved{37, Category::StackContainer};
    Keel::SacHashMap<u32, LinkArray*> kept{37, Category::StackContainer};
    for (auto it = table->Begin(); it; it = table->Next(it)) {
      const bool remapped = it.Key() < remap.Count();
      const u32 key = remapped ? remap[it.Key()] : it.Key();
      // A triangle that went away takes its list along: nothing may be keyed under 0xFFFF.
      if (key == 0xFFFF) {
        FreeLinkArray(it.Value());
        continue;
      }
      Keel::SacHashMap<u32, LinkArray*>& into = remapped ? moved : kept;
      // Two old triangles renumbered to one: their lists join.
      if (LinkArray** existing = into.Find(key)) {
        (*existing)->Append(*it.Value());
        // The links were copied into the existing list, so only the emptied-out container is freed
        // here.
        FreeLinkArray(it.Value());
      } else {
        into.FindOrInsert(key, it.Value());
      }
    }
    // The arrays are now held by moved and kept, so the table drops its entries without freeing
    // them.
    table->Clear();
    // Entries that do not move keep their key unless a moved one took it.
    for (auto it = moved.Begin(); it; it = moved.Next(it)) table->FindOrInsert(it.Key(), it.Value());
    // With a remap of three entries where remap[2] is 7, old triangle 7 lies beyond the remap and
    // keeps its key, so its list is appended to the one that came from triangle 2.
    for (auto it = kept.Begin(); it; it = kept.Next(it)) {
      if (LinkArray** existing = table->Find(it.Key())) {
        (*existing)->Append(*it.Value());
        FreeLinkArray(it.Value());
      } else {
        table->FindOrInsert(it.Key(), it.Value());
      }
    }
  }
}

namespace {
// The mesh at the index when it is placed and its inverse transform exists.
bool WorldToMesh(u16 meshIndex, Matrix44* inverse) {
  NavMeshManager* manager = GetNavMeshManager();
  NavMesh* mesh = manager ? manager->GetMeshAt(meshIndex) : nullptr;
  if (!mesh || !mesh->IsPlaced()) return false;
  Matrix44 m;
  mesh->GetTransform(&m);
  return Inverse(m, inverse);
}

void CopyLinks(const LinkArray& from, Array<const NavLink*>& out) {
  for (NavLink* link : from) out.PushBack(link);
}
}  // namespace

void MeshLinks::CollectLinksAt(const NavLocation& location, u16 meshIndex, Array<const NavLink*>& out) const {
  out.Resize(0);
  if (!m_Organizer) {
    CopyLinks(m_Links, out);
    return;
  }
  // Only this copy goes into mesh space, where the organizer's box lies. The caller's location
  // stays in world space for the exact distance test in GlobalNavLinksManager::CollectLinksAt.
  NavLocation local(location);
  Matrix44 inverse;
  if (WorldToMesh(meshIndex, &inverse)) {
    local.position = TransformPoint(inverse, local.position);
    local.direction = TransformDirection(inverse, local.direction);
  }
  QueryVolume volume;
  local.ToQuery(&volume);
  m_Organizer->CollectLinksInBox(volume, out);
}

void MeshLinks::CollectLinksInVolume(const QueryVolume& volume, u16 meshIndex, Array<const NavLink*>& out) const {
  out.Resize(0);
  if (!m_Organizer) {
    CopyLinks(m_Links, out);
    return;
  }
  QueryVolume local = volume;
  Matrix44 inverse;
  if (WorldToMesh(meshIndex, &inverse)) {
    const OrientedBox box = volume.box.Transformed(inverse);
    if (volume.kind != 0) {
      local.SetBox(box);
    } else {
      // A turned box is no longer aligned to the axes, so its enclosing bounds are used. They can
      // be larger than the volume and let in extra candidates, which the manager's
      // CollectLinksInVolume then tests against the original volume.
      AxisAlignedBox bounds;
      bounds.FromOrientedBox(box);
      local.SetBox(bounds);
    }
  }
  m_Organizer->CollectLinksInBox(local, out);
}

LinkArray* MeshLinks::FindEnterable(u16 triangle) const {
  LinkArray* const* slot = m_Enterable.Find(triangle);
  return slot ? *slot : nullptr;
}

LinkArray* MeshLinks::FindTouching(u16 triangle) const {
  LinkArray* const* slot = m_Touching.Find(triangle);
  return slot ? *slot : nullptr;
}

// --- The registry ---

GlobalNavLinksManager::GlobalNavLinksManager() {
  // A map stays null when its allocation fails, so each use of a map tests for null first.
  for (ClientIDMap*& map : m_ClientMaps) {
    void* block = Alloc(sizeof(ClientIDMap), alignof(ClientIDMap), Category::StackContainer, "ClientIDMap");
    map = block ? new (block) ClientIDMap(67, Category::Container) : nullptr;
  }
}

GlobalNavLinksManager::~GlobalNavLinksManager() {
  // Has to come before the maps are destroyed, since it frees the arrays they point to.
  Clear();
  for (ClientIDMap*& map : m_ClientMaps) {
    if (!map) continue;
    map->~ClientIDMap();
    Free(map);
    map = nullptr;
  }
}

bool GlobalNavLinksManager::IsMeshPresent(u16 index, u16 loading) const {
  // A mesh being loaded counts as present before the manager can return it, which lets its links
  // register during the load.
  if (index == loading) return true;
  NavMeshManager* manager = GetNavMeshManager();
  return manager && manager->GetMeshAt(index) != nullptr;
}

// Indexes the maps by layer without a check of its own and relies on RegisterLink having refused
// layers above 7.
void GlobalNavLinksManager::AddToClient(NavLink* link) {
  ClientIDMap* map = m_ClientMaps[link->layer];
  if (!map) return;
  LinkArray** slot = map->Find(link->clientId);
  if (!slot) {
    LinkArray* array = NewLinkArray();
    if (!array) return;
    slot = map->FindOrInsert(link->clientId, array);
    if (!slot) {
      FreeLinkArray(array);
      return;
    }
  }
  (*slot)->PushBack(link);
}

void GlobalNavLinksManager::RemoveFromClient(NavLink* link) {
  ClientIDMap* map = link->layer < kLayers ? m_ClientMaps[link->layer] : nullptr;
  LinkArray** slot = map ? map->Find(link->clientId) : nullptr;
  if (!slot) return;
  (*slot)->RemoveAll(link);
  if ((*slot)->Count() != 0) return;
  FreeLinkArray(*slot);
  map->Remove(link->clientId);
}

// Three outcomes: a new registered link, a pending link promoted to registered, or a new pending
// link. The same identifier may therefore arrive twice, first while a mesh is missing and again
// when that mesh loads.
NavLink* GlobalNavLinksManager::RegisterLink(u16 meshIndex, u64 id, const NavLinkEnd* ends, const NavLinkDesc& desc) {
  if (!ends) return nullptr;
  // The layer picks one of the eight client tables: any other byte is refused.
  if (desc.layer >= kLayers) {
    TovarLog(0x2E000015u, "%s",
             TovarFormat("Link [0x%016llX] refused: layer %u is above 7", static_cast<unsigned long long>(id),
                         desc.layer));
    return nullptr;
  }
  const u16 s = SourceMeshOf(id), d = DestinationMeshOf(id);
  const bool present = IsMeshPresent(s, meshIndex) && IsMeshPresent(d, meshIndex);
  const auto alreadyRegistered = [id] {
    TovarLog(0x2E000014u, "%s",
             TovarFormat("Link [0x%016llX] already registered", static_cast<unsigned long long>(id)));
  };
  if (present) {
    if (m_Links.Find(id)) {
      alreadyRegistered();
      return nullptr;
    }
    NavLink* link = nullptr;
    if (NavLink** pending = m_PendingLinks.Find(id)) {
      // The link waited for this mesh: it is registered now with its ends refreshed.
      link = *pending;
      m_PendingLinks.Remove(id);
      // With no loading mesh named, both ends come from the caller. Otherwise only the end on the
      // loading mesh is replaced, and the other keeps what it had.
      if (meshIndex == kNoMeshIndex) {
        link->source = ends[0];
        link->destination = ends[1];
      } else if (MeshIndexOf(ends[0].triangle) == meshIndex) {
        link->source = ends[0];
      } else {
        link->destination = ends[1];
      }
      if (!m_Links.FindOrInsert(id, link)) return nullptr;
    } else {
      link = NewLink(id, ends, desc);
      if (!link) return nullptr;
      if (!m_Links.FindOrInsert(id, link)) {
        FreeLink(link);
        return nullptr;
      }
      // Only for a new link: a promoted one joined its client's array when it became pending, and
      // a second entry would list it twice.
      AddToClient(link);
    }
    AttachLink(link, link->source.triangle, link->destination.triangle);
    IndexLinkTriangles(link);
    return link;
  }
  if (m_PendingLinks.Find(id)) {
    alreadyRegistered();
    return nullptr;
  }
  NavLink* link = NewLink(id, ends, desc);
  if (!link) return nullptr;
  // kNoTriangle marks an end as waiting, and UnindexLinkTriangles passes over such an end. No
  // triangle is indexed for a pending link; that happens on promotion.
  if (!IsMeshPresent(s, meshIndex))
    link->source.triangle = kNoTriangle;
  else
    link->destination.triangle = kNoTriangle;
  if (!m_PendingLinks.FindOrInsert(id, link)) {
    FreeLink(link);
    return nullptr;
  }
  AddToClient(link);
  // The missing mesh gets a record (without organizer) that lists the link.
  AttachLink(link, ends[0].triangle, ends[1].triangle);
  return link;
}

// The client array is left alone when removeFromClient is false, for a caller that is walking that
// very array. The link is freed last because the two steps before it read its client, layer,
// identifier and triangles.
bool GlobalNavLinksManager::UnregisterLink(u64 id, bool removeFromClient) {
  NavLink* link = nullptr;
  if (NavLink** pending = m_PendingLinks.Find(id)) {
    link = *pending;
    m_PendingLinks.Remove(id);
  } else if (NavLink** registered = m_Links.Find(id)) {
    link = *registered;
    m_Links.Remove(id);
  } else {
    return false;
  }
  if (removeFromClient) RemoveFromClient(link);
  DetachLink(link);
  FreeLink(link);
  return true;
}

void GlobalNavLinksManager::UnregisterLinks(const u64* ids, u32 count) {
  // A null ids makes the loop do nothing, and an identifier given twice is simply not found the
  // second time.
  for (u32 i = 0; ids && i < count; ++i) UnregisterLink(ids[i], true);
}

void GlobalNavLinksManager::UnregisterClientLinks(u8 layer, u64 clientId) {
  ClientIDMap* map = layer < kLayers ? m_ClientMaps[layer] : nullptr;
  LinkArray** slot = map ? map->Find(clientId) : nullptr;
  if (!slot) {
    TovarLog(0x2E000018u, "Links not found");
    return;
  }
  LinkArray* array = *slot;
  // Passing false keeps UnregisterLink from shrinking, or freeing, the array under this loop. The
  // array and its key go afterwards in one step.
  for (NavLink* link : *array) UnregisterLink(link->id, false);
  FreeLinkArray(array);
  map->Remove(clientId);
}

NavLink* GlobalNavLinksManager::FindLink(u64 id) const {
  if (NavLink* const* link = m_Links.Find(id)) return *link;
  NavLink* const* pending = m_PendingLinks.Find(id);
  return pending ? *pending : nullptr;
}

LinkArray* GlobalNavLinksManager::FindClientLinks(u8 layer, u64 clientId) const {
  const ClientIDMap* map = layer < kLayers ? m_ClientMaps[layer] : nullptr;
  LinkArray* const* slot = map ? map->Find(clientId) : nullptr;
  return slot ? *slot : nullptr;
}

MeshLinks* GlobalNavLinksManager::FindMeshLinks(u16 meshIndex) const {
  MeshLinks* const* slot = m_MeshLinks.Find(meshIndex);
  return slot ? *slot : nullptr;
}

LinkArray* GlobalNavLinksManager::FindEnterableLinks(u16 meshIndex, u16 triangle) const {
  const MeshLinks* links = FindMeshLinks(meshIndex);
  return links ? links->FindEnterable(triangle) : nullptr;
}

LinkArray* GlobalNavLinksManager::FindTouchingLinks(u16 meshIndex, u16 triangle) const {
  const MeshLinks* links = FindMeshLinks(meshIndex);
  return links ? links->FindTouching(triangle) : nullptr;
}

namespace {
// One shared type bit is enough, but all requested state bits must be set. A state mask of 5
// accepts link state 7 and refuses 4; a mask of 0 accepts every state, while a type of 0 accepts
// no link.
bool PassesLinkFilters(const NavLink& link, u64 type, s32 state) {
  const u32 mask = static_cast<u32>(state);
  return (type & link.type) != 0 && (mask & link.state) == mask;
}
}  // namespace

bool GlobalNavLinksManager::CollectLinksAt(u16 meshIndex, const NavLocation& location,
                                           Array<const NavLink*>& out) const {
  const MeshLinks* links = FindMeshLinks(meshIndex);
  if (!links) return false;
  Array<const NavLink*> candidates{Category::StackContainer};
  links->CollectLinksAt(location, meshIndex, candidates);
  if (candidates.Count() == 0) return false;
  // The probe's length counts from its back end. At position 10 along the direction, with back
  // length 2 and length 5, it runs from 8 to 13, so it reaches 3 ahead of the position.
  const Vector4 p = MultiplyAdd(location.position, location.direction, -location.backLength);
  const Vector4 q = MultiplyAdd(p, location.direction, location.length);
  const f32 r2 = location.radius * location.radius;
  for (const NavLink* link : candidates) {
    if (!PassesLinkFilters(*link, location.linkType, location.linkState)) continue;
    // The comparison is strict, so a value equal to the squared radius is left out.
    if (link->DistanceToSegment(p, q) < r2) out.PushUnique(link);
  }
  return out.Count() != 0;
}

bool GlobalNavLinksManager::CollectLinksInVolume(u16 meshIndex, const QueryVolume& volume,
                                                 Array<const NavLink*>& out) const {
  const MeshLinks* links = FindMeshLinks(meshIndex);
  if (!links) return false;
  Array<const NavLink*> candidates{Category::StackContainer};
  links->CollectLinksInVolume(volume, meshIndex, candidates);
  if (candidates.Count() == 0) return false;
  for (const NavLink* link : candidates) {
    if (!PassesLinkFilters(*link, volume.linkType, volume.linkState)) continue;
    bool meets = false;
    if (link->kind == kNavLinkEdge) {
      // An edge link is tested as the surface between its two edges. The corners go source 0,
      // source 1, destination 1, destination 0, around the outline, and the surface is split into
      // two triangles along the diagonal from corner 0 to corner 2. Changing the order would test
      // a different shape.
      Vector4 c[4];
      NavLinkEnd::GetWorldPoint(link->source, &c[0], 0);
      NavLinkEnd::GetWorldPoint(link->source, &c[1], 1);
      NavLinkEnd::GetWorldPoint(link->destination, &c[2], 1);
      NavLinkEnd::GetWorldPoint(link->destination, &c[3], 0);
      const auto overlaps = [&volume](const Vector4& a, const Vector4& b, const Vector4& d) {
        return volume.kind != 0 ? TriangleOverlapsOrientedBox(a, b, d, volume.box)
                                : TriangleOverlapsAxisAlignedBox(a, b, d, volume.bounds.minimum, volume.bounds.maximum);
      };
      meets = overlaps(c[0], c[1], c[2]) || overlaps(c[0], c[2], c[3]);
    } else {
      meets = OrientedBoxesOverlap(link->GetOrientedBox(), volume.box);
    }
    if (meets) out.PushBack(link);
  }
  return out.Count() != 0;
}

MeshLinks* GlobalNavLinksManager::GetMeshLinks(u16 meshIndex) {
  if (MeshLinks* existing = FindMeshLinks(meshIndex)) return existing;
  void* block = Alloc(sizeof(MeshLinks), alignof(MeshLinks), kLinkCategory, "MeshLinks");
  if (!block) return nullptr;
  auto* links = new (block) MeshLinks();
  NavMeshManager* manager = GetNavMeshManager();
  // A mesh the manager does not hold yet gives no box, so its record starts without an organizer
  // and gets one in OnNavMeshRegistered.
  if (NavMesh* mesh = manager ? manager->GetMeshAt(meshIndex) : nullptr) {
    CreateOrganizerOver(*links, mesh->GetLocalBox());
  }
  if (!m_MeshLinks.FindOrInsert(meshIndex, links)) {
    links->~MeshLinks();
    Free(links);
    return nullptr;
  }
  return links;
}

void GlobalNavLinksManager::AttachLink(NavLink* link, NavTriangleId source, NavTriangleId destination) {
  MeshLinks* first = GetMeshLinks(MeshIndexOf(source));
  MeshLinks* second = GetMeshLinks(MeshIndexOf(destination));
  if (first) first->AddLink(link);
  if (second && second != first) second->AddLink(link);
}

// Needs both triangles valid, so it runs only on registered links. A one-way link from triangle 4
// to 9 touches both but is enterable from 4 alone; a two-way link is enterable from both.
void GlobalNavLinksManager::IndexLinkTriangles(NavLink* link) {
  MeshLinks* s = GetMeshLinks(MeshIndexOf(link->source.triangle));
  MeshLinks* d = GetMeshLinks(MeshIndexOf(link->destination.triangle));
  const u32 from = TriangleIndexOf(link->source.triangle), to = TriangleIndexOf(link->destination.triangle);
  if (s) {
    AppendUnder(s->GetTouching(), from, link);
    AppendUnder(s->GetEnterable(), from, link);
  }
  if (d) {
    AppendUnder(d->GetTouching(), to, link);
    if (!(link->flags & NavLink::kUniDirectional)) AppendUnder(d->GetEnterable(), to, link);
  }
}

// Looks records up with FindMeshLinks rather than GetMeshLinks, so removal never creates one. When
// both ends lie on the same triangle the link was appended twice; the first removal takes out both
// entries and the second finds nothing to do.
void GlobalNavLinksManager::UnindexLinkTriangles(NavLink* link) {
  const u32 from = TriangleIndexOf(link->source.triangle), to = TriangleIndexOf(link->destination.triangle);
  if (link->source.triangle != kNoTriangle) {
    if (MeshLinks* s = FindMeshLinks(MeshIndexOf(link->source.triangle))) {
      RemoveUnder(s->GetTouching(), from, link);
      RemoveUnder(s->GetEnterable(), from, link);
    }
  }
  if (link->destination.triangle != kNoTriangle) {
    if (MeshLinks* d = FindMeshLinks(MeshIndexOf(link->destination.triangle))) {
      RemoveUnder(d->GetTouching(), to, link);
      if (!(link->flags & NavLink::kUniDirectional)) RemoveUnder(d->GetEnterable(), to, link);
    }
  }
}

void GlobalNavLinksManager::DetachLink(NavLink* link) {
  // Comes first, since the records released below hold the triangle tables this call edits.
  UnindexLinkTriangles(link);
  // Taken from the identifier because a pending link has an end without a triangle, yet is listed
  // in the records of both meshes.
  const u16 sIndex = SourceMeshOf(link->id), dIndex = DestinationMeshOf(link->id);
  MeshLinks* s = FindMeshLinks(sIndex);
  MeshLinks* d = FindMeshLinks(dIndex);
  const auto release = [this](MeshLinks* links, u16 index) {
    links->~MeshLinks();
    Free(links);
    m_MeshLinks.Remove(index);
  };
  if (s) {
    s->RemoveLink(link);
    // A record lives only as long as it lists a link; GetMeshLinks makes it again on demand.
    if (s->GetLinks().Count() == 0) release(s, sIndex);
  }
  if (d && d != s) {
    d->RemoveLink(link);
    if (d->GetLinks().Count() == 0) release(d, dIndex);
  }
}

void GlobalNavLinksManager::OnNavMeshRegistered(u16 meshIndex, const AxisAlignedBox& localBox) {
  MeshLinks* links = FindMeshLinks(meshIndex);
  if (!links) return;
  if (!links->GetOrganizer()) CreateOrganizerOver(*links, localBox);
  // Links attached while the mesh was missing are listed but not placed, so a newly made organizer
  // is still empty until this call.
  links->RebuildOrganizer();
}

void GlobalNavLinksManager::OnNavMeshUnregistered(u16 meshIndex) {
  MeshLinks* links = FindMeshLinks(meshIndex);
  if (!links) return;
  // The record is destroyed before the loop, so the links are walked from a copy. With the record
  // gone, the calls below find nothing to edit for this mesh and only touch the one at the other
  // end.
  Array<NavLink*> copy{Category::StackContainer};
  copy.Assign(links->GetLinks());
  links->~MeshLinks();
  Free(links);
  m_MeshLinks.Remove(meshIndex);
  for (NavLink* link : copy) {
    // Both parts are needed: a link that was already pending, or lies wholly in this mesh, is
    // removed for good. One that joins two meshes keeps its client entry and its place in the
    // other mesh's list while it waits.
    if (m_Links.Find(link->id) && IsInterMesh(*link)) {
      m_Links.Remove(link->id);
      (MeshIndexOf(link->source.triangle) == meshIndex ? link->source : link->destination).triangle = kNoTriangle;
      UnindexLinkTriangles(link);
      m_PendingLinks.FindOrInsert(link->id, link);
    } else {
      UnregisterLink(link->id, true);
    }
  }
}

// A link is in either the registered or the pending table, so walking both frees each link once.
// The client maps are emptied but kept, ready for later registrations.
void GlobalNavLinksManager::Clear() {
  for (auto it = m_Links.Begin(); it; it = m_Links.Next(it)) FreeLink(it.Value());
  m_Links.Clear();
  for (auto it = m_PendingLinks.Begin(); it; it = m_PendingLinks.Next(it)) FreeLink(it.Value());
  m_PendingLinks.Clear();
  for (ClientIDMap* map : m_ClientMaps) {
    if (!map) continue;
    for (auto it = map->Begin(); it; it = map->Next(it)) FreeLinkArray(it.Value());
    map->Clear();
  }
  for (auto it = m_MeshLinks.Begin(); it; it = m_MeshLinks.Next(it)) {
    it.Value()->~MeshLinks();
    Free(it.Value());
  }
  m_MeshLinks.Clear();
}

}  // namespace Tovar
