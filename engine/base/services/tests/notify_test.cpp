/*
 * Raises each Notify method of the manager once and checks which listeners hear it, then checks
 * what the NOT::Notifier does with a record addressed to nobody. EveryHandler logs the bit number
 * of the handler that ran, so a Notify method wired to the wrong handler or mask bit shows up as a
 * mismatch with the event table. For each table row three fresh listeners with different masks are
 * added, the event is raised, the logs are compared and the listeners are taken out again.
 */
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <vector>

#include "engine/base/services/notifier.h"
#include "engine/base/services/qexusermanager.h"

namespace {

// Records which handler ran (by the event's mask bit) and the pointer argument it got.
struct EveryHandler : UserListener {
  struct Call {
    // The position of the bit, such as 10, not the mask 1u << 10.
    u32 bit;
    void* argument;
  };
  std::vector<Call> calls;
  void Add(u32 bit, void* argument = nullptr) { calls.push_back(Call{bit, argument}); }

  void OnEngineInit() override { Add(0); }
  void OnEngineShutdown() override { Add(1); }
  void OnEngineResetBegin() override { Add(2); }
  void OnEngineResetEnd() override { Add(3); }
  void OnFrameStart() override { Add(4); }
  void OnWorldLoadRequest(void* a) override { Add(5, a); }
  void OnWorldAdded(void* a) override { Add(10, a); }
  void OnWorldDestroy(void* a) override { Add(6, a); }
  void OnWorldListsUpdated() override { Add(7); }
  void OnWorldObjectRead(void* a) override { Add(8, a); }
  void OnWorldObjectAdded(void* a) override { Add(9, a); }
  void OnModifierDestroy(void* a) override { Add(27, a); }
  void OnApplyPassBegin() override { Add(12); }
  void OnApplyPassEnd() override { Add(13); }
  void OnFrameEnd() override { Add(14); }
  void OnDrawBegin() override { Add(15); }
  void OnDrawEnd() override { Add(16); }
  void OnAfterMediaUpdate() override { Add(17); }
  void OnAfterPhysics() override { Add(18); }
  void OnShutdownBegin() override { Add(19); }
  void OnTrackEvent(u32* target, u32 flag, f32 first, f32 second, void* object, u32 zero) override {
    // The target pointer fills the single argument slot; all six arguments are kept in track,
    // where the test compares them one by one.
    Add(20, target);
    track = {target, flag, first, second, object, zero};
  }
  void OnBeforeSoundUpdate() override { Add(21); }
  void OnAfterSoundUpdate() override { Add(22); }
  void OnRenderPassBegin() override { Add(23); }
  void OnRenderPassEnd() override { Add(24); }

