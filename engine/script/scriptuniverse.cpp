#include "engine/script/scriptuniverse.h"

#include "engine/base/big/interface.h"
#include "engine/script/scriptconfig.h"

namespace {
u32 s_Key = 0;
bool s_Valid = false;
u32 s_Applies = 0;
}  // namespace

bool ScriptUniverse::Load() {
  Release();
  const u32 key = script::ConfigKey("SCR_Universe");
  big::Interface* files = big::GetInterface();
  if (key == 0 || !files) return false;
  DataStream* stream = nullptr;
  if (!files->OpenFile(key, &stream, 0)) return false;
  if (stream) files->ReleaseFile(stream);
  s_Key = key;
  s_Valid = true;
  return true;
}

bool ScriptUniverse::IsValid() { return s_Valid; }
u32 ScriptUniverse::Key() { return s_Key; }

void ScriptUniverse::Apply() {
  if (s_Valid) ++s_Applies;
}

u32 ScriptUniverse::ApplyCount() { return s_Applies; }

void ScriptUniverse::Release() {
  s_Key = 0;
  s_Valid = false;
  s_Applies = 0;
}
