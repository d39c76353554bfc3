/*
 * Turns vertices in object space into a convex polygon in the world, a volume around it and a cell
 * of the visibility manager. The vertices come from a file, from scripts or, when there are none,
 * from Reinit. BuildHull derives the polygon and the volume, and SyncRender then replaces the cell
 * with one made from that polygon. Changing vertices alone updates none of these, so UpdateShape
 * or SyncRender must follow. The instance owns both arrays, the volume and the cell registration,
 * and gives them up in Destroy or the destructor.
 */
#include "engine/types/zones/occmodifier.h"

#include <algorithm>
#include <cstring>

#include "contrib/rx3/sources/visibility/rx3_visibilitymanager.h"
#include "engine/base/math/bounding/boundingkinds.h"
#include "engine/base/math/intersect.h"
#include "engine/base/math/polygon.h"
#include "engine/base/math/tables.h"
#include "engine/base/math/transform.h"
#include "engine/base/memory/allocator.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/streamreader.h"
#include "engine/script/scriptadapter.h"
#include "engine/world/gameobject.h"
#include "engine/world/worldfilecursor.h"
#include "keel/memory/ref32.h"

namespace {

// Size of one vertex in the file; the loader uses it to check the remaining bytes, so 4 vertices
// need 48.
constexpr u32 kOccVectorBytes = 12;
constexpr u32 kOccOldVersion = 2;  // files below this carry a box and no vertices

mth::Vector3* OccNewVectors(u32 count) {
  return count ? static_cast<mth::Vector3*>(mem::AllocatorAlloc(count * sizeof(mth::Vector3), 16)) : nullptr;
}

// Clears the caller's pointer too, so Destroy followed by the destructor frees each array once.
void OccFreeVectors(mth::Vector3*& vectors) {
  if (vectors) mem::AllocatorFree(vectors);
  vectors = nullptr;
}

OccModifier* OccOf(Modifier* modifier) {
  return modifier && modifier->IsType(OccModifier::kType) ? static_cast<OccModifier*>(modifier) : nullptr;
}

void OCC_SetNbrVertex(Modifier* modifier, s64 count) {
  if (OccModifier* occ = OccOf(modifier)) occ->SetNbrVertex(count);
}

void OCC_SetVertex(Modifier* modifier, s64 index, const mth::Vector3* vertex) {
  if (OccModifier* occ = OccOf(modifier); occ && vertex) occ->SetVertex(index, *vertex);
}

void OCC_UpdateShape(Modifier* modifier) {
  if (OccModifier* occ = OccOf(modifier)) occ->UpdateShape();
}

}  // namespace

OccModifier::OccModifier() { typeIndex = kType; }

OccModifier::~OccModifier() {
  RemoveCell();
  if (m_Volume) m_Volume->Release();
  m_Volume = nullptr;
  FreeArrays();
}

Modifier* OccModifier::CreatePrototype(u32) { return new OccModifier; }

void OccModifier::FreeArrays() {
  OccFreeVectors(m_Hull);
  OccFreeVectors(mpt_VertexTable);
  m_HullCount = 0;
  m_VertexCount = 0;
}

void OccModifier::RemoveCell() {
  if (!m_Cell) return;
  RX3_VisibilityManager::Current()->RemoveCell(0, m_Cell);
  m_Cell = nullptr;
}

Modifier* OccModifier::Create(void* newOwner, Modifier* existing) {
  auto* instance = static_cast<OccModifier*>(existing);
  if (!instance) instance = new OccModifier;
  if (!instance) return nullptr;
  instance->owner = newOwner;
  return instance;
}

// Of the shape only the vertices are copied. The hull, volume and cell depend on the owner's
// placement, so the copy builds its own in a later SyncRender.
Modifier* OccModifier::Duplicate(void* newOwner, u32, Modifier* existing) {
  auto* copy = static_cast<OccModifier*>(Create(newOwner, existing));
  if (!copy) return nullptr;
  if (copy->SetVertexCount(m_VertexCount) && m_VertexCount)
    std::memcpy(copy->mpt_VertexTable, mpt_VertexTable, m_VertexCount * sizeof(mth::Vector3));
  CopyBaseTo(copy, newOwner);
  return copy;
}

