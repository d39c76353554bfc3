/*
 * Checks the player handle from outside, through its result codes and getters, and from inside,
 * through the implementation record it exposes. The fixture installs logging memory and page hooks
 * but leaves starting the system to the tests, because a handle built before the start has no
 * implementation and must still answer. Later tests move through argument checks, render hosts, a
 * pending source, text and sound callbacks, the lock record and vertex batches. Hosts and handlers
 * are mostly locals declared after the handle, so a test has to detach them before it returns.
 */
#include <gtest/gtest.h>

#include <thread>

#include "wisp/api/hostinterfaces.h"
#include "wisp/api/playerhandle.h"
#include "wisp/api/playerhandleimpl.h"
#include "wisp/port/system.h"
#include "wisp/runtime/heap.h"
#include "wisp/runtime/tests/hostfixture.h"
#include "wisp/wisprenderhost.h"

namespace Wisp {
namespace {

// The player system started with recording hooks; stopped again afterwards.
class PlayerHandleTest : public testing::Test {
 protected:
  // The hooks are saved before they are replaced, and they have to go in before the system starts,
  // since the setters are refused while it is initialised.
  void SetUp() override {
    m_Saved = g_HostHooks;
    Testing::g_Log = Testing::HostLog();
    ResultCode r;
    ASSERT_EQ(System::SetMemoryHooks(&Testing::LoggedAllocate, &Testing::LoggedFree, r), kResultOk);
    ASSERT_EQ(System::SetPageHooks(0x10000, &Testing::LoggedPageAllocate, &Testing::LoggedPageFree, r), kResultOk);
  }
  // Initialize is counted, so one Shutdown may not be enough and the loop runs until the count is
  // spent. The saved hooks come back after that, because the shutdown itself still frees memory
  // through the logging ones.
  void TearDown() override {
    while (System::IsInitialized()) System::Shutdown();
    g_HostHooks = m_Saved;
  }
  // Kept out of SetUp so that a test can build a handle before the system runs. A failed ASSERT
  // leaves just this helper, not the calling test, which is one reason the tests check Impl()
  // themselves.
  void Start() {
    ResultCode r;
    ASSERT_EQ(System::Initialize(r), kResultOk);
  }

  HostHooks m_Saved;
};

// A render host that supports the format kinds named in its mask.
class KindsHost : public RenderHost {
 public:
  explicit KindsHost(u32 mask) : m_Mask(mask) {}
  // The test against 32 comes first because shifting a 32-bit mask by 32 or more is undefined.
  // With mask 0x3, kind 1 gives 0x3 >> 1 & 1 = 1 and kind 2 gives 0.
  bool IsFormatSupported(u32 kind) override { return kind < 32 && (m_Mask >> kind & 1); }
  // Differs from the 8 that a fresh handle starts with, so a test can tell that the capabilities
  // were read again.
  s32 GetCapabilities() override { return 3; }

