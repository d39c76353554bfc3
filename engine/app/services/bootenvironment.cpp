#include "engine/app/services/bootenvironment.h"

#include <new>

#include "engine/app/services/steamplatform.h"

namespace bootEnvironment {

namespace {
RegionStore g_RegionStore = nullptr;
com::ClassRecordLink s_Link(Implementation::s_ClassRecord);
}  // namespace

com::ClassRecord Implementation::s_ClassRecord = {
    "bootEnvironment::Implementation", &Implementation::Create, sizeof(Implementation), nullptr, nullptr, nullptr};

com::Interface* Implementation::Create(void* memory) {
  return memory ? new (memory) Implementation() : new Implementation();
}

void Implementation::SetRegion(s32 region) {
  if (g_RegionStore) g_RegionStore(region);
  else if (platform::SteamPlatform* steam = platform::GetSteamPlatform()) steam->SetRegion(region);
}

void SetRegionStore(RegionStore store) { g_RegionStore = store; }

}  // namespace bootEnvironment
