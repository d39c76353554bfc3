// The player instance behind the core entry points: the call guard (busy, stop flag,
// deferred Shutdown), loading once, frames by number, the key filters of the option word,
// the header reader of the host layer and the viewport conversion.
#include "wisp/player/playerinstance.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "wisp/core/bitmapsurface.h"
#include "wisp/core/moviewriter.h"
#include "wisp/display/tests/shapetext.h"
#include "wisp/player/coreplayer.h"
#include "wisp/render/rendercache.h"
#include "wisp/render/spanrenderer.h"
#include "wisp/runtime/stringbuffer.h"
#include "wisp/script/tests/moviefixture.h"
#include "wisp/wisprenderhost.h"

namespace Wisp {
namespace {

// A host object as the host layer makes one: it follows its display object until that goes
// and counts the references the core keeps on it.
class TestHostObject final : public DisplayObjectHolder {
 public:
  // Enters itself in holder slot 1 of the display object, which is how the object can report its
  // end through ObjectGone.
  explicit TestHostObject(DisplayObject* object) : m_Object(object) { object->holders[1] = this; }
  void ObjectGone(DisplayObject* object, u32 role) override {
    if (object == m_Object) m_Object = nullptr;
    (void)role;
  }
  void Retain() override { ++uses; }
  void Release() override { --uses; }
  DisplayObject* Object() const override { return m_Object; }
  // Net references held by the core. Release only lowers this number and frees nothing, since
  // RecordingHost owns the object, so a test can still read it after the core has let go.
  s32 uses = 0;

 private:
  DisplayObject* m_Object;
};

// A host that writes down what the core asks of it and answers as the test's switches say:
// acceptLoads decides the reply to a load, makeHostObjects whether a clip can get a host object.
class RecordingHost : public CoreHost {
 public:
  DisplayObjectHolder* CreateHostObject(DisplayObject* object) override {
    if (!makeHostObjects) return nullptr;
    // Held through unique_ptr so that the pointers handed to the core stay valid when the vector
    // grows.
    hostObjects.push_back(std::make_unique<TestHostObject>(object));
    return hostObjects.back().get();
  }
  void ReportError(s32 code) override { errors.push_back(code); }
  bool BeginFrame() override {
    ++frames;
    // Runs in the middle of Core::Render, which lets a test call the entry points while another
    // call is still on the stack.
    if (onFrame) onFrame();
    return true;
  }
  void ViewportOrigin(s16& x, s16& y) const override {
    x = 7;
    y = -3;
  }
  bool RequestLoad(MovieClip* target, const char* url) override {
    requested.push_back(url);
    // Kept in step with requested: the same index gives the URL and the clip it loads into, and
    // FindLoadRequest takes that clip to find the request.
    targets.push_back(target);
    return acceptLoads;
  }
  std::vector<s32> errors;
  u32 frames = 0;
  std::function<void()> onFrame;
  std::vector<std::string> requested;
  std::vector<MovieClip*> targets;
  bool acceptLoads = true;
  bool makeHostObjects = true;
  std::vector<std::unique_ptr<TestHostObject>> hostObjects;
};

// Holds a host, the bytes of a movie and at most one player. A test that needs another movie
// replaces m_Bytes before calling Start, and a test that shuts its player down itself sets m_Core
// to null.
class PlayerInstanceTest : public Testing::ToolHooks {
 protected:
  void SetUp() override {
    ToolHooks::SetUp();
    m_Bytes = Testing::NestedMovie();
  }
  void TearDown() override {
    // A handle left over here is a live player; one already shut down must have been nulled, or it
    // would be shut down twice.
    if (m_Core) Core::Shutdown(m_Core);
    ToolHooks::TearDown();
  }
  // A started player of the nested movie.
  void Start(u32 options) {
    // A failed ASSERT in this helper leaves the helper but not the test that called it.
    m_Core = Core::CreatePlayer(nullptr, &m_Host, options);
    ASSERT_NE(m_Core, nullptr);
    ASSERT_EQ(Core::LoadMovie(m_Core, "", m_Bytes.data(), static_cast<u32>(m_Bytes.size()), 0, 0, 2), 1);
    // Loading does not start the movie; this first advance does.
    Core::Advance(m_Core, false, 1);
    ASSERT_TRUE(m_Core->player->Started());
  }
  // Counts the records one key-down adds to the pending queue: 0 when the option word filters the
  // key, 1 when it passes. No advance may come between the two readings, since it would drain the
  // queue.
  u32 Delivered(u32 code) {
    const u32 before = m_Core->player->PendingCount();
    const KeyRecord key(nullptr, static_cast<u16>(code), 0);
    Core::KeyEvent(m_Core, &key, Core::kKeyDown);
    return m_Core->player->PendingCount() - before;
  }

