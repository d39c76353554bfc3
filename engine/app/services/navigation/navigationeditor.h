// The navigation editor service "navigation::EditorInterface": which meshes and mesh
// instances exist. It binds engine objects to library actors (MeshInstance), loads,
// holds and unloads meshes, gives meshes to instances and takes them back, forwards
// world changes and runs the library's path requests once per frame as a job.
// Main thread, except ProcessPathRequests, which the frame job runs on its worker.
#pragma once

#include <map>

#include "engine/app/services/navigation/navigationservice.h"
#include "engine/base/math/matrix.h"

struct JobFrame;

namespace Tovar {
class NavMeshEventHandler;
}

class StreamReader;
class NavLinkProber;
class NavObstacle;

namespace navigation {

// The navigation engine types' event handler; its library part receives the mesh
// manager's events.
class EventHandler {
 public:
  virtual ~EventHandler() = default;
  virtual Tovar::NavMeshEventHandler* GetLibraryHandler() = 0;
};

class EditorImplementation : public com::Interface {
 public:
  static com::ClassRecord s_ClassRecord;
  static com::Interface* Create(void* memory);
  static constexpr u32 kVersion = 23;
  static constexpr u32 kFrameJobStack = 0x2000;
  static constexpr f32 kPathRequestBudget = 0.001f;  // seconds per frame
  static constexpr f32 kRemovalBudget = 1.0f;        // seconds of dynamic operations before a removal
  static constexpr u32 kVisitCapacity = 100;

  // What the visits of slots 17 and 18 do with each item a mesh reports.
  using VisitAction = void (*)(u32 value, u32 item);

  // Takes the published navigation service.
  EditorImplementation();
  // Installs the library's hooks and removes its event handler.
  explicit EditorImplementation(Implementation* navigation);
  ~EditorImplementation() override;
  EditorImplementation(const EditorImplementation&) = delete;
  EditorImplementation& operator=(const EditorImplementation&) = delete;

  u32 GetInterfaceVersion() const override { return kVersion; }
  com::ClassRecord* GetClassRecord() const override { return &s_ClassRecord; }
  virtual bool LoadMeshList(StreamReader& reader, Array<u64>* ids);                       // 3
  virtual bool IsMeshAvailable(u64 id);                                                   // 4
  // True when every destruction succeeded; destroying stops after the first failure.
  virtual bool UnloadMeshes(const Array<u64>& ids);                                       // 5
  virtual void ProcessPathRequests();                                                     // 6
  // Queues one job running ProcessPathRequests on the engine's job list; nothing when
  // the calling thread's job pool is empty.
  virtual void QueueFrameJob();                                                           // 7
  virtual void HoldMeshes(const Array<u64>& ids, GameObject* object);                     // 8
  virtual void Reserved9() {}                                                             // 9
  // 0 when the library knows an actor with the object's id or the registration fails. With an
  // obstacle the instance goes under the obstacle's id and takes its box, matrix and activity.
  virtual u32 AddObjectInstance(GameObject* object, NavObstacle* obstacle = nullptr);     // 10
  virtual void RemoveObjectInstance(GameObject* object, bool destroyMeshes);              // 11
  virtual bool GetMeshesOfKey(GameObject* holder, Array<u64>* ids);                       // 12
  virtual void RefreshInstanceFlags(GameObject* object);                                  // 13
  virtual void RefreshInstance(GameObject* object);                                       // 14
  virtual void SetInstanceTransform(GameObject* object, const mth::Matrix44& transform);  // 15
  virtual void ProcessDynamicOperations(f32 seconds, u32 flag);                           // 16
  virtual void VisitMeshesA(u32 value);                                                   // 17
  virtual void VisitMeshesB(u32 value);                                                   // 18
  virtual void SetEventHandler(EventHandler* handler);                                    // 19
  // Instances numbered 1, 2, ...; 1 when the object already has one.
  virtual u32 AddEditorInstance(GameObject* object);                                      // 20
  virtual u32 RemoveEditorInstance(GameObject* object);                                   // 21
  virtual void AssignMeshesToInstance(const Array<u64>& ids, GameObject* object);         // 22
  virtual void ReleaseMeshesOfInstance(const Array<u64>& ids, GameObject* object);        // 23
  virtual u32 AddNavLink(const LinkDescriptor& descriptor);                               // 24
  virtual u32 RemoveNavLink(u64 clientId);                                                // 25

  void SetVisitActions(VisitAction a, VisitAction b) {
    m_ActionA = a;
    m_ActionB = b;
  }
  EventHandler* GetEventHandler() const { return m_EventHandler; }
  // The link clearance probe the NAV type installs; the editor only keeps it.
  void SetLinkProbe(NavLinkProber* prober) { m_LinkProbe = prober; }
  NavLinkProber* GetLinkProbe() const { return m_LinkProbe; }
  bool HoldsMesh(u64 id) const { return m_Meshes.count(id) != 0; }
  // The report callback the library is given: formats the report and answers 2.
  static s32 ReportAssertion(const char* condition, const char* message, const char* file, s32 line);

 private:
  static void FrameJob(JobFrame* frame);
  // The instance of an object: the editor's, else the navigation service's; or null.
  MeshInstance* FindInstance(GameObject* object);
  MeshInstance* MakeInstance(u32 id, GameObject* object, NavObstacle* obstacle = nullptr);
  void Visit(u32 value, VisitAction action);

  std::map<u64, MeshInstance*> m_Meshes;             // meshes the editor holds
  std::map<GameObject*, MeshInstance*> m_Instances;  // the editor's instances
  Implementation* m_Navigation;
  EventHandler* m_EventHandler = nullptr;
  NavLinkProber* m_LinkProbe = nullptr;
  u32 m_NextInstanceId = 1;
  VisitAction m_ActionA = nullptr;
  VisitAction m_ActionB = nullptr;
};

}  // namespace navigation
