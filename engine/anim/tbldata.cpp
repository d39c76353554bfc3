/*
 * Loads the two halves of an object table: shapes whose link records tie bones to objects, and the
 * list of objects with their 16-bit ids. Shape records stay as the file has them; Resolve turns
 * them into a separate array of bone and object ids, with rules that depend on the file version.
 * An object list either requests its objects from the loading service and is settled by Resolve,
 * or keeps bare keys that ResolveKeys looks up later. In both, m_Entries and m_Ids are parallel
 * arrays and must change together.
 */
#include "engine/anim/tbldata.h"

#include <new>

#include "engine/anim/skeletondata.h"
#include "engine/base/big/interface.h"
#include "engine/base/math/quaternion.h"
#include "engine/base/math/streamread.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"
#include "engine/world/gameobject.h"
#include "engine/world/worldfilecursor.h"
#include "engine/world/worldfiles.h"
#include "engine/world/worldformat.h"
#include "engine/world/worldmanager.h"
#include "keel/memory/ref32.h"

namespace {

constexpr const char* kTblShapesWhat = "Object table shape file";
constexpr const char* kTblListWhat = "Object table object list";
constexpr u32 kTblRecordBytes = 12;  // the least a link record takes (bone, a word and object)

// Opens the file of key in its own byte order with its header read; false when it cannot be
// opened (nothing left open then).
bool TblOpen(u32 key, DataStream*& stream, StreamReader& reader, DataFileHeader& header, const char* what) {
  big::Interface* files = big::GetInterface();
  stream = nullptr;
  if (!key || !files || !files->OpenFile(key, &stream, 0) || !stream) {
    // A failed open may still have produced a stream. ReleaseFile answers true when the service
    // took the stream back, so the caller deletes it only on false; the loading service's Release
    // further down works the other way round.
    if (stream && (!files || !files->ReleaseFile(stream))) delete stream;
    stream = nullptr;
    return false;
  }
  reader.Init(stream, false);
  if (!stream->IsValid() || header.Read(reader) != DataFileHeader::kSize) {
    worldfile::Refuse(what, key, "it is shorter than its header");
    if (!files->ReleaseFile(stream)) delete stream;
    stream = nullptr;
    return false;
  }
  // The header's mark tells the byte order of the file, so the reader is set up again before any
  // payload is read.
  reader.Init(stream, header.Short0() == worldfile::kBigEndianMark);
  return true;
}

void TblClose(DataStream* stream) {
  big::Interface* files = big::GetInterface();
  if (stream && (!files || !files->ReleaseFile(stream))) delete stream;
}

}  // namespace

// --- Shape table -------------------------------------------------------------------------

TblShapeTable::~TblShapeTable() {
  for (u32 s = 0; shapes && s < shapeCount; ++s) delete[] shapes[s].links;
  delete[] shapes;
}

TblShapeTable* TblShapeTable::Load(u32 key) {
  DataStream* stream = nullptr;
  StreamReader reader;
  DataFileHeader header(true);
  if (!TblOpen(key, stream, reader, header, kTblShapesWhat)) return nullptr;
  TblShapeTable* table = Read(reader, header, key);
  TblClose(stream);
  return table;
}

void* TblShapeTable::Loader(loa::RequestSlot* slot) { return slot ? Load(slot->key) : nullptr; }