  RecordingHost m_Host;
  std::vector<u8> m_Bytes;
  CoreHandle* m_Core = nullptr;
};

TEST_F(PlayerInstanceTest, AShutdownFromInsideACallbackWaitsForTheOuterCall) {
  Start(0);
  s32 answer = -1;
  bool busyInside = false;
  m_Host.onFrame = [&] {
    // Three signs of re-entry are joined here: the player reports busy, Touch fails, and Advance
    // answers kStatusBusy instead of running a nested tick.
    busyInside = Core::IsBusy(m_Core) && !Core::Touch(m_Core) && Core::Advance(m_Core, true, 0) == Core::kStatusBusy;
    // At call depth 1 the shutdown is only noted. The player must survive until Render unwinds,
    // because Render is still using it.
    answer = Core::Shutdown(m_Core);
  };
  EXPECT_EQ(Core::Render(m_Core), Core::kStatusRefused) << "the player was shut down on the way out";
  EXPECT_TRUE(busyInside) << "re-entry is refused while the render runs";
  EXPECT_EQ(answer, 1) << "only deferred: the call depth";
  m_Core = nullptr;  // gone with the outer call; the fixture's block count shows it was freed
}

TEST_F(PlayerInstanceTest, ShutdownRunsTheMoviesShutdownCallbacksWhenBothOptionBitsAreSet) {
  // The callback records the call and tries to shut the player down again from inside.
  static u32 s_Calls;
  // The native handler below is a lambda without captures, so the core handle and the call counter
  // reach it as statics.
  static CoreHandle* s_Core;
  struct Case {
    u32 options;
    u32 calls;
  };
  // Either bit alone gives no call; the callback runs once when both are set.
  const Case cases[] = {
      {PlayerInstance::kOptionCallbacks | PlayerInstance::kOptionShutdownCall, 1},
      {PlayerInstance::kOptionCallbacks, 0},
      {PlayerInstance::kOptionShutdownCall, 0},
  };
  for (const Case& c : cases) {
    Start(c.options);
    s_Calls = 0;
    s_Core = m_Core;
    ScriptObject* callback = m_Core->player->CreateObject();
    ASSERT_NE(callback, nullptr);
    callback->SetNativeHandler([](ScriptCore*, ScriptObject*, ScriptObject*, Value*, u32, Value&) {
      // Runs within the final tick of the outer Shutdown. The count of 1 also shows that the
      // nested Shutdown does not run the callback a second time.
      ++s_Calls;
      Core::Shutdown(s_Core);
    });
    ASSERT_TRUE(m_Core->player->RegisterCallback("Shutdown", callback));
    // Drops the reference from CreateObject; the registration keeps the callback usable until the
    // shutdown calls it.
    callback->Release();
    // The answer 0 means the shutdown was carried out at once, in contrast to the call depth
    // returned when it is deferred. The handle is dead from here on.
    EXPECT_EQ(Core::Shutdown(m_Core), 0) << std::hex << c.options;
    m_Core = nullptr;
    EXPECT_EQ(s_Calls, c.calls) << "the final tick ran the queued call, options " << std::hex << c.options;
  }
}

TEST_F(PlayerInstanceTest, AMovieLoadsOnceAndOnlyContainerVersion8) {
  m_Core = Core::CreatePlayer(nullptr, &m_Host, 0);
  ASSERT_NE(m_Core, nullptr);
  std::vector<u8> other = m_Bytes;
  // Byte 3 of the header is the version. A 7 is refused with error 10, and the refusal does not
  // use up the player's single load.
  other[3] = 7;
  EXPECT_EQ(Core::LoadMovie(m_Core, "", other.data(), static_cast<u32>(other.size()), 0, 0, 2), 0);
  EXPECT_EQ(m_Host.errors, std::vector<s32>{10});
  // A null name is refused too, and again the player stays free to load: the next call succeeds,
  // and the one after it fails because a movie is already in place.
  EXPECT_EQ(Core::LoadMovie(m_Core, nullptr, m_Bytes.data(), static_cast<u32>(m_Bytes.size()), 0, 0, 2), 0);
  EXPECT_EQ(Core::LoadMovie(m_Core, "", m_Bytes.data(), static_cast<u32>(m_Bytes.size()), 0, 0, 2), 1);
  EXPECT_EQ(Core::LoadMovie(m_Core, "", m_Bytes.data(), static_cast<u32>(m_Bytes.size()), 0, 0, 2), 0);
  u16 width = 0, height = 0;
  // Either output pointer may be null. The width of 550 pixels is the frame's 11000 units at 20
  // units to a pixel.
  Core::GetMovieSize(m_Core, &width, nullptr);
  Core::GetMovieSize(m_Core, nullptr, &height);
  EXPECT_EQ(width, 550);
  EXPECT_EQ(height, 400);
}

TEST_F(PlayerInstanceTest, AFrameOutsideTheClipReportsError13) {
  Start(0);
  MovieClip* root = &m_Core->player->Level0();
  ASSERT_EQ(root->FrameCount(), 1);
  m_Host.errors.clear();
  // Frame numbers count from 1 here, so in a clip of one frame both 0 and 2 lie outside, and each
  // adds its own error 13.
  EXPECT_FALSE(Core::GotoFrame(m_Core, root, 0, false));
  EXPECT_FALSE(Core::GotoFrame(m_Core, root, 2, false));
  EXPECT_EQ(m_Host.errors, (std::vector<s32>{13, 13}));
  EXPECT_TRUE(Core::GotoFrame(m_Core, root, 1, true));
  EXPECT_FALSE(Core::GotoFrame(m_Core, nullptr, 1, false));
  EXPECT_TRUE(Core::GotoFrameLabel(m_Core, root, "intro", false));
  EXPECT_FALSE(Core::GotoFrameLabel(m_Core, root, "missing", false));
  EXPECT_EQ(m_Host.errors.back(), 13);
  struct Holder : DisplayObjectHolder {
    void ObjectGone(DisplayObject*, u32) override {}
  } user, object;
  // Two slots are read in order: the host object is found while it stands alone, then the user
  // data hides it once set.
  Core::SetClipHostObject(root, &object);
  EXPECT_EQ(Core::GetClipHostObject(root), &object);
  Core::SetClipUserData(root, &user);
  EXPECT_EQ(Core::GetClipHostObject(root), &user) << "the first slot first";
  EXPECT_EQ(Core::GetClipHostObject(nullptr), nullptr);
  // Both holders are locals of this test, so the clip must forget them before the body ends and
  // TearDown destroys the clip.
  Core::SetClipUserData(root, nullptr);
  Core::SetClipHostObject(root, nullptr);
}

TEST_F(PlayerInstanceTest, TheOptionWordFiltersArrowsAndTheSpecialKeys) {
  struct Case {
    u32 options;
    u32 code;
    u32 delivered;
  };
  // With no option bits the arrows 37 and 39 are dropped while 38 and 999 pass. Bit 0 lets the
  // arrows through but drops 998 and 999, and bit 29 lets through both an arrow and 999.
  const Case cases[] = {
      {0, 37, 0},        {0, 39, 0},        {0, 38, 1},   {0, 999, 1},
      {0x1, 37, 1},      {0x1, 39, 1},      {0x1, 998, 0}, {0x1, 999, 0},
      {1u << 29, 37, 1}, {1u << 29, 999, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "options " << std::hex << c.options << std::dec << ", key " << c.code);
    // Options are fixed when the player is created, so each case needs a player of its own, shut
    // down before the next one starts.
    Start(c.options);
    EXPECT_EQ(Delivered(c.code), c.delivered);
    Core::Shutdown(m_Core);
    m_Core = nullptr;
  }
}

TEST_F(PlayerInstanceTest, ASecondRepeatOfTheSameKeySendsAKeyDownFirst) {
  Start(0x1);
  const KeyRecord a(nullptr, 65, 0), b(nullptr, 66, 0);
  // Lists the kinds waiting in the queue from head to tail without consuming them, so each check
  // below sees the records of the earlier events too.
  auto kinds = [&] {
    std::vector<u32> out;
    for (const ActionRecord* r = m_Core->player->PendingHead(); r; r = r->next) out.push_back(r->kind);
    return out;
  };
  Core::KeyEvent(m_Core, &a, Core::kKeyRepeat);
  EXPECT_EQ(kinds(), std::vector<u32>{0x20000}) << "the first repeat follows no repeat";
  // The same key repeating again puts a key-down, kind 64, in front of its own repeat, so the
  // queue goes from one record to three.
  Core::KeyEvent(m_Core, &a, Core::kKeyRepeat);
  EXPECT_EQ(kinds(), (std::vector<u32>{0x20000, 64, 0x20000}));
  // A repeat of a different key adds just its own record, 3 + 1 = 4, because the previous repeat
  // was for key 65.
  Core::KeyEvent(m_Core, &b, Core::kKeyRepeat);
  EXPECT_EQ(kinds().size(), 4u) << "another key";
  EXPECT_EQ(Core::KeyEvent(m_Core, &a, 19), 0) << "kinds 16 to 18 only";
}

TEST_F(PlayerInstanceTest, AStoppedOrMissingPlayerRefusesEveryGuardedCall) {
  // A null handle gets the refused status, false or 0, depending on the return type of the call.
  EXPECT_EQ(Core::Advance(nullptr, false, 0), Core::kStatusRefused);
  EXPECT_EQ(Core::GetStatus(nullptr), Core::kStatusRefused);
  EXPECT_FALSE(Core::Touch(nullptr));
  EXPECT_EQ(Core::Shutdown(nullptr), 0);
  Start(0x1);
  u8 colour[4] = {};
  EXPECT_EQ(Core::GetBackgroundColor(m_Core, colour), 1);
  // The fourth byte is filled with 255, so callers need room for four bytes.
  EXPECT_EQ(colour[3], 255);
  EXPECT_EQ(Core::MouseEvent(m_Core, 0, 1, 10, 10, 36, 0), 0) << "kinds outside 32..35";
  EXPECT_EQ(Core::MouseEvent(m_Core, 0, 1, 10, 10, Core::kMouseDown, 0), 1);
  // Stop leaves a rewind pending, and until that is done a key that would otherwise be queued is
  // turned away with 0.
  EXPECT_TRUE(Core::Stop(m_Core));
  const KeyRecord key(nullptr, 65, 0);
  EXPECT_EQ(Core::KeyEvent(m_Core, &key, Core::kKeyDown), 0) << "a rewind is pending";
  EXPECT_EQ(Core::KeyEvent(m_Core, nullptr, Core::kKeyDown), 0);
}

TEST_F(PlayerInstanceTest, TheBackgroundColourAnswersRedGreenBlueInTheMoviesOrder) {
  MovieWriter w;
  w.Begin(Rect{0, 11000, 0, 8000}, 0x0C00, 1);
  // The tag's body is three bytes in the order red, green, blue; distinct values make a swapped
  // channel show up.
  Testing::Tag(w, 9, [](MovieWriter& t) {
    t.U8(0x11);
    t.U8(0x22);
    t.U8(0x33);
  });
  Testing::Tag(w, 1);
  // Has to come before Start, which loads whatever m_Bytes holds.
  m_Bytes = w.Finish();
  Start(0x1);
  u8 colour[4] = {};
  ASSERT_EQ(Core::GetBackgroundColor(m_Core, colour), 1);
  EXPECT_EQ(colour[0], 0x11);
  EXPECT_EQ(colour[1], 0x22);
  EXPECT_EQ(colour[2], 0x33);
  EXPECT_EQ(colour[3], 255);
}

// A render-cache entry of given memory kinds that counts its releases.
class CountedEntry final : public RenderCacheEntry {
 public:
  CountedEntry(RenderCache* cache, u8 kinds) : RenderCacheEntry(cache, 1) { memoryKinds = kinds; }
  // Counts instead of freeing, because the entries are locals of the test and must outlive their
  // eviction.
  void ReleaseResource() override { ++released; }
  u32 released = 0;
};

TEST_F(PlayerInstanceTest, FlushingTheRenderCacheEvictsOneLevelsEntriesUntilALockedOne) {
  Start(0x1);
  EXPECT_TRUE(Core::FlushRenderCache(m_Core, 0)) << "no renderer yet: nothing cached";
  SpanRenderer* renderer = m_Core->player->EnsureRenderer();
  ASSERT_NE(renderer, nullptr);
  RenderCache& cache = renderer->nodes.cache;
  CountedEntry host(&cache, RenderCacheEntry::kHostResource), heap(&cache, RenderCacheEntry::kHeapVertices),
      both(&cache, RenderCacheEntry::kHostResource | RenderCacheEntry::kHeapVertices), none(&cache, 0);
  // An entry stays locked until its user calls Release, so these four can be evicted from here on.
  for (CountedEntry* e : {&host, &heap, &both, &none}) {
    cache.Add(e);
    e->Release();
  }
  // Added last and not released, so it is still locked. The walk meets it before the older
  // entries, which is why none of them has been evicted when the flush gives up.
  CountedEntry drawing(&cache, RenderCacheEntry::kHeapVertices);
  cache.Add(&drawing);
  EXPECT_FALSE(Core::FlushRenderCache(m_Core, 1)) << "an entry being drawn stops the walk";
  EXPECT_EQ(heap.released + both.released + drawing.released, 0u);
  drawing.Release();
  EXPECT_TRUE(Core::FlushRenderCache(m_Core, 1));
  // Level 1 takes the entries with heap vertices, including the one of both kinds. The host-only
  // entry waits for level 0, and the entry of no kind is not touched.
  EXPECT_EQ(std::vector<u32>({host.released, heap.released, both.released, none.released, drawing.released}),
            std::vector<u32>({0, 1, 1, 0, 1}));
  EXPECT_FALSE(Core::FlushRenderCache(m_Core, 2)) << "levels 0 and 1 only";
  EXPECT_TRUE(Core::FlushRenderCache(m_Core, 0));
  EXPECT_EQ(host.released, 1u);
  EXPECT_EQ(cache.Head(), &none) << "an entry of neither kind stays";
  // No flush level removes this entry, and it is a local, so it is taken out by hand before the
  // cache outlives it.
  cache.Evict(&none);
}

TEST_F(PlayerInstanceTest, TheRenderSurfacesOptionWordAndFlagsReachTheRenderer) {
  Start(0x1);
  struct Case {
    u32 word, flagA, flagB;
    bool filtering, option;
  };
  // Filtering needs flagA to be exactly 1: 0 and 2 both leave it off. The option gate follows
  // flagB alone, as the third case shows with filtering on and the gate off.
  const Case cases[] = {{54, 1, 1, true, true}, {7, 0, 1, false, true}, {54, 1, 0, true, false}, {54, 2, 1, false, true}};
  for (const Case& c : cases) {
    // The cases run on one player, so the later ones also show that a new surface switches the
    // earlier settings off again.
    ASSERT_EQ(Core::SetRenderSurface(m_Core, 64, 32, c.word, c.flagA, c.flagB), 1);
    SpanRenderer* renderer = m_Core->player->EnsureRenderer();
    ASSERT_NE(renderer, nullptr);
    DrawState& state = renderer->nodes.drawState;
    EXPECT_EQ(renderer->nodes.capabilities, c.word);
    EXPECT_EQ(state.filteringUpdates, c.filtering) << "on only for exactly 1: " << c.flagA;
    EXPECT_EQ(state.optionUpdates, c.option);
    // The option gate decides whether a texture's first option is sent.
    state.textureOptions[0] = 0;
    // Cleared just before the call so that the option bit read below can come from SetDrawTexture
    // alone.
    state.dirty = 0;
    Fill fill{};
    Core::SetDrawTexture(&state, &fill, 0);
    EXPECT_EQ((state.dirty & DrawState::kDirtyOption) != 0, c.option);
  }
  Core::SetRenderOption(m_Core, 9);
  EXPECT_EQ(m_Core->player->Renderer()->nodes.renderOptions, 9u) << "the word after the option word";
}

TEST_F(PlayerInstanceTest, AHostThatDrawsNoFillsGetsTheFrameInSoftwareIntoASurfaceWithPixels) {
  // A 16 x 16 pixel movie with a square over its top left quarter.
  MovieWriter w;
  // At 20 units to a pixel, 320 units make 16 pixels, and the square of 160 units covers pixels 0
  // to 7 in both directions.
  w.Begin(Rect{0, 320, 0, 320}, 0x0C00, 1);
  // The L steps are relative: right, down, left and up by 160, which closes the outline where it
  // began.
  const std::vector<u8> shape = ShapeFromText(1, 0, "m 0 0 f1 1 L 160 0 L 0 160 L -160 0 L 0 -160");
  Testing::Tag(w, 2, [&](MovieWriter& t) {
    t.U16(1);
    t.RectRecord(Rect{0, 160, 0, 160});
    t.Bytes(shape.data(), static_cast<u32>(shape.size()));
  });
  // Places character 1 at depth 1. The flag 0x02 says that a character id follows the depth; no
  // matrix is given, so the square stays at the origin.
  Testing::Tag(w, 26, [](MovieWriter& t) {
    t.U8(0x02);
    t.U16(1);
    t.U16(1);
  });
  Testing::Tag(w, 1);
  m_Bytes = w.Finish();
  Start(0x1);
  // Word 54 has the kSolidDrawable bit and leaves the fill to the host; word 0 has no bits, so the
  // player has to draw into the surface itself.
  for (const u32 optionWord : {54u, 0u}) {
    ASSERT_EQ(Core::SetRenderSurface(m_Core, 16, 16, optionWord, 1, 1), 1);
    std::vector<u32> pixels(16 * 16, 0);
    // The row length is in bytes: 16 pixels of 4 bytes are 64. The buffer is new in each round, so
    // the surface is pointed at it again.
    m_Core->instance->surface->Init(m_Core->instance, pixels.data(), 16, 16, 64, false);
    EXPECT_EQ(Core::Render(m_Core), Core::GetStatus(m_Core));
    if (optionWord & RenderNodeManager::kSolidDrawable) {
      EXPECT_EQ(pixels[2 * 16 + 2], 0u) << "a host that draws solid fills draws them itself";
      continue;
    }
    EXPECT_EQ(pixels[2 * 16 + 2], 0xFF302010u) << "the square's colour 0x102030 (red low)";
    // Pixels are indexed as y * 16 + x. (7, 7) is the last pixel inside the square, (8, 8) the
    // first one diagonally outside, and (2, 12) lies below it.
    EXPECT_EQ(pixels[7 * 16 + 7], 0xFF302010u);
    EXPECT_EQ(pixels[8 * 16 + 8], 0u);
    EXPECT_EQ(pixels[12 * 16 + 2], 0u);
  }
}

TEST_F(PlayerInstanceTest, QueuedAssignmentsWaitForTheNextActionPass) {
  m_Core = Core::CreatePlayer(nullptr, &m_Host, 0);
  ASSERT_NE(m_Core, nullptr);
  ASSERT_EQ(Core::LoadMovie(m_Core, "", m_Bytes.data(), static_cast<u32>(m_Bytes.size()), 0, 0, 2), 1);
  EXPECT_FALSE(Core::QueueSetNumber(m_Core, u"early", 1, false, nullptr)) << "nothing runs before the start";
  Core::Advance(m_Core, false, 1);
  CorePlayer& player = *m_Core->player;
  MovieClip& root = player.Level0();
  DisplayObject* a = DisplayList::FindChild(root.Object(), 1);
  ASSERT_TRUE(a && a->OwnClip());
  // A null target stands for the root clip, which needs no host object to be held by.
  EXPECT_TRUE(Core::QueueSetNumber(m_Core, u"score", 5, false, nullptr));
  EXPECT_TRUE(Core::QueueSetString(m_Core, u"title", u"Men\u00FC", false, a->OwnClip()));
  EXPECT_TRUE(Core::QueueSetBoolean(m_Core, u"shown", true, true, nullptr));
  EXPECT_FALSE(Core::QueueSetNumber(m_Core, nullptr, 1, false, nullptr));
  // GetVariableText hands over a string the caller must free with MemFree, or null for a variable
  // that is not set, which reads as "(none)" here.
  auto read = [&](MovieClip* clip, const char* name) {
    char* text = player.GetVariableText(clip, name);
    std::string out = text ? text : "(none)";
    MemFree(text);
    return out;
  };
  EXPECT_EQ(read(&root, "score"), "(none)") << "queued, not yet assigned";
  Core::Advance(m_Core, true, 0);
  EXPECT_EQ(read(&root, "score"), "5");
  // The text was queued as UTF-16 and reads back as UTF-8, where U+00FC becomes the two bytes C3
  // BC.
  EXPECT_EQ(read(a->OwnClip(), "title"), "Men\xC3\xBC");
  EXPECT_EQ(read(&root, "shown"), "true");
  ASSERT_EQ(m_Host.hostObjects.size(), 1u) << "the target clip got a host object";
  EXPECT_EQ(m_Host.hostObjects[0]->uses, 0) << "the record gave its reference back";

  // The target is held by reference: a clip removed before the pass is not set, and another
  // clip placed under its name meanwhile does not take the assignment.
  DisplayObject* spare = root.Duplicate(a, "spare", 6, nullptr);
  ASSERT_NE(spare, nullptr);
  EXPECT_TRUE(Core::QueueSetNumber(m_Core, u"late", 1, false, a->OwnClip()));
  // The waiting record holds one reference on the host object made for the earlier assignment, and
  // it is through that object that the clip's removal is noticed.
  EXPECT_EQ(m_Host.hostObjects[0]->uses, 1);
  ASSERT_TRUE(player.AttachedDisplayList()->RemoveObjectAtDepth(root.Object(), 1));
  // Takes both the name and the depth of the removed clip, so an assignment that looked its target
  // up again by either would land here.
  DisplayObject* successor = root.Duplicate(spare, "a", 1, nullptr);
  ASSERT_NE(successor, nullptr);
  Core::Advance(m_Core, true, 0);
  EXPECT_EQ(read(successor->OwnClip(), "late"), "(none)");
  EXPECT_EQ(read(&root, "late"), "(none)");
  EXPECT_EQ(m_Host.hostObjects[0]->uses, 0);

  // A clip the host cannot hold is refused, not assigned to the root in its place.
  m_Host.makeHostObjects = false;
  // Without a host object the record could not notice the clip going away, so the queueing itself
  // fails.
  EXPECT_FALSE(Core::QueueSetNumber(m_Core, u"late", 2, false, spare->OwnClip()));
}

TEST_F(PlayerInstanceTest, SoundTypesBecomeTheSoundSlotsFormatCodes) {
  Start(0);
  const char* const types[] = {"audio/x-midi", "audio/wisp", "application/vnd.smaf-2"};
  EXPECT_TRUE(Core::RegisterSoundTypes(m_Core, 3, types, 1));
  const SoundSlot& sounds = m_Core->player->Sounds();
  // The unknown middle type still takes a place, so the format at an index belongs to the type
  // registered at that index.
  ASSERT_EQ(sounds.FormatCount(), 3u);
  // Flag 1 adds bit 31 to every code; a type not in the table reads 0x2000000.
  EXPECT_EQ(sounds.Formats()[0], 0x80020000u);
  EXPECT_EQ(sounds.Formats()[1], 0x82000000u);
  EXPECT_EQ(sounds.Formats()[2], 0x80040002u);
}

TEST(HostForwardTarget, ReadsTheFrameOfAReadableHeaderOnly) {
  MovieWriter w;
  w.Begin(Rect{0, 11000, 0, 8000}, 0x0C00, 1);
  const std::vector<u8> good = w.Finish();
  MovieHeader header;
  // A result of 0 means the header was read, and the frame's extent is then in the header
  // argument.
  ASSERT_EQ(HostForwardTarget(good.data(), static_cast<u32>(good.size()), header), 0);
  EXPECT_EQ(header.xmax, 11000);
  EXPECT_EQ(header.ymax, 8000);
  // Copies the good file and changes one byte, so each bad case differs from a readable file in
  // one respect.
  auto with = [&](u32 at, u8 value) {
    std::vector<u8> bytes = good;
    bytes[at] = value;
    return bytes;
  };
  const std::vector<u8> bad[] = {
      std::vector<u8>(good.begin(), good.begin() + 7),  // fewer than 8 bytes
      with(0, 'X'),                                     // no known signature
      with(3, 9),                                       // "UEF" above 8
      with(3, 0),
      with(4, 20),                                      // declared length of 20
      [&] { auto b = with(0, 'C'); b[1] = 'W'; b[2] = 'S'; return b; }(),  // compressed
  };
  for (const std::vector<u8>& bytes : bad)
    EXPECT_NE(HostForwardTarget(bytes.data(), static_cast<u32>(bytes.size()), header), 0);
  // The same version 9 was refused above under the "UEF" signature; changing the signature bytes
  // to "FWS" is what makes it acceptable.
  auto plain = with(0, 'F');
  plain[1] = 'W';
  plain[2] = 'S';
  plain[3] = 9;
  EXPECT_EQ(HostForwardTarget(plain.data(), static_cast<u32>(plain.size()), header), 0) << "FWS up to 9";
}

TEST_F(PlayerInstanceTest, ViewportPointsMoveByTheHostsOrigin) {
  Start(0);
  Point out;
  // The host's origin (7, -3) is added: 10 + 7 = 17 and 20 - 3 = 17.
  EXPECT_TRUE(OffsetByBounds(m_Core->player, 10, 20, out));
  EXPECT_EQ(out.x, 17);
  EXPECT_EQ(out.y, 17);
  EXPECT_EQ(RunPlayerStep(nullptr, true), 2);
}

TEST_F(PlayerInstanceTest, SupportedSoundTypesAreKeptAsHostNamesWithTheirTag) {
  Start(0);
  // The empty entry is skipped, so the names close up and the third type is found at index 1.
  const char* const types[] = {"audio/mp3", "", "audio/x-midi"};
  ASSERT_TRUE(Core::RegisterSoundTypes(m_Core, 3, types, 0));
  const std::vector<PlayerInstance::HostName>& names = PlayerInstance::Of(m_Core)->hostNames;
  ASSERT_EQ(names.size(), 2u) << "an empty string is not kept";
  EXPECT_EQ(names[0].text, "audio/mp3");
  EXPECT_EQ(names[1].text, "audio/x-midi");
  EXPECT_EQ(names[1].tag, PlayerInstance::kSoundTypeTag);
  EXPECT_EQ(RegisterHostNames(nullptr, 1, types, 3), 0);
}

}  // namespace
}  // namespace Wisp

