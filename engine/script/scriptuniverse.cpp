/*
 * Creates, runs and tears down the one universe instance. Load fills the file-level key, instance
 * pointer and failure text; Release clears the first two and leaves the text for the caller to
 * read. Apply and ResetWorld touch the instance only when its model is present, so both may be
 * called without a universe.
 */
#include "engine/script/scriptuniverse.h"

#include <cstdio>

#include "engine/base/big/interface.h"
#include "engine/base/loa/interface.h"
#include "engine/base/stream/datastream.h"
#include "engine/script/scriptconfig.h"
#include "engine/script/scriptflags.h"
#include "engine/script/scriptloader.h"
#include "engine/script/scriptruntime.h"
#include "engine/script/scrmodifier.h"
#include "engine/world/mainactors.h"

namespace {
u32 s_Key = 0;
ScrModifier* s_Universe = nullptr;
char s_LoadFailure[160] = {};

// Names the universe model's key and what is wrong with it.
void UniverseFailure(u32 key) {
  big::Interface* files = big::GetInterface();
  DataStream* stream = nullptr;
  const bool present = files && files->OpenFile(key, &stream, 0) && stream;
  // A stream can only be set when files is not null. When ReleaseFile answers false, the stream is
  // deleted here.
  if (stream && !files->ReleaseFile(stream)) delete stream;
  std::snprintf(s_LoadFailure, sizeof(s_LoadFailure), "the universe model $k%08X (\"SCR_Universe\") %s", key,
                present ? "was refused: it breaks the script file format" : "is not in the packed data");
}
}  // namespace

bool ScriptUniverse::Load() {
  Release();
  s_LoadFailure[0] = 0;
  const u32 key = script::ConfigKey("SCR_Universe");
  loa::Interface* service = loa::GetInterface();
  if (key == 0) std::snprintf(s_LoadFailure, sizeof(s_LoadFailure), "the configuration names no \"SCR_Universe\"");
  if (key == 0 || !service) return false;
  s_Universe = ScrModifier::CreateInstance(nullptr);
  if (!s_Universe) return false;
  s_Key = key;
  // The request gets the address of the instance's model field, so the instance must exist first;
  // the flush has to come before the instance is built from that model.
  service->Request(key, &s_Universe->model, &ScriptLoader::LoadModel, 0, 0);
  service->Flush();
  s_Universe->BuildInstance();
  s_Universe->Reinit();
  s_Universe->typeIndex = ScrModifier::kScriptType;
  // A failed model load leaves instance and key in place, so Instance can be non-null while
  // IsValid is false.
  if (!IsValid()) UniverseFailure(key);
  return IsValid();
}

const char* ScriptUniverse::LoadFailure() { return s_LoadFailure; }

bool ScriptUniverse::IsValid() { return s_Universe && s_Universe->Model(); }
u32 ScriptUniverse::Key() { return s_Key; }
ScrModifier* ScriptUniverse::Instance() { return s_Universe; }

void ScriptUniverse::Apply() {
  if (IsValid()) s_Universe->Apply();
}

void ScriptUniverse::Release() {
  s_Key = 0;
  // The pointer is cleared before Destroy, so code reached during the teardown finds no universe.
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
