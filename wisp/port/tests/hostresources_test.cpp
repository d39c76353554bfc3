// Shared host resources over a fake platform object whose loaders finish at once, later or
// fail: one object per resolved path, refused paths, owners waiting for loading resources,
// two threads opening and releasing one path; the gradient texture cache; and the host
// font and image-atlas index files field by field.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/memory/globalservices.h"
#include "wisp/api/hostfiles.h"
#include "wisp/api/loadedmovie.h"
#include "wisp/api/playerhandle.h"
#include "wisp/api/playerhandleimpl.h"
#include "wisp/api/tests/moviefixture.h"
#include "wisp/port/devicefont.h"
#include "wisp/port/hostapi.h"
#include "wisp/port/hostgradient.h"
#include "wisp/port/hostresource.h"
#include "wisp/port/moviehost.h"
#include "wisp/port/system.h"

namespace Wisp {
namespace {

// Memory hooks any thread may call; blocks of the refused size are not given.
std::atomic<u32> g_RefusedSize{0};
// Raises the alignment to at least 8. The default refused size 0 lets every request for actual
// bytes through.
void* PlainAllocate(u32 size, u32 alignment, HeapOwner*, const u32*) {
  if (size == g_RefusedSize.load()) return nullptr;
  return mem::GetGlobalAllocator()->AllocateAlignedPlain(size, alignment < 8 ? 8 : alignment);
}
void PlainFree(void* block) { mem::GetGlobalAllocator()->FreeAligned(block); }

// How a fake loader answers for a path: done at once, later (when the test says so), or a
// failed start.
enum class Finish { kAtOnce, kLater, kFail };

// Loaders may run on several threads, so the map is read and changed only under the lock. Find
// copies the bytes out before it lets go, and a loader never points into the map.
struct FakeFiles {
  std::mutex lock;
  std::map<std::u16string, std::pair<std::string, Finish>> files;
  bool Find(const char16_t* name, std::string& bytes, Finish& finish) {
    std::lock_guard<std::mutex> held(lock);
    const auto it = files.find(name);
    if (it == files.end()) return false;
    bytes = it->second.first;
    finish = it->second.second;
    return true;
  }
};
FakeFiles g_Files;
// One flag for all loaders: setting it completes everything that waits at once. Nothing moves on
// by itself, though; a test must still call ProcessPending for the resources to notice.
std::atomic<bool> g_LoadsDone{false};

class FakeFileLoader : public ResourceSource {
 public:
  // The result tells the three cases apart: negative is a failed start, 0 is done at once, and a
  // positive number (7 here) is still loading. A name that is not in the map fails like one marked
  // kFail.
  void Open(s32& result, const char16_t* name) override {
    Finish finish = Finish::kFail;
    if (!g_Files.Find(name, bytes, finish) || finish == Finish::kFail) {
      result = -2;
      return;
    }
    result = finish == Finish::kLater ? 7 : 0;
  }
  // Always refuses, so a resource can get its bytes only through GetSize and GetData.
  void Read(s32& result, void*, u32, u32& read) override {
    read = 0;
    result = -1;
  }
  void GetSize(s32& result, u32& size) override {
    size = static_cast<u32>(bytes.size());
    result = 0;
  }
  // The pointer leads into this loader's own string and is good only while the loader lives.
  void GetData(s32& result, const void*& data) override {
    data = bytes.data();
    result = 0;
  }
  bool IsComplete() override { return g_LoadsDone.load(); }
  bool IsFailed() override { return false; }
  std::string bytes;
};

class FakeGradientLoader : public GradientSource {
 public:
  explicit FakeGradientLoader(s32 answer) : m_Answer(answer) {}
  void Start(s32& result, const GradientRecord& gradient) override {
    // Keeps the record as it arrived, so a test can see what the cache made of the caller's
    // description.
    started = gradient;
    result = m_Answer;
  }
  bool IsComplete() override { return g_LoadsDone.load(); }
  bool IsFailed() override { return false; }
  GradientRecord started{};

