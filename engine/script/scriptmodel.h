// Loaded script resources: the records the script loaders build from the script files
// (scriptloader.h) and the VM runs. A script model is a class: its global variables, its
// parent model and what it references by key (track records, function tables, rule sets,
// data sets). Every record is shared through the loading service (one per key, kept while
// a user holds it) and lives in the engine arena, so that 32-bit words can refer to it
// (Keel::Ref32): model slots and node operands hold such references once loaded.
//
// Node lists: compiled code in 8-byte units (scriptregistry.h), ended by a unit of 0.
// Main thread (the loaders run on the thread that flushes the loading service).
#pragma once

#include "keel/core/types.h"
#include "keel/memory/ref32.h"
#include "engine/world/modifier.h"

class World;
struct ScriptVarBlock;

// Every loaded record starts with a tag word naming its kind. A file may name a key that
// was loaded as another kind of record; the accessors then answer null instead of the
// record of the wrong kind.
enum ScriptRecordTag : u32 {
  kScriptTagModel = 0x4C444D53,      // "SMDL"
  kScriptTagTrack = 0x4B525453,      // "STRK"
  kScriptTagFunctions = 0x54434653,  // "SFCT"
  kScriptTagRules = 0x4C555253,      // "SRUL"
  kScriptTagDataSet = 0x54414453,    // "SDAT"
  kScriptTagNativeFunction = 0x4E464E53,  // "SNFN"
};

// The record of that kind a 32-bit reference names, or null (none, or another kind).
template <class T>
T* ScriptRecordAt(u32 ref) {
  T* record = static_cast<T*>(Keel::FromRef32(ref));
  return record && record->tag == T::kTag ? record : nullptr;
}

// One variable of a block. offset is the variable's place in the combined buffer of the
// model chain (or of the locals); its bytes in the block's own initial data start at
// offset - base offset.
struct ScriptVarEntry {
  static constexpr u16 kFlagReset = 0x200;  // returned to its initial value by the flagged reset
  // Locals passed by reference: the 4-byte slot holds the variable's address (size: the
  // variable's), or an array's first element's (size: one element's).
  static constexpr u16 kFlagByAddress = 0x2000;
  static constexpr u16 kFlagArrayByAddress = 0x4000;
  // Type ids the variable buffers treat specially.
  static constexpr u32 kTypeStructure = 0x2F0000;
  static constexpr u32 kTypeDynArray = 0x4D0000;
  static constexpr u32 kTypeObjectRef = 0x190000;
  static constexpr u32 kTypeTrigger = 0x310000;
  u32 typeId;
  u32 second;  // 0x10000 in blocks older than version 1
  u32 offset;
  u32 size;
  u32 counts[3];  // element counts of up to three dimensions
  char* name;     // terminated; never null
  u16 flags;
  u8 byte0;
  u8 byte1;
  ScriptVarBlock* nested;  // the element's description (structures, dynarrays), or null
  u32 tail;
  ScriptVarEntry* global;  // the matched global entry (instance blocks)
};

struct ScriptVarBlock {
  s32 baseOffset;  // -1: a nested description
  u32 entryCount;
  u32 bufferSize;
  u32 hasInitialData;
  u32* initialData;  // bufferSize / 4 words, or null
  ScriptVarEntry* entries;

  // Resolves the keys held in a variable buffer laid out as this block describes
  // (structures, object and modifier references, stocks, triggers); curves, text lists
  // and images were requested when the block was read and are left alone.
  void ResolveReferences(u8* buffer) const;
  // Requests the resources that the block's curve, text-list and image variables name
  // into their own words of the initial data.
  void RequestResources();
};

// A stock value as 35 words: 10 to 14 object keys, 15 to 19 resource keys.
struct ScriptStock {
  static constexpr u32 kWords = 35;
  u32 words[kWords];
  // Resolves the object and resource keys; hint names the variable.
  void ResolveReferences(const char* hint);
};
static_assert(sizeof(ScriptStock) == 140, "a stock is 140 bytes");

struct ScriptFunction;

// A reference to a script function on a particular instance, called later.
struct ScriptSignal {
  u32 tableKey;  // function table
  char name[64];
  u32 objectKey;   // the object (or world) owning the instance; null key: the instance itself
  u32 occurrence;  // which script modifier of that object
  Keel::Ref32<Modifier> instance;
  Keel::Ref32<ScriptFunction> function;  // with the native flag: a ScriptNativeFunction
  u32 native;  // bound by a native script library