void OccModifier::Destroy(u32 flag) {
  if (loa::Interface* service = loa::GetInterface())
    if (!service->Release(this)) return;  // still used elsewhere
  RemoveCell();
  if (m_Volume) m_Volume->Release();
  m_Volume = nullptr;
  FreeArrays();
  Modifier::Destroy(flag);
  if (flag) delete this;
}

void OccModifier::RegisterScriptLibrary() { RegisterOccLibrary(); }

// Null until the first BuildHull. Later hulls refit the same volume, so the pointer holds until
// Destroy.
void* OccModifier::GetCullingData() { return m_Volume; }

bool OccModifier::SetVertexCount(u32 count) {
  // The count is stored in a u8, and BuildHull's polygon buffer has 256 places.
  count = std::min<u32>(count, 255);
  if (count == m_VertexCount && (mpt_VertexTable || count == 0)) return true;
  // The new array is allocated before the old one is freed, so a failure leaves the vertices as
  // they were. Going from 3 to 5 keeps three and zeroes two; going from 5 to 4 drops the last.
  mth::Vector3* vertices = OccNewVectors(count);
  if (count && !vertices) return false;
  const u32 kept = std::min<u32>(count, mpt_VertexTable ? m_VertexCount : 0);
  if (kept) std::memcpy(vertices, mpt_VertexTable, kept * sizeof(mth::Vector3));
  for (u32 i = kept; i < count; ++i) vertices[i] = {0.0f, 0.0f, 0.0f};
  OccFreeVectors(mpt_VertexTable);
  mpt_VertexTable = vertices;
  m_VertexCount = static_cast<u8>(count);
  return true;
}

void OccModifier::SetNbrVertex(s64 count) {
  // Clamping in 64 bits before the cast keeps a negative count from wrapping to a large one: -1
  // becomes 3 and 50 becomes 10. Files are not held to this range.
  SetVertexCount(static_cast<u32>(std::clamp<s64>(count, kMinVertices, kMaxVertices)));
}

void OccModifier::SetVertex(s64 index, const mth::Vector3& vertex) {
  if (index < 0 || index >= m_VertexCount || !mpt_VertexTable) return;
  mpt_VertexTable[index] = vertex;
}

void OccModifier::UpdateShape() {
  // Sectors come first because SyncRender hands the object's sector list to the new cell.
  if (GameObject* object = OwnerObject()) object->UpdateSectors();
  SyncRender(~0x80u);
}

void OccModifier::BuildHull() {
  GameObject* object = OwnerObject();
  const ObjectTransform& placement = object ? *object->GetWorldTransform() : mth::IdentityTransform;
  mth::Vector3 polygon[256];
  u16 count = 0;
  if (mpt_VertexTable && m_VertexCount)
    BuildConvexPolygon(polygon, &count, mpt_VertexTable, m_VertexCount, kWeldDistance);
  // The array is replaced only when the number of points changes; otherwise the new points
  // overwrite the old. A count of 0 allocates nothing, and a failed allocation also ends as an
  // empty hull.
  if (count != m_HullCount || (count && !m_Hull)) {
    OccFreeVectors(m_Hull);
    m_Hull = OccNewVectors(count);
    if (!m_Hull) count = 0;
  }
  m_HullCount = static_cast<u8>(count);
  mth::Bounds bounds = {};
  for (u32 i = 0; i < count; ++i) {
    // The polygon is built in object space and only then placed, so the weld distance applies to
    // local units.
    placement.TransformPoint(m_Hull[i], polygon[i]);
    const mth::Vector3& p = m_Hull[i];
    if (i == 0) {
      bounds.min = bounds.max = p;
      continue;
    }
    bounds.min = {std::min(bounds.min.x, p.x), std::min(bounds.min.y, p.y), std::min(bounds.min.z, p.z)};
    bounds.max = {std::max(bounds.max.x, p.x), std::max(bounds.max.y, p.y), std::max(bounds.max.z, p.z)};
  }
  if (m_Volume) {
    m_Volume->SetFromBounds(bounds);
  } else {
    m_Volume = NewPooledVolume<OOBox>(bounds.min, bounds.max);
  }
}

