// The assertion routine: every failed check of the library ends here.
#pragma once

#include "keel/core/types.h"

namespace Keel {

// (condition, message, file, line, extra) -> ignored 64-bit value
using AssertHandler = u64 (*)(const char* condition, const char* message, const char* file, u32 line,
                              void* extra);

u64 AssertFailed(const char* condition, const char* message, const char* file, u32 line, void* extra = nullptr);

// Installs a handler; with keepExisting, a non-default handler already installed stays and is returned.
AssertHandler SetAssertHandler(AssertHandler handler, bool keepExisting);
AssertHandler GetAssertHandler();

void SetAssertEnabled(bool enabled);
bool IsAssertEnabled();

u64 DefaultAssertHandler(const char* condition, const char* message, const char* file, u32 line, void* extra);
u64 DebugOutputAssertHandler(const char* condition, const char* message, const char* file, u32 line, void* extra);
void InstallDebugAssertHandler();

// Executes the breakpoint trap of a failed check. Without a debugger attached the
// trap is skipped (the report has been written); see BreakPolicy.
void DebugBreak();

// How a trap behaves: Auto traps only when a debugger is attached; Never for tests.
enum class BreakPolicy : u32 { Auto = 0, Never = 1, Always = 2 };
void SetBreakPolicy(BreakPolicy policy);

}  // namespace Keel

// KEEL_ASSERT_FILE(cond, message, file): reports with an explicit source name, as
// the library's fixed reports do ("src\\core\\initializer").
#define KEEL_ASSERT_FILE(cond, msg, file)                                             \
  do {                                                                                \
    if (!(cond)) ::Keel::AssertFailed(#cond, (msg), (file), static_cast<::Keel::u32>(__LINE__)); \
  } while (0)

#define KEEL_ASSERT_MSG(cond, msg) KEEL_ASSERT_FILE(cond, msg, __FILE__)
#define KEEL_ASSERT(cond) KEEL_ASSERT_FILE(cond, "", __FILE__)
// Reports a fixed condition text (used where the library's report names a
// condition different from the C++ expression).
#define KEEL_ASSERT_TEXT(cond, condText, msg, file)                                   \
  do {                                                                                \
    if (!(cond)) ::Keel::AssertFailed((condText), (msg), (file), static_cast<::Keel::u32>(__LINE__)); \
  } while (0)
