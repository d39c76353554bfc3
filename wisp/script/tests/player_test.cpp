/*
 * Checks the player's own state without a real display list: its value stack, held values,
 * completed sounds, levels, registrations and callbacks. Each test drives the player through P()
 * and its context through C(), then reads the state back. The later tests load small movies into
 * levels and follow script functions whose bodies point into the movie's bytes; when a level goes
 * or is loaded again, such a body has to become a private copy first. Values, strings and objects
 * that a test receives or creates are released by that test.
 */
#include <algorithm>
#include <cmath>

#include "wisp/core/moviewriter.h"

#include "wisp/script/tests/playerfixture.h"

namespace Wisp {
namespace {

using Testing::FakeDisplay;
using Testing::TestPlayer;

class WispPlayer : public Testing::PlayerTest {};

TEST_F(WispPlayer, StartsWithTheStateTableDefaults) {
  EXPECT_EQ(P().Quality(), Player::kHigh);
  EXPECT_EQ(P().SoundBufferTime(), 5u);
  EXPECT_STREQ(P().BasePath(), ".");
  EXPECT_EQ(P().StackDepth(), 0u);
  // The stack starts with no storage; the next test sees a capacity of 32 once values have been
  // pushed.
  EXPECT_EQ(P().StackCapacity(), 0u);
  EXPECT_STREQ(P().Name(ScriptCore::kConstructorSlot)->GetText(), "__constructor__");
  EXPECT_EQ(P().ArgumentsGetterObject().GetType(), Value::kObject);
  // The setter object carries 1 as its user data.
  EXPECT_EQ(P().ArgumentsSetterObject().AsObject()->GetUserData(), reinterpret_cast<void*>(1));
  ASSERT_NE(P().Keeper(), nullptr);
  EXPECT_EQ(P().Keeper()->clipCount, 1);
  EXPECT_EQ(P().GetLevel(0), &P().Level0());
}

TEST_F(WispPlayer, TheThirtyThirdPushGrowsTheStackTo64KeepingOrder) {
  for (int i = 0; i < 32; ++i) ASSERT_TRUE(P().PushNumber(i));
  EXPECT_EQ(P().StackCapacity(), 32u);
  Value text;
  text.SetString(C(), "top");
  ASSERT_TRUE(P().PushValue(text));
  EXPECT_EQ(P().StackCapacity(), 64u);
  EXPECT_EQ(P().StackDepth(), 33u);
  // Index 0 is the bottom of the stack, so after the growth each number still sits at the index it
  // was pushed to.
  for (int i = 0; i < 32; ++i) EXPECT_EQ(P().StackValues()[i].GetNumber(), i);
  // PopString hands over a string that the caller frees with MemFree. The test's own value, text,
  // is still released separately at the end.
  char* top = P().PopString();
  EXPECT_STREQ(top, "top");
  MemFree(top);
  for (int i = 31; i >= 0; --i) EXPECT_EQ(P().PopNumber(), i);
  text.Release(C());
}

TEST_F(WispPlayer, AnEmptyStackPopsUndefinedAndNaN) {
  Value out;
  // The value starts as 2.5 so that the check below shows the failed pop really overwrites it with
  // undefined.
  out.SetNumber(C(), 2.5);
  EXPECT_FALSE(P().PopValue(out));
  EXPECT_EQ(out.word, Value::kUndefined);
  EXPECT_FALSE(P().PeekValue(out));
  EXPECT_FALSE(P().DropValue());
  EXPECT_TRUE(std::isnan(P().PopNumber()));
  EXPECT_EQ(P().PopStringOrNull(), nullptr);
  EXPECT_EQ(P().TopNumberType(), -1);
  // A null target is accepted, and the answer 0 says that no value was held.
  EXPECT_EQ(P().ReleaseHeldValue(nullptr), 0u);
}

TEST_F(WispPlayer, NumberTypesAndTheHeldValueList) {
  P().PushNumber(3);
  P().PushNumber(0.5);
  EXPECT_EQ(P().TopNumberType(), 1);
  // The two types combine as lower plus twice the top: 3 gives 0 and 0.5 gives 1, so the result is
  // 2.
  EXPECT_EQ(P().TopTwoNumberTypes(), 0 + 2 * 1);
  Value v;
  v.SetString(C(), "held");
  EXPECT_TRUE(P().HoldValue(v));
  // The variable is reused at once, yet "held" comes back below, so the list keeps a value of its
  // own. Values return last in, first out: 9, then "held".
  v.SetInteger(C(), 9);
  EXPECT_TRUE(P().HoldValue(v));
  Value out;
  EXPECT_EQ(P().ReleaseHeldValue(&out), 1u);
  EXPECT_EQ(out.GetNumber(), 9);
  // The result is again 1 although fewer values remain, so it tells that a value was handed out
  // and not how many are left.
  EXPECT_EQ(P().ReleaseHeldValue(&out), 1u);
  EXPECT_STREQ(out.GetStringText(), "held");
  out.Release(C());
  v.Release(C());
}

TEST_F(WispPlayer, ARemovedClipIsPushedAsNullOnlyByTheCheckedPush) {
  FakeDisplay clip{DisplayAccess::kMovieClipKind, 0, "_level0.a", nullptr};
  Value reference = ClipValue(&clip);
  m_Clips.back()->object = nullptr;  // the clip went; its reference record stays
  ASSERT_TRUE(P().PushValueChecked(reference));
  ASSERT_TRUE(P().PushValue(reference));
  Value out;
  // Pops come in reverse order of the pushes: first the reference from PushValue, still tagged as
  // a clip, then the null that PushValueChecked put in its place.
  P().PopValue(out);
  EXPECT_EQ(out.GetTag(), Value::kClip);
  P().PopValue(out);
  EXPECT_EQ(out.word, Value::kNull);
  out.Release(C());
  reference.Release(C());
}

TEST_F(WispPlayer, AfterTheAbortedFlagEveryPushFails) {
  P().PushNumber(1);
  P().Abort();
  Value v;
  v.SetString(C(), "x");
  EXPECT_FALSE(P().PushNumber(2));
  EXPECT_FALSE(P().PushValue(v));
  EXPECT_FALSE(P().PushValueMove(v));
  EXPECT_FALSE(P().PushValueChecked(v));
  // Abort leaves the number pushed before it where it was; only the new pushes are refused.
  EXPECT_EQ(P().StackDepth(), 1u);
  v.Release(C());
}

// The handler is a plain function pointer with nothing captured, so it reaches the running test's
// list through this global. The test sets it before dispatching and clears it at the end.
std::vector<std::string>* g_Sounds = nullptr;

// Notes which sound completed by reading the "tag" member of its this object. It also returns 1,
// so the test can check that dispatching leaves no result on the stack.
void OnSoundComplete(ScriptCore*, ScriptObject*, ScriptObject* thisObject, Value*, u32, Value& result) {
  Value tag;
  InternedName* name = thisObject->Player()->InternName("tag");
  thisObject->GetValue(name, tag);
  InternedName::Release(name);
  g_Sounds->push_back(tag.GetStringText());
  tag.Release(thisObject->Player()->GetContext());
  result.SetInteger(thisObject->Player()->GetContext(), 1);
}

TEST_F(WispPlayer, ASixtyFifthSoundDisplacesTheLastAndEachSlotCompletesOnceInOrder) {
  std::vector<std::string> calls;
  g_Sounds = &calls;
  std::vector<ScriptObject*> sounds;
  // Sounds s0 to s63 fill slots 0 to 63. The last one, s64, finds no free slot and takes slot 63
  // from s63.
  for (int i = 0; i < 65; ++i) {
    ScriptObject* sound = ObjectWithMethod("onSoundComplete", &OnSoundComplete);
    sound->SetStringMember("tag", ("s" + std::to_string(i)).c_str());
    P().AddCompletedSound(sound);
    sounds.push_back(sound);
  }
  EXPECT_EQ(P().CompletedSound(63), sounds[64]);
  // The count of 1 that remains is the test's own, from creating the object.
  EXPECT_EQ(sounds[63]->ScriptCount(), 1);  // the displaced slot's count went back
  P().DispatchSoundCompletions();
  ASSERT_EQ(calls.size(), 64u);
  // Slots 0 to 62 report s0 to s62 and slot 63 reports s64, which makes 64 calls; s63 is not
  // called at all.
  for (int i = 0; i < 63; ++i) EXPECT_EQ(calls[i], "s" + std::to_string(i));
  EXPECT_EQ(calls[63], "s64");
  EXPECT_EQ(P().CompletedSound(0), nullptr);
  // The first dispatch emptied the slots, so a second one adds no calls.
  P().DispatchSoundCompletions();
  EXPECT_EQ(calls.size(), 64u);
  EXPECT_EQ(P().StackDepth(), 0u);
  for (ScriptObject* s : sounds) s->Release();
  g_Sounds = nullptr;
}

TEST_F(WispPlayer, LevelsAreRemovedByNumberAndResetWithTheRoot) {
  EXPECT_TRUE(P().AddLevel(3, new MovieClip()));
  EXPECT_TRUE(P().AddLevel(5, new MovieClip()));
  auto* taken = new MovieClip();
  // A number already in use is refused and the clip stays with the caller, which is why the test
  // deletes it. The clips that were accepted are left to the player.
  EXPECT_FALSE(P().AddLevel(3, taken));
  delete taken;
  // Removing a level that does not exist leaves the others alone.
  P().RemoveLevel(7);
  EXPECT_NE(P().GetLevel(3), nullptr);
  P().RemoveLevel(3);
  EXPECT_EQ(P().GetLevel(3), nullptr);
  EXPECT_NE(P().GetLevel(5), nullptr);
  P().PushNumber(1);
  P().UnloadAll();
  EXPECT_EQ(P().GetLevel(5), nullptr);
  EXPECT_EQ(P().StackDepth(), 0u);
  // UnloadAll gives back the stack's storage as well as its values, so the capacity is 0 as at the
  // start.
  EXPECT_EQ(P().StackCapacity(), 0u);
}

TEST_F(WispPlayer, AResetStopsTheSoundsResetsTheInputAndDropsTheMoviesRegistrations) {
  ScriptObject* constructor = P().CreateObject();
  ScriptObject* listener = P().CreateObject();
  ASSERT_TRUE(P().RegisterClass("menuItem", constructor));
  ASSERT_TRUE(P().RegisterCallback("onMenu", listener));
  EXPECT_EQ(P().RegisteredClass("menuItem"), constructor);
  EXPECT_EQ(P().RegisteredCallbackCount("onMenu"), 1u);
  struct CountingInput : InputHandler {
    void Reset() override { ++resets; }
    u32 resets = 0;
  } input;
  P().SetInputManager(&input);
  // The count is read beforehand so that the check measures this reset alone, whatever stops came
  // earlier.
  const u32 stops = P().SoundManagerOf().Stops();
  P().UnloadAll();
  EXPECT_EQ(P().SoundManagerOf().Stops(), stops + 1);
  EXPECT_EQ(input.resets, 1u);
  // The handler is a local of this test, so the player must stop pointing at it before the test
  // ends.
  P().SetInputManager(nullptr);
  EXPECT_EQ(P().RegisteredClass("menuItem"), nullptr);
  EXPECT_EQ(P().RegisteredCallbackCount("onMenu"), 0u);
  const char* call[] = {"onMenu"};
  EXPECT_EQ(P().CallRegisteredCallbacks(1, call), 0) << "nothing registered is called";
  // Registrations start again afterwards.
  ASSERT_TRUE(P().RegisterClass("menuItem", constructor));
  EXPECT_EQ(P().RegisteredClass("menuItem"), constructor);
  // These drop the counts from CreateObject; the player manages its registrations apart from them.
  constructor->Release();
  listener->Release();
}

// A movie with one DoAction block of 12 bytes; its position in the movie.
std::vector<u8> MovieWithActions(u32& position) {
  MovieWriter writer;
  writer.Begin(Rect{0, 2000, 0, 2000}, 30 << 8, 1);
  writer.OpenTag(12, false);
  // Taken after the tag is opened, so it is the offset of the first action byte and not of the
  // tag's header.
  position = writer.Size();
  // The bytes count up from 1 so that a copied body can be recognised: index 0 holds 1 and index
  // 10 holds 11. The closing 0 makes 12 bytes.
  for (u8 b = 1; b <= 11; ++b) writer.U8(b);
  writer.U8(0);
  writer.CloseTag();
  writer.OpenTag(1, false);
  writer.CloseTag();
  return writer.Finish();
}

TEST_F(WispPlayer, AFunctionOfARemovedLevelRunsOnWithACopyOfItsBody) {
  u32 position = 0;
  const std::vector<u8> movie = MovieWithActions(position);
  auto* clip = new MovieClip();
  ASSERT_TRUE(clip->LoadFromMemory(movie.data(), static_cast<u32>(movie.size()), 1));
  ASSERT_TRUE(P().AddLevel(2, clip));
  // The body points into the data the clip holds, so it is good only while the level keeps that
  // data.
  const u8* body = clip->Data() + position;
  ScriptFunction* function = ScriptFunction::Create(&P());
  // Defined with no clip at hand: the level's data is found through the player.
  function->SetBody(body, 0, 12, nullptr, nullptr, nullptr, 0, &P());
  EXPECT_EQ(function->Body(), body);
  ASSERT_NE(function->Keeper(), nullptr);
  EXPECT_EQ(function->Keeper()->functionCount, 1);
  // A body running past the data is not taken.
  ScriptFunction* broken = ScriptFunction::Create(&P());
  // The length is that of the whole movie but the start is position bytes in, so the body would
  // end position bytes past the data. It is refused and stays null.
  broken->SetBody(body, 0, static_cast<s32>(movie.size()), nullptr, P().LevelData(2), nullptr, 0, &P());
  EXPECT_EQ(broken->Body(), nullptr);
  // Removing the level takes its data away, so the function must have copied its 12 bytes by the
  // time this returns. From here on neither body nor clip may be used.
  P().RemoveLevel(2);
  ASSERT_TRUE(function->IsPrivateCopy());
  EXPECT_EQ(function->Body()[0], 1);
  EXPECT_EQ(function->Body()[10], 11);
  EXPECT_EQ(function->Keeper(), nullptr);
  function->Release();
  broken->Release();
}

TEST_F(WispPlayer, ALevelLoadedAgainDetachesTheFunctionsOfItsOldData) {
  u32 position = 0;
  const std::vector<u8> movie = MovieWithActions(position);
  auto* clip = new MovieClip();
  ASSERT_TRUE(clip->LoadFromMemory(movie.data(), static_cast<u32>(movie.size()), 1));
  ASSERT_TRUE(P().AddLevel(4, clip));
  const u8* body = clip->Data() + position;
  ScriptFunction* function = ScriptFunction::Create(&P());
  function->SetBody(body, 0, 12, nullptr, nullptr, nullptr, 0, &P());
  ASSERT_EQ(function->Body(), body);
  ASSERT_EQ(function->RegisteredLength(), 12u);
  // With true as the second argument the level keeps its data, so the function goes on pointing
  // into it; with false, below, the same clip is returned but emptied.
  EXPECT_EQ(P().GetOrCreateLevel(4, true, false), clip) << "kept: nothing unloads";
  EXPECT_EQ(function->Body(), body);
  // Loading another movie into the level unloads the old data: the body is copied first.
  EXPECT_EQ(P().GetOrCreateLevel(4, false, false), clip);
  EXPECT_EQ(clip->Data(), nullptr);
  ASSERT_TRUE(function->IsPrivateCopy());
  EXPECT_EQ(function->Keeper(), nullptr);
  EXPECT_EQ(function->Body()[0], 1);
  EXPECT_EQ(function->Body()[10], 11);
  // The level's new data starts a keeper of its own.
  ASSERT_TRUE(clip->LoadFromMemory(movie.data(), static_cast<u32>(movie.size()), 1));
  ScriptFunction* again = ScriptFunction::Create(&P());
  again->SetBody(clip->Data() + position, 0, 12, nullptr, nullptr, nullptr, 0, &P());
  ASSERT_NE(again->Keeper(), nullptr);
  EXPECT_EQ(again->Keeper()->functionCount, 1);
  function->Release();
  again->Release();
}

TEST_F(WispPlayer, AMovieCutShortByABadTagStillDetachesItsFunctionsFromBorrowedBytes) {
  MovieWriter writer;
  writer.Begin(Rect{0, 2000, 0, 2000}, 30 << 8, 2);
  writer.OpenTag(12, false);
  const u32 position = writer.Size();
  for (u8 b = 1; b <= 11; ++b) writer.U8(b);
  writer.U8(0);
  writer.CloseTag();
  writer.OpenTag(1, false);
  writer.CloseTag();
  // A length field of 0x3F says that a 32-bit length follows. The value written next, 0x80000000,
  // is negative when read as signed.
  writer.U16((2 << 6) | 0x3F);  // a shape whose length reads as negative
  writer.U32(0x80000000u);
  std::vector<u8> movie = writer.Finish();
  auto* clip = new MovieClip();
  // Loaded with 0 here, where the tests above pass 1: the function's body is placed in the
  // caller's own vector, not in data reached through the clip.
  ASSERT_TRUE(clip->LoadFromMemory(movie.data(), static_cast<u32>(movie.size()), 0));
  ASSERT_TRUE(P().AddLevel(2, clip));
  ScriptFunction* function = ScriptFunction::Create(&P());
  function->SetBody(movie.data() + position, 0, 12, nullptr, nullptr, nullptr, 0, &P());
  ASSERT_EQ(function->Body(), movie.data() + position);
  // Looking for a label that does not exist makes the clip walk its tags until it meets the bad
  // one, which aborts it.
  EXPECT_EQ(clip->FindFrameLabel("none", 0), -1);
  ASSERT_TRUE(clip->Aborted());
  P().RemoveLevel(2);
  ASSERT_TRUE(function->IsPrivateCopy()) << "the caller's bytes may go now";
  EXPECT_EQ(function->Body()[10], 11);
  // Wiping the vector proves that the function reads its own copy: index 0 still gives 1.
  std::fill(movie.begin(), movie.end(), 0);
  EXPECT_EQ(function->Body()[0], 1);
  function->Release();
}

TEST_F(WispPlayer, ACallbackRunsUnlessThePlayerAbortedAndReleasesItsHolder) {
  static int runs = 0;
  static SecurityScope* seen = nullptr;
  // The statics are reset by hand so that the test also holds when it is repeated in one process.
  // Being static, they need no capture in the callback.
  runs = 0;
  auto callback = [](ScopedCallback& record, s32) {
    ++runs;
    seen = record.Host()->CurrentScope();
  };
  SecurityScope* holder = P().Security()->GetScope("http://games.example/menu.uef", 1, 1);
  ASSERT_NE(holder, nullptr);
  holder->AddRef();  // the test's own count
  ScopedCallback* first = ScopedCallback::Create(&P(), holder, callback);
  ScopedCallback* second = ScopedCallback::Create(&P(), holder, callback);
  // One count is the test's and one belongs to each of the two callbacks. Each Finish gives one
  // back, also when the callback is skipped, so 1 is left at the end.
  EXPECT_EQ(holder->RefCount(), 3);
  first->Finish(0);
  EXPECT_EQ(seen, holder) << "the callback ran in its holder";
  P().Abort();
  // The player has aborted, so this record finishes without running its callback and runs stays at
  // 1.
  second->Finish(0);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(holder->RefCount(), 1);
  SecurityScope::Release(holder);
}

}  // namespace
}  // namespace Wisp
