/*
 * Connects script modifiers to native model objects whose code lives in shared libraries. A hook's
 * Boot takes the library name from the script model, registers the library in one shared list and
 * attaches; the first owner makes the list load the library, and the hook then creates its object
 * through the class's factory. Update and Call are passed on to that object when there is one.
 * Detaching runs the other way: the object is destroyed first, and the library is unloaded with
 * its last owner. The singleton gives native objects access to modifiers' variables and objects.
 */
#include "engine/script/nativemodels.h"

#include <cstring>
#include <new>

#include "engine/base/modules/classmanager.h"
#include "engine/base/modules/modulelist.h"
#include "engine/base/str/strutil.h"
#include "engine/script/aidllmodule.h"
#include "engine/script/scrmodifier.h"
#include "keel/string/str.h"

com::ClassRecord SCR_AIDll_ModelSingletonImpl::s_ClassRecord = {
    "SCR_AIDll_ModelSingletonImpl", &SCR_AIDll_ModelSingletonImpl::Create, sizeof(SCR_AIDll_ModelSingletonImpl),
    nullptr, nullptr, nullptr};

com::Interface* SCR_AIDll_ModelSingletonImpl::Create(void* memory) {
  // Given memory, the object is built in place; given null, it is allocated on the heap, and the
  // answer is null if that fails.
  return memory ? new (memory) SCR_AIDll_ModelSingletonImpl() : new (std::nothrow) SCR_AIDll_ModelSingletonImpl();
}

s32 SCR_AIDll_ModelSingletonImpl::CallFunction(u32, NativeCallable* callable, s32 argument) {
  // The callable is handed to its own function, which can so reach data stored beside the pointer.
  // It must not be null.
  return callable->function(callable, argument);
}

NativeModelObject* SCR_AIDll_ModelSingletonImpl::GetNativeObject(ScrModifier* modifier) {
  return modifier && modifier->nativeHook ? modifier->nativeHook->nativeObject : nullptr;
}

u8* SCR_AIDll_ModelSingletonImpl::GetInitialVariables(ScrModifier* modifier) {
  return modifier ? modifier->globalInitial : nullptr;
}

u8* SCR_AIDll_ModelSingletonImpl::GetVariables(ScrModifier* modifier) {
  return modifier ? modifier->globalCurrent : nullptr;
}

namespace {

NativeModelDllList* s_List = nullptr;
// Statics in one source file are initialised in order of definition, so the class record above is
// ready before this link takes it.
com::ClassRecordLink s_SingletonLink(SCR_AIDll_ModelSingletonImpl::s_ClassRecord);

// The 128-byte name fields of a model file need not be terminated.
void CopyName(char* out, const char* field) {
  // Always reads 127 bytes, so the field must be at least that long. A name that fills all 128
  // bytes loses its last character.
  std::memcpy(out, field, ScriptModel::kNativeNameSize - 1);
  out[ScriptModel::kNativeNameSize - 1] = 0;
}

}  // namespace

// ---- The list ----------------------------------------------------------------------------

NativeModelDllList::NativeModelDllList() {
  m_Libraries.Zero();
  // The array holds pointers, so a library keeps its address when the array grows; hooks keep
  // those addresses in registration and module.
  m_Libraries.Init(sizeof(NativeModelLibrary*), 0, true);
}

NativeModelDllList::~NativeModelDllList() {
  for (u32 i = 0; i < Count(); ++i) {
    NativeModelLibrary* library = At(i);
    while (library->ownerCount) DropOwner(library, library->ownerCount - 1);
    // In any other state Load was called and did not fail, so it is matched by one Unload, after
    // the owners' objects are gone.
    if (library->state != NativeModelLibrary::kNotAsked && library->state != NativeModelLibrary::kLoadFailed)
      com::ModuleList::Unload(library->handle, nullptr);
    library->owners.Free();
    delete library;
  }
  m_Libraries.Free();
}

