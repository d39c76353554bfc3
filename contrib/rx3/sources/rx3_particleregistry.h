// The particle registry: groups of particle members (emitters and the objects they own)
// that the particle code registers, and the registry's clock, which the engine frames
// advance by their frame time. One registry lives as long as the renderer.
// Threads: groups are made, filled and deleted under the renderer lock; the clock is
// advanced by the thread that draws the frame and read by any thread.
#pragma once

#include <atomic>
#include <vector>

#include "keel/core/types.h"

class RX3_ParticleRegistry {
 public:
  // Frees one member; called once for each member when its group is deleted.
  using DestroyFunction = void (*)(void* member);

  // The registry, or null before the renderer makes it and after it is gone.
  static RX3_ParticleRegistry* Get();
  static RX3_ParticleRegistry* Create();
  static void Destroy();

  // Adds an engine frame's time (seconds) to the clock.
  void AddFrameTime(f32 seconds);
  f64 GetClock() const { return m_Clock.load(std::memory_order_relaxed); }

  // A new empty group; answers its index.
  u32 AddGroup();
  // False for a group that does not exist or a null member.
  bool AddMember(u32 group, void* member, DestroyFunction destroy);
  u32 GetGroupCount() const { return static_cast<u32>(m_Groups.size()); }
  u32 GetMemberCount(u32 group) const { return group < m_Groups.size() ? static_cast<u32>(m_Groups[group].size()) : 0; }

  // Under the renderer lock: destroys every member of every group, in order, frees the
  // groups and leaves none.
  void DeleteGroups();

 private:
  struct Member {
    void* object;
    DestroyFunction destroy;
  };
  std::atomic<f64> m_Clock{0.0};
  std::vector<std::vector<Member>> m_Groups;
};
