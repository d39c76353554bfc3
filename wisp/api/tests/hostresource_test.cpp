// Host resources over a fake platform object: shared resources of one name, data sources
// read in place or in one call, the data-ownership map, the load manager's deliveries and
// failures, and named tokens.
#include <gtest/gtest.h>

#include <cstring>
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "wisp/api/playerhandle.h"
#include "wisp/core/moviewriter.h"
#include "wisp/port/hostresource.h"
#include "wisp/port/system.h"
#include "wisp/runtime/encodings.h"
#include "wisp/runtime/tests/hostfixture.h"

namespace Wisp {
namespace {

// What the fake sources answer for a name: bytes held in place, bytes only readable, a
// short read, an asynchronous open, or a failed open.
struct FakeFile {
  // Tests fill these by position: {"v=2", false, true} means not in place and a short read.
  // Changing the order of the fields would silently change those tests.
  std::string bytes;
  bool inPlace = true;
  bool shortRead = false;
  bool async = false;
  bool failOpen = false;
  const FakeFile* sameBytesAs = nullptr;  // holds that file's bytes in place
  const std::string& Bytes() const { return sameBytesAs ? sameBytesAs->bytes : bytes; }
};
// Sources keep pointers to entries and one entry can point to another. Adding names to a std::map
// leaves existing entries where they are, so tests may add files while sources are open.
std::map<std::u16string, FakeFile> g_Files;
// Counts the Read calls of all sources together; SetUp sets it back to zero.
u32 g_Reads = 0;

// Opens by looking the name up in g_Files, then serves size and bytes from that entry. A test
// finishes an asynchronous open by setting done itself, so nothing here depends on time.
class FakeSource : public ResourceSource {
 public:
  void Open(s32& result, const char16_t* name) override {
    const auto it = g_Files.find(name);
    // On this path file stays null, so the other methods may only be called after an open that
    // succeeded.
    if (it == g_Files.end() || it->second.failOpen) {
      result = -2;
      return;
    }
    file = &it->second;
    // 7 tells the caller that the source is open but still loading, 0 that its data can be used at
    // once.
    result = file->async ? 7 : 0;
  }
  void Read(s32& result, void* buffer, u32 count, u32& read) override {
    ++g_Reads;
    // The short read still reports success; only the count gives it away. For "v=2" 3 bytes are
    // asked for and 2 arrive, so the reader has to compare the two numbers.
    read = file->shortRead ? count - 1 : count;
    std::memcpy(buffer, file->Bytes().data(), read);
    result = 0;
  }
  void GetSize(s32& result, u32& size) override {
    size = static_cast<u32>(file->Bytes().size());
    result = 0;
  }
  void GetData(s32& result, const void*& data) override {
    data = file->inPlace ? file->Bytes().data() : nullptr;
    // The failing code together with the null pointer sends the resource on to Read.
    result = file->inPlace ? 0 : -18;
  }
  // Matters for asynchronous opens only: a file opened with 0 is delivered although done is still
  // false.
  bool IsComplete() override { return done; }
  bool IsFailed() override { return false; }
  FakeFile* file = nullptr;
  bool done = false;
};

// What the fake image sources answer for a name: a size, an asynchronous open.
struct FakeImage {
  u32 width = 0, height = 0;
  bool async = false;
};
std::map<std::u16string, FakeImage> g_Images;

class FakeImageSource : public ImageSource {
 public:
  void Open(s32& result, const char16_t* name) override {
    const auto it = g_Images.find(name);
    image = it == g_Images.end() ? nullptr : &it->second;
    // Same codes as for data: -2 for an unknown name, 7 for one still loading, 0 for ready.
    // GetSize reads through image, so it needs an open that found its entry.
    result = !image ? -2 : image->async ? 7 : 0;
  }
  void GetSize(s32& result, u32& width, u32& height) override {
    width = image->width;
    height = image->height;
    result = 0;
  }
  bool IsComplete() override { return done; }
  bool IsFailed() override { return false; }
  const FakeImage* image = nullptr;
  bool done = false;
};

// Makes the fake sources and keeps a list of those not yet released. Tests use the end of a list
// to reach the newest source, and an empty list as proof that all were given back.
class FakePlatform : public PlatformObject {
 public:
  AsyncSource* CreateImageSource() override {
    auto* source = new FakeImageSource();
    images.push_back(source);
    return source;
  }
  void ReleaseImageSource(AsyncSource* source) override {
    std::erase(images, source);
    delete source;
  }
  std::vector<FakeImageSource*> images;  // the image sources not released yet
  AsyncSource* CreateDataSource() override {
    auto* source = new FakeSource();
    made.push_back(source);
    return source;
  }
  void ReleaseDataSource(AsyncSource* source) override {
    // Since a released source leaves the list, made.size() + released is the number of data
    // sources ever created.
    ++released;
    std::erase(made, source);
    delete source;
  }
  std::vector<FakeSource*> made;  // the sources not released yet
  u32 released = 0;
};

// A core that records what reaches it.
class FakeCore : public LoadTarget {
 public:
  s32 LoadIntoTarget(void* target, const void* data, u32 size) override {
    // Copies the bytes, so they can be compared after the resource that held them is gone.
    loaded.push_back({target, std::string(static_cast<const char*>(data), size)});
    return answer;
  }
  void FailTarget(void* target) override { failed.push_back(target); }
  std::vector<std::pair<void*, std::string>> loaded;
  std::vector<void*> failed;
  // A test sets this to 0 to play a core that refuses the bytes.
  s32 answer = 1;
};

class WispHostResource : public testing::Test {
 protected:
  void SetUp() override {
    // Saved before the calls below install the test's own hooks, and put back as the last step of
    // TearDown.
    m_Saved = g_HostHooks;
    g_Files.clear();
    g_Images.clear();
    g_Reads = 0;
    ResultCode r;
    ASSERT_EQ(System::SetMemoryHooks(&Testing::LoggedAllocate, &Testing::LoggedFree, r), kResultOk);
    ASSERT_EQ(System::SetPlatformObject(&m_Platform, r), kResultOk);
    // Comes last: the memory hooks and the platform object have to be in place when the system
    // starts.
    ASSERT_EQ(System::Initialize(r), kResultOk);
  }
  void TearDown() override {
    while (System::IsInitialized()) System::Shutdown();
    ResultCode r;
    // Cleared only after the loop above has shut the system down, because m_Platform is a member
    // and goes away with the fixture.
    System::SetPlatformObject(nullptr, r);
    g_HostHooks = m_Saved;
  }
  // Builds the key a load of the same name ends up with: name and URL are equal. That is what lets
  // a test get hold of the resource a manager has already requested.
  static HostResource::Key Key(const char* name) {
    HostResource::Key key;
    key.name.Assign(name, static_cast<u32>(std::strlen(name)));
    key.url.Assign(name, static_cast<u32>(std::strlen(name)));
    return key;
  }
  HostHooks m_Saved;
  FakePlatform m_Platform;
  PlayerHandle m_Handle;
};

TEST_F(WispHostResource, TwoPlayersLoadingOneNameShareOneResource) {
  g_Files[u"menu.swf"] = {"UEF-bytes"};
  PlayerHandle second;
  FakeCore coreA, coreB;
  {
    LoadManager a(&m_Handle, &coreA);
    LoadManager b(&second, &coreB);
    int targetA = 0, targetB = 0;
    ASSERT_TRUE(a.RequestLoad(&targetA, u"menu.swf"));
    EXPECT_EQ(RegisteredResourceCount(HostResource::kDataSource), 1u);
    ASSERT_TRUE(b.RequestLoad(&targetB, u"menu.swf"));
    // The sum holds whether or not the source has already been let go, so the check depends only
    // on how many were created.
    EXPECT_EQ(m_Platform.made.size() + m_Platform.released, 1u) << "one source for both players";
    EXPECT_EQ(RegisteredResourceCount(HostResource::kDataSource), 1u);
    ASSERT_EQ(coreB.loaded.size(), 1u) << "the second sees it complete at once";
    EXPECT_EQ(coreB.loaded[0].second, "UEF-bytes");
    // The second player's request must not deliver to the first one again.
    EXPECT_EQ(coreA.loaded.size(), 1u);
  }
  EXPECT_EQ(RegisteredResourceCount(HostResource::kDataSource), 0u) << "the last reference removes the entry";
}

TEST_F(WispHostResource, FindInRegistriesAnswersTheLiveResourceOfANameAndItsClass) {
  IntrusivePtr<HostResource> found;
  // A start value that is no result the test expects, so the later comparison shows that the class
  // number was really written.
  u32 classNumber = 99;
  EXPECT_FALSE(Core::FindInRegistries("menu.swf", found, classNumber));
  {
    IntrusivePtr<HostResource> held = GetOrCreateResource(HostResource::kDataSource, Key("menu.swf"));
    ASSERT_TRUE(held);
    ASSERT_TRUE(Core::FindInRegistries("menu.swf", found, classNumber));
    EXPECT_EQ(found.Get(), held.Get());
    EXPECT_EQ(classNumber, u32{HostResource::kDataSource});
    EXPECT_EQ(held->RefCount(), 2) << "the caller got a reference of its own";
    IntrusivePtr<HostResource> other;
    EXPECT_FALSE(Core::FindInRegistries("Menu.swf", other, classNumber)) << "names compare case-sensitively";
    EXPECT_FALSE(Core::FindInRegistries(nullptr, other, classNumber));
    EXPECT_FALSE(other);
    // Dropped by hand before held goes out of scope. Otherwise found would keep the resource alive
    // and the lookup below would still succeed.
    found.ReleaseAtomic();
  }
  EXPECT_FALSE(Core::FindInRegistries("menu.swf", found, classNumber)) << "gone with its last reference";
  EXPECT_FALSE(found);
}

TEST_F(WispHostResource, DataNotUsableInPlaceIsReadInOneCallAndAShortReadFails) {
  // Not usable in place, so GetData refuses and the bytes have to be copied through Read, as the
  // count of one read below confirms.
  g_Files[u"owned.txt"] = {"v=1", false};
  g_Files[u"short.txt"] = {"v=2", false, true};
  IntrusivePtr<HostResource> owned = GetOrCreateResource(HostResource::kDataSource, Key("owned.txt"));
  DriveResource(owned.Get(), &m_Handle);
  EXPECT_EQ(owned->State(), HostResource::kComplete);
  EXPECT_EQ(g_Reads, 1u);
  EXPECT_EQ(std::string(static_cast<const char*>(owned->DataAddress()), owned->DataSize()), "v=1");
  EXPECT_EQ(m_Platform.released, 1u) << "owned bytes let the source go at once";

  IntrusivePtr<HostResource> cut = GetOrCreateResource(HostResource::kDataSource, Key("short.txt"));
  DriveResource(cut.Get(), &m_Handle);
  EXPECT_EQ(cut->State(), HostResource::kFailed);
  // The failed resource has already let its source go, so a second attempt answers -1 without
  // reading.
  EXPECT_EQ(static_cast<DataSourceResource*>(cut.Get())->ReadAllBytes(), -1) << "no source is left to read";

  IntrusivePtr<HostResource> missing = GetOrCreateResource(HostResource::kDataSource, Key("none.txt"));
  DriveResource(missing.Get(), &m_Handle);
  EXPECT_EQ(missing->State(), HostResource::kFailed);

  // An asynchronous open waits for its source.
  g_Files[u"late.txt"] = {"late"};
  g_Files[u"late.txt"].async = true;
  IntrusivePtr<HostResource> late = GetOrCreateResource(HostResource::kDataSource, Key("late.txt"));
  DriveResource(late.Get(), &m_Handle);
  EXPECT_EQ(late->State(), HostResource::kLoading);
  // The newest source belongs to late.txt. Setting the flag changes nothing by itself; the
  // resource notices when it is driven again.
  m_Platform.made.back()->done = true;
  DriveResource(late.Get(), &m_Handle);
  EXPECT_EQ(late->State(), HostResource::kComplete);
}

TEST_F(WispHostResource, DataOwnedByAnotherResourceIsNotDelivered) {
  g_Files[u"one.txt"] = {"shared"};
  // Both files hand out the same address in place. Ownership goes by address, so the second
  // resource can't claim bytes the first one already holds.
  g_Files[u"two.txt"].sameBytesAs = &g_Files[u"one.txt"];
  FakeCore core;
  LoadManager manager(&m_Handle, &core);
  int first = 0, second = 0;
  ASSERT_TRUE(manager.RequestLoad(&first, u"one.txt"));
  ASSERT_EQ(core.loaded.size(), 1u);
  IntrusivePtr<HostResource> one = GetOrCreateResource(HostResource::kDataSource, Key("one.txt"));
  EXPECT_EQ(DataOwner(one->DataAddress()), one.Get());
  EXPECT_TRUE(ClaimData(one->DataAddress(), one.Get())) << "the owner may claim again";
  EXPECT_FALSE(manager.RequestLoad(&second, u"two.txt")) << "the bytes belong to one.txt";
  EXPECT_EQ(core.loaded.size(), 1u);

  // A core that refuses the bytes fails the load when it is processed.
  core.answer = 0;
  g_Files[u"late.txt"] = {"late"};
  g_Files[u"late.txt"].async = true;
  // Accepted even though the core will refuse the bytes, because nothing has been delivered yet;
  // the refusal only shows in ProcessPending, through FailTarget.
  ASSERT_TRUE(manager.RequestLoad(&second, u"late.txt"));
  EXPECT_EQ(manager.PendingCount(), 1u);
  m_Platform.made.back()->done = true;
  manager.ProcessPending();
  EXPECT_EQ(manager.PendingCount(), 0u);
  EXPECT_EQ(core.failed, (std::vector<void*>{&second}));

  // Bytes given back that no resource handed out are ignored and counted.
  const u32 before = UnownedDataReturns();
  manager.GiveDataBack("not ours");
  EXPECT_EQ(UnownedDataReturns(), before + 1);
  manager.GiveDataBack(one->DataAddress());
  EXPECT_EQ(UnownedDataReturns(), before + 1);
}

TEST_F(WispHostResource, CancellingReportsEveryPendingLoadAsFailed) {
  g_Files[u"a.swf"] = {"a"};
  g_Files[u"a.swf"].async = true;
  g_Files[u"b.swf"] = g_Files[u"a.swf"];
  FakeCore core;
  LoadManager manager(&m_Handle, &core);
  int x = 0, y = 0;
  ASSERT_TRUE(manager.RequestLoad(&x, u"a.swf"));
  ASSERT_TRUE(manager.RequestLoad(&y, u"b.swf"));
  EXPECT_FALSE(manager.RequestLoad(&y, u"missing.swf")) << "a failed resource refuses the request";
  // A target waits for its resources through a placeholder that completes with them.
  int z = 0;
  IntrusivePtr<HostResource> late = GetOrCreateResource(HostResource::kDataSource, Key("a.swf"));
  // z asks for no delivery; it only waits on a resource that x is already loading. That is why two
  // loads and not three reach the core below.
  manager.Track(late.Get(), &z);
  EXPECT_TRUE(manager.HasPlaceholder(&z));
  EXPECT_TRUE(manager.PlaceholderHolds(&z, HostResource::kDataSource));
  EXPECT_FALSE(manager.PlaceholderHolds(&z, 9));
  for (FakeSource* source : m_Platform.made) source->done = true;
  manager.ProcessPending();
  EXPECT_FALSE(manager.HasPlaceholder(&z)) << "complete: the target may go on";
  EXPECT_EQ(core.loaded.size(), 2u) << "both pending loads delivered";
  core.loaded.clear();
  // The file is still marked asynchronous, so delivery within the call shows that the finished
  // resource was kept and not opened again.
  ASSERT_TRUE(manager.RequestLoad(&x, u"b.swf")) << "complete now: delivered at once";
  EXPECT_EQ(core.loaded.size(), 1u);
  g_Files[u"c.swf"] = g_Files[u"a.swf"];
  ASSERT_TRUE(manager.RequestLoad(&y, u"c.swf"));
  manager.CancelAll();
  // Only y is reported: the load for x was delivered before the cancel and is no longer pending.
  EXPECT_EQ(core.failed, (std::vector<void*>{&y}));
  EXPECT_EQ(manager.PendingCount(), 0u);
}

TEST_F(WispHostResource, LinkedTargetsWaitForEachOtherAndAReleasedTargetDropsItsResources) {
  g_Files[u"font.bin"] = {"f"};
  g_Files[u"font.bin"].async = true;
  g_Files[u"atlas.bin"] = g_Files[u"font.bin"];
  FakeCore core;
  LoadManager manager(&m_Handle, &core);
  int owner = 0, dependent = 0, other = 0;
  IntrusivePtr<HostResource> font = GetOrCreateResource(HostResource::kDataSource, Key("font.bin"));
  // Tracking also starts the resource, which is why its source exists on the next line.
  manager.Track(font.Get(), &dependent);
  ASSERT_EQ(m_Platform.made.size(), 1u);
  FakeSource* fontSource = m_Platform.made.back();
  EXPECT_FALSE(manager.HasPlaceholder(&owner));
  // The owner has no resource of its own; its placeholder comes from the link alone. A link to
  // itself, which could never complete, and one without an owner are refused.
  ASSERT_TRUE(manager.LinkTargets(&owner, &dependent));
  EXPECT_TRUE(manager.HasPlaceholder(&owner));
  EXPECT_FALSE(manager.LinkTargets(&owner, &owner));
  EXPECT_FALSE(manager.LinkTargets(nullptr, &owner));
  manager.ProcessPending();
  EXPECT_TRUE(manager.HasPlaceholder(&owner)) << "waits for the dependent's font";
  fontSource->done = true;
  manager.ProcessPending();
  // One pass is enough for both: the font completes the dependent, and that in turn completes the
  // owner.
  EXPECT_FALSE(manager.HasPlaceholder(&owner));
  EXPECT_FALSE(manager.HasPlaceholder(&dependent));

  // Released while its resource loads: the placeholder goes with its count of the resource.
  IntrusivePtr<HostResource> atlas = GetOrCreateResource(HostResource::kDataSource, Key("atlas.bin"));
  manager.Track(atlas.Get(), &other);
  ASSERT_TRUE(manager.HasPlaceholder(&other));
  // Taken while the placeholder still holds its reference, so the release must lower it by exactly
  // one and leave the test's own in place.
  const s32 counted = atlas->RefCount();
  manager.ReleaseTarget(&other);
  EXPECT_FALSE(manager.HasPlaceholder(&other));
  EXPECT_EQ(atlas->RefCount(), counted - 1);
  EXPECT_EQ(manager.TrackedCount(), 0u);
  manager.ReleaseTarget(&other);  // nothing left
}

// A handle that loads every URL as an image the engine holds as a texture (mode 0).
class TextureHandle : public PlayerHandle {
 public:
  ResultCode& ResolveLoad(ResultCode& result, u32 kind, const char16_t* url, const char16_t* name,
                          u32& loadMode) override {
    // Called first for its result; the mode it chose is then overwritten, so the order of these
    // two lines matters.
    PlayerHandle::ResolveLoad(result, kind, url, name, loadMode);
    loadMode = 0;
    return result;
  }
};

// A core with an asset provider for "logo.png".
class ProviderCore : public FakeCore {
 public:
  bool ImageProviderFor(const char16_t* url, std::string& first, std::string& second, u16& width,
                        u16& height) override {
    // False sends the load on to the platform's image source; only this one name is answered by
    // the core itself.
    if (std::u16string(url) != u"logo.png") return false;
    first = "provider", second = "set", width = 64, height = 32;
    return true;
  }
};

TEST_F(WispHostResource, ImagesHeldAsTexturesLoadAsWrapperMovies) {
  // FakeCore records what it gets as strings, so the expected movie bytes are turned into one for
  // comparison.
  auto text = [](const std::vector<u8>& bytes) { return std::string(bytes.begin(), bytes.end()); };
  g_Images[u"sky.tex"] = {16, 8};
  g_Images[u"late.tex"] = {4, 4, true};
  g_Images[u"huge.tex"] = {70000, 4};
  TextureHandle handle;
  ProviderCore core;
  {
    LoadManager manager(&handle, &core);
    int a = 0, b = 0, c = 0;
    // A host texture waits for the image source of its name and shows it at its size.
    ASSERT_TRUE(manager.RequestLoad(&a, u"sky.tex"));
    ASSERT_EQ(core.loaded.size(), 1u);
    EXPECT_EQ(core.loaded[0].second, text(BuildTextureMovie("sky.tex", 16, 8)));
    // Two resources stand behind one load: the texture that is delivered, and the image source it
    // waits for to learn the size.
    EXPECT_EQ(RegisteredResourceCount(HostResource::kHostTexture), 1u);
    EXPECT_EQ(RegisteredResourceCount(HostResource::kImageSource), 1u);
    ASSERT_TRUE(manager.RequestLoad(&b, u"late.tex"));
    EXPECT_EQ(manager.PendingCount(), 1u) << "its image source still loads";
    // The last image source created is the one for late.tex, so the pending load can complete in
    // the next pass.
    m_Platform.images.back()->done = true;
    manager.ProcessPending();
    ASSERT_EQ(core.loaded.size(), 2u);
    EXPECT_EQ(core.loaded[1].second, text(BuildTextureMovie("late.tex", 4, 4)));
    // A missing image or one too large for a movie's frame fails the load.
    EXPECT_FALSE(manager.RequestLoad(&c, u"missing.tex"));
    EXPECT_FALSE(manager.RequestLoad(&c, u"huge.tex"));
    // The core's asset provider shows its image: no image source is opened for it.
    const size_t opened = m_Platform.images.size();
    ASSERT_TRUE(manager.RequestLoad(&c, u"logo.png"));
    ASSERT_EQ(core.loaded.size(), 3u);
    EXPECT_EQ(core.loaded[2].second, text(BuildImageMovie("logo.png", 64, 32, "provider", "set")));
    EXPECT_EQ(m_Platform.images.size(), opened);
    EXPECT_EQ(RegisteredResourceCount(HostResource::kProviderImage), 1u);
  }
  // With the manager gone, its references are gone too, and both kinds of resource leave their
  // registries.
  EXPECT_EQ(RegisteredResourceCount(HostResource::kHostTexture), 0u);
  EXPECT_EQ(RegisteredResourceCount(HostResource::kImageSource), 0u);
  EXPECT_TRUE(m_Platform.images.empty()) << "every image source given back";
}

// All three requests go through the same player handle, so the name alone decides whether a token
// is shared.
TEST_F(WispHostResource, OneTokenPerName) {
  IntrusivePtr<NamedToken> a = GetNamedToken(&m_Handle, "fonts");
  IntrusivePtr<NamedToken> b = GetNamedToken(&m_Handle, "fonts");
  IntrusivePtr<NamedToken> c = GetNamedToken(&m_Handle, "sounds");
  ASSERT_TRUE(a);
  EXPECT_EQ(a.Get(), b.Get());
  EXPECT_NE(a.Get(), c.Get());
  // The key is read with its length, so the comparison needs no terminator after the text.
  EXPECT_EQ(std::string(a->Key().Data(), a->Key().Length()), "fonts");
}

}  // namespace
}  // namespace Wisp
