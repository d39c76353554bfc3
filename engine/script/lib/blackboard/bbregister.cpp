// The BB_ library's registry pairs: each native with the stack adapter built from it
// (owner 0, the script type), by ascending number.
#include "engine/script/lib/blackboard/blackboard.h"
#include "engine/script/scriptadapter.h"

namespace {

// The script forms of the two writes push nothing: their natives' answers are dropped.
void BbWriteMessageScript(s64 id, s64 type, s64 a, s64 b, s64 flags, const ScriptMessagePayload* payload) {
  BB_WriteMessage(id, type, a, b, flags, payload);
}
void BbWriteScriptMessageScript(s64 type, s64 a, s64 b, s64 flags, const ScriptMessagePayload* payload) {
  BB_WriteScriptMessage(type, a, b, flags, payload);
}

template <auto Script, auto Native>
ScriptFunctionRecord BbSilentPair(u32 number, const char* name) {
  return {&ScriptAdapter<Script>, reinterpret_cast<ScriptNative>(Native),
          ScriptRegistry::MakeId(number, ScriptRegistry::kOwnerScript), 0, kScriptKindFunction, name, 0};
}

}  // namespace

#define BB_PAIR(number, native, ...) \
  ScriptFunctionPair<&native __VA_OPT__(, ) __VA_ARGS__>(number, ScriptRegistry::kOwnerScript, #native)

const ScriptFunctionRecord* BbPairs(u32* count) {
  static const ScriptFunctionRecord kPairs[] = {
      BB_PAIR(8900, BB_CreateAScriptUser, kScriptAdapterTargetInstance),
      BB_PAIR(8901, BB_DeleteAScriptUser),
      BB_PAIR(8902, BB_SubscribeToMessage),
      BB_PAIR(8903, BB_UnsubscribeToMessage),
      BbSilentPair<&BbWriteMessageScript, &BB_WriteMessage>(8904, "BB_WriteMessage"),
      BB_PAIR(8905, BB_GetCurrentMessageData, kScriptAdapterOutResult),
      BB_PAIR(8906, BB_DeclareMessageType),
      BB_PAIR(8907, BB_UndeclareMessageType),
      BbSilentPair<&BbWriteScriptMessageScript, &BB_WriteScriptMessage>(8949, "BB_WriteScriptMessage"),
  };
  return ScriptPairTable(kPairs, count);
}

#undef BB_PAIR
