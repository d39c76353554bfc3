// For every triangle an actor covers, the ids of the actors that cover it: 37 buckets,
// never rehashed, each triangle's list an array of its own. The mesh's dynamic handler
// keeps one.
#pragma once

#include "tovar/containers/array.h"
#include "tovar/containers/sachashmap.h"
#include "tovar/types/navtypes.h"

namespace Keel {
class Serializer;
}

namespace Tovar {

struct NavTriangle;

class TriangleActorMap {
 public:
  using ActorList = Array<u32>;

  TriangleActorMap() : m_Map(37, Category::Container) {}
  ~TriangleActorMap() { Clear(); }
  TriangleActorMap(const TriangleActorMap&) = delete;
  TriangleActorMap& operator=(const TriangleActorMap&) = delete;

  u32 Count() const { return m_Map.Count(); }
  bool IsEmpty() const { return m_Map.Count() == 0; }
  // The triangle's list, or null.
  const ActorList* Find(u16 triangle) const;
  // Whether the triangle's list holds the actor.
  bool Contains(u16 triangle, u32 actor) const;
  // Appends the triangle's actors other than the given one, in list order, when the
  // triangle's covered flag is set.
  void CollectOtherActors(u16 triangle, const NavTriangle& record, Array<u32>& out, u32 actor) const;
  // Makes the triangle's list a copy of the actors; answers the stored list, null when
  // memory ran out.
  ActorList* Assign(u16 triangle, const ActorList& actors);
  // Appends the triangles whose list holds the actor.
  void CollectTrianglesOf(u32 actor, Array<u16>& out) const;
  // Removes every occurrence of the actor from the triangle's list; a list left empty is
  // erased. Answers how many actors the list keeps.
  u32 RemoveActor(u16 triangle, u32 actor);
  // Whether every triangle with a list is below the count.
  bool KeysBelow(u32 count) const;
  // Forgets the triangle; false when it had no list.
  bool Erase(u16 triangle);
  // Moves the list of old triangle i (below the remap's count) to remap[i]; a list whose
  // triangle maps to 0xFFFF is dropped, one past the remap keeps its key.
  void RemapTriangles(const Array<u16>& remap);
  void Clear();

  // "Size" and the entry count, then per entry the triangle, "Size", the actor count and
  // the actor ids (as i32). Writing walks the buckets in order.
  // False when a count read was refused (the archive cannot hold it).
  bool Serialize(Keel::Serializer& archive);

 private:
  Keel::SacHashMap<u16, ActorList*> m_Map;
};

}  // namespace Tovar