  struct Track {
    u32* target;
    u32 flag;
    f32 first, second;
    void* object;
    u32 zero;
  } track{};
};

TEST(QexUserManager, EachNotifyReachesExactlyTheListenersWithItsBit) {
  QexUserManagerImplementation manager;
  int payload = 0;
  u32 target = 0;
  using M = QexUserManagerImplementation;
  struct Event {
    u32 bit;
    // True for events that pass one pointer, which must arrive as &payload. The track event is
    // marked false because its six arguments have their own checks below.
    bool hasArgument;
    std::function<void(M&)> raise;
  };
  const std::vector<Event> events = {
      {0, false, [](M& m) { m.NotifyEngineInit(); }},
      {1, false, [](M& m) { m.NotifyEngineShutdown(); }},
      {2, false, [](M& m) { m.NotifyEngineResetBegin(); }},
      {3, false, [](M& m) { m.NotifyEngineResetEnd(); }},
      {4, false, [](M& m) { m.NotifyFrameStart(); }},
      {5, true, [&](M& m) { m.NotifyWorldLoadRequest(&payload); }},
      {10, true, [&](M& m) { m.NotifyWorldAdded(&payload); }},
      {6, true, [&](M& m) { m.NotifyWorldDestroy(&payload); }},
      {7, false, [](M& m) { m.NotifyWorldListsUpdated(); }},
      {8, true, [&](M& m) { m.NotifyWorldObjectRead(&payload); }},
      {9, true, [&](M& m) { m.NotifyWorldObjectAdded(&payload); }},
      {27, true, [&](M& m) { m.NotifyModifierDestroy(&payload); }},
      {12, false, [](M& m) { m.NotifyApplyPassBegin(); }},
      {13, false, [](M& m) { m.NotifyApplyPassEnd(); }},
      {14, false, [](M& m) { m.NotifyFrameEnd(); }},
      {15, false, [](M& m) { m.NotifyDrawBegin(); }},
      {16, false, [](M& m) { m.NotifyDrawEnd(); }},
      {17, false, [](M& m) { m.NotifyAfterMediaUpdate(); }},
      {18, false, [](M& m) { m.NotifyAfterPhysics(); }},
      {19, false, [](M& m) { m.NotifyShutdownBegin(); }},
      {20, false, [&](M& m) { m.NotifyTrackEvent(&target, 1, 0.25f, -3.5f, &payload, 0); }},
      {21, false, [](M& m) { m.NotifyBeforeSoundUpdate(); }},
      {22, false, [](M& m) { m.NotifyAfterSoundUpdate(); }},
      {23, false, [](M& m) { m.NotifyRenderPassBegin(); }},
      {24, false, [](M& m) { m.NotifyRenderPassEnd(); }},
  };
  for (const Event& e : events) {
    EveryHandler only, others, all;
    manager.AddListener(&only, 1u << e.bit);
    // The complement holds every bit but the tested one: for bit 4 it is 0xFFFFFFEF. A call to
    // this listener means the event was sent under a wrong bit.
    manager.AddListener(&others, ~(1u << e.bit));
    manager.AddListener(&all, 0xFFFFFFFF);
    e.raise(manager);
    for (EveryHandler* l : {&only, &all}) {
      // Exactly one call is expected, so a handler run twice fails too. It is an ASSERT because
      // the next lines read calls[0], which does not exist in an empty log.
      ASSERT_EQ(1u, l->calls.size()) << "bit " << e.bit;
      EXPECT_EQ(e.bit, l->calls[0].bit);
      if (e.hasArgument) {
        EXPECT_EQ(&payload, l->calls[0].argument) << "bit " << e.bit;
      }
    }
    EXPECT_TRUE(others.calls.empty()) << "bit " << e.bit;
    if (e.bit == 20) {
      for (EveryHandler* l : {&only, &all}) {
        EXPECT_EQ(&target, l->track.target);
        EXPECT_EQ(1u, l->track.flag);
        EXPECT_EQ(0.25f, l->track.first);
        EXPECT_EQ(-3.5f, l->track.second);
        EXPECT_EQ(&payload, l->track.object);
        EXPECT_EQ(0u, l->track.zero);
      }
    }
    // The listeners die at the end of this iteration while the manager lives on. Their base
    // destructor looks for the manager through QexUserManager::Get, and this local one was never
    // registered there, so without these removals the registry would keep dangling pointers into
    // the next round.
    for (UserListener* l : {static_cast<UserListener*>(&only), static_cast<UserListener*>(&others),
                            static_cast<UserListener*>(&all)})
      manager.RemoveListener(l);
  }
  EXPECT_EQ(0u, manager.ListenerCount());
}

// ---- the notifier: a record whose word is 0 ----

struct Counting : NOT::Listener {
  explicit Counting(u32 mask) : Listener(mask) {}
  int received = 0;
  void Receive(NOT::Notification*) override { ++received; }
};

// A mask of 0 shares no bit even with 0xFFFFFFFF, so neither listener is called. The record must
// leave the queue all the same, or it would stay posted for good.
TEST(Notifier, RecordWithoutBitsReachesNobodyAndIsFreedAtTheNextDelivery) {
  NOT::Notifier notifier;
  Counting all(0xFFFFFFFF), three(3);
  notifier.AddListener(&all);
  notifier.AddListener(&three);
  // The test has no matching delete: once posted, the record belongs to the notifier, which frees
  // it.
  void* memory = ::operator new(sizeof(NOT::Notification), std::nothrow);
  ASSERT_NE(nullptr, memory);
  auto* record = new (memory) NOT::Notification{0};
  EXPECT_EQ(1u, notifier.Post(record));
  EXPECT_EQ(1u, notifier.PostedCount());
  notifier.Deliver();
  EXPECT_EQ(0, all.received);
  EXPECT_EQ(0, three.received);
  EXPECT_EQ(0u, notifier.PostedCount()) << "freed (the leak checker sees it otherwise)";
}

}  // namespace
