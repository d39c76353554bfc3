// The debug-output channel: a table of up to 16 sinks, printing and hex dumps.
#pragma once

#include <cstdarg>

#include "keel/core/types.h"

namespace Keel {

using DebugSinkFunction = void (*)(u32 level, const char* text);

struct DebugSink {
  DebugSinkFunction function = nullptr;
  uptr adjust = 0;       // kept for member-function targets; 0 for plain functions
  void* context = nullptr;
  void (*invoker)(const DebugSink& sink, u32 level, const char* text) = nullptr;
};

constexpr u32 kDebugSinkCapacity = 16;

void OutputToDebugger(const char* text);
void OutputToConsole(const char* text);
// A status line at the foot of the console output (a progress figure). On a terminal it shows
// in place, each new status replacing the last, and stays below the lines written after it;
// elsewhere nothing shows. EndConsoleStatus clears it.
void SetConsoleStatus(const char* text);
void EndConsoleStatus();

void DebugWrite(u32 level, const char* text);
void DebugPrint(u32 level, const char* format, ...);
void DebugPrintDefault(const char* format, ...);
void DebugPrintV(u32 level, const char* format, va_list args);
void DebugPrintDefaultV(const char* format, va_list args);
void DebugHexDump(u32 level, const void* address, uptr length);

bool AddDebugSink(const DebugSink& sink);
bool AddDebugSinkFunction(DebugSinkFunction function);
bool RemoveDebugSink(const DebugSink& sink);
bool RemoveDebugSinkFunction(DebugSinkFunction function);
u32 GetDebugSinkCount();
void EnableDebugOutputLock();

// Where the debugger output goes on this platform (standard error by default; tests capture it).
using DebuggerOutputFunction = void (*)(const char* text);
void SetDebuggerOutputFunction(DebuggerOutputFunction function);

}  // namespace Keel
