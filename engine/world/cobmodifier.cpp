/*
 * Loads collision maps from their data files, registers each with the collision broadphase and
 * answers ray casts and bounds queries on its geometry. LoadCobObject creates the map for its
 * owner, reads the fields and any older navigation block, then requests the geometry and material
 * libraries; PostLoadResolve later builds the mesh view over the geometry and gives the proxy its
 * real box. The proxy follows the owner object through the move and state callbacks. Geometry and
 * libraries are shared between maps by use counts, so Duplicate adds a use for what Destroy gives
 * back. A ray cast hands its filter to the triangle callback through file-level variables, which
 * allows one cast at a time.
 */
#include "engine/world/cobmodifier.h"

#include <cmath>
#include <cstring>
#include <new>

#include "contrib/rx3/sources/visuals/geometric/rx3_geometric.h"
#include "engine/world/objectfilter.h"

#include "engine/base/containers/array.h"
#include "engine/base/math/intersect.h"
#include "engine/base/math/transform.h"
#include "engine/base/memory/allocator.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"
#include "engine/types/navcells.h"
#include "engine/world/cobdatafile.h"
#include "engine/world/enginetypetable.h"
#include "engine/world/gameobject.h"
#include "engine/world/snpbroadphase.h"
#include "engine/world/snpbroadphaseset.h"
#include "engine/world/world.h"
#include "engine/world/worldmanager.h"

