// The two shared resources of an object table (engine type 7): the object list, game objects
// loaded with the table, each with the 16-bit id its link records name, and the shape table,
// named configurations ("shapes") whose link records say which object goes on which bone with
// which offset. Both are loaded through the loading service and shared between the tables
// that name the same keys; the last release frees them. Loading thread, then main thread.
#pragma once

#include "engine/base/containers/array.h"
#include "engine/base/loa/interface.h"
#include "engine/base/math/matrix.h"

class DataFileHeader;
class GameObject;
class SkeletonData;
class StreamReader;
class World;

// One link of a shape: which object goes on which bone, with which offset.
struct TblLinkRecord {
  static constexpr u32 kNoBone = 255;
  u32 boneId = kNoBone;  // a bone index in tables of version 7 or older until resolved
  u32 linkWord = 0;
  s32 objectId = -1;     // an object key (versions 0, 1) or a list index (2) until resolved
  mth::Matrix44 m_offset;
  TblLinkRecord() { m_offset.SetIdentity(); }
};

// The ids one table reads for a link record: its bone id and object id.
struct TblLinkIds {
  u32 boneId;
  s32 objectId;
};

struct TblShape {
  TblLinkRecord* links = nullptr;
  u32 linkCount = 0;
};

class TblShapeTable {
 public:
  static constexpr u16 kResolved = 0x1;
  static constexpr u16 kVersionMark = 0xC0DE;  // an older file's count word that a version follows

  ~TblShapeTable();
  TblShapeTable() = default;
  TblShapeTable(const TblShapeTable&) = delete;
  TblShapeTable& operator=(const TblShapeTable&) = delete;

  // The shape table file of key (its own byte order), or null when it cannot be opened or
  // its counts run past its end (a message says which).
  static TblShapeTable* Load(u32 key);
  // The file's payload after its data-file header; null when a count runs past the end.
  static TblShapeTable* Read(StreamReader& reader, const DataFileHeader& header, u32 key);
  // The loading service's loader (LoadTblShapeTable).
  static void* Loader(loa::RequestSlot* slot);
  // One use less; the last one frees the table.
  void Release();

  // The ids of every record, shape after shape, as one table reads them: object ids become
  // the list's u16 ids (versions 0 to 2) and bone indices bone ids of the skeleton (version
  // 7 or older; an index the skeleton has not stays unresolved, kNoBone, and links nothing).
  // The shared records keep what the file holds, since the tables sharing them may carry
  // other skeletons and object lists. False when memory runs out.
  bool Resolve(const class ObjectRefList* objects, const SkeletonData* skeleton, Array<TblLinkIds>& out) const;
  // Only the bone ids of ids (filled by Resolve), for another skeleton.
  void ResolveBones(const SkeletonData* skeleton, Array<TblLinkIds>& ids) const;
  // The position of shape s's first record in that order.
  u32 FirstRecordOf(u32 s) const;

  u32 version = 0;
  TblShape* shapes = nullptr;
  u16 shapeCount = 0;
  u16 flags = 0;
};

// The game objects of a table's list (32-bit references as the loading service writes them)
// and the parallel u16 ids.
class ObjectRefList {
 public:
  ObjectRefList() = default;
  ObjectRefList(const ObjectRefList&) = delete;
  ObjectRefList& operator=(const ObjectRefList&) = delete;

  // The object list file of the slot's key: one entry per reference of its header, each
  // requested with the object loader in the world of the slot's user value (the world
  // manager's current world when 0); null when the file cannot be opened.
  static void* Loader(loa::RequestSlot* slot);  // LoadTblObjectList
  // The group type's reader of the same file (the group's object table): each entry keeps
  // its reference's key, resolved by ResolveKeys after loading; nothing is requested.
  static void* LoadGroupObjectTable(loa::RequestSlot* slot);
  // Appends an entry (an object, or 0 while its load is pending) and its id.
  bool Add(GameObject* object, u16 id);
  // Once: entries whose object failed to load go with their ids, the others stay paired
  // and in order; every object runs GameObject::PostLoadResolve; with reorder, fathers
  // come before their children.
  void Resolve(bool reorder);
  // A group's list, once: each stored key becomes the object it designates, null when there
  // is none; null entries stay, and the objects run no post-load step.
  void ResolveKeys();
  // Once: GameObject::PostLoadInit on every object.
  void InitObjects();
  // One use less; the last one takes the objects out of the world and frees the list.
  void Release();
  // A group's release: the last use frees the list and leaves its objects in the world.
  void ReleaseGroup();

  u32 Count() const { return m_Entries.Count(); }
  GameObject* ObjectAt(u32 index) const;
  u16 IdAt(u32 index) const { return m_Ids[index]; }
  // The entry holding the object, or -1.
  s32 Find(const GameObject* object) const;
  // Every entry holding from holds to instead (the world replaced the object); none for null.
  void ReplaceObject(const GameObject* from, GameObject* to);
  bool IsResolved() const { return m_Resolved != 0; }

 private:
  // A list of the file's references, ids filled and entries 0; null when the file cannot be
  // opened or memory runs out.
  static ObjectRefList* ReadHeader(u32 key, DataFileHeader& header);

  Array<u32> m_Entries;
  Array<u16> m_Ids;
  u16 m_Resolved = 0;
  u16 m_Initialised = 0;
};