 private:
  u32 m_Mask;
};

TEST_F(PlayerHandleTest, TheEngineRecordStackFreesEveryBlockItStillHolds) {
  HeapOwner* heap = nullptr;
  // Makes a new 24-byte block per call, so a leak or a double free can be traced to a single push.
  auto block = [&heap] { return MemAlloc(&heap, nullptr, 24, 0, 0); };
  void* kept = block();
  int owner = 0;
  {
    EngineRecordStack stack;
    ASSERT_TRUE(stack.Push(block(), &owner));
    ASSERT_TRUE(stack.Push(kept, &owner));
    EXPECT_EQ(stack.TopOwner(), &owner);
    EXPECT_EQ(stack.Pop(), kept) << "handed back: the stack no longer frees it";
    // One block is still on the stack after the Pop, so the count starts at 1 and kCapacity - 1
    // further pushes fill it exactly.
    for (u32 i = 1; i < EngineRecordStack::kCapacity; ++i) ASSERT_TRUE(stack.Push(block()));
    // A refused Push takes no ownership: the block stays with the test, which frees it at the end.
    EXPECT_FALSE(stack.Push(kept)) << "full";
    stack.Clear();
    EXPECT_EQ(stack.Count(), 0u);
    // Clear leaves the stack usable. This last block is left on it on purpose, so that the
    // destructor has something to free.
    ASSERT_TRUE(stack.Push(block()));
  }  // the sanitizer's leak check sees every block freed
  MemFree(kept);
}

TEST_F(PlayerHandleTest, AHandleMadeBeforeInitializeAnswersMinus13AndNeutralGetters) {
  // Start() has not been called, so the handle is built without an implementation and stays that
  // way for the whole test.
  PlayerHandle handle;
  EXPECT_EQ(handle.Impl(), nullptr);
  ResultCode r = kResultOk;
  u8 colour[4];
  s16 x, y;
  u16 w, h;
  const char16_t* args[] = {u"a"};
  KindsHost host(0xF);
  // A braced list is evaluated from left to right and copies each code as it goes, so sharing one
  // r between the calls loses no answer. The arguments are mostly valid ones, so the missing
  // implementation is what decides.
  for (ResultCode code : {handle.LoadMovie(r, "x", 1, 0), handle.LoadMovieFromSource(r, 0, 0, 0, 0),
                           handle.Update(r), handle.UnloadMovie(r), handle.SendKeyEvent(r, 0, true, 0),
                           handle.SendMouseEvent(r, 0, 0, 0, 0, 9, 9), handle.CallFunction(r, u"f", 1, args),
                           handle.FlushRenderCache(r, 0), handle.GetBackgroundColor(r, colour),
                           handle.GetViewportOrigin(r, x, y), handle.GetViewportSize(r, w, h),
                           handle.SetViewportSize(r, 1, 1), handle.SetBufferSize(r, 0, 1),
                           handle.SetHostBuffers(r, true), handle.SetHostBufferThreshold(r, 1),
                           handle.SetHostFormatFlag(r, true), handle.SetRenderMode(r, 0),
                           handle.SetRenderHost(r, &host), handle.SetScriptHost(r, nullptr),
                           handle.SetLocalizationHandler(r, nullptr), handle.SetLocaleName(r, "English")}) {
    EXPECT_EQ(code, kResultNoImplementation);
  }
  // Getters have no result code to report through, so they fall back to zero, false, null or an
  // empty string.
  EXPECT_EQ(handle.GetBufferSize(0), 0u);
  EXPECT_FALSE(handle.GetHostBuffers());
  EXPECT_EQ(handle.GetHostBufferThreshold(), 0u);
  EXPECT_EQ(handle.GetRenderHost(), nullptr);
  EXPECT_EQ(handle.GetLocalizationHandler(), nullptr);
  EXPECT_EQ(handle.GetSoundHost(), nullptr);
  EXPECT_STREQ(handle.GetLocaleName(), "");
  EXPECT_EQ(handle.GetText(), nullptr);
  // The control is never null, even without an implementation, so a caller can chain Play or Pause
  // directly and gets the same code as from the handle.
  PlaybackControl* control = handle.GetPlaybackControl();
  ASSERT_NE(control, nullptr);
  EXPECT_EQ(control->Play(r), kResultNoImplementation);
  EXPECT_EQ(control->SetFlag(r, 0), kResultNoImplementation);
  EXPECT_EQ(control->Pause(r), kResultNoImplementation);
}

TEST_F(PlayerHandleTest, ArgumentsAreCheckedAsTheTableSays) {
  Start();
  PlayerHandle handle;
  ASSERT_NE(handle.Impl(), nullptr);
  // Filled with 64 real strings, so the call with 64 arguments is refused for its count and not
  // for a null entry. 63 is the largest count that passes.
  const char16_t* many[64];
  for (auto& a : many) a = u"x";
  const char16_t* withNull[] = {u"x", nullptr};
  ResultCode r;
  // The calls run while the table is being built, in row order, and their effects stay: buffer
  // size 1 is 5 from then on. Bad arguments are found before the missing movie, so key 256 gives
  // the argument code while key 255 gets as far as the movie check.
  const struct {
    const char* what;
    ResultCode got;
    ResultCode expected;
  } kCases[] = {
      {"key 0", handle.SendKeyEvent(r, 0, true, 0), kResultBadArgument},
      {"key 256", handle.SendKeyEvent(r, 256, true, 0), kResultBadArgument},
      {"key 255, no movie", handle.SendKeyEvent(r, 255, true, 0), kResultNoMovie},
      {"64 arguments", handle.CallFunction(r, u"f", 64, many), kResultBadArgument},
      {"63 arguments", handle.CallFunction(r, u"f", 63, many), kResultNoMovie},
      {"null name", handle.CallFunction(r, nullptr, 0, nullptr), kResultBadArgument},
      {"null argument", handle.CallFunction(r, u"f", 2, withNull), kResultBadArgument},
      {"button 4", handle.SendMouseEvent(r, 0, 0, 0, 0, 4, 0), kResultBadArgument},
      {"click count 3", handle.SendMouseEvent(r, 0, 0, 0, 0, 0, 3), kResultBadArgument},
      {"mouse, no movie", handle.SendMouseEvent(r, 0, 0, 0, 0, 3, 2), kResultNoMovie},
      {"render mode 8", handle.SetRenderMode(r, 8), kResultBadArgument},
      {"render mode 1, null host", handle.SetRenderMode(r, 1), kResultNotSupported},
      {"render mode 0", handle.SetRenderMode(r, 0), kResultOk},
      {"buffer index 2", handle.SetBufferSize(r, 2, 5), kResultFailed},
      {"buffer index 1", handle.SetBufferSize(r, 1, 5), kResultOk},
      {"update, no movie", handle.Update(r), kResultNoMovie},
      {"tick, no movie", handle.LoadMovieFromSource(r, 1000, 0, 0, 0), kResultNoMovie},
      {"unload, no movie", handle.UnloadMovie(r), kResultOk},
  };
  for (const auto& c : kCases) EXPECT_EQ(c.got, c.expected) << c.what;
  // Index 0 was never set and shows the default of 262144 bytes, index 1 shows the 5 stored by the
  // table, and index 2 is out of range and reads as 0.
  EXPECT_EQ(handle.GetBufferSize(0), 0x40000u);
  EXPECT_EQ(handle.GetBufferSize(1), 5u);
  EXPECT_EQ(handle.GetBufferSize(2), 0u);
  EXPECT_EQ(handle.GetHostBufferThreshold(), 12u);
  EXPECT_EQ(handle.GetRenderHost(), &NullRenderHost::Instance());
  EXPECT_EQ(handle.GetLocalizationHandler(), &DefaultLocalization());
  EXPECT_EQ(handle.GetSoundHost(), &DefaultSoundHost());
  ASSERT_NE(handle.GetText(), nullptr);
  // With an implementation the text is an empty string; without one the same getter answers null.
  EXPECT_EQ(handle.GetText()[0], u'\0');
}

// Render mode 3 needs format kind 2 or 3; refusing keeps the old mode. Changing the host
// re-reads its capabilities.
TEST_F(PlayerHandleTest, RenderModesFollowTheHostsFormatKinds) {
  Start();
  PlayerHandle handle;
  PlayerHandleImpl* impl = handle.Impl();
  ASSERT_NE(impl, nullptr);
  // No host has been set yet, so these are the answers of the null render host, read when the
  // handle was made.
  EXPECT_EQ(impl->capabilities, 8);
  EXPECT_TRUE(impl->formatSupported[1]);
  ResultCode r;
  // Mask 0x3 names kinds 0 and 1, mask 0xF kinds 0 to 3. Mode 3 can therefore be had with the
  // second host but not with the first.
  KindsHost basic(0x3), full(0xF);
  ASSERT_EQ(handle.SetRenderHost(r, &full), kResultOk);
  EXPECT_EQ(impl->capabilities, 3);
  ASSERT_EQ(handle.SetRenderMode(r, 5), kResultOk);
  // Changing the host refreshes the format table but does not touch the mode: it is still 5 when
  // checked below.
  ASSERT_EQ(handle.SetRenderHost(r, &basic), kResultOk);
  EXPECT_FALSE(impl->formatSupported[2]);
  EXPECT_EQ(handle.SetRenderMode(r, 3), kResultNotSupported);
  EXPECT_EQ(impl->renderMode, 5u) << "a refused mode keeps the old one";
  // Null puts the shared null host back. It also detaches the two local hosts, which are destroyed
  // before the handle because they were declared after it.
  ASSERT_EQ(handle.SetRenderHost(r, nullptr), kResultOk);
  EXPECT_EQ(handle.GetRenderHost(), &NullRenderHost::Instance());
}

TEST_F(PlayerHandleTest, SettingsAndThePendingSourceGuard) {
  Start();
  PlayerHandle handle;
  PlayerHandleImpl* impl = handle.Impl();
  ASSERT_NE(impl, nullptr);
  ResultCode r;
  EXPECT_EQ(handle.SetLocaleName(r, "Japanese"), kResultOk);
  EXPECT_STREQ(handle.GetLocaleName(), "Japanese");
  // A null name is accepted and clears the locale; it reads back as an empty string, not as null.
  EXPECT_EQ(handle.SetLocaleName(r, nullptr), kResultOk);
  EXPECT_STREQ(handle.GetLocaleName(), "");
  EXPECT_EQ(handle.SetViewportSize(r, 640, 480), kResultOk);
  u16 w = 0, h = 0;
  EXPECT_EQ(handle.GetViewportSize(r, w, h), kResultOk);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);
  EXPECT_EQ(handle.SetHostBuffers(r, true), kResultOk);
  EXPECT_TRUE(handle.GetHostBuffers());

