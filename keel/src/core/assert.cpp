/*
 * Sends failed checks to one replaceable handler and decides whether a failure traps. AssertFailed
 * calls the installed handler, or the default one while none is set. Both handlers here write a
 * report and then call DebugBreak, which consults the break policy; they return 0 when execution
 * goes on afterwards.
 */
#include "keel/core/assert.h"

#include <csignal>
#include <cstdio>

#include "keel/core/debugoutput.h"
#include "keel/core/system.h"
#include "keel/string/strformat.h"

namespace Keel {

namespace {
AssertHandler g_Handler = nullptr;
bool g_AssertEnabled = true;
BreakPolicy g_BreakPolicy = BreakPolicy::Auto;
constexpr const char* kAssertFormat = "\n\n%s(%u) : ASSERT FAILURE: %s(%s)\n";
}  // namespace

u64 AssertFailed(const char* condition, const char* message, const char* file, u32 line, void* extra) {
  if (g_Handler) return g_Handler(condition, message, file, line, extra);
  return DefaultAssertHandler(condition, message, file, line, extra);
}

// With keepExisting a custom handler stays and is returned; a null or default one is still
// replaced. A null previous handler is reported as the default one.
AssertHandler SetAssertHandler(AssertHandler handler, bool keepExisting) {
  AssertHandler previous = g_Handler;
  if (keepExisting && previous && previous != &DefaultAssertHandler) return previous;
  g_Handler = handler;
  return previous ? previous : &DefaultAssertHandler;
}

AssertHandler GetAssertHandler() { return g_Handler; }

void SetAssertEnabled(bool enabled) { g_AssertEnabled = enabled; }
bool IsAssertEnabled() { return g_AssertEnabled; }

u64 DefaultAssertHandler(const char* condition, const char* message, const char* file, u32 line, void*) {
  // The flag is tested here and not in AssertFailed, so an installed handler is called even while
  // asserts are off.
  if (!g_AssertEnabled) return 0;
  char buffer[512];
  Str::Format(buffer, sizeof(buffer), kAssertFormat, file, line, condition, message);
  std::fputs(buffer, stdout);
  // Flushed before the break, since a trap that ends the process would lose buffered text.
  std::fflush(stdout);
  OutputToDebugger(buffer);
  DebugBreak();
  return 0;
}

u64 DebugOutputAssertHandler(const char* condition, const char* message, const char* file, u32 line, void*) {
  DebugPrint(16, kAssertFormat, file, line, condition, message);
  DebugBreak();
  return 0;
}

void InstallDebugAssertHandler() { SetAssertHandler(&DebugOutputAssertHandler, true); }

void SetBreakPolicy(BreakPolicy policy) { g_BreakPolicy = policy; }

void DebugBreak() {
  // Without a debugger the trap would end the process; the report is already written,
  // so the failing code goes on as it would after a debugger resumed it.
  const bool trap = g_BreakPolicy == BreakPolicy::Always ||
                    (g_BreakPolicy == BreakPolicy::Auto && IsDebuggerPresent());
  if (trap) std::raise(SIGTRAP);
}

}  // namespace Keel
