// The sample native model library: "COM_libraryBootFunction" registers the class
// "qex::SampleNative"; its objects reach the engine only through the function table of the
// AI engine service, found through the class manager the module list hands to the library.
#include <cstring>
#include <new>

#include "app/tour/native/samplenative.h"
#include "engine/base/modules/classmanager.h"
#include "engine/base/modules/modulelist.h"
#include "engine/script/ai/aiengine.h"
#include "engine/script/scriptexecframe.h"
#include "engine/script/scrmodifier.h"

namespace {

// Stays null until COM_libraryBootFunction stores the manager; until then FunctionTable finds no
// table and Call answers -1 for a = 1.
com::ClassManager* g_Manager = nullptr;

using Table = ai::Engine::Function*;

// The cast is unchecked, so F must match the real signature of the function at that index, and the
// caller must already know the table reaches that far.
template <class F>
F Entry(Table table, u32 index) {
  return reinterpret_cast<F>(table[index]);
}

// Slot 19 of the library's own model function table: entry 12 calls it with the native
// instance of the script modifier it is given.
void* g_ModelCallInstance = nullptr;
s32 ModelCall(void* instance, s32 argument) {
  g_ModelCallInstance = instance;
  return 19 + argument;
}

class SampleNative final : public tour::SampleNativeModel {
 public:
  static com::ClassRecord s_ClassRecord;
  // Given memory, the object is built in place, so the block must hold sizeof(SampleNative) bytes,
  // suitably aligned; given null, it is allocated on the heap.
  static com::Interface* Create(void* memory) { return memory ? new (memory) SampleNative() : new SampleNative(); }
  u32 GetInterfaceVersion() const override { return 1; }
  com::ClassRecord* GetClassRecord() const override { return &s_ClassRecord; }

  // The second argument is ignored. With a = 2 only calls goes up and the answer is 0; with a = 1
  // and no table the answer is -1 and tableCalls stays as it was.
  s32 Call(s32 a, s32) override {
    ++results.calls;
    if (a != 1) return 0;
    Table table = FunctionTable();
    if (!table) return -1;
    ++results.tableCalls;
    RunEntries(table);
    return 1;
  }
  void Restart() override {}
  void Update(f32) override {}

 private:
  // The AI engine service's table, checked by its class name (the library holds no address
  // of the program's records).
  static Table FunctionTable() {
    com::Interface* found = g_Manager ? g_Manager->GetSingleton("ai::Engine") : nullptr;
    com::ClassRecord* record = found ? found->GetClassRecord() : nullptr;
    // The name must match before the static_cast below, which checks nothing at run time.
    if (!record || !record->className || std::strcmp(record->className, "ai::Engine") != 0) return nullptr;
    auto* engine = static_cast<ai::Engine*>(found);
    // Indices start at 0, so 21 is the smallest size that holds entry 20, the highest one
    // RunEntries uses.
    return engine->TableSize() > 20 ? engine->GetFunctionTable() : nullptr;
  }

  void RunEntries(Table table) {
    Modifier* script = instance;
    results.unsetWord = Entry<u32 (*)()>(table, 5)();
    results.me = Entry<void* (*)()>(table, 6)();
    results.owner = Entry<void* (*)(Modifier*)>(table, 7)(script);
    results.blockCount = Entry<s32 (*)(Modifier*)>(table, 8)(script);
    results.blockOfKey = Entry<void* (*)(Modifier*, u32)>(table, 9)(script, 0);
    results.globalBlock = Entry<void* (*)(u32)>(table, 10)(0);
    results.nativeInstance = Entry<void* (*)(Modifier*)>(table, 11)(script);
    ai::NativeModelTableEntry models[ai::kNativeModelCallSlot + 1] = {};
    models[ai::kNativeModelCallSlot] = &ModelCall;
    // Cleared first so that an instance left by an earlier run can't pass for this one's.
    g_ModelCallInstance = nullptr;
    results.modelCall = Entry<s32 (*)(Modifier*, ai::NativeModelTableEntry*)>(table, 12)(script, models);
    results.modelCallInstance = g_ModelCallInstance;
    ai::KeyedNameRecord record;
    // The fill pattern makes any byte entry 13 leaves unwritten show up as 0xAB instead of a
    // chance zero.
    std::memset(&record, 0xAB, sizeof record);
    using InitName = ai::KeyedNameRecord* (*)(ai::KeyedNameRecord*, u32, const char*, u32, u32);
    results.nameRecordReturned = Entry<InitName>(table, 13)(&record, 1, kLibraryName, 2, 3) == &record;
    results.nameRecordKey = record.key;
    std::memcpy(results.nameRecordText, record.name.text, sizeof results.nameRecordText);
    std::memcpy(results.nameRecordValues, record.values, sizeof results.nameRecordValues);
    Entry<void (*)(s32)>(table, 15)(7);
    results.frameInt = Entry<s32 (*)()>(table, 14)();
    Entry<void (*)(f32)>(table, 16)(2.5f);
    results.floatNotPositive = Entry<u32 (*)()>(table, 17)();
    results.floatNotNegative = Entry<u32 (*)()>(table, 18)();
    ScriptSavedContext saved{};
    // The saved context is filled here, copied into the results, then handed to entry 20, so this
    // order must hold.
    Entry<void (*)(ScriptSavedContext*, Modifier*)>(table, 19)(&saved, script);
    results.savedObject = saved.object;
    results.savedReference = saved.modifierReference;
    Entry<void (*)(const ScriptSavedContext*)>(table, 20)(&saved);
    results.left = true;
  }
};

com::ClassRecord SampleNative::s_ClassRecord = {tour::SampleNativeModel::kClassName, &SampleNative::Create,
                                                sizeof(SampleNative), nullptr, nullptr, nullptr};

}  // namespace

// C linkage keeps the exported name unmangled for lookup by name. The info pointer is used
// unchecked and must not be null; the chained record is static, so it lives as long as the library
// stays loaded.
extern "C" __attribute__((visibility("default"))) void COM_libraryBootFunction(u32, com::ModuleStartInfo* info) {
  g_Manager = info->classManager;
  info->chain = &SampleNative::s_ClassRecord;
}
