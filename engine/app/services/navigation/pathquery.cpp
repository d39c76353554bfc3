/*
 * Runs path searches through the library's pathfinder and keeps a smoothed copy of the result for
 * game code to walk. A search goes from Prepare, which builds the request, filter and result
 * object, to the pathfinder, and then through FetchResult, which fills the points and sets the
 * valid flag. Asynchronous searches reach that step through OnComplete, synchronous ones directly
 * in Run. The pending flag hands the result over between threads: while it is set, the result and
 * filter belong to the search. Mesh changes reach the query through a listener and can only clear
 * the valid flag.
 */
#include "engine/app/services/navigation/pathquery.h"

#include <cmath>
#include <new>

#include "engine/app/services/navigation/navigationservice.h"
#include "tovar/navmeshmanager.h"
#include "tovar/pathfinder.h"
#include "tovar/tovar.h"

namespace navigation {

// Both listeners store the address of this object and a captureless lambda that casts it back, so
// the query must not move while it is registered. The destructor takes the world listener off the
// manager again.
PathQuery::PathQuery(Implementation* service) : m_Service(service) {
  m_WorldListener.object = this;
  m_WorldListener.method = [](void* o, const Tovar::NavMeshChangeSet* changes) {
    static_cast<PathQuery*>(o)->OnWorldChange(changes);
  };
  m_WorldListener.invoker = &Tovar::NavMeshListener::CallMethod;
  m_Completion.object = this;
  m_Completion.method = [](void* o, u32 code) { static_cast<PathQuery*>(o)->OnComplete(code); };
  m_Completion.invoker = &Tovar::PathRequestListener::CallMethod;
  if (Tovar::NavMeshManager* manager = Tovar::GetNavMeshManager()) manager->AddListener(&m_WorldListener);
}

PathQuery::~PathQuery() {
  if (Tovar::NavMeshManager* manager = Tovar::GetNavMeshManager()) manager->RemoveListener(&m_WorldListener);
  DeleteFilter();
  delete m_Result;
}

// The request holds pointers to the result, the filter and the completion listener, so it is
// cancelled before any of them is freed. The service forgets the query before the delete, or it
// would keep a dangling pointer. The caller must not use the query afterwards.
void PathQuery::Release() {
  if (IsPending()) {
    if (Tovar::Pathfinder* pathfinder = Tovar::GetPathfinder()) pathfinder->CancelRequests(m_Result);
    m_Pending.store(0, std::memory_order_release);
  }
  if (m_Service) m_Service->RemoveQuery(this);
  delete this;
}

// Overwrites m_Filter without freeing it, so the previous search must have called DeleteFilter
// already. The result object is made once and reused by later searches. False means it could not
// be allocated; the filter then still has to be deleted by the caller.
bool PathQuery::Prepare(const QueryParameters& p, Tovar::PathRequest& request) {
  request.start.position = {p.startPosition.x, p.startPosition.y, p.startPosition.z, 0.0f};
  request.start.hint = p.startArea;
  request.start.surface = static_cast<s32>(p.startWord);
  request.end.position = {p.goalPosition.x, p.goalPosition.y, p.goalPosition.z, 0.0f};
  request.end.hint = p.goalArea;
  request.end.surface = static_cast<s32>(p.goalWord);
  request.allowPartial = p.flags[0];
  request.looseStart = p.flags[1];
  // The tag bits go into the high half and bit 0 asks for an enabled link: a searchMask of 5 gives
  // 0x00050001. This matches the layout of a link's state word.
  const s32 linkState = static_cast<s32>((u32(p.searchMask) << 16) | 1u);
  for (Tovar::NavLocation* l : {&request.start, &request.end}) {
    l->linkState = linkState;
    l->radius = p.radius;
    l->patchType = p.patchType;
    if (p.flags[2]) l->flags |= Tovar::NavLocation::kRejectBackface;
  }
  m_Filter = CostFilter::Create(p.filters);
  if (!m_Result) m_Result = new (std::nothrow) Tovar::Path();
  return m_Result != nullptr;
}

u32 PathQuery::Start(const QueryParameters& parameters) {
  if (IsPending()) return kBusy;
  Tovar::Pathfinder* pathfinder = Tovar::GetPathfinder();
  Tovar::PathRequest request;
  if (!pathfinder || !Prepare(parameters, request)) {
    // A search that cannot begin also drops the previous path, so the caller does not walk old
    // points as if they answered the new request.
    DeleteFilter();
    ClearResult();
    m_State.store(Tovar::kPathWriteFailed, std::memory_order_release);
    return Tovar::kPathWriteFailed;
  }
  // Pending before the request is queued: the completion may come from the worker
  // before the call returns.
  m_Completed = false;
  // The state is written before the flag, so a reader that sees the query pending does not see the
  // state of the search before.
  m_State.store(Tovar::kPathPending, std::memory_order_release);
  m_Pending.store(1, std::memory_order_release);
  const u32 code = pathfinder->PathRequestAsync(request, m_Result, &m_Completion, 0, m_Filter);
  if (code != Tovar::kPathPending) {
    // Refused before queueing: no completion comes (or it already came).
    if (!m_Completed) {
      // OnComplete frees the filter and settles the points itself, so this cleanup is needed only
      // when it did not run.
      DeleteFilter();
      ClearResult();
    }
    m_State.store(code, std::memory_order_release);
    m_Pending.store(0, std::memory_order_release);
  }
  return code;
}

// Searches on the calling thread, so the pending flag stays 0 throughout. The filter is needed
// only during ComputePath. The points are fetched whatever the code is; an empty corridor ends up
// as a cleared result.
u32 PathQuery::Run(const QueryParameters& parameters) {
  if (IsPending()) return kBusy;
  Tovar::Pathfinder* pathfinder = Tovar::GetPathfinder();
  Tovar::PathRequest request;
  u32 code = Tovar::kPathWriteFailed;
  if (pathfinder && Prepare(parameters, request)) code = pathfinder->ComputePath(request, m_Result, m_Filter);
  DeleteFilter();
  FetchResult();
  m_State.store(code, std::memory_order_release);
  return code;
}

void PathQuery::OnComplete(u32 code) {
  DeleteFilter();
  // A search that found no path is fetched as well, because its corridor may hold something to
  // walk; FetchResult clears the points when it is empty.
  if (code == Tovar::kPathFound || code == Tovar::kPathNone)
    FetchResult();
  else
    ClearResult();
  m_Completed = true;
  m_State.store(code, std::memory_order_release);
  // This release store pairs with the acquire load in IsPending: once the main thread reads 0, it
  // also sees the points, length and valid flag written above. Moving it earlier would let both
  // threads touch them at once.
  m_Pending.store(0, std::memory_order_release);
}

// Resets what was derived from the result but leaves m_Result allocated for the next search and
// does not touch the state code.
void PathQuery::ClearResult() {
  m_Length = 0.0f;
  m_Valid = 0;
  m_Points.Resize(0);
  m_FirstArea = m_LastArea = -1;
  m_Cursor = 0;
  m_LinkCursor = nullptr;
}

// SmoothPath writes straight into m_Points, so a failed call may leave partial points there; the
// clear below removes them. The valid flag is set only with at least one point, which makes index
// 0 readable.
void PathQuery::FetchResult() {
  Tovar::Pathfinder* pathfinder = Tovar::GetPathfinder();
  f32 length = 0.0f;
  bool ok = false;
  if (pathfinder && m_Result && m_Result->corridor.Count()) ok = pathfinder->SmoothPath(m_Result, m_Points, &length);
  if (!ok || m_Points.Count() == 0) {
    ClearResult();
    return;
  }
  m_Valid = 1;
  m_Length = length;
  m_FirstArea = static_cast<s32>(m_Points[0].triangle);
  m_LastArea = m_Points.Count() > 1 ? static_cast<s32>(m_Points[m_Points.Count() - 1].triangle) : m_FirstArea;
  m_Cursor = 0;
  m_LinkCursor = nullptr;
}

void PathQuery::TakePathStatus() {
  if (GetFinishedPath() && m_Result->state != 0) m_Valid = 0;
}

void PathQuery::DeleteFilter() {
  delete m_Filter;
  m_Filter = nullptr;
}

bool PathQuery::First(PathPoint* out) {
  m_Cursor = 0;
  return PointAt(0, out);
}

// The cursor stops on the last point: with 3 points it goes 0, 1, 2, and the next call fails as 2
// + 1 >= 3 and leaves it at 2.
bool PathQuery::Next(PathPoint* out) {
  if (!m_Valid || m_Cursor + 1 >= m_Points.Count()) return false;
  return PointAt(++m_Cursor, out);
}

namespace {
// Answers straight up whenever the triangle cannot give a usable normal. The corners are checked
// before GetTriangleNormal is called because the normal is computed from them.
mth::Vector3 NormalOf(Tovar::NavMeshManager* manager, Tovar::NavTriangleId id) {
  const mth::Vector3 up{0.0f, 0.0f, 1.0f};
  const Tovar::NavTriangle* t = manager ? manager->GetTriangle(id) : nullptr;
  // A deleted slot keeps its record but its corners may be reused.
  if (!t || (t->flags & Tovar::NavTriangle::kFree)) return up;
  Tovar::NavMesh* mesh = manager->GetNavMeshOfTriangle(&id);
  if (!mesh) return up;
  for (s32 v : t->vertices)
    if (!mesh->HasVertex(v)) return up;
  Tovar::Vector4 n;
  mesh->GetTriangleNormal(&n, Tovar::TriangleIndexOf(id));
  const f32 length = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
  // Written as a negated comparison so that a NaN length, for which every comparison is false, is
  // also turned away. The normal is returned as read, without being scaled to length 1.
  if (!(length > 0.5f)) return up;  // a degenerate triangle has no normal
  return mth::Vector3{n.x, n.y, n.z};
}
}  // namespace

bool PathQuery::PointAt(u32 index, PathPoint* out) {
  if (!m_Valid || index >= m_Points.Count() || !out) return false;
  const Tovar::PathPoint& p = m_Points[index];
  Tovar::NavMeshManager* manager = Tovar::GetNavMeshManager();
  out->position = {p.position.x, p.position.y, p.position.z};
  out->normal = NormalOf(manager, p.triangle);
  out->area = p.triangle;
  out->onLink = p.link != Tovar::kNoLinkId;
  out->linkId = Tovar::kNoLinkId;
  out->linkType = out->linkState = -1;
  if (out->onLink && manager) {
    // The link is looked up when the point is read, not when the path was found, so it may be gone
    // by now; the id, type and state then keep the unknown values set above.
    m_LinkCursor = manager->FindNavLink(p.link);
    if (m_LinkCursor) {
      out->linkId = m_LinkCursor->id;
      out->linkType = static_cast<s32>(m_LinkCursor->type);
      out->linkState = static_cast<s32>(m_LinkCursor->state);
    }
  }
  out->offMesh = p.triangle == Tovar::kNoTriangle || !manager || !manager->GetTriangle(p.triangle);
  out->index = index;
  return true;
}

// A point is touched when its triangle, the whole mesh that triangle belongs to, or its link is in
// the change set. The points stay stored, but PointAt refuses them until a later search sets the
// flag again.
void PathQuery::OnWorldChange(const Tovar::NavMeshChangeSet* changes) {
  if (!changes || !m_Valid) return;
  for (u32 i = 0; i < m_Points.Count(); ++i) {
    const Tovar::PathPoint& p = m_Points[i];
    const bool touched =
        (p.triangle != Tovar::kNoTriangle &&
         (changes->triangles.Find(p.triangle) || changes->meshes.Find(Tovar::MeshIndexOf(p.triangle)))) ||
        (p.link != Tovar::kNoLinkId && changes->links.Find(p.link));
    if (touched) {
      m_Valid = 0;
      return;
    }
  }
}

}  // namespace navigation
