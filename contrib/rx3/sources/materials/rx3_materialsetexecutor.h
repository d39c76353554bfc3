// The material-set command executor: the one command target that material commands are
// addressed to. Scripts never change a set directly: they post a command with one of the
// helpers below, and the executor applies it when the renderer runs its command lists. A
// scene object's own copy of a set is built on the posting thread and installed by
// command 1, so drawing sees it only from then on.
// Threads: the Post helpers, PurgeSet and PurgeObject from any thread (each command
// buffer's lock serialises them); Execute and Discard run on the thread that runs the lists.
#pragma once

#include "contrib/rx3/sources/core/rx3_renderer.h"

class RX3_MaterialSet;
class RX3_SceneObject;

class RX3_MaterialSetExecutor : public CommandTarget {
 public:
  enum Command : u32 {
    kSaveSource = 0,
    kInstallInstanceSet = 1,
    kReflectSource = 2,
    kInvalidate = 3,
    kSetFloat = 4,
    kSetFloat2 = 5,
    kSetFloat4 = 6,
    kSetInt = 7,
    kSetData = 10,
    kSetProjDesc = 12,
    kMerge = 13,
  };
  static constexpr u8 kKindSet = 1;
  static constexpr s32 kAllMaterials = -1;
  // Ids the set answers itself.
  static constexpr u32 kParamVisible = 0x10000001;
  static constexpr u32 kParamMaterialCount = 0x10000002;
  static constexpr u32 kProjDescBytes = 136;
  static constexpr u32 kMaxPayloadBytes = 1024;

  // The one executor.
  static RX3_MaterialSetExecutor& Get();

  // Each helper queues its command on the renderer's current command list; false when
  // nothing could be queued (no renderer, null set or object, payload too long).
  // 0: gives the set a fresh saved copy of itself as source.
  static bool PostSaveSource(RX3_MaterialSet* set);
  // 1: installs the instance copy on the object; on false the caller keeps the set.
  static bool PostInstall(RX3_MaterialSet* set, u32 elementIndex, RX3_SceneObject* object);
  // 2: copies the saved source's values back into the set.
  static bool PostReflectSource(RX3_MaterialSet* set);
  // 3: invalidates the material's packets (-1: every material).
  static bool PostInvalidate(RX3_MaterialSet* set, s32 index);
  // 4, 5, 6, 7: the material's parameter setters (-1: every material).
  static bool PostSetFloat(RX3_MaterialSet* set, s32 index, u32 id, f32 value);
  static bool PostSetFloat2(RX3_MaterialSet* set, s32 index, u32 id, f32 x, f32 y);
  static bool PostSetFloat4(RX3_MaterialSet* set, s32 index, u32 id, f32 x, f32 y, f32 z, f32 w);
  static bool PostSetInt(RX3_MaterialSet* set, s32 index, u32 id, s32 value);
  // 10: SetData with a copy of the payload (at most kMaxPayloadBytes).
  static bool PostSetData(RX3_MaterialSet* set, s32 index, u32 id, const void* payload, u32 bytes);
  // 12: SetProjDesc on material index with a copy of the 136-byte descriptor.
  static bool PostSetProjDesc(RX3_MaterialSet* set, s32 index, const void* descriptor, u32 first,
                              u32 second);
  // 13: merges clones of the loaded multi-material's set (-1: every set) into the set.
  static bool PostMerge(RX3_MaterialSet* target, u32 multiMaterialKey, s32 setIndex);

  // The set of the object's command 1 for the element index still waiting in the posting
  // buffers (its copy made but not installed yet), or null; the record stays.
  static RX3_MaterialSet* PendingInstall(RX3_SceneObject* object, u32 elementIndex);
  // Takes every pending command 3, 4, 5, 6, 7 or 10 on the set out of the buffers.
  static void PurgeSet(RX3_MaterialSet* set);
  // Takes every pending command 1 for the object out of the buffers, releasing its set
  // (and purging the commands queued on it).
  static void PurgeObject(RX3_SceneObject* object);

  // Runs a command of kind 1; answers 1 for a known command, 0 otherwise.
  u32 Execute(CommandRecord* record) override;
  // A command 1 that is not run releases its set (source cleared first).
  void Discard(CommandRecord* record) override;

 private:
  RX3_MaterialSetExecutor() = default;
};

// The executor under the name the material-animation commands address it by.
using RX3_MaterialAnimExecutor = RX3_MaterialSetExecutor;
