// The navigation types' service over the engine's two navigation services: each operation the
// NAV and NMOB types ask for is one of the editor service's slots. A NAV listener stands for
// its anchor object (without anchor there is no instance and the meshes stay unowned at the
// origin); an obstacle for its owner object, under the obstacle's id. Main thread.
#pragma once

#include "engine/types/nav/navservice.h"

namespace navigation {

class EditorImplementation;
class Implementation;

class TypeService final : public NavService {
 public:
  // Null services: the published ones, looked up at each call.
  TypeService(EditorImplementation* editor = nullptr, Implementation* navigation = nullptr)
      : m_Editor(editor), m_Navigation(navigation) {}

  bool ReadNavMeshes(StreamReader& reader, Array<u64>* ids) override;
  bool AcquireNavMesh(u64 id) override;
  void ReleaseNavMeshes(const Array<u64>& ids) override;
  void BindMeshes(const Array<u64>& ids, NavMeshListener* listener) override;
  bool AttachMeshesToListener(const Array<u64>& ids, NavMeshListener* listener) override;
  bool AttachMeshesToWorld(const Array<u64>& ids, NavMeshListener* listener) override;
  void AddListener(NavMeshListener* listener) override;
  void RemoveListener(NavMeshListener* listener) override;
  void SetListenerTransform(NavMeshListener* listener, const mth::Matrix44& m) override;
  void SetListenerTransform(NavObstacle* obstacle, const mth::Matrix44& m) override;
  u32 RegisterObstacle(NavObstacle* obstacle) override;
  void UnregisterObstacle(NavObstacle* obstacle, bool flag) override;
  bool GetObstaclePatches(NavObstacle* obstacle, Array<u64>* ids) override;
  void ProcessDynamicUpdates(f32 seconds, u32 flag) override;
  u32 AddNavLink(const NavModifier::NavLinkRecord& record) override;
  void SetLinkProbe(NavLinkProber* prober) override;
  u32 EnableNavLink(u32 idLow, u32 idHigh, u32 enable) override;

 private:
  EditorImplementation* Editor() const;
  Implementation* Navigation() const;

  EditorImplementation* m_Editor;
  Implementation* m_Navigation;
};

// The service the program installs for the navigation types.
TypeService& GetTypeService();

}  // namespace navigation
