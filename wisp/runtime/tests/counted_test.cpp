/*
 * Exercises the intrusive reference-counting holders, first on one thread with exact counts and
 * then with threads racing over one shared holder. Objects start at count 0 and the first holder
 * raises them to 1. Three kinds of target make lifetime visible: one bumps a test's counter when
 * destroyed, one records calls of its release slot but stays allocated, and one really dies and
 * clears a marker. The threaded tests join their threads before they read the final counts, since
 * only then are those stable.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "wisp/runtime/counted.h"
#include "wisp/runtime/tests/toolhooks.h"

namespace Wisp {
namespace {

struct Probe : CountedObject {
  explicit Probe(int* destroyed) : destroyed(destroyed) {}
  ~Probe() override { ++*destroyed; }
  int* destroyed;
};

// A release slot of another owner: counts calls, frees nothing.
struct Recorded : CountedObject {
  // Leaves the memory in place, so a test can go on reading the object after its last release and
  // must delete it itself.
  void DestroyAndFree() override { releases.fetch_add(1); }
  std::atomic<int> releases{0};
};

using WispCounted = Testing::ToolHooks;

TEST_F(WispCounted, AssignOfTheSameTargetChangesNoCount) {
  int destroyed = 0;
  IntrusivePtr<Probe> a(NewCounted<Probe>(&destroyed));
  IntrusivePtr<Probe> b(a);
  EXPECT_EQ(a->RefCount(), 2);
  // Both holders already show the same object, so neither direction may release or raise; the
  // count stays at 2.
  b.Assign(a);
  a.Assign(b);
  EXPECT_EQ(a->RefCount(), 2);
  IntrusivePtr<Probe> n1, n2;
  n1.Assign(n2);
  EXPECT_FALSE(n1);
  EXPECT_EQ(destroyed, 0);
}

TEST_F(WispCounted, NullOverTheLastReferenceDestroysOnce) {
  int destroyed = 0;
  IntrusivePtr<Probe> a(NewCounted<Probe>(&destroyed));
  EXPECT_EQ(a->RefCount(), 1);
  IntrusivePtr<Probe> none;
  a.Assign(none);
  EXPECT_EQ(destroyed, 1);
  EXPECT_FALSE(a);
  // The holder is already empty, so a second release must not reach the destroyed object.
  a.ReleaseAtomic();
  EXPECT_EQ(destroyed, 1);
  IntrusivePtr<Probe> b(NewCounted<Probe>(&destroyed));
  IntrusivePtr<Probe> c(b);
  c.Assign(none);  // an empty source drops exactly the destination's one count
  EXPECT_EQ(b->RefCount(), 1);
  EXPECT_EQ(destroyed, 1);
}

TEST_F(WispCounted, HolderIsOneReferenceWordAndMovesTransferReferences) {
  int destroyed = 0;
  Probe* p = NewCounted<Probe>(&destroyed);
  IntrusivePtr<Probe> a(p);
  EXPECT_EQ(a.Word(), Keel::ToRef32(p));
  IntrusivePtr<Probe> moved(std::move(a));
  EXPECT_FALSE(a);
  EXPECT_EQ(p->RefCount(), 1);
  IntrusivePtr<Probe> other(NewCounted<Probe>(&destroyed));
  other = std::move(moved);  // the old target of other goes
  EXPECT_EQ(destroyed, 1);
  // The raw pointer is the holder's own target at count 1; releasing the old target before raising
  // the new one would destroy it here.
  other.Reset(p);  // storing the same object again keeps it alive
  EXPECT_EQ(p->RefCount(), 1);
  EXPECT_EQ(destroyed, 1);
}

TEST_F(WispCounted, TokenOutlivesItsOwner) {
  int owner = 0;
  IntrusivePtr<LivenessToken> kept(LivenessToken::Create(&owner));  // the owner's reference
  IntrusivePtr<LivenessToken> watcher(kept);
  EXPECT_EQ(watcher->Target(), &owner);
  EXPECT_EQ(Testing::g_LiveBlocks, 1);
  // Clearing nulls the target inside the token, not the watcher's pointer to the token. The block
  // therefore has to last until the watcher's count goes too.
  kept->Clear();  // the owner is destroyed
  kept.ReleaseAtomic();
  EXPECT_EQ(watcher->Target(), nullptr);
  EXPECT_EQ(Testing::g_LiveBlocks, 1);
  watcher.ReleaseAtomic();
  EXPECT_EQ(Testing::g_LiveBlocks, 0);
}

struct Listener {
  virtual ~Listener() = default;
  virtual int Id() const { return 7; }
};
// Listener is the second base, so its address differs from that of the object; the interface
// pointer needs a real base conversion, not a reinterpreted holder pointer.
struct Both : Probe, Listener {
  using Probe::Probe;
};

TEST_F(WispCounted, InterfaceRefPairsHolderAndInterface) {
  int destroyed = 0;
  IntrusivePtr<Both> made(NewCounted<Both>(&destroyed));
  InterfaceRef<Both, Listener> ref{IntrusivePtr<Both>(made)};  // the by-value reference is given back
  EXPECT_EQ(made->RefCount(), 2);
  EXPECT_EQ(ref->Id(), 7);
  EXPECT_EQ(static_cast<Listener*>(made.Get()), ref.Get());
  InterfaceRef<Both, Listener> copy;
  EXPECT_EQ(copy.Get(), nullptr);
  copy = ref;
  EXPECT_EQ(made->RefCount(), 3);
  copy = InterfaceRef<Both, Listener>();
  EXPECT_EQ(copy.Get(), nullptr);
  EXPECT_EQ(made->RefCount(), 2);
  InterfaceRef<Both, Listener> empty{IntrusivePtr<Both>()};
  EXPECT_FALSE(empty);
  // The pair now holds the only count, so clearing it next must destroy the object.
  made.ReleaseAtomic();
  ref = InterfaceRef<Both, Listener>();
  EXPECT_EQ(destroyed, 1);
}

TEST(WispCountedAcquire, NeverRevivesACountAtZero) {
  // A holder that still shows an object whose count reached 0 (its memory about to be
  // reused) is read again instead of raising the count.
  Recorded* object = new Recorded;
  IntrusivePtr<Recorded> holder(object);
  // Sets the count behind the holder's back: the holder still shows the object, but there is no
  // reference left to join.
  object->CountWord().store(0);
  // The acquiring thread keeps rereading the holder until this thread empties it; without the
  // release it would not return.
  std::thread clear([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    holder.ReleaseAtomic();
  });
  EXPECT_EQ(IntrusivePtr<Recorded>::AcquireAtomic(holder), nullptr);
  clear.join();
  // The count was stored as 0 and did not drop from 1 through a release, so the slot must not have
  // been called.
  EXPECT_EQ(object->releases.load(), 0);
  delete object;
}

TEST(WispCountedThreads, LastTwoReleasesCallTheSlotOnce) {
  Recorded* object = new Recorded;
  for (int round = 0; round < 100; ++round) {
    // The same object serves all 100 rounds, which works because its slot frees nothing and both
    // holders are empty again at the end of a round.
    object->releases.store(0);
    IntrusivePtr<Recorded> a(object);
    IntrusivePtr<Recorded> b(a);
    std::thread t1([&] { a.ReleaseAtomic(); });
    std::thread t2([&] { b.ReleaseAtomic(); });
    t1.join();
    t2.join();
    ASSERT_EQ(object->releases.load(), 1);
  }
  delete object;
}

TEST(WispCountedThreads, ConcurrentAcquireAndAssignEndAtTheRightCount) {
  Recorded* first = new Recorded;
  Recorded* second = new Recorded;
  {
    IntrusivePtr<Recorded> keepFirst(first), keepSecond(second);
    IntrusivePtr<Recorded> shared(keepFirst);
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    for (int t = 0; t < 2; ++t)
      readers.emplace_back([&] {
        while (!stop.load()) {
          // Each successful acquire gives its count back at once, so the readers add nothing to
          // the final sum.
          if (Recorded* r = IntrusivePtr<Recorded>::AcquireAtomic(shared)) r->Release();
        }
      });
    std::thread writer([&] {
      for (int i = 0; i < 20000; ++i) shared.Assign(i % 2 ? keepFirst : keepSecond);
      stop.store(true);
    });
    writer.join();
    for (std::thread& t : readers) t.join();
    // Three holders remain: the two keepers and the shared one. The last index, 19999, is odd, so
    // the shared holder ends on the first object.
    EXPECT_EQ(first->RefCount() + second->RefCount(), 3);
    EXPECT_EQ(first->releases.load() + second->releases.load(), 0);
  }
  // The deletes wait for the block above to close, because the holders in it still release their
  // counts on the way out.
  delete first;
  delete second;
}

// Objects that die with their last count: a reader that took an object without raising
// its count would find the marker cleared (or, under a sanitizer, freed memory).
struct Mortal : CountedObject {
  static inline std::atomic<int> s_Alive{0};
  Mortal() { s_Alive.fetch_add(1); }
  ~Mortal() override {
    marker.store(0);
    s_Alive.fetch_sub(1);
  }
  void DestroyAndFree() override { delete this; }
  // Atomic, so that a reader racing with the destructor reads either the live value or 0 without a
  // data race on the marker itself.
  std::atomic<u32> marker{0x600DF00D};
};

TEST(WispCountedThreads, FourReadersNeverTakeAnObjectWhoseCountTheyDidNotRaise) {
  IntrusivePtr<Mortal> shared(new Mortal);
  std::atomic<bool> stop{false};
  std::atomic<int> badReads{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t)
    readers.emplace_back([&] {
      while (!stop.load()) {
        Mortal* m = IntrusivePtr<Mortal>::AcquireAtomic(shared);
        if (!m) continue;
        if (m->marker.load() != 0x600DF00D || m->RefCount() < 1) badReads.fetch_add(1);
        m->Release();
      }
    });
  std::thread writer([&] {
    for (int i = 0; i < 20000; ++i) {
      // Every seventh step stores null, so readers also meet an empty holder. The local holder
      // dies at the end of the step, leaving the shared one as the writer's only count on the new
      // object.
      IntrusivePtr<Mortal> next(i % 7 ? new Mortal : nullptr);
      shared.Assign(next);  // the old object dies here unless a reader holds it
    }
    stop.store(true);
  });
  writer.join();
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(badReads.load(), 0);
  shared.ReleaseAtomic();
  // Every object was deleted exactly by its last release; a lost release would leave this above 0,
  // a doubled one below.
  EXPECT_EQ(Mortal::s_Alive.load(), 0);
}

}  // namespace
}  // namespace Wisp
