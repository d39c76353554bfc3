/*
 * Checks how paths are joined, split, expanded through aliases and bound to handlers, and how the
 * registry's lock and the vendor lookup behave. The plain text cases need no running registry,
 * while the fixture starts one for each of its tests and stops it afterwards. The fixture sits on
 * the tool hooks, so a counted heap block still alive after the last Stop fails the test.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "wisp/runtime/paths.h"
#include "wisp/runtime/tests/toolhooks.h"

namespace Wisp {
namespace {

std::string Joined(const char* path, const char* base) {
  char out[300];
  PathRegistry::Join(path, base, out, sizeof out);
  return out;
}

TEST(WispPaths, JoinDropsDotsAndClimbsNoFurtherThanTheRoot) {
  // For "../../../x" the first two climbs remove "bin" and "Game" and the third finds nothing to
  // remove, which leaves "C:x". The separator after the drive's colon goes too, except when only
  // the drive remains.
  struct Case {
    const char* path;
    const char* base;
    const char* want;
  } cases[] = {
      {"data/ui.swf", "C:\\Game\\bin", "C:Game/bin/data/ui.swf"},
      {"./a/./b", "C:\\Game", "C:Game/a/b"},
      {"../../../x", "C:\\Game\\bin", "C:x"},  // ".." beyond the first component is dropped
      {"..", "C:\\Game", "C:\\"},              // nothing left: the drive's root
      {"d:rel", "C:\\Game", "C:Game/rel"},     // the path's text after its last ':'
      {"ui/../menu", "/opt/qex/bin", "/opt/qex/bin/menu"},
  };
  for (const Case& c : cases) EXPECT_EQ(Joined(c.path, c.base), c.want) << c.path;
}

TEST(WispPaths, ParentStripsOneTrailingSeparator) {
  // The cut keeps a drive's colon but drops a slash, so "C:file" gives "C:" while "/top" gives an
  // empty text. Separators inside the parent stay as written.
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {{"a/b/c/", "a/b"}, {"a\\b/c", "a\\b"}, {"C:file", "C:"}, {"file", ""}, {"/top", ""}};
  for (const Case& c : cases) {
    char out[64];
    Path::ParentOf(c.text, out, sizeof out);
    EXPECT_STREQ(out, c.want) << c.text;
  }
}

class WispPathRegistry : public Testing::ToolHooks {
 protected:
  void SetUp() override {
    // The hooks go in first, so that blocks the registry takes are counted from the start.
    ToolHooks::SetUp();
    ASSERT_TRUE(PathRegistry::Start());
    registry = PathRegistry::Get();
  }
  void TearDown() override {
    // Stop has to come before the base TearDown, which checks that the block count is zero and
    // then puts the saved hooks back.
    PathRegistry::Stop();
    EXPECT_EQ(PathRegistry::Get(), nullptr);
    ToolHooks::TearDown();
  }
  PathRegistry* registry = nullptr;
};

TEST_F(WispPathRegistry, StartsAtTheExecutableFolderAndCountsStarts) {
  EXPECT_NE(std::string(registry->Base()), "");
  // The second Start adds a use of the same registry, so the Stop below only takes that use back
  // and the pointer stays valid until TearDown.
  ASSERT_TRUE(PathRegistry::Start());
  EXPECT_EQ(PathRegistry::Get(), registry);
  PathRegistry::Stop();
  EXPECT_EQ(PathRegistry::Get(), registry);
  registry->SetBase("D:");
  EXPECT_STREQ(registry->Base(), "D:\\");
}

TEST_F(WispPathRegistry, HandlersChosenBySubsetOfTheMask) {
  // The prefixes lie one after another in a single literal, each ended by a zero, and the second
  // argument says how many there are. With false as the last argument, "RES:" matches "res:".
  PathHandler narrow("res:\0", 1, 0x1, false);
  PathHandler wide("RES:\0", 1, 0x3, false);
  PathHandler tooMuch("res:\0", 1, 0x100, false);
  PathHandler exact("Data/\0data\\\0", 2, 0x3, true);
  // Registered first to show that a handler whose bits are refused does not end the search.
  registry->AddHandler(&tooMuch);
  registry->AddHandler(&narrow);
  registry->AddHandler(&wide);
  registry->AddHandler(&exact);
  EXPECT_EQ(registry->FindHandler("res:/ui", 0x3), &wide);  // more bits of the mask
  // Under 0x1 the wide handler is out, because its 0x3 has a bit the caller's mask lacks.
  EXPECT_EQ(registry->FindHandler("res:/ui", 0x1), &narrow);
  EXPECT_TRUE(registry->ErrorFlag());                      // the 0x100 handler matched
  // Cleared so that the last flag check speaks only of the two lookups that follow.
  registry->ClearError();
  EXPECT_EQ(registry->FindHandler("data/x", 0xF7), &exact);  // "/" and "\" are equal
  EXPECT_EQ(registry->FindHandler("DATA/x", 0xF7), nullptr);  // case-sensitive prefixes
  EXPECT_FALSE(registry->ErrorFlag());
  PathHandler empty("\0", 1, 0x1, false);
  registry->AddHandler(&empty);
  EXPECT_EQ(registry->FindHandler("", 0x1), &empty);
}

TEST_F(WispPathRegistry, AliasesAndBinding) {
  PathHandler files("C:\0", 1, 0x7, false);
  registry->AddHandler(&files);
  registry->SetBase("C:\\Game");
  // The target "theme:" is not yet an alias here, so the chain has to be followed at expansion:
  // SKIN:/button.png becomes theme:/dark/button.png and then C:\Themes/dark/button.png.
  ASSERT_TRUE(registry->AddAlias("skin:", "theme:/dark"));
  ASSERT_TRUE(registry->AddAlias("theme:", "C:\\Themes"));
  char out[256];
  registry->ExpandAliases("SKIN:/button.png", out, sizeof out);
  EXPECT_STREQ(out, "C:\\Themes/dark/button.png");

  Path path;
  // A lambda without captures can write a static but not a local. It is reset by assignment
  // because a static keeps its value when the test is repeated.
  static u32 lastError;
  lastError = 0;
  path.SetErrorCallback([](Path&, u32 code) { lastError = code; });
  ASSERT_TRUE(path.SetFromCString("./ui/./menu/"));
  EXPECT_STREQ(path.GetText(), "C:Game/ui/menu");
  EXPECT_EQ(path.Handler(), &files);
  EXPECT_EQ(path.Stamp(), registry->Generation());
  Path parent;
  path.GetParent(parent);
  EXPECT_STREQ(parent.GetText(), "C:Game/ui");
  ASSERT_TRUE(parent.Append("list"));
  EXPECT_STREQ(parent.GetText(), "C:Game/ui/list");

  // Two failures are told apart: "x:" has no handler at all, while "net:" below has one whose bit
  // 0x100 is refused.
  EXPECT_FALSE(path.SetFromCString("x:/nowhere"));
  EXPECT_EQ(lastError, u32(Path::kNoHandler));
  PathHandler locked("net:\0", 1, 0x100, false);
  registry->AddHandler(&locked);
  EXPECT_FALSE(path.SetFromCString("net:/a"));
  EXPECT_EQ(lastError, u32(Path::kRegistryError));
  Path* copy = parent.Clone();
  EXPECT_STREQ(copy->GetText(), "C:Game/ui/list");
  copy->DestroyAndFree();
}

TEST_F(WispPathRegistry, LockIsRecursiveForItsOwner) {
  RecursiveSpinLock& lock = registry->Lock();
  lock.Acquire();
  lock.Acquire();
  EXPECT_EQ(lock.Depth(), 2u);
  bool entered = false;
  // The other thread can enter only after both releases below. Reading the plain bool is in order
  // because join comes first.
  std::thread other([&] {
    lock.Acquire();
    entered = true;
    lock.Release();
  });
  lock.Release();
  lock.Release();
  other.join();
  EXPECT_TRUE(entered);
}

TEST(WispSystemInfo, VendorsAndProcessors) {
  EXPECT_EQ(SystemInfo::VendorOf("GenuineIntel"), 1u);
  EXPECT_EQ(SystemInfo::VendorOf("AMD ISBETTER"), 0u);
  EXPECT_EQ(SystemInfo::VendorOf("TransmetaCPU"), 8u);
  // An unknown vendor text gives 2, not 0, since 0 already stands for a known one.
  EXPECT_EQ(SystemInfo::VendorOf("SomethingNew"), 2u);
  EXPECT_GE(SystemInfo::Get().processorCount, 1u);
}

}  // namespace
}  // namespace Wisp
