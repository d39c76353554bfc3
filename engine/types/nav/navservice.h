// What the navigation types ask of the engine's navigation service: the editor service's
// operations under the names the types use, with listeners and obstacles standing for the
// engine objects the service binds. The application installs its implementation at start-up
// (engine/app/services/navigation/navtypeservice.*); without one the types keep their data
// and call nothing. Main thread.
#pragma once

#include "engine/base/containers/array.h"
#include "engine/base/math/matrix.h"
#include "engine/types/nav/navmodifier.h"

class StreamReader;
class NavObstacle;

class NavService {
 public:
  virtual ~NavService() = default;
  // A u16 mesh count and a u16 version (below 3: failure), then that many meshes created from
  // the stream, each mesh's id appended to ids; false on failure.
  virtual bool ReadNavMeshes(StreamReader& reader, Array<u64>* ids) = 0;
  // Takes the mesh into use; false when it cannot be used.
  virtual bool AcquireNavMesh(u64 id) = 0;
  virtual void ReleaseNavMeshes(const Array<u64>& ids) = 0;
  virtual void BindMeshes(const Array<u64>& ids, NavMeshListener* listener) = 0;
  // Place the meshes with the listener's transform, or at the world origin; true on success.
  virtual bool AttachMeshesToListener(const Array<u64>& ids, NavMeshListener* listener) = 0;
  virtual bool AttachMeshesToWorld(const Array<u64>& ids, NavMeshListener* listener) = 0;
  virtual void AddListener(NavMeshListener* listener) = 0;
  virtual void RemoveListener(NavMeshListener* listener) = 0;
  // Moves what is registered for the listener or the obstacle to the new world matrix.
  virtual void SetListenerTransform(NavMeshListener* listener, const mth::Matrix44& m) = 0;
  virtual void SetListenerTransform(NavObstacle* obstacle, const mth::Matrix44& m) = 0;
  // A non-zero handle, or 0 when the obstacle's id is taken or registration fails.
  virtual u32 RegisterObstacle(NavObstacle* obstacle) = 0;
  // Removes the obstacle (and, with flag, its mesh patches).
  virtual void UnregisterObstacle(NavObstacle* obstacle, bool flag) = 0;
  // False when no mesh is keyed by the obstacle's id; otherwise appends those meshes' ids.
  virtual bool GetObstaclePatches(NavObstacle* obstacle, Array<u64>* ids) = 0;
  // Runs the queued dynamic mesh operations within the time budget.
  virtual void ProcessDynamicUpdates(f32 seconds, u32 flag) = 0;
  virtual u32 AddNavLink(const NavModifier::NavLinkRecord& record) = 0;
  virtual void SetLinkProbe(NavLinkProber* prober) = 0;
  // Sets (enable) or clears bit 0 of the state word of the navlink with that 64-bit id; 0 when
  // no such link exists.
  virtual u32 EnableNavLink(u32 idLow, u32 idHigh, u32 enable) = 0;
};

void SetNavService(NavService* service);
NavService* GetNavService();