namespace {

// Functions installed from outside through SetResourceLoaders; the code here checks each one for
// null before it is called, so a map can exist without them.
CobModifier::ResourceLoaders g_CobLoaders;
void (*g_CobRegistrar)() = nullptr;

// The map and filter of the cast in progress, for the triangle filter (main thread, one
// cast at a time).
u32 g_CobFilterLibrary = 0;
const ObjectFilter* g_CobFilter = nullptr;

// The visual filter: every element takes part.
bool CobElementFilter(u32) { return true; }

// The triangle filter: a tag without a record in the map's game materials passes; one with
// a record passes when the world manager's material test accepts the record.
bool CobTagFilter(u16 tag) {
  const void* record = CobModifier::FindMaterial(g_CobFilterLibrary, tag);
  // Without a way to read a record's surface word there is nothing to test, so the triangle passes
  // as well.
  if (!record || !g_CobLoaders.surfaceWord) return true;
  const u16 word = g_CobLoaders.surfaceWord(record);
  return WorldManager::Get().TestSurfaceFilter(&word, g_CobFilter);
}

// Clears the output before anything else, so a null key, a missing loader or a missing service
// leaves a null reference there instead of an old value.
void RequestCobResource(u32 key, u32* output, loa::Loader loader) {
  *output = 0;
  loa::Interface* service = loa::GetInterface();
  if (key == GameObject::kNullKey || !loader || !service) return;
  service->Request(key, output, loader, 0, 0);
}

// Gives back one use of a material library. The field is cleared first, so a second call with it
// does nothing. The library itself is freed only when the service reports the last use, or when
// there is no service to count uses.
void ReleaseCobMaterials(u32& ref) {
  void* library = Keel::FromRef32(ref);
  ref = 0;
  if (!library) return;
  loa::Interface* service = loa::GetInterface();
  const bool last = !service || service->Release(library);
  if (last && g_CobLoaders.releaseMaterials) g_CobLoaders.releaseMaterials(library);
}

// Adds the use that a duplicated map owes for a resource it shares; Destroy gives it back for each
// map on its own.
void AddCobUse(void* resource) {
  if (!resource) return;
  if (loa::Interface* service = loa::GetInterface()) service->AddRef(resource);
}

// The navigation data goes with its cells, links, marks and zones.
void FreeCobNavigation(void* map, CollisionNavData* nav) {
  // Accepts a null block, which lets ReadCobNavigation call this after a failed allocation and
  // Destroy call it for a map without navigation.
  if (!nav) return;
  ClearLinkTable(map, *nav);
  ReleaseAllDynamicCells(map, *nav);
  FreeStaticCells(*nav);
  mem::AllocatorFree(nav->marked);
  // The zones' bytes go before the array, because the loop still reads each base pointer from it.
  for (u32 i = 0; i < nav->zoneCount; ++i) mem::AllocatorFree(nav->zones[i].base);
  mem::AllocatorFree(nav->zones);
  delete nav;
}

// The zones of a navigation block: their count, then each one's byte count and bytes. Cells
// name zones by 16-bit index: more zones than that cannot be reached.
bool ReadCobZones(StreamReader& reader, CollisionNavData& nav, Array<u32>& sizes) {
  u32 count = 0;
  // Each zone needs at least its own four-byte count, so the bytes left bound the number of zones:
  // with 40 bytes left, a count above 10 is refused before anything is allocated.
  if (reader.ReadU32(&count) != 4 || count > 0x10000 || count > reader.BytesLeft() / 4) return false;
  if (!count) return true;
  nav.zones = static_cast<NavZone*>(mem::AllocatorAlloc(count * static_cast<u32>(sizeof(NavZone)), 8));
  if (!nav.zones) return false;
  // Reading may stop half way while zoneCount already names the full array. The zeroed entries
  // make FreeCobNavigation find null bases for the zones not reached, not garbage.
  std::memset(static_cast<void*>(nav.zones), 0, count * sizeof(NavZone));
  nav.zoneCount = count;
  for (u32 i = 0; i < count; ++i) {
    u32 size = 0;
    // The size is recorded even when it is 0, so that sizes and zones keep the same index; an
    // empty zone then keeps its null base.
    if (reader.ReadU32(&size) != 4 || size > reader.BytesLeft() || !sizes.Append(size)) return false;
    if (!size) continue;
    nav.zones[i].base = static_cast<u8*>(mem::AllocatorAlloc(size, 8));
    if (!nav.zones[i].base || reader.Read(nav.zones[i].base, size) != size) return false;
  }
  return true;
}

// The navigation block, from the reader's position to the payload's end: read from a copy of
// its bytes, so that no count in it reaches past the payload. Null when it holds nothing, or
// when it cannot be read (an older block of another form: the map then has no cells).
CollisionNavData* ReadCobNavigation(StreamReader& reader, u32 bytes, u32 version) {
  if (!bytes) return nullptr;
  Array<u8> block;
  if (!block.Resize(bytes) || reader.Read(block.Data(), bytes) != bytes) {
    block.Free();
    return nullptr;
  }
  MemoryStream stream(block.Data(), bytes);
  // The copy holds the bytes as they stand in the file, so the second reader has to take over the
  // byte-swap setting of the first.
  StreamReader blockReader(&stream, reader.Swap());
  auto* nav = new (std::nothrow) CollisionNavData;
  Array<u32> sizes;
  // The zones come first, as in the file, and the cells follow them directly; a failure at either
  // step drops the whole block.
  bool ok = nav && ReadCobZones(blockReader, *nav, sizes) && ReadCells(blockReader, *nav, version);
  // A cell's data lies inside its zone.
  for (u32 i = 0; ok && i < nav->staticCount; ++i) {
    const NavCell& cell = nav->staticCells[i];
    // A zone of 64 bytes accepts offsets 0 to 63. An empty zone has no valid offset by that test,
    // so offset 0 is let through for it and any other offset fails the block.
    ok = cell.offset < sizes[cell.zone] || (!sizes[cell.zone] && !cell.offset);
  }
  // Both arrays are only needed while reading and go on success and failure alike; the zones'
  // bytes were read into allocations of their own.
  sizes.Free();
  block.Free();
  if (ok) return nav;
  // No map holds the block yet, hence the null map.
  FreeCobNavigation(nullptr, nav);
  return nullptr;
}

}  // namespace

void CobModifier::SetResourceLoaders(const ResourceLoaders& loaders) { g_CobLoaders = loaders; }

// Null means either no library, no lookup function or no record for the id; CobTagFilter lets a
// triangle pass in all three cases.
const void* CobModifier::FindMaterial(u32 libraryRef, u32 id) {
  const void* library = Keel::FromRef32(libraryRef);
  return library && g_CobLoaders.findMaterial ? g_CobLoaders.findMaterial(library, id) : nullptr;
}

// Until a registrar is set, RegisterScriptLibrary does nothing.
void CobModifier::SetScriptLibraryRegistrar(void (*registrar)()) { g_CobRegistrar = registrar; }

void CobModifier::RegisterScriptLibrary() {
  if (g_CobRegistrar) g_CobRegistrar();
}

// --- The view of the geometry ----------------------------------------------------------------

CobGeometryMesh::~CobGeometryMesh() { Clear(); }

// Indices and normals come from new[], the adjacency from the engine allocator, and each must go
// back the way it came. The vertices belong to the geometry and are only forgotten. The fields end
// up as those of an empty view, so Build can start from here and the destructor can follow an
// earlier Clear.
void CobGeometryMesh::Clear() {
  for (u32 i = 0; i < elementCount; ++i) {
    delete[] elements[i].indices;
    delete[] elements[i].normals;
    if (elements[i].adjacency) mem::AllocatorFree(elements[i].adjacency);
  }
  delete[] elements;
  elements = nullptr;
  elementCount = 0;
  vertices = nullptr;
  vertexCount = 0;
  flags = 0;
}

