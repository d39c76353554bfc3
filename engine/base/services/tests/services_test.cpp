/*
 * Tests the small engine services one by one: the frame-event manager with its listener base, the
 * threaded record notifier, the link resource, the user service and the texture list. The manager
 * tests publish a local instance through Registered, because listeners reach it only through
 * QexUserManager::Get. The notifier tests build records in raw memory, hand them over with Post
 * and look at what Collector saw after Deliver.
 */
#include <gtest/gtest.h>

#include <new>
#include <thread>
#include <vector>

#include "engine/base/services/biglink.h"
#include "engine/base/services/notifier.h"
#include "engine/base/services/qexusermanager.h"
#include "engine/base/services/texturelist.h"
#include "engine/base/services/usermanager.h"

namespace {

// ---- frame-event notifier and its listener base ----

struct Registered {
  // Declare a Registered before the listeners of a test. Locals are destroyed in reverse order, so
  // the listeners' destructors then still find the published manager and can take themselves out.
  QexUserManagerImplementation manager;
  Registered() { QexUserManagerImplementation::s_ClassRecord.Register(&manager, "QexUserManagerInterface"); }
  ~Registered() { QexUserManagerImplementation::s_ClassRecord.Unregister(); }
};

struct Recorder : UserListener {
  std::vector<int>* log;
  int id;
  UserListener* victim = nullptr;  // removed from inside the frame-start handler
  Recorder(std::vector<int>* l, int i) : log(l), id(i) {}
  void OnFrameStart() override {
    log->push_back(id);
    // Goes through the published service, so a Registered must be alive whenever victim is set.
    if (victim) QexUserManager::Get()->RemoveListener(victim);
  }
  void OnWorldAdded(void* world) override { log->push_back(*static_cast<int*>(world)); }
};

TEST(UserListener, DestructionWithoutManagerCallsNothing) {
  ASSERT_EQ(QexUserManager::Get(), nullptr);
  std::vector<int> log;
  { Recorder r(&log, 1); }
  EXPECT_TRUE(log.empty());
}

TEST(UserListener, DestructionTakesTheListenerOut) {
  Registered r;
  std::vector<int> log;
  // Created on the heap so that the test decides when the destructor runs and can read the count
  // on both sides of it.
  auto* listener = new Recorder(&log, 1);
  r.manager.AddListener(listener, 0x10);
  EXPECT_EQ(r.manager.ListenerCount(), 1u);
  delete listener;
  EXPECT_EQ(r.manager.ListenerCount(), 0u);
}

TEST(QexUserManager, RegistryAndBroadcast) {
  Registered r;
  std::vector<int> log;
  Recorder a(&log, 1), b(&log, 2), silent(&log, 3);
  r.manager.AddListener(&a, 0x10);
  // 0x410 is bits 4 and 10, so b hears both broadcasts below, while a, left with 0x11, hears only
  // the frame start.
  r.manager.AddListener(&b, 0x410);
  // A mask of 0 is a valid registration: it counts as an entry but matches no broadcast.
  r.manager.AddListener(&silent, 0);
  r.manager.AddListener(&a, 0x11);  // a new mask, same place
  u32 mask = 0;
  EXPECT_TRUE(r.manager.IsRegistered(&a, &mask));
  EXPECT_EQ(mask, 0x11u);
  EXPECT_EQ(r.manager.ListenerCount(), 3u);
  r.manager.Broadcast(0x10, &UserListener::OnFrameStart);
  EXPECT_EQ(log, (std::vector<int>{1, 2}));
  log.clear();
  int world = 42;
  r.manager.Broadcast(0x400, &UserListener::OnWorldAdded, static_cast<void*>(&world));
  EXPECT_EQ(log, (std::vector<int>{42}));
  Recorder stranger(&log, 9);
  r.manager.RemoveListener(&stranger);
  EXPECT_EQ(r.manager.ListenerCount(), 3u);
  r.manager.RemoveListener(&silent);
  r.manager.RemoveListener(&a);
  r.manager.RemoveListener(&b);
  EXPECT_EQ(r.manager.ListenerCount(), 0u);
}

TEST(QexUserManager, RemovalsDuringABroadcastWaitForItsEnd) {
  Registered r;
  std::vector<int> log;
  Recorder a(&log, 1), b(&log, 2), c(&log, 3);
  b.victim = &c;  // b removes c, which it has not reached yet
  a.victim = &a;  // a removes itself
  r.manager.AddListener(&a, 0x10);
  r.manager.AddListener(&b, 0x10);
  r.manager.AddListener(&c, 0x10);
  r.manager.Broadcast(0x10, &UserListener::OnFrameStart);
  // a logs 1 and queues itself, b logs 2 and queues c, and c still logs 3 because the registry has
  // not changed yet. Both removals happen when the loop is over.
  EXPECT_EQ(log, (std::vector<int>{1, 2, 3}));
  EXPECT_FALSE(r.manager.IsRegistered(&a));
  EXPECT_TRUE(r.manager.IsRegistered(&b));
  EXPECT_FALSE(r.manager.IsRegistered(&c));
  b.victim = nullptr;
}

// ---- the notifier service ----

struct Numbered : NOT::Notification {
  u32 thread;
  u32 sequence;
};

// Takes raw memory and fills in the fields itself. Post passes ownership to the notifier, so
// callers never free the result.
Numbered* MakeRecord(u32 mask, u32 thread, u32 sequence) {
  auto* r = static_cast<Numbered*>(::operator new(sizeof(Numbered)));
  r->mask = mask;
  r->thread = thread;
  r->sequence = sequence;
  return r;
}

struct Collector : NOT::Listener {
  std::vector<std::pair<u32, u32>> seen;
  NOT::Notifier* repost = nullptr;  // posts one record from inside the delivery
  explicit Collector(u32 mask) : NOT::Listener(mask) {}
  void Receive(NOT::Notification* record) override {
    // Valid only because every record these tests send to a Collector comes from MakeRecord and so
    // is a Numbered.
    auto* n = static_cast<Numbered*>(record);
    seen.emplace_back(n->thread, n->sequence);
    if (repost) {
      repost->Post(MakeRecord(Mask(), 99, n->sequence));
      // Cleared after one post; otherwise the reposted record, which matches this listener's own
      // mask, would post another at every delivery.
      repost = nullptr;
    }
  }
};

TEST(Notifier, PostsFromSeveralThreadsKeepTheirOrder) {
  NOT::Notifier notifier;
  Collector collector(1);
  notifier.AddListener(&collector);
  constexpr u32 kThreads = 4, kEach = 500;
  std::vector<std::thread> threads;
  for (u32 t = 0; t < kThreads; ++t)
    threads.emplace_back([&notifier, t] {
      for (u32 i = 0; i < kEach; ++i) EXPECT_EQ(notifier.Post(MakeRecord(1, t, i)), 1u);
    });
  for (auto& t : threads) t.join();
  notifier.Deliver();
  ASSERT_EQ(collector.seen.size(), kThreads * kEach);
  std::vector<u32> next(kThreads, 0);
  // Records of different threads may interleave in any way, so each thread has its own counter:
  // its records must arrive as 0, 1, 2 and so on up to 499.
  for (const auto& [thread, sequence] : collector.seen) EXPECT_EQ(sequence, next[thread]++);
  EXPECT_EQ(notifier.PostedCount(), 0u);
}

TEST(Notifier, RecordPostedDuringDeliveryWaitsForTheNext) {
  NOT::Notifier notifier;
  Collector first(3), second(2), other(4);
  first.repost = &notifier;
  notifier.AddListener(&first);
  notifier.AddListener(&second);
  notifier.AddListener(&other);
  // Mask 2 shares a bit with first (3) and second (2), but none with other (4).
  notifier.Post(MakeRecord(2, 0, 7));  // both first and second
  notifier.Post(MakeRecord(0, 0, 8));  // nobody
  notifier.Deliver();
  EXPECT_EQ(first.seen, (std::vector<std::pair<u32, u32>>{{0, 7}}));
  EXPECT_EQ(second.seen, (std::vector<std::pair<u32, u32>>{{0, 7}}));
  EXPECT_TRUE(other.seen.empty());
  // The one record left is the repost made inside Receive; the record with mask 0 is already gone.
  EXPECT_EQ(notifier.PostedCount(), 1u);
  notifier.Deliver();
  EXPECT_EQ(first.seen.back(), (std::pair<u32, u32>{99, 7}));
  EXPECT_EQ(notifier.PostedCount(), 0u);
  notifier.RemoveListener(&second);
  EXPECT_EQ(notifier.ListenerCount(), 2u);
  // Records still posted at the end are the notifier's to free.
  notifier.Post(MakeRecord(1, 0, 1));
}

// ---- link resource, user service, texture list ----

TEST(BigLink, FactoryAndKeys) {
  com::Interface* object = big::Link::Create(nullptr);
  ASSERT_NE(object, nullptr);
  auto* link = static_cast<big::Link*>(object);
  EXPECT_EQ(link->GetInterfaceVersion(), 1u);
  EXPECT_STREQ(link->GetClassRecord()->className, "big::Link");
  for (u32 i = 0; i < big::Link::kKeyCount; ++i) EXPECT_EQ(*link->GetKeyAddress(i), 0u);
  EXPECT_EQ(link->SetKey(5, 0x1234), 5u);
  EXPECT_EQ(*link->GetKeyAddress(5), 0x1234u);
  EXPECT_EQ(link->GetKeyAddress(6), nullptr);
  // SetKey gives back the index it was passed even when that is out of range, so its result does
  // not tell whether a key was stored.
  EXPECT_EQ(link->SetKey(6, 1), 6u);
  delete link;
  alignas(big::Link) unsigned char memory[sizeof(big::Link)];
  // Filled with a non-zero pattern so that a key reading 0 afterwards proves the constructor wrote
  // it.
  std::fill(std::begin(memory), std::end(memory), 0xCD);
  auto* placed = static_cast<big::Link*>(big::Link::s_ClassRecord.factory(memory));
  EXPECT_EQ(static_cast<void*>(placed), static_cast<void*>(memory));
  EXPECT_EQ(*placed->GetKeyAddress(3), 0u);
  // The object lives in a stack buffer, so only its destructor is run; delete would try to free
  // memory that never came from the heap.
  placed->~Link();
}

TEST(UserManager, StateFlagAndQueries) {
  user::ManagerState state;
  // A non-zero start value shows that Query really writes its 0.
  char16_t answer = 0x55;
  state.Query(0, &answer);
  EXPECT_EQ(answer, 0);
  state.flag = 1;
  answer = 0x55;
  state.Query(0, &answer);
  EXPECT_EQ(answer, 0);
  state.Reset();
  EXPECT_EQ(state.flag, 0);
  state.Reset();
  EXPECT_EQ(state.flag, 0);

  user::Manager manager;
  char16_t name[4] = {u'x', u'x', u'x', u'x'};
  manager.GetUserName(name, 4);  // no state yet: nothing written
  EXPECT_EQ(name[0], u'x');
  manager.Start();
  ASSERT_NE(manager.State(), nullptr);
  EXPECT_EQ(manager.State()->flag, 0);
  manager.SignalUserChanged();
  EXPECT_EQ(manager.State()->flag, 1);
  manager.Update();
  EXPECT_EQ(manager.State()->flag, 0);
  manager.GetUserDisplayName(name, 4);
  EXPECT_EQ(name[0], 0);
  // Only the terminator is written; the rest of the buffer keeps its contents.
  EXPECT_EQ(name[1], u'x');
  EXPECT_EQ(manager.GetUser(), nullptr);
  EXPECT_TRUE(manager.IsUserPresent(3));
  manager.Stop();
  EXPECT_EQ(manager.State(), nullptr);
}

TEST(TextureOwnerList, RemovesOnlyTheFirstMatchingNode) {
  TextureOwnerList list;
  // Made-up addresses are enough, since the list stores and compares the pointers but never
  // follows them.
  auto* a = reinterpret_cast<Texture*>(0x1000);
  auto* b = reinterpret_cast<Texture*>(0x2000);
  list.Remove(a);  // empty: nothing
  EXPECT_EQ(list.Size(), 0u);
  ASSERT_TRUE(list.PushBack(a));
  ASSERT_TRUE(list.PushBack(b));
  ASSERT_TRUE(list.PushBack(a));
  list.Remove(reinterpret_cast<Texture*>(0x3000));
  EXPECT_EQ(list.Size(), 3u);
  // The list goes from a, b, a to b, a: the later node with the same texture stays.
  list.Remove(a);
  EXPECT_EQ(list.Size(), 2u);
  EXPECT_EQ(list.First()->texture, b);
  EXPECT_EQ(list.First()->next->texture, a);
  EXPECT_EQ(list.First()->next->next, list.End());
}

}  // namespace
