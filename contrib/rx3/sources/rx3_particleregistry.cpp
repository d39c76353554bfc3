/*
 * Holds the single particle registry behind a file-local pointer: Create makes it on first use and
 * answers the same one afterwards, and Destroy empties its groups before freeing it.
 */
#include "contrib/rx3/sources/rx3_particleregistry.h"

#include "contrib/rx3/sources/core/rx3_renderer.h"

namespace {

RX3_ParticleRegistry* g_ParticleRegistry = nullptr;

}  // namespace

RX3_ParticleRegistry* RX3_ParticleRegistry::Get() { return g_ParticleRegistry; }

RX3_ParticleRegistry* RX3_ParticleRegistry::Create() {
  if (!g_ParticleRegistry) g_ParticleRegistry = new RX3_ParticleRegistry();
  return g_ParticleRegistry;
}

void RX3_ParticleRegistry::Destroy() {
  // Groups go first because deleting the registry alone would free the lists without calling the
  // members' destroy functions.
  if (g_ParticleRegistry) g_ParticleRegistry->DeleteGroups();
  delete g_ParticleRegistry;
  g_ParticleRegistry = nullptr;
}

void RX3_ParticleRegistry::AddFrameTime(f32 seconds) {
  // A separate load and store, not one atomic addition: with two advancing threads an increment
  // could be lost, so only one may call this.
  m_Clock.store(m_Clock.load(std::memory_order_relaxed) + seconds, std::memory_order_relaxed);
}

u32 RX3_ParticleRegistry::AddGroup() {
  m_Groups.emplace_back();
  return static_cast<u32>(m_Groups.size() - 1);
}

bool RX3_ParticleRegistry::AddMember(u32 group, void* member, DestroyFunction destroy) {
  if (group >= m_Groups.size() || !member) return false;
  m_Groups[group].push_back({member, destroy});
  return true;
}

void RX3_ParticleRegistry::DeleteGroups() {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  if (renderer) renderer->LockRenderer();
  for (std::vector<Member>& group : m_Groups)
    for (const Member& member : group)
      if (member.destroy) member.destroy(member.object);
  m_Groups.clear();
  if (renderer) renderer->UnlockRenderer();
}
