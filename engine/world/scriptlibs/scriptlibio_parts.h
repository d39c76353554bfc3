// The parts of the IO_ routine's registration and the helper that registers one
// function: its stack adapter and native, id (number << 16) | 0xFFFF, kind 4, flags 0.
#pragma once

#include "engine/script/scriptadapter.h"

namespace iolib {

template <auto Native, u32 Options = 0>
inline void Add(u32 number, const char* name) {
  ScriptRegisterFunction<Native, Options>(number, ScriptRegistry::kOwnerNone, name);
}
// A native whose last parameter receives its vector (or other plain) result.
template <auto Native>
inline void AddOut(u32 number, const char* name) {
  Add<Native, kScriptAdapterOutResult>(number, name);
}

void RegisterInput();   // IO_ keyboard, pads, mouse and motion controller
void RegisterFiles();   // IO_ script files and packed data
void RegisterRx3();     // RX3_
void RegisterVid();     // ViD_
void RegisterInert();   // BIG_, EDITOR_ and the SCR_ conversions

}  // namespace iolib
