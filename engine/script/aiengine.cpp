/*
 * Supplies the AI engine's class record and creator, plus a base trigger binding that leaves every
 * trigger unbound.
 */
#include "engine/script/aiengine.h"

#include <new>

namespace ai {

com::ClassRecord Engine::s_ClassRecord = {"ai::Engine", &Engine::Create, sizeof(Engine), nullptr, nullptr, nullptr};

bool Engine::BindTrigger(Trigger&) { return false; }

com::Interface* Engine::Create(void* memory) { return memory ? new (memory) Engine() : new Engine(); }

}  // namespace ai