 private:
  s32 m_Answer;
};

class FakeSoundLoader : public SoundSource {
 public:
  void Start(s32& result, const char16_t* path) override {
    std::string bytes;
    Finish finish = Finish::kFail;
    // Only the way of finishing counts for a sound; the bytes found are dropped. The results are
    // the same as for files: -2 failed, 7 loading, 0 done.
    result = g_Files.Find(path, bytes, finish) && finish != Finish::kFail ? (finish == Finish::kLater ? 7 : 0) : -2;
  }
  bool IsComplete() override { return g_LoadsDone.load(); }
  bool IsFailed() override { return false; }
};

// Makes the fake loaders and counts each one made and given back, so a test can tell a shared
// resource from a second load and can check that every source returns to the platform. A source
// must go back through the release call of its own kind, which deletes it.
class FakePlatform : public PlatformObject {
 public:
  AsyncSource* CreateDataSource() override {
    ++filesMade;
    return new FakeFileLoader();
  }
  void ReleaseDataSource(AsyncSource* source) override {
    ++filesReleased;
    delete source;
  }
  AsyncSource* CreateGradientSource() override {
    // Answers before counting, so a platform without gradients leaves gradientsMade unchanged.
    if (noGradients) return nullptr;
    ++gradientsMade;
    return new FakeGradientLoader(gradientAnswer);
  }
  void ReleaseGradientSource(AsyncSource* source) override {
    ++gradientsReleased;
    delete source;
  }
  AsyncSource* CreateSoundSource() override {
    ++soundsMade;
    return new FakeSoundLoader();
  }
  void ReleaseSoundSource(AsyncSource* source) override {
    ++soundsReleased;
    delete source;
  }
  // Atomic because the two-thread test opens and releases through this object on both threads. The
  // two plain settings below are changed only from the test's own thread, before it opens a
  // gradient.
  std::atomic<u32> filesMade{0}, filesReleased{0}, gradientsMade{0}, gradientsReleased{0};
  std::atomic<u32> soundsMade{0}, soundsReleased{0};
  s32 gradientAnswer = 0;
  bool noGradients = false;
};

// A handle that refuses paths beginning with "forbidden".
class GuardedHandle : public PlayerHandle {
 public:
  ResultCode& ResolveUrl(ResultCode& result, u32 kind, const char16_t* url, TextSink& sink) override {
    // rfind with position 0 can match only at the start, so this is a test for the prefix. On
    // refusal the sink receives nothing; other paths take the base class's way.
    if (std::u16string(url).rfind(u"forbidden", 0) == 0) return result = kResultFailed;
    return PlayerHandle::ResolveUrl(result, kind, url, sink);
  }
};

// Little-endian file bytes.
struct Bytes {
  // Each call appends and returns the object, so a record can be written as one chain. Values are
  // cut to their width: U8 keeps the low byte of what it is given.
  std::string data;
  Bytes& U8(u32 v) {
    data += static_cast<char>(v);
    return *this;
  }
  Bytes& U16(u32 v) { return U8(v & 0xFF).U8(v >> 8 & 0xFF); }
  Bytes& U32(u32 v) { return U16(v & 0xFFFF).U16(v >> 16); }
  Bytes& Text(const char* t) {
    data += t;
    data += '\0';
    return *this;
  }
  Bytes& F32(f32 f) {
    // Copies the bits of the float into an integer, so that they go out in the same byte order as
    // the other fields.
    u32 v;
    std::memcpy(&v, &f, 4);
    return U32(v);
  }
};

struct GlyphSpec {
  u16 code;
  u8 page;
  s16 x, y, width, height;
};

// A font file: header by version, the body (page names and glyphs for an atlas font), the
// trailing fields by version.
std::string FontFile(u32 version, u16 nominal, const std::vector<const char*>& pages,
                     const std::vector<GlyphSpec>& glyphs, u8 flag = 0, u8 marker = 0, u16 replacement = 0,
                     u32 pageCount = ~0u) {
  Bytes b;
  // The default ~0 writes the true number of pages. Another value makes the header disagree with
  // the names that follow, for the malformed cases.
  b.U8(version).U16(nominal).U8(pageCount == ~0u ? pages.size() : pageCount).U16(static_cast<u32>(glyphs.size()));
  if (version >= 2) b.U16(3).U8(9).U8(9).U8(9);
  // A length of 2 and then that many bytes; the parsed font reports the length as KeptLength.
  if (version >= 3) b.U32(2).U8(0xAA).U8(0xBB);
  // Nominal size 0 makes a scalable font, whose body is a name and one number. Any other size
  // makes an atlas font with page names and 27 bytes for each glyph.
  if (nominal) {
    for (const char* page : pages) b.Text(page);
    for (const GlyphSpec& g : glyphs)
      b.U16(g.code).U8(g.page).F32(0).F32(0).F32(0.5f).F32(0.5f).U16(static_cast<u16>(g.x)).U16(static_cast<u16>(g.y))
          .U16(static_cast<u16>(g.width)).U16(static_cast<u16>(g.height));
  } else {
    b.Text("Sans").U32(1);
  }
  if (version >= 7) b.U8(flag);
  if (version == 8) b.U16(0);
  if (version >= 8) {
    // The replacement code is present only after a non-zero marker, so the marker decides the
    // length of the tail.
    b.U8(marker);
    if (marker) b.U16(replacement);
  }
  if (version >= 9) b.U8(0);
  return b.data;
}

std::string AtlasFile(u32 version, const std::vector<const char*>& names) {
  Bytes b;
  b.U8(version).U16(static_cast<u32>(names.size()));
  for (u32 i = 0; i < names.size(); ++i) {
    // An entry is its name, two 16-bit numbers and six 32-bit values. The values of entry i start
    // at i * 10, so entry 1 holds 10 to 15 and a test can tell which entry was found.
    b.Text(names[i]).U16(i).U16(0);
    for (u32 k = 0; k < 6; ++k) b.U32(i * 10 + k);
  }
  return b.data;
}

class WispHostResources : public testing::Test {
 protected:
  void SetUp() override {
    // Saved before the setters below change the hooks. Hooks and platform object must both be in
    // place before Initialize, because the setters answer -1 once the system runs.
    m_Saved = g_HostHooks;
    {
      std::lock_guard<std::mutex> held(g_Files.lock);
      g_Files.files.clear();
    }
    g_LoadsDone = false;
    ResultCode r;
    ASSERT_EQ(System::SetMemoryHooks(&PlainAllocate, &PlainFree, r), kResultOk);
    ASSERT_EQ(System::SetPlatformObject(&m_Platform, r), kResultOk);
    ASSERT_EQ(System::Initialize(r), kResultOk);
  }
  void TearDown() override {
    while (System::IsInitialized()) System::Shutdown();
    ResultCode r;
    // Possible only once the count is 0, hence the loop of Shutdown calls before it. The fixture
    // owns the platform object, so the system must not keep it past this point.
    System::SetPlatformObject(nullptr, r);
    g_HostHooks = m_Saved;
  }
  static void AddFile(const char16_t* name, const std::string& bytes, Finish finish = Finish::kAtOnce) {
    // Takes the lock of the fake files; a caller that already holds it would block here. Adding a
    // name again replaces its earlier entry.
    std::lock_guard<std::mutex> held(g_Files.lock);
    g_Files.files[name] = {bytes, finish};
  }
  HostHooks m_Saved;
  FakePlatform m_Platform;
  GuardedHandle m_Handle;
};

// ---- resources ----

TEST_F(WispHostResources, OnePathIsOneObjectUntilItsLastHolderGoes) {
  AddFile(u"menu.hfnt", FontFile(4, 12, {}, {}));
  IntrusivePtr<HostResource> first = OpenResource(&m_Handle, nullptr, HostResource::kFontRequest, "menu.hfnt", nullptr);
  IntrusivePtr<HostResource> second = OpenResource(&m_Handle, nullptr, HostResource::kFontRequest, "menu.hfnt", nullptr);
  ASSERT_TRUE(first);
  EXPECT_EQ(first.Get(), second.Get());
  // The two counts are the two pointers held here. The registry's own entry is not counted, so the
  // last release can end the object and take its entry out.
  EXPECT_EQ(first->RefCount(), 2);
  EXPECT_EQ(HostApi::GetRequestState(first.Get()), 2);
  EXPECT_EQ(first->Class(), u32{HostResource::kHostFont});
  EXPECT_EQ(m_Platform.filesMade.load(), 1u) << "the font file was read once";
  EXPECT_EQ(RegisteredResourceCount(HostResource::kHostFont), 1u);
  first.ReleaseAtomic();
  second.ReleaseAtomic();
  EXPECT_EQ(RegisteredResourceCount(HostResource::kHostFont), 0u);
  EXPECT_EQ(RegisteredResourceCount(HostResource::kDataSource), 0u) << "its file data went with it";

  IntrusivePtr<HostResource> again = OpenResource(&m_Handle, nullptr, HostResource::kFontRequest, "menu.hfnt", nullptr);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->RefCount(), 1);
  EXPECT_EQ(m_Platform.filesMade.load(), 2u) << "a new object, loaded again";
}

TEST_F(WispHostResources, RefusedPathsAndFailedLoadsAnswerNullAndLeaveNoEntry) {
  AddFile(u"broken.hfnt", "", Finish::kFail);
  AddFile(u"bad.hfnt", FontFile(6, 12, {}, {}));
  // Each path fails at another stage: the handle refuses the first, the loader of the second fails
  // to start, the third has no entry, and the last loads but has a version the parser refuses.
  // None may leave an entry behind, for the font or for its file data.
  for (const char* path : {"forbidden/menu.hfnt", "broken.hfnt", "missing.hfnt", "bad.hfnt"}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(OpenResource(&m_Handle, nullptr, HostResource::kFontRequest, path, nullptr));
    EXPECT_EQ(RegisteredResourceCount(HostResource::kHostFont), 0u);
    EXPECT_EQ(RegisteredResourceCount(HostResource::kDataSource), 0u);
  }
  EXPECT_FALSE(OpenResource(nullptr, nullptr, HostResource::kFontRequest, "menu.hfnt", nullptr)) << "no handle";
  EXPECT_FALSE(OpenResource(&m_Handle, nullptr, 3, "menu.hfnt", nullptr)) << "no class for the kind";
}

TEST_F(WispHostResources, OwnersKeepLoadingResourcesUntilTheyAreReady) {
  AddFile(u"ui.atlas", AtlasFile(1, {"button"}), Finish::kLater);
  AddFile(u"ui.png", "PNG", Finish::kLater);
  AddFile(u"glyphs.hfnt", FontFile(4, 12, {"page0.png"}, {{65, 0, 2, 2, 4, 4}}), Finish::kLater);
  AddFile(u"page0.png", "PNG", Finish::kLater);
  PlayerHandle handle;
  LoadManager table(&handle, nullptr);
  // Only the address matters: the table uses it as the owner's identity.
  int owner = 0;
  IntrusivePtr<HostResource> atlas = OpenResource(&handle, &table, HostResource::kAtlasRequest, "ui.atlas", &owner);
  IntrusivePtr<HostResource> font = OpenResource(&handle, &table, HostResource::kFontRequest, "glyphs.hfnt", nullptr);
  ASSERT_TRUE(atlas);
  ASSERT_TRUE(font);
  // RequestState answers 1 while loading, 2 when ready, and 0 for a failed resource or null.
  EXPECT_EQ(RequestState(atlas.Get()), 1);
  EXPECT_TRUE(table.HasPlaceholder(&owner));
  EXPECT_TRUE(table.HasAtlas(&owner));
  // The font was opened without an owner and the atlas under another one, so null has no atlas to
  // report.
  EXPECT_FALSE(table.HasAtlas(nullptr));

  g_LoadsDone = true;
  // One call carries the font through both steps: its file completes and is parsed, and the page
  // image that the parse opened is completed as well.
  table.ProcessPending();
  EXPECT_EQ(RequestState(atlas.Get()), 2);
  EXPECT_FALSE(table.HasAtlas(&owner)) << "a ready resource leaves its owner's entry";
  // The font opened its page image after its parse and became ready once that was loaded.
  EXPECT_EQ(RequestState(font.Get()), 2);
  auto* atlasFont = dynamic_cast<AtlasFont*>(static_cast<HostFont*>(font.Get())->Source());
  ASSERT_NE(atlasFont, nullptr);
  ASSERT_NE(atlasFont->PageImage(0), nullptr);
  EXPECT_STREQ(atlasFont->PageImage(0)->Name(), "page0.png");
  EXPECT_EQ(atlasFont->PageImage(0)->State(), u32{HostResource::kComplete});

  // A page that fails at once marks the font, which fails when its other page has loaded.
  g_LoadsDone = false;
  // The font file itself is done at once, so its pages are opened during OpenResource. One of them
  // fails there while the other waits, and the font may not fail until the second has ended.
  AddFile(u"pages.hfnt", FontFile(4, 12, {"bad.png", "slow.png"}, {{65, 1, 2, 2, 4, 4}}));
  AddFile(u"bad.png", "", Finish::kFail);
  AddFile(u"slow.png", "PNG", Finish::kLater);
  IntrusivePtr<HostResource> pages = OpenResource(&handle, &table, HostResource::kFontRequest, "pages.hfnt", &owner);
  ASSERT_TRUE(pages);
  EXPECT_EQ(RequestState(pages.Get()), 1) << "still waiting for its second page";
  g_LoadsDone = true;
  table.ProcessPending();
  EXPECT_EQ(pages->State(), u32{HostResource::kFailed});
  EXPECT_EQ(RequestState(pages.Get()), 0);
  EXPECT_EQ(static_cast<HostFont*>(pages.Get())->Source(), nullptr) << "reset: what loading made is gone";
}

TEST_F(WispHostResources, ThreadSanitizerTwoThreadsOpeningAndReleasingOnePathLeaveTheCacheEmpty) {
  AddFile(u"shared.hfnt", FontFile(4, 12, {}, {}));
  std::atomic<u32> failures{0};
  auto work = [&] {
    for (int i = 0; i < 10000; ++i) {
      // The pointer goes out of scope in every round, so one thread's last release keeps meeting
      // the other's lookup of the same path. A lookup must never hand out an object that is
      // already on its way out; the count check watches for that.
      IntrusivePtr<HostResource> font =
          OpenResource(&m_Handle, nullptr, HostResource::kFontRequest, "shared.hfnt", nullptr);
      if (!font || font->RefCount() < 1) ++failures;
    }
  };
  std::thread a(work);
  std::thread b(work);
  a.join();
  b.join();
  EXPECT_EQ(failures.load(), 0u);
  EXPECT_EQ(RegisteredResourceCount(HostResource::kHostFont), 0u);
  EXPECT_EQ(RegisteredResourceCount(HostResource::kDataSource), 0u);
  // How many loads happen depends on how the threads interleave, so only the balance of made and
  // released is fixed.
  EXPECT_EQ(m_Platform.filesMade.load(), m_Platform.filesReleased.load());
}

// ---- gradients ----

GradientDescription Gradient(u8 count, u8 kind, u8 seed = 0) {
  // Fills all 16 stops whatever the count says, so the stops beyond it hold data that a key must
  // leave out. The seed shifts every value: stop 1 has ratio 16 with seed 0 and 17 with seed 1.
  GradientDescription d{};
  for (u32 i = 0; i < 16; ++i) {
    d.ratios[i] = static_cast<u8>(i * 16 + seed);
    for (u32 k = 0; k < 4; ++k) d.colors[i][k] = static_cast<u8>(i * 4 + k + seed);
  }
  d.stopCount = count;
  d.kind = kind;
  return d;
}

TEST_F(WispHostResources, GradientKeysHashAndCompareOnlyWhatTheyCount) {
  GradientDescription beyond = Gradient(2, 1);
  GradientDescription changed = beyond;
  changed.ratios[5] = 99;  // beyond the count
  changed.colors[7][2] = 99;
  // A key takes at most 16 stops, so counts 40 and 16 give the same key, and kind 3 is stored as
  // kind 0. Otherwise a difference in kind or in a counted stop makes another key.
  struct Case {
    const char* what;
    GradientDescription a, b;
    bool same;
  } cases[] = {
      {"a stop beyond the count", beyond, changed, true},
      {"kind 3 is kind 0", Gradient(3, 3), Gradient(3, 0), true},
      {"kind 1 is not kind 0", Gradient(3, 1), Gradient(3, 0), false},
      {"another counted stop", Gradient(3, 0), Gradient(3, 0, 1), false},
      {"more stops than a key holds", Gradient(40, 0), Gradient(16, 0), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GradientKey a, b;
    MakeGradientKey(c.a, a);
    MakeGradientKey(c.b, b);
    EXPECT_EQ(SameGradient(a, b), c.same);
    // Equal keys must fall into one bucket or the cache would miss them. Unequal keys may share a
    // bucket too, so nothing is asked of them.
    if (c.same) {
      EXPECT_EQ(GradientBucket(a), GradientBucket(b));
    }
  }
  for (u8 kind : {0, 1, 2}) {
    GradientKey key;
    // Seed 7 puts data into the uncounted stops; the hash must not see it.
    MakeGradientKey(Gradient(0, kind, 7), key);
    EXPECT_EQ(GradientBucket(key), kind % 37u) << "no stops: the kind alone";
  }
}

TEST_F(WispHostResources, OneGradientTextureIsSharedUntilItsLastHolderGoes) {
  PlayerHandle handle;
  GradientDescription beyond = Gradient(2, 1);
  GradientDescription changed = beyond;
  // Stop 9 lies beyond the count of 2, so this description must find the same texture as the
  // unchanged one.
  changed.ratios[9] = 1;
  IntrusivePtr<HostGradientTexture> first = OpenGradientTexture(&handle, nullptr, beyond, nullptr);
  IntrusivePtr<HostGradientTexture> second = OpenGradientTexture(&handle, nullptr, changed, nullptr);
  IntrusivePtr<HostGradientTexture> kind3 = OpenGradientTexture(&handle, nullptr, Gradient(4, 3), nullptr);
  IntrusivePtr<HostGradientTexture> kind0 = OpenGradientTexture(&handle, nullptr, Gradient(4, 0), nullptr);
  ASSERT_TRUE(first);
  EXPECT_EQ(first.Get(), second.Get());
  EXPECT_EQ(first->RefCount(), 2);
  EXPECT_EQ(kind3.Get(), kind0.Get());
  EXPECT_NE(first.Get(), kind0.Get());
  // Four openings made two textures: one for the pair with two stops, one for kinds 3 and 0
  // together.
  EXPECT_EQ(m_Platform.gradientsMade.load(), 2u);
  EXPECT_EQ(CachedGradientCount(), 2u);
  ASSERT_NE(first->Texture(), nullptr);
  // The loader receives the normalised key, not the caller's description.
  EXPECT_EQ(static_cast<FakeGradientLoader*>(first->Texture())->started.stopCount, 2u);
  EXPECT_EQ(static_cast<FakeGradientLoader*>(first->Texture())->started.kind, 1u);
  EXPECT_EQ(RequestState(first.Get()), 2);

  first.ReleaseAtomic();
  second.ReleaseAtomic();
  EXPECT_EQ(m_Platform.gradientsReleased.load(), 1u) << "the texture went back to its producer";
  EXPECT_EQ(CachedGradientCount(), 1u);
  IntrusivePtr<HostGradientTexture> again = OpenGradientTexture(&handle, nullptr, beyond, nullptr);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->RefCount(), 1);
  EXPECT_EQ(m_Platform.gradientsMade.load(), 3u) << "asked again: a new texture";
}

TEST_F(WispHostResources, GradientTexturesLoadWithTheirSourceOrFail) {
  PlayerHandle handle;
  LoadManager table(&handle, nullptr);
  int owner = 0;
  // A positive answer leaves the texture loading, which makes the table track it under its owner.
  m_Platform.gradientAnswer = 7;
  IntrusivePtr<HostGradientTexture> later = OpenGradientTexture(&handle, &table, Gradient(2, 0), &owner);
  ASSERT_TRUE(later);
  EXPECT_EQ(RequestState(later.Get()), 1);
  EXPECT_TRUE(table.HasPlaceholder(&owner));
  g_LoadsDone = true;
  table.ProcessPending();
  EXPECT_EQ(RequestState(later.Get()), 2);

  m_Platform.gradientAnswer = -5;
  // Each opening in this test uses another stop count (2, 3, 5), so none is answered from the
  // cache and each asks the platform again.
  EXPECT_FALSE(OpenGradientTexture(&handle, nullptr, Gradient(3, 0), nullptr));
  EXPECT_EQ(m_Platform.gradientsReleased.load(), 1u) << "a failed start gives its loader back";
  m_Platform.noGradients = true;
  EXPECT_FALSE(OpenGradientTexture(&handle, nullptr, Gradient(5, 0), nullptr));
  // Only the first texture remains; neither a failed start nor a platform without gradients leaves
  // an entry.
  EXPECT_EQ(CachedGradientCount(), 1u);
}

// ---- files ----

TEST_F(WispHostResources, FontAndAtlasFilesParseFieldByField) {
  // A version the parser does not know gives -25, malformed content -24. The cut at 30 bytes falls
  // inside the glyph: 17 bytes of header and 2 of page name leave 11 of its 27. A scalable font
  // must declare no pages, and from version 4 on the codes must already be in rising order.
  struct Case {
    const char* what;
    std::string bytes;
    s32 status;
  } cases[] = {
      {"version 6", FontFile(6, 12, {}, {}), -25},
      {"version 11", FontFile(5, 12, {}, {}).replace(0, 1, 1, char(11)), -25},
      {"one byte", std::string(1, '\x04'), -24},
      {"scalable with a page", FontFile(4, 0, {}, {}, 0, 0, 0, 1), -24},
      {"scalable", FontFile(4, 0, {}, {}), 0},
      {"decreasing codes from version 4", FontFile(4, 12, {"p"}, {{66, 0, 2, 2, 1, 1}, {65, 0, 2, 2, 1, 1}}), -24},
      {"a page beyond the count", FontFile(4, 12, {"p"}, {{65, 1, 2, 2, 1, 1}}), -24},
      {"a negative width", FontFile(4, 12, {"p"}, {{65, 0, 2, 2, -1, 1}}), -24},
      {"glyphs cut off", FontFile(4, 12, {"p"}, {{65, 0, 2, 2, 1, 1}}).substr(0, 30), -24},
      {"trailing fields cut off", FontFile(9, 12, {}, {}, 1, 1, 7).substr(0, 16), -24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HostFont font;
    EXPECT_EQ(font.Parse(reinterpret_cast<const u8*>(c.bytes.data()), static_cast<u32>(c.bytes.size()), nullptr),
              c.status);
  }

  // Version 3 sorts its table; both offsets lose 2.
  const std::string sorted = FontFile(3, 12, {"p"}, {{66, 0, 5, 9, 3, 4}, {65, 0, 2, 2, 1, 1}});
  HostFont font;
  ASSERT_EQ(font.Parse(reinterpret_cast<const u8*>(sorted.data()), static_cast<u32>(sorted.size()), nullptr), 0);
  auto* atlasFont = dynamic_cast<AtlasFont*>(font.Source());
  ASSERT_NE(atlasFont, nullptr);
  ASSERT_EQ(atlasFont->GlyphCount(), 2u);
  // The file lists 66 before 65, so the order seen here comes from the sort.
  EXPECT_EQ(atlasFont->GlyphAt(0).code, 65);
  EXPECT_EQ(atlasFont->GlyphAt(1).code, 66);
  ASSERT_NE(atlasFont->Glyph(66), nullptr);
  EXPECT_EQ(atlasFont->Glyph(66)->x, 3);
  EXPECT_EQ(atlasFont->Glyph(66)->y, 7);
  EXPECT_EQ(atlasFont->Glyph(67), nullptr);
  EXPECT_EQ(font.KeptLength(), 2u);
  EXPECT_FALSE(font.Scalable());

  // Marker 2: the code is read, not declared; marker 1 declares it; the flag of version 7+.
  for (u8 marker : {2, 1}) {
    // Flag 1 and replacement code 0x25A1 are in the file for both markers, so only the marker can
    // change the answer.
    const std::string bytes = FontFile(9, 12, {}, {}, 1, marker, 0x25A1);
    HostFont declared;
    ASSERT_EQ(declared.Parse(reinterpret_cast<const u8*>(bytes.data()), static_cast<u32>(bytes.size()), nullptr), 0);
    // Starts at 0 and must stay there for marker 2: an undeclared code is not written.
    u16 code = 0;
    EXPECT_EQ(HostApi::GetFontReplacementCode(&declared, code), marker == 1);
    EXPECT_EQ(code, marker == 1 ? 0x25A1 : 0);
    EXPECT_EQ(HostApi::GetFontFlag(nullptr, &declared), 1);
  }
  const std::string scalable = FontFile(4, 0, {}, {});
  HostFont device;
  ASSERT_EQ(device.Parse(reinterpret_cast<const u8*>(scalable.data()), static_cast<u32>(scalable.size()), nullptr), 0);
  EXPECT_EQ(HostApi::IsFontScalable(nullptr, &device), 1);
  // A scalable source that cannot be made fails the font.
  g_RefusedSize = sizeof(ScalableGlyphSource);
  HostFont refused;
  EXPECT_EQ(refused.Parse(reinterpret_cast<const u8*>(scalable.data()), static_cast<u32>(scalable.size()), nullptr),
            -24);
  // SetUp does not reset this global, so a value left here would reach later tests. The check
  // above is an EXPECT, which lets this line run even after a failure.
  g_RefusedSize = 0;

  // Atlas indexes.
  struct AtlasCase {
    const char* what;
    std::string bytes;
    s32 status;
  } atlases[] = {
      {"one byte", std::string(1, '\x01'), -38},
      {"version 2", AtlasFile(2, {"a"}), -39},
      {"an entry cut off", AtlasFile(1, {"a", "b"}).substr(0, 40), -38},
      {"a count beyond the bytes", Bytes().U8(1).U16(0xFFFF).Text("a").data, -38},
      {"two entries", AtlasFile(1, {"icon", "button"}), 0},
  };
  for (const AtlasCase& c : atlases) {
    SCOPED_TRACE(c.what);
    ImageAtlas atlas{HostResource::Key()};
    EXPECT_EQ(atlas.Parse(reinterpret_cast<const u8*>(c.bytes.data()), static_cast<u32>(c.bytes.size())), c.status);
  }
  const std::string index = AtlasFile(1, {"icon", "button"});
  auto* atlas = NewCounted<ImageAtlas>(HostResource::Key());
  IntrusivePtr<ImageAtlas> held(atlas);
  ASSERT_EQ(atlas->Parse(reinterpret_cast<const u8*>(index.data()), static_cast<u32>(index.size())), 0);
  s32 matrix[6] = {};
  const char* path = "untouched";
  // Names are compared without regard to case. The entry exists here, but the atlas has no image,
  // so the answer is null and the path is cleared.
  EXPECT_EQ(HostApi::FindAtlasImage("ICON", atlas, matrix, &path), nullptr) << "no image yet";
  EXPECT_EQ(matrix[0], 0);
  EXPECT_EQ(path, nullptr);
  HostResource::Key imageKey;
  imageKey.name.Assign("ui.png", 6);
  IntrusivePtr<HostResource> image(NewCounted<DataSourceResource>(imageKey));
  atlas->SetImage(image.Get());
  HostResource* found = HostApi::FindAtlasImage("BUTTON", atlas, matrix, &path);
  EXPECT_EQ(found, image.Get());
  EXPECT_EQ(matrix[0], 10);
  EXPECT_EQ(matrix[5], 15);
  EXPECT_STREQ(path, "ui.png");
  // A found image comes with a count for the caller, who must release it.
  if (found) found->Release();
  // A value no entry holds, so that a write on a miss would show.
  matrix[0] = -1;
  EXPECT_EQ(HostApi::FindAtlasImage("label", atlas, matrix, &path), nullptr);
  EXPECT_EQ(matrix[0], -1) << "a miss writes nothing";
}

// ---- the porting layer's calls over a loaded movie ----

class WispHostResourceCalls : public Testing::HandleTest {
 protected:
  // The base starts the system, so it has to be stopped before another platform object can go in;
  // the assertion on SetPlatformObject also shows that one Shutdown brought the count to 0.
  void SetUp() override {
    HandleTest::SetUp();
    // The platform object goes in before the system starts.
    System::Shutdown();
    ResultCode r;
    ASSERT_EQ(System::SetPlatformObject(&m_Platform, r), kResultOk);
    ASSERT_EQ(System::Initialize(r), kResultOk);
    std::lock_guard<std::mutex> held(g_Files.lock);
    g_Files.files.clear();
    g_LoadsDone = false;
  }
  void TearDown() override {
    // The base tears down first, because the platform object cannot be changed while the system is
    // initialised.
    HandleTest::TearDown();
    ResultCode r;
    System::SetPlatformObject(nullptr, r);
  }
  FakePlatform m_Platform;
};

TEST_F(WispHostResourceCalls, OpeningCallsTrackTheirOwnersInTheLoadedMovie) {
  {
    // The inner block gives the lock back before anything is opened. The loaders take the same
    // mutex, which is not recursive, so holding it across an opening call would block the test
    // forever.
    std::lock_guard<std::mutex> held(g_Files.lock);
    g_Files.files[u"ui.atlas"] = {AtlasFile(1, {"button"}), Finish::kLater};
    g_Files.files[u"ui.png"] = {"PNG", Finish::kLater};
    g_Files.files[u"menu.hfnt"] = {FontFile(9, 12, {}, {}, 1, 1, 63), Finish::kAtOnce};
    g_Files.files[u"data.bin"] = {"bytes", Finish::kAtOnce};
  }
  PlayerHandle handle;
  ASSERT_EQ(Load(handle), kResultOk);
  LoadedMovie* movie = handle.Impl()->movie;
  MovieHost* host = &movie->Host();
  int owner = 0;

  ImageAtlas* atlas = HostApi::OpenImageAtlas(host, "ui.atlas", "ui.png", &owner);
  ASSERT_NE(atlas, nullptr);
  EXPECT_EQ(HostApi::GetRequestState(atlas), 1);
  EXPECT_TRUE(HostApi::OwnerHasAtlas(host, &owner));
  EXPECT_TRUE(HostApi::OwnerHasResources(host, &owner));
  g_LoadsDone = true;
  // The flag alone changes nothing; this call finishes the atlas and its image and drops the
  // owner's entry.
  movie->Loads().ProcessPending();
  EXPECT_EQ(HostApi::GetRequestState(atlas), 2);
  EXPECT_FALSE(HostApi::OwnerHasAtlas(host, &owner));
  s32 matrix[6] = {};
  const char* path = nullptr;
  HostResource* image = HostApi::FindAtlasImage("Button", atlas, matrix, &path);
  ASSERT_NE(image, nullptr);
  EXPECT_STREQ(path, "ui.png");
  EXPECT_EQ(matrix[1], 1);
  image->Release();

  HostFont* font = HostApi::OpenFont(host, "menu.hfnt", nullptr);
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(HostApi::GetRequestState(font), 2);
  EXPECT_EQ(HostApi::GetFontFlag(host, font), 1);
  HostResource* file = HostApi::OpenFile(host, "data.bin", nullptr);
  ASSERT_NE(file, nullptr);
  u32 length = 0;
  const void* bytes = HostApi::GetFileData(file, length);
  ASSERT_EQ(length, 5u);
  EXPECT_EQ(std::memcmp(bytes, "bytes", 5), 0);
  HostResource* asset = HostApi::OpenExternalAsset(host, "data.bin", nullptr);
  // Same path as the file above but another class, so the lookup makes a second object.
  ASSERT_NE(asset, nullptr);
  EXPECT_NE(asset, file) << "assets are shared in their own cache";
  EXPECT_EQ(asset->Class(), u32{HostResource::kExternalAsset});
  EXPECT_EQ(HostApi::OpenFont(host, "missing.hfnt", nullptr), nullptr);

  GradientDescription gradient{};
  gradient.stopCount = 2;
  HostGradientTexture* texture = HostApi::GetGradientTexture(host, gradient, &owner);
  ASSERT_NE(texture, nullptr);
  // The second request returns the same texture with one more count, so it needs its own release
  // further down.
  EXPECT_EQ(HostApi::GetGradientTexture(host, gradient, &owner), texture);
  EXPECT_EQ(texture->RefCount(), 2);

  // Released at once while the movie host is not drawing.
  host->releaseAtOnce = true;
  HostApi::ReleaseFont(host, font);
  HostApi::ReleaseExternalAsset(host, asset);
  HostApi::ReleaseBitmapResource(host, texture);
  HostApi::ReleaseBitmapResource(host, texture);
  HostApi::ReleaseResource(host, file);
  HostApi::ReleaseResource(host, atlas);
  // The atlas holds its image, and resources hold their file data, so the data-source count
  // reaches 0 only if those went together with their holders.
  for (u32 kind : {HostResource::kHostFont, HostResource::kImageAtlas, HostResource::kDataSource,
                   HostResource::kExternalAsset, HostResource::kGradientTexture})
    EXPECT_EQ(RegisteredResourceCount(kind), 0u) << kind;
}

TEST_F(WispHostResourceCalls, ATrackedResourceReleasedIsForgottenByTheLoadManager) {
  {
    std::lock_guard<std::mutex> held(g_Files.lock);
    g_Files.files[u"slow.bin"] = {"bytes", Finish::kLater};
  }
  g_LoadsDone = false;
  PlayerHandle handle;
  ASSERT_EQ(Load(handle), kResultOk);
  LoadedMovie* movie = handle.Impl()->movie;
  MovieHost* host = &movie->Host();
  // The loaded movie may track resources of its own, so the checks compare with this number and
  // not with 0.
  const u32 before = movie->Loads().TrackedCount();
  HostResource* file = HostApi::OpenFile(host, "slow.bin", nullptr);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(movie->Loads().TrackedCount(), before + 1) << "still loading: tracked";
  // Gives back two things at once: the caller's count and the load manager's tracking. Were the
  // tracking left, the resource would stay registered. Null is accepted and changes nothing.
  HostApi::ReleaseTrackedResource(host, file);
  HostApi::ReleaseTrackedResource(host, nullptr);
  EXPECT_EQ(movie->Loads().TrackedCount(), before);
  EXPECT_EQ(RegisteredResourceCount(HostResource::kDataSource), 0u) << "the caller's count and the tracking went";
}

// Keeps the arguments of each Play and answers 0, so a test sees the repeat count after the
// porting layer has mapped it.
class RecordingSounds : public SoundHost {
 public:
  void Play(s32& result, void* sound, u32 repeats, double start) override {
    played.push_back({sound, repeats, start});
    result = 0;
  }
  struct Played {
    void* sound;
    u32 repeats;
    double start;
  };
  std::vector<Played> played;
};

TEST_F(WispHostResourceCalls, ExternalSoundsAreSharedHandlesPlayedOnceReady) {
  {
    std::lock_guard<std::mutex> held(g_Files.lock);
    g_Files.files[u"ding.wav"] = {"", Finish::kLater};
  }
  PlayerHandle handle;
  ASSERT_EQ(Load(handle), kResultOk);
  RecordingSounds sounds;
  // Points the player at a local object. The local is destroyed before the handle, which was
  // declared earlier, so the default host has to be put back at the end of the test.
  handle.Impl()->soundHost = &sounds;
  MovieHost* host = &handle.Impl()->movie->Host();
  int owner = 0;
  u32 first = 0, second = 0, missing = 0;
  EXPECT_EQ(HostApi::OpenSound(host, "ding.wav", 0, first, &owner), 1);
  EXPECT_EQ(HostApi::OpenSound(host, "ding.wav", 0, second, nullptr), 1);
  // The return value tells nothing about success; only the handle written through the reference
  // does.
  EXPECT_EQ(HostApi::OpenSound(host, "none.wav", 0, missing, nullptr), 1) << "always 1";
  EXPECT_EQ(missing, HostApi::kNoSound);
  ASSERT_NE(first, HostApi::kNoSound);
  EXPECT_EQ(first, second) << "one resource a path";
  EXPECT_EQ(RegisteredResourceCount(HostResource::kSound), 1u);
  EXPECT_EQ(HostApi::PlaySound(host, first, 1, 0), 0) << "still loading";
  EXPECT_EQ(HostApi::PlaySound(host, HostApi::kNoSound, 1, 0), 0);
  g_LoadsDone = true;
  handle.Impl()->movie->Loads().ProcessPending();
  // Loop counts up to 32766 pass unchanged, while 32767 and -1 both arrive as 0.
  struct Case {
    s32 loops;
    u32 passed;
  } cases[] = {{3, 3}, {32766, 32766}, {32767, 0}, {-1, 0}};
  for (const Case& c : cases) EXPECT_EQ(HostApi::PlaySound(host, first, c.loops, 2.5), 1) << c.loops;
  ASSERT_EQ(sounds.played.size(), 4u);
  for (u32 i = 0; i < 4; ++i) {
    EXPECT_EQ(sounds.played[i].repeats, cases[i].passed) << cases[i].loops;
    EXPECT_EQ(sounds.played[i].start, 2.5);
    EXPECT_NE(sounds.played[i].sound, nullptr) << "the platform's sound source";
  }
  // One release now, one deferred until the movie host lets its sounds go.
  host->releaseAtOnce = true;
  // Both handles name one resource but each opening added a count, so each needs its own release.
  HostApi::ReleaseSound(host, second);
  host->releaseAtOnce = false;
  HostApi::ReleaseSound(host, first);
  HostApi::ReleaseSound(host, HostApi::kNoSound);
  EXPECT_EQ(host->DeferredSounds().Count(), 1u);
  // The owner's tracking and the deferred list may each keep the sound alive, so both are emptied
  // before the registry is checked.
  HostApi::ReleaseOwnerResources(host, &owner);
  host->ReleaseDeferred();
  EXPECT_EQ(RegisteredResourceCount(HostResource::kSound), 0u);
  EXPECT_EQ(m_Platform.soundsReleased.load(), m_Platform.soundsMade.load()) << "every source went back";
  handle.Impl()->soundHost = &DefaultSoundHost();
}

}  // namespace
}  // namespace Wisp