// Rebuilds the view from the geometry's present state: the points are borrowed, while corner
// indices, normals and neighbours are copied per element. The view therefore must not outlive the
// geometry's point array. Without geometry, points or elements it stays empty.
void CobGeometryMesh::Build() {
  Clear();
  const RX3_geometric* g = m_Geometry;
  if (!g || !g->GetPoints() || !g->GetElementCount()) return;
  vertices = g->GetPoints();
  vertexCount = g->GetPointCount();
  const u32 count = g->GetElementCount();
  // The elements start out cleared, so one skipped below for lack of triangles keeps a count of 0
  // and null arrays, which Clear can handle, and element numbers still match the geometry's.
  elements = new CollisionMeshElement[count]();
  elementCount = count;
  const RX3_ElementAdjacency* adjacency = g->GetAdjacency();
  for (u32 e = 0; e < count; ++e) {
    const RX3_GeometricElement* source = g->GetElement(e);
    CollisionMeshElement& out = elements[e];
    if (!source || !source->triangles || !source->triangleCount) continue;
    const u32 n = source->triangleCount;
    out.triangleCount = n;
    out.indices = new u16[static_cast<size_t>(n) * 3];
    out.normals = new mth::Vector3[n];
    // Adjacency records are used only when they cover exactly this element's triangles; otherwise
    // t could index past them. Elements left without a buffer get an empty one in
    // PrepareElementBuffers.
    const RX3_ElementAdjacency* records = adjacency && adjacency[e].count == n ? &adjacency[e] : nullptr;
    if (records) {
      out.adjacency = static_cast<u8*>(mem::AllocatorAlloc(n * CollisionMeshElement::kAdjacencyBytes, 4));
      // The filled bytes stand for no neighbour; the loop below overwrites only the entries it can
      // name.
      if (out.adjacency) std::memset(out.adjacency, 0xFF, static_cast<size_t>(n) * CollisionMeshElement::kAdjacencyBytes);
    }
    for (u32 t = 0; t < n; ++t) {
      const u16* corners = source->triangles[t].points;
      // Corners lie three to a triangle: those of triangle 5 are at 15, 16 and 17.
      for (u32 k = 0; k < 3; ++k) out.indices[t * 3 + k] = corners[k];
      // A corner past the point array would make the normal read foreign memory, so such a
      // triangle gets a zero normal; its indices are still copied as they are.
      const bool inside = corners[0] < vertexCount && corners[1] < vertexCount && corners[2] < vertexCount;
      // The face the ray casts see is the one whose corners turn clockwise: its normal is
      // (c - a) x (b - a), the one a hit reports.
      out.normals[t] = inside ? RX3_FaceNormal(vertices[corners[0]], vertices[corners[2]], vertices[corners[1]])
                              : mth::Vector3{0.0f, 0.0f, 0.0f};
      if (!out.adjacency) continue;
      auto* entries = reinterpret_cast<CollisionMeshNeighbour*>(out.adjacency + t * CollisionMeshElement::kAdjacencyBytes);
      const RX3_TriangleAdjacency& record = records->records[t];
      for (u32 k = 0; k < CollisionMeshElement::kNeighbours; ++k) {
        // Triangles past 16-bit numbers cannot be named by an entry: none.
        if (record.neighbours[k] >= CollisionMeshNeighbour::kNone || record.neighbourElements[k] >= count) continue;
        entries[k] = {record.neighbourElements[k], static_cast<u16>(record.neighbours[k])};
      }
    }
  }
}

// Measures all points, including those that no triangle uses. An empty view returns false and
// leaves the output as it was. The centre is the midpoint: x from -2 to 6 gives 2.
bool CobGeometryMesh::GetLocalBounds(mth::Bounds& out) {
  if (!vertices || !vertexCount) return false;
  mth::Vector3 lo = vertices[0], hi = vertices[0];
  for (u32 i = 1; i < vertexCount; ++i) {
    const mth::Vector3& p = vertices[i];
    lo = {std::fmin(lo.x, p.x), std::fmin(lo.y, p.y), std::fmin(lo.z, p.z)};
    hi = {std::fmax(hi.x, p.x), std::fmax(hi.y, p.y), std::fmax(hi.z, p.z)};
  }
  out.min = lo;
  out.max = hi;
  out.center = (lo + hi) * 0.5f;
  return true;
}

