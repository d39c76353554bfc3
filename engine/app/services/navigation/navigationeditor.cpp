/*
 * Binds engine objects to library actors and keeps two tables of them: the editor's own
 * m_Instances and the navigation service's Instances(). An instance is registered with the library
 * before it enters a table, and is unregistered before it is deleted. Lookups by object try the
 * editor's table first. m_Meshes records the ids of meshes that HoldMeshes has taken out of the
 * library, so the availability and unload calls ask it before the mesh manager. The navigation
 * service and the library's managers may be null, and the methods test for that before using them.
 */
#include "engine/app/services/navigation/navigationeditor.h"

#include <cstdio>
#include <new>

#include "engine/app/services/navigation/meshinstance.h"
#include "engine/app/services/navigation/meshlist.h"
#include "engine/base/modules/classmanager.h"
#include "engine/base/jobs/jobscheduler.h"
#include "engine/types/nav/navobstacle.h"
#include "tovar/actor.h"
#include "tovar/navmesh.h"
#include "tovar/navmeshmanager.h"
#include "tovar/pathfinder.h"
#include "tovar/tovar.h"

namespace navigation {

com::ClassRecord EditorImplementation::s_ClassRecord = {
    "navigation::EditorImplementation", &EditorImplementation::Create, sizeof(EditorImplementation), nullptr, nullptr,
    nullptr};
// Objects of one source file are initialized in order of definition, so the link must stay below
// the record it refers to.
static com::ClassRecordLink s_EditorLink(EditorImplementation::s_ClassRecord);

com::Interface* EditorImplementation::Create(void* memory) {
  // Given memory must be large enough for the size in the class record; without it the object
  // comes from the heap, and the result is null when that is exhausted.
  return memory ? new (memory) EditorImplementation() : new (std::nothrow) EditorImplementation();
}

// When no service is published the cast keeps the null, and the editor then runs without a
// navigation service.
EditorImplementation::EditorImplementation()
    : EditorImplementation(static_cast<Implementation*>(com::FindService("navigation::Interface"))) {}

EditorImplementation::EditorImplementation(Implementation* navigation) : m_Navigation(navigation) {
  // The empty function discards the library's log messages.
  Tovar::SetLogCallback([](u32, const char*) {});
  Tovar::SetReportCallback(&ReportAssertion);
  if (Tovar::NavMeshManager* manager = Tovar::GetNavMeshManager()) manager->SetEventHandler(nullptr);
}

EditorImplementation::~EditorImplementation() {
  // The editor made every instance of both tables: the library forgets them, then they go.
  std::map<GameObject*, MeshInstance*> all = m_Instances;
  if (m_Navigation) {
    // insert leaves keys that are already there alone, so an object listed in both tables by
    // AddEditorInstance appears once and its instance is deleted once.
    all.insert(m_Navigation->Instances().begin(), m_Navigation->Instances().end());
    m_Navigation->Instances().clear();
  }
  Tovar::ActorManager* actors = Tovar::GetActorManager();
  for (auto& [object, instance] : all) {
    // The pointer is compared as well as the id, because the id may be unknown to the library or
    // belong to a different actor.
    if (actors && actors->FindActor(instance->GetId()) == instance) actors->UnregisterActor(instance, false);
    delete instance;
  }
}

s32 EditorImplementation::ReportAssertion(const char* condition, const char* message, const char* file, s32 line) {
  char text[2048];
  std::snprintf(text, sizeof(text), "ASSERT FAILED %s in %s at %d \n\n%s\n\n", condition ? condition : "",
                file ? file : "", line, message ? message : "");
  return 2;
}

bool EditorImplementation::LoadMeshList(StreamReader& reader, Array<u64>* ids) {
  return navigation::LoadMeshList(reader, ids);
}

bool EditorImplementation::IsMeshAvailable(u64 id) {
  // HoldMeshes destroys the library's copy, so a held mesh has to be answered for before the
  // manager is asked.
  if (m_Meshes.count(id)) return true;
  Tovar::NavMeshManager* manager = Tovar::GetNavMeshManager();
  Tovar::NavMesh* mesh = manager ? manager->GetNavMeshById(id) : nullptr;
  if (!mesh) return false;
  const s32 owner = mesh->GetActorId();
  Tovar::ActorManager* actors = Tovar::GetActorManager();
  // Owner -1 means the mesh belongs to no actor. An owned mesh counts as available only while its
  // actor is registered.
  if (owner != -1 && (!actors || !actors->IsActorRegistered(static_cast<u32>(owner)))) return false;
  return true;
}

bool EditorImplementation::UnloadMeshes(const Array<u64>& ids) {
  Tovar::NavMeshManager* manager = Tovar::GetNavMeshManager();
  bool allDestroyed = true;
  for (u32 i = 0; i < ids.Count(); ++i) {
    auto held = m_Meshes.find(ids[i]);
    if (held != m_Meshes.end()) {
      // A held mesh has already left the library, so dropping the entry is enough. This goes on
      // after a failure: with ids A, B, C, where only B is held and A fails, B is still dropped
      // but C is not tried.
      m_Meshes.erase(held);
    } else if (allDestroyed) {
      allDestroyed = manager && manager->DestroyNavMesh(ids[i], true);
    }
  }
  return allDestroyed;
}

void EditorImplementation::ProcessPathRequests() {
  if (Tovar::Pathfinder* pathfinder = Tovar::GetPathfinder()) pathfinder->ProcessRequests(kPathRequestBudget);
}

void EditorImplementation::FrameJob(JobFrame* frame) {
  // QueueFrameJob stored the editor's address in the user word, so the editor must outlive a
  // queued job.
  reinterpret_cast<EditorImplementation*>(frame->desc->userWord)->ProcessPathRequests();
  frame->result = 1;
}

void EditorImplementation::QueueFrameJob() {
  JobList* list = JobScheduler::GetMainList();
  if (!list) return;
  JobDesc* desc = JobScheduler::AllocFrameJobDesc();
  if (!desc) return;
  desc->Init(&FrameJob, 0, 0, 0, 0, kFrameJobStack, reinterpret_cast<Keel::uptr>(this));
  // A full list takes no job: the requests are served here instead.
  if (!list->PushJob(desc)) {
    ProcessPathRequests();
    return;
  }
  list->Kick();
}

MeshInstance* EditorImplementation::FindInstance(GameObject* object) {
  auto it = m_Instances.find(object);
  if (it != m_Instances.end()) return it->second;
  if (!m_Navigation) return nullptr;
  auto nav = m_Navigation->Instances().find(object);
  return nav == m_Navigation->Instances().end() ? nullptr : nav->second;
}

void EditorImplementation::HoldMeshes(const Array<u64>& ids, GameObject* object) {
  Tovar::NavMeshManager* manager = Tovar::GetNavMeshManager();
  if (!manager) return;
  auto known = m_Instances.find(object);
  // May stay null for an object without an editor instance; then only meshes without an owner are
  // taken.
  MeshInstance* instance = known == m_Instances.end() ? nullptr : known->second;
  for (u32 i = 0; i < ids.Count(); ++i) {
    Tovar::NavMesh* mesh = manager->GetNavMeshById(ids[i]);
    if (!mesh) continue;
    const s32 owner = mesh->GetActorId();
    // With instance id 7, meshes of owner -1 or 7 are taken and a mesh of owner 3 is left in
    // place.
    if (owner != -1 && !(instance && owner == static_cast<s32>(instance->GetId()))) continue;
    m_Meshes[ids[i]] = instance;
    manager->DestroyNavMesh(ids[i], true);
  }
}

MeshInstance* EditorImplementation::MakeInstance(u32 id, GameObject* object, NavObstacle* obstacle) {
  Tovar::ActorManager* actors = Tovar::GetActorManager();
  // Ids must be unique among the library's actors, so one in use is refused before anything is
  // allocated.
  if (!actors || actors->FindActor(id)) return nullptr;
  auto* instance = new (std::nothrow) MeshInstance(id, ObjectInstanceFlags(object), object, obstacle);
  if (!instance) return nullptr;
  // The instance is still owned here when registration is refused, so it is deleted before
  // returning.
  if (!actors->RegisterActor(instance)) {
    delete instance;
    return nullptr;
  }
  return instance;
}

u32 EditorImplementation::AddObjectInstance(GameObject* object, NavObstacle* obstacle) {
  if (!object || !m_Navigation) return 0;
  // An obstacle's id takes precedence over the object's, and it is used as it is even when it is
  // 0.
  u32 id = obstacle ? obstacle->GetId() : ObjectInstanceId(object);
  // Objects without a key take a number of the editor's running count.
  if (id == 0 && !obstacle) id = m_NextInstanceId++;
  MeshInstance* instance = MakeInstance(id, object, obstacle);
  if (!instance) return 0;
  // Only the service's table gets this instance. Methods that search m_Instances alone, such as
  // AssignMeshesToInstance, do not find it.
  m_Navigation->Instances()[object] = instance;
  instance->Refresh();
  return 1;
}

void EditorImplementation::RemoveObjectInstance(GameObject* object, bool destroyMeshes) {
  if (!m_Navigation) return;
  auto it = m_Navigation->Instances().find(object);
  if (it == m_Navigation->Instances().end()) return;
  MeshInstance* instance = it->second;
  // Dynamic operations run while the actor is still registered. The iterator is used again below,
  // so this call must not change the instance table.
  m_Navigation->ProcessDynamicOperations(kRemovalBudget, false);
  if (Tovar::ActorManager* actors = Tovar::GetActorManager()) actors->UnregisterActor(instance, destroyMeshes);
  m_Navigation->Instances().erase(it);
  // An instance made by AddEditorInstance is in both tables, and an entry left here would point to
  // freed memory.
  m_Instances.erase(object);
  delete instance;
}

bool EditorImplementation::GetMeshesOfKey(GameObject* holder, Array<u64>* ids) {
  Tovar::NavMeshManager* manager = Tovar::GetNavMeshManager();
  // The key of a holder with an instance is that instance's id.
  MeshInstance* instance = FindInstance(holder);
  const s32 key = static_cast<s32>(instance ? instance->GetId() : ObjectInstanceId(holder));
  if (!manager || !manager->HasNavMeshWithKey(key)) return false;
  // Without ids the call is a plain test; with it the mesh ids are appended after whatever the
  // array already holds.
  if (ids) {
    Tovar::Array<Tovar::NavMesh*> meshes;
    manager->CollectNavMeshesByKey(key, meshes);
    for (u32 i = 0; i < meshes.Count(); ++i) ids->Append(meshes[i]->GetId());
  }
  return true;
}

void EditorImplementation::RefreshInstanceFlags(GameObject* object) {
  if (MeshInstance* instance = FindInstance(object)) instance->RefreshFlags();
}

void EditorImplementation::RefreshInstance(GameObject* object) {
  if (MeshInstance* instance = FindInstance(object)) instance->Refresh();
}

void EditorImplementation::SetInstanceTransform(GameObject* object, const mth::Matrix44& transform) {
  if (MeshInstance* instance = FindInstance(object)) instance->SetEngineTransform(transform);
}

void EditorImplementation::ProcessDynamicOperations(f32 seconds, u32 flag) {
  if (m_Navigation) m_Navigation->ProcessDynamicOperations(seconds, flag != 0);
}

namespace {
// Walks the border-edge chains of the meshes, recording each border-edge id and handing it
// to the action.
class Collector : public Tovar::BorderEdgeChainVisitor {
 public:
  Collector(u32 value, EditorImplementation::VisitAction action) : m_Value(value), m_Action(action) {}
  void Reserve(u32 capacity) { visited.Reserve(capacity, 0, true); }
  void Begin(Tovar::NavMesh*) override {}
  void BeginChain(u32) override {}
  void Visit(Tovar::NavMesh*, u32 id, Tovar::BorderEdge*, u32*) override {
    // The id is recorded even when no action is set.
    visited.PushBack(id);
    if (m_Action) m_Action(m_Value, id);
  }
  void EndChain(u32) override {}
  bool End() override { return true; }

