// The script file loaders and the node-list passes.
//
// Loaders are callbacks of the loading service (loa::Interface): each opens the file of its
// key through the big-file service, reads the data-file header and the payload with a
// StreamReader in the file's byte order (header short 0 = 1: big-endian), closes the file
// and answers the record, or null. Referenced keys are requested into their slots and
// arrive in the same flush. Every count, length, slot and offset is checked against what
// remains of the payload and against the format limits; a file that breaks them is
// refused (null, and its key is reported as a script error), never read or written past.
//
// Node lists: every file word becomes one 8-byte unit (ConvertNodes); the link pass turns
// ids into registry indices and keys into Ref32 references (LinkNodeList).
// Main thread (the thread that flushes the loading service).
#pragma once

#include "engine/base/loa/interface.h"
#include "engine/script/scrmodifier.h"
#include "engine/script/scriptmodel.h"

class GameObject;
class StreamReader;

class ScriptLoader {
 public:
  // Format limits.
  static constexpr u32 kMaxTrackName = 63;
  static constexpr u32 kMaxNestedDepth = 8;
  // Markers of the file forms.
  static constexpr u32 kMarker = 0xC0DEC0DE;
  static constexpr u32 kMarkerVersioned = 0xC0DEC0DF;
  static constexpr u32 kNoNestedBlock = 0xABCD6666;
  static constexpr u16 kRuleMarker = 0xC0DE;
  // Reference kinds in a model's reference table.
  static constexpr s32 kRefTrack = -1;
  static constexpr s32 kRefFunctionTable = -2;
  static constexpr s32 kRefRuleSet = -3;
  static constexpr s32 kRefDataSet = -4;
  static constexpr u32 kRefIgnored = 0x10000000;

  // Loading-service callbacks (the slot's key).
  static void* LoadInstanceData(loa::RequestSlot* slot);  // the slot's user value: the owner object
  static void* LoadModel(loa::RequestSlot* slot);
  static void* LoadTrack(loa::RequestSlot* slot);
  static void* LoadFunctionTable(loa::RequestSlot* slot);
  static void* LoadRuleSet(loa::RequestSlot* slot);
  static void* LoadDataSet(loa::RequestSlot* slot);

  // Reads one variable block at the reader's position, payload bytes up to limit (the
  // stream position where the payload ends). count: a nested block's count or marker, or
  // -1 at top level. Null for no block (an empty one); *ok false for a bad one.
  static ScriptVarBlock* ReadVarBlock(StreamReader& reader, u32 limit, s64 count, bool* ok);
  static void FreeVarBlock(ScriptVarBlock* block);
  // A deep copy whose resource references each gain a use; null for null or no memory.
  static ScriptVarBlock* CopyVarBlock(const ScriptVarBlock* block);
  // Releases the block's resource references, then frees it.
  static void ReleaseVarBlock(ScriptVarBlock* block);
  // True when the last top-level block read had the old form (no marker).
  static bool OldVariableFormat();

  // The length in file words of the node starting at words (available words there), or 0
  // when it does not fit. Keywords by their operands, a value type's literal by its
  // registered evaluator (ScriptValueTypes::LiteralShape), anything else 1 word; the
  // link pass and the evaluators step over the same lengths.
  static u32 NodeWords(const u32* words, u32 available);
  // The length in units of an unlinked node (unit 0 holding its id): 1 for a unit whose
  // high half is non-zero and for ids above 0x2AF9FFFF; 0 when its count unit lies beyond
  // the available units.
  static u32 NodeUnits(const u64* units, u32 available = 0xFFFFFFFFu);
  // Builds a node list of count + 1 units (the last one 0) from count file words into
  // units. False when a node does not fit in the list or a text not in its room (units
  // then hold a list that stops at once).
  static bool ConvertNodes(const u32* words, u32 count, u64* units);
  // Links one node list of unitCount units (its ending unit not counted): registry indices
  // (an unknown id: the placeholder that stops the instance), resources by key, signals and
  // stocks. A list whose nodes do not end exactly at its end (or at a unit of 0 between
  // nodes), or whose jump, switch or meta target is not a node start inside the list, is
  // replaced by one that stops the instance, and reported.
  static bool LinkNodeList(u64* units, u32 unitCount);
  // Replaces references to from by to inside a linked node list.
  static void RetargetNodeList(u64* units, u32 unitCount, GameObject* from, GameObject* to);
  // The table's record of a native function with that code, added on first use (freed with
  // the table); null for null code or without memory.
  static ScriptNativeFunction* NativeFunction(ScriptFunctionTable* table, void* code);

  // Releasing records: through the loading service when it reports the last use gone.
  static void ReleaseModel(ScriptModel* model);
  static void ReleaseTrack(ScriptTrack* track);
  static void ReleaseFunctionTable(ScriptFunctionTable* table);
  static void ReleaseRuleSet(ScriptRuleSet* set);
  static void ReleaseDataSet(ScriptDataSet* set);

  // Resources that variables name by key: curves (0x21), text lists (0x37, 0x4A) and
  // images (0x4C). A kind without a loader is found among the loaded objects only.
  enum ResourceKind : u32 { kCurve = 0, kTextList = 1, kImage = 2, kResourceKinds = 3 };
  static void SetResourceLoader(ResourceKind kind, loa::Loader loader, void (*destroy)(void*));

  // The keys of the references of that kind in the reference table of the file with the
  // key (the null key and references with flag 0x10000000 left out): up to room keys are
  // written; answers how many there are (0 when the file does not open).
  static u32 ListReferences(u32 fileKey, s32 kind, u32* keys, u32 room);

  // Observes the steps of a model's release by name (tests check their order).
  using StepObserver = void (*)(const char* step);
  static void SetReleaseObserver(StepObserver observer);
};

// Reads the legacy trigger form (other engine types' loaders call it); false on a short
// stream. The caller clears the trigger first (ClearScriptTrigger).
bool ReadScriptTrigger(ScriptTrigger* trigger, StreamReader& reader);
