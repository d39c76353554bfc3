// The loading service: resources requested by 32-bit key, shared between their users by use count.
// Engine-base code reaches the published service through loa::GetInterface(); the application shell
// creates and publishes it at start-up.
#pragma once

#include "engine/base/com/interface.h"
#include "keel/core/types.h"

namespace loa {

// The notification callback kept by the service (0 and 1 bracket sections of loading work).
using NotifyCallback = void (*)(s32);

class Interface : public com::Interface {
 public:
  // Counts one use of the object down; true when that was the last use (the caller then destroys it).
  virtual bool Release(void* object) = 0;
  // Adds one use to the object.
  virtual void AddRef(void* object) = 0;
  // The notification callback, or null when none is set.
  virtual NotifyCallback GetNotifyCallback() = 0;
};

// The published service, or null before start-up and after shutdown.
Interface* GetInterface();
void SetInterface(Interface* service);

}  // namespace loa
