// The material-animation command executor: the one command target that material records
// are addressed to. A script thread builds an object's own copy of a material set and
// posts record 1; the executor installs the copy on the object when the renderer runs its
// command lists, so drawing sees it only from then on.
// Threads: Post and CancelObject from any thread (the command lists serialise them);
// Execute and Discard run on the thread that runs the lists.
#pragma once

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "keel/memory/ref32.h"

class RX3_MaterialSet;
class RX3_SceneObject;

class RX3_MaterialAnimExecutor : public CommandTarget {
 public:
  static constexpr u32 kInstallInstanceSet = 1;
  static constexpr u8 kKindSet = 1;

  // Record 1: {instance set, material index, object, 0}.
  struct InstallRecord {
    RX3_Renderer::CommandHeader header;
    Keel::Ref32<RX3_MaterialSet> set;
    u32 index;
    Keel::Ref32<RX3_SceneObject> object;
    u32 reserved;
    u32 pad;  // the record is queued as 32 bytes
  };
  static_assert(sizeof(InstallRecord) == 32, "the install record is 32 bytes");

  // The one executor.
  static RX3_MaterialAnimExecutor& Get();

  // Queues record 1 on the renderer's current command list; false (the set is not taken)
  // when nothing could be queued.
  bool PostInstall(RX3_MaterialSet* set, u32 index, RX3_SceneObject* object);
  // Drops the pending records for the object (their sets are released).
  void CancelObject(RX3_SceneObject* object);

  // Record 1 of kind 1 installs the set in the object's instance list (made when it has
  // none) and answers 1; other records answer 0.
  u32 Execute(CommandRecord* record) override;
  // A record 1 that is not run releases its set.
  void Discard(CommandRecord* record) override;
};
