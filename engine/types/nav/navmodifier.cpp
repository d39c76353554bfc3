/*
 * Loads navigation meshes and links from a data file and passes them to the navigation service.
 * LoadNavObject opens the file and ReadNavBody fills a NavModifier from it. PostLoadResolve turns
 * the stored anchor key into an object reference and places the meshes, while PostLoadInit passes
 * on the links and drops the meshes the service refuses. Link offsets and mesh placement both go
 * through the anchor, so the key has to be resolved before either. The service pointer is shared
 * and may be null, in which case the service calls are skipped.
 */
#include "engine/types/nav/navmodifier.h"

#include <cmath>

#include "engine/base/math/intersect.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/streamreader.h"
#include "engine/types/nav/navlibrary.h"
#include "engine/types/nav/navservice.h"
#include "engine/world/gameobject.h"
#include "engine/world/objectfilter.h"
#include "engine/world/worldfilecursor.h"
#include "engine/world/worldmanager.h"
#include "keel/memory/ref32.h"

namespace {

// Set through SetNavService and not deleted here; null until then, so callers test what
// GetNavService returns.
NavService* g_Service = nullptr;

mth::Matrix44 Identity() {
  mth::Matrix44 m;
  m.SetIdentity();
  return m;
}

bool Finite(const mth::Vector3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// The bytes a navlink record takes in a file of data version v.
u32 NavLinkRecordSize(u32 v) {
  // Must match the fields ReadNavBody reads per link. Version 17 gives 40 bytes an end and 8 + 4 +
  // 4 + 4 + 1 + 80 = 101 a record; version 1 gives 28 and 72.
  const u32 extremity = 4 + 12 + (v > 8 ? 12 : 0) + 12;
  return 8 + (v > 8 ? 4 : 0) + 4 + 4 + (v > 1 ? 1 : 0) + 2 * extremity;
}

}  // namespace

mth::Matrix44 NavObjectMatrix(GameObject* object) {
  mth::Matrix44 m = Identity();
  if (object) object->GetMatrix(m);
  return m;
}

void SetNavService(NavService* service) { g_Service = service; }
NavService* GetNavService() { return g_Service; }

// --- Listener and probe ------------------------------------------------------------------------

GameObject* NavMeshListener::Anchor() const {
  // anchorKey is taken as a 32-bit reference here, which it becomes only once PostLoadResolve has
  // resolved the file's key.
  return m_Owner ? static_cast<GameObject*>(Keel::FromRef32(m_Owner->anchorKey)) : nullptr;
}

mth::Matrix44 NavMeshListener::GetAnchorMatrix() { return NavObjectMatrix(Anchor()); }

void NavMeshListener::RefreshAnchor() {
  const mth::Matrix44 m = GetAnchorMatrix();
  // The comparison is bitwise, so an unchanged matrix holding NaN is not sent again, while a zero
  // that changes sign is.
  if (!m_Owner || std::memcmp(&m, &m_Owner->lastTransform, sizeof(m)) == 0) return;
  m_Owner->lastTransform = m;
  if (NavService* service = GetNavService()) service->SetListenerTransform(this, m);
}

u32 NavLinkProber::Probe(const mth::Vector3& a, const mth::Vector3& b, f32 r, f32 h) {
  // An end that is no number would send the probes anywhere.
  if (!Finite(a) || !Finite(b) || !std::isfinite(r) || !std::isfinite(h)) return 0;
  const mth::Vector3 d = b - a;
  const f32 length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
  // For r of zero or more this also catches coinciding ends, which would divide by zero below.
  if (length <= r) return 0;
  const mth::Vector3 u = d * (1.0f / length);
  // Horizontal and at right angles to the link, 3r long for a level link: along x with r = 0.5 it
  // is (0, -1.5, 0). A vertical link gives a zero vector.
  const mth::Vector3 probe = {3.0f * r * u.y, -3.0f * r * u.x, 0.0f};
  const mth::Vector3 mid = (a + b) * 0.5f;
  WorldManager& manager = WorldManager::Get();
  auto cast = [&](f32 height) {
    const mth::Vector3 origin = {mid.x, mid.y, mid.z + height};
    RayQuery query;
    manager.InitRayQuery(&query, RayQuery::kFirstHit, &probe, true);
    query.materialId = -1;
    // Written as a negation so that a NaN length is rejected along with zero, before the division
    // below.
    if (!(query.length > 0.0f)) return false;
    return manager.RayCastObjects(origin, probe * (1.0f / query.length), &query, nullptr);
  };
  // With h = 1.8 the rays start 0.6 and 1.2 above the midpoint; a hit on both gives 3.
  u32 result = 0;
  if (cast(h / 3.0f)) result += 2;
  if (cast(2.0f * h / 3.0f)) result += 1;
  return result;
}

// --- Modifier ----------------------------------------------------------------------------------

NavModifier::NavModifier() {
  typeIndex = kType;
  lastTransform.SetIdentity();
  if (NavService* service = GetNavService()) {
    service->SetLinkProbe(&prober);
    // The service is given the address of a member, so the destructor has to remove it before the
    // memory goes.
    service->AddListener(&listener);
  }
}

NavModifier::~NavModifier() {
  if (NavService* service = GetNavService()) service->RemoveListener(&listener);
}

Modifier* NavModifier::CreatePrototype(u32) { return new NavModifier; }

void NavModifier::Destroy(u32 flag) {
  if (loa::Interface* service = loa::GetInterface())
    if (!service->Release(this)) return;  // still used by another object
  if (NavService* service = GetNavService(); service && meshIds.Count()) service->ReleaseNavMeshes(meshIds);
  // Emptied so that a second Destroy on an object that was not deleted does not release the same
  // meshes again.
  meshIds.Clear();
  Modifier::Destroy(flag);
  if (flag) delete this;
}

void NavModifier::Reinit() {
  Modifier::Reinit();
  AttachAnchor();
  if (NavService* service = GetNavService()) service->ProcessDynamicUpdates(updateTimeSlice, 0);
}

void NavModifier::RegisterScriptLibrary() { RegisterNavLibrary(); }

Modifier* NavModifier::Create(void* newOwner, Modifier* existing) {
  auto* instance = static_cast<NavModifier*>(existing);
  if (!instance) instance = new NavModifier;
  instance->owner = newOwner;
  return instance;
}

Modifier* NavModifier::Duplicate(void* newOwner, u32, Modifier* existing) {
  auto* copy = static_cast<NavModifier*>(Create(newOwner, existing));
  if (copy) CopyBaseTo(copy, newOwner);
  return copy;
}

bool NavModifier::RequestLoad(void* newOwner, u32 key, void** slot, void*) {
  return LoadInPlace(newOwner, key, slot, &LoadNavObject) != nullptr;
}

bool NavModifier::AttachAnchor() {
  NavService* service = GetNavService();
  GameObject* anchor = listener.Anchor();
  // Remembered so that RefreshAnchor sends a matrix only once the anchor has moved from here.
  lastTransform = anchor ? NavObjectMatrix(anchor) : Identity();
  if (!service) return false;
  service->SetListenerTransform(&listener, lastTransform);
  return anchor ? service->AttachMeshesToListener(meshIds, &listener)
                : service->AttachMeshesToWorld(meshIds, &listener);
}

void NavModifier::PostLoadResolve() {
  // The key is replaced in place by the reference, so this must precede AttachAnchor. An anchor
  // that cannot be resolved becomes 0, and the meshes are attached to the world instead.
  if (anchorKey && !GameObject::ResolveReference(&anchorKey, "NAV anchor")) anchorKey = 0;
  AttachAnchor();
  if (NavService* service = GetNavService(); service && !masterNavmesh) service->BindMeshes(meshIds, &listener);
}

void NavModifier::RegisterNavLinks() {
  NavService* service = GetNavService();
  if (!service) return;
  GameObject* anchor = listener.Anchor();
  const mth::Vector3* at = anchor ? anchor->GetPosition() : nullptr;
  const mth::Vector3 offset = at ? *at : mth::Vector3{0.0f, 0.0f, 0.0f};
  for (u32 i = 0; i < navLinks.Count(); ++i) {
    // Works on a copy so that navLinks keeps the file's coordinates and a second call does not add
    // the offset twice. With the anchor at x = 10, an end at x = 2 is sent as 12. The anchor's
    // rotation is not applied.
    NavLinkRecord copy = navLinks[i];
    for (Extremity& end : copy.ends) {
      end.position = end.position + offset;
      if (copy.kind == kKindTwoPositions) end.position2 = end.position2 + offset;
    }
    service->AddNavLink(copy);
  }
}

void NavModifier::PostLoadInit() {
  if (dataVersion >= kRegisteredLinksVersion) RegisterNavLinks();
  NavService* service = GetNavService();
  if (!service) return;
  Array<u64> refused;
  // i stays put after a removal, because the next id has moved into the freed place.
  for (u32 i = 0; i < meshIds.Count();) {
    if (service->AcquireNavMesh(meshIds[i])) {
      ++i;
      continue;
    }
    refused.Append(meshIds[i]);
    meshIds.RemoveN(i, 1);
  }
  if (refused.Count()) service->ReleaseNavMeshes(refused);
}

void NavModifier::RemoveMeshId(u64 id) {
  for (u32 i = 0; i < meshIds.Count();) {
    if (meshIds[i] == id) meshIds.RemoveN(i, 1);
    else ++i;
  }
}

// --- File --------------------------------------------------------------------------------------

bool ReadNavBody(NavModifier* nav, StreamReader& reader, u64 end) {
  // An end beyond 32 bits becomes 0 rather than being cut down to a smaller offset that might look
  // valid.
  worldfile::Cursor in(reader, end > 0xFFFFFFFFu ? 0 : static_cast<u32>(end));
  const u32 v = nav->dataVersion;
  // Older data, read and dropped.
  if (v <= 1) {
    in.Skip(80);
  } else if (v <= 5) {
    const u32 c = in.U8();
    for (u32 i = 0; i < c && in.Ok(); ++i) {
      in.Skip(4);
      // Entry sizes here are 104 bytes for versions 2 and 3, 108 for version 4 and 8 for version
      // 5.
      if (v < 5) in.Skip(100);
      if (v > 3) in.Skip(4);
    }
  } else {
    const u32 c = in.U8();
    for (u32 i = 0; i < c && in.Ok(); ++i) {
      // An entry takes 140 bytes in version 7, 176 in version 16 and 172 in version 17, which
      // lacks one 4-byte field. A wrong size here would shift everything read after it.
      in.Skip(108);
      if (v > 8) {
        in.Skip(20);
        if (v <= 16) in.Skip(4);
        in.Skip(4);
      }
      in.Skip(32);
      if (v > 7) in.Skip(4);
      if (v > 10) in.Skip(4);
    }
    in.Skip(16);
    in.Skip(4);
    if (v > 6) {
      in.Skip(4);
      const u32 d = in.U8();
      in.Skip(4 * d);
      in.Skip(8);
    }
    if (v > 9 && in.Ok()) {
      ReferenceRecord anchor{};
      // The record is read straight from the reader, so the bytes left are checked by hand and a
      // short read is reported to the cursor.
      if (in.Remaining() < 12 || ReadReferenceRecord(reader, anchor) != 12) in.Fail();
      nav->anchorKey = anchor.key;
    }
  }
  // Navlinks.
  if (v > 0) {
    in.Skip(12);
    const u32 count = in.U32();
    // Refuses an oversized count before the loop starts appending records.
    if (!in.Fits(count, NavLinkRecordSize(v))) return false;
    for (u32 i = 0; i < count && in.Ok(); ++i) {
      NavModifier::NavLinkRecord r{};
      if (in.Remaining() < 8 || reader.ReadU64(&r.id) != 8) in.Fail();
      // Files up to version 8 carry no kind; with 0, RegisterNavLinks leaves position2 alone.
      r.kind = v > 8 ? in.U32() : 0;
      r.type = in.U32();
      r.oneWay = in.U32();
      r.layer = v > 1 ? in.U8() : 0;
      for (NavModifier::Extremity& e : r.ends) {
        e.surface = in.U32();
        e.position = in.Vec3("navlinkDecr.extremities[j].position");
        if (v > 8) e.position2 = in.Vec3("navlinkDecr.extremities[j].position2");
        e.normal = in.Vec3("navlinkDecr.extremities[j].normal");
      }
      // A link with layer 8 or above is dropped only after its bytes are consumed, so the next
      // record still starts in the right place. A failed append refuses the whole file.
      if (in.Ok() && r.layer < NavModifier::kLayerCount && !nav->navLinks.Append(r)) return false;
    }
  }
  // Untraversable pins, read and dropped.
  if (v > 10) {
    const u32 pins = in.U32();
    // The count is checked before it is multiplied for the skip.
    if (!in.Fits(pins, 28)) return false;
    in.Skip(28 * pins);
  }
  // Fields missing from older versions keep the defaults of the class: not master, and a time
  // slice of 1.
  if (v > 11) nav->masterNavmesh = in.U32();
  if (v > 13) in.Skip(32 * in.U8());
  if (v > 2) nav->updateTimeSlice = in.F32();
  nav->navmeshAvailable = in.U32();
  // Field reads above are not tested one by one; a failure in them is caught here, before
  // navmeshAvailable decides anything.
  if (!in.Ok()) return false;
  if (!nav->navmeshAvailable) return true;
  nav->meshIds.Clear();
  NavService* service = GetNavService();
  // From here the service reads the reader itself. Without a service the mesh data stays unread
  // and the load still succeeds, with no mesh ids.
  return !service || service->ReadNavMeshes(reader, &nav->meshIds);
}

void* LoadNavObject(loa::RequestSlot* slot) {
  if (!slot) return nullptr;
  auto* nav = new NavModifier;
  nav->owner = Keel::FromRef32(slot->userValue);
  StreamReader reader;
  DataFileHeader header(true);
  if (!nav->OpenDataFileInItsOrder(slot->key, reader, header)) {
    nav->Destroy(1);
    return nullptr;
  }
  // The sum is made in 64 bits so that a large payload size cannot wrap to a small end.
  const bool read = ReadNavBody(nav, reader, u64(header.Position()) + DataFileHeader::kSize + header.PayloadSize());
  Modifier::CloseDataFile(reader);
  if (!read) {
    worldfile::Refuse("navigation data", slot->key, "a count runs past the file or the file ends inside its fields");
    // Goes through Destroy rather than a plain delete because a failed mesh read may have left ids
    // in meshIds to release.
    nav->Destroy(1);
    return nullptr;
  }
  return nav;
}
