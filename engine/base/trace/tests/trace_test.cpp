/*
 * Checks the context tracker's per-thread stacks of named nodes and the text report of the stack
 * mapper. Each tracker test starts with a fresh tracker built on the test's own thread, then
 * pushes, pops and adds bytes and looks at the node that is current afterwards. Tests about other
 * threads run a lambda on a second thread and join it before they go on. The stack mapper test
 * writes a report to a temporary file and matches its whole text.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <future>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

#include "engine/base/memory/contexttracker.h"
#include "engine/base/memory/stackmapper.h"

namespace {

using trace::ContextNode;
using trace::ContextTracker;

class TrackerTest : public ::testing::Test {
 protected:
  // Built on the thread that runs the test, which is why the tests can push at once without
  // calling RegisterThread.
  std::unique_ptr<ContextTracker> tracker{new ContextTracker};

  template <class F>
  static void OnOtherThread(F f) {
    // Joining before returning lets the lambda capture the test's locals by reference and makes
    // its effects visible to the lines after the call.
    std::thread(f).join();
  }
};

TEST_F(TrackerTest, ConstructionRegistersTheConstructingThread) {
  EXPECT_EQ(tracker->GetCurrentContext(), tracker->GetRoot());
  EXPECT_STREQ(tracker->GetRoot()->name, "Root");
  EXPECT_EQ(tracker->GetNodeCount(), 1u);
  EXPECT_TRUE(tracker->GetRoot()->flags & ContextNode::HAS_CHILDREN);
  // False here means that the thread already has an entry, not that the table is full.
  EXPECT_FALSE(tracker->RegisterThread());
  EXPECT_TRUE(tracker->IsActive());
}

TEST_F(TrackerTest, UnregisteredThreadsShareTheUnknownContext) {
  OnOtherThread([&] {
    ContextNode* unknown = tracker->GetCurrentContext();
    // A failed ASSERT leaves just the lambda, which is enough to keep the lines below from
    // dereferencing null.
    ASSERT_NE(unknown, nullptr);
    EXPECT_STREQ(unknown->name, "Unknown context in unknown thread");
    // Comparing the masked bits with the whole constant demands that every bit of it is set, where
    // a plain truth test would accept one.
    EXPECT_EQ(unknown->flags & ContextNode::UNKNOWN_THREAD, static_cast<u32>(ContextNode::UNKNOWN_THREAD));
    EXPECT_EQ(unknown->parent, tracker->GetRoot());
    // A push answers 0 when refused. The bytes and the pop that follow must then leave the shared
    // context unchanged, hence the 0 bytes expected below.
    EXPECT_EQ(tracker->PushNamedContext("a"), 0u);
    tracker->AddBytes(10);
    tracker->PopContext();
    EXPECT_EQ(tracker->GetCurrentContext(), unknown);
    EXPECT_EQ(unknown->bytes, 0u);

    EXPECT_TRUE(tracker->RegisterThread());
    // Registration starts the thread at the root, not below the unknown context it had before.
    EXPECT_EQ(tracker->GetCurrentContext(), tracker->GetRoot());
    EXPECT_EQ(tracker->PushNamedContext("a"), 1u);
    tracker->UnregisterThread();
    EXPECT_EQ(tracker->GetCurrentContext(), unknown);
  });
}

TEST_F(TrackerTest, NodesAreFoundByWholeNameAndKey) {
  ContextNode* root = tracker->GetRoot();
  const u32 before = tracker->GetNodeCount();
  ASSERT_EQ(tracker->PushContext("a/b/x", root, 7), 1u);
  ContextNode* abx = tracker->GetCurrentContext();
  tracker->PopContext();
  ASSERT_EQ(tracker->PushContext("c/x", root, 7), 1u);
  ContextNode* cx = tracker->GetCurrentContext();
  tracker->PopContext();
  EXPECT_NE(abx, cx);
  // Same leaf, so the same bucket: the later node heads it.
  EXPECT_EQ(cx->next, abx);

  ASSERT_EQ(tracker->PushContext("A/B/x", root, 7), 1u);  // names compare case-insensitively
  EXPECT_EQ(tracker->GetCurrentContext(), abx);
  tracker->PopContext();
  ASSERT_EQ(tracker->PushContext("a/b/x", root, 8), 1u);  // another key, another node
  EXPECT_NE(tracker->GetCurrentContext(), abx);
  tracker->PopContext();
  // Three new nodes: "a/b/x" with key 7, "c/x" with key 7 and "a/b/x" with key 8. The push of
  // "A/B/x" found an existing one and adds nothing.
  EXPECT_EQ(tracker->GetNodeCount(), before + 3);

  ASSERT_EQ(tracker->PushNamedContext(nullptr), 1u);
  EXPECT_STREQ(tracker->GetCurrentContext()->name, "???");
  tracker->PopContext();
}

TEST_F(TrackerTest, PushesNestAndCountBytes) {
  ASSERT_EQ(tracker->PushNamedContext("level1"), 1u);
  ContextNode* level1 = tracker->GetCurrentContext();
  EXPECT_EQ(level1->parent, tracker->GetRoot());
  ASSERT_EQ(tracker->PushNamedContext("level2"), 1u);
  ContextNode* level2 = tracker->GetCurrentContext();
  EXPECT_EQ(level2->parent, level1);
  EXPECT_TRUE(level1->flags & ContextNode::HAS_CHILDREN);
  tracker->AddBytes(100);
  tracker->AddBytes(20);
  EXPECT_EQ(level2->bytes, 120u);
  tracker->PopContext();
  tracker->AddBytes(5);
  // Bytes stay with the node that was current when they were added: level1 has its own 5 and not
  // the 120 of its child.
  EXPECT_EQ(level1->bytes, 5u);

  tracker->SetOverrideContext(level2);
  EXPECT_EQ(tracker->GetCurrentContext(), level2);
  // Clearing the override uncovers the thread's own stack, which still stands on level1, so the
  // single pop below reaches the root.
  tracker->SetOverrideContext(nullptr);
  tracker->PopContext();
  EXPECT_EQ(tracker->GetCurrentContext(), tracker->GetRoot());

  // Popping the root leaves the thread without a context: pushes then fail.
  tracker->PopContext();
  EXPECT_EQ(tracker->GetCurrentContext(), nullptr);
  EXPECT_EQ(tracker->PushNamedContext("x"), 0u);
  // With no context left, a pop and added bytes must simply do nothing; the test passes here by
  // not crashing.
  tracker->PopContext();
  tracker->AddBytes(1);
}

TEST_F(TrackerTest, SuspendedTrackerOnlyCountsNesting) {
  tracker->Suspend();
  EXPECT_FALSE(tracker->IsActive());
  // The push answers 1 although no node is made, so a caller that pops after each successful push
  // stays balanced.
  EXPECT_EQ(tracker->PushNamedContext("ignored"), 1u);
  EXPECT_EQ(tracker->GetCurrentContext(), tracker->GetRoot());
  tracker->AddBytes(9);
  // Undoes the ignored push while still suspended, so that nothing is left to pop after Resume.
  tracker->PopContext();
  tracker->Resume();
  EXPECT_TRUE(tracker->IsActive());
  EXPECT_EQ(tracker->GetRoot()->bytes, 0u);
  EXPECT_EQ(tracker->GetNodeCount(), 1u);
}

TEST_F(TrackerTest, AFullStackRefusesFurtherPushes) {
  // The root takes one of the kStackSlots, which leaves kStackSlots - 1 pushes before the stack is
  // full.
  for (u32 i = 0; i < ContextTracker::kStackSlots - 1; ++i) ASSERT_EQ(tracker->PushNamedContext("deep"), 1u) << i;
  EXPECT_EQ(tracker->PushNamedContext("deep"), 0u);
  // The refused push must not disturb the stack: the deepest accepted node is still current and
  // still counts bytes.
  ContextNode* top = tracker->GetCurrentContext();
  tracker->AddBytes(3);
  EXPECT_EQ(top->bytes, 3u);
}

TEST_F(TrackerTest, AThreadNeverGetsASecondEntry) {
  // The two promises fix the order: the other thread registers while the first entry is taken,
  // this thread frees that entry, and then the other thread tries again.
  std::promise<void> registered, freed;
  // Each flag starts at the value the test rejects, so a registration that never ran cannot pass.
  bool first = false, again = true;
  std::thread other([&] {
    first = tracker->RegisterThread();  // the entry after the constructing thread's
    registered.set_value();
    freed.get_future().wait();
    again = tracker->RegisterThread();  // the first entry is free now, but this thread has one
    tracker->UnregisterThread();
  });
  registered.get_future().wait();
  tracker->UnregisterThread();
  freed.set_value();
  // The flags are plain bools; the join is what makes reading them here free of a data race.
  other.join();
  EXPECT_TRUE(first);
  EXPECT_FALSE(again);
  // Its one entry is gone: the constructing thread can take the first entry back.
  EXPECT_TRUE(tracker->RegisterThread());
}

TEST_F(TrackerTest, ResetLeavesNoThreadOnAFreedNode) {
  ASSERT_EQ(tracker->PushNamedContext("gone"), 1u);
  // The thread stands on "gone" when the nodes are freed, so Reset has to move it back to the
  // root; the 4 bytes added below show where it ended up.
  tracker->Reset();
  EXPECT_EQ(tracker->GetCurrentContext(), tracker->GetRoot());
  tracker->AddBytes(4);
  EXPECT_EQ(tracker->GetRoot()->bytes, 4u);
  EXPECT_EQ(tracker->GetNodeCount(), 1u);
  OnOtherThread([&] { EXPECT_STREQ(tracker->GetCurrentContext()->name, "Unknown context in unknown thread"); });
  ASSERT_EQ(tracker->PushNamedContext("gone"), 1u);
  EXPECT_STREQ(tracker->GetCurrentContext()->name, "gone");
}

TEST(StackMapper, ReportHasTheHeaderBlocksAndNoStacks) {
  trace::StackMapper mapper;
  trace::StackMapper::CallStack stack{};
  EXPECT_EQ(mapper.MapStack(stack), -1);

  // A writable array, because mkstemp replaces the six X characters in place with the name it
  // chose.
  char path[] = "/tmp/stackmapperXXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // Just the unique name is needed; WriteReport gets the path, not this descriptor.
  close(fd);
  ASSERT_EQ(mapper.WriteReport(path), 1u);
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  std::remove(path);
  const std::string dashes = ";" + std::string(48, '-');
  // The time stamp changes with every run, hence a pattern. regex_match must cover the whole text,
  // so a stack row after the last heading would fail the test.
  const std::regex expected(dashes + "\nSTACKS LIST\n" + dashes +
                            "\n\n;Format\n1\n;Time stamp\n(Sun|Mon|Tue|Wed|Thu|Fri|Sat) "
                            "[01][0-9] [0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] [0-9]{4}\n\n"
                            ";StackID\tCallers stack list\n");
  EXPECT_TRUE(std::regex_match(text.str(), expected)) << text.str();

  EXPECT_EQ(mapper.WriteReport("/nonexistent-folder/report.txt"), 0u);
  EXPECT_EQ(mapper.WriteReport(nullptr), 0u);
}

}  // namespace