namespace Wisp {
namespace {

// loadMovieNum into level 0 through the host: bytes that are no movie are refused, a movie
// waits while the playing one runs its completion record, and the advances after reset the
// player, load the new movie into level 0 and start it.
TEST_F(PlayerInstanceTest, AMovieLoadedIntoLevelZeroReplacesThePlayingOne) {
  Start(0);
  // The reference stays good through the whole replacement, because the player is reset in place
  // and not made anew.
  CorePlayer& player = *m_Core->player;
  ASSERT_EQ(player.FindLevel(0), &player.Level0());
  UrlRequestRecord load;
  load.url = "http://h/menus/next.swf";
  load.target = "_level0";
  // Queueing only records the request; the host hears of it in the next advance.
  ASSERT_TRUE(player.QueueUrlRequest(load));
  Core::Advance(m_Core, true, 0);
  ASSERT_EQ(m_Host.requested, (std::vector<std::string>{"http://h/menus/next.swf"}));
  LoadRequest* request = FindLoadRequest(&player, m_Host.targets[0]);
  ASSERT_NE(request, nullptr);
  const u32 id = request->Id();
  // Nonzero while level 0 waits to be replaced, and back to 0 once the new movie has started.
  EXPECT_EQ(player.LevelZeroReset(), 4);

  // The signature and the version byte are right but what follows is no header. The refusal keeps
  // the request open, so the same id can be completed with a real movie below.
  const char junk[] = "UEF\x08 not a movie";
  EXPECT_EQ(Core::CompleteLoad(m_Core, id, reinterpret_cast<const u8*>(junk), sizeof junk - 1), 0);
  MovieWriter w;
  w.Begin(Rect{0, 4000, 0, 3000}, 0x0C00, 1);
  w.OpenTag(1, false);
  w.CloseTag();
  const std::vector<u8> next = w.Finish();
  EXPECT_EQ(Core::CompleteLoad(m_Core, id, next.data(), static_cast<u32>(next.size())), 1);
  EXPECT_EQ(player.Level0().FrameRect().xmax, 11000) << "the playing movie is left alone";

  Core::Advance(m_Core, true, 0);  // the completion record runs: the movie is held
  EXPECT_TRUE(player.LevelZeroMovieHeld());
  EXPECT_EQ(player.LoadRequests().CountActive(), 0u);
  Core::Advance(m_Core, true, 0);  // the level-0 step replaces it
  EXPECT_FALSE(player.LevelZeroMovieHeld());
  EXPECT_EQ(player.Level0().FrameRect().xmax, 4000);
  Core::Advance(m_Core, true, 0);  // and the next tick starts it
  EXPECT_FALSE(player.Aborted());
  EXPECT_TRUE(player.Started());
  EXPECT_EQ(player.LevelZeroReset(), 0);
  EXPECT_EQ(player.FindLevel(0), &player.Level0());
  EXPECT_EQ(player.Level0().CurrentFrame(), 0);
  // Its own loads are relative to where it came from.
  load.url = "more.swf";
  load.target = "_level2";
  ASSERT_TRUE(player.QueueUrlRequest(load));
  Core::Advance(m_Core, true, 0);
  EXPECT_EQ(m_Host.requested, (std::vector<std::string>{"http://h/menus/next.swf", "http://h/menus/more.swf"}));
}

TEST_F(PlayerInstanceTest, AWholeBufferCompletesTheLoadAndTheHostCanFailOne) {
  Start(0);
  CorePlayer& player = *m_Core->player;
  UrlRequestRecord load;
  load.url = "extra.swf";
  load.target = "_level2";
  ASSERT_TRUE(player.QueueUrlRequest(load));
  // The record can be changed and queued again at once: both requests later reach the host with
  // their own URL, so the queue does not read this one back.
  load.url = "other.swf";
  load.target = "_level3";
  ASSERT_TRUE(player.QueueUrlRequest(load));
  Core::Advance(m_Core, true, 0);
  ASSERT_EQ(m_Host.requested, (std::vector<std::string>{"./extra.swf", "./other.swf"}));
  ASSERT_EQ(player.LoadRequests().CountActive(), 2u);
  LoadRequest* request = FindLoadRequest(&player, m_Host.targets[0]);
  ASSERT_NE(request, nullptr);
  const u32 id = request->Id();

  // Neither refusal ends the request; the same id is still accepted afterwards.
  EXPECT_EQ(Core::CompleteLoad(m_Core, id, m_Bytes.data(), 0), 0) << "an empty buffer";
  EXPECT_EQ(Core::CompleteLoad(m_Core, id + 100, m_Bytes.data(), 4), 0) << "no such request";
  // Bytes past the movie's declared length are not delivered.
  std::vector<u8> longer = m_Bytes;
  // Adds 64 bytes behind the movie; the request is expected to have received the movie's own
  // length and no more.
  longer.insert(longer.end(), 64, 0xAB);
  EXPECT_EQ(Core::CompleteLoad(m_Core, id, longer.data(), static_cast<u32>(longer.size())), 1);
  EXPECT_EQ(request->Received().size(), m_Bytes.size());
  EXPECT_EQ(request->Status(), 200);

  // The host's word that the other load failed cancels it.
  Core::NotifyLoader(m_Core, m_Host.targets[1], 0, 404);
  Core::Advance(m_Core, true, 0);
  EXPECT_EQ(player.LoadRequests().CountActive(), 0u);
  MovieClip* level2 = player.FindLevel(2);
  ASSERT_NE(level2, nullptr);
  EXPECT_EQ(level2->Filled(), m_Bytes.size());
  EXPECT_NE(level2->PlayFlags() & MovieClip::kLoadComplete, 0u);

  // Variables loaded for a clip path become the clip's members.
  load.url = "vars.txt";
  load.target = "/a";
  // Says that the answer is variables and not a movie, and that the target is the path of a clip
  // and not a level name.
  load.flags = UrlRequestRecord::kDataLoad | UrlRequestRecord::kTargetIsPath;
  player.QueueUrlRequest(load);
  Core::Advance(m_Core, true, 0);
  ASSERT_EQ(m_Host.requested.size(), 3u);
  LoadRequest* vars = FindLoadRequest(&player, m_Host.targets[2]);
  ASSERT_NE(vars, nullptr);
  // The value %41 is URL-encoded and must arrive decoded as "A". The terminating zero is left out
  // of the length passed below.
  const char text[] = "lang=en&x=%41";
  EXPECT_EQ(Core::CompleteLoad(m_Core, vars->Id(), reinterpret_cast<const u8*>(text), sizeof(text) - 1), 1);
  Core::Advance(m_Core, true, 0);
  MovieClip* a = player.FindClip(nullptr, "/a");
  ASSERT_NE(a, nullptr);
  char* lang = player.GetVariableText(a, "lang");
  char* x = player.GetVariableText(a, "x");
  EXPECT_STREQ(lang, "en");
  EXPECT_STREQ(x, "A");
  MemFree(lang);
  MemFree(x);
  // The record is used once more for a movie aimed at a level, so the data and path flags must not
  // carry over.
  load.flags = 0;

  // A host that cannot load leaves no request behind.
  m_Host.acceptLoads = false;
  load.url = "never.swf";
  load.target = "_level4";
  player.QueueUrlRequest(load);
  Core::Advance(m_Core, true, 0);
  // The host was asked a fourth time, and its refusal is what removes the request again.
  EXPECT_EQ(m_Host.requested.size(), 4u);
  EXPECT_EQ(player.LoadRequests().CountActive(), 0u);
}

// A clip loader's load delivered in one buffer: its listeners hear the start (with progress
// 0 of the movie's length), the progress of the whole buffer and the completion when the
// queue drains, and onLoadInit once the loaded movie shows its first frame, in that tick.
std::vector<std::string> g_Heard;

// Writes one broadcast as one line: the event's name, then its arguments separated by spaces. A
// null text becomes "(null)", and each converted string is freed here.
void HearBroadcast(ScriptCore* core, ScriptObject*, ScriptObject*, Value* arguments, u32 count, Value&) {
  auto* player = static_cast<Player*>(core);
  std::string line;
  for (u32 i = 0; i < count; ++i) {
    if (i == 1 && arguments[i].GetType() != Value::kNumber) {
      line += " clip";  // the target clip (its object), not printed
      continue;
    }
    char* text = player->ValueToString(arguments[i]);
    line += (i ? " " : "") + std::string(text ? text : "(null)");
    MemFree(text);
  }
  g_Heard.push_back(line);
}

TEST_F(PlayerInstanceTest, AClipLoadersListenersHearEveryEventOfAWholeBufferLoad) {
  Start(0);
  CorePlayer& player = *m_Core->player;
  // The list is global, so lines from an earlier run have to go first.
  g_Heard.clear();
  ScriptObject* listener = player.CreateObject();
  // The loader object gets a native broadcastMessage, so the events arrive in HearBroadcast with
  // the event's name as the first argument.
  ASSERT_TRUE(player.AddNativeFunction(listener, "broadcastMessage", &HearBroadcast, nullptr));
  UrlRequestRecord load;
  load.url = "badge.uef";
  load.target = "/a";
  load.flags = UrlRequestRecord::kTargetIsPath;
  load.loader = listener;
  ASSERT_TRUE(player.QueueUrlRequest(load));
  load.loader = nullptr;
  // From here on the queued request keeps the listener alive until the events have been sent.
  listener->Release();
  Core::Advance(m_Core, true, 0);
  ASSERT_EQ(m_Host.targets.size(), 1u);
  LoadRequest* request = FindLoadRequest(&player, m_Host.targets[0]);
  ASSERT_NE(request, nullptr);
  MovieWriter w;
  w.Begin(Rect{0, 1280, 0, 1280}, 0x0C00, 1);
  Testing::Tag(w, 43, [](MovieWriter& t) { t.String("badge"); });  // long enough to be read as a movie
  w.OpenTag(1, false);
  w.CloseTag();
  const std::vector<u8> badge = w.Finish();
  const std::string length = std::to_string(badge.size());

  ASSERT_EQ(Core::CompleteLoad(m_Core, request->Id(), badge.data(), static_cast<u32>(badge.size())), 1);
  EXPECT_TRUE(g_Heard.empty()) << "the events wait for the queue's drain";
  Core::Advance(m_Core, true, 0);
  EXPECT_EQ(g_Heard, (std::vector<std::string>{"onLoadStart clip", "onLoadProgress clip 0 " + length,
                                               "onLoadProgress clip " + length + " " + length,
                                               "onLoadComplete clip 200", "onLoadInit clip"}));
  MovieClip* loaded = player.FindClip(nullptr, "/a");
  ASSERT_NE(loaded, nullptr);
  EXPECT_TRUE(loaded->IsRoot()) << "the movie took the clip's place";
  EXPECT_EQ(loaded->CurrentFrame(), 0) << "and shows its first frame";
  // Its target path is the clip's it took the place of, in level 0's tree.
  for (const auto& [separator, path] : {std::pair{'/', "/a"}, std::pair{'.', "_level0.a"}}) {
    StringBuffer target(player.GetContext(), 5);
    ASSERT_TRUE(player.BuildTargetPath(target, loaded, separator));
    EXPECT_STREQ(target.CStr(), path);
  }
  // One more tick must add nothing to the five lines already heard.
  Core::Advance(m_Core, true, 0);
  EXPECT_EQ(g_Heard.size(), 5u) << "each event once";
}

}  // namespace
}  // namespace Wisp