NativeModelDllList* NativeModelDllList::Get() {
  if (s_List) return s_List;
  s_List = new (std::nothrow) NativeModelDllList();
  // Published once, when the list is created. Attach reads the singleton from the class record,
  // and it gets the list through here first.
  if (s_List) com::PublishService(SCR_AIDll_ModelSingletonImpl::s_ClassRecord, kSingletonName);
  return s_List;
}

void NativeModelDllList::Destroy() {
  if (!s_List) return;
  // The list goes before the service: its destructor destroys the remaining native objects, which
  // hold the singleton.
  delete s_List;
  s_List = nullptr;
  com::ReleaseService(SCR_AIDll_ModelSingletonImpl::s_ClassRecord);
}

bool NativeModelDllList::IsLibraryName(const char* name) {
  return aidll::IsPlainName(name, NativeModelLibrary::kNameSize);
}

NativeModelLibrary* NativeModelDllList::Find(const char* modelName) const {
  if (!IsLibraryName(modelName)) return nullptr;
  // Case is ignored, so "Walk" and "walk" share one record, and the path keeps the spelling that
  // was registered first.
  for (u32 i = 0; i < Count(); ++i)
    if (Keel::Str::CompareNoCase(At(i)->name, modelName) == 0) return At(i);
  return nullptr;
}

NativeModelLibrary* NativeModelDllList::Register(const char* modelName) {
  if (!IsLibraryName(modelName)) return nullptr;
  if (NativeModelLibrary* found = Find(modelName)) return found;
  if (!com::ModuleList::Exists()) return nullptr;
  auto* library = new (std::nothrow) NativeModelLibrary{};
  if (!library) return nullptr;
  std::strcpy(library->name, modelName);
  // "Library_" is eight characters, which is the extra room here. The model name "Walk" gives the
  // path "Walk_f.so" and the module name "Library_Walk".
  char module[NativeModelLibrary::kNameSize + 8];
  PortableSnprintf(library->path, sizeof(library->path), kPrintTruncate, "%s_f.%s", modelName, "so");
  PortableSnprintf(module, sizeof(module), kPrintTruncate, "Library_%s", modelName);
  library->owners.Zero();
  library->owners.Init(sizeof(ScrNativeHook*), 0, true);
  // This only enters the library in the module list; it is loaded when the first owner attaches.
  library->handle = com::ModuleList::Add(library->path, kEntryPoint, 1, module, 2);
  if (library->handle < 0 || m_Libraries.Append(&library) < 0) {
    library->owners.Free();
    delete library;
    return nullptr;
  }
  return library;
}

bool NativeModelDllList::Attach(NativeModelLibrary* library, ScrNativeHook* owner) {
  if (!library || !owner) return false;
  // The answer is kept as the state, so further owners do not load again and a failed load is not
  // retried.
  if (library->state == NativeModelLibrary::kNotAsked) {
    const u32 answer = com::ModuleList::Load(library->handle, nullptr);
    library->state = answer == com::kModuleLoadFailed ? NativeModelLibrary::kLoadFailed : answer;
  }
  if (library->state != NativeModelLibrary::kLoaded) return false;
  if (library->owners.Append(&owner) < 0) return false;
  // Raised only after the append succeeded: ownerCount has to match the array, as its last index
  // is taken from it.
  ++library->ownerCount;
  return true;
}

void NativeModelDllList::DropOwner(NativeModelLibrary* library, u32 index) {
  // Read before the removal, after which this slot holds the next owner or none.
  ScrNativeHook* owner = *static_cast<ScrNativeHook**>(library->owners.At(index));
  library->owners.RemoveOrdered(index);
  --library->ownerCount;
  // The object's code lives in the library: it goes before the library can.
  if (owner->nativeObject) {
    if (com::ClassManager* manager = com::GetClassManager()) manager->DestroyInstance(owner->nativeObject);
    owner->nativeObject = nullptr;
  }
  owner->module = nullptr;
}

