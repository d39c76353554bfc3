// The table of engine types: one record per object type that a game object's modifiers
// can be (visuals, scripts, skeletons, collision maps, sound areas...), each with its
// names, a few constant words and its prototype, a fully constructed instance never
// attached to an object. Everything that names a type (data files, world files,
// scripts, filters) names it by its 32-bit index; an index without a record counts as
// type 17, the plain modifier. Built once at engine creation, read-only while the
// engine runs, emptied at shutdown. Main thread.
#pragma once

#include "keel/core/types.h"

class Modifier;

// Makes a type's prototype (null when memory ran out).
using EngineTypeFactory = Modifier* (*)(u32 index);

// Kept in the table's keyed storage right after the 4-byte key, so the record packs to
// 4-byte alignment; with the final spare word the pointers still fall on 8-byte
// boundaries in memory.
struct __attribute__((packed, aligned(4))) EngineTypeRecord {
  // recordFlags bits the engine tests.
  static constexpr u32 kKeepOldTransform = 0x1000;
  static constexpr u32 kKeepInitialTransform = 0x2000;

  u32 index;
  const char* longName;
  const char* code;
  const char* displayName;
  const char* category;
  Modifier* prototype;  // owned; null only when its allocation failed
  u32 sortRank;
  u32 recordFlags;
  s32 marker;
  u32 dataFileType;  // index into the resource-type table
  u32 reserved;
  u32 spare;
};
static_assert(sizeof(EngineTypeRecord) % 8 == 4, "key and record fill whole 8-byte units");

class EngineTypeTable {
 public:
  static constexpr u32 kTypeCount = 48;
  static constexpr u32 kFallbackType = 17;
  static constexpr u32 kCapacity = 100;
  static constexpr u32 kSortRank = 255;

  // Constructs the 48 prototypes and inserts their records in ascending index order
  // (a second record under an index overwrites the first). Engine creation calls it
  // once, while the script registry defers its sorting.
  static void Build();
  // Registers the modifier script library, then each prototype's own library in
  // ascending index order; null prototypes are skipped.
  static void RegisterScriptLibraries();
  // Deletes every prototype that is not null, in ascending index order, and frees the
  // table's storage.
  static void Destroy();

  // The record of the index, or type 17's when the table has none (null only before
  // Build or after Destroy).
  static const EngineTypeRecord* Get(u32 index);
  // The record of exactly that index, or null.
  static EngineTypeRecord* Find(u32 index);
  // The prototype to ask for a type: the record's, or type 17's when the type has no
  // record or its prototype is null. Null when neither exists.
  static Modifier* GetPrototype(u32 index);

  static u32 Count();
  static u32 Capacity();
  // Records in ascending index order.
  static const EngineTypeRecord* RecordAt(u32 position);

  // Prototypes of types whose classes live above the object model (script types 0 and
  // 69): Build makes the index's prototype with factory from now on; a record already built
  // gets its new prototype at once (the old one is deleted). Main thread, before objects
  // of the type exist. Every index of the table can have one.
  static constexpr u32 kOverrideCount = kCapacity;
  static void SetPrototypeFactory(u32 index, EngineTypeFactory factory);
};
