// A started player system with a fake platform object (it makes requests, data sources and
// host videos), the engine's class registry on a player handle, and a movie whose level 0
// holds two sprites, "clipA" and "clipB", and runs the given frame script once.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "engine/ui/classes/extensionclasses.h"
#include "wisp/api/classsources.h"
#include "wisp/api/hostinterfaces.h"
#include "wisp/api/loadedmovie.h"
#include "wisp/api/playerhandleimpl.h"
#include "wisp/api/tests/moviefixture.h"
#include "wisp/core/actionassembler.h"
#include "wisp/core/scriptobject.h"
#include "wisp/player/coreplayer.h"

namespace ClassTesting {

using Wisp::ResultCode;
using Wisp::ValueHandle;

// A request whose open answers what the test set: 7 goes on until the test completes it.
struct FakeRequest : Wisp::ResourceSource {
  explicit FakeRequest(s32 answer) : answer(answer) {}
  void Open(s32& result, const char16_t* name) override {
    opened = name ? name : u"";
    // Open answers at once with the number the request was made with; NamedSource::Start lets
    // TakeStartAnswer judge it.
    result = answer;
  }
  void Read(s32& result, void*, u32, u32& read) override {
    read = 0;
    result = 0;
  }
  void GetSize(s32& result, u32& size) override {
    size = 0;
    result = 0;
  }
  bool IsComplete() override { return complete; }
  bool IsFailed() override { return failed; }
  s32 answer;
  std::u16string opened;
  bool complete = false;
  bool failed = false;
};

// Records the last request and counts each call in asked, so a test can tell a call that was
// refused before it reached the source from one that was forwarded.
struct FakeSource : Wisp::DataProviderSource {
  u32 GetLength() override {
    ++asked;
    return 4;
  }
  void Request(Wisp::DataRequestResult& result, s32 i, s32 c, const ValueHandle&) override { Record(result, i, c, 3); }
  void Request(Wisp::DataRequestResult& result, s32 i, s32 c) override { Record(result, i, c, 2); }
  // The form without a count records -1, which differs from the -9 that stands until a first
  // request.
  void Request(Wisp::DataRequestResult& result, s32 i) override { Record(result, i, -1, 1); }
  // Insert adds 100 and replace adds 200, so the answer shows which of the two ran: inserting at 1
  // gives 101, replacing at 1 would give 201.
  s32 InsertAt(s32 i, const ValueHandle&) override { return ++asked, i + 100; }
  s32 Replace(s32 i, const ValueHandle&) override { return ++asked, i + 200; }
  bool Remove(s32) override { return ++asked, true; }
  bool SetFilter(const ValueHandle&) override { return ++asked, true; }
  void Record(Wisp::DataRequestResult& result, s32 i, s32 c, u32 form) {
    ++asked;
    index = i;
    count = c;
    arguments = form;
    // The test sets status before the call. The fake fills nothing else of the result.
    result.status = status;
  }
  u32 asked = 0;
  s32 index = -9, count = -9;
  u32 arguments = 0;
  s32 status = 0;
};

struct FakeVideo : Wisp::HostVideo {
  void Init() override { ++inits; }
  void Play(double a, double b) override { plays.emplace_back(a, b); }
  void Pause() override {}
  void Stop() override { ++stops; }
  void Resume() override {}
  void Seek(double) override {}
  bool GetDimensions(u32& w, u32& h) override {
    w = 640;
    h = 360;
    return true;
  }
  // This and the position lie above 2147483647, so a caller that read them as signed would be
  // caught: 4000000000 would turn into -294967296.
  u32 GetDuration() override { return 3000000000u; }
  u32 GetPosition() override { return 4000000000u; }
  u32 inits = 0, stops = 0;
  std::vector<std::pair<double, double>> plays;
};

// Makes the fakes, counts what is made and released, and deletes on release. Pointers that a test
// keeps to a source or a request therefore end with that release; the two make switches turn
// creation into a null answer.
struct FakePlatform : Wisp::PlatformObject {
  Wisp::AsyncSource* CreateHostObject() override {
    if (!makeRequests) return nullptr;
    ++requestsMade;
    // The answer is copied into the request here, so a test must set openAnswer before it
    // constructs the object that fetches.
    return new FakeRequest(openAnswer);
  }
  void HostObjectRelease(Wisp::AsyncSource* request) override {
    ++requestsReleased;
    delete request;
  }
  Wisp::DataProviderSource* CreateDataProvider(Wisp::PlayerHandle*, const char16_t* name) override {
    // The name is recorded even when no source is made for it.
    names.push_back(name);
    return makeSources ? new FakeSource : nullptr;
  }
  void ReleaseDataProvider(Wisp::DataProviderSource* source) override {
    ++sourcesReleased;
    delete source;
  }
  Wisp::HostVideo* CreateVideoPlayer(Wisp::PlayerHandle*, const Wisp::VideoDesc& description,
                                     Wisp::AsyncSource* request) override {
    descriptions.push_back(description);
    // Descriptions, requests and videos each grow by one per call, so one index names the same
    // creation in all three. The request is null when the video was made without one.
    requests.push_back(request);
    auto* video = new FakeVideo;
    videos.push_back(video);
    return video;
  }
  void ReleaseVideoPlayer(Wisp::HostVideo* video) override {
    ++videosReleased;
    // The entry is nulled rather than erased, so later videos keep their index and a released one
    // reads as null.
    for (FakeVideo*& v : videos)
      if (v == video) v = nullptr;
    delete video;
  }
  bool makeRequests = true;
  bool makeSources = true;
  s32 openAnswer = 0;
  u32 requestsMade = 0, requestsReleased = 0, sourcesReleased = 0, videosReleased = 0;
  std::vector<std::u16string> names;
  std::vector<Wisp::VideoDesc> descriptions;
  std::vector<Wisp::AsyncSource*> requests;
  std::vector<FakeVideo*> videos;
};

inline std::vector<u8> ClassMovie(const std::string& script) {
  using Wisp::Testing::MovieTag;
  Wisp::MovieWriter w;
  w.Begin(Wisp::Rect{0, 11000, 0, 8000}, 0x0C00, 1);
  // The sprite goes into a writer of its own because its bytes become the body of a single tag of
  // the movie. Both placements below use its number 2, so clipA and clipB are two instances of one
  // sprite.
  Wisp::MovieWriter sprite;
  sprite.U16(2);
  sprite.U16(1);
  MovieTag(sprite, 1);
  MovieTag(sprite, 0);
  MovieTag(w, 39, sprite.Take());
  MovieTag(w, 26, Wisp::Testing::PlaceNamedBytes(1, 2, "clipA"));
  MovieTag(w, 26, Wisp::Testing::PlaceNamedBytes(2, 2, "clipB"));
  std::vector<u8> code;
  std::string error;
  // Stop is appended straight to the text, so a script must end with a newline. A failed assembly
  // is reported with its message, but the movie is still built.
  EXPECT_TRUE(Wisp::AssembleActions(script + "Stop\n", code, &error)) << error;
  // The action list is closed with a zero byte, which is added here to the assembled code.
  code.push_back(0);
  MovieTag(w, 12, code);
  MovieTag(w, 1);
  return w.Finish();
}

class ClassTest : public Wisp::Testing::HandleTest {
 protected:
  // The frame script of the movie; the default defines hit(a), which sets hits and hitArg.
  virtual std::string Script() const {
    // A call sets hits to 1 and does not add to it, so it shows that hit ran but not how often.
    // Called with no argument, hit leaves hitArg undefined. An override that needs hit must
    // include this text in its own.
    return "DefineFunction s:hit w:1 s:a w:@hitEnd\n"
           "Push b:0 s:hits b:7 i:1\nSetVariable\n"
           "Push b:0 s:hitArg b:0 s:a\nGetVariable\nSetVariable\n"
           "hitEnd:\n";
  }
  void SetUp() override {
    ResultCode r;
    // The platform object is in place before the base class starts the player system.
    ASSERT_EQ(Wisp::System::SetPlatformObject(&m_Platform, r), Wisp::kResultOk);
    HandleTest::SetUp();
    m_Bytes = ClassMovie(Script());
    m_Handle = std::make_unique<Wisp::PlayerHandle>();
    // Must come before Load: the frame script may construct the classes, and tests read its
    // results right after SetUp.
    m_Handle->SetExtensionClasses(&m_Registry);
    ASSERT_EQ(Load(*m_Handle), Wisp::kResultOk);
  }
  void TearDown() override {
    // The script objects go while their player still lives, then the handle. The platform object
    // is cleared last, since ending the movie can still release videos through it.
    for (Wisp::ScriptObject* object : m_Selves) object->Release();
    m_Selves.clear();
    m_Handle.reset();
    HandleTest::TearDown();
    ResultCode r;
    Wisp::System::SetPlatformObject(nullptr, r);
  }