void NativeModelDllList::Release(ScrNativeHook* owner) {
  // Without an owner, the first library in the list is unloaded together with all its owners.
  if (!owner) {
    if (Count()) Unload(At(0));
    return;
  }
  for (u32 i = 0; i < Count(); ++i) {
    NativeModelLibrary* library = At(i);
    const u32 at = library->owners.Find(&owner);
    if (at == 0xFFFFFFFFu) continue;
    DropOwner(library, at);
    // Other hooks still run code from this library, so it stays loaded until the last one leaves.
    if (library->ownerCount) return;
    Unload(library);
    return;
  }
}

void NativeModelDllList::Unload(NativeModelLibrary* library) {
  while (library->ownerCount) DropOwner(library, library->ownerCount - 1);
  library->owners.Free();
  // The record stays in the list for hooks that keep it as their registration, so it needs an
  // empty array that can be used again.
  library->owners.Init(sizeof(ScrNativeHook*), 0, true);
  // A library that failed to load keeps its state: it is not asked again.
  if (library->state != NativeModelLibrary::kLoaded) return;
  com::ModuleList::Unload(library->handle, nullptr);
  // Back to the starting state, so the next Attach loads the library again.
  library->state = NativeModelLibrary::kNotAsked;
}

// ---- The hook ----------------------------------------------------------------------------

void ScrNativeHook::Boot(ScrModifier* owner) {
  instance = owner;
  ScriptModel* model = owner ? owner->Model() : nullptr;
  // An empty library name means that the script has no native part. An existing registration is
  // kept, so booting again skips the look-up and just restarts the object.
  if (!registration && model && model->nativeLibrary[0]) {
    char name[ScriptModel::kNativeNameSize];
    CopyName(name, model->nativeLibrary);
    if (NativeModelDllList* list = NativeModelDllList::Get()) registration = list->Register(name);
  }
  if (registration) Attach();
  if (nativeObject) nativeObject->Restart();
}

void ScrNativeHook::Attach() {
  // Can be called repeatedly: with the module held but no object yet, it goes straight on to
  // creating the object.
  if (!registration || (module && nativeObject)) return;
  NativeModelDllList* list = NativeModelDllList::Get();
  if (!module && list && list->Attach(registration, this)) module = registration;
  if (!module) return;
  ScriptModel* model = instance ? instance->Model() : nullptr;
  com::ClassManager* manager = com::GetClassManager();
  const com::ModuleRecord* record = com::ModuleList::GetRecord(registration->handle);
  // The hook stays an owner on this and the later early exits; it just has no object, so Update
  // does nothing and Call answers -2.
  if (!model || !manager || !record) return;
  char className[ScriptModel::kNativeNameSize];
  CopyName(className, model->nativeClass);
  // Only a class the library itself registered: the object is used as a native model
  // object, which another class of that name need not be.
  com::ClassEntry* entry = manager->FindClassInModule(record->moduleId, className);
  if (!entry || !entry->record->factory) return;
  // Null memory asks the factory to allocate the object itself. DropOwner later gives it back
  // through the class manager.
  nativeObject = static_cast<NativeModelObject*>(entry->record->factory(nullptr));
  if (!nativeObject) return;
  // The singleton as its class record publishes it.
  nativeObject->singleton =
      static_cast<SCR_AIDll_ModelSingletonBase*>(SCR_AIDll_ModelSingletonImpl::s_ClassRecord.singleton);
  // Set after construction, so a model's constructor cannot use the singleton or the instance yet;
  // Restart, called from Boot, can.
  nativeObject->instance = instance;
}

void ScrNativeHook::Update(f32 frameTime) {
  if (nativeObject) nativeObject->Update(frameTime);
}

// -2 is the answer when there is no native object.
s32 ScrNativeHook::Call(s32 a, s32 b) { return nativeObject ? nativeObject->Call(a, b) : -2; }

void ScrNativeHook::Detach() {
  if (!module) return;
  // Uses s_List directly, because Get would create a new list just to release from it.
  if (s_List) s_List->Release(this);
  module = nullptr;
}
