// The AI engine service "ai::EngineInterface": the one object through which native AI code
// and natively compiled scripts reach the engine. It holds a table of code pointers whose
// layout the text file "AIFunctionsMapping.txt" sets (lines "<index> <function name>": the
// named script library function's native is stored at that index; indices 0 to 24 hold
// fixed engine services), and a fixed list of virtual operations for modifiers,
// resources, triggers and reflection look-ups. Main thread, except
// AcquireModelInstance, whose count change is atomic.
#pragma once

#include "engine/base/reflx/reflection.h"
#include "engine/base/com/classrecord.h"
#include "engine/base/com/interface.h"
#include "engine/script/ai/aidata.h"

class AiNativeModifier;
class GameObject;
class Modifier;
struct ModifierCallback;
struct WorldCallback;

namespace ai {

class InstanceHandle;
class ModelInstance;

// An operation of a model class: a member of the class's reflected member list that
// carries the operation's entry. Its type code marks it; it stores no value, so the
// serializer passes over it.
class OperationMember : public reflx::MemberDescriptor {
 public:
  static constexpr u32 kTypeCode = 0x3FF;
  OperationMember(reflx::MemberList& list, const char* name, Operation::Entry entry);
  Operation operation;
};
// The operation of a member, null for a member that is no operation.
const Operation* OperationOf(const reflx::MemberDescriptor* member);
// The published reflection class registry, or null.
reflx::ClassRegistrator* PublishedClassRegistry();

// One entry of an object's named list (slots 16 and 17).
struct NamedEntry {
  const char* name;
  u32 flags;  // bit 2 enabled, bit 1 the "was disabled" mark
};
struct NamedEntryList {
  NamedEntry* entries;
  u32 count;
};

// A 68-byte name record: function-table entry 24 clears it and copies a name into it.
struct NameRecord {
  char text[64];
  u32 spare;
};
static_assert(sizeof(NameRecord) == 68, "compiled code lays the record out by its size");

// The record function-table entry 13 initialises: the null key, the name record, the null
// key again, 0, and the three values it is given.
struct KeyedNameRecord {
  u32 key;
  NameRecord name;
  u32 secondKey;
  u32 zero;
  u32 values[3];
};
static_assert(sizeof(KeyedNameRecord) == 92, "compiled code lays the record out by its size");

// A native model's function table: slot kCallSlot is called with (native instance, 0).
using NativeModelTableEntry = s32 (*)(void* instance, s32 argument);
constexpr u32 kNativeModelCallSlot = 19;

// What the engine asks of the application shell (the store platform and the language
// module lie above the script library).
struct EngineHostHooks {
  bool (*hasFocus)() = nullptr;          // main window active and no overlay shown
  u32 (*platformStateWord)() = nullptr;  // the store platform object's state word
  u32 (*uiLanguage)() = nullptr;         // the engine language
};

class Engine : public com::Interface {
 public:
  static constexpr u32 kFixedEntries = 25;
  static constexpr u32 kLineSize = 512;
  // Mapped indices beyond this are refused (the table is sized from the largest one).
  static constexpr s32 kMaxIndex = 0xFFFF;
  using Function = void (*)();

  static com::ClassRecord s_ClassRecord;
  static com::Interface* Create(void* memory);
  static void SetHostHooks(const EngineHostHooks& hooks);

