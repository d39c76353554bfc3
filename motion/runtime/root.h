// The root module "Motion": it builds the module tree that creates the library's
// services in a fixed order, and keeps the registries of worlds, body groups,
// materials and triangle meshes, each under its own lock (objects of the four kinds
// may come and go on any thread). Each registered object keeps its position in its
// registry; removal moves the last entry into the gap.
#pragma once

#include <atomic>

#include "keel/thread/criticalsection.h"
#include "motion/runtime/arrays.h"
#include "motion/runtime/module.h"
#include "motion/runtime/service.h"
#include "motion/runtime/sharedobject.h"

namespace Motion {

class ChunkReader;

// A world or body group as the root's registries see it: its registry position and
// its deleting destructor, through which the root destroys what is left at shutdown
// (the object removes itself from the registry).
class RegistryMember {
 public:
  virtual ~RegistryMember() = default;
  s32 registryIndex = -1;
};

class Root final : public Module, public Service {
 public:
  using Module::operator new;
  using Module::operator delete;

  // Builds the module tree; a module that could not be made marks the start-up as
  // failed.
  Root();
  // Destroys the remaining worlds and body groups (last first), force-releases the
  // remaining materials and meshes whatever holds them, runs the Stop and Shutdown
  // passes and destroys the tree.
  ~Root() override;

  // The Initialize pass (also the root's Service::Initialize).
  void Initialize() override { Module::Initialize(); }
  // False when the registry could not grow (the object stays unregistered).
  bool AddWorld(RegistryMember* world);
  bool AddBodyGroup(RegistryMember* group);
  bool AddMaterial(SharedObject* material);
  bool AddMesh(SharedObject* mesh);
  // Nothing for an object the registry does not hold.
  void RemoveWorld(RegistryMember* world);
  void RemoveBodyGroup(RegistryMember* group);
  void RemoveMaterial(SharedObject* material);
  void RemoveMesh(SharedObject* mesh);

  // Reads a whole scene from the reader (the counts chunk 0x0601, then the meshes,
  // materials, body groups, bodies, shapes, joints, islands, contact pairs and worlds it
  // counts), resolves the references and links the worlds (the broad phase only when
  // *broadPhaseFlag is nonzero). An object kind that cannot be made stops the load with
  // the reader's failed flag; new objects take the registry positions after the current
  // ones.
  void LoadScene(ChunkReader& reader, const u8* broadPhaseFlag);

  u32 serial;  // drawn from the library's serial counter
  PtrArray<RegistryMember> worlds;
  PtrArray<RegistryMember> bodyGroups;
  PtrArray<SharedObject> materials;
  PtrArray<SharedObject> meshes;
  Keel::CriticalSection worldLock;
  Keel::CriticalSection bodyGroupLock;
  Keel::CriticalSection materialLock;
  Keel::CriticalSection meshLock;
  Keel::CriticalSection spareLock;  // taken by no operation

 private:
  template <class T>
  static bool Add(PtrArray<T>& registry, Keel::CriticalSection& lock, T* object);
  template <class T>
  static void Remove(PtrArray<T>& registry, Keel::CriticalSection& lock, T* object);
};

// The library's serial counter: contact pairs, trigger pairs and the solver object registry draw
// from it too. Never reset.
u32 NextSerial();

extern Root* g_Root;

}  // namespace Motion
