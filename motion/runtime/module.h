// A named module of the library's module tree. The passes walk the children:
// Initialize, Start and ModuleAttached first to last; Stop, Shutdown and
// ModuleDetached last to first. A module that overrides Initialize or Shutdown does
// its own work before or after its children's pass. Destroying a module destroys its
// children last to first.
#pragma once

#include "motion/runtime/allocator.h"
#include "motion/runtime/arrays.h"

namespace Motion {

class Module : public LibraryObject {
 public:
  explicit Module(const char* moduleName) : name(moduleName) {}
  virtual ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  virtual void Initialize();
  virtual void Start();
  virtual void Stop();
  virtual void Shutdown();
  virtual void ModuleAttached(const char* moduleName);
  virtual void ModuleDetached(const char* moduleName);

  const char* name;
  SmallPtrArray<Module> children;

 protected:
  // Appends a child; a null child or a list that cannot grow marks the start-up as
  // failed (the child is destroyed).
  void AddChild(Module* child);
  void InitializeChildren();
  void ShutdownChildren();
};

}  // namespace Motion
