// The navigation tour: the sample navigation meshes (a ground, a yard and a door in one tile
// set, and the crate's floor that the sound tour's propagation paths go round), the navigation
// service and its links, the door's stage switch, a straight walk over the yard, and the
// character's path: its query, the obstacle put on it, the re-planned path, the compaction,
// and the walk to its goal in the yard.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "app/tour/report.h"
#include "app/tour/sample.h"
#include "app/tour/tour.h"
#include "app/tour/world.h"
#include "engine/app/services/navigation/navigationeditor.h"
#include "engine/app/services/navigation/pathquery.h"
#include "engine/base/big/interface.h"
#include "engine/base/modules/classmanager.h"
#include "engine/base/stream/refusedfile.h"
#include "engine/base/stream/streamreader.h"
#include "engine/base/timer/timer.h"
#include "tovar/actor.h"
#include "tovar/debug/textwriter.h"
#include "tovar/dynamicopmanager.h"
#include "tovar/dynamic/navmeshdynamichandler.h"
#include "tovar/geometry/vectormath.h"
#include "tovar/links/globalnavlinksmanager.h"
#include "tovar/memory/keelmeminterface.h"
#include "tovar/navmeshmanager.h"
#include "tovar/navmeshtileset.h"
#include "tovar/partition/organizer.h"
#include "tovar/pathfinder.h"
#include "tovar/tovar.h"

