// Recording navigation singletons installed through the library's factory hook.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "keel/serialization/serializer.h"
#include "tovar/actor.h"
#include "tovar/navmeshmanager.h"
#include "tovar/pathfinder.h"
#include "tovar/tovar.h"

namespace navtest {

// Mostly a log of what the fakes were called with, but asyncCode, failingDestroys, points and
// length are inputs: a test sets them to choose what the fakes answer.
struct Record {
  // Mesh manager.
  int inits = 0;
  // Starts away from the origin, so a recorded centre at the origin can only have come from Init.
  Tovar::Vector4 centre{9, 9, 9, 9};
  f32 halfExtent = 0;
  int clears = 0;
  int linkCalls = 0;  // every call about links
  std::vector<std::pair<u8, u64>> removedClients;
  std::vector<u64> destroyed;
  std::vector<u64> failingDestroys;
  std::vector<u64> createdIds;  // ids CreateNavMesh read
  std::vector<bool> createFlags;  // the last CreateNavMesh's: tiles, activate, borders, patching
  bool managerDeleted = false;
  // Pathfinder.
  u32 asyncCode = Tovar::kPathPending;
  int asyncCalls = 0;
  // Kept so that a test can complete the search by hand; the fake itself does not call it.
  const Tovar::PathRequestListener* listener = nullptr;
  Tovar::Path* path = nullptr;
  Tovar::PathCostEvaluator* evaluator = nullptr;
  std::vector<Tovar::Path*> cancelled;
  std::vector<f32> slices;
  std::vector<Tovar::PathPoint> points;  // what SmoothPath gives
  f32 length = 0;
};

// One object shared by both fakes and the test. It lives outside the library, so it can still be
// read after the singletons are destroyed.
inline Record& Rec() {
  static Record r;
  return r;
}

// Records calls and then passes them to the real manager, so links and meshes behave as usual. The
// exceptions are CreateNavMesh, which builds nothing, and destroys the test asked to fail.
class FakeManager : public Tovar::NavMeshManager {
 public:
  ~FakeManager() override { Rec().managerDeleted = true; }
  void Init(const Tovar::Vector4* centre, f32 halfExtent) override {
    ++Rec().inits;
    Rec().centre = *centre;
    Rec().halfExtent = halfExtent;
    NavMeshManager::Init(centre, halfExtent);
  }
  void Clear() override {
    ++Rec().clears;
    NavMeshManager::Clear();
  }
  // Reads just the id from the archive and returns it without making a mesh. The ids pile up over
  // the calls, while the flags are those of the last call.
  u64 CreateNavMesh(Keel::Serializer& archive, bool tiles, bool activate, bool borders, bool patch) override {
    u64 id = 0;
    archive.Serialize(id);
    Rec().createdIds.push_back(id);
    Rec().createFlags = {tiles, activate, borders, patch};
    return id;
  }
  bool DestroyNavMesh(u64 id, bool flag) override {
    // Logged before the failure check, so refused ids appear in the list too.
    Rec().destroyed.push_back(id);
    for (u64 f : Rec().failingDestroys)
      if (f == id) return false;
    return NavMeshManager::DestroyNavMesh(id, flag);
  }
  bool AddNavLink(const Tovar::NavLinkDesc& d, bool search, Tovar::Array<Tovar::NavLink*>* out) override {
    // Counting before forwarding lets a test show that an operation on an unrecorded link made no
    // library call at all.
    ++Rec().linkCalls;
    return NavMeshManager::AddNavLink(d, search, out);
  }
  void RemoveNavLinksOfClient(u8 layer, u64 id) override {
    ++Rec().linkCalls;
    Rec().removedClients.emplace_back(layer, id);
    NavMeshManager::RemoveNavLinksOfClient(layer, id);
  }
  const Tovar::NavLink* GetFirstNavLinkOfClient(u8 layer, u64 id) override {
    ++Rec().linkCalls;
    return NavMeshManager::GetFirstNavLinkOfClient(layer, id);
  }
  u32 GetNavLinksOfClient(u8 layer, u64 id, const Tovar::Array<Tovar::NavLink*>** out) override {
    ++Rec().linkCalls;
    return NavMeshManager::GetNavLinksOfClient(layer, id, out);
  }
  void SetNavLinkStateOfClient(u8 layer, u64 id, u32 state) override {
    ++Rec().linkCalls;
    NavMeshManager::SetNavLinkStateOfClient(layer, id, state);
  }
};

// Does no searching: it stores the request's pointers and answers from the record.
class FakePathfinder : public Tovar::Pathfinder {
 public:
  u32 PathRequestAsync(const Tovar::PathRequest&, Tovar::Path* path, const Tovar::PathRequestListener* listener,
                       u32, Tovar::PathCostEvaluator* evaluator) override {
    Record& r = Rec();
    ++r.asyncCalls;
    r.listener = listener;
    r.path = path;
    r.evaluator = evaluator;
    path->corridor.Resize(0);
    // One default entry makes the corridor count 1; with an empty corridor PathQuery::FetchResult
    // would clear the result without calling SmoothPath.
    path->corridor.PushBack({});
    // With the default pending code the query stays pending until the test calls the stored
    // listener. Another code plays a request refused before queueing.
    return r.asyncCode;
  }
  void CancelRequests(Tovar::Path* path) override { Rec().cancelled.push_back(path); }
  u32 ProcessRequests(f32 seconds) override {
    Rec().slices.push_back(seconds);
    return Tovar::kPathQueueEmpty;
  }
  bool SmoothPath(const Tovar::Path*, Tovar::Array<Tovar::PathPoint>& out, f32* length) override {
    out.Resize(0);
    for (const Tovar::PathPoint& p : Rec().points) out.PushBack(p);
    *length = Rec().length;
    // With no points set this reports failure, which leads FetchResult to clear the path.
    return !Rec().points.empty();
  }
};

// Installs the fakes for every Tovar::Initialize while it lives.
struct FakeLibrary {
  // Must be constructed before Tovar::Initialize, which makes the singletons through the factory.
  // The record is reset first, so nothing carries over from an earlier test.
  FakeLibrary() {
    Rec() = Record();
    // Static because the library is handed its address, which must stay good after this
    // constructor returns. The middle entry is left empty, so that singleton is not replaced.
    static const Tovar::SingletonFactory factory = {Tovar::SingletonMaker<Tovar::NavMeshManager>::Of<FakeManager>(),
                                                    {},
                                                    Tovar::SingletonMaker<Tovar::Pathfinder>::Of<FakePathfinder>()};
    Tovar::SetSingletonFactory(&factory);
  }
  ~FakeLibrary() { Tovar::SetSingletonFactory(nullptr); }
};

// Builds a path point for Record::points; with the link left out it is a point that lies on no
// link.
inline Tovar::PathPoint Point(f32 x, f32 y, Tovar::NavTriangleId triangle, u64 link = Tovar::kNoLinkId) {
  Tovar::PathPoint p;
  p.position = {x, y, 0, 0};
  p.triangle = triangle;
  p.link = link;
  return p;
}

}  // namespace navtest