void OccModifier::SyncRender(u32 mask) {
  if (!(mask & (kSyncRegister | kSyncTransform))) return;
  GameObject* object = OwnerObject();
  const bool shown = object && (object->statusFlags & kShownObjectFlag) && (flags & kActiveRender);
  // The hull is rebuilt for hidden objects too, which keeps the culling volume current. The old
  // cell is always dropped, so an object no longer shown ends up without one.
  BuildHull();
  RemoveCell();
  // A cell needs at least four hull points; three give none. The test of shown also guarantees
  // that object is not null below.
  if (m_HullCount > 3 && shown) {
    const RX3_OccluderDescriptor description = {m_Hull, m_HullCount, object->sectorCount, object->sectors};
    RX3_VisibilityManager::Current()->CreateCell(0, &description, &m_Cell);
  }
}

void OccModifier::Reinit() {
  // Existing vertices are kept. Otherwise four are laid in order around the face at the box's
  // largest z; without a culling volume on the owner they are (-2, -2, 2), (2, -2, 2), (2, 2, 2)
  // and (-2, 2, 2).
  if (!mpt_VertexTable || m_VertexCount == 0) {
    mth::Bounds box;
    box.min = {-2.0f, -2.0f, 2.0f};
    box.max = {2.0f, 2.0f, 2.0f};
    GameObject* object = OwnerObject();
    if (object && object->cullingVolume) object->cullingVolume->GetLocalBounds(box);
    if (SetVertexCount(4)) {
      mpt_VertexTable[0] = {box.min.x, box.min.y, box.max.z};
      mpt_VertexTable[1] = {box.max.x, box.min.y, box.max.z};
      mpt_VertexTable[2] = {box.max.x, box.max.y, box.max.z};
      mpt_VertexTable[3] = {box.min.x, box.max.y, box.max.z};
    }
  }
  Modifier::Reinit();
}

bool OccModifier::RequestLoad(void* newOwner, u32 key, void** slot, void*) {
  return LoadInPlace(newOwner, key, slot, &LoadOccObject) != nullptr;
}

void* LoadOccObject(loa::RequestSlot* slot) {
  if (!slot) return nullptr;
  OccModifier prototype;
  auto* occ = static_cast<OccModifier*>(prototype.Create(Keel::FromRef32(slot->userValue), nullptr));
  if (!occ) return nullptr;
  StreamReader reader;
  DataFileHeader header(true);
  if (!occ->OpenDataFileInItsOrder(slot->key, reader, header)) {
    occ->Destroy(1);
    return nullptr;
  }
  worldfile::Cursor in(reader, header.Position() + DataFileHeader::kSize + header.PayloadSize());
  bool read = true;
  if (occ->dataVersion >= kOccOldVersion) {
    const u32 count = in.U8();
    // The vertices must be in the file before any room is taken for them.
    read = in.Ok() && in.Fits(count, kOccVectorBytes) && occ->SetVertexCount(count);
    for (u32 i = 0; read && i < count; ++i) {
      const mth::Vector3 v = in.Vec3("po_New->mpt_VertexTable[i]");
      occ->SetVertex(i, v);
    }
    read = read && in.Ok();
  } else {
    // The box values are read and dropped, 3 * 12 + 4 = 40 bytes, only to confirm that the file
    // holds them. The occluder stays without vertices until Reinit or a script supplies them.
    in.Vec3("_data.t_Min");
    in.Vec3("_data.t_Max");
    in.Vec3("_data.t_Center");
    in.Skip(4);
    read = in.Ok();
  }
  Modifier::CloseDataFile(reader);
  if (!read) {
    occ->Destroy(1);
    return nullptr;
  }
  // Gives the occluder its hull and culling volume at once; the cell waits for SyncRender.
  if (occ->dataVersion >= kOccOldVersion) occ->BuildHull();
  return occ;
}

// Each function takes the modifier first, hence the target-instance adapter throughout.
void RegisterOccLibrary() {
  ScriptRegisterFunction<&OCC_SetNbrVertex, kScriptAdapterTargetInstance>(1, OccModifier::kType, "OCC_SetNbrVertex");
  ScriptRegisterFunction<&OCC_SetVertex, kScriptAdapterTargetInstance>(2, OccModifier::kType, "OCC_SetVertex");
  ScriptRegisterFunction<&OCC_UpdateShape, kScriptAdapterTargetInstance>(3, OccModifier::kType, "OCC_UpdateShape");
}