// Every failure after the table is allocated goes through the cursor's failed state: the loops
// stop on it, and the single exit at the end deletes the partly filled table.
TblShapeTable* TblShapeTable::Read(StreamReader& reader, const DataFileHeader& header, u32 key) {
  worldfile::Cursor in(reader, header.Position() + DataFileHeader::kSize + header.PayloadSize());
  u32 a = header.Version();
  u32 count = 0;
  if (a < 8) {
    count = in.U16();
    // Below header version 8 the first word is either the shape count or a mark followed by the
    // real version and the count: mark, 5, 3 means version 5 with 3 shapes.
    if (count == kVersionMark) {
      a = in.U16();
      count = in.U16();
    }
  } else {
    count = in.U16();
  }
  const u16 fileFlags = in.U16();
  // A shape takes at least 68 bytes, 64 skipped ones and its link count, so 3 shapes need 204
  // bytes left.
  if (in.Ok() && !in.Fits(count, 64 + 4)) in.Fail();
  auto* table = new (std::nothrow) TblShapeTable;
  if (!table) return nullptr;
  table->version = a;
  // The resolved bit is run-time state, so a value stored in the file is dropped.
  table->flags = static_cast<u16>(fileFlags & ~kResolved);
  if (in.Ok() && count) {
    table->shapes = new (std::nothrow) TblShape[count];
    if (!table->shapes) in.Fail();
    else table->shapeCount = static_cast<u16>(count);
  }
  for (u32 s = 0; in.Ok() && s < table->shapeCount; ++s) {
    in.Skip(64);
    if (a >= 1 && a <= 5) in.Skip(2);
    const u32 links = in.U32();
    if (!in.Ok()) break;
    // Versions 0 to 3 use exactly 12 bytes per record; later ones use more, for example version 5
    // with 4 + 4 + 4 + 2 + 16 + 12 = 42. The check is therefore a lower bound, and the reads in
    // the loop still test the cursor.
    if (!in.Fits(links, kTblRecordBytes)) {
      in.Fail();
      break;
    }
    TblShape& shape = table->shapes[s];
    if (links) {
      shape.links = new (std::nothrow) TblLinkRecord[links];
      if (!shape.links) {
        in.Fail();
        break;
      }
      // Set only once the array exists, so the count never covers records that were not allocated.
      shape.linkCount = links;
    }
    for (u32 l = 0; in.Ok() && l < links; ++l) {
      TblLinkRecord& r = shape.links[l];
      r.boneId = in.U32();
      if (a <= 5) in.Skip(4);
      if (a == 7) r.linkWord = in.U16();
      else if (a >= 8) r.linkWord = in.U32();
      r.objectId = static_cast<s32>(in.U32());
      if (a >= 4 && a <= 6) in.Skip(2);
      if (a >= 9) {
        in.Mat44(&r.m_offset, "m_offset");
      } else if (a >= 5) {
        f32 q[4] = {0.0f, 0.0f, 0.0f, 1.0f};
        // This read goes to the reader directly, so the bytes left are tested by hand first.
        if (in.Ok() && (in.Remaining() < 16 || ReadVector4(reader, q, "rot") != 16)) in.Fail();
        const mth::Vector3 position = in.Vec3("position");
        if (in.Ok()) {
          mth::Quaternion rotation = {q[0], q[1], q[2], q[3]};
          rotation.ToMatrix(r.m_offset);
          r.m_offset.SetRow(3, position, 1.0f);
        }
      }
    }
  }
  if (!in.Ok()) {
    worldfile::Refuse(kTblShapesWhat, key, "a count runs past the end of the file");
    delete table;
    return nullptr;
  }
  return table;
}

void TblShapeTable::Release() {
  loa::Interface* service = loa::GetInterface();
  if (service && !service->Release(this)) return;
  delete this;
}