  // Binds the signal to its instance and function: the occurrence-th script modifier of
  // the object (or world) with the object key, and the native function the active native
  // script library holds for the table's native id and the name (the native flag set),
  // else the first function of the table that a signal may bind with exactly that name.
  // Nothing read from a file counts as native: the flag is set only here.
  void Bind();

  // The loaded world with that key, or null; installed by the world side (a world's key is
  // no field of the World record here). Keys it does not know are taken as object keys.
  using WorldOfKey = World* (*)(u32 key);
  static void SetWorldOfKey(WorldOfKey lookup);

 private:
  static inline WorldOfKey s_WorldOfKey = nullptr;
};
static_assert(sizeof(ScriptSignal) == 88, "a signal is 88 bytes");

struct ScriptTrigger {
  ScriptSignal signal;
  ScriptStock stock;
};
static_assert(sizeof(ScriptTrigger) == 228, "a trigger is 228 bytes");

// Clears a trigger before ReadScriptTrigger fills it.
void ClearScriptTrigger(ScriptTrigger* trigger);

// One track program.
struct ScriptTrack {
  static constexpr u32 kTag = kScriptTagTrack;
  u32 tag;
  static constexpr u16 kLinked = 0x1;
  static constexpr u16 kFileFlags = 0x6;
  static constexpr u16 kOverridable = 0x2;  // a derived model's track of the same name runs instead
  static constexpr u16 kLeavingRun = 0x4;  // the old track runs once more when its slot switches
  ScriptVarBlock* locals;
  u32* nodeWords;
  u32 nodeWordCount;
  char name[64];
  u16 localsSize;
  u16 flags;
  void* nativeCallback;
  u64* nodes;
  u32 unitCount;  // units of nodes before its ending unit
};

struct ScriptFunctionTable;

// Where table variables live: an array of initial buffers and an array of current buffers,
// indexed by the table's index in an instance (a global-library table holds one of each,
// index 0). A call frame's table storage points at such a pair.
struct ScriptTableBuffers {
  u8** initial;
  u8** current;
};

struct ScriptFunction {
  static constexpr u16 kBindable = 0x3;     // 0x1 or 0x2: a signal may bind it by name
  static constexpr u16 kSharedVars = 0x4;   // table variables live in the table
  static constexpr u16 kClassBound = 0x80;
  ScriptVarBlock* locals;
  u32* nodeWords;
  u32 nodeWordCount;
  u16 localsSize;
  u16 flags;
  char* name;
  ScriptFunctionTable* table;
  u64* nodes;
  u32 unitCount;
};

// A function of the native script library in the arena: signals hold 4-byte references,
// its code lies outside the arena. Kept by the function table it was bound for.
struct ScriptNativeFunction {
  static constexpr u32 kTag = kScriptTagNativeFunction;
  u32 tag;
  void* code;  // (native instance, argument) -> result
  ScriptNativeFunction* next;
};

struct ScriptFunctionTable {
  static constexpr u32 kTag = kScriptTagFunctions;
  u32 tag;
  static constexpr u16 kLinked = 0x1;
  ScriptVarBlock* vars;
  u16 count;
  u16 flags;
  ScriptFunction* functions;
  u32 nativeTableId;
  ScriptTableBuffers holders;  // the global library's own table variables, else null
  ScriptNativeFunction* nativeFunctions;  // bound by signals, freed with the table
};

struct ScriptRuleSet;

struct ScriptRule {
  static constexpr u16 kStartsPaused = 0x1;
  ScriptVarBlock* locals;
  char* name;
  u16 localsSize;
  u16 flags;
  u16 group;
  u16 priority;
  u32 index;  // in the instance's rule table
  u32* nodeWords[3];  // entry condition, exit condition, action
  u32 nodeWordCount[3];
  ScriptRuleSet* set;
  u16 sector;
  void* nativeCallbacks[3];
  u64* nodes[3];
  u32 unitCount[3];
};

struct ScriptRuleGroup {
  u32 ruleCount;
  ScriptRule** rules;
  u32 mode;
  u32 stateIndex;
  ScriptRuleGroup* nextPending;
};

