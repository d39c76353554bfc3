// The built-in script libraries of the script type: DBG_, STR_, SF_, SCR_, TIME_, COLOR_,
// CAM_, MTH_, PHOTO_, TGA_, OBJ_, BB_, PPF_ and KVLConfig_. Each library has one
// registration function, in a file of its own, that registers its function pairs (native
// and stack adapter, built with ScriptFunctionPair of scriptadapter.h) whose registry
// numbers lie in a given range. The block table calls these functions range by range, in
// a fixed order that interleaves the libraries' number ranges; ScrModifier's library
// registration runs it after the keywords and field identifiers.
//
// A library fills its function like this (owner 0, the script type):
//
//   bool ScriptLibraries::RegisterMth(u32 first, u32 last) {
//     static const ScriptFunctionRecord kPairs[] = {
//         ScriptFunctionPair<&MTH_FloatCos>(8201, 0, "MTH_FloatCos"), ...};
//     return RegisterPairs(kPairs, sizeof(kPairs) / sizeof(kPairs[0]), first, last);
//   }
//
// Main thread only, at engine start-up.
#pragma once

#include "engine/script/scriptregistry.h"
#include "keel/core/types.h"

namespace ScriptLibraries {

// Registers the library's pairs whose numbers lie in [first, last]; false when the
// registry refused one.
using RangeRegistrar = bool (*)(u32 first, u32 last);

bool RegisterDbg(u32 first, u32 last);        // DBG_
bool RegisterStr(u32 first, u32 last);        // STR_
bool RegisterSf(u32 first, u32 last);         // SF_
bool RegisterScr(u32 first, u32 last);        // SCR_
bool RegisterTime(u32 first, u32 last);       // TIME_
bool RegisterColor(u32 first, u32 last);      // COLOR_
bool RegisterCam(u32 first, u32 last);        // CAM_
bool RegisterMth(u32 first, u32 last);        // MTH_
bool RegisterPhoto(u32 first, u32 last);      // PHOTO_
bool RegisterTga(u32 first, u32 last);        // TGA_
bool RegisterObj(u32 first, u32 last);        // OBJ_
bool RegisterBb(u32 first, u32 last);         // BB_
bool RegisterPpf(u32 first, u32 last);        // PPF_
bool RegisterKvlConfig(u32 first, u32 last);  // KVLConfig_

// One block of the registration order: a library and a range of its numbers.
struct Block {
  const char* prefix;  // "DBG_", ...
  u32 first;
  u32 last;
  RangeRegistrar registrar;
};
// The blocks in registration order. BlockCount() entries.
const Block* Blocks();
u32 BlockCount();

// Registers the records (kind 4, ids (number << 16) | owner) whose numbers lie in
// [first, last], in the order given; false when the registry refused one.
bool RegisterPairs(const ScriptFunctionRecord* records, u32 count, u32 first, u32 last);

// Runs every block in order; false when any registration failed (the rest still run).
bool Register();

}  // namespace ScriptLibraries