// Writes one pair per link record, in shape order and then link order, which is the numbering
// FirstRecordOf counts in.
bool TblShapeTable::Resolve(const ObjectRefList* objects, const SkeletonData* skeleton,
                            Array<TblLinkIds>& out) const {
  out.Free();
  if (!out.Reserve(FirstRecordOf(shapeCount))) return false;
  for (u32 s = 0; s < shapeCount; ++s) {
    const TblShape& shape = shapes[s];
    for (u32 l = 0; l < shape.linkCount; ++l) {
      const TblLinkRecord& r = shape.links[l];
      TblLinkIds ids = {r.boneId, r.objectId};
      if (version <= 1) {
        // Up to version 1 the record holds an object reference. It is resolved in a local copy, so
        // the record keeps its file value and Resolve can run again.
        u32 slot = static_cast<u32>(r.objectId);
        GameObject* object = slot ? GameObject::ResolveReference(&slot, "object table link") : nullptr;
        const s32 entry = object && objects ? objects->Find(object) : -1;
        ids.objectId = entry >= 0 ? objects->IdAt(static_cast<u32>(entry)) : -1;
      } else if (version == 2 && r.objectId != -1) {
        // In version 2 the record holds a list index: with ids 5, 9, 14 the index 2 becomes 14 and
        // 3 becomes -1. Later versions store the id itself.
        const bool inList = objects && r.objectId >= 0 && static_cast<u32>(r.objectId) < objects->Count();
        ids.objectId = inList ? objects->IdAt(static_cast<u32>(r.objectId)) : -1;
      }
      out.Append(ids);
    }
  }
  ResolveBones(skeleton, out);
  return true;
}

void TblShapeTable::ResolveBones(const SkeletonData* skeleton, Array<TblLinkIds>& ids) const {
  // From version 8 on the records already hold bone ids. Older ones hold bone indexes, read from
  // the records and not from ids, so the call can be repeated with another skeleton.
  if (version > 7) return;
  u32 at = 0;
  for (u32 s = 0; s < shapeCount; ++s) {
    for (u32 l = 0; l < shapes[s].linkCount && at < ids.Count(); ++l, ++at) {
      // A bone index outside the skeleton stays unresolved: it names no bone.
      const u32 index = shapes[s].links[l].boneId;
      ids[at].boneId = skeleton && index < skeleton->GetBoneCount() ? skeleton->GetBone(index).id : TblLinkRecord::kNoBone;
    }
  }
}

u32 TblShapeTable::FirstRecordOf(u32 s) const {
  u32 first = 0;
  // With link counts 2, 0, 3 shape 2 starts at record 2; any s of 3 or more gives the total, 5.
  for (u32 i = 0; i < s && i < shapeCount; ++i) first += shapes[i].linkCount;
  return first;
}

// --- Object list -------------------------------------------------------------------------

ObjectRefList* ObjectRefList::ReadHeader(u32 key, DataFileHeader& header) {
  DataStream* stream = nullptr;
  StreamReader reader;
  if (!TblOpen(key, stream, reader, header, kTblListWhat)) return nullptr;
  auto* list = new (std::nothrow) ObjectRefList;
  const u32 n = header.RefCount();
  if (list && (!list->m_Entries.Resize(n) || !list->m_Ids.Resize(n))) {
    delete list;
    list = nullptr;
  }
  TblClose(stream);
  // The references were read with the header, so the file can be closed before they are used.
  for (u32 i = 0; list && i < n; ++i) {
    list->m_Entries[i] = 0;
    list->m_Ids[i] = static_cast<u16>(header.Refs()[i].object & 0xFFFFu);  // bytes 8-9 of the entry
  }
  return list;
}

void* ObjectRefList::Loader(loa::RequestSlot* slot) {
  if (!slot) return nullptr;
  DataFileHeader header(false);
  ObjectRefList* list = ReadHeader(slot->key, header);
  if (!list) return nullptr;
  u32 world = slot->userValue;
  if (!world) world = Keel::ToRef32(WorldManager::Get().currentWorld);
  loa::Interface* service = loa::GetInterface();
  // The service receives the address of each element, so the array already has its full size here
  // and must not be reallocated while requests are open.
  for (u32 i = 0; i < list->m_Entries.Count(); ++i)
    if (service) service->Request(header.Refs()[i].key, &list->m_Entries[i], &LoadObjectFile, world, 1);
  return list;
}