 private:
  u32 m_Value;
  EditorImplementation::VisitAction m_Action;
};
}  // namespace

void EditorImplementation::Visit(u32 value, VisitAction action) {
  Tovar::NavMeshManager* manager = Tovar::GetNavMeshManager();
  if (!manager) return;
  // The collector lives on the stack for this one walk, and the ids it recorded go with it.
  Collector collector(value, action);
  collector.Reserve(kVisitCapacity);
  manager->VisitBorderEdges(&collector);
}

void EditorImplementation::VisitMeshesA(u32 value) { Visit(value, m_ActionA); }
void EditorImplementation::VisitMeshesB(u32 value) { Visit(value, m_ActionB); }

void EditorImplementation::SetEventHandler(EventHandler* handler) {
  m_EventHandler = handler;
  if (Tovar::NavMeshManager* manager = Tovar::GetNavMeshManager())
    manager->SetEventHandler(handler ? handler->GetLibraryHandler() : nullptr);
}

u32 EditorImplementation::AddEditorInstance(GameObject* object) {
  if (!object) return 0;
  if (m_Instances.count(object)) return 1;
  MeshInstance* instance = MakeInstance(m_NextInstanceId, object);
  if (!instance) return 0;
  // The number is used up only once the instance is registered, so a failed call leaves the count
  // as it was.
  ++m_NextInstanceId;
  m_Instances[object] = instance;
  // Sharing the pointer lets the service's table find the instance too, so each removal has to
  // clear both tables.
  if (m_Navigation) m_Navigation->Instances()[object] = instance;
  instance->Refresh();
  return 1;
}

u32 EditorImplementation::RemoveEditorInstance(GameObject* object) {
  auto it = m_Instances.find(object);
  if (it == m_Instances.end()) return 0;
  MeshInstance* instance = it->second;
  m_Instances.erase(it);
  if (m_Navigation) m_Navigation->Instances().erase(object);
  // Passing false asks the library not to destroy the instance's meshes along with the actor.
  if (Tovar::ActorManager* actors = Tovar::GetActorManager()) actors->UnregisterActor(instance, false);
  delete instance;
  return 1;
}

void EditorImplementation::AssignMeshesToInstance(const Array<u64>& ids, GameObject* object) {
  auto known = m_Instances.find(object);
  Tovar::NavMeshManager* manager = Tovar::GetNavMeshManager();
  // Only instances in the editor's own table can be given meshes here; releasing also accepts
  // those of the service.
  if (known == m_Instances.end() || !manager) return;
  for (u32 i = 0; i < ids.Count(); ++i) {
    Tovar::NavMesh* mesh = manager->GetNavMeshById(ids[i]);
    // Ownership is never taken from another actor: a mesh must have owner -1 and be outside a tile
    // set.
    if (!mesh || mesh->IsInTileSet() || mesh->GetActorId() != -1) continue;
    manager->SetNavMeshOwner(mesh->GetIndex(), known->second);
  }
}

void EditorImplementation::ReleaseMeshesOfInstance(const Array<u64>& ids, GameObject* object) {
  MeshInstance* instance = FindInstance(object);
  Tovar::NavMeshManager* manager = Tovar::GetNavMeshManager();
  if (!instance || !manager) return;
  for (u32 i = 0; i < ids.Count(); ++i) {
    Tovar::NavMesh* mesh = manager->GetNavMeshById(ids[i]);
    // Ids of meshes that belong to another actor are passed over, so a list that is out of date
    // cannot strip them of their owner.
    if (mesh && mesh->GetActorId() == static_cast<s32>(instance->GetId()))
      manager->SetNavMeshOwner(mesh->GetIndex(), -1);
  }
}

u32 EditorImplementation::AddNavLink(const LinkDescriptor& descriptor) {
  return m_Navigation ? m_Navigation->AddNavLink(descriptor) : 0;
}

u32 EditorImplementation::RemoveNavLink(u64 clientId) { return m_Navigation ? m_Navigation->RemoveNavLink(clientId) : 0; }

}  // namespace navigation
