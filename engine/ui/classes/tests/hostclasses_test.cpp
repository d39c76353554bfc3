// TextFieldManagerPrivate over the player's text change hooks, DataProvider and VideoPlayer
// over a fake platform object, and what the engine's platform object answers (no source, no
// video: no instance).
#include "engine/ui/classes/dataprovider.h"
#include "engine/ui/classes/tests/classfixture.h"
#include "engine/ui/classes/textfieldmanager.h"
#include "engine/ui/classes/videoplayer.h"
#include "wisp/api/classsources.h"
#include "wisp/api/hostwrapper.h"
#include "wisp/core/displayobject.h"
#include "wisp/core/movieclip.h"
#include "wisp/text/textchangehooks.h"

namespace ClassTesting {
namespace {

using Wisp::kResultOk;

TEST_F(ClassTest, SetThenDeleteCallbackLeavesTheHooksAsBeforeAndWrongCallsDoNothing) {
  Wisp::MovieClip* clip = Player().FindClipFrom(&Player().Level0(), "clipB");
  ASSERT_NE(clip, nullptr);
  Wisp::DisplayObject* node = clip->Object();
  // The movie has no text, so clipB is given a text field by hand. clipA stays without one and
  // serves below as the target that must be refused.
  node->textField = new Wisp::TextField(node, Wisp::Rect{});
  auto* manager = static_cast<TextFieldManagerPrivate*>(Make(ExtensionClassRegistry::kTextFieldManager, {}));
  ASSERT_NE(manager, nullptr);
  Wisp::TextChangeHooks* hooks = Player().TextHooks(true);
  ASSERT_NE(hooks, nullptr);
  // The full form is index, clip, boolean, function. The hooks are counted by index and flag, so
  // index 0 with true is read back as Count(0, 1).
  manager->SetCallback({Num(0), Var("clipB"), Bool(true)});
  EXPECT_EQ(hooks->Count(0, 1), 0u) << "three arguments do nothing";
  manager->SetCallback({Num(3), Var("clipB"), Bool(true), Var("hit")});
  manager->SetCallback({Num(0), Var("clipA"), Bool(true), Var("hit")});
  manager->SetCallback({Num(0), Var("clipB"), Num(1), Var("hit")});
  EXPECT_EQ(hooks->Count(0, 1) + hooks->Count(0, 0), 0u) << "index 3, no text field, no boolean";
  manager->SetCallback({Num(0), Var("clipB"), Bool(true), Var("hit")});
  EXPECT_EQ(hooks->Count(0, 1), 1u);
  // The hook is filed under the clip's display object, the node that carries the text field.
  EXPECT_NE(hooks->Find(0, node, 1), nullptr);
  manager->SetCallback({Num(1.9), Var("clipB"), Bool(false), Var("hit")});
  // 1.9 becomes index 1 and false becomes flag 0, so this hook is an entry apart from the first.
  EXPECT_EQ(hooks->Count(1, 0), 1u) << "an index is truncated";
  // Deleting takes the same index, clip and boolean without the function, and each of the two
  // hooks needs its own call.
  manager->DeleteCallback({Num(0), Var("clipB"), Bool(true)});
  manager->DeleteCallback({Num(1), Var("clipB"), Bool(false)});
  EXPECT_EQ(hooks->Count(0, 1) + hooks->Count(1, 0), 0u);
  m_Registry.DestroyInstance(manager);
}

TEST_F(ClassTest, DataProviderForwardsToItsSourceWithTheDefaultsOfWrongCalls) {
  // The name must be there and must be a string; without it the construction is refused.
  EXPECT_EQ(Make(ExtensionClassRegistry::kDataProvider, {}), nullptr);
  EXPECT_EQ(Make(ExtensionClassRegistry::kDataProvider, {Num(1)}), nullptr);
  auto* provider = static_cast<DataProvider*>(Make(ExtensionClassRegistry::kDataProvider, {Str(u"rows")}));
  ASSERT_NE(provider, nullptr);
  ASSERT_EQ(m_Platform.names.back(), u"rows");
  // The fake platform object makes no other kind of source, so the cast holds. The pointer is
  // borrowed and ends when the provider is destroyed.
  auto* source = static_cast<FakeSource*>(provider->Source());
  ValueHandle result(Handle());
  // Status and length start at values other than the expected 0, so a read that does nothing would
  // fail the checks.
  double status = -1;
  u32 length = 9;
  ValueHandle data(Handle());
  // request() answers {status: 0, data: []} without asking.
  provider->Request(result, {});
  EXPECT_EQ(result.GetMemberNumber(m_Code, "status", status), kResultOk);
  EXPECT_EQ(status, 0);
  ASSERT_EQ(result.GetMemberArray(m_Code, "data", data), kResultOk);
  EXPECT_EQ(data.GetLength(m_Code, length), kResultOk);
  EXPECT_EQ(length, 0u);
  // The empty answer was built by the provider itself; the source has not been called at all.
  EXPECT_EQ(source->asked, 0u);
  // request(2.9) asks for index 2; a status of 5 reads 0, 2 stays 2.
  source->status = 5;
  provider->Request(result, {Num(2.9)});
  EXPECT_EQ(source->index, 2);
  // One argument reaches the form of Request that takes an index alone, which the fake records as
  // 1.
  EXPECT_EQ(source->arguments, 1u);
  result.GetMemberNumber(m_Code, "status", status);
  EXPECT_EQ(status, 0);
  source->status = 2;
  // Index, count and an array reach the three-argument form, recorded as 3, and status 2 passes
  // through unchanged.
  provider->Request(result, {Num(1), Num(3), Array({})});
  EXPECT_EQ(source->arguments, 3u);
  EXPECT_EQ(source->count, 3);
  result.GetMemberNumber(m_Code, "status", status);
  EXPECT_EQ(status, 2);
  // The baseline for the wrong calls that follow: they must be answered without raising it.
  const u32 asked = source->asked;
  provider->Request(result, {Num(1), Num(3), Num(4)});
  EXPECT_EQ(source->asked, asked) << "a third argument that is no array";
  double number = 0;
  // An argument too many makes the length -1 without asking the source; the call without arguments
  // below gets the source's 4.
  provider->GetLength(result, {Num(1)});
  result.GetNumber(m_Code, number);
  EXPECT_EQ(number, -1);
  EXPECT_EQ(source->asked, asked);
  provider->GetLength(result, {});
  result.GetNumber(m_Code, number);
  EXPECT_EQ(number, 4);
  ValueHandle fresh(Handle());
  // The flag chooses insert (false) or replace (true). The fake adds 100 on insert, so index 1
  // answers 101; an index that is a string answers -1 in the next call.
  provider->InsertOrReplace(fresh, {Num(1), Object({})}, false);
  fresh.GetNumber(m_Code, number);
  EXPECT_EQ(number, 101);
  provider->InsertOrReplace(fresh, {Str(u"x"), Object({})}, true);
  fresh.GetNumber(m_Code, number);
  EXPECT_EQ(number, -1);
  // Starts at 1 so that the 0 has to come from the answer. The fake would say true, so false means
  // that the string index never reached it.
  u8 flag = 1;
  provider->Remove(fresh, {Str(u"x")});
  fresh.GetBoolean(m_Code, flag);
  EXPECT_EQ(flag, 0);
  // Gives the source back to the platform object, which deletes it; source must not be used after
  // this.
  m_Registry.DestroyInstance(provider);
  EXPECT_EQ(m_Platform.sourcesReleased, 1u);
  // A platform object that serves no name gives no instance.
  m_Platform.makeSources = false;
  // The same argument as the accepted construction, so the platform object's null answer alone
  // causes the refusal.
  EXPECT_EQ(Make(ExtensionClassRegistry::kDataProvider, {Str(u"rows")}), nullptr);
}

// The movie's own VideoPlayer calls.
class ScriptedVideo : public ClassTest {
 protected:
  std::string Script() const override {
    // Expects the variable's name on the stack already: it builds {videoContainer: clipA},
    // constructs wisp.utils.VideoPlayer with that one argument and stores the result under the
    // name.
    const std::string make =
        "Push b:0 s:videoContainer b:0 s:clipA\nGetVariable\nPush b:7 i:1\nInitObject\nPush b:7 i:1 b:0 s:wisp\n"
        "GetVariable\nPush b:0 s:utils\nGetMember\nPush b:0 s:VideoPlayer\nNewMethod\nSetVariable\n";
    // In order: v is constructed, v.play(5) and v.play(1, 2) are called, position takes
    // v.getCurrentPosition(), and refused is constructed with autoStart as the string yes. The
    // base script is not included, so hit does not exist here.
    return "Push b:0 s:v\n" + make +
           "Push b:7 i:5 b:7 i:1 b:0 s:v\nGetVariable\nPush b:0 s:play\nCallMethod\nPop\n"
           "Push b:7 i:2 b:7 i:1 b:7 i:2 b:0 s:v\nGetVariable\nPush b:0 s:play\nCallMethod\nPop\n"
           "Push b:0 s:position b:7 i:0 b:0 s:v\nGetVariable\nPush b:0 s:getCurrentPosition\nCallMethod\n"
           "SetVariable\n"
           "Push b:0 s:refused b:0 s:autoStart b:0 s:yes b:0 s:videoContainer b:0 s:clipA\nGetVariable\n"
           "Push b:7 i:2\nInitObject\nPush b:7 i:1 b:0 s:wisp\nGetVariable\nPush b:0 s:utils\nGetMember\n"
           "Push b:0 s:VideoPlayer\nNewMethod\nSetVariable\n";
  }
};

TEST_F(ScriptedVideo, AContainerAloneAsksForAnEmptyNameAndPlayTakesTwoNumbers) {
  ASSERT_EQ(m_Platform.descriptions.size(), 1u) << "a string autoStart gives no instance";
  const Wisp::VideoDesc& d = m_Platform.descriptions[0];
  EXPECT_TRUE(d.name.empty());
  EXPECT_EQ(d.autoStart, 0);
  EXPECT_EQ(d.preload, 0);
  EXPECT_EQ(d.startPos, 0);
  EXPECT_EQ(d.stopPos, 0);
  EXPECT_EQ(d.repeat, 0);
  // Without preloadVideo no file is fetched, so the platform object gets a null request.
  EXPECT_EQ(m_Platform.requests[0], nullptr);
  ASSERT_NE(m_Platform.videos[0], nullptr);
  ASSERT_EQ(m_Platform.videos[0]->plays.size(), 1u) << "play with one argument does nothing";
  // The call play(5) left no trace, and the pair shows that the arguments arrive in the order they
  // were written.
  EXPECT_EQ(m_Platform.videos[0]->plays[0], std::make_pair(1.0, 2.0));
  EXPECT_EQ(VarNumber("position"), 4000000000.0) << "unsigned";
  // The player keeps a list of its video players, and the refused construction did not enter it.
  EXPECT_EQ(Handle()->Impl()->videoPlayers.Count(), 1u);
  ValueHandle member(Handle());
  EXPECT_EQ(Var("refused").GetMember(m_Code, "play", member), Wisp::kResultBadArgument);
  // The movie's end stops and releases the video.
  ResultCode r;
  // Unloads inside the test so that the release can be seen before TearDown. Movie, Player and Var
  // must not be used after it.
  m_Handle->UnloadMovie(r);
  EXPECT_EQ(m_Platform.videosReleased, 1u);
}

TEST_F(ClassTest, APreloadedVideoHandsItsRequestToThePlatformObject) {
  // Set before Make because each request copies it. With 7 the fetch stays open, so the video is
  // made while its request is still loading.
  m_Platform.openAnswer = 7;
  auto* video = static_cast<VideoPlayer*>(Make(
      ExtensionClassRegistry::kVideoPlayer,
      {Object({{"videoContainer", Var("clipB")}, {"videoId", Str(u"intro.vid")}, {"preloadVideo", Bool(true)},
               {"startPos", Num(2.5)}, {"repeat", Num(3)}})}));
  ASSERT_NE(video, nullptr);
  const Wisp::VideoDesc& d = m_Platform.descriptions.back();
  EXPECT_EQ(d.name, u"intro.vid");
  EXPECT_EQ(d.preload, 1);
  // startPos 2.5 is truncated to 2.
  EXPECT_EQ(d.startPos, 2);
  EXPECT_EQ(d.repeat, 3);
  ASSERT_NE(m_Platform.requests.back(), nullptr);
  // The videoId reached the request unchanged. The cast holds because the fake platform object
  // makes no other kind of request.
  EXPECT_EQ(static_cast<FakeRequest*>(m_Platform.requests.back())->opened, u"intro.vid");
  m_Registry.DestroyInstance(video);
  EXPECT_EQ(m_Platform.videosReleased, 1u);
  // Wrong options.
  EXPECT_EQ(Make(ExtensionClassRegistry::kVideoPlayer, {Object({{"videoId", Str(u"x")}})}), nullptr)
      << "no container";
  // The string 1 is not converted to a number; an option of the wrong type refuses the whole
  // construction.
  EXPECT_EQ(Make(ExtensionClassRegistry::kVideoPlayer, {Object({{"videoContainer", Var("clipA")}, {"startPos", Str(u"1")}})}),
            nullptr);
  EXPECT_EQ(Make(ExtensionClassRegistry::kVideoPlayer,
                 {Object({{"videoContainer", Var("clipA")}, {"onLoop", Var("hit")}, {"onLoopParams", Num(1)}})}),
            nullptr)
      << "params that are no object";
  // CreateHostObject now answers null, which NamedSource::Start treats as a failure. Only a
  // preloading player depends on this: a container alone does without a request.
  m_Platform.makeRequests = false;
  EXPECT_EQ(Make(ExtensionClassRegistry::kVideoPlayer,
                 {Object({{"videoContainer", Var("clipA")}, {"videoId", Str(u"b.vid")}, {"preloadVideo", Bool(true)}})}),
            nullptr)
      << "no request: no source";
}

// Shows what the container's draw hooks hand over.
struct RecordingMediaHost : Wisp::MediaHost {
  // Null is recorded too, since it is how the host learns that no video is to be shown any more.
  void DrawVideo(Wisp::TextSink&, Wisp::HostVideo* video) override { shown.push_back(video); }
  std::vector<Wisp::HostVideo*> shown;
};

TEST_F(ClassTest, TheContainersDrawHooksShowItsVideoToTheMediaHostUntilThePlayerGoes) {
  RecordingMediaHost media;
  ResultCode r;
  m_Handle->SetMediaHost(r, &media);
  auto* video = static_cast<VideoPlayer*>(Make(ExtensionClassRegistry::kVideoPlayer, {Object({{"videoContainer", Var("clipB")}})}));
  ASSERT_NE(video, nullptr);
  Wisp::HostObjectWrapper* container = video->Wrapper();
  container->Retain();  // the wrapper outlives the player below
  ASSERT_TRUE(container->HasCallback(0) && container->HasCallback(1));
  // Callback 0 runs when drawing reaches the container and callback 1 when it leaves, so the host
  // sees the video first and then null.
  container->InvokeCallback(0);
  container->InvokeCallback(1);
  EXPECT_EQ(media.shown, (std::vector<Wisp::HostVideo*>{video->Video(), nullptr})) << "reached: the video; left: none";
  m_Registry.DestroyInstance(video);
  // The video is gone by now, so the hook must hand nothing to the host: the count stays at 2.
  container->InvokeCallback(0);
  EXPECT_EQ(media.shown.size(), 2u) << "a container without a video player is left alone";
  // Gives back the count taken above; container must not be used after it.
  container->Release();
  // The media host lives on this test's stack and TearDown runs after it is gone, so the handle
  // must let go of it here.
  m_Handle->SetMediaHost(r, nullptr);
}

}  // namespace
}  // namespace ClassTesting