// --- The collision mesh ----------------------------------------------------------------------

bool CollisionMesh::PrepareElementBuffers() {
  // Gives each element that has no adjacency buffer one filled with "no neighbour". It can be
  // called again, since existing buffers are kept. On false, some elements may already have theirs
  // and kHasElements is set.
  if (!elementCount) return true;
  flags |= kHasElements;
  if (flags & kNoAdjacencyBuffers) return true;
  for (u32 i = 0; i < elementCount; ++i) {
    CollisionMeshElement& element = elements[i];
    // A buffer that Build filled from the geometry's records must survive; filling it again would
    // lose the neighbours.
    if (element.adjacency) continue;
    // The product is formed in 64 bits, so a large triangle count is caught by the limit below and
    // cannot wrap to a small allocation.
    const u64 bytes = static_cast<u64>(element.triangleCount) * CollisionMeshElement::kAdjacencyBytes;
    if (bytes > 0xFFFFFFF0ull) return false;
    // An element without triangles still gets one byte, so that a null pointer keeps meaning that
    // no buffer was made.
    element.adjacency = static_cast<u8*>(mem::AllocatorAlloc(static_cast<u32>(bytes ? bytes : 1), 4));
    if (!element.adjacency) return false;
    std::memset(element.adjacency, 0xFF, static_cast<size_t>(bytes));
  }
  return true;
}

// --- The proxy -------------------------------------------------------------------------------

void CobModifier::GiveOrigins(GameObject* object) {
  // Hands the proxy the addresses of the object's current and old positions, not their values. If
  // the transform blocks change place, the addresses must be given again, which SyncTransform
  // does. Without an old transform both addresses are the current one.
  if (!proxy || !object || !object->transforms) return;
  const ObjectTransform* old = object->GetOldTransform();
  if (!old) old = &object->transforms[0];
  proxy->SetDisabled(&object->transforms[0].position.x);
  proxy->SetUserData(&old->position.x);
}

void CobModifier::CreateProxy(GameObject* object) {
  // Without a broadphase there is nothing to register in.
  SnpBroadphase* broadphase = SnpBroadphaseSet::First();
  if (!broadphase || !object) return;
  broadphase->Lock();
  proxy = broadphase->CreateProxy();
  if (proxy) {
    // The world matrix is brought up to date before the proxy learns where the position lies.
    object->UpdateWorldMatrix(false, false);
    GiveOrigins(object);
    // An overlap found through the proxy leads back to the object and the map by these two
    // entries; FreeProxy clears them when it parks the proxy.
    proxy->client[0] = object;
    proxy->client[1] = this;
  }
  broadphase->Unlock();
}

// With keep the proxy is parked in the broadphase, without it the proxy is destroyed outright. In
// both cases the map forgets it, so a later CreateProxy starts with a new one.
void CobModifier::FreeProxy(bool keep) {
  if (!proxy) return;
  SnpBroadphase* broadphase = SnpBroadphaseSet::First();
  if (keep && broadphase && broadphase->Owns(proxy)) {
    // A parked proxy stays in the overlap lists of others while this map may be
    // destroyed: it no longer leads back to the map or its object.
    proxy->client[0] = proxy->client[1] = nullptr;
  }
  if (broadphase) broadphase->DestroyProxy(proxy, !keep);
  proxy = nullptr;
}

// Measures the mesh, carries the box into the world through the object's transform and files it
// with the proxy. Nothing changes while the mesh, the object or its transforms are missing, or
// while the mesh has no points.
void CobModifier::UpdateProxyBounds() {
  CollisionMesh* mesh = collisionMesh.Get();
  GameObject* object = OwnerObject();
  if (!mesh || !object || !object->transforms) return;
  mth::Bounds local = {};
  if (!mesh->GetLocalBounds(local)) return;
  // The box's own midpoint is dropped here, and the object's origin takes its place as the centre
  // that is transformed.
  local.center = {0.0f, 0.0f, 0.0f};
  object->UpdateWorldMatrix(false, false);
  const ObjectTransform& block = object->transforms[0];
  mth::Bounds world;
  TransformLocalBox(local, world, block, block.GetUniformScale());
  if (!proxy) return;
  // The proxy adds its origin (the world position) itself: its box is kept relative.
  SnpBounds bounds;
  const f32* p = &block.position.x;
  const f32* c = &world.center.x;
  const f32* lo = &world.min.x;
  const f32* hi = &world.max.x;
  // With the object at x = 100 and a world box from 98 to 103, the proxy gets -2 to 3.
  for (u32 k = 0; k < 3; ++k) {
    bounds.user[k] = c[k] - p[k];
    bounds.min[k] = lo[k] - p[k];
    bounds.max[k] = hi[k] - p[k];
  }
  proxy->SetBounds(bounds);
  if (SnpBroadphase* broadphase = SnpBroadphaseSet::First()) {
    // The new box is set before the proxy is marked, and the update follows at once, so the
    // broadphase does not go on with the old box until some later pass.
    broadphase->MarkMoved(proxy, true);
    broadphase->UpdateMoved();
  }
}

