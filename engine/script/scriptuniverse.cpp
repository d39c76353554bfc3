#include "engine/script/scriptuniverse.h"

#include "engine/base/loa/interface.h"
#include "engine/script/scriptconfig.h"
#include "engine/script/scriptflags.h"
#include "engine/script/scriptloader.h"
#include "engine/script/scriptruntime.h"
#include "engine/script/scrmodifier.h"
#include "engine/world/mainactors.h"

namespace {
u32 s_Key = 0;
ScrModifier* s_Universe = nullptr;
}  // namespace

bool ScriptUniverse::Load() {
  Release();
  const u32 key = script::ConfigKey("SCR_Universe");
  loa::Interface* service = loa::GetInterface();
  if (key == 0 || !service) return false;
  s_Universe = ScrModifier::CreateInstance(nullptr);
  if (!s_Universe) return false;
  s_Key = key;
  service->Request(key, &s_Universe->model, &ScriptLoader::LoadModel, 0, 0);
  service->Flush();
  s_Universe->BuildInstance();
  s_Universe->Reinit();
  s_Universe->typeIndex = ScrModifier::kScriptType;
  return IsValid();
}

bool ScriptUniverse::IsValid() { return s_Universe && s_Universe->Model(); }
u32 ScriptUniverse::Key() { return s_Key; }
ScrModifier* ScriptUniverse::Instance() { return s_Universe; }

void ScriptUniverse::Apply() {
  if (IsValid()) s_Universe->Apply();
}

void ScriptUniverse::Release() {
  s_Key = 0;
  ScrModifier* universe = s_Universe;
  s_Universe = nullptr;
  if (universe) universe->Destroy(1);
}

void ScriptUniverse::ResetWorld() {
  ScriptModel::AdvanceBindingGeneration();
  ScriptFlags::Bits().ClearAll();
  MainActors::ClearAll();
  if (const auto reset = ScrModifier::Hooks().resetWorldState) reset();
  if (IsValid()) s_Universe->ResetVariables(false);
  ScriptLibrary::ResetFlaggedVariables();
}
