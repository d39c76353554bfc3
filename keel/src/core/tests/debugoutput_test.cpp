/*
 * Exercises the assert handler switch, the debug sink table, the split between sinks and debugger
 * output, console text and the hex dump layout. Tests that collect lines create a Quiet first: it
 * registers Collect, which appends to g_Lines, and its destructor removes the sink and resets the
 * configuration. Debugger text runs into g_Debugger instead, so a test can tell which of the two
 * routes a write took. Both are globals because the callbacks are plain functions.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture.h"
#include "keel/core/config.h"
#include "keel/core/debugoutput.h"

using namespace Keel;

namespace {

std::vector<std::string> g_Lines;
void Collect(u32, const char* text) { g_Lines.emplace_back(text); }

std::string g_Debugger;
void CaptureDebugger(const char* text) { g_Debugger += text; }

// Silences the built-in console sink while a test collects lines.
struct Quiet {
  Quiet() {
    SetConfig(&ConfigBlock::ConsoleOutputMode, 0u);
    g_Lines.clear();
    AddDebugSinkFunction(&Collect);
  }
  ~Quiet() {
    RemoveDebugSinkFunction(&Collect);
    ResetConfig();
  }
};

TEST(AssertRoutine, KeepExistingHandler) {
  // Setting null leaves DefaultAssertHandler in place, which the next call gets back as the
  // previous handler. The original is kept so that the last line can restore it.
  AssertHandler original = SetAssertHandler(nullptr, false);
  auto a = +[](const char*, const char*, const char*, u32, void*) -> u64 { return 1; };
  auto b = +[](const char*, const char*, const char*, u32, void*) -> u64 { return 2; };
  EXPECT_EQ(SetAssertHandler(a, true), &DefaultAssertHandler);
  // With true as second argument, a handler that is already set stays: b is turned down and a
  // remains. The return value is a in either case, so only GetAssertHandler shows which one won.
  EXPECT_EQ(SetAssertHandler(b, true), a);
  EXPECT_EQ(GetAssertHandler(), a);
  EXPECT_EQ(AssertFailed("c", "m", "f", 1), 1u);
  EXPECT_EQ(SetAssertHandler(b, false), a);
  EXPECT_EQ(GetAssertHandler(), b);
  SetAssertHandler(original, false);
}

TEST(AssertRoutine, DebugOutputHandlerFormat) {
  Quiet quiet;
  SetBreakPolicy(BreakPolicy::Never);
  DebugOutputAssertHandler("x > 0", "bad x", "src\\core\\thing", 42, nullptr);
  // Set back before the checks, so a failing ASSERT cannot leave the Never policy in force for
  // later tests.
  SetBreakPolicy(BreakPolicy::Auto);
  ASSERT_EQ(g_Lines.size(), 1u);
  EXPECT_EQ(g_Lines[0], "\n\nsrc\\core\\thing(42) : ASSERT FAILURE: x > 0(bad x)\n");
}

TEST(DebugOutput, SinkTableCapacityAndOrder) {
  Quiet quiet;
  std::vector<DebugSink> extra;
  const u32 start = GetDebugSinkCount();
  static DebugSinkFunction fns[16];
  u32 added = 0;
  for (u32 i = 0; i < 16; ++i) {
    DebugSink s;
    s.function = &Collect;
    // The sinks share one function, so the contexts 1 to 16 are what makes them distinct entries.
    // Collect ignores its context, so these made-up pointers are never followed.
    s.context = reinterpret_cast<void*>(uptr(i + 1));
    if (AddDebugSink(s)) {
      extra.push_back(s);
      ++added;
    }
  }
  (void)fns;
  // Sinks already present, Quiet's among them, count towards the capacity. The sum only matches if
  // 16 attempts are enough to fill the table.
  EXPECT_EQ(start + added, kDebugSinkCapacity);
  DebugSink refused;
  refused.function = &Collect;
  refused.context = reinterpret_cast<void*>(uptr(100));
  EXPECT_FALSE(AddDebugSink(refused));
  // Freeing a single slot must be enough for the sink that was just refused.
  ASSERT_TRUE(RemoveDebugSink(extra.front()));
  EXPECT_TRUE(AddDebugSink(refused));
  EXPECT_TRUE(RemoveDebugSink(refused));
  for (size_t i = 1; i < extra.size(); ++i) EXPECT_TRUE(RemoveDebugSink(extra[i]));
  // This one was already taken out above, so a second removal has to report false.
  EXPECT_FALSE(RemoveDebugSink(extra.front()));
  EXPECT_EQ(GetDebugSinkCount(), start);
}

TEST(DebugOutput, LevelMaskAndDebuggerMode) {
  Quiet quiet;
  g_Debugger.clear();
  SetDebuggerOutputFunction(&CaptureDebugger);
  DebugWrite(0x01000000, "high");  // reaches our sink, the built-ins write nothing
  EXPECT_EQ(g_Debugger, "");
  DebugWrite(1, "low");
  EXPECT_EQ(g_Debugger, "low");
  // Mode 1 stops the debugger text only. Our sink still gets "off", which is why three lines are
  // collected in the end.
  SetConfig(&ConfigBlock::DebugOutputMode, 1u);
  DebugWrite(1, "off");
  EXPECT_EQ(g_Debugger, "low");
  SetDebuggerOutputFunction(nullptr);
  ASSERT_EQ(g_Lines.size(), 3u);
  EXPECT_EQ(g_Lines[0], "high");
}

TEST(DebugOutput, ConsoleTextIsNotAFormat) {
  testing::internal::CaptureStdout();
  // If this text were used as a printf format, %s and %n would make it fetch arguments that were
  // never passed.
  OutputToConsole("100% done %s %n\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "100% done %s %n\n");
}

TEST(DebugOutput, HexDumpLayout) {
  Quiet quiet;
  alignas(16) unsigned char block[48];
  for (int i = 0; i < 16; ++i) block[16 + i] = static_cast<unsigned char>(0x41 + i);
  DebugHexDump(1, block + 16, 16);
  ASSERT_EQ(g_Lines.size(), 1u);
  const std::string& line = g_Lines[0];
  // A full row is 9 characters of address, 51 of hex, 16 of text and the newline: 77.
  ASSERT_EQ(line.size(), 77u);
  char addr[16];
  // The cast keeps the low 32 bits of the address, so the column is eight digits and a colon on
  // 64-bit systems too.
  std::snprintf(addr, sizeof(addr), "%08X:", static_cast<unsigned>(reinterpret_cast<uptr>(block + 16)));
  EXPECT_EQ(line.substr(0, 9), addr);
  EXPECT_EQ(line.substr(9, 51), " 41 42 43 44 45 46 47 48  49 4A 4B 4C 4D 4E 4F 50  ");
  EXPECT_EQ(line.substr(60, 17), "ABCDEFGHIJKLMNOP\n");

  g_Lines.clear();
  block[14] = 1;
  block[15] = 'z';
  block[16] = 0x7F;
  // Rows follow 16-byte address boundaries, not the start of the data. Beginning at offset 14,
  // three bytes need two rows: 14 blank slots of 3 characters plus the middle gap make 43 spaces
  // before 01 and 7A, and 7F opens the second row. Bytes 0x01 and 0x7F show as dots in the text
  // column.
  DebugHexDump(1, block + 14, 3);
  ASSERT_EQ(g_Lines.size(), 2u);
  EXPECT_EQ(g_Lines[0].substr(9, 51), std::string(43, ' ') + " 01 7A  ");
  EXPECT_EQ(g_Lines[0].substr(60, 16), std::string(14, ' ') + ".z");
  EXPECT_EQ(g_Lines[1].substr(9, 51), " 7F" + std::string(48, ' '));
  EXPECT_EQ(g_Lines[1].substr(60, 16), "." + std::string(15, ' '));
  g_Lines.clear();
  DebugHexDump(1, nullptr, 4);
  DebugHexDump(1, block, 0);
  EXPECT_TRUE(g_Lines.empty());
}

}  // namespace