// A material map takes no part in the broadphase, so the proxy that Create registered is given up.
// Changing to another type afterwards does not bring one back.
void CobModifier::SetMapType(u16 type) {
  mapType = type;
  if (type == kMaterialMap) FreeProxy(false);
}

u32 CobModifier::NavigationCellCount() const { return navigation ? navigation->staticCount : 0; }

NavCell* CobModifier::GetNavigationCell(u32 index) { return navigation ? GetCell(*navigation, index) : nullptr; }

bool CobModifier::MarkNavigationCell(u32 index) { return navigation && MarkCell(*navigation, index); }

// --- Operations ------------------------------------------------------------------------------

Modifier* CobModifier::Create(void* owner, Modifier* existing) {
  // An existing modifier is reused in place and keeps the proxy it has. A map without an owner
  // gets none, as there is no object to follow.
  CobModifier* instance = static_cast<CobModifier*>(existing);
  if (!instance) instance = new CobModifier;
  if (!instance) return nullptr;
  instance->owner = owner;
  if (owner && !instance->proxy) instance->CreateProxy(static_cast<GameObject*>(owner));
  return instance;
}

// Makes a map for the new owner that shares the heavy data: each shared resource gains one use,
// because both maps will later release it in their own Destroy.
Modifier* CobModifier::Duplicate(void* newOwner, u32, Modifier* existing) {
  auto* copy = static_cast<CobModifier*>(Create(newOwner, existing));
  if (!copy) return nullptr;
  if (!copy->proxy) {
    copy->CreateProxy(static_cast<GameObject*>(newOwner));
    copy->UpdateProxyBounds();
  }
  copy->mapType = mapType;
  copy->crossable = crossable;
  copy->gameMaterials = gameMaterials;
  copy->secondMaterials = secondMaterials;
  if (geometry) {
    // The geometry is shared; each map has its own view of it.
    copy->geometry = geometry;
    AddCobUse(geometry.Get());
    copy->EnsureMeshView();
  } else {
    // Without geometry there is nothing to build a view from, so the mesh itself is shared, with a
    // use of its own.
    copy->collisionMesh = collisionMesh;
    AddCobUse(collisionMesh.Get());
  }
  AddCobUse(Keel::FromRef32(gameMaterials));
  AddCobUse(Keel::FromRef32(secondMaterials));
  CopyBaseTo(copy, newOwner);
  GameObject* object = OwnerObject();
  // If the original was its world's current collision modifier, the copy takes over that place.
  if (object && object->world && object->world->collisionModifier == this) object->world->collisionModifier = copy;
  return copy;
}

// Gives back one use and goes on only when it was the last. A flag of 0 takes the map apart but
// leaves its memory to the caller.
void CobModifier::Destroy(u32 flag) {
  if (loa::Interface* service = loa::GetInterface())
    if (!service->Release(this)) return;  // still used elsewhere
  WorldManager& manager = WorldManager::Get();
  // A world keeps a plain pointer to its collision modifier, so each one that names this map must
  // be cleared before the map goes. A world-level map has no owner object to find its world by,
  // hence the walk over the manager's list.
  for (u32 i = 0; i < manager.worlds.Count(); ++i) {
    auto* world = static_cast<World*>(manager.worlds[i]);
    if (world && world->collisionModifier == this) world->collisionModifier = nullptr;
  }
  GameObject* object = OwnerObject();
  if (object && object->world && object->world->collisionModifier == this) object->world->collisionModifier = nullptr;
  // The mesh goes before the geometry, because its view borrows the geometry's points.
  if (CollisionMesh* mesh = collisionMesh.Get()) mesh->Release();
  collisionMesh = nullptr;
  if (RX3_Visual* visual = geometry.Get()) visual->Release();
  geometry = nullptr;
  ReleaseCobMaterials(gameMaterials);
  ReleaseCobMaterials(secondMaterials);
  // Linked and dynamic cells are released in the name of this map, so this has to happen while it
  // still exists.
  FreeCobNavigation(this, navigation);
  navigation = nullptr;
  FreeProxy(false);
  Modifier::Destroy(flag);
  if (flag) delete this;
}