struct ScriptRuleSet {
  static constexpr u32 kTag = kScriptTagRules;
  u32 tag;
  static constexpr u16 kLinked = 0x1;
  u16 ruleCount;
  u16 flags;  // 0x1 linked
  ScriptRule* rules;
  u32 closingWord;
  ScriptRuleGroup* groups;
  u32 groupCount;
};

struct ScriptDataSetEntry {
  char* parentName;  // empty when the file has no parent names
  char* name;
  ScriptVarBlock* vars;
};

struct ScriptDataSet {
  static constexpr u32 kTag = kScriptTagDataSet;
  u32 tag;
  u32 count;
  ScriptDataSetEntry* entries;
};

// One bucket of a model's call-site table (the call keywords fill it, scriptcall.h).
struct ScriptCallSiteBucket {
  void* pairs;
  u32 count;
  u32 capacity;
  u32 epoch;  // the binding epoch its pairs were recorded under; older pairs are dropped
};

class ScrModifier;

struct ScriptModel {
  static constexpr u32 kTag = kScriptTagModel;
  u32 tag;
  static constexpr u32 kLinked = 0x1;
  static constexpr u32 kInitialTracks = 5;
  static constexpr u32 kCallSiteBuckets = 63;
  static constexpr u32 kNativeNameSize = 128;
  static constexpr u32 kMaxChain = 64;  // a longer parent chain (or a cycle) is cut here

  Keel::Ref32<ScriptModel> parent;
  u32 initialTracks[kInitialTracks];  // keys until linked, then Ref32 of ScriptTrack
  u32* tracks;                        // Ref32 words of ScriptTrack
  u32 trackCount;
  u32* functionTables;  // Ref32 words of ScriptFunctionTable
  u32 functionTableCount;
  u32* ruleSets;  // Ref32 words of ScriptRuleSet
  u32 ruleSetCount;
  ScriptVarBlock* globals;
  u32 stateFlags;
  s32 tableVarTableCount;  // -1 until computed
  u32 key;
  u32 dataSetCount;
  u32* dataSets;  // Ref32 words of ScriptDataSet
  char nativeLibrary[kNativeNameSize];
  char nativeClass[kNativeNameSize];
  ScriptCallSiteBucket callSites[kCallSiteBuckets];
  void* nativeCreator;

  ScriptModel* Parent() const { return ScriptRecordAt<ScriptModel>(parent.GetRef()); }
  ScriptTrack* Track(u32 i) const { return ScriptRecordAt<ScriptTrack>(tracks[i]); }
  ScriptFunctionTable* FunctionTable(u32 i) const { return ScriptRecordAt<ScriptFunctionTable>(functionTables[i]); }
  ScriptRuleSet* RuleSet(u32 i) const { return ScriptRecordAt<ScriptRuleSet>(ruleSets[i]); }
  ScriptDataSet* DataSet(u32 i) const { return ScriptRecordAt<ScriptDataSet>(dataSets[i]); }
  // After the link pass; before it the slots hold keys.
  ScriptTrack* InitialTrack(u32 i) const { return ScriptRecordAt<ScriptTrack>(initialTracks[i]); }

  // The link pass, once per model (parent first): initial-track keys become records and
  // every node list of the model's tracks, functions and rules is linked.
  static void Link(ScriptModel* model);
  // Lays the global blocks of the chain ending at model out as one buffer, root first;
  // linked models are left as they are.
  static void PlaceGlobalVariables(ScriptModel* model);
  // The global entry of that name (case ignored) in the instance's model chain, searched
  // from its own model to the root, or null.
  static const ScriptVarEntry* FindVariable(const ScrModifier* instance, const char* name);
  // The chain ending at model, root first, into chain (kMaxChain room); its length.
  static u32 Chain(ScriptModel* model, ScriptModel** chain);

  // The call sites' binding stamp: 1 at start, one more (wrapping at 256) whenever a
  // model is freed, the global library released or the worlds reset.
  static u8 BindingGeneration();
  static void AdvanceBindingGeneration();
  // The same count without wrapping (1 at start): caches that hold pointers to records
  // compare it, so a record freed 256 generations ago is never taken for a live one.
  static u32 BindingEpoch();
};
