// The instance batcher: merges groups of instanceable objects of a render list into batch
// objects. Until batch objects exist it leaves every list as it is.
#pragma once

#include "keel/core/types.h"

class RX3_RenderList;

class RX3_InstanceBatcher {
 public:
  // Groups of at least minimumGroup instanceable objects become batch objects.
  static void BuildBatches(RX3_RenderList& /*list*/, u32 /*minimumGroup*/) {}
};