void CobModifier::Reinit() {
  Modifier::Reinit();
  if (CollisionMesh* mesh = collisionMesh.Get()) mesh->Reset(0);
  // The box is measured on the mesh, so it follows the mesh's reset.
  UpdateProxyBounds();
}

void CobModifier::SyncTransform() { GiveOrigins(OwnerObject()); }

void CobModifier::OnMoved() {
  // The check here saves a walk over all points, since UpdateProxyBounds measures the mesh before
  // it looks for a proxy.
  if (proxy) UpdateProxyBounds();
}

// Registers or parks the proxy as the object is switched on or off. A channel change counts only
// while the object has kCtlApplyState, and any other change only while it is not suspended;
// otherwise the other state already holds the map back and the proxy is left alone.
void CobModifier::OnApplyStateChanged(bool on, bool channel) {
  GameObject* object = OwnerObject();
  if (!object) return;
  if (channel ? !(object->controlFlags & GameObject::kCtlApplyState) : (object->statusFlags & GameObject::kStSuspended))
    return;
  if (on) {
    if (!proxy) {
      CreateProxy(object);
      // A fresh proxy has no box of this map yet; it gets one now instead of waiting for the next
      // move.
      UpdateProxyBounds();
    }
  } else {
    FreeProxy(true);
  }
}

void CobModifier::RefreshGeometry() {
  if (CollisionMesh* mesh = collisionMesh.Get()) mesh->Refresh();
}

RX3_geometric* CobModifier::Geometry() const {
  RX3_Visual* visual = geometry.Get();
  return visual ? visual->GetGeometric(-1) : nullptr;
}

// Does nothing when there is a mesh already, such as one shared by Duplicate, or when the geometry
// has not arrived, so it can be called at any stage.
void CobModifier::EnsureMeshView() {
  RX3_geometric* g = Geometry();
  if (collisionMesh || !g) return;
  collisionMesh = new CobGeometryMesh(g);
}

// Finishes the map once its requested resources are there. The order matters: adjacency first,
// then the view that copies it, then empty buffers for the elements without records, and last the
// proxy's box, which is measured on the view.
void CobModifier::PostLoadResolve() {
  if (mapType == kMaterialMap) {
    // The owner pointer is a World only for a world-level map. When there is an owner object, its
    // world is used instead.
    World* world = (flags & kWorldLevel) ? static_cast<World*>(owner) : nullptr;
    if (GameObject* object = OwnerObject()) world = object->world;
    // The first material map to resolve keeps the place; later ones do not displace it.
    if (world && (!world->collisionModifier || world->collisionModifier == this)) world->collisionModifier = this;
  } else if (mapType == 0) {
    RX3_geometric* g = Geometry();
    // The geometry may be shared by several maps, so the adjacency is built only if no other map
    // has had it built.
    if (g && !g->GetAdjacency()) g->BuildTriangleAdjacency();
  }
  EnsureMeshView();
  if (CollisionMesh* mesh = collisionMesh.Get()) mesh->PrepareElementBuffers();
  // The proxy was registered before the geometry arrived: its box is the geometry's now.
  if (proxy) UpdateProxyBounds();
  Modifier::PostLoadResolve();
}

// With crossable 0x6, mask 0x2 shares a bit, so kCrossableShares passes and kCrossableFree fails;
// mask 0x1 gives the opposite. A mask of 0 shares nothing. Kinds other than these two pass.
bool CobModifier::TestMask(u32 kind, u32 mask, u32) {
  if (kind == kCrossableShares) return (crossable & mask) != 0;
  if (kind == kCrossableFree) return (crossable & mask) == 0;
  return true;
}

