/*
 * Owns one separately allocated list of actor ids per triangle index. The map stores bare
 * pointers, so each path that drops an entry (Erase, Clear, RemapTriangles, a failed insert in
 * Assign) runs the list's destructor and then frees its block. RemoveActor goes through Erase once
 * a list runs empty, and reading an archive stores its lists through Assign. A pointer from Find
 * or Assign is good until its entry is dropped.
 */
#include "tovar/mesh/triangleactormap.h"

#include <new>

#include "keel/serialization/serializer.h"
#include "tovar/mesh/mesharrays.h"
#include "tovar/mesh/meshrecords.h"

namespace Tovar {

const TriangleActorMap::ActorList* TriangleActorMap::Find(u16 triangle) const {
  ActorList* const* list = m_Map.Find(triangle);
  return list ? *list : nullptr;
}

bool TriangleActorMap::Contains(u16 triangle, u32 actor) const {
  const ActorList* list = Find(triangle);
  return list && list->Find(actor);
}

void TriangleActorMap::CollectOtherActors(u16 triangle, const NavTriangle& record, Array<u32>& out,
                                          u32 actor) const {
  // Without the covered flag the map is not consulted, even if a list is stored; out keeps what
  // the caller had in it.
  if (!(record.flags & NavTriangle::kCovered)) return;
  if (const ActorList* list = Find(triangle))
    for (u32 id : *list)
      if (id != actor) out.PushBack(id);
}

TriangleActorMap::ActorList* TriangleActorMap::Assign(u16 triangle, const ActorList& actors) {
  ActorList* list = nullptr;
  if (ActorList* const* found = m_Map.Find(triangle)) {
    list = *found;
  } else {
    void* block = Alloc(sizeof(ActorList), alignof(ActorList), Category::Container, nullptr);
    if (!block) return nullptr;
    list = new (block) ActorList(Category::Container);
    // When the insert fails nothing else refers to the new block, so it is destroyed on the spot.
    if (!m_Map.FindOrInsert(triangle, list)) {
      list->~ActorList();
      Free(block);
      return nullptr;
    }
  }
  return list->Assign(actors) ? list : nullptr;
}

bool TriangleActorMap::Erase(u16 triangle) {
  ActorList* const* found = m_Map.Find(triangle);
  if (!found) return false;
  // The list pointer is copied out first, because found points into the entry that Remove drops.
  ActorList* list = *found;
  m_Map.Remove(triangle);
  list->~ActorList();
  Free(list);
  return true;
}

void TriangleActorMap::RemapTriangles(const Array<u16>& remap) {
  struct Entry {
    u16 triangle;
    ActorList* list;
  };
  // Entries go through a side array because old and new keys can overlap: with remap {1, 0},
  // rewriting in place would meet triangle 1 while its own list still sits there. Only the
  // pointers move, not the lists.
  Array<Entry> entries{Category::StackContainer};
  for (auto it = m_Map.Begin(); it; it = m_Map.Next(it)) {
    const u16 key = it.Key() < remap.Count() ? remap[it.Key()] : it.Key();
    if (key == 0xFFFF || !entries.PushBack({key, it.Value()})) {
      it.Value()->~ActorList();
      Free(it.Value());
    }
  }
  m_Map.Clear();
  for (const Entry& e : entries) {
    if (m_Map.FindOrInsert(e.triangle, e.list)) continue;
    e.list->~ActorList();
    Free(e.list);
  }
}

void TriangleActorMap::Clear() {
  for (auto it = m_Map.Begin(); it; it = m_Map.Next(it)) {
    it.Value()->~ActorList();
    Free(it.Value());
  }
  m_Map.Destroy();
}

void TriangleActorMap::CollectTrianglesOf(u32 actor, Array<u16>& out) const {
  for (auto it = m_Map.Begin(); it; it = m_Map.Next(it))
    if (it.Value()->Find(actor)) out.PushBack(it.Key());
}

u32 TriangleActorMap::RemoveActor(u16 triangle, u32 actor) {
  ActorList* const* found = m_Map.Find(triangle);
  if (!found) return 0;
  (*found)->RemoveAll(actor);
  // Read before Erase, which destroys the list.
  const u32 left = (*found)->Count();
  if (left == 0) Erase(triangle);
  return left;
}

bool TriangleActorMap::KeysBelow(u32 count) const {
  for (auto it = m_Map.Begin(); it; it = m_Map.Next(it))
    if (it.Key() >= count) return false;
  return true;
}

bool TriangleActorMap::Serialize(Keel::Serializer& archive) {
  const bool writing = archive.mode != Keel::Serializer::MODE_INPUT;
  u32 count = m_Map.Count();
  archive.SetLabel("Size");
  archive.Serialize(count);
  if (writing) {
    for (auto it = m_Map.Begin(); it; it = m_Map.Next(it)) {
      u16 triangle = it.Key();
      archive.Serialize(triangle);
      ActorList& list = *it.Value();
      u32 actors = list.Count();
      archive.SetLabel("Size");
      archive.Serialize(actors);
      for (u32& id : list) {
        s32 value = static_cast<s32>(id);
        archive.Serialize(value);
      }
    }
    return true;
  }
  if (!ArchiveCountFits(count, archive)) return false;
  // One scratch list serves all entries, as Assign copies it. Entries already in the map stay
  // unless the archive names the same triangle.
  ActorList read(Category::StackContainer);
  for (u32 i = 0; i < count && !ArchiveFailed(archive); ++i) {
    u16 triangle = 0;
    u32 actors = 0;
    archive.Serialize(triangle);
    archive.SetLabel("Size");
    archive.Serialize(actors);
    read.Resize(0);
    const bool fits = ReadCountedArray(read, actors, archive, [&](u32 k) {
      s32 value = 0;
      archive.Serialize(value);
      read[k] = static_cast<u32>(value);
    });
    if (!fits) return false;
    // A failed archive or a lack of memory ends the reading with the entries stored so far, and
    // the answer is still true: false is kept for a refused count.
    if (ArchiveFailed(archive) || !Assign(triangle, read)) break;
  }
  return true;
}

}  // namespace Tovar
