// The navigation service "navigation::Interface": owns the navigation library's
// lifetime (started with no worker threads and a world of half extent 1500 around
// the origin), hands out path queries and keeps the links game code adds, keyed by
// a 64-bit client id with the library layer each was added under. It also keeps the
// map of engine objects to mesh instances that the editor service fills. Main thread.
#pragma once

#include <map>
#include <set>
#include <vector>

#include "engine/base/com/classrecord.h"
#include "engine/base/com/interface.h"
#include "engine/base/containers/array.h"
#include "engine/base/math/vector.h"
#include "tovar/types/navtypes.h"

class GameObject;

namespace navigation {

class PathQuery;
class MeshInstance;

// One end point of a link as game code describes it.
struct LinkEndPoint {
  mth::Vector3 position;
  u32 placement[3];  // triangle hint, surface mask, area type
  f32 radius;
  mth::Vector3 down = {0.0f, 0.0f, -1.0f};  // the probe direction; zero keeps straight down
};

// What AddNavLink receives.
struct LinkDescriptor {
  static constexpr u32 kKindPair = 0;
  static constexpr u32 kKindTwoPairs = 1;  // ends 2 and 3 are a second pair of end points

  u64 clientId;
  u32 kind;
  u32 area;           // the link's type bits
  u32 cost;           // the link's first state word
  u32 bidirectional;
  u8 layer;
  LinkEndPoint ends[4];  // source, destination, then the second source and destination
};

// What GetNavLinkInfo fills.
struct LinkInfo {
  u64 clientId;
  u32 kind;
  u32 linkWord;   // the library's type bits (low word)
  u8 oneWay;      // bit 0 of the link's flags byte
  u8 enabled;     // bit 0 of the link's state word
  u8 areaType;    // 255: the link has no area
};

// What GetNavLinkGeometry fills: the first segment's ends, and with segments the end
// point pairs widened over all segments (smaller and larger point, x then y then z).
struct LinkGeometry {
  u32 kind;
  u32 placement[2][3];
  mth::Vector3 positions[2];
  u8 areaType;
  mth::Vector3 sourcePair[2];
  mth::Vector3 destinationPair[2];
};

class Implementation : public com::Interface {
 public:
  static com::ClassRecord s_ClassRecord;
  static com::Interface* Create(void* memory);
  static constexpr u32 kVersion = 16;
  static constexpr f32 kWorldHalfExtent = 1500.0f;

  // Starts the library and its mesh manager.
  Implementation();
  // Releases the queries still out, clears the mesh manager and shuts the library down.
  ~Implementation() override;
  Implementation(const Implementation&) = delete;
  Implementation& operator=(const Implementation&) = delete;

  u32 GetInterfaceVersion() const override { return kVersion; }
  com::ClassRecord* GetClassRecord() const override { return &s_ClassRecord; }
  // A new query, remembered until it is released; null when memory ran out.
  virtual PathQuery* CreatePathQuery();                                                 // 3
  // 1 when the library took the link (its layer is recorded), else 0.
  virtual u32 AddNavLink(const LinkDescriptor& descriptor);                             // 4
  // Removes every recorded link and clears the queries' link cursors.
  virtual void ClearNavLinks();                                                         // 5
  // 0 (nothing called) when the id is not recorded.
  virtual u32 RemoveNavLink(u64 clientId);                                              // 6
  virtual u32 GetNavLinkInfo(u64 clientId, LinkInfo* out);                              // 7
  // Sets or clears bit 0 of the link's state word; 1 on success.
  virtual u32 SetNavLinkEnabled(u64 clientId, u32 enabled);                             // 8
  // Bit 0 of the state word; 0 (and the flag 0) when the id is not recorded.
  virtual u32 IsNavLinkEnabled(u64 clientId, u32* enabled);                             // 9
  // State word = value << 16 plus the low 16 bits of the old one.
  virtual u32 SetNavLinkUserWord(u64 clientId, u16 value);                              // 10
  // The link's layer byte (the byte after its state word).
  virtual u32 GetNavLinkByte(u64 clientId, u8* out);                                    // 11
  virtual u32 GetNavLinkGeometry(u64 clientId, u32 withSegments, LinkGeometry* out);    // 12
  // 1, 2, 3, ...
  virtual u32 NewClientId();                                                            // 13
  // Appends the midpoints of the first edges of the triangles at the location whose
  // flag words meet the masks and that have every reference point clockwise of the
  // edge (seen from above); answers the list's count.
  virtual u32 CollectEdgeMidpoints(const mth::Vector3* references, u32 referenceCount,
                                   const Tovar::NavLocation& location, u32 maskA, u32 maskB,
                                   Array<mth::Vector3>& out);                           // 14

  // A query forgets itself when it is released.
  void RemoveQuery(PathQuery* query);
  // Drains the library's dynamic operations within the budget (all with force), handing it
  // the finished paths of the queries, which it checks again after every change; a query
  // whose path it found invalid clears its valid flag. Main thread.
  void ProcessDynamicOperations(f32 seconds, bool force);
  u32 GetQueryCount() const { return static_cast<u32>(m_Queries.size()); }
  // Engine object -> mesh instance; and the meshes loaded through the editor.
  std::map<GameObject*, MeshInstance*>& Instances() { return m_Instances; }
  std::set<u64>& LoadedMeshes() { return m_LoadedMeshes; }
  bool HasLink(u64 clientId) const { return m_Links.count(clientId) != 0; }

 private:
  // The link's first record (its layer in *layer); null when the id is not recorded or the
  // library lost it.
  const Tovar::NavLink* LookUp(u64 clientId, u8* layer);

  u32 m_NextClientId = 1;
  std::vector<PathQuery*> m_Queries;
  std::map<u64, u8> m_Links;
  std::map<GameObject*, MeshInstance*> m_Instances;
  std::set<u64> m_LoadedMeshes;
};

}  // namespace navigation
