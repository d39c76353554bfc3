// The extension classes a host adds to the movies of a player handle: native classes that
// live outside the player's class library, constructed by the movie with new from its utility
// package. The handle keeps the host's table (not owned; it must outlive the handle's movies)
// and the loaded movie forwards the core's extension calls to it.
// Threads: under the handle's player lock.
#pragma once

#include "keel/core/types.h"

namespace Wisp {

class ArgumentList;
class PlayerHandle;
class ScriptObject;

class ExtensionClassTable {
 public:
  virtual ~ExtensionClassTable() = default;
  // Publishes every class on the object (Core::PublishExtensionClass) while the movie's
  // globals are set up.
  virtual void PublishClasses(PlayerHandle* player, ScriptObject* object) = 0;
  // The instance that backs the new script object, or null (the object stays plain).
  virtual void* CreateInstance(PlayerHandle* player, ScriptObject* self, u32 classIndex, ArgumentList& arguments) = 0;
  // Runs the method entry on the instance; the answer goes to the list's result.
  virtual void CallNativeMethod(PlayerHandle* player, void* method, void* instance, ArgumentList& arguments) = 0;
  virtual void DestroyInstance(void* instance) = 0;
};

}  // namespace Wisp
