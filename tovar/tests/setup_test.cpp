/*
 * Starts and stops the library under a recording allocator and checks which blocks are requested,
 * in what order, and which are given back; two last tests cover the log output and the buffers
 * behind formatted text. The singletons, the log callback and the singleton factory are
 * process-wide, so the fixture resets them around each test. A test that counts start-up
 * allocations creates its RecordingMemory before Initialize, and one that examines frees clears
 * the list just before Shutdown. The fixture's tag filters separate the singletons' own storage
 * from the blocks their constructors request.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tovar/actor.h"
#include "tovar/links/globalnavlinksmanager.h"
#include "tovar/memory/keelmeminterface.h"
#include "tovar/memory/tests/recordingmemory.h"
#include "tovar/navmeshmanager.h"
#include "tovar/pathfinder.h"
#include "tovar/threadpool.h"
#include "tovar/tovar.h"

namespace setuptest {

using tovartest::AllocationRecord;
using tovartest::RecordingMemory;

// Filled by Sink and emptied in SetUp. The text is copied into a string, so a later message cannot
// change an earlier entry.
std::vector<std::pair<u32, std::string>> g_Lines;
void Sink(u32 code, const char* text) { g_Lines.emplace_back(code, text); }

struct LibrarySetUp : ::testing::Test {
  void SetUp() override {
    // Needed even at the start: if the library were still up, Initialize would keep the existing
    // set and the recorder would see no allocations.
    Tovar::Shutdown();
    g_Lines.clear();
  }
  void TearDown() override {
    // The factory has to be cleared too. One test installs a factory whose mesh manager throws,
    // and if it stayed in place later calls of Initialize would throw as well.
    Tovar::Shutdown();
    Tovar::SetLogCallback(nullptr);
    Tovar::SetSingletonFactory(nullptr);
  }
  // The queue (with its list head, its tessellator and arena) and the multistate registry
  // the mesh manager makes for itself, and the link registry's eight client tables.
  static bool OwnedByTheManager(const std::string& tag) {
    // Compares whole tags. ClientIDMap is included, so a test that counts just the mesh manager's
    // own blocks has to exclude that tag again.
    return tag == "DynamicOpManager" || tag == "NodeListItem<T>" || tag == "NavMeshMultiStateManager" ||
           tag == "ClientIDMap" ||
           tag == "Tessellator" || tag == "TessMemPool" || tag == "Block";
  }
  // The pathfinder's two searches and their node maps, pools and open lists.
  static bool OwnedByThePathfinder(const std::string& tag) { return tag.rfind("AStar", 0) == 0; }
  // The tagged allocations: the adapter and the singletons.
  static std::vector<AllocationRecord> Tagged(const RecordingMemory& memory) {
    // Keeps the order of allocation, so after a full start-up index 0 is the adapter and 1 to 5
    // are the singletons in the order they were made.
    std::vector<AllocationRecord> out;
    for (const AllocationRecord& r : memory.allocations)
      if (!r.tag.empty() && r.tag != "Keel::SacHashMap" && !OwnedByTheManager(r.tag) && !OwnedByThePathfinder(r.tag))
        out.push_back(r);
    return out;
  }
};

TEST_F(LibrarySetUp, InitializeMakesTheAdapterAndTheFiveSingletonsAndShutdownFreesThemInOrder) {
  RecordingMemory memory;
  Tovar::Initialize(0, 0, 0, nullptr, 0, 0);
  struct Expected {
    const char* tag;
    u32 category;
    u32 alignment;
  };
  // Listed in creation order, since the loop below compares by index. The max sets a floor: a
  // class with an alignment of 1 or 4 is requested at 4, while the pathfinder is requested at no
  // less than 8.
  const Expected expected[] = {
      {"KeelMemInterface", 0x0F00000C, alignof(Tovar::KeelMemInterface)},
      {"NavMeshManager", 0x0F000001, std::max<u32>(4, alignof(Tovar::NavMeshManager))},
      {"ActorManager", 0x0F000001, std::max<u32>(4, alignof(Tovar::ActorManager))},
      {"Pathfinder", 0x0F000001, std::max<u32>(8, alignof(Tovar::Pathfinder))},
      {"GlobalNavLinksManager", 0x0F000001, std::max<u32>(4, alignof(Tovar::GlobalNavLinksManager))},
      {"TovarThreadPool", 0x0F000001, std::max<u32>(4, alignof(Tovar::TovarThreadPool))}};
  const std::vector<AllocationRecord> made = Tagged(memory);
  // Stops the test here on a wrong count, because the code below indexes made[0] to made[5].
  ASSERT_EQ(made.size(), 6u);
  for (u32 i = 0; i < 6; ++i) {
    EXPECT_EQ(made[i].tag, expected[i].tag);
    EXPECT_EQ(made[i].category, expected[i].category) << expected[i].tag;
    EXPECT_EQ(made[i].alignment, expected[i].alignment) << expected[i].tag;
    EXPECT_NE(made[i].block, nullptr);
  }
  // Stricter than the table: max(8, alignof) is 8 only while the pathfinder needs no more than 8.
  // A member with 16-byte alignment would pass the loop and fail here.
  EXPECT_EQ(made[3].alignment, 8u);
  // Tagged() drops the searches, so they are counted in the raw list.
  u32 searches = 0;
  for (const AllocationRecord& r : memory.allocations) {
    if (r.tag != "AStarWithFanning") continue;
    ++searches;
    EXPECT_EQ(r.category, 0x0F00000Au);
    EXPECT_EQ(r.alignment, 16u);
  }
  EXPECT_EQ(searches, 2u);
  ASSERT_NE(Tovar::GetMemInterface(), nullptr);
  // Equal addresses show that the getter returns the object built at the start of the recorded
  // block.
  EXPECT_EQ(static_cast<void*>(Tovar::GetMemInterface()), made[0].block);
  EXPECT_EQ(Tovar::GetMemInterface()->GetId(), 45);
  EXPECT_EQ(static_cast<void*>(Tovar::GetNavMeshManager()), made[1].block);
  EXPECT_EQ(static_cast<void*>(Tovar::GetActorManager()), made[2].block);
  EXPECT_EQ(static_cast<void*>(Tovar::GetPathfinder()), made[3].block);
  EXPECT_EQ(static_cast<void*>(Tovar::GetGlobalNavLinksManager()), made[4].block);
  // Five, although six tagged blocks were made: the adapter is not counted as a singleton.
  EXPECT_EQ(Tovar::GetSingletonCount(), 5u);

  memory.frees.clear();
  Tovar::Shutdown();
  std::vector<std::string> freed;
  for (void* block : memory.frees)
    if (memory.TagOf(block) != "?" && !memory.TagOf(block).empty() && !OwnedByTheManager(memory.TagOf(block)) &&
        !OwnedByThePathfinder(memory.TagOf(block)))
      freed.push_back(memory.TagOf(block));
  // The singletons go in the order they were made, not in reverse, and the adapter, made first,
  // goes last.
  EXPECT_EQ(freed, (std::vector<std::string>{"NavMeshManager", "ActorManager", "Pathfinder", "GlobalNavLinksManager",
                                             "TovarThreadPool", "KeelMemInterface"}));
  EXPECT_EQ(Tovar::GetNavMeshManager(), nullptr);
  EXPECT_EQ(Tovar::GetActorManager(), nullptr);
  EXPECT_EQ(Tovar::GetPathfinder(), nullptr);
  EXPECT_EQ(Tovar::GetMemInterface(), nullptr);
  EXPECT_EQ(Tovar::GetSingletonCount(), 0u);
}

TEST_F(LibrarySetUp, TheMeshManagersQueueOwnsTheTessellatorAndItsArena) {
  RecordingMemory memory;
  Tovar::Initialize(0, 0, 0, nullptr, 0, 0);
  Tovar::DynamicOpManager* queue = Tovar::GetNavMeshManager()->GetDynamicOpManager();
  ASSERT_NE(queue, nullptr);
  ASSERT_NE(queue->GetTessellator(), nullptr);
  std::vector<std::string> tags;
  for (const AllocationRecord& r : memory.allocations) {
    if (r.tag == "Tessellator") {
      EXPECT_EQ(r.block, static_cast<void*>(queue->GetTessellator()));
      EXPECT_EQ(r.category, 0x0F000003u);
    }
    if (OwnedByTheManager(r.tag) && r.tag != "ClientIDMap") tags.push_back(r.tag);
  }
  // The exact order of the constructor's requests: the queue comes before the parts it owns, and
  // the multistate registry follows the whole queue.
  EXPECT_EQ(tags, (std::vector<std::string>{"DynamicOpManager", "NodeListItem<T>", "Tessellator", "TessMemPool",
                                            "Block", "NavMeshMultiStateManager"}));
  memory.frees.clear();
  Tovar::Shutdown();
  u32 freed = 0;
  for (void* block : memory.frees) {
    const std::string tag = memory.TagOf(block);
    freed += OwnedByTheManager(tag) && tag != "ClientIDMap" ? 1u : 0u;
  }
  // One free for each of the six tags above; the order of these frees is not checked.
  EXPECT_EQ(freed, 6u);
}

TEST_F(LibrarySetUp, ASingletonWithoutStorageStaysNullAndStartUpGoesOn) {
  RecordingMemory memory;
  // The actor manager's storage: after the mesh manager's, its queue with its list head and
  // the tessellator (the tessellator, its pool, one block record and its data) and its
  // multistate registry.
  memory.refused = {9};
  // The refused number counts requests from 0: the adapter is 0, the mesh manager 1, its seven
  // blocks 2 to 8, and the actor manager 9. A further allocation in the mesh manager's constructor
  // would shift this number.
  Tovar::Initialize(0, 0, 0, nullptr, 0, 0);
  EXPECT_EQ(Tovar::GetActorManager(), nullptr);
  EXPECT_NE(Tovar::GetPathfinder(), nullptr);
  EXPECT_NE(Tovar::GetGlobalNavLinksManager(), nullptr);
  // The refused singleton is left out of the count, and those after it are still made.
  EXPECT_EQ(Tovar::GetSingletonCount(), 4u);
  Tovar::Shutdown();

  // Nothing at all: every global stays null, and shut-down has nothing to free.
  memory.refuseAll = true;
  Tovar::Initialize(0, 0, 0, nullptr, 0, 0);
  EXPECT_EQ(Tovar::GetMemInterface(), nullptr);
  EXPECT_EQ(Tovar::GetSingletonCount(), 0u);
  memory.frees.clear();
  Tovar::Shutdown();
  EXPECT_TRUE(memory.frees.empty());
}

TEST_F(LibrarySetUp, AConstructorThatThrowsGivesItsStorageBack) {
  // The throw comes from the derived constructor's body, when the base is complete, so the
  // language runs the base destructor before the storage is released.
  struct Throwing : Tovar::NavMeshManager {
    Throwing() { throw std::runtime_error("no"); }
  };
  // Only the mesh manager is replaced; the two empty makers leave the other classes as they are.
  const Tovar::SingletonFactory factory = {Tovar::SingletonMaker<Tovar::NavMeshManager>::Of<Throwing>(), {}, {}};
  Tovar::SetSingletonFactory(&factory);
  RecordingMemory memory;
  EXPECT_THROW(Tovar::Initialize(0, 0, 0, nullptr, 0, 0), std::runtime_error);
  // The adapter and the mesh manager only: the exception left Initialize before the actor
  // manager's storage was requested.
  ASSERT_EQ(Tagged(memory).size(), 2u);
  EXPECT_EQ(Tagged(memory)[1].size, sizeof(Throwing));
  // The base's own objects (the queue with its list head and its tessellator's four blocks,
  // the multistate registry) went with the base; the storage went back last.
  ASSERT_EQ(memory.frees.size(), 8u);
  EXPECT_EQ(memory.frees[7], Tagged(memory)[1].block);
  EXPECT_EQ(Tovar::GetNavMeshManager(), nullptr);
}

TEST_F(LibrarySetUp, ASecondInitializeKeepsTheFirstSetAndSaysSo) {
  Tovar::SetLogCallback(&Sink);
  Tovar::Initialize(0, 0, 0, nullptr, 0, 0);
  Tovar::NavMeshManager* manager = Tovar::GetNavMeshManager();
  Tovar::KeelMemInterface* adapter = Tovar::GetMemInterface();
  // Created after the first start-up, so an empty list proves that the second call requests
  // nothing.
  RecordingMemory memory;
  Tovar::Initialize(0, 0, 0, nullptr, 0, 0);
  EXPECT_TRUE(memory.allocations.empty());
  EXPECT_EQ(Tovar::GetNavMeshManager(), manager);
  EXPECT_EQ(Tovar::GetMemInterface(), adapter);
  ASSERT_EQ(g_Lines.size(), 1u);
  EXPECT_NE(g_Lines[0].second.find("Tovar::Initialize called again"), std::string::npos);
  // After a shut-down the library starts again.
  Tovar::Shutdown();
  Tovar::Initialize(0, 0, 0, nullptr, 0, 0);
  EXPECT_EQ(Tovar::GetSingletonCount(), 5u);
  // Still the one earlier line: starting again after a shut-down is not reported as a repeated
  // call.
  EXPECT_EQ(g_Lines.size(), 1u);
}

TEST_F(LibrarySetUp, MessagesReachStandardOutputUnchangedWithoutASinkAndTheSinkCut) {
  ::testing::internal::CaptureStdout();
  TovarLog(0x4A000007u, "Start and End don't have the same layer type");
  // The percent sign arrives as an argument. It must come out as it is, which shows that the
  // finished text is not used as a format string again. The two messages also join without a line
  // break.
  TovarLog(0x4A000007u, "%s", " 100%d done");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Start and End don't have the same layer type 100%d done");

  Tovar::SetLogCallback(&Sink);
  const std::string longText(600, 'x');
  TovarLog(0x2E000001u, "%s", longText.c_str());
  ASSERT_EQ(g_Lines.size(), 1u);
  EXPECT_EQ(g_Lines[0].first, 0x2E000001u);
  // Of 600 characters 511 remain, which with the terminator makes 512 bytes.
  EXPECT_EQ(g_Lines[0].second, std::string(511, 'x'));
}

TEST_F(LibrarySetUp, TheFormatRingHasEightBuffers) {
  const char* first = TovarFormat("Actor already registered : %d", 7);
  EXPECT_STREQ(first, "Actor already registered : 7");
  const char* previous = first;
  // The call above took the first buffer and these seven take the rest, so the ninth call comes
  // back to the first.
  for (int i = 2; i <= 8; ++i) {
    const char* text = TovarFormat("%d", i);
    EXPECT_NE(text, previous);
    EXPECT_NE(text, first);
    previous = text;
  }
  EXPECT_EQ(TovarFormat("ninth"), first);
  // The old pointer now shows the new text: a result lasts through seven further calls and is
  // overwritten by the eighth.
  EXPECT_STREQ(first, "ninth");

  // Two threads formatting at once take different buffers.
  const char* taken[2] = {};
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([&, t] {
      // Each thread waits until both have arrived, so that the two calls are likely to overlap.
      ++ready;
      while (ready < 2) std::this_thread::yield();
      taken[t] = TovarFormat("thread %d", t);
    });
  for (std::thread& t : threads) t.join();
  EXPECT_NE(taken[0], taken[1]);
  EXPECT_STREQ(taken[0], "thread 0");
  EXPECT_STREQ(taken[1], "thread 1");
}

}  // namespace setuptest