namespace Wisp {
namespace {

TEST_F(PlayerInstanceTest, TheMoviesNameGivesTheUrlRecordsThatRequestsResolveAgainst) {
  m_Core = Core::CreatePlayer(nullptr, &m_Host, 0);
  ASSERT_NE(m_Core, nullptr);
  // A Windows path becomes a file URL: the backslashes turn into '/' and the drive's colon into
  // '|'.
  ASSERT_EQ(Core::LoadMovie(m_Core, "C:\\ui\\menu.swf", m_Bytes.data(), static_cast<u32>(m_Bytes.size()), 0, 0, 2), 1);
  Core::Advance(m_Core, false, 1);
  CorePlayer& player = *m_Core->player;
  EXPECT_STREQ(player.MovieUrl().Text(), "file:///C|/ui/menu.swf");
  ASSERT_NE(player.Level0().GetUrl(), nullptr);
  EXPECT_EQ(player.Level0().GetUrl()->Kind(), Url::kLocal);
  UrlRequestRecord load;
  // Resolved against the movie's folder, "ui", so one step up leads to the root of the drive.
  load.url = "../extra.swf";
  load.target = "_level1";
  player.QueueUrlRequest(load);
  Core::Advance(m_Core, true, 0);
  EXPECT_EQ(m_Host.requested, (std::vector<std::string>{"file:///C|/extra.swf"}));
  ASSERT_EQ(m_Host.targets.size(), 1u);
  ASSERT_NE(m_Host.targets[0]->GetUrl(), nullptr) << "the loader clip takes the request's URL";
  // Path gives the local form back, with the colon after the drive letter instead of the '|' used
  // in the URL.
  EXPECT_STREQ(m_Host.targets[0]->GetUrl()->Path(), "C:/extra.swf");
}

}  // namespace
}  // namespace Wisp

