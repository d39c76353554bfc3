// The script registry: one table, sorted by 32-bit id, of everything a compiled script
// node can name: the value types (kind 1), the VM keywords (kind 2), the keyword field
// identifiers (kind 3) and the library functions (kind 4) of every engine type and
// library. A loaded node carries the registry index of its record, and running the node
// is one indexed load and one indirect call of the record's evaluator.
//
// Ids: id = (entry << 16) | owner, owner being the registering engine type's index (0
// for the script type and its built-in libraries, 0xFFFF for a library with no engine
// type). Ids are unique.
//
// Life: ScriptRegistry::Create builds the VM at engine creation (stacks, context, the
// registry and the value types); the engine then switches the registry to deferred mode,
// lets every engine type and library register, and leaves deferred mode, which sorts the
// records once. From then on the records never move, so a registry index stays valid for
// the life of the process. ScriptRegistry::Destroy frees it all at shutdown.
// Main thread only.
#pragma once

#include "keel/core/types.h"

// ---- Node evaluation -------------------------------------------------------------------
//
// Node stream: compiled code is a list of 8-byte units. A node is a header unit (first
// word: the registry index of its record, second word 0) followed by operand units (a
// 32-bit value and its sign extension). A unit whose two words are 0 ends the list.
//
// An evaluator takes the address of its node's header and answers the address of the
// next node, or a status 0 to 6 (never a node address; compare with ScriptIsStatus).
// Library functions follow the same contract through their stack adapters
// (scriptadapter.h), which answer node + 8.
using ScriptEvaluator = u8* (*)(u8* node);
// A library function's native, stored untyped; ScriptAdapter knows its real type.
using ScriptNative = void (*)();

enum ScriptStatus : u32 {
  kScriptStatusEnd = 0,       // end of the node list
  kScriptStatusYield = 1,     // the slot stops for this frame, resumes at its resume point
  kScriptStatusReturn = 2,    // return from the running function
  kScriptStatusStop = 3,      // stop the whole instance for this frame
  kScriptStatusEndTrack = 4,  // end the running track
  kScriptStatusSwitched = 5,  // the running slot was switched to another track
  kScriptStatusUnused = 6,    // not produced; a status like the others
};

// A status as an evaluator's answer, and the test that tells statuses from nodes.
inline u8* ScriptStatusResult(u32 status) { return reinterpret_cast<u8*>(static_cast<Keel::uptr>(status)); }
inline bool ScriptIsStatus(const u8* result) { return reinterpret_cast<Keel::uptr>(result) < 7; }
inline u32 ScriptStatusOf(const u8* result) { return static_cast<u32>(reinterpret_cast<Keel::uptr>(result)); }

// ---- Records --------------------------------------------------------------------------

// kScriptKindReserved: the registry's record at index 0 (id 0), what an unknown id maps to.
enum : u32 {
  kScriptKindReserved = 0,
  kScriptKindType = 1,
  kScriptKindKeyword = 2,
  kScriptKindField = 3,
  kScriptKindFunction = 4
};

// Type flags. Only 0x2 changes behaviour; the others are stored as registered.
enum : u32 {
  kScriptTypeKeyed = 0x2,       // the value is a 32-bit key the loader turns into a pointer
  kScriptTypeStructured = 0x10, // the value is stored whole in the node
};

// One registry entry. The registry stores the records themselves: each element of its
// keyed array is the 4-byte key, 4 bytes of padding and the record, so records stay
// naturally aligned.
struct ScriptFunctionRecord {
  ScriptEvaluator evaluate;  // evaluator, or the library function's stack adapter
  ScriptNative native;       // a library function's native; null for types and keywords
  u32 id;                    // (entry << 16) | owner, also the registry key
  u32 flags;                 // type flags; library registrars store their own constant
  u32 kind;                  // kScriptKind...
  const char* name;          // "SCR_eval_TYPE_vector", "SCR_eval_KEYWORD_switch", "MTH_VecNorm"; static text
  u32 valueSize;             // bytes of one value of a type; 0 for the other kinds
  mutable u32 runs = 0;      // the nodes of this record the VM ran (ScriptRegistry::CountRun)
};

// ---- The registry ---------------------------------------------------------------------

class ScriptRegistry {
 public:
  static constexpr u32 kInitialRoom = 2160;
  static constexpr u32 kOwnerScript = 0;
  static constexpr u32 kOwnerNone = 0xFFFF;
  // The id of the reserved record at index 0; Register refuses it.
  static constexpr u32 kReservedId = 0;