  // A source that is still loading holds every movie call at 8; LoadMovie is refused.
  AsyncSource source;
  source.started = true;
  source.state = AsyncSource::kLoading;
  // A source counts as failed or still loading by its IsFailed answer. This one says no and so
  // keeps the handle waiting, while the plain source above, which does not override it, is the one
  // treated as failed at the end.
  struct Loading : AsyncSource {
    bool IsFailed() override { return false; }
  } loading;
  loading.started = true;
  // The source is planted directly in the implementation and is a local of this test, so the
  // pointer has to be null again before the test returns. The last load call sees to that.
  impl->pendingSource = &loading;
  EXPECT_EQ(handle.Update(r), kResultSourceLoading);
  EXPECT_EQ(handle.SendKeyEvent(r, 13, true, 0), kResultSourceLoading);
  EXPECT_EQ(handle.LoadMovieFromSource(r, 0, 0, 0, 0), kResultSourceLoading);
  EXPECT_EQ(handle.LoadMovie(r, "x", 1, 0), kResultMovieLoaded);
  // A failed source is dropped with -11.
  impl->pendingSource = &source;
  // The same call that answered "loading" before now finds a failed source, clears the pointer and
  // reports that there is no movie.
  EXPECT_EQ(handle.LoadMovieFromSource(r, 0, 0, 0, 0), kResultNoMovie);
  EXPECT_EQ(impl->pendingSource, nullptr);
}

TEST_F(PlayerHandleTest, TextLookupAndSoundReachTheHandlerWithTheOwnerSetForTheCall) {
  Start();
  PlayerHandle handle;
  const char16_t* args[] = {u"one", u"two"};
  CopyTextSink sink;
  handle.LookupText(u"A", 2, args, sink);
  ASSERT_TRUE(sink.received);
  // The default handler has no translations: it wraps the identifier, so A comes back as
  // {WISPLOC:A}.
  EXPECT_EQ(std::u16string(sink.Text().Data()), u"{WISPLOC:A}");

  // A handler that fails but hands a text still yields that text.
  struct Failing : LocalizationHandler {
    void Lookup(s32& result, const char16_t*, u32, const char16_t* const*, TextSink& out) override {
      // The owner is set just for the length of the call, so it has to be copied here to be
      // compared later.
      seenOwner = owner;
      out.Receive(u"kept");
      // Set after the text was delivered: the caller must keep what the sink received and not
      // discard it because of the negative result.
      result = -1;
    }
    PlayerHandle* seenOwner = nullptr;
  } failing;
  ResultCode r;
  ASSERT_EQ(handle.SetLocalizationHandler(r, &failing), kResultOk);
  CopyTextSink second;
  handle.LookupText(u"B", 0, nullptr, second);
  EXPECT_EQ(std::u16string(second.Text().Data()), u"kept");
  EXPECT_EQ(failing.seenOwner, &handle);
  EXPECT_EQ(failing.owner, nullptr);
  // Takes the local handler out before it is destroyed, which happens ahead of the handle's own
  // destruction.
  ASSERT_EQ(handle.SetLocalizationHandler(r, nullptr), kResultOk);
  EXPECT_EQ(handle.GetLocalizationHandler(), &DefaultLocalization());

  handle.PlayHostSound(nullptr, 1, 0.5);
  // The default sound host is shared, so an owner left set after the call would point to a handle
  // that may already be gone.
  EXPECT_EQ(DefaultSoundHost().owner, nullptr);
}

// The destructor frees the lock record only with the last reference: a thread that holds
// one can still enter and leave the lock afterwards.
TEST_F(PlayerHandleTest, TheLockRecordOutlivesTheHandleWhileReferenced) {
  Start();
  // The count covers the whole process, so the test compares with this starting value and not with
  // fixed numbers.
  const s32 before = PlayerLock::LiveCount();
  auto* handle = new PlayerHandle;
  IntrusivePtr<PlayerLock> held = handle->LockRecord();
  ASSERT_TRUE(held);
  std::atomic<bool> go{false};
  std::thread other([&] {
    // The copy may be made before or after the handle is deleted. Either way the record exists,
    // because held is released only after the join.
    IntrusivePtr<PlayerLock> mine(held);
    while (!go.load()) std::this_thread::yield();
    for (int i = 0; i < 100; ++i) {
      SectionLock lock(mine->section);
    }
  });
  // Released just before the delete, so the hundred lock rounds can overlap with the destructor;
  // the test accepts either order.
  go = true;
  delete handle;
  other.join();
  // After the join the references of the handle and the thread are gone, and held alone keeps the
  // one extra record alive.
  EXPECT_EQ(PlayerLock::LiveCount(), before + 1);
  held.ReleaseAtomic();
  EXPECT_EQ(PlayerLock::LiveCount(), before);
}

// Host vertex memory is used as it comes and never freed; without it the player keeps a
// block of requested x 20 bytes, reused while the count stays.
TEST_F(PlayerHandleTest, VertexBatchesTakeHostMemoryOrTheirOwnBlock) {
  Start();
  PlayerHandle handle;
  PlayerHandleImpl* impl = handle.Impl();
  ASSERT_NE(impl, nullptr);
  VertexBatch batch;
  // The base host offers no memory but does answer a capacity of 180, which replaces this 50, so
  // the own block is 180 x 20 = 3600 bytes.
  batch.requested = 50;
  ASSERT_TRUE(impl->PrepareVertexBatch(batch));
  EXPECT_FALSE(batch.hostProvided);
  EXPECT_EQ(batch.requested, 180u) << "the base host's capacity replaces the count";
  EXPECT_EQ(batch.capacity, 180u);
  void* own = batch.memory;
  ASSERT_TRUE(impl->PrepareVertexBatch(batch));
  EXPECT_EQ(batch.memory, own) << "the same count keeps the block";

  struct HostMemory : RenderHost {
    // Room for exactly the 64 vertices reported below, at 20 bytes each.
    u8 block[64 * 20];
    void* GetVertexMemory(u32& capacity) override {
      capacity = 64;
      return block;
    }
  } memoryHost;
  ResultCode r;
  ASSERT_EQ(handle.SetRenderHost(r, &memoryHost), kResultOk);
  const size_t freedBefore = Testing::g_Log.freed.size();
  ASSERT_TRUE(impl->PrepareVertexBatch(batch));
  EXPECT_TRUE(batch.hostProvided);
  EXPECT_EQ(batch.memory, memoryHost.block);
  EXPECT_EQ(batch.capacity, 64u);
  // Exactly one free: the player's own block goes when host memory takes its place.
  EXPECT_EQ(Testing::g_Log.freed.size(), freedBefore + 1) << "the replaced own block is freed";
  // The host and its block are locals, so the player must let go of them before the test ends.
  ASSERT_EQ(handle.SetRenderHost(r, nullptr), kResultOk);
}

TEST_F(PlayerHandleTest, HostCallbackDefaults) {
  Start();
  PlayerHandle handle;
  CopyTextSink sink;
  ResultCode r = kResultFailed;
  EXPECT_EQ(handle.ResolveUrl(r, 1, u"menu.wsp", sink), kResultOk);
  EXPECT_EQ(std::u16string(sink.Text().Data()), u"menu.wsp");
  // Starts at a value that is neither the passed mode nor zero, so the 4 read below must have been
  // written: the default hands the requested mode back.
  u32 mode = 9;
  EXPECT_EQ(handle.ResolveLoad(r, 4, u"menu.wsp", u"menu.wsp", mode), kResultOk);
  EXPECT_EQ(mode, 4u);
}

}  // namespace
}  // namespace Wisp
