#include "engine/script/scriptregistry.h"

#include <cstring>

#include "contrib/rx3/sources/materials/rx3_stringdisplay.h"
#include "engine/base/containers/dynarray.h"
#include "engine/script/comchannels.h"
#include "engine/script/album/photo.h"
#include "engine/script/scriptflags.h"
#include "engine/script/scriptstack.h"
#include "engine/script/scriptvaluetypes.h"
#include "engine/script/scriptvm.h"
#include "engine/world/mainactors.h"

namespace {

static_assert((4 + 4 + sizeof(ScriptFunctionRecord)) % alignof(ScriptFunctionRecord) == 0,
              "every element keeps its record aligned");

KeyedArray s_Table;
bool s_Created = false;
ScriptRegistry::StepObserver s_Observer = nullptr;

void RegistryStep(const char* name) {
  if (s_Observer) s_Observer(name);
}

// The record at index 0. An unknown id maps to index 0 and a linked node never holds it (a
// unit of 0 ends a node list), so index 0 belongs to this record of id 0, which no node can
// name: every registered id, the smallest included (entry 0 of an engine type's library sorts
// below the value types), gets an index of 1 or more that a node can carry. Evaluated, it
// stops the instance for the frame as an unknown id should.
const ScriptFunctionRecord kUnknownRecord = {&ScriptEvalVoid, nullptr, 0, 0, kScriptKindReserved, "SCR_eval_Void", 0};


}  // namespace

bool ScriptRegistry::Store(const ScriptFunctionRecord& record) {
  u8 payload[kRecordOffset - 4 + sizeof(ScriptFunctionRecord)] = {};
  std::memcpy(payload + kRecordOffset - 4, &record, sizeof(record));
  return s_Table.Insert(record.id, payload) != nullptr;
}

s32 ScriptRegistry::Create() {
  RegistryStep("stacks");
  if (!ScriptStack::Allocate()) return 0;
  RegistryStep("context");
  if (!ScriptVm::AllocateContext()) return 0;
  RegistryStep("registry");
  s_Table.SetDeferredSort(false);
  s_Table.Free();
  if (!s_Table.Init(kRecordOffset - 4 + sizeof(ScriptFunctionRecord), kInitialRoom, true)) return 0;
  if (s_Table.ElementSize() != kStride) return 0;  // At() steps by the element size
  s_Base = static_cast<u8*>(s_Table.Data());
  s_Count = 0;
  ++s_Generation;
  s_Created = true;
  if (!Store(kUnknownRecord)) return 0;
  s_Base = static_cast<u8*>(s_Table.Data());
  s_Count = s_Table.Count();
  // The libraries' shared state: the script flags, the photo album and the text display.
  RegistryStep("script flags");
  if (!ScriptFlags::Create()) return 0;
  RegistryStep("photo album");
  if (!PhotoScript::Create()) return 0;
  RegistryStep("text display");
  StringDisplay::Init();
  if (!StringDisplay::Get()) return 0;
  RegistryStep("value types");
  if (!ScriptValueTypes::Register()) return 0;
  RegistryStep("context zeroed");
  ScriptVm::ZeroContext();
  RegistryStep("main actors");
  MainActors::ClearAll();
  RegistryStep("channels");
  ComChannels::Reset();
  return 1;
}

void ScriptRegistry::Destroy() {
  RegistryStep("channels");
  ComChannels::Reset();
  RegistryStep("registry");
  s_Table.SetDeferredSort(false);
  s_Table.Free();
  s_Base = nullptr;
  s_Count = 0;
  ++s_Generation;
  s_Created = false;
  RegistryStep("script flags");
  ScriptFlags::Free();
  RegistryStep("photo album");
  PhotoScript::Destroy();
  RegistryStep("text display");
  StringDisplay::Shutdown();
  RegistryStep("context");
  ScriptVm::FreeContext();
  RegistryStep("stacks");
  ScriptStack::Free();
}

bool ScriptRegistry::IsCreated() { return s_Created; }

bool ScriptRegistry::Register(const ScriptFunctionRecord& record) {
  if (!s_Created) return false;
  // Id 0 is the reserved record's: a node cannot name it.
  if (record.id == kReservedId) {
    ScriptVm::ReportError("script registry id 0 is reserved (%s not registered)", record.name ? record.name : "?");
    return false;
  }
  const bool stored = Store(record);
  s_Base = static_cast<u8*>(s_Table.Data());
  s_Count = s_Table.Count();
  ++s_Generation;
  return stored;
}

bool ScriptRegistry::RegisterAll(const ScriptFunctionRecord* records, u32 count) {
  bool ok = true;
  for (u32 i = 0; i < count; ++i) ok = Register(records[i]) && ok;
  return ok;
}

bool ScriptRegistry::RegisterAll(const ScriptFunctionRecord* records, u32 count, u32 owner) {
  bool ok = true;
  for (u32 i = 0; i < count; ++i) {
    ScriptFunctionRecord record = records[i];
    record.id = MakeId(EntryOf(record.id), owner);
    ok = Register(record) && ok;
  }
  return ok;
}

void ScriptRegistry::SetDeferredSort(bool on) {
  const bool sorting = !on && s_Table.DeferredSort();
  s_Table.SetDeferredSort(on);
  if (!sorting) return;
  // Ids are unique; a repeat registered in deferred mode is dropped and reported.
  for (u32 i = 1; i < s_Table.Count();) {
    if (s_Table.KeyAt(i) != s_Table.KeyAt(i - 1)) {
      ++i;
      continue;
    }
    ScriptVm::ReportError("script registry id 0x%08X registered twice (%s)", s_Table.KeyAt(i), At(i)->name);
    s_Table.RemoveOrdered(i);
  }
  s_Count = s_Table.Count();
  ++s_Generation;
}

bool ScriptRegistry::DeferredSort() { return s_Table.DeferredSort(); }

u32 ScriptRegistry::IndexOf(u32 id) {
  if (!s_Created) return 0;
  if (s_Table.DeferredSort()) {
    for (u32 i = 1; i < s_Table.Count(); ++i)
      if (s_Table.KeyAt(i) == id) return i;
    return 0;
  }
  s32 index = -1;
  s_Table.Get(id, &index);
  return index <= 0 ? 0 : static_cast<u32>(index);
}

const ScriptFunctionRecord* ScriptRegistry::Find(u32 id) {
  if (!s_Created || s_Table.Count() == 0) return nullptr;
  const u32 index = IndexOf(id);
  return index != 0 && s_Table.KeyAt(index) == id ? At(index) : nullptr;
}


void ScriptRegistry::SetStepObserver(StepObserver observer) { s_Observer = observer; }