void* ObjectRefList::LoadGroupObjectTable(loa::RequestSlot* slot) {
  if (!slot) return nullptr;
  DataFileHeader header(false);
  ObjectRefList* list = ReadHeader(slot->key, header);
  // The entries hold file keys, not object references, until ResolveKeys has run; ObjectAt must
  // not be used before that.
  for (u32 i = 0; list && i < list->m_Entries.Count(); ++i) list->m_Entries[i] = header.Refs()[i].key;
  return list;
}

bool ObjectRefList::Add(GameObject* object, u16 id) {
  if (!m_Entries.Append(Keel::ToRef32(object))) return false;
  if (m_Ids.Append(id)) return true;
  // Takes the entry back when its id could not be added, so that both arrays keep the same length.
  m_Entries.RemoveN(m_Entries.Count() - 1, 1);
  return false;
}

GameObject* ObjectRefList::ObjectAt(u32 index) const {
  return static_cast<GameObject*>(Keel::FromRef32(m_Entries[index]));
}

s32 ObjectRefList::Find(const GameObject* object) const {
  // Null is answered here so that it cannot match an entry that is still empty.
  if (!object) return -1;
  return m_Entries.Find(Keel::ToRef32(const_cast<GameObject*>(object)));
}

void ObjectRefList::ReplaceObject(const GameObject* from, GameObject* to) {
  if (!from) return;
  const u32 was = Keel::ToRef32(const_cast<GameObject*>(from));
  for (u32 i = 0; i < m_Entries.Count(); ++i)
    if (m_Entries[i] == was) m_Entries[i] = Keel::ToRef32(to);
}

void ObjectRefList::Resolve(bool reorder) {
  if (m_Resolved) return;
  m_Resolved = 1;
  u32 kept = 0;
  for (u32 i = 0; i < m_Entries.Count(); ++i) {
    if (!m_Entries[i]) continue;
    // Closes the gaps left by objects that did not load, moving ids along: entries A, 0, B with
    // ids 4, 5, 6 become A, B with 4, 6. The loop below relies on this when it calls ObjectAt
    // without a null test.
    m_Entries[kept] = m_Entries[i];
    m_Ids[kept] = m_Ids[i];
    ++kept;
  }
  m_Entries.Resize(kept);
  m_Ids.Resize(kept);
  for (u32 i = 0; i < kept; ++i) ObjectAt(i)->PostLoadResolve();
  if (!reorder || kept < 2) return;
  Array<GameObject*> objects;
  // Without memory for the pointer array the list keeps its file order; the objects are resolved
  // already.
  if (!objects.Resize(kept)) return;
  for (u32 i = 0; i < kept; ++i) objects[i] = ObjectAt(i);
  u32 count = kept;
  GameObject::SortFathersFirst(objects.Data(), m_Ids.Data(), count);
  for (u32 i = 0; i < count; ++i) m_Entries[i] = Keel::ToRef32(objects[i]);
}

void ObjectRefList::ResolveKeys() {
  if (m_Resolved) return;
  // Shares its flag with Resolve, so a list goes through one of them, once. A second pass would
  // take the finished references for keys.
  m_Resolved = 1;
  for (u32 i = 0; i < m_Entries.Count(); ++i) GameObject::ResolveReference(&m_Entries[i], "Group member");
}

void ObjectRefList::InitObjects() {
  if (m_Initialised) return;
  m_Initialised = 1;
  for (u32 i = 0; i < m_Entries.Count(); ++i)
    if (GameObject* object = ObjectAt(i)) object->PostLoadInit();
}

void ObjectRefList::Release() {
  loa::Interface* service = loa::GetInterface();
  if (service && !service->Release(this)) return;
  // Reached with the last use: the objects leave the world while the list can still name them.
  for (u32 i = 0; i < m_Entries.Count(); ++i)
    if (GameObject* object = ObjectAt(i)) object->RemoveFromWorld(false, false);
  delete this;
}

// Unlike Release, this drops the list without taking its objects out of the world.
void ObjectRefList::ReleaseGroup() {
  loa::Interface* service = loa::GetInterface();
  if (service && !service->Release(this)) return;
  delete this;
}
