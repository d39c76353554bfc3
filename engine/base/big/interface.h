// The packed-file service: opens the data file named by a 32-bit key as a stream.
// Engine-base code reaches the published service through big::GetInterface(); the file system publishes it.
#pragma once

#include "engine/base/com/interface.h"
#include "keel/core/types.h"

class DataStream;

namespace big {

class Interface : public com::Interface {
 public:
  // Opens the file with that key; false when the key is absent.
  virtual bool OpenFile(u32 key, DataStream** stream, u32 flags) = 0;
  // Closes and destroys a stream that OpenFile gave.
  virtual void ReleaseFile(DataStream* stream) = 0;
  // True when the packs hold the run-time form of their data, which leaves out the
  // fields loaders read with the skipped read kinds.
  virtual bool IsRunTimeData() { return false; }
};

// The published service, or null when none is.
Interface* GetInterface();
void SetInterface(Interface* service);

}  // namespace big
