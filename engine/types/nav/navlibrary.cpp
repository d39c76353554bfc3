/*
 * Exposes navigation calls to scripts through one function table and forwards link switching to
 * the navigation service, doing nothing when no service is set.
 */
#include "engine/types/nav/navlibrary.h"

#include "engine/script/scriptadapter.h"
#include "engine/types/nav/navmodifier.h"
#include "engine/types/nav/navservice.h"

void NAV_BuildNavmesh() {}

void NAV_enableNavlink(s32 high, s32 low, s32 enable) {
  // A negative low borrows from high: high 1 and low -1 give 0xFFFFFFFF, so the service receives
  // low word 0xFFFFFFFF and high word 0.
  const u64 id = static_cast<u64>(static_cast<s64>(high) * (s64{1} << 32) + static_cast<s64>(low));
  if (NavService* service = GetNavService())
    service->EnableNavLink(static_cast<u32>(id), static_cast<u32>(id >> 32), static_cast<u32>(enable));
}

namespace {

constexpr u32 kNavO = NavModifier::kType;

const ScriptFunctionRecord* NavFunctions(u32* count) {
  static const ScriptFunctionRecord kPairs[] = {
      ScriptFunctionPair<&NAV_BuildNavmesh, 0>(0, kNavO, "NAV_BuildNavmesh"),
      ScriptFunctionPair<&NAV_enableNavlink, 0>(1, kNavO, "NAV_enableNavlink"),
  };
  return ScriptPairTable(kPairs, count);
}

}  // namespace

const ScriptFunctionRecord* NavLibraryFunctions(u32* count) { return NavFunctions(count); }

void RegisterNavLibrary() {
  u32 count = 0;
  const ScriptFunctionRecord* functions = NavFunctions(&count);
  ScriptRegistry::RegisterAll(functions, count);
}
