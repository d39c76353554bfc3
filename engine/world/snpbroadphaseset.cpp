#include "engine/world/snpbroadphaseset.h"

#include <new>

#include "engine/world/snpbroadphase.h"

namespace {
SnpBroadphaseSet* g_Set = nullptr;
}

bool SnpBroadphaseSet::Create(u32 count, const u32* capacities) {
  Release();
  if (count == 0 || count > kMaxBroadphases || !capacities) return false;
  auto* set = new SnpBroadphaseSet;
  if (!set) return false;
  g_Set = set;
  for (u32 i = 0; i < count; ++i) {
    set->m_Capacities[i] = capacities[i];
    auto* broadphase = new SnpBroadphase;
    // Two end points per proxy; Init bounds the capacity.
    const u32 endPoints = capacities[i] >= 0x8000u ? 0xFFFFu : capacities[i] * 2;
    const u32 mode = i == 0 ? SnpBroadphase::kIncremental : SnpBroadphase::kFullSort;
    if (!broadphase || !broadphase->Init(i, true, true, true, endPoints, mode)) {
      delete broadphase;
      Release();
      return false;
    }
    set->m_Broadphases[i] = broadphase;
    set->m_Count = i + 1;
  }
  return true;
}

void SnpBroadphaseSet::Release() {
  if (!g_Set) return;
  for (SnpBroadphase*& broadphase : g_Set->m_Broadphases) {
    delete broadphase;
    broadphase = nullptr;
  }
  delete g_Set;
  g_Set = nullptr;
}

SnpBroadphaseSet* SnpBroadphaseSet::Get() { return g_Set; }

SnpBroadphase* SnpBroadphaseSet::First() { return g_Set ? g_Set->At(0) : nullptr; }

void SnpBroadphaseSet::Update() {
  for (u32 i = 0; i < m_Count; ++i) {
    SnpBroadphase* broadphase = m_Broadphases[i];
    if (broadphase->Parked().Count() > SnpBroadphase::kMaxParked) broadphase->DestroyParked(1);
    if (broadphase->Mode() == SnpBroadphase::kFullSort) broadphase->FullUpdate();
  }
}