// Casts a ray against the map's geometry and returns 1 with the hit written into the query, or 0.
// A map that is switched off, not ray castable, of another type than the manager is casting for,
// or refused by the filter returns before the query is touched.
u32 CobModifier::RayCast(void* originArg, void* directionArg, void* queryArg, void* filterArg) {
  GameObject* object = OwnerObject();
  auto* query = static_cast<RayQuery*>(queryArg);
  const RX3_geometric* g = Geometry();
  WorldManager& manager = WorldManager::Get();
  if (!object || !query || !originArg || !directionArg || !g) return 0;
  if (!(object->controlFlags & GameObject::kCtlApplyState) || !(flags & kRayCastable) || (flags & kNoRayCast))
    return 0;
  if (mapType != manager.collisionRayCastType) return 0;
  const ObjectFilter& filter = filterArg ? *static_cast<const ObjectFilter*>(filterArg) : manager.defaultFilter;
  const FilterCondition* conditions = filter.Group(ObjectFilter::kCollisionMap);
  // All collision-map conditions must hold; one failure rules the map out. The slot limit keeps a
  // larger count from reading past the group.
  for (u32 i = 0; i < filter.counts[ObjectFilter::kCollisionMap] && i < ObjectFilter::kSlotsPerGroup; ++i)
    if (!TestMask(conditions[i].kind, conditions[i].p1, conditions[i].p2)) return 0;
  // The remembered triangle is only a hint for the map that hit it.
  if (query->cachedModifier.Get() != this) {
    query->cachedModifier = nullptr;
    query->cachedElement = -1;
    query->cachedTriangle = -1;
  }
  // The two material fields carry this map's libraries during the cast. Their earlier values are
  // kept because the query may already hold a hit from another map, which a miss here must not
  // damage.
  const u32 earlierMaterial = query->gameMaterial;
  const u32 earlierExtra = query->materialExtra;
  query->gameMaterial = gameMaterials;
  query->materialExtra = secondMaterials;

  RX3_RayCastQuery cast = {};
  // The query's length is the reach of the cast, and a hit shortens it to the hit distance. A
  // following cast with the same query therefore starts from the nearer limit: after a hit at 12
  // of 50 units, the reach is 12.
  cast.distance = query->length;
  cast.flags = (query->flags & RayQuery::kFirstHit) ? RX3_RayCastQuery::kFirstHit : 0;
  s32 element = -1, triangle = -1;
  // The world manager's switches: the element-group and surface-group conditions of the filter.
  const RX3_ElementFilter elementFilter = filter.counts[ObjectFilter::kElements] ? &CobElementFilter : nullptr;
  const RX3_TagFilter tagFilter = filter.counts[ObjectFilter::kSurfaces] ? &CobTagFilter : nullptr;
  // The triangle callback receives only a tag, so the library and the filter travel through these
  // variables. They are cleared right after the cast, since the filter may belong to the caller
  // and not live on.
  g_CobFilterLibrary = gameMaterials;
  g_CobFilter = &filter;
  const bool hit = g->RayCast(*object->GetWorldTransform(), *static_cast<const mth::Vector3*>(originArg),
                              *static_cast<const mth::Vector3*>(directionArg), &cast, &element, &triangle,
                              &query->cachedElement, &query->cachedTriangle, elementFilter, tagFilter);
  g_CobFilterLibrary = 0;
  g_CobFilter = nullptr;
  if (!hit || element < 0 || triangle < 0) {
    query->gameMaterial = earlierMaterial;
    query->materialExtra = earlierExtra;
    return 0;
  }
  const u32 e = static_cast<u32>(element), t = static_cast<u32>(triangle);
  // Each triangle has a tag per material library: set 0 looks up the game materials, set 1 the
  // second library.
  const u16 tag = g->GetTriangleTag(0, e, t);
  query->position = cast.position;
  query->normal = cast.normal;
  query->length = cast.distance;
  query->shape = -1;
  // The element's number: the mesh reaper and the scripts' triangle ids name triangles by it.
  query->element = element;
  query->triangle = triangle;
  // Remembered as the hint for the next cast with this query; it counts only if the same map is
  // cast against again.
  query->cachedElement = element;
  query->cachedTriangle = triangle;
  query->materialId = tag;
  // On a hit the field changes its meaning from the library to the record of the triangle that was
  // hit.
  query->gameMaterial = Keel::ToRef32(FindMaterial(gameMaterials, tag));
  query->materialExtra = secondMaterials ? Keel::ToRef32(FindMaterial(secondMaterials, g->GetTriangleTag(1, e, t))) : 0;
  query->hitModifier = this;
  return 1;
}

bool CobModifier::GetBounds(mth::Vector3* localMin, mth::Vector3* localMax, mth::Vector3* worldMin,
                            mth::Vector3* worldMax) {
  GameObject* object = OwnerObject();
  const RX3_geometric* g = Geometry();
  // Without an owner object or geometry the outputs are not written, so the caller must check the
  // result.
  if (!object || !g) return false;
  return g->ComputeBounds(*object->GetWorldTransform(), localMin, localMax, worldMin, worldMax);
}

// --- The data loader -------------------------------------------------------------------------

