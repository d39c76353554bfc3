/*
 * Formats debug text and hands it to a table of sinks, in the order they were added. Two built-in
 * sinks pass it on to the debugger and the console, each of which has its own mode setting. The
 * table and its lock are set up on first use, and locking begins only after EnableDebugOutputLock.
 * The console's status line is set under the same lock and is cleared and redrawn around console
 * text.
 */
#include "keel/core/debugoutput.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "keel/core/config.h"
#include "keel/core/system.h"
#include "keel/string/strformat.h"
#include "keel/thread/criticalsection.h"

namespace Keel {

namespace {

struct Channel {
  CriticalSection lock;
  bool lockEnabled = false;
  bool lockInUse = false;
  DebugSink sinks[kDebugSinkCapacity];
  u32 count = 0;
};

bool g_LockBuilt = false;
bool g_TableEmptied = false;
bool g_BuiltInsAdded = false;
Channel g_Channel;

void DefaultDebuggerOutput(const char* text) {
  if (IsDebuggerPresent()) {
    std::fputs(text, stderr);
    std::fflush(stderr);
  }
}
DebuggerOutputFunction g_DebuggerOutput = &DefaultDebuggerOutput;

void InvokePlain(const DebugSink& sink, u32 level, const char* text) { sink.function(level, text); }

void DebuggerSink(u32 level, const char* text) {
  // A level with none of its low 24 bits set, such as 0 or 0x01000000, is not shown by the
  // built-in sinks.
  if (level & 0x00FFFFFFu) OutputToDebugger(text);
}
void ConsoleSink(u32 level, const char* text) {
  if (level & 0x00FFFFFFu) OutputToConsole(text);
}

void DestroyLock() {
  if (g_LockBuilt) g_Channel.lock.Destroy();
  g_LockBuilt = false;
}
void ClearTable() { g_Channel.count = 0; }

DebugSink PlainSink(DebugSinkFunction function) {
  DebugSink s;
  s.function = function;
  s.invoker = &InvokePlain;
  return s;
}

// LazyInit must use this and not AddDebugSink, which would enter LazyInit again before
// g_BuiltInsAdded is set and recurse without end. A full table drops the sink.
void AppendUnlocked(const DebugSink& sink) {
  if (g_Channel.count < kDebugSinkCapacity) g_Channel.sinks[g_Channel.count++] = sink;
}

void LazyInit() {
  if (!g_LockBuilt) {
    g_Channel.lock.Init(CriticalSection::kDefaultSpinCount);
    g_Channel.lockEnabled = false;
    g_Channel.lockInUse = false;
    g_LockBuilt = true;
    std::atexit(&DestroyLock);
  }
  if (!g_TableEmptied) {
    for (auto& s : g_Channel.sinks) s = DebugSink{};
    g_Channel.count = 0;
    g_TableEmptied = true;
    // Exit handlers run in reverse order, so the table is emptied before DestroyLock takes the
    // lock away.
    std::atexit(&ClearTable);
  }
  if (!g_BuiltInsAdded) {
    AppendUnlocked(PlainSink(&DebuggerSink));
    AppendUnlocked(PlainSink(&ConsoleSink));
    g_BuiltInsAdded = true;
  }
}

// Takes the lock once start-up has enabled it; answers whether it was taken.
bool EnterChannel() {
  LazyInit();
  // Once in use, the lock stays in use until it is rebuilt. Callers hand the answer to
  // LeaveChannel, because locking may be enabled between the two calls and a lock that was not
  // entered must not be left.
  if (!g_Channel.lockInUse) g_Channel.lockInUse = g_Channel.lockEnabled;
  if (g_Channel.lockInUse && g_LockBuilt) {
    g_Channel.lock.Enter();
    return true;
  }
  return false;
}
void LeaveChannel(bool locked) {
  if (locked) g_Channel.lock.Leave();
}

}  // namespace

void SetDebuggerOutputFunction(DebuggerOutputFunction function) {
  g_DebuggerOutput = function ? function : &DefaultDebuggerOutput;
}

void OutputToDebugger(const char* text) {
  if (Config().DebugOutputMode == 2 && text) g_DebuggerOutput(text);
}

namespace {

// The status line shown at the console's foot (a terminal only); empty when none.
char g_ConsoleStatus[256] = "";

// Starts at column 0 and erases to the end of the line, so a shorter status leaves nothing of a
// longer one behind.
void DrawConsoleStatus() {
  std::fputs("\r", stdout);
  std::fputs(g_ConsoleStatus, stdout);
  std::fputs("\033[K", stdout);
}

void ClearConsoleStatusLine() { std::fputs("\r\033[K", stdout); }

}  // namespace

void OutputToConsole(const char* text) {
  if (Config().ConsoleOutputMode == 2 && text) {
    // The status line makes way for the text and comes back below it.
    const bool status = g_ConsoleStatus[0] != 0;
    if (status) ClearConsoleStatusLine();
    // The text is written as it stands: a '%' in a message is not a format.
    std::fputs(text, stdout);
    const size_t length = std::strlen(text);
    // Redrawn only after a complete line: the status starts at column 0 and would overwrite text
    // that has no newline yet.
    if (status && length && text[length - 1] == '\n') DrawConsoleStatus();
    std::fflush(stdout);
  }
}

void SetConsoleStatus(const char* text) {
  // When output is not a terminal the status stays empty, so OutputToConsole adds no escape codes
  // to redirected text.
  if (Config().ConsoleOutputMode != 2 || !text || !IsConsoleTerminal()) return;
  const bool locked = EnterChannel();
  std::snprintf(g_ConsoleStatus, sizeof(g_ConsoleStatus), "%s", text);
  DrawConsoleStatus();
  std::fflush(stdout);
  LeaveChannel(locked);
}

void EndConsoleStatus() {
  const bool locked = EnterChannel();
  if (g_ConsoleStatus[0]) {
    g_ConsoleStatus[0] = 0;
    ClearConsoleStatusLine();
    std::fflush(stdout);
  }
  LeaveChannel(locked);
}

void DebugWrite(u32 level, const char* text) {
  const bool locked = EnterChannel();
  for (u32 i = 0; i < g_Channel.count; ++i) {
    const DebugSink& s = g_Channel.sinks[i];
    // Sinks run while the lock is held, if locking is on, and judge the level themselves.
    if (s.invoker) s.invoker(s, level, text);
  }
  LeaveChannel(locked);
}

void DebugPrintV(u32 level, const char* format, va_list args) {
  char buffer[1024];
  Str::FormatV(buffer, sizeof(buffer), format, args);
  DebugWrite(level, buffer);
}

void DebugPrint(u32 level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  DebugPrintV(level, format, args);
  va_end(args);
}

void DebugPrintDefaultV(const char* format, va_list args) { DebugPrintV(1, format, args); }

void DebugPrintDefault(const char* format, ...) {
  va_list args;
  va_start(args, format);
  DebugPrintV(1, format, args);
  va_end(args);
}

// Control bytes, 127 to 144 and 147 to 159 are shown as dots.
static bool IsPrintable(u8 c) { return (c >= 32 && c <= 126) || c == 145 || c == 146 || c >= 160; }

void DebugHexDump(u32 level, const void* address, uptr length) {
  if (!address || !length) return;
  const uptr start = reinterpret_cast<uptr>(address);
  const uptr end = start + length;
  static const char kHex[] = "0123456789ABCDEF";
  // Rows begin at 16-byte boundaries. Address 0x1005 with length 16 gives row 0x1000 with columns
  // 5 to 15, then row 0x1010 with columns 0 to 4.
  for (uptr lineStart = start & ~uptr(15); lineStart < end; lineStart += 16) {
    char line[80];
    std::memset(line, ' ', sizeof(line));
    // The address column keeps the low 32 bits: the library's addresses are 32-bit references.
    char head[16];
    std::snprintf(head, sizeof(head), "%08X", static_cast<u32>(lineStart));
    std::memcpy(line, head, 8);
    line[8] = ':';
    for (u32 j = 0; j < 16; ++j) {
      const uptr a = lineStart + j;
      if (a < start || a >= end) continue;
      const u8 byte = *reinterpret_cast<const u8*>(a);
      // Three characters a byte, with an extra gap after the eighth: byte 7 is at 31, byte 8 at 35
      // and byte 15 at 56, which leaves the text column at 60 clear.
      const u32 pos = 10 + 3 * j + (j >= 8 ? 1 : 0);
      line[pos] = kHex[byte >> 4];
      line[pos + 1] = kHex[byte & 15];
      line[pos + 2] = ' ';
      line[60 + j] = IsPrintable(byte) ? static_cast<char>(byte) : '.';
    }
    line[76] = '\n';
    line[77] = 0;
    DebugWrite(level, line);
  }
}

bool AddDebugSink(const DebugSink& sink) {
  const bool locked = EnterChannel();
  bool added = false;
  if (g_Channel.count < kDebugSinkCapacity) {
    DebugSink s = sink;
    if (!s.invoker) s.invoker = &InvokePlain;
    g_Channel.sinks[g_Channel.count++] = s;
    added = true;
  }
  LeaveChannel(locked);
  return added;
}

bool AddDebugSinkFunction(DebugSinkFunction function) { return AddDebugSink(PlainSink(function)); }

bool RemoveDebugSink(const DebugSink& sink) {
  const bool locked = EnterChannel();
  bool removed = false;
  for (u32 i = 0; i < g_Channel.count; ++i) {
    // The invoker is not compared. Only the first match goes, so a sink added twice must be
    // removed twice; later sinks move down and keep their order.
    if (g_Channel.sinks[i].function == sink.function && g_Channel.sinks[i].context == sink.context) {
      for (u32 k = i + 1; k < g_Channel.count; ++k) g_Channel.sinks[k - 1] = g_Channel.sinks[k];
      g_Channel.sinks[--g_Channel.count] = DebugSink{};
      removed = true;
      break;
    }
  }
  LeaveChannel(locked);
  return removed;
}

bool RemoveDebugSinkFunction(DebugSinkFunction function) { return RemoveDebugSink(PlainSink(function)); }

u32 GetDebugSinkCount() {
  LazyInit();
  return g_Channel.count;
}

void EnableDebugOutputLock() {
  // Must come first: building the lock resets lockEnabled and would undo the request.
  LazyInit();
  g_Channel.lockEnabled = true;
}

}  // namespace Keel
