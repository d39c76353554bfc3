/*
 * Runs each lifecycle pass over a module's owned children, recursing through their virtual
 * methods. Teardown walks backwards, so a later child goes before the earlier ones it was started
 * after.
 */
#include "motion/runtime/module.h"

#include "motion/runtime/services.h"

namespace Motion {

Module::~Module() {
  // Testing before the decrement ends the unsigned countdown at 0 and skips an empty list.
  for (u32 i = children.count; i-- > 0;) delete children[i];
  children.Free();
}

// Takes ownership even on failure, so the caller must not use the child afterwards unless it was
// kept.
void Module::AddChild(Module* child) {
  if (child && children.Append(child)) return;
  delete child;
  MarkStartupFailed();
}

void Module::InitializeChildren() {
  for (u32 i = 0; i < children.count; ++i) children[i]->Initialize();
}

void Module::ShutdownChildren() {
  for (u32 i = children.count; i-- > 0;) children[i]->Shutdown();
}

void Module::Initialize() { InitializeChildren(); }

void Module::Start() {
  for (u32 i = 0; i < children.count; ++i) children[i]->Start();
}

void Module::Stop() {
  for (u32 i = children.count; i-- > 0;) children[i]->Stop();
}

void Module::Shutdown() { ShutdownChildren(); }

void Module::ModuleAttached(const char* moduleName) {
  for (u32 i = 0; i < children.count; ++i) children[i]->ModuleAttached(moduleName);
}

void Module::ModuleDetached(const char* moduleName) {
  for (u32 i = children.count; i-- > 0;) children[i]->ModuleDetached(moduleName);
}

}  // namespace Motion