#include "wisp/render/drawstate.h"
#include "wisp/wisprenderhost.h"

namespace Wisp {
namespace {

TEST(CoreDrawState, TheDeviceColourAndTextureMarkOnlyWhatChanged) {
  DrawState state;
  // Cleared before each call under test, so that the bits read afterwards are those the call set.
  state.dirty = 0;
  Core::SetDrawColor(&state, 1, 2, 3, 4);
  // The bytes are packed as 4 << 24 | 3 << 16 | 2 << 8 | 1.
  EXPECT_EQ(state.baseColor, 0x04030201u) << "red in the low byte";
  EXPECT_EQ(state.dirty, DrawState::kDirtyConstantColor);
  state.dirty = 0;
  Core::SetDrawColor(&state, 1, 2, 3, 4);
  EXPECT_EQ(state.dirty, 0u) << "the same colour again";

  Fill fill{};
  const Bitmap* list[1] = {nullptr};
  // Sets up a list and a stale second-slot option, so that the switch to a single fill has
  // something to undo: the list must go and the option must fall from 9 to 0.
  state.SetTextureList(list, 1);
  state.textureOptions[2] = 9;
  state.dirty = 0;
  Core::SetDrawTexture(&state, &fill, 1);
  EXPECT_EQ(state.textureList, nullptr);
  EXPECT_EQ(state.fillTexture, &fill);
  EXPECT_EQ(state.textureOptions[0], 1);
  EXPECT_EQ(state.textureOptions[2], 0);
  EXPECT_EQ(state.smoothing, 1);
  EXPECT_EQ(state.dirty, 0x001u | 0x040u | 0x080u | 0xA00u) << "the fill's bit wins over the cleared list's";
  state.dirty = 0;
  // Repeating the call with equal values must leave the dirty word at 0, or unchanged state would
  // be sent to the device again.
  Core::SetDrawTexture(&state, &fill, 1);
  EXPECT_EQ(state.dirty, 0u) << "nothing changed";

  // With the option gate off the first option stays as it is.
  DrawState gated;
  // This gate is the one Core::SetRenderSurface sets from its last flag.
  gated.optionUpdates = false;
  gated.dirty = 0;
  Core::SetDrawTexture(&gated, nullptr, 0);
  EXPECT_EQ(gated.textureOptions[0], 0);
  EXPECT_EQ(gated.dirty, 0u);
  // A null state is ignored by both calls.
  Core::SetDrawColor(nullptr, 0, 0, 0, 0);
  Core::SetDrawTexture(nullptr, &fill, 0);
}

}  // namespace
}  // namespace Wisp