namespace {

// The payload bytes after the reader's position (0 past the payload), no more than the
// stream holds: a header's payload size is not trusted further.
u32 CobPayloadLeft(StreamReader& reader, const DataFileHeader& header) {
  // The end is summed in 64 bits, so a huge payload size cannot wrap. With the header at 0, its 32
  // bytes and a payload of 100, the end is 132; at position 52 that leaves 80 bytes, or 50 if the
  // stream holds no more.
  const u64 end = static_cast<u64>(header.Position()) + DataFileHeader::kSize + header.PayloadSize();
  const u32 at = reader.Stream()->Tell();
  const u64 left = at < end ? end - at : 0;
  return left < reader.BytesLeft() ? static_cast<u32>(left) : reader.BytesLeft();
}

// Reads the fields of a file whose headers were read; false on a short payload.
bool ReadCobFields(StreamReader& reader, const DataFileHeader& header, u32 version, cobfile::Fields& out) {
  // The size is checked for the version as a whole before the first read: version 27 needs 18
  // bytes, version 26 needs 24.
  if (CobPayloadLeft(reader, header) < cobfile::FieldBytes(version)) return false;
  u16 skip16 = 0;
  u32 skip32 = 0;
  // The reads follow the file's order and stop at the first short one. Reserved values are read
  // only to move past them, and a field the version lacks keeps its default of 0.
  bool ok = true;
  if (cobfile::HasLeadingReserved(version)) ok = reader.ReadU32(&skip32) == 4;
  ok = ok && reader.ReadU32(&out.geometryKey) == 4 && reader.ReadU32(&out.materialKey) == 4;
  if (ok && cobfile::HasSecondMaterials(version)) ok = reader.ReadU32(&out.secondMaterialKey) == 4;
  if (ok && cobfile::HasMapType(version)) ok = reader.ReadU16(&out.mapType) == 2;
  if (ok && cobfile::HasTypeReserved(version)) ok = reader.ReadU16(&skip16) == 2;
  if (ok && cobfile::HasCrossable(version)) ok = reader.ReadU32(&out.crossable) == 4;
  return ok;
}

}  // namespace

// Creates the map through the engine-type prototype, reads its file and requests what the file
// names. Null means that no map could be made or that its headers or fields were unreadable; a
// navigation block that cannot be read does not fail the load.
void* LoadCobObject(loa::RequestSlot* slot) {
  if (!slot) return nullptr;
  Modifier* prototype = EngineTypeTable::GetPrototype(CobModifier::kType);
  if (!prototype || !prototype->IsType(CobModifier::kType)) return nullptr;
  auto* map = static_cast<CobModifier*>(prototype->Create(Keel::FromRef32(slot->userValue), nullptr));
  if (!map) return nullptr;
  StreamReader reader;
  DataFileHeader header(true);
  if (!map->OpenDataFileInItsOrder(slot->key, reader, header)) {
    // Create may already have registered a proxy that leads back to the map, so a failed load ends
    // through Destroy and not a plain delete.
    map->Destroy(1);
    return nullptr;
  }
  cobfile::Fields fields;
  const bool ok = ReadCobFields(reader, header, map->dataVersion, fields);
  // The block follows the fields directly, so it is read from where they ended and before the file
  // is closed.
  if (ok && cobfile::HasLegacyNavigation(map->dataVersion))
    map->navigation = ReadCobNavigation(reader, CobPayloadLeft(reader, header), map->dataVersion);
  Modifier::CloseDataFile(reader);
  if (!ok) {
    map->Destroy(1);
    return nullptr;
  }
  // The geometry loader answers the visual; the map's view of it is made in the resolve
  // phase, once the geometry is there with its adjacency.
  RequestCobResource(fields.geometryKey, reinterpret_cast<u32*>(&map->geometry), g_CobLoaders.geometry);
  // The requests get the addresses of the map's own fields to fill, so the map has to stay where
  // it is.
  RequestCobResource(fields.materialKey, &map->gameMaterials, g_CobLoaders.materials);
  RequestCobResource(fields.secondMaterialKey, &map->secondMaterials, g_CobLoaders.materials);
  map->crossable = fields.crossable;
  // The type is set last through SetMapType and not by assignment, because a material map must
  // also lose the proxy made at creation.
  map->SetMapType(fields.mapType);
  return map;
}

// Loads at once by calling the loader with a request built on the stack. A key of 0 is not tried,
// and the slot, when given, is written on failure too, with null.
bool CobModifier::RequestLoad(void* owner, u32 key, void** slot, void*) {
  loa::RequestSlot request = {key, Keel::ToRef32(owner), nullptr, &LoadCobObject};
  void* map = key ? LoadCobObject(&request) : nullptr;
  if (slot) *slot = map;
  return map != nullptr;
}
