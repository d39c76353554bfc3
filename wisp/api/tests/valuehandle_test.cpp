// Value handles: typed reads and writes of a registered holder, -34 without a movie or after
// it went (the token the only thing left to drop), assignment moving the value into the
// other movie's registry, object handles holding a host reference, and reads from another
// thread while the movie unloads.
#include "wisp/api/valuehandle.h"

#include <atomic>
#include <thread>

#include "wisp/api/elementhandle.h"
#include "wisp/api/hostinterfaces.h"
#include "wisp/api/loadedmovie.h"
#include "wisp/api/playerhandleimpl.h"
#include "wisp/api/tests/moviefixture.h"
#include "wisp/core/scriptobject.h"
#include "wisp/player/coreplayer.h"

namespace Wisp {
namespace {

using ValueHandleTest = Testing::HandleTest;

// Needs a loaded movie, since the pointer is followed unchecked. The reference ends with
// UnloadMovie, so call this again after a new load.
LoadedMovie& MovieOf(PlayerHandle& handle) { return *handle.Impl()->movie; }

TEST_F(ValueHandleTest, AHandleMadeWithoutAMovieAnswersMinus34) {
  PlayerHandle handle;
  ValueHandle value(&handle);
  // The token exists even without a movie and merely has no target, so the handle can ask it in
  // the same way in both cases.
  ASSERT_TRUE(value.Token());
  EXPECT_EQ(value.Token()->Target(), nullptr);
  ResultCode r;
  double number = 0;
  u8 flag = 0;
  s32 type = 9;
  CopyTextSink sink;
  EngineObjectHandle object;
  EXPECT_EQ(value.GetNumber(r, number), kResultScriptPlayerGone);
  EXPECT_EQ(value.GetBoolean(r, flag), kResultScriptPlayerGone);
  EXPECT_EQ(value.GetText(r, sink), kResultScriptPlayerGone);
  EXPECT_EQ(value.GetType(r, type), kResultScriptPlayerGone);
  EXPECT_EQ(value.GetObject(r, object), kResultScriptPlayerGone);
  EXPECT_EQ(value.GetDisplayObject(r, object), kResultScriptPlayerGone);
  EXPECT_EQ(value.SetNumber(r, 1), kResultScriptPlayerGone);
  EXPECT_EQ(value.SetBoolean(r, 1), kResultScriptPlayerGone);
  EXPECT_EQ(value.SetText(r, u"x"), kResultScriptPlayerGone);
  EXPECT_EQ(value.SetObject(r, value), kResultScriptPlayerGone);
  // A refused call leaves its out parameters alone: the type keeps the 9 it started with, and the
  // sink received nothing.
  EXPECT_EQ(type, 9);
  EXPECT_FALSE(sink.received);
}

TEST_F(ValueHandleTest, ReadsAndWritesOfTheRegisteredValue) {
  PlayerHandle handle;
  ASSERT_EQ(Load(handle), kResultOk);
  LoadedMovie& movie = MovieOf(handle);
  ResultCode r;
  ValueHandle value(&handle);
  // Building the handle registers a holder with the movie, and destroying it takes the holder out
  // again.
  EXPECT_EQ(movie.HolderCount(), 1u);
  s32 type = -2;
  EXPECT_EQ(value.GetType(r, type), kResultOk);
  // A new value has type 0, text is type 3 and a clip gives -1. The starting -2 is none of these,
  // so an unwritten result would show.
  EXPECT_EQ(type, 0);
  double number = 0;
  u8 flag = 9;
  EXPECT_EQ(value.SetNumber(r, 2.5), kResultOk);
  EXPECT_EQ(value.GetNumber(r, number), kResultOk);
  EXPECT_DOUBLE_EQ(number, 2.5);
  EXPECT_EQ(value.GetBoolean(r, flag), kResultNotTextField) << "-15: another type";
  // A read of the wrong type does not convert and does not touch the output.
  EXPECT_EQ(flag, 9);
  EXPECT_EQ(value.SetText(r, u"hi"), kResultOk);
  CopyTextSink sink;
  EXPECT_EQ(value.GetText(r, sink), kResultOk);
  EXPECT_EQ(std::u16string(sink.Text().Data()), u"hi");
  EXPECT_EQ(value.GetType(r, type), kResultOk);
  EXPECT_EQ(type, 3);
  EXPECT_EQ(value.SetBoolean(r, 1), kResultOk);
  EXPECT_EQ(value.GetBoolean(r, flag), kResultOk);
  EXPECT_EQ(flag, 1);
  {
    ValueHandle copy(value);
    EXPECT_EQ(movie.HolderCount(), 2u);
    EXPECT_EQ(copy.GetBoolean(r, flag), kResultOk);
  }
  EXPECT_EQ(movie.HolderCount(), 1u);

  // Objects: a clip's script object, or any other object, held for the host.
  CorePlayer* player = movie.Player();
  Value clip;
  ASSERT_TRUE(player->GetVariableByName(&player->Level0(), "menu", clip, nullptr, 0));
  ValueHandle menu(ValueHolder(movie.Core(), player->GetContext(), clip), &handle);
  // The holder took its own reference when it was built, so the local value can be released while
  // the handle stays usable.
  clip.Release(player->GetContext());
  EngineObjectHandle held;
  // A clip is handed out by GetDisplayObject alone and a plain object by GetObject alone; the
  // other getter answers with the type mismatch code.
  EXPECT_EQ(menu.GetObject(r, held), kResultNotTextField);
  EXPECT_EQ(menu.GetDisplayObject(r, held), kResultOk);
  ASSERT_NE(held.Object(), nullptr);
  EXPECT_EQ(held.Object()->HostCount(), 1u);
  EXPECT_EQ(value.SetObject(r, menu), kResultOk);
  EXPECT_EQ(value.GetType(r, type), kResultOk);
  EXPECT_EQ(type, -1) << "a clip is no plain object";
  ValueHandle text(&handle);
  text.SetText(r, u"no object");
  EXPECT_EQ(value.SetObject(r, text), kResultFailed);
  ScriptObject* plain = Core::NewObject(movie.Core());
  ASSERT_NE(plain, nullptr);
  Value object;
  object.SetObject(player->GetContext(), plain);
  ValueHandle other(ValueHolder(movie.Core(), player->GetContext(), object), &handle);
  object.Release(player->GetContext());
  // The references of the local value and of NewObject are both given back. From here on the
  // holder behind other keeps the object alive, which the HostCount reads further down rely on.
  plain->Release();
  EXPECT_EQ(other.GetDisplayObject(r, held), kResultNotTextField);
  // The handle is reused: it lets go of the clip's object and takes the plain one, whose host
  // count goes to 1.
  EXPECT_EQ(other.GetObject(r, held), kResultOk);
  EXPECT_EQ(held.Object(), plain);
  EXPECT_EQ(plain->HostCount(), 1u);
  EngineObjectHandle second(held);
  EXPECT_EQ(plain->HostCount(), 2u);
  second.Reset();
  held.Reset();
  EXPECT_EQ(plain->HostCount(), 0u);
}

TEST_F(ValueHandleTest, AfterUnloadOnlyTheTokenIsLeftToDrop) {
  PlayerHandle handle;
  ASSERT_EQ(Load(handle), kResultOk);
  ResultCode r;
  // Allocated with new so that it can outlive the unload and be deleted at a chosen point.
  auto* value = new ValueHandle(&handle);
  value->SetNumber(r, 4);
  // A raw pointer without a reference of its own: it stays valid as long as one of the two handles
  // still holds the token.
  LivenessToken* token = value->Token().Get();
  EngineObjectHandle held;
  {
    ScriptObject* plain = Core::NewObject(MovieOf(handle).Core());
    Value object;
    object.SetObject(MovieOf(handle).Player()->GetContext(), plain);
    // Scoped so that this handle's token reference is gone before the count is checked below; only
    // the object handle obtained from it remains.
    ValueHandle holder(ValueHolder(MovieOf(handle).Core(), MovieOf(handle).Player()->GetContext(), object), &handle);
    object.Release(MovieOf(handle).Player()->GetContext());
    plain->Release();
    ASSERT_EQ(holder.GetObject(r, held), kResultOk);
  }
  ASSERT_EQ(handle.UnloadMovie(r), kResultOk);
  EXPECT_EQ(token->Target(), nullptr);
  EXPECT_EQ(token->RefCount(), 2) << "the value handle and the object handle keep the token";
  double number = 0;
  EXPECT_EQ(value->GetNumber(r, number), kResultScriptPlayerGone);
  // The object went with its movie, so the handle answers null and has just a token reference left
  // to give back.
  EXPECT_FALSE(held.IsAlive());
  EXPECT_EQ(held.Object(), nullptr);
  held.Reset();
  EXPECT_EQ(token->RefCount(), 1);
  delete value;  // the holder went with the movie: only the token reference is dropped
  // A new movie starts with a registry of its own.
  ASSERT_EQ(Load(handle), kResultOk);
  // The earlier handles do not carry over to the newly loaded movie, so its registry starts empty.
  EXPECT_EQ(MovieOf(handle).HolderCount(), 0u);
}

TEST_F(ValueHandleTest, AssignmentMovesTheValueToTheOtherMoviesRegistry) {
  PlayerHandle a, b;
  ASSERT_EQ(Load(a), kResultOk);
  ASSERT_EQ(Load(b), kResultOk);
  ResultCode r;
  ValueHandle ofA(&a);
  ofA.SetNumber(r, 5);
  ValueHandle ofB(&b);
  ofB.SetNumber(r, 7);
  // SetObject refuses a value of another player and leaves both registries as they were, unlike
  // the assignment below, which moves the handle itself.
  EXPECT_EQ(ofB.SetObject(r, ofA), kResultOtherPlayer) << "-35: a value of another player";
  EXPECT_EQ(MovieOf(a).HolderCount(), 1u);
  EXPECT_EQ(MovieOf(b).HolderCount(), 1u);
  ofB = ofA;
  // The holder leaves the registry of b and a new one is made in that of a, so the counts go from
  // 1 and 1 to 2 and 0.
  EXPECT_EQ(MovieOf(a).HolderCount(), 2u);
  EXPECT_EQ(MovieOf(b).HolderCount(), 0u);
  EXPECT_EQ(ofB.Token().Get(), ofA.Token().Get());
  double number = 0;
  EXPECT_EQ(ofB.GetNumber(r, number), kResultOk);
  EXPECT_DOUBLE_EQ(number, 5);
  // Within one movie the holder is replaced by a copy of the other's value.
  ofB.SetNumber(r, 6);
  ofA = ofB;
  EXPECT_EQ(MovieOf(a).HolderCount(), 2u);
  EXPECT_EQ(ofA.GetNumber(r, number), kResultOk);
  EXPECT_DOUBLE_EQ(number, 6);
}

TEST_F(ValueHandleTest, TheCoresCallMethodRunsAScriptFunctionOfTheMovie) {
  PlayerHandle handle;
  ASSERT_EQ(Load(handle), kResultOk);
  LoadedMovie& movie = MovieOf(handle);
  CorePlayer* player = movie.Player();
  ScriptObject* level0 = player->ClipObjectOf(&player->Level0());
  ASSERT_NE(level0, nullptr);
  // Holders made directly through the core belong to the caller, so both are freed by hand at the
  // end, while the movie is still loaded.
  ValueHolder* argument = Core::NewHolder(movie.Core());
  ValueHolder* result = Core::NewHolder(movie.Core());
  Core::HolderSetNumber(argument, 21);
  const ValueHolder* arguments[] = {argument};
  // The script function doubles its argument, 21 to 42, and writes the answer into the result
  // holder.
  EXPECT_TRUE(Core::CallMethod(movie.Core(), "twice", level0, arguments, 1, result));
  double number = 0;
  EXPECT_TRUE(Core::HolderGetNumber(result, number));
  EXPECT_EQ(number, 42.0);
  // The clip has no such function, and the call reports that by returning false.
  EXPECT_FALSE(Core::CallMethod(movie.Core(), "thrice", level0, arguments, 1, result));
  Core::FreeHolder(argument);
  Core::FreeHolder(result);
}

// Reads on one thread while another unloads the movie: every answer is the value or the
// code of a gone movie, and nothing reaches the movie after its token was cleared.
TEST_F(ValueHandleTest, ReadsFromAnotherThreadWhileTheMovieUnloads) {
  // Repeated because the point at which the unload meets the reads differs from run to run.
  for (u32 round = 0; round < 20; ++round) {
    PlayerHandle handle;
    ASSERT_EQ(Load(handle), kResultOk);
    ResultCode r;
    ValueHandle value(&handle);
    value.SetNumber(r, 3);
    ElementHandle menu(&handle, u"_level0.menu");
    std::atomic<bool> started{false};
    std::atomic<u32> bad{0};
    std::thread reader([&] {
      started = true;
      for (u32 i = 0; i < 200; ++i) {
        // The reader has a result code of its own, so the threads share just the handles and the
        // atomics.
        ResultCode code;
        double number = 0, x = 0, y = 0;
        value.GetNumber(code, number);
        if (code != kResultOk && code != kResultScriptPlayerGone) ++bad;
        // A successful read must deliver the stored 3; a success code with another number would
        // mean that the value was read while being torn down.
        if (code == kResultOk && number != 3) ++bad;
        menu.GetPosition(code, x, y);
        // An element handle reports a vanished movie with its own code, not with the one value
        // handles use.
        if (code != kResultOk && code != kResultElementGone) ++bad;
      }
    });
    while (!started) std::this_thread::yield();
    ResultCode unloaded;
    handle.UnloadMovie(unloaded);
    // Joined before the results are checked and before the handles used by the reader go out of
    // scope.
    reader.join();
    EXPECT_EQ(unloaded, kResultOk);
    EXPECT_EQ(bad.load(), 0u);
    double number = 0;
    EXPECT_EQ(value.GetNumber(r, number), kResultScriptPlayerGone);
  }
}

}  // namespace
}  // namespace Wisp
