/*
 * Exposes the configuration functions of namespace cfg as a component that can be created through
 * a class record. The object adds no logic of its own: its methods hand their arguments to the
 * free functions and return their results unchanged. Whatever state those functions keep is
 * therefore shared by all instances and by code that calls them directly.
 */
#include "engine/app/services/cfgservice.h"

#include <new>

#include "engine/app/config.h"

namespace cfg {

// Holds the name, the creating function and the size of the class, so a creator can set aside
// enough memory before calling Create.
com::ClassRecord Implementation::s_ClassRecord = {"cfg::Implementation", &Implementation::Create,
                                                  sizeof(Implementation), nullptr, nullptr, nullptr};
namespace {
// Must stay below the record: objects in one file are initialised in order of definition, so the
// record is ready when the link takes it.
com::ClassRecordLink s_Link(Implementation::s_ClassRecord);
}  // namespace

// Builds the object in the caller's memory when given some, which must be large enough and
// suitably aligned, and on the heap otherwise. Only the heap object may be freed with delete.
com::Interface* Implementation::Create(void* memory) {
  return memory ? new (memory) Implementation() : new Implementation();
}

const char* Implementation::GetPlatformName() { return cfg::PlatformName(); }
const char* Implementation::GetPlatformNameOfIndex(s32 index) { return cfg::PlatformNameOfIndex(index); }
s32 Implementation::GetPlatformIndex(const char* name) { return cfg::PlatformIndex(name); }
// The cfg:: prefix is needed here and below: a plain Define would find the member itself and
// recurse without end.
void Implementation::Define(const char* name) { cfg::Define(name); }
void Implementation::Undefine(const char* name) { cfg::Undefine(name); }
void Implementation::Load(u32 key) { cfg::Load(key); }
void Implementation::Free(bool keepTarget) { cfg::Free(keepTarget); }
u32 Implementation::GetKeyValue(const char* name, bool* found) { return cfg::GetKeyValue(name, found); }
s32 Implementation::GetInt(const char* name, bool* found) { return cfg::GetInt(name, found); }
u32 Implementation::GetIntList(const char* name, s32* values, u32 count, bool* found) {
  return cfg::GetIntList(name, values, count, found);
}
f32 Implementation::GetFloat(const char* name, bool* found) { return cfg::GetFloat(name, found); }
const char* Implementation::GetTrimmedString(const char* name) { return cfg::GetTrimmedString(name); }
const char* Implementation::GetString(const char* name, u32* nextIndex) { return cfg::GetString(name, nextIndex); }
void Implementation::FreeMacroTable() { cfg::FreeMacroTable(); }
void Implementation::BuildMacroTable() { cfg::BuildMacroTable(); }
const char* Implementation::ExpandMacro(const char* name) { return cfg::ExpandMacro(name); }
bool Implementation::CopyString(char* destination, u32 size, const char* source) {
  return cfg::CopyString(destination, size, source);
}
const char* Implementation::FirstMacroToken() { return cfg::FirstMacroToken(); }
const char* Implementation::NextMacroToken() { return cfg::NextMacroToken(); }
void Implementation::SetTarget(const char* text) { cfg::SetTarget(text); }
const char* Implementation::GetTarget() { return cfg::GetTarget(); }
void Implementation::TakeTargetFromFile() { cfg::TakeTargetFromFile(); }
bool Implementation::IsTarget(const char* text) { return cfg::IsTarget(text); }
const char* Implementation::FirstTargetName() { return cfg::FirstTargetName(); }
const char* Implementation::NextTargetName() { return cfg::NextTargetName(); }

}  // namespace cfg
