// The script registry: one table, sorted by 32-bit id, of the value types (kind 1),
// keywords (kind 2), keyword fields (kind 3) and library functions (kind 4) that
// compiled scripts name. Libraries register during engine creation, in deferred-sort
// mode, which sorts the table once when it ends. Main thread only.
#pragma once

#include "engine/base/containers/dynarray.h"
#include "keel/core/types.h"

// A stack adapter: called by the interpreter with the address of the call node; pops
// its arguments, calls the native entry, pushes the result and answers the next node
// (node + 8), or kScriptStop to stop the running script.
using ScriptStackAdapter = const u8* (*)(const u8* node);

inline const u8* const kScriptStop = reinterpret_cast<const u8*>(3);

enum : u32 { kScriptKindType = 1, kScriptKindKeyword = 2, kScriptKindKeywordField = 3, kScriptKindFunction = 4 };

struct ScriptFunctionRecord {
  ScriptStackAdapter stackAdapter;
  void* nativeEntry;
  u32 id;
  u32 flags;
  u32 kind;
  const char* debugName;
  u32 valueSize;
};

// The id of library function number n: the numbers are fixed, compiled scripts store them.
constexpr u32 ScriptLibraryFunctionId(u32 number) { return number << 16 | 0xFFFFu; }

class ScriptRegistry {
 public:
  // The one registry of the process.
  static ScriptRegistry& Get();

  // Makes the empty table; false when it could not be made. Building again keeps
  // what is registered.
  bool Build();
  // Frees the table (shutdown).
  void Release();
  bool IsBuilt() const { return m_Built; }

  // Adds a record (a static that outlives the registry) under its id; a record with
  // the same id is replaced. False when the table is not built or cannot grow.
  bool Register(const ScriptFunctionRecord* record);
  // The record with that id, or null (in deferred-sort mode by a walk in order).
  const ScriptFunctionRecord* Find(u32 id) const;
  // On: records are appended unsorted; off: the table is sorted once.
  void SetDeferredSort(bool on) { m_Table.SetDeferredSort(on); }
  u32 Count() const { return m_Table.Count(); }
  const ScriptFunctionRecord* RecordAt(u32 index) const;

 private:
  KeyedArray m_Table;
  bool m_Built = false;
};