  // Movie and Player follow the pointers unchecked, so they are good from the load in SetUp until
  // a test unloads the movie.
  Wisp::LoadedMovie& Movie() { return *m_Handle->Impl()->movie; }
  Wisp::CorePlayer& Player() { return *Movie().Player(); }
  Wisp::PlayerHandle* Handle() { return m_Handle.get(); }

  ValueHandle Undefined() { return ValueHandle(Handle()); }
  ValueHandle Num(double value) {
    ValueHandle h(Handle());
    h.SetNumber(m_Code, value);
    return h;
  }
  ValueHandle Bool(bool value) {
    ValueHandle h(Handle());
    h.SetBoolean(m_Code, value ? 1 : 0);
    return h;
  }
  ValueHandle Str(const char16_t* text) {
    ValueHandle h(Handle());
    h.SetText(m_Code, text);
    return h;
  }
  ValueHandle Object(std::initializer_list<std::pair<const char*, ValueHandle>> members) {
    ValueHandle h(Handle());
    EXPECT_EQ(h.MakeObject(m_Code), Wisp::kResultOk);
    for (const auto& [name, value] : members) EXPECT_EQ(h.SetMember(m_Code, name, value), Wisp::kResultOk);
    return h;
  }
  ValueHandle Array(std::initializer_list<ValueHandle> elements) {
    ValueHandle h(Handle());
    EXPECT_EQ(h.MakeArray(m_Code), Wisp::kResultOk);
    u32 i = 0;
    for (const ValueHandle& value : elements) EXPECT_EQ(h.SetElement(m_Code, i++, value), Wisp::kResultOk);
    return h;
  }
  // A member of level 0 (a clip, a variable or a function of the script).
  ValueHandle Var(const char* name) {
    Wisp::Value value;
    // An unknown name gives an undefined handle rather than a failure, so a misspelt name looks
    // like a variable that was never set.
    if (!Player().GetVariableByName(&Player().Level0(), name, value, nullptr, 0)) return ValueHandle(Handle());
    ValueHandle out(Wisp::ValueHolder(Movie().Core(), Player().GetContext(), value), Handle());
    // The lookup's own use of the value is given back once the handle has been built from it.
    value.Release(Player().GetContext());
    return out;
  }
  double VarNumber(const char* name) {
    // No test expects -1 from a script variable, so a read that leaves it untouched cannot pass.
    double number = -1;
    Var(name).GetNumber(m_Code, number);
    return number;
  }
  // A new script object for an instance made directly through the registry.
  Wisp::ScriptObject* NewSelf() {
    // An instance does not hold its script object, so the fixture keeps the object's count until
    // TearDown, past the instance's destruction.
    Wisp::ScriptObject* object = Wisp::Core::NewObject(Movie().Core());
    m_Selves.push_back(object);
    return object;
  }
  ExtensionObject* Make(u32 index, const NativeArguments& arguments) {
    // Goes past the movie and straight to the registry. The test ends a non-null result with
    // DestroyInstance; TearDown releases just the script object.
    return m_Registry.CreateInstance(Handle(), NewSelf(), index, arguments);
  }

  // Members are destroyed in reverse order, so the handle goes before the registry and the
  // platform object it uses.
  FakePlatform m_Platform;
  ExtensionClassRegistry m_Registry;
  std::unique_ptr<Wisp::PlayerHandle> m_Handle;
  std::vector<Wisp::ScriptObject*> m_Selves;
  // Shared scratch that the value helpers overwrite, also while a call's arguments are being
  // built; tests look at return values instead.
  ResultCode m_Code = Wisp::kResultFailed;
};

}  // namespace ClassTesting