namespace tour {

namespace {

// The sample's navigation mesh list as LoadSampleNavigationMeshes left it (before the world load): the
// ids of the meshes it loaded and whether the whole list loaded.
struct SampleNavigationLoad {
  bool read = false;
  bool loaded = false;
  std::vector<u64> ids;
};

constexpr u32 kPathObstacleId = 0x7FFF0B57u;

struct PathObstacle : Tovar::Actor {
  PathObstacle() : Actor(kPathObstacleId, 0) {}
  void GetLocalBox(Tovar::OrientedBox& out) override {
    out.FromAxisAligned({-0.5f, -0.5f, 0.0f, 0.0f}, {0.5f, 0.5f, 1.0f, 0.0f});
  }
  bool IsBlocking() override { return true; }
  void GetPolygon(Tovar::Array<Tovar::Vector4>& out) override { out.Resize(0); }
};

// The navigation tour's state: what its samples took and hold until the report.
struct NavigationState {
  SampleNavigationLoad sampleNavigation;
  navigation::PathQuery* characterQuery = nullptr;
  std::vector<mth::Vector3> characterPath;  // world points, the first where the walk began
  u32 characterCorners = 0;
  f32 characterPathLength = 0.0f;
  u32 characterNext = 1;                    // the point it heads for
  mth::Vector3 characterLast = {0.0f, 0.0f, 0.0f};
  double characterPathTime = 0.0;
  double characterWalked = 0.0;
  double characterOff = 0.0;
  f32 characterStep = 0.0f;                 // the last frame's walk
  PathObstacle pathObstacle;
  bool obstaclePlaced = false;
  u32 trianglesBeforeObstacle = 0;
  u32 trianglesAfterObstacle = 0;
  bool characterReplanning = false;
  bool characterReplanned = false;
  u32 replannedCorners = 0;
  f32 replannedLength = 0.0f;
  bool obstacleLeft = false;
  u32 trianglesAfterLeaving = 0;
  bool groundStillCovered = true;
  bool groundCompacted = false;
  u32 slotsBeforeCompaction = 0;
  u32 slotsAfterCompaction = 0;
  u32 verticesBeforeCompaction = 0;
  u32 verticesAfterCompaction = 0;
  bool compactionRenumbered = false;
  u32 objLines = 0;
  u32 objBytes = 0;
  // The obstacle's box grown by the agent radius (x-y, world) and the links its patch rebuilt.
  f32 grownBox[4] = {};
  u32 rebuiltLinks = 0;
  // The door's stage switch.
  bool doorSwitched = false;
  u16 doorStageBefore = 0;
  u16 doorStageAfter = 0;
  std::vector<u64> doorActiveBefore;
  std::vector<u64> doorActiveAfter;
  u32 doorStitched = 0;
  // The walk to the goal: the frames since the first path arrived, and where it ended.
  u32 pathFrames = 0;
  bool goalReached = false;
  u32 goalFrames = 0;
  u16 goalMesh = Tovar::kNoMeshIndex;
  // The section's lines taken with the world report; it is printed once the walk is over.
  std::vector<std::string> worldLines;
};
NavigationState g_Navigation;

// The character's path over the sample's navigation mesh and how it walked it (below, with
// the character).
void ReportCharacterPath();

// The navigation library the navigation service started with the engine: its memory
// adapter and its singletons (the lines of the section, whose title is printed with them).
void ReportNavigationSection() {
  if (Tovar::KeelMemInterface* adapter = Tovar::GetMemInterface())
    ReportLine("library set up at start-up: memory adapter %s (allocator id %u), %u of 5 singletons made",
               adapter->GetName(), static_cast<unsigned>(adapter->GetId()), Tovar::GetSingletonCount());
  // The sound engine's path queries (sounds heard around corners) went through the
  // pathfinder, which checks each request's two ends before placing them.
  if (const Tovar::Pathfinder* pathfinder = Tovar::GetPathfinder())
    ReportLine("path requests' endpoint check: %u passed, %u refused", pathfinder->GetEndpointChecksPassed(),
               pathfinder->GetEndpointChecksFailed());
  // The mesh queries on the first mesh the manager holds: a probe straight down onto the
  // centre of its first live triangle, the triangles within a unit radius there and the
  // mesh's open edges.
  Tovar::NavMeshManager* meshes = Tovar::GetNavMeshManager();
  if (!meshes) return;
  // The world partition the navigation service's Init made around its world box.
  if (const Tovar::Organizer* world = meshes->GetOrganizer())
    ReportLine("partition of the navigation world made by Init: root cube of half size %.0f around (%.0f, %.0f, "
               "%.0f), %u mesh(es) waiting for their actor",
               world->GetRoot()->halfSize, world->GetRoot()->centre.x, world->GetRoot()->centre.y,
               world->GetRoot()->centre.z, world->GetUnplaced().Count());
  // The sample's navigation mesh list, loaded through the navigation editor at the load.
  if (g_Navigation.sampleNavigation.read) {
    u32 triangles = 0, vertices = 0;
    for (u64 id : g_Navigation.sampleNavigation.ids)
      if (Tovar::NavMesh* mesh = meshes->GetNavMeshById(id)) {
        triangles += mesh->GetTriangleCount();
        vertices += mesh->GetVertexCount();
      }
    ReportLine("navigation meshes loaded: %zu mesh(es), %u triangles, %u vertices%s", g_Navigation.sampleNavigation.ids.size(),
               triangles, vertices, g_Navigation.sampleNavigation.loaded ? "" : " (the list was refused)");
    // Each mesh made its dynamic handler as it was loaded: the free triangle slots it keeps
    // for reuse and whether an actor's patch covers any of its triangles.
    u32 handlers = 0, freeSlots = 0, patched = 0, busy = 0;
    for (u64 id : g_Navigation.sampleNavigation.ids)
      if (Tovar::NavMesh* mesh = meshes->GetNavMeshById(id))
        if (const Tovar::NavMeshDynamicHandler* handler = mesh->GetDynamicHandler()) {
          ++handlers;
          freeSlots += handler->GetFreeTriangles().Count();
          patched += mesh->IsPatched() ? 1u : 0u;
          busy += handler->IsBusy() ? 1u : 0u;
        }
    ReportLine("dynamic handlers: %u of %zu mesh(es), %u free triangle slot(s), %u patched, %u busy", handlers,
               g_Navigation.sampleNavigation.ids.size(), freeSlots, patched, busy);
    // The multistate registry as the loads and the door's switch left it: the multistates the
    // meshes' multistate rows and stitch borders made, the meshes in a stage (and active in the
    // current one), and the stitch partners and stitched neighbours the meshes have.
    u32 staged = 0, current = 0, partners = 0, stitched = 0;
    Tovar::NavMeshMultiStateManager* multiStates = meshes->GetMultiStateManager();
    for (u64 id : g_Navigation.sampleNavigation.ids)
      if (Tovar::NavMesh* mesh = meshes->GetNavMeshById(id)) {
        staged += mesh->IsMultiStateMesh() ? 1u : 0u;
        current += mesh->IsCurrentStage() && mesh->IsActive() ? 1u : 0u;
        Tovar::Array<Tovar::NavMesh*> found{Tovar::Category::StackContainer};
        if (multiStates) multiStates->CollectStitchPartners(mesh, found);
        partners += found.Count();
        stitched += mesh->GetStitchedMeshIds().Count();
      }
    ReportLine("multistates: %u registered, %u of %zu mesh(es) in a stage (%u active in the current one), %u stitch "
               "partner(s), %u stitched neighbour(s)",
               multiStates ? multiStates->GetMultiStateCount() : 0u, staged, g_Navigation.sampleNavigation.ids.size(), current,
               partners, stitched);
  }
  // The actors the navigation editor registered for the world's objects that carry or
  // patch meshes, and how many of them are too small for the patching to cut.
  if (Tovar::ActorManager* actors = Tovar::GetActorManager()) {
    const Tovar::ActorMap& map = actors->GetActorMap();
    u32 small = 0;
    for (auto it = map.Begin(); it; it = map.Next(it)) small += it.Value()->IsTooSmall() ? 1u : 0u;
    ReportLine("actor manager: %u actor(s) registered, %u of them too small to patch meshes", actors->GetActorCount(),
               small);
  }
  Tovar::NavMesh* mesh = nullptr;
  for (u16 i = 0; !mesh && meshes->GetNavMeshId(i) != Tovar::kNoMeshId; ++i) mesh = meshes->GetNavMeshByIndex(i);
  u16 first = 0;
  while (mesh && first < mesh->GetTriangleCount() && (mesh->GetTriangle(first)->flags & Tovar::NavTriangle::kFree))
    ++first;
  if (!mesh || first == mesh->GetTriangleCount()) {
    ReportLine("%u navigation mesh(es) registered: no triangle for the mesh queries", meshes->GetNavMeshCount());
    return;
  }
  Tovar::Vector4 corners[3];
  mesh->GetTriangleCorners(first, corners, true);
  Tovar::Vector4 centre = Tovar::Scale(Tovar::Add(Tovar::Add(corners[0], corners[1]), corners[2]), 1.0f / 3.0f);
  centre.z += 0.5f;
  const Tovar::NavLocation probe(centre, {0.0f, 0.0f, -1.0f, 0.0f}, 2.0f, 1.0f);
  Tovar::LocateResult found;
  const bool hit = mesh->FindTriangle(probe, &found, false);
  Tovar::Array<u32> around{Tovar::Category::StackContainer};
  mesh->CollectTrianglesInRadius(probe, around);
  Tovar::Array<Tovar::OpenEdge> edges{Tovar::Category::StackContainer};
  mesh->CollectOpenEdges(edges, 0xFF);
  ReportLine("%u navigation mesh(es) registered; mesh %u: a probe onto triangle %u's centre %s 0x%08X, %u triangle(s) "
             "within 1.0 of it, %u open edge(s)",
             meshes->GetNavMeshCount(), mesh->GetIndex(), first, hit ? "found" : "missed", found.triangle,
             around.Count(), edges.Count());
  // The same probe over every mesh of its layer through the manager: the path point it
  // becomes and the open edges of the region around it.
  Tovar::PathPoint point;
  const bool placed = meshes->LocatePosition(probe, &point, true);
  Tovar::LocateResult start;
  Tovar::Array<Tovar::OpenEdge> connected{Tovar::Category::StackContainer};
  meshes->CollectConnectedOpenEdgesAt(probe, &start, connected);
  ReportLine("the manager places the probe %s 0x%08X (actor %d, surface word %u); %u connected open edge(s) within 1.0",
             placed ? "on" : "nowhere:", point.triangle, point.actorId, point.surfaceType, connected.Count());
  ReportCharacterPath();
}

// The navigation links: the registry's counts and, over the first registered mesh with a
// live triangle, an edge link from that triangle's first side to its third built through
// the manager (registered, then removed again so the world keeps no link of the report's).
void ReportNavigationLinks() {
  Tovar::NavMeshManager* meshes = Tovar::GetNavMeshManager();
  if (!meshes) return;
  const Tovar::GlobalNavLinksManager* links = Tovar::GetGlobalNavLinksManager();
  ReportLine("link registry: %u link(s) registered, %u pending", links ? links->GetLinkCount() : 0u,
             links ? links->GetPendingCount() : 0u);
  Tovar::NavMesh* mesh = nullptr;
  for (u16 i = 0; !mesh && meshes->GetNavMeshId(i) != Tovar::kNoMeshId; ++i) mesh = meshes->GetNavMeshByIndex(i);
  u16 first = 0;
  while (mesh && first < mesh->GetTriangleCount() && (mesh->GetTriangle(first)->flags & Tovar::NavTriangle::kFree))
    ++first;
  if (!mesh || first == mesh->GetTriangleCount() || mesh->GetLayer() > 7) return;
  Tovar::Vector4 corners[3];
  mesh->GetTriangleCorners(first, corners, true);
  Tovar::NavLinkDesc edge;
  edge.kind = Tovar::kNavLinkEdge;
  edge.layer = static_cast<u8>(mesh->GetLayer());
  edge.type = 1;
  edge.clientId = 0x5245504F5254ull;  // the report's own client id
  edge.edgeMode = Tovar::kEdgeLinkAllPairs;
  const u32 ends[4] = {0, 1, 2, 0};
  for (u32 i = 0; i < 4; ++i) {
    edge.locations[i].position = corners[ends[i]];
    edge.locations[i].layer = edge.layer;
  }
  Tovar::Array<Tovar::NavLink*> made{Tovar::Category::StackContainer};
  const bool added = meshes->AddNavLink(edge, true, &made);
  ReportLine("an edge link from mesh %u's triangle %u's first side to its third: %s, %u link(s) registered, "
             "first 0x%016llX",
             mesh->GetIndex(), first, added ? "built" : "not built", made.Count(),
             made.Count() ? static_cast<unsigned long long>(made[0]->id) : 0ull);
  if (added) meshes->RemoveNavLinksOfClient(edge.layer, edge.clientId);
}

// The sample's navigation mesh list, which the pack tool wrote from its navigation source,
// opened by key in the frame the world load is requested (so that the world's navigation data
// finds it) and handed to the navigation editor, which loads its meshes into the navigation
// library's manager.
void LoadSampleNavigationMeshes() {
  auto* editor = static_cast<navigation::EditorImplementation*>(navigation::EditorImplementation::s_ClassRecord.singleton);
  big::Interface* files = big::GetInterface();
  DataStream* stream = nullptr;
  if (!editor || !files) return;
  if (!files->OpenFile(kSampleNavigationMeshes, &stream, 0) || !stream) {
    SayRefusedFile("navigation mesh list", kSampleNavigationMeshes, "no file of this key in the data");
    return;
  }
  g_Navigation.sampleNavigation.read = true;
  StreamReader reader(stream, false);
  Array<u64> ids;
  g_Navigation.sampleNavigation.loaded = editor->LoadMeshList(reader, &ids);
  for (u32 i = 0; i < ids.Count(); ++i) g_Navigation.sampleNavigation.ids.push_back(ids[i]);
  files->ReleaseFile(stream);
  // The list is read up to its first mesh that cannot be read: the meshes before it stay.
  if (g_Navigation.sampleNavigation.loaded) return;
  char why[96];
  std::snprintf(why, sizeof(why), "its header or a mesh in it is damaged, %u mesh(es) read before it", ids.Count());
  if (ids.Count())
    SayPartlyReadFile("navigation mesh list", kSampleNavigationMeshes, why);
  else
    SayRefusedFile("navigation mesh list", kSampleNavigationMeshes, "its header or its first mesh is damaged");
}

// The character's path: once navigation meshes are registered a path query runs from where
// the character stands to kCharacterGoal, served by the engine frame's path job. When its
// points arrive the character walks them by its own actions (root motion along its Y axis):
// each frame it is turned about Z so that its Y axis points at the next point, or, within
// the last frame's step of that point, at the point that far along the path beyond it, so
// that it turns at the corner instead of overshooting it. Nothing else moves it. The walk
// is measured from where the points arrived: the way it went, the frame time since, and
// its largest distance across (x-y) from the path, which starts where it stood then. The
// goal lies in the yard south of the walkway, so that the walk crosses from the ground mesh
// into the yard's and ends within a short run; it ends where the character comes within a
// step of the goal.
const mth::Vector3 kCharacterGoal = {-5.8f, -22.8f, 0.0f};
// How far along its first path the obstacle is put.
constexpr f32 kObstacleAhead = 1.6f;

f32 HorizontalDistance(const mth::Vector3& a, const mth::Vector3& b) {
  return std::hypot(b.x - a.x, b.y - a.y);
}

// Once the character's first path is found, an obstacle is put on it kObstacleAhead units ahead
// of the character: a blocking box of half extents 0.5 standing on the ground, registered with
// the actor manager. Its update is queued and the dynamic operations are applied through the
// navigation editor, which cuts it into the ground mesh; the change notice clears the
// character's query, which starts again from where the character stands, and the character
// walks the new path.
// The compaction of the sample's meshes once the obstacle left (its patch leaves free
// triangle slots and unused vertices behind) and their OBJ dump after it.

// The live triangles of the sample's ground mesh (the list's first).
u32 SampleLiveTriangles() {
  Tovar::NavMeshManager* meshes = Tovar::GetNavMeshManager();
  u32 live = 0;
  if (g_Navigation.sampleNavigation.ids.empty()) return 0;
  if (Tovar::NavMesh* mesh = meshes ? meshes->GetNavMeshById(g_Navigation.sampleNavigation.ids[0]) : nullptr)
    for (u16 t = 0; t < mesh->GetTriangleCount(); ++t)
      live += (mesh->GetTriangle(t)->flags & Tovar::NavTriangle::kFree) ? 0u : 1u;
  return live;
}

// The point the given distance along the path (x-y), or its end.
mth::Vector3 PointAlongPath(const std::vector<mth::Vector3>& path, f32 distance) {
  for (size_t i = 1; i < path.size(); ++i) {
    const f32 segment = HorizontalDistance(path[i - 1], path[i]);
    if (distance <= segment && segment > 0.0f) {
      const f32 t = distance / segment;
      return {path[i - 1].x + (path[i].x - path[i - 1].x) * t, path[i - 1].y + (path[i].y - path[i - 1].y) * t,
              path[i - 1].z + (path[i].z - path[i - 1].z) * t};
    }
    distance -= segment;
  }
  return path.back();
}

void PlacePathObstacle() {
  Tovar::ActorManager* actors = Tovar::GetActorManager();
  auto* editor = static_cast<navigation::EditorImplementation*>(navigation::EditorImplementation::s_ClassRecord.singleton);
  if (g_Navigation.obstaclePlaced || !actors || !editor || g_Navigation.characterPath.size() < 2 ||
      g_Navigation.sampleNavigation.ids.empty())
    return;
  const mth::Vector3 at = PointAlongPath(g_Navigation.characterPath, kObstacleAhead);
  Tovar::Matrix44 placement = Tovar::Matrix44::Identity();
  placement.rows[3] = {at.x, at.y, at.z, 1.0f};
  g_Navigation.pathObstacle.SetTransform(placement);
  if (!actors->RegisterActor(&g_Navigation.pathObstacle)) return;
  g_Navigation.obstaclePlaced = true;
  g_Navigation.trianglesBeforeObstacle = SampleLiveTriangles();
  Tovar::NavMeshManager* meshes = Tovar::GetNavMeshManager();
  const Tovar::DynamicOpManager* operations = meshes ? meshes->GetDynamicOpManager() : nullptr;
  const u32 rebuilt = operations ? operations->GetRebuiltLinkCount() : 0;
  g_Navigation.pathObstacle.QueueUpdate();
  editor->ProcessDynamicOperations(1.0f, 1);
  g_Navigation.trianglesAfterObstacle = SampleLiveTriangles();
  g_Navigation.rebuiltLinks = operations ? operations->GetRebuiltLinkCount() - rebuilt : 0;
  // The box the re-planned path must keep out of: half extents 0.5 and the agent's radius.
  Tovar::NavMesh* ground = meshes ? meshes->GetNavMeshById(g_Navigation.sampleNavigation.ids[0]) : nullptr;
  const f32 half = 0.5f + (ground ? ground->GetAgentRadius() : 0.0f);
  const f32 box[4] = {at.x - half, at.y - half, at.x + half, at.y + half};
  std::copy(box, box + 4, g_Navigation.grownBox);
}

// Counts the bytes written to it and keeps none (a page of 256 bytes, emptied when full).
class ByteCountingStream : public Keel::StreamInterface {
 public:
  ByteCountingStream() { Restart(); }
  void Sync() override { PageDone(); }
  void PageDone() override {
    m_Counted += sizeof(m_Page) - m_Remaining;
    Restart();
  }
  u32 Count() {
    Sync();
    return m_Counted;
  }