  static constexpr u32 MakeId(u32 entry, u32 owner) { return entry << 16 | (owner & 0xFFFF); }
  static constexpr u32 EntryOf(u32 id) { return id >> 16; }
  static constexpr u32 OwnerOf(u32 id) { return id & 0xFFFF; }

  // Builds the VM, in this order: the script stacks and the locals buffer (when not yet
  // allocated), the VM context (when not yet allocated), the registry (room for 2160
  // records, and the reserved record at index 0; a registry left from an earlier creation
  // is freed first), the script flags, the value types in table order, the context
  // zeroed, the four main-actor slots cleared, the channel tables cleared.
  // A second creation reuses the stacks and the context. 1 on success; 0 when memory
  // ran out (engine creation then fails).
  static s32 Create();
  // Shutdown: the channels, the registry storage and the script flags, then the context,
  // the locals buffer, the byte stack and the pointer stack; every pointer cleared.
  static void Destroy();
  static bool IsCreated();

  // Inserts a copy of the record under its id (an existing id is overwritten; in
  // deferred mode the record is appended). False when the registry does not exist or
  // cannot grow, and for the reserved id 0 (reported).
  static bool Register(const ScriptFunctionRecord& record);
  // Registers the count records of a library's table, in order. True when every one was
  // stored.
  static bool RegisterAll(const ScriptFunctionRecord* records, u32 count);
  template <u32 N>
  static bool RegisterAll(const ScriptFunctionRecord (&records)[N]) {
    return RegisterAll(records, N);
  }
  // The same for a library registered by each engine type that carries it: every record
  // keeps its entry number and takes the registering type's index as its owner.
  static bool RegisterAll(const ScriptFunctionRecord* records, u32 count, u32 owner);
  // On: inserts append unsorted. Off: the records are sorted by id once; should an id
  // have been registered twice meanwhile, one record is kept and the repeat is reported.
  static void SetDeferredSort(bool on);
  static bool DeferredSort();

  // The registry index of the id, or 0 when it is not registered: index 0 holds the
  // reserved record of id 0 (made by Create), whose evaluator stops the instance, so every
  // registered record has an index of 1 or more, below the value types' too. A linked node
  // never holds index 0, which reads as the end of its list: the link pass gives an unknown
  // id the index of the placeholder 0x20000, which stops the script.
  // Binary search; a walk in deferred mode.
  static u32 IndexOf(u32 id);
  // The record with that id, or null (null for the reserved id 0 too).
  static const ScriptFunctionRecord* Find(u32 id);
  // The record at a registry index (element base + index × stride). Unchecked: the
  // loader gives nodes valid indices; use Count to check outside data.
  static const ScriptFunctionRecord* At(u32 index) {
    return reinterpret_cast<const ScriptFunctionRecord*>(s_Base + kRecordOffset + static_cast<Keel::uptr>(index) * kStride);
  }
  static u32 Count() { return s_Count; }
  // One more run of the node of that registry index: the VM counts every node it runs, so a
  // run's report tells which keywords and library functions it reached.
  static void CountRun(u32 index) {
    if (index < s_Count) [[likely]]
      ++At(index)->runs;
  }
  // Changes whenever a record is added, replaced or removed (tables derived from the
  // records rebuild when it moves).
  static u32 Generation() { return s_Generation; }

  // Observes the steps of Create and Destroy by name (tests record their order).
  using StepObserver = void (*)(const char* step);
  static void SetStepObserver(StepObserver observer);

 private:
  static bool Store(const ScriptFunctionRecord& record);
  static constexpr u32 kRecordOffset = 8;  // key, padding, record
  static constexpr u32 kStride = kRecordOffset + sizeof(ScriptFunctionRecord);  // one element
  static inline u8* s_Base = nullptr;  // element storage, refreshed whenever it moves
  static inline u32 s_Count = 0;  // records registered (0 while the registry does not exist)
  static inline u32 s_Generation = 0;
};

// The id of function number n of a library that has no engine type (the world manager's
// libraries): (n << 16) | 0xFFFF. The numbers are fixed: compiled scripts store them.
constexpr u32 ScriptLibraryFunctionId(u32 number) { return ScriptRegistry::MakeId(number, ScriptRegistry::kOwnerNone); }