  Engine();
  ~Engine() override;
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  u32 GetInterfaceVersion() const override { return 19; }                       // 1
  com::ClassRecord* GetClassRecord() const override { return &s_ClassRecord; }  // 2
  // 3: entry i is the code of table index i; null before the mapping file was read.
  virtual Function* GetFunctionTable() { return m_Table; }
  // 4: the largest index of the mapping file (also for names no function bears).
  virtual u32 GetHighestIndex() { return m_HighestIndex; }
  virtual bool Ready() { return true; }                                          // 5
  virtual void* LoadedObject(u32 key);                                           // 6
  // 7: the occurrence-th modifier of the engine type on the object, or null.
  virtual Modifier* GetModifier(GameObject* object, u32 type, u32 occurrence);
  // 8: the member of the class with the name hash, else of its bases, depth first.
  virtual const reflx::MemberDescriptor* FindMember(u32 classId, u32 nameHash);
  // 9: resolves a trigger's operation, target modifier and object (see the .cpp).
  virtual bool BindTrigger(Trigger& trigger);
  virtual void Reserved10() {}                                                   // 10
  virtual ModelInstance* GetModelInstance(AiNativeModifier* modifier);           // 11
  // 12: the modifier's instance handle with one more strong count (null without one).
  virtual void AcquireModelInstance(InstanceHandle** out, AiNativeModifier* modifier);
  virtual AiNativeModifier* GetUniverse();                                       // 13
  virtual void* ResolveObject(u32 reference);                                    // 14
  virtual void* ResolveObject2(u32 reference) { return ResolveObject(reference); }  // 15
  // 16: the index of the entry named so (byte-wise), -1 for null arguments or no match.
  virtual s32 FindNamedEntry(const NamedEntryList* list, const char* name);
  // 17: enables or disables an entry; true when its flags changed.
  virtual bool SetEntryEnabled(NamedEntryList* list, s32 index, bool enable);
  // 18: a callback on the modifier that runs the operation on the model's modifier.
  virtual ModifierCallback* RegisterOperationCallback(Modifier* on, u32 event, const Operation* operation,
                                                      AiNativeModifier* model);
  // 19: the same through the world manager's chain (0 to 63) of that kind.
  virtual WorldCallback* RegisterWorldOperationCallback(u32 chain, u32 kind, const Operation* operation,
                                                        AiNativeModifier* model);
  virtual void CallCallbacks(Modifier* modifier, u32 event, void* data);          // 20
  virtual void RemoveCallback(Modifier* modifier, ModifierCallback* node);       // 21
  virtual void RemoveCallbacksOf(Modifier* modifier);                            // 22
  virtual GameObject* ObjectOfHandle(u32 handle);                                // 23
  // 24: reads the reflected object of classId from the data file of key; false when
  // the file cannot be opened or read.
  virtual bool LoadReflectedObject(void* object, u32 classId, u32 key);
  virtual const char* LookUpText(const char* name);                              // 25
  virtual void Reserved26() {}                                                   // 26
  virtual bool IsInsideModelCall() { return m_InsideModelCall; }                 // 27
  virtual const char* GetBuildText() { return "14032"; }                         // 28
  virtual const char* GetBuildText2() { return "14032"; }                        // 29
  virtual bool Reserved30() { return false; }                                    // 30
  virtual bool HasFocus();                                                       // 31
  virtual bool Reserved32() { return true; }                                     // 32
  virtual f32 Reserved33() { return 1.0f; }                                      // 33
  virtual bool Reserved34() { return false; }                                    // 34
  virtual void Reserved35() {}                                                   // 35
  virtual void Reserved36() {}                                                   // 36
  virtual u32 GetPlatformStateWord();                                            // 37
  virtual u32 GetUiLanguage();                                                   // 38

  // Reads the mapping file and builds the table; false when the file cannot be read.
  bool LoadFunctionsMapping(const char* path);
  // The same over text already in memory.
  void LoadFunctionsMappingText(const char* text, u32 size);
  // The mapped index of a name, or -1.
  s32 IndexOf(const char* name) const;
  u32 MappedCount() const;
  u32 TableSize() const { return m_TableSize; }

  // The inside-model-call flag: cleared while the engine itself runs a model's after-data.
  void SetInsideModelCall(bool flag) { m_InsideModelCall = flag; }
  u32 GetFlag() const { return m_InsideModelCall ? 1 : 0; }
  void SetFlag(u32 flag) { m_InsideModelCall = flag != 0; }

 private:
  const reflx::MemberDescriptor* FindMemberBounded(u32 classId, u32 nameHash, u32 depth);
  void BuildTable();

  struct Names;
  Names* m_Names;  // the name-to-index map
  Function* m_Table = nullptr;
  u32 m_TableSize = 0;
  u32 m_HighestIndex = 0;
  bool m_InsideModelCall = true;
};

}  // namespace ai