 private:
  void Restart() {
    m_pData = m_Page;
    m_Remaining = sizeof(m_Page);
  }
  u8 m_Page[256];
  u32 m_Counted = 0;
};

// Triangle slots (free ones included) and vertex slots of the sample's meshes.
void CountSampleSlots(u32* triangles, u32* vertices) {
  Tovar::NavMeshManager* meshes = Tovar::GetNavMeshManager();
  *triangles = *vertices = 0;
  for (u64 id : g_Navigation.sampleNavigation.ids)
    if (Tovar::NavMesh* mesh = meshes ? meshes->GetNavMeshById(id) : nullptr) {
      *triangles += mesh->GetTriangleCount();
      *vertices += mesh->GetVertexCount();
    }
}

// The obstacle's patch came out again, leaving free triangle slots and unused vertices:
// the manager compacts every mesh (the renumbered ones wait in its change set), then the
// sample's meshes are dumped as OBJ text into a counting stream.
void CompactSampleMeshes() {
  Tovar::NavMeshManager* meshes = Tovar::GetNavMeshManager();
  if (!meshes) return;
  CountSampleSlots(&g_Navigation.slotsBeforeCompaction, &g_Navigation.verticesBeforeCompaction);
  g_Navigation.groundCompacted = meshes->CompactAll(false);
  g_Navigation.compactionRenumbered = meshes->GetPendingChanges().meshes.Count() != 0;
  CountSampleSlots(&g_Navigation.slotsAfterCompaction, &g_Navigation.verticesAfterCompaction);
  ByteCountingStream stream;
  Tovar::TextWriter writer(&stream);
  for (u64 id : g_Navigation.sampleNavigation.ids)
    if (Tovar::NavMesh* mesh = meshes->GetNavMeshById(id)) mesh->WriteObj(writer);
  g_Navigation.objLines = static_cast<u32>(writer.GetLineCount());
  g_Navigation.objBytes = stream.Count();
}

// Once the re-planned path is found, the obstacle leaves: unregistered (no mesh of its own
// to keep or destroy), its removal queued and processed, its patch taken out of the mesh.
void RemovePathObstacle() {
  Tovar::ActorManager* actors = Tovar::GetActorManager();
  auto* editor = static_cast<navigation::EditorImplementation*>(navigation::EditorImplementation::s_ClassRecord.singleton);
  Tovar::NavMeshManager* meshes = Tovar::GetNavMeshManager();
  if (g_Navigation.obstacleLeft || !g_Navigation.obstaclePlaced || !actors || !editor || !meshes) return;
  actors->UnregisterActor(&g_Navigation.pathObstacle, false);
  editor->ProcessDynamicOperations(1.0f, 1);
  g_Navigation.obstacleLeft = true;
  g_Navigation.trianglesAfterLeaving = SampleLiveTriangles();
  g_Navigation.groundStillCovered = meshes->HasPatchedNavMesh();
  CompactSampleMeshes();
}

// The horizontal distance from p to the path.
f32 DistanceFromCharacterPath(const mth::Vector3& p) {
  f32 best = HorizontalDistance(p, g_Navigation.characterPath[0]);
  for (size_t i = 1; i < g_Navigation.characterPath.size(); ++i) {
    const mth::Vector3& a = g_Navigation.characterPath[i - 1];
    const mth::Vector3& b = g_Navigation.characterPath[i];
    const f32 dx = b.x - a.x, dy = b.y - a.y, lengthSq = dx * dx + dy * dy;
    f32 t = lengthSq > 0.0f ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / lengthSq : 0.0f;
    t = std::clamp(t, 0.0f, 1.0f);
    best = std::min(best, HorizontalDistance(p, {a.x + dx * t, a.y + dy * t, a.z}));
  }
  return best;
}

// Where the character should head: the point a step beyond its nearest point on the path
// (searched from the segment it is on, never one behind it), so that at a corner it turns onto
// the next segment. (Heading for a point a step beyond the corner itself turned it back once it
// had passed the corner by more than half a step, and it swung about the corner for good.)
// Before its first step it heads for the next point.
mth::Vector3 CharacterHeading(const mth::Vector3& at) {
  const std::vector<mth::Vector3>& path = g_Navigation.characterPath;
  const f32 step = g_Navigation.characterStep;
  if (step <= 0.0f || path.size() < 2) return path[std::min<size_t>(g_Navigation.characterNext, path.size() - 1)];
  f32 best = HorizontalDistance(at, path[0]), along = 0.0f, covered = 0.0f;
  u32 segment = g_Navigation.characterNext;
  for (size_t i = 1; i < path.size(); ++i) {
    const mth::Vector3& a = path[i - 1];
    const mth::Vector3& b = path[i];
    const f32 length = HorizontalDistance(a, b);
    if (i >= g_Navigation.characterNext) {
      const f32 dx = b.x - a.x, dy = b.y - a.y;
      const f32 t = length > 0.0f ? std::clamp(((at.x - a.x) * dx + (at.y - a.y) * dy) / (length * length), 0.0f, 1.0f)
                                  : 0.0f;
      const f32 off = HorizontalDistance(at, {a.x + dx * t, a.y + dy * t, a.z});
      if (i == g_Navigation.characterNext || off < best) {
        best = off;
        along = covered + t * length;
        segment = static_cast<u32>(i);
      }
    }
    covered += length;
  }
  g_Navigation.characterNext = segment;
  return PointAlongPath(path, along + step);
}

// The character's path request from where it stands to its goal.
navigation::QueryParameters CharacterQueryFrom(const mth::Vector3& at) {
  navigation::QueryParameters parameters{};
  parameters.startPosition = at;
  parameters.goalPosition = kCharacterGoal;
  parameters.startArea = parameters.goalArea = Tovar::kNoTriangle;
  parameters.startWord = parameters.goalWord = 1;
  parameters.flags[0] = 1;
  parameters.flags[1] = 1;
  return parameters;
}

// The mesh index of the triangle under a world point (kNoMeshIndex when none).
u16 MeshIndexUnder(const mth::Vector3& at) {
  Tovar::NavMeshManager* meshes = Tovar::GetNavMeshManager();
  const Tovar::NavLocation probe({at.x, at.y, at.z + 0.5f, 0.0f}, {0.0f, 0.0f, -1.0f, 0.0f}, 2.0f, 0.1f);
  Tovar::PathPoint point;
  if (!meshes || !meshes->LocatePosition(probe, &point, false) || point.triangle == Tovar::kNoTriangle)
    return Tovar::kNoMeshIndex;
  return static_cast<u16>(point.triangle >> 16);
}

void SteerCharacter(WorldManager& manager) {
  GameObject* character = FindWorldObject(manager, kCharacterObject);
  if (!character || g_Navigation.goalReached) return;
  const mth::Vector3 at = character->GetWorldTransform()->position;
  if (!g_Navigation.characterQuery) {
    Tovar::NavMeshManager* meshes = Tovar::GetNavMeshManager();
    auto* service = static_cast<navigation::Implementation*>(com::FindService("navigation::Interface"));
    if (!service || !meshes || meshes->GetNavMeshCount() == 0) return;
    g_Navigation.characterQuery = service->CreatePathQuery();
    if (!g_Navigation.characterQuery) return;
    g_Navigation.characterQuery->Start(CharacterQueryFrom(at));
    return;
  }
  if (g_Navigation.characterPath.empty()) {
    if (g_Navigation.characterQuery->IsPending() || !g_Navigation.characterQuery->IsValid()) return;
    g_Navigation.characterPath.push_back(at);
    navigation::PathPoint point{};
    for (bool more = g_Navigation.characterQuery->First(&point); more; more = g_Navigation.characterQuery->Next(&point))
      if (point.index > 0) g_Navigation.characterPath.push_back(point.position);
    g_Navigation.characterCorners = g_Navigation.characterQuery->GetPointCount() > 2 ? g_Navigation.characterQuery->GetPointCount() - 2 : 0;
    g_Navigation.characterPathLength = g_Navigation.characterQuery->GetLength();
    g_Navigation.characterLast = at;
    PlacePathObstacle();
  } else {
    ++g_Navigation.pathFrames;
    g_Navigation.characterPathTime += FrameTimer::GetDeltaTime();
    const f32 step = HorizontalDistance(g_Navigation.characterLast, at);
    g_Navigation.characterWalked += step;
    g_Navigation.characterStep = step;
    g_Navigation.characterOff = std::max<double>(g_Navigation.characterOff, DistanceFromCharacterPath(at));
    g_Navigation.characterLast = at;
    // The change notice cleared the query: it starts again from here, and the character
    // keeps to its old path until the new one arrives.
    if (!g_Navigation.characterReplanned && !g_Navigation.characterReplanning && !g_Navigation.characterQuery->IsPending() &&
        !g_Navigation.characterQuery->IsValid()) {
      g_Navigation.characterReplanning = g_Navigation.characterQuery->Start(CharacterQueryFrom(at)) != navigation::PathQuery::kBusy;
    } else if (g_Navigation.characterReplanning && !g_Navigation.characterQuery->IsPending() && g_Navigation.characterQuery->IsValid()) {
      g_Navigation.characterReplanning = false;
      g_Navigation.characterReplanned = true;
      g_Navigation.characterPath.assign(1, at);
      navigation::PathPoint point{};
      for (bool more = g_Navigation.characterQuery->First(&point); more; more = g_Navigation.characterQuery->Next(&point))
        if (point.index > 0) g_Navigation.characterPath.push_back(point.position);
      g_Navigation.replannedCorners = g_Navigation.characterQuery->GetPointCount() > 2 ? g_Navigation.characterQuery->GetPointCount() - 2 : 0;
      g_Navigation.replannedLength = g_Navigation.characterQuery->GetLength();
      g_Navigation.characterNext = 1;
      RemovePathObstacle();
    }
    // Within a step of the goal on the re-planned path the walk is over: the character is no
    // longer turned (its actions walk it on) and its figures stay as they are.
    if (g_Navigation.characterReplanned && step > 0.0f && HorizontalDistance(at, kCharacterGoal) <= step) {
      g_Navigation.goalReached = true;
      g_Navigation.goalFrames = g_Navigation.pathFrames;
      g_Navigation.goalMesh = MeshIndexUnder(at);
      return;
    }
  }
  const mth::Vector3 target = CharacterHeading(at);
  const mth::Vector3 way = {target.x - at.x, target.y - at.y, 0.0f};
  if (std::hypot(way.x, way.y) <= 1e-6f) return;
  mth::Matrix44 turned = mth::Matrix44::Identity();
  turned.FromAxesYZ(mth::Normalize(way), {0.0f, 0.0f, 1.0f});
  character->SetGlobalRotation(turned, true, true);
}

void ReportCharacterPath() {
  if (g_Navigation.characterPath.empty()) return;
  ReportLine("character $k%08X's path: %u corner(s), length %.2f", kCharacterObject, g_Navigation.characterCorners,
             g_Navigation.characterPathLength);
  if (g_Navigation.obstaclePlaced)
    ReportLine("an obstacle patched the ground mesh: %u triangles before, %u after; the character re-planned: %s%u "
               "corner(s), length %.2f",
               g_Navigation.trianglesBeforeObstacle, g_Navigation.trianglesAfterObstacle, g_Navigation.characterReplanned ? "" : "not yet, ",
               g_Navigation.replannedCorners, g_Navigation.replannedLength);
  // The re-planned path beside the box it goes round (the walk follows it to the goal).
  if (g_Navigation.obstaclePlaced && g_Navigation.characterReplanned) {
    std::string points;
    char point[48];
    for (const mth::Vector3& p : g_Navigation.characterPath) {
      std::snprintf(point, sizeof(point), "%s(%.2f, %.2f)", points.empty() ? "" : " ", p.x, p.y);
      points += point;
    }
    ReportLine("the re-planned path round the obstacle's box grown by the agent radius, (%.2f, %.2f) to (%.2f, "
               "%.2f): %s",
               g_Navigation.grownBox[0], g_Navigation.grownBox[1], g_Navigation.grownBox[2], g_Navigation.grownBox[3],
               points.c_str());
    ReportLine("links rebuilt after the patch: %u", g_Navigation.rebuiltLinks);
  }
  if (g_Navigation.obstacleLeft)
    ReportLine("the obstacle left: the ground mesh has %u triangles, %s", g_Navigation.trianglesAfterLeaving,
               g_Navigation.groundStillCovered ? "some still covered" : "none covered");
  if (g_Navigation.obstacleLeft)
    ReportLine("the navigation meshes compacted %s: %u triangle slots before, %u after; %u vertices before, %u "
               "after; %s; their OBJ dump: %u lines, %u bytes",
               g_Navigation.groundCompacted ? "after the obstacle left" : "(refused)", g_Navigation.slotsBeforeCompaction,
               g_Navigation.slotsAfterCompaction, g_Navigation.verticesBeforeCompaction, g_Navigation.verticesAfterCompaction,
               g_Navigation.compactionRenumbered ? "renumbered" : "unchanged", g_Navigation.objLines, g_Navigation.objBytes);
}

// The sample's door: a multistate of two stages, shut (0) and open (1). No script native sets a
// multistate's stage, so the tour opens it through the navigation library's manager in the
// frame the load ends: the shut stage's mesh goes inactive, the open one's active, stitched to
// the ground along their tiles' common side.
constexpr u16 kSampleDoor = 1;

// The meshes of the multistate that are active.
std::vector<u64> ActiveStageMeshes(u16 id) {
  std::vector<u64> active;
  Tovar::NavMeshManager* meshes = Tovar::GetNavMeshManager();
  Tovar::NavMeshMultiStateManager* multiStates = meshes ? meshes->GetMultiStateManager() : nullptr;
  const Tovar::NavMeshMultiState* multiState = multiStates ? multiStates->FindMultiState(id) : nullptr;
  if (!multiState) return active;
  for (const Tovar::MeshList* list : multiState->stages)
    if (list)
      for (u64 mesh : list->meshes)
        if (Tovar::NavMesh* found = meshes->GetNavMeshById(mesh); found && found->IsActive()) active.push_back(mesh);
  return active;
}

void OpenSampleDoor() {
  Tovar::NavMeshManager* meshes = Tovar::GetNavMeshManager();
  if (!meshes || !meshes->HasMultiState(kSampleDoor) || !meshes->GetMultiStateCurrentStage(kSampleDoor, &g_Navigation.doorStageBefore))
    return;
  g_Navigation.doorActiveBefore = ActiveStageMeshes(kSampleDoor);
  const Tovar::MultiStateStage open{kSampleDoor, 1};
  g_Navigation.doorSwitched = meshes->SetMultiStateCurrentStage(&open);
  meshes->GetMultiStateCurrentStage(kSampleDoor, &g_Navigation.doorStageAfter);
  g_Navigation.doorActiveAfter = ActiveStageMeshes(kSampleDoor);
  for (u64 id : g_Navigation.doorActiveAfter)
    if (Tovar::NavMesh* mesh = meshes->GetNavMeshById(id)) g_Navigation.doorStitched += mesh->GetStitchedMeshIds().Count();
}

std::string MeshIdList(const std::vector<u64>& ids) {
  std::string list;
  char id[24];
  for (u64 mesh : ids) {
    std::snprintf(id, sizeof(id), "%s0x%08llX", list.empty() ? "" : ", ", static_cast<unsigned long long>(mesh));
    list += id;
  }
  return list.empty() ? "none" : list;
}

// The tile set of the sample's ground: its meshes, the pairs of them stitched (by the meshes'
// lists of stitched neighbours, which keep a pair of neighbouring tiles whose common side holds
// no common edge too) and the border edges linked into another mesh; then the door's switch.
void ReportTileSetAndDoor() {
  Tovar::NavMeshManager* meshes = Tovar::GetNavMeshManager();
  if (!meshes || g_Navigation.sampleNavigation.ids.empty()) return;
  Tovar::NavMesh* ground = meshes->GetNavMeshById(g_Navigation.sampleNavigation.ids[0]);
  if (ground && ground->IsInTileSet()) {
    const u32 id = static_cast<u32>(ground->GetTileSetId());
    const Tovar::NavMeshTileSet* tiles = meshes->GetTileSet(id);
    u32 stitched = 0, linked = 0, occupied = 0;
    for (u64 mesh : g_Navigation.sampleNavigation.ids) {
      Tovar::NavMesh* found = meshes->GetNavMeshById(mesh);
      if (!found || found->GetTileSetId() != static_cast<s32>(id)) continue;
      stitched += found->GetStitchedMeshIds().Count();
      for (u16 e = 0; e < found->GetBorderEdgeCount(); ++e) {
        const Tovar::BorderEdge* edge = found->GetBorderEdge(e);
        bool foreign = false;
        for (u32 link : edge->links) foreign = foreign || (link != Tovar::kNoTriangle && (link >> 16) != found->GetIndex());
        linked += !edge->released && foreign ? 1u : 0u;
      }
    }
    for (u32 t = 0; tiles && t < tiles->GetTileCount(); ++t)
      if (const Tovar::Array<u64>* tile = tiles->GetTile(static_cast<s32>(t)); tile && tile->Count()) ++occupied;
    ReportLine("tile set %u: %u meshes in %u of its %u tiles, %u stitched pair(s), border edges linked %u",
               id, tiles ? tiles->GetMeshCount() : 0u, occupied, tiles ? tiles->GetTileCount() : 0u, stitched / 2,
               linked);
  }
  if (g_Navigation.doorSwitched)
    ReportLine("multistate %u: stage %u \u2192 %u, meshes active %s \u2192 %s, the open stage stitched to %u mesh(es)",
               kSampleDoor, g_Navigation.doorStageBefore, g_Navigation.doorStageAfter,
               MeshIdList(g_Navigation.doorActiveBefore).c_str(), MeshIdList(g_Navigation.doorActiveAfter).c_str(),
               g_Navigation.doorStitched);
}

// A straight walk over the yard (the list's second mesh) between two of its points, and how
// far a path there could move sideways at the walk's middle (up to a half width of 3).
const Tovar::Vector4 kWalkFrom = {-20.0f, -24.0f, 0.0f, 0.0f};
const Tovar::Vector4 kWalkTo = {-8.0f, -24.0f, 0.0f, 0.0f};
constexpr f32 kWalkHalfWidth = 3.0f;

void ReportStraightWalk() {
  Tovar::NavMeshManager* meshes = Tovar::GetNavMeshManager();
  Tovar::Pathfinder* pathfinder = Tovar::GetPathfinder();
  if (!meshes || !pathfinder || g_Navigation.sampleNavigation.ids.size() < 2) return;
  const Tovar::Vector4 down = {0.0f, 0.0f, -1.0f, 0.0f};
  Tovar::PathRequest request;
  request.start = Tovar::NavLocation(kWalkFrom, down, 2.0f, 0.1f);
  request.end = Tovar::NavLocation(kWalkTo, down, 2.0f, 0.1f);
  Tovar::StraightWalkResult result;
  const bool clear = pathfinder->WalkStraight(request, &result);
  // The walk's two ends and its middle as path points, the middle with its sideways limits.
  Tovar::ClearancePoint ends[3];
  const Tovar::Vector4 middle = Tovar::Scale(Tovar::Add(kWalkFrom, kWalkTo), 0.5f);
  const Tovar::Vector4 places[3] = {kWalkFrom, middle, kWalkTo};
  for (u32 i = 0; i < 3; ++i) {
    if (!meshes->LocatePosition(Tovar::NavLocation(places[i], down, 2.0f, 0.1f), &ends[i], false)) return;
    ends[i].left = ends[i].right = ends[i].position;
  }
  pathfinder->ComputePointClearance(ends[0], ends[1], &ends[2], kWalkHalfWidth, 0xFF);
  const f32 left = std::hypot(ends[1].left.x - ends[1].position.x, ends[1].left.y - ends[1].position.y);
  const f32 right = std::hypot(ends[1].right.x - ends[1].position.x, ends[1].right.y - ends[1].position.y);
  ReportLine("straight walk from (%.0f, %.0f) to (%.0f, %.0f) over mesh %u: %s, clearance %.2f at its middle (%.2f "
             "to one side, %.2f to the other, of %.2f)",
             kWalkFrom.x, kWalkFrom.y, kWalkTo.x, kWalkTo.y, static_cast<unsigned>(result.sourceTriangle >> 16),
             clear ? "clear" : "blocked", std::min(left, right), left, right, kWalkHalfWidth);
}

// The walk to the goal, once it is over (or the run is).
void ReportCharacterWalk() {
  if (g_Navigation.characterPath.empty()) return;
  ReportLine("character $k%08X walked %.4f along its path by its actions, at most %.4f from it; %.4f s of frames "
             "since the path arrived",
             kCharacterObject, g_Navigation.characterWalked, g_Navigation.characterOff, g_Navigation.characterPathTime);
  if (g_Navigation.goalReached)
    ReportLine("the character reached its goal after %u frames, at most %.4f from its path, on mesh %u",
               g_Navigation.goalFrames, g_Navigation.characterOff, static_cast<unsigned>(g_Navigation.goalMesh));
  else
    ReportLine("the character has not reached its goal after %u frames", g_Navigation.pathFrames);
}

// Whether the character is on its way to its goal: its path query is out or its path is being
// walked.
bool CharacterWalking() {
  if (g_Navigation.goalReached || !g_Navigation.characterQuery) return false;
  return !g_Navigation.characterPath.empty() || g_Navigation.characterQuery->IsPending();
}

class NavigationTour final : public Tour {
 public:
  // The navigation mesh is in place before the world loads, so that the world's navigation
  // data registers its navlinks over it.
  void Request() override { LoadSampleNavigationMeshes(); }
  void OnLoad(WorldManager&, s32) override { OpenSampleDoor(); }
  void Frame(WorldManager& manager, s32 frame) override {
    if (frame >= LoadedFrame()) SteerCharacter(manager);
  }
  // The section's figures are taken with the world report; it is printed once the character's
  // walk to its goal is over, with the walk's figures.
  void Report(WorldManager&) override {
    LineCapture capture(g_Navigation.worldLines);
    ReportNavigationSection();
    ReportTileSetAndDoor();
    ReportStraightWalk();
    ReportNavigationLinks();
  }
  // Taken when the character stops walking, printed after the earlier tours' sections.
  bool ReportAtRest(s32, bool lastFrame) override {
    if (!m_Section.Taken()) {
      if (CharacterWalking() && !lastFrame) return false;
      m_Section.Hold([] {
        ReportSection("navigation");
        for (const std::string& line : g_Navigation.worldLines) ReportLine("%s", line.c_str());
        ReportCharacterWalk();
      });
    }
    if (!EarlierToursReportedAtRest(this) && !lastFrame) return false;
    m_Section.Print();
    return true;
  }

 private:
  HeldSections m_Section;
};

}  // namespace

Tour& NavigationTour() {
  static class NavigationTour tour;
  return tour;
}

}  // namespace tour
