// A path query: game code fills the parameters, starts an asynchronous search (or
// runs a synchronous one) and walks the resulting points. Only one search per query
// runs at a time. The navigation library calls OnComplete from the thread that serves
// path requests (the frame job's worker); it touches only the query's own result, and
// the pending flag is cleared last. Everything else runs on the main thread, which
// polls the pending flag and the state. A change of the meshes that touches the path
// clears its valid flag.
#pragma once

#include <atomic>

#include "engine/app/services/navigation/costfilter.h"
#include "engine/base/math/vector.h"
#include "tovar/actor.h"
#include "tovar/types/navtypes.h"

namespace navigation {

class Implementation;

// What the caller asks.
struct QueryParameters {
  mth::Vector3 startPosition;
  u32 startArea;      // the start's triangle hint
  u32 startWord;      // the start's surface mask
  mth::Vector3 goalPosition;
  u32 goalArea;
  u32 goalWord;
  u8 flags[3];        // allow a partial path; locate the start loosely; reject back faces
  u16 searchMask;     // tag bits a link must hold (besides its enabled bit)
  FilterList filters;
  f32 radius = 0.5f;  // the width with which both end points are placed on the meshes
  // The patch bits a triangle's covering actors may set for the path to enter it: by
  // default a path goes round blocking actors' patches; 255 enters every patch.
  u8 patchType = 0xFF & ~Tovar::Actor::kBlockingPatch;
};

// One point of a found path, as the caller reads it.
struct PathPoint {
  mth::Vector3 position;
  mth::Vector3 normal;  // of the area under the point; (0, 0, 1) when none
  u32 area;             // the triangle id
  u8 onLink;            // the point lies on a navigation link
  u64 linkId;           // -1 when the link is unknown
  s32 linkType;         // low word of the link's type bits; -1 when unknown
  s32 linkState;        // the link's state word; -1 when unknown
  u8 offMesh;           // the point lies on no triangle
  u32 index;
};

class PathQuery final {
 public:
  // Codes beyond the library's statuses.
  static constexpr u32 kBusy = 10;   // Start or Run while a search is pending
  static constexpr u32 kIdle = 6;    // the state before the first search

  explicit PathQuery(Implementation* service);

  // Cancels a pending search, removes the query from the navigation service and deletes it.
  virtual void Release();
  // Starts an asynchronous search; kBusy (nothing changes) while one is pending.
  // Answers the library's status: 2 while the search runs.
  virtual u32 Start(const QueryParameters& parameters);
  // Runs a synchronous search and fetches its result; kBusy while a search is pending.
  virtual u32 Run(const QueryParameters& parameters);
  // The first, the next and the index-th point; false when the path is not valid or
  // past its last point.
  virtual bool First(PathPoint* out);
  virtual bool Next(PathPoint* out);
  virtual bool PointAt(u32 index, PathPoint* out);

  bool IsPending() const { return m_Pending.load(std::memory_order_acquire) != 0; }
  u32 GetState() const { return m_State.load(std::memory_order_acquire); }
  bool IsValid() const { return m_Valid != 0; }
  f32 GetLength() const { return m_Length; }
  u32 GetPointCount() const { return m_Points.Count(); }
  s32 GetFirstArea() const { return m_FirstArea; }
  s32 GetLastArea() const { return m_LastArea; }
  // The link record of the point last read; cleared when the links go away.
  const Tovar::NavLink* GetLinkCursor() const { return m_LinkCursor; }
  void ClearLinkCursor() { m_LinkCursor = nullptr; }

  // The library's result of the last search while it holds a valid path and no search is
  // pending (the worker no longer writes it); null otherwise.
  Tovar::Path* GetFinishedPath() { return !IsPending() && m_Valid && m_Result ? m_Result : nullptr; }
  // Clears the valid flag when the library found the finished path no longer valid (its
  // status 2, or 3 when its mesh went away).
  void TakePathStatus();

  // Told by the library with the final status of the search.
  void OnComplete(u32 code);
  // Copies the points of the finished result; resets the cursor.
  void FetchResult();

 private:
  ~PathQuery();
  PathQuery(const PathQuery&) = delete;
  PathQuery& operator=(const PathQuery&) = delete;

  bool Prepare(const QueryParameters& parameters, Tovar::PathRequest& request);
  void DeleteFilter();
  void ClearResult();
  void OnWorldChange(const Tovar::NavMeshChangeSet* changes);

  Tovar::NavMeshListener m_WorldListener;
  Tovar::Path* m_Result = nullptr;
  Tovar::Array<Tovar::PathPoint> m_Points;
  u32 m_Cursor = 0;
  std::atomic<u32> m_State{kIdle};
  std::atomic<u8> m_Pending{0};
  Tovar::PathRequestListener m_Completion;
  s32 m_FirstArea = -1;
  s32 m_LastArea = -1;
  CostFilter* m_Filter = nullptr;
  f32 m_Length = 0.0f;
  u8 m_Valid = 0;
  bool m_Completed = false;
  const Tovar::NavLink* m_LinkCursor = nullptr;
  Implementation* m_Service;
};

}  // namespace navigation
