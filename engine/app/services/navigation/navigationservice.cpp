/*
 * Owns the navigation library's lifetime and puts path queries, dynamic mesh updates and
 * navigation links on top of it. Links are addressed by client id; m_Links remembers the layer of
 * each id, because the library wants both. The link getters and setters go through LookUp, which
 * yields null for an unknown id, and they then return 0. A link's state word is shared: bit 0 is
 * the enabled flag and the upper 16 bits are the user word, so each setter keeps the other bits.
 * Queries are listed in m_Queries so that mesh updates and link removals can reach them.
 */
#include "engine/app/services/navigation/navigationservice.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "engine/app/services/navigation/meshinstance.h"
#include "engine/app/services/navigation/pathquery.h"
#include "tovar/navmeshmanager.h"
#include "tovar/tovar.h"

namespace navigation {

com::ClassRecord Implementation::s_ClassRecord = {"navigation::Implementation", &Implementation::Create,
                                                  sizeof(Implementation), nullptr, nullptr, nullptr};
static com::ClassRecordLink s_ImplementationLink(Implementation::s_ClassRecord);

com::Interface* Implementation::Create(void* memory) {
  return memory ? new (memory) Implementation() : new (std::nothrow) Implementation();
}

Implementation::Implementation() {
  // The library must be up before its mesh manager can be fetched and given the world's centre and
  // extent.
  Tovar::Initialize(0, 0, 0, nullptr, 0, 0);
  if (Tovar::NavMeshManager* manager = Tovar::GetNavMeshManager()) {
    const Tovar::Vector4 centre{0.0f, 0.0f, 0.0f, 0.0f};
    manager->Init(&centre, kWorldHalfExtent);
  }
}

// Queries are released while the library still runs, and the meshes are cleared before it shuts
// down. The instance table is only emptied; the instances themselves are not deleted here.
Implementation::~Implementation() {
  while (!m_Queries.empty()) m_Queries.back()->Release();
  if (Tovar::NavMeshManager* manager = Tovar::GetNavMeshManager()) manager->Clear();
  Tovar::Shutdown();
  m_Links.clear();
  m_Instances.clear();
  m_LoadedMeshes.clear();
}

PathQuery* Implementation::CreatePathQuery() {
  auto* query = new (std::nothrow) PathQuery(this);
  // A query that could not be allocated is not listed, so the loops over m_Queries need no null
  // test.
  if (query) m_Queries.push_back(query);
  return query;
}

void Implementation::RemoveQuery(PathQuery* query) {
  // remove moves the other queries forward and erase cuts off the tail; a query that is not listed
  // changes nothing.
  m_Queries.erase(std::remove(m_Queries.begin(), m_Queries.end(), query), m_Queries.end());
}

void Implementation::ProcessDynamicOperations(f32 seconds, bool force) {
  Tovar::NavMeshManager* manager = Tovar::GetNavMeshManager();
  if (!manager) return;
  Tovar::Array<Tovar::Path*> paths{Tovar::Category::StackContainer};
  // Finished paths are handed to the manager together with the mesh update, and the queries take
  // over their path status only after it has run.
  for (PathQuery* query : m_Queries)
    if (Tovar::Path* path = query->GetFinishedPath()) paths.PushBack(path);
  manager->ProcessDynamicOperations(&paths, seconds, force);
  for (PathQuery* query : m_Queries) query->TakePathStatus();
}

namespace {
Tovar::NavLocation LocationOf(const LinkEndPoint& end) {
  Tovar::NavLocation l;
  l.position = {end.position.x, end.position.y, end.position.z, 0.0f};
  // A zero vector means no direction was given, and the location then keeps its default.
  if (end.down.x != 0.0f || end.down.y != 0.0f || end.down.z != 0.0f)
    l.direction = {end.down.x, end.down.y, end.down.z, 0.0f};
  l.hint = end.placement[0];
  l.surface = static_cast<s32>(end.placement[1]);
  l.areaType = static_cast<u8>(end.placement[2]);
  l.radius = end.radius;
  return l;
}
}  // namespace

u32 Implementation::AddNavLink(const LinkDescriptor& d) {
  Tovar::NavMeshManager* manager = Tovar::GetNavMeshManager();
  if (!manager) return 0;
  Tovar::NavLinkDesc desc;
  desc.clientId = d.clientId;
  desc.type = d.area;
  desc.state = d.cost;
  // The flag is inverted: the descriptor says whether both ways are open, the library whether only
  // one is.
  desc.isUniDirectional = d.bidirectional ? 0 : 1;
  desc.layer = d.layer;
  if (d.kind == LinkDescriptor::kKindTwoPairs) {
    desc.kind = Tovar::kNavLinkEdge;
    // The library's order differs from the descriptor's: ends 0, 2, 1, 3 become locations 0, 1, 2,
    // 3, so the two middle ones change places.
    desc.locations[0] = LocationOf(d.ends[0]);
    desc.locations[1] = LocationOf(d.ends[2]);
    desc.locations[2] = LocationOf(d.ends[1]);
    desc.locations[3] = LocationOf(d.ends[3]);
  } else {
    desc.kind = Tovar::kNavLinkPoint;
    desc.locations[0] = LocationOf(d.ends[0]);
    desc.locations[1] = LocationOf(d.ends[1]);
  }
  // The second argument marks the description as the engine's own.
  if (!manager->AddNavLink(desc, true, nullptr)) return 0;
  // Recorded only after the library accepted the link; later calls need the layer to find it
  // again.
  m_Links[d.clientId] = d.layer;
  return 1;
}

void Implementation::ClearNavLinks() {
  // The cursors are cleared before the links go, so that no query keeps one across the removal.
  for (PathQuery* query : m_Queries) query->ClearLinkCursor();
  if (Tovar::NavMeshManager* manager = Tovar::GetNavMeshManager())
    for (const auto& [id, layer] : m_Links) manager->RemoveNavLinksOfClient(layer, id);
  m_Links.clear();
}

u32 Implementation::RemoveNavLink(u64 clientId) {
  auto it = m_Links.find(clientId);
  if (it == m_Links.end()) return 0;
  for (PathQuery* query : m_Queries) query->ClearLinkCursor();
  if (Tovar::NavMeshManager* manager = Tovar::GetNavMeshManager()) manager->RemoveNavLinksOfClient(it->second, clientId);
  // The iterator supplies the layer for the library call, so the entry is erased last.
  m_Links.erase(it);
  return 1;
}

// A non-null result also proves that the mesh manager exists, which is why callers use it
// afterwards without a test. The layer is written as soon as the id is known, even if the library
// then has no link for it.
const Tovar::NavLink* Implementation::LookUp(u64 clientId, u8* layer) {
  auto it = m_Links.find(clientId);
  Tovar::NavMeshManager* manager = Tovar::GetNavMeshManager();
  if (it == m_Links.end() || !manager) return nullptr;
  if (layer) *layer = it->second;
  return manager->GetFirstNavLinkOfClient(it->second, clientId);
}

u32 Implementation::GetNavLinkInfo(u64 clientId, LinkInfo* out) {
  const Tovar::NavLink* link = out ? LookUp(clientId, nullptr) : nullptr;
  if (!link) return 0;
  out->clientId = clientId;
  out->kind = link->kind;
  out->linkWord = static_cast<u32>(link->type);
  // This holds the masked flag bit, so test it for non-zero.
  out->oneWay = link->flags & Tovar::NavLink::kUniDirectional;
  out->enabled = link->state & 1;
  out->areaType = 255;
  return 1;
}

u32 Implementation::SetNavLinkEnabled(u64 clientId, u32 enabled) {
  u8 layer = 0;
  const Tovar::NavLink* link = LookUp(clientId, &layer);
  if (!link) return 0;
  // The state is read from the client's first link and then set for the client's links together.
  // Enabling 0x00050000 gives 0x00050001, and disabling that gives 0x00050000 again.
  const u32 state = enabled ? (link->state | 1u) : (link->state & ~1u);
  Tovar::GetNavMeshManager()->SetNavLinkStateOfClient(layer, clientId, state);
  return 1;
}

u32 Implementation::IsNavLinkEnabled(u64 clientId, u32* enabled) {
  // Cleared first, so an unknown id reads as disabled; the return value tells the two cases apart.
  if (enabled) *enabled = 0;
  const Tovar::NavLink* link = LookUp(clientId, nullptr);
  if (!link) return 0;
  if (enabled) *enabled = link->state & 1;
  return 1;
}

u32 Implementation::SetNavLinkUserWord(u64 clientId, u16 value) {
  u8 layer = 0;
  const Tovar::NavLink* link = LookUp(clientId, &layer);
  if (!link) return 0;
  // The lower half is kept: value 0x0012 on state 0x00030001 gives 0x00120001. Widening to u32
  // before the shift avoids overflowing a signed int for values from 0x8000 up.
  const u32 state = (u32(value) << 16) | (link->state & 0xFFFFu);
  Tovar::GetNavMeshManager()->SetNavLinkStateOfClient(layer, clientId, state);
  return 1;
}

u32 Implementation::GetNavLinkByte(u64 clientId, u8* out) {
  const Tovar::NavLink* link = out ? LookUp(clientId, nullptr) : nullptr;
  if (!link) return 0;
  *out = link->layer;
  return 1;
}

namespace {
mth::Vector3 Point3(const Tovar::Vector4& v) { return {v.x, v.y, v.z}; }

// x first, then y, then z.
bool Less(const mth::Vector3& a, const mth::Vector3& b) {
  // y and z matter only on ties, so points on one straight line sort in their order along it, even
  // when it runs parallel to an axis.
  if (a.x != b.x) return a.x < b.x;
  if (a.y != b.y) return a.y < b.y;
  return a.z < b.z;
}

// The two tests are independent. With (1,0,0) and (4,0,0) in the pair, the point (6,0,0) replaces
// only the second and (2,0,0) replaces neither.
void Widen(mth::Vector3 (&pair)[2], const mth::Vector3& p) {
  if (Less(p, pair[0])) pair[0] = p;
  if (Less(pair[1], p)) pair[1] = p;
}

void Placement(const Tovar::NavLocation& l, u32 (&out)[3]) {
  out[0] = l.hint;
  out[1] = static_cast<u32>(l.surface);
  out[2] = l.areaType;
}
}  // namespace

u32 Implementation::GetNavLinkGeometry(u64 clientId, u32 withSegments, LinkGeometry* out) {
  u8 layer = 0;
  const Tovar::NavLink* link = out ? LookUp(clientId, &layer) : nullptr;
  if (!link) return 0;
  const Tovar::NavLink& first = *link;
  out->kind = first.kind;
  Placement(first.source.locations[0], out->placement[0]);
  Placement(first.destination.locations[0], out->placement[1]);
  out->positions[0] = Point3(first.source.pointA);
  out->positions[1] = Point3(first.destination.pointA);
  // Without segments the area type and both pairs of out are left untouched.
  if (!withSegments) return 1;
  out->areaType = 255;
  out->sourcePair[0] = Point3(first.source.pointA);
  out->sourcePair[1] = Point3(first.source.pointB);
  out->destinationPair[0] = Point3(first.destination.pointA);
  out->destinationPair[1] = Point3(first.destination.pointB);
  const Tovar::Array<Tovar::NavLink*>* segments = nullptr;
  const u32 count = Tovar::GetNavMeshManager()->GetNavLinksOfClient(layer, clientId, &segments);
  // The first link has already filled the pairs, so the walk starts at 1. With a count of 0 or 1
  // the segment pointer is not used.
  for (u32 i = 1; i < count; ++i) {
    const Tovar::NavLink* s = (*segments)[i];
    if (!s) continue;
    Widen(out->sourcePair, Point3(s->source.pointA));
    Widen(out->sourcePair, Point3(s->source.pointB));
    Widen(out->destinationPair, Point3(s->destination.pointA));
    Widen(out->destinationPair, Point3(s->destination.pointB));
  }
  return 1;
}

u32 Implementation::NewClientId() { return m_NextClientId++; }

// Appends the midpoint of edge 0 of each matching triangle under the location, provided every
// reference point lies clearly on the right of that edge seen from above. The result is the size
// of out, including what it held before the call.
u32 Implementation::CollectEdgeMidpoints(const mth::Vector3* references, u32 referenceCount,
                                         const Tovar::NavLocation& location, u32 maskA, u32 maskB,
                                         Array<mth::Vector3>& out) {
  Tovar::NavMeshManager* manager = Tovar::GetNavMeshManager();
  if (!manager) return out.Count();
  Tovar::NavLocation down = location;
  // Only the copy is turned to point straight down; the caller's direction is ignored.
  down.direction = {0.0f, 0.0f, -1.0f, 0.0f};
  Tovar::Array<Tovar::NavTriangleId> triangles;
  manager->CollectTrianglesAt(down, triangles);
  for (u32 i = 0; i < triangles.Count(); ++i) {
    Tovar::NavTriangleId id = triangles[i];
    const Tovar::NavTriangle* t = manager->GetTriangle(id);
    // A deleted slot keeps its record but its corners may be reused.
    if (!t || (t->flags & Tovar::NavTriangle::kFree) || !((t->area & maskA) || (t->blocked & maskB))) continue;
    Tovar::NavMesh* mesh = manager->GetNavMeshOfTriangle(&id);
    s32 start = -1, end = -1;
    if (mesh) mesh->GetEdgeVertexIndices(Tovar::TriangleIndexOf(id), 0, &start, &end);
    if (!mesh || !mesh->HasVertex(start) || !mesh->HasVertex(end)) continue;
    const mth::Vector3 v0 = Point3(mesh->GetVertex(start));
    const mth::Vector3 v1 = Point3(mesh->GetVertex(end));
    const mth::Vector3 m{(v0.x + v1.x) * 0.5f, (v0.y + v1.y) * 0.5f, (v0.z + v1.z) * 0.5f};
    mth::Vector3 e = v1 - v0;
    const f32 el = std::sqrt(e.x * e.x + e.y * e.y + e.z * e.z);
    // An edge without length becomes the zero vector; its product below is 0, so any reference
    // point rejects it.
    e = el > 0.0f ? e * (1.0f / el) : mth::Vector3{0.0f, 0.0f, 0.0f};
    bool accepted = true;
    for (u32 r = 0; r < referenceCount && accepted; ++r) {
      mth::Vector3 u = references[r] - m;
      const f32 ul = std::sqrt(u.x * u.x + u.y * u.y + u.z * u.z);
      u = ul > 0.0f ? u * (1.0f / ul) : mth::Vector3{0.0f, 0.0f, 0.0f};
      // This is the z part of the cross product of two unit vectors. For an edge from (0,0,0) to
      // (2,0,0) the midpoint is (1,0,0): reference (1,-3,0) gives -1 and passes, (1,3,0) gives 1
      // and fails, and (4,-1,0) gives about -0.32 and fails for lying too near the edge's line.
      // Height difference also shrinks the value. Without references every candidate is accepted.
      accepted = e.x * u.y - e.y * u.x < -0.5f;
    }
    if (accepted) out.Append(m);
  }
  triangles.ClearAndFree();
  return out.Count();
}

}  // namespace navigation
