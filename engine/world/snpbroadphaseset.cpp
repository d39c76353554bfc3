#include "engine/world/snpbroadphaseset.h"

#include <new>

namespace {
SnpBroadphaseSet* g_Set = nullptr;
}

bool SnpBroadphaseSet::Create(u32 count, const u32* capacities) {
  Release();
  if (count == 0 || count > kMaxBroadphases || !capacities) return false;
  g_Set = new SnpBroadphaseSet;
  if (!g_Set) return false;
  g_Set->m_Count = count;
  for (u32 i = 0; i < count; ++i) g_Set->m_Capacities[i] = capacities[i];
  return true;
}

void SnpBroadphaseSet::Release() {
  delete g_Set;
  g_Set = nullptr;
}

SnpBroadphaseSet* SnpBroadphaseSet::Get() { return g_Set; }

// The broadphases come with the collision types; until then there is nothing to update.
void SnpBroadphaseSet::Update() {}
