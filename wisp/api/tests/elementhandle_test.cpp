// Element handles and the host wrappers behind them: -27 from empty and orphaned handles,
// the property setters' scaling and ranges, blend modes by index, colour transforms, queued
// variables and frame jumps; the named wrapper table (one wrapper a name, freed entries
// reused, colliding names shared) and wrappers that wait for their object's placement.
#include "wisp/api/elementhandle.h"

#include <functional>

#include "wisp/api/hostwrapper.h"
#include "wisp/api/loadedmovie.h"
#include "wisp/api/playerhandleimpl.h"
#include "wisp/api/tests/moviefixture.h"
#include "wisp/core/movieclip.h"
#include "wisp/player/coreplayer.h"
#include "wisp/port/hostapi.h"
#include "wisp/port/hostresource.h"

namespace Wisp {
namespace {

using Testing::HandleTest;

// Adds one helper to HandleTest: it reads a property straight from the core, in the core's own
// units, so the tests can check what a setter stored without relying on the handle's getters.
class ElementHandleTest : public HandleTest {
 protected:
  // The core's number for a property of the element's clip.
  static double Property(PlayerHandle& handle, HostObjectWrapper* wrapper, s32 index) {
    // The status of the read is dropped. If nothing is written, -1 comes back, which matches none
    // of the values the tests expect (50, 100, 200).
    double out = -1;
    MovieClip* clip = wrapper && wrapper->Object() ? wrapper->Object()->OwnClip() : nullptr;
    Core::GetClipProperty(handle.Impl()->movie->Core(), clip, index, out);
    return out;
  }
};

// Every operation of the handle, answering its code.
std::vector<std::pair<const char*, std::function<ResultCode(ElementHandle&)>>> AllOperations() {
  double a = 0, b = 0;
  u8 flag = 0;
  // Static, so the lambda for SetColorTransform can use it without a capture and it outlives this
  // function. Four add terms of 0 come first, then four multipliers of 1.
  static const f32 terms[8] = {0, 0, 0, 0, 1, 1, 1, 1};
  // Turns a call with a result argument into one that takes only the handle. Each run starts from
  // its own kResultOk, so a code from an earlier operation can't leak into the next, and the code
  // is returned by value before the local goes away.
  auto wrap = [](auto call) { return [call](ElementHandle& e) { ResultCode r = kResultOk; return call(e, r); }; };
  return {
      {"GetPosition", wrap([&](ElementHandle& e, ResultCode& r) { return e.GetPosition(r, a, b); })},
      {"GetScale", wrap([&](ElementHandle& e, ResultCode& r) { return e.GetScale(r, a, b); })},
      {"GetSize", wrap([&](ElementHandle& e, ResultCode& r) { return e.GetSize(r, a, b); })},
      {"GetVisible", wrap([&](ElementHandle& e, ResultCode& r) { return e.GetVisible(r, flag); })},
      {"SetX", wrap([](ElementHandle& e, ResultCode& r) { return e.SetX(r, 1); })},
      {"SetY", wrap([](ElementHandle& e, ResultCode& r) { return e.SetY(r, 1); })},
      {"SetPosition", wrap([](ElementHandle& e, ResultCode& r) { return e.SetPosition(r, 1, 2); })},
      {"SetXScale", wrap([](ElementHandle& e, ResultCode& r) { return e.SetXScale(r, 1); })},
      {"SetYScale", wrap([](ElementHandle& e, ResultCode& r) { return e.SetYScale(r, 1); })},
      {"SetScale", wrap([](ElementHandle& e, ResultCode& r) { return e.SetScale(r, 1, 1); })},
      {"SetWidth", wrap([](ElementHandle& e, ResultCode& r) { return e.SetWidth(r, 1); })},
      {"SetHeight", wrap([](ElementHandle& e, ResultCode& r) { return e.SetHeight(r, 1); })},
      {"SetSize", wrap([](ElementHandle& e, ResultCode& r) { return e.SetSize(r, 1, 1); })},
      {"SetRotation", wrap([](ElementHandle& e, ResultCode& r) { return e.SetRotation(r, 1); })},
      {"SetAlpha", wrap([](ElementHandle& e, ResultCode& r) { return e.SetAlpha(r, 0.5); })},
      {"SetVisible", wrap([](ElementHandle& e, ResultCode& r) { return e.SetVisible(r, 1); })},
      {"SetBlendMode", wrap([](ElementHandle& e, ResultCode& r) { return e.SetBlendMode(r, 1); })},
      {"SetColorTransform", wrap([](ElementHandle& e, ResultCode& r) { return e.SetColorTransform(r, terms); })},
      {"SetText", wrap([](ElementHandle& e, ResultCode& r) { return e.SetText(r, u"x"); })},
      {"SetVariableString", wrap([](ElementHandle& e, ResultCode& r) { return e.SetVariableString(r, u"v", u"x", 0); })},
      {"SetVariableNumber", wrap([](ElementHandle& e, ResultCode& r) { return e.SetVariableNumber(r, u"v", 1, 0); })},
      {"SetVariableBoolean", wrap([](ElementHandle& e, ResultCode& r) { return e.SetVariableBoolean(r, u"v", 1, 0); })},
      {"GotoFrame", wrap([](ElementHandle& e, ResultCode& r) { return e.GotoFrame(r, 1, false); })},
      {"GotoFrameLabel", wrap([](ElementHandle& e, ResultCode& r) { return e.GotoFrameLabel(r, "second", false); })},
  };
}

// Covers four ways to have no element: a default handle, no player, an empty path, and a handle
// that worked until its movie was unloaded. The player handle itself stays alive, so the last case
// depends on the movie alone.
TEST_F(ElementHandleTest, EmptyAndOrphanedHandlesAnswerMinus27FromEveryOperation) {
  PlayerHandle handle;
  ASSERT_EQ(Load(handle), kResultOk);
  ElementHandle empty;
  ElementHandle noPlayer(nullptr, u"_level0.menu");
  ElementHandle noPath(&handle, u"");
  ElementHandle valid(&handle, u"_level0.menu");
  // Checked before the unload, so that the failures below come from the missing movie and not from
  // a path that never resolved.
  ASSERT_TRUE(valid.IsValid());
  ResultCode r;
  ASSERT_EQ(handle.UnloadMovie(r), kResultOk);
  for (ElementHandle* element : {&empty, &noPlayer, &noPath, &valid}) {
    EXPECT_FALSE(element->IsValid());
    EXPECT_EQ(element->GetPlayerHandle(), nullptr);
    // The missing element has to be noticed before any other check. SetText shows this: on a live
    // sprite it answers kResultNotTextField, but here it must answer kResultElementGone like the
    // rest.
    for (auto& [name, operation] : AllOperations()) EXPECT_EQ(operation(*element), kResultElementGone) << name;
  }
  // A handle without a wrapper has no path to give and answers null. The orphaned one still holds
  // its wrapper, and the name is stored there.
  EXPECT_EQ(empty.GetPath(), nullptr);
  EXPECT_EQ(noPath.GetPath(), nullptr);
  EXPECT_EQ(std::u16string(valid.GetPath()), u"_level0.menu") << "the wrapper outlives the movie";
}

// Runs each setter on a live two-frame sprite and reads the result back by another route where
// there is one: core properties, the display object's fields or the player's variables. The steps
// share one clip, so later ones start from the state earlier ones left.
TEST_F(ElementHandleTest, SettersScaleCheckAndReachTheClip) {
  PlayerHandle handle;
  ASSERT_EQ(Load(handle), kResultOk);
  ElementHandle menu(&handle, u"_level0.menu");
  ASSERT_TRUE(menu.IsValid());
  EXPECT_EQ(menu.GetPlayerHandle(), &handle);
  // A raw pointer is enough here because menu holds a use of the wrapper until the test ends.
  HostObjectWrapper* wrapper = menu.Wrapper();
  ResultCode r;
  // Alpha: 0..1 times 100 into property 6.
  EXPECT_EQ(menu.SetAlpha(r, 1.0), kResultOk);
  EXPECT_DOUBLE_EQ(Property(handle, wrapper, 6), 100);
  // The upper bound itself is allowed: 1.0 passed above, while 1.01 and the slightly negative
  // value are refused as bad arguments.
  EXPECT_EQ(menu.SetAlpha(r, 1.01), kResultBadArgument);
  EXPECT_EQ(menu.SetAlpha(r, -0.01), kResultBadArgument);
  // Scale: 1.0 is 100 %, read back as fractions.
  EXPECT_EQ(menu.SetScale(r, 0.5, 2), kResultOk);
  // Properties 2 and 3 hold percentages: 0.5 becomes 50 and 2 becomes 200. Unlike alpha, a scale
  // above 1 is accepted. GetScale divides again, so 200 comes back as 2.0.
  EXPECT_DOUBLE_EQ(Property(handle, wrapper, 2), 50);
  EXPECT_DOUBLE_EQ(Property(handle, wrapper, 3), 200);
  double x = 0, y = 0;
  EXPECT_EQ(menu.GetScale(r, x, y), kResultOk);
  EXPECT_DOUBLE_EQ(x, 0.5);
  EXPECT_DOUBLE_EQ(y, 2.0);
  EXPECT_EQ(menu.SetPosition(r, 12, 34), kResultOk);
  EXPECT_EQ(menu.GetPosition(r, x, y), kResultOk);
  EXPECT_DOUBLE_EQ(x, 12);
  EXPECT_DOUBLE_EQ(y, 34);
  // Visibility.
  u8 visible = 7;
  EXPECT_EQ(menu.SetVisible(r, 0), kResultOk);
  // The variable starts at 7, which is neither visibility value, so reading 0 proves that the
  // getter wrote it.
  EXPECT_EQ(menu.GetVisible(r, visible), kResultOk);
  EXPECT_EQ(visible, 0);
  // Blend modes by index.
  EXPECT_EQ(menu.SetBlendMode(r, 14), kResultBadArgument);
  // The index is turned into a mode name: 8 is read back from property 23 as "add". The refused 14
  // before it must not count as a mode.
  EXPECT_EQ(menu.SetBlendMode(r, 8), kResultOk);
  Value mode;
  CorePlayer* player = handle.Impl()->movie->Player();
  ASSERT_TRUE(player->GetClipProperty(wrapper->Object()->OwnClip(), 23, mode));
  EXPECT_STREQ(mode.GetStringText(), "add");
  // The value has to be given back through the player's context, and only after its text has been
  // compared.
  mode.Release(player->GetContext());
  // The colour transform: add terms times 255, multipliers times 256, truncated.
  const f32 terms[8] = {0.2f, 0, 0, -1.0f, 1, 0.5f, 0.999f, 0.25f};
  // The array runs red, green, blue, alpha for the add terms and then again for the multipliers.
  // So 0.2 * 255 = 51 for red and -1 * 255 = -255 for alpha; 0.5 * 256 = 128, 0.25 * 256 = 64, and
  // 0.999 * 256 = 255.74, which is cut to 255 and not rounded to 256.
  EXPECT_EQ(menu.SetColorTransform(r, terms), kResultOk);
  const ColorTransform& color = wrapper->Object()->transform.color;
  EXPECT_EQ(color.channels[ColorTransform::kRed].add, 51);
  EXPECT_EQ(color.channels[ColorTransform::kAlpha].add, -255);
  EXPECT_EQ(color.channels[ColorTransform::kGreen].multiplier, 128);
  EXPECT_EQ(color.channels[ColorTransform::kBlue].multiplier, 255);
  EXPECT_EQ(color.channels[ColorTransform::kAlpha].multiplier, 64);
  // Looked at after several setters have run, so this shows that the flag is set by now, not which
  // of them set it.
  EXPECT_NE(wrapper->Object()->flags & DisplayObject::kScriptPlaced, 0);
  // Text only on text fields.
  EXPECT_EQ(menu.SetText(r, u"hello"), kResultNotTextField);
  // Frames of the sprite (two): 1-based, within the count.
  EXPECT_EQ(menu.GotoFrame(r, 0, false), kResultFailed);
  EXPECT_EQ(menu.GotoFrame(r, 3, false), kResultFailed);
  EXPECT_EQ(menu.GotoFrame(r, 2, false), kResultOk);
  // The handle counts frames from 1 and the clip from 0, so frame 2 reads as 1 here.
  EXPECT_EQ(wrapper->Object()->OwnClip()->CurrentFrame(), 1);
  // Back to the first frame, so that the jump by label has to move the clip. Without this step
  // CurrentFrame would already be 1 and the check after the label would pass with no jump at all.
  EXPECT_EQ(menu.GotoFrame(r, 1, false), kResultOk);
  EXPECT_EQ(menu.GotoFrameLabel(r, "second", false), kResultOk);
  EXPECT_EQ(wrapper->Object()->OwnClip()->CurrentFrame(), 1);
  EXPECT_EQ(menu.GotoFrameLabel(r, "nowhere", false), kResultFailed);
  // Variables are queued and set by the tick that follows.
  EXPECT_GE(menu.SetVariableNumber(r, u"count", 3, 0), kResultOk);
  EXPECT_GE(menu.SetVariableString(r, u"label", u"three", 1), kResultOk);
  double count = 0;
  // GetVariableNumber answers 0 when the variable was found. The test runs no tick of its own
  // between setting and reading, so both values must be in place by now.
  EXPECT_EQ(Core::GetVariableNumber(handle.Impl()->movie->Core(), u"count", count, wrapper->Object()->OwnClip()), 0);
  EXPECT_DOUBLE_EQ(count, 3);
  // The text is a copy that belongs to the caller and has to go back through MemFree. The
  // assertion before the comparison stops the test on a null pointer.
  char* label = player->GetVariableText(wrapper->Object()->OwnClip(), "label");
  ASSERT_NE(label, nullptr);
  EXPECT_STREQ(label, "three");
  MemFree(label);
}

// Follows one table through its life: sharing by name, entries that go away with unplaced names,
// colliding hashes, and a held wrapper whose object leaves and comes back. Later counts depend on
// the wrappers the earlier blocks left behind, so the blocks can't be reordered freely.
TEST_F(ElementHandleTest, NamedWrappersAreSharedReusedAndWaitForTheirObject) {
  PlayerHandle handle;
  ASSERT_EQ(Load(handle), kResultOk);
  PlayerHandleImpl* impl = handle.Impl();
  HostWrapperTable& table = impl->wrappers;
  {
    ElementHandle first(&handle, u"_level0.menu");
    ElementHandle second(&handle, u"_level0.menu");
    EXPECT_EQ(first.Wrapper(), second.Wrapper());
    // Each handle counts as one use, and so does a copy: two handles on the same path give 2, and
    // the copy below makes it 3.
    EXPECT_EQ(first.Wrapper()->UseCount(), 2u);
    ElementHandle copy(first);
    EXPECT_EQ(copy.Wrapper()->UseCount(), 3u);
  }
  // The wrapper stays while its object is on the stage; an unplaced name frees its entry.
  EXPECT_NE(table.FindHash(HostWrapperTable::Hash(u"_level0.menu", 12)), nullptr);
  {
    ElementHandle other(&handle, u"_level0.other");
    EXPECT_FALSE(other.IsValid());
    // A name that resolves to nothing still gets an entry while a handle holds it: one for "menu",
    // kept by its placed object, and one for "other".
    EXPECT_EQ(table.EntryCount(), 2u);
  }
  EXPECT_EQ(table.FindHash(HostWrapperTable::Hash(u"_level0.other", 13)), nullptr);
  {
    ElementHandle again(&handle, u"_level0.again");
    EXPECT_EQ(table.EntryCount(), 2u) << "the freed entry is taken again";
  }
  // Names whose hashes collide share one wrapper.
  EXPECT_EQ(HostWrapperTable::Hash(u"w58979127", 9), HostWrapperTable::Hash(u"w104200000", 10));
  {
    ElementHandle a(&handle, u"w58979127");
    ElementHandle b(&handle, u"w104200000");
    EXPECT_EQ(a.Wrapper(), b.Wrapper());
    // Lookup goes by hash alone, so the name that came first stays: the handle made with the
    // second name reports the first one's path.
    EXPECT_EQ(std::u16string(b.GetPath()), u"w58979127");
  }
  // Level 0 leaves frame 1 for frame 2, which removes "menu": a held wrapper survives.
  ElementHandle root(&handle, u"_level0");
  ElementHandle menu(&handle, u"_level0.menu");
  // Kept for comparison: after the object has gone and come back, the handle must still sit on
  // this same wrapper.
  HostObjectWrapper* wrapper = menu.Wrapper();
  ResultCode r;
  ASSERT_EQ(root.GotoFrame(r, 2, false), kResultOk);
  // The wrapper loses its object but not its place, because menu still holds a use. Until a new
  // object turns up, the handle answers like an orphaned one.
  EXPECT_EQ(wrapper->Object(), nullptr);
  EXPECT_FALSE(menu.IsValid());
  EXPECT_EQ(menu.SetX(r, 1), kResultElementGone);
  // Frame 3 places "menu" again: the waiting wrapper is attached to the new object.
  ASSERT_EQ(root.GotoFrame(r, 3, false), kResultOk);
  ASSERT_TRUE(menu.IsValid());
  EXPECT_EQ(menu.Wrapper(), wrapper);
  // The link runs both ways: the wrapper points to the new object, and the object's named slot
  // points back to the wrapper.
  EXPECT_EQ(wrapper->Object()->holders[HostObjectWrapper::kNamedRole], wrapper);
  EXPECT_EQ(menu.SetX(r, 5), kResultOk);
}

// Checks the wrapper's two callback slots, called directly and then by a real frame update, and
// finally that a clip value leads to the same named wrapper.
TEST_F(ElementHandleTest, WrapperCallbacksGetAnElementHandleOnTheWrapper) {
  PlayerHandle handle;
  ASSERT_EQ(Load(handle), kResultOk);
  ElementHandle menu(&handle, u"_level0.menu");
  HostObjectWrapper* wrapper = menu.Wrapper();
  // Statics, because the callbacks below capture nothing and can still reach them. They outlive a
  // single run of the test, hence the reset before use.
  static HostObjectWrapper* s_Seen;
  static u32 s_Uses;
  s_Seen = nullptr;
  EXPECT_FALSE(wrapper->HasCallback(0));
  wrapper->SetCallback(1, [](ElementHandle& element) {
    s_Seen = element.Wrapper();
    s_Uses = s_Seen->UseCount();
  });
  // Only slot 1 was filled, so slot 0 still answers no, and so does the number 2.
  EXPECT_FALSE(wrapper->HasCallback(0));
  EXPECT_TRUE(wrapper->HasCallback(1));
  EXPECT_FALSE(wrapper->HasCallback(2));
  wrapper->InvokeCallback(1);
  EXPECT_EQ(s_Seen, wrapper);
  // One use is held by menu and one by the handle passed to the callback. The second ends with the
  // call, so the count is back at 1 right after it.
  EXPECT_EQ(s_Uses, 2u) << "the callback's handle holds a use";
  EXPECT_EQ(wrapper->UseCount(), 1u);
  // The frame update's render walk calls callback 0 on reaching the object, 1 on leaving it.
  static std::vector<u32> s_Points;
  s_Points.clear();
  wrapper->SetCallback(0, [](ElementHandle&) { s_Points.push_back(0); });
  // Replaces the callback set in slot 1 above, so s_Seen is no longer written and only the order
  // of the two points is recorded.
  wrapper->SetCallback(1, [](ElementHandle&) { s_Points.push_back(1); });
  ResultCode r;
  handle.Update(r);
  // Exact equality: one update calls each callback once, 0 before 1.
  EXPECT_EQ(s_Points, (std::vector<u32>{0, 1}));
  // A clip value's wrapper: the named one when the object has it, else one made directly.
  LoadedMovie& movie = *handle.Impl()->movie;
  CorePlayer* player = movie.Player();
  Value clip;
  ASSERT_TRUE(player->GetVariableByName(&player->Level0(), "menu", clip, nullptr, 0));
  // The holder is used after clip has been released, so it must keep the value alive by itself.
  const ValueHolder value(movie.Core(), player->GetContext(), clip);
  clip.Release(player->GetContext());
  EXPECT_EQ(Core::HolderGetClip(&value), wrapper->Object());
  EXPECT_EQ(movie.WrapperOfValue(value), wrapper);
}

// Drives the hook by hand, without a render walk, to show that it picks the callback by phase
// number and tolerates a missing wrapper.
TEST_F(ElementHandleTest, ThePortingLayersDisplayObjectHookRunsOnlyACallbackOfItsPhase) {
  PlayerHandle handle;
  ASSERT_EQ(Load(handle), kResultOk);
  MovieHost* host = &handle.Impl()->movie->Host();
  ElementHandle menu(&handle, u"_level0.menu");
  HostObjectWrapper* wrapper = menu.Wrapper();
  ASSERT_NE(wrapper, nullptr);
  EXPECT_EQ(HostApi::GetWrappedClip(wrapper), wrapper->Object()->clip);
  // Needed beside the line above, which would also hold if both sides were null.
  EXPECT_NE(HostApi::GetWrappedClip(wrapper), nullptr);
  EXPECT_EQ(HostApi::GetWrappedClip(nullptr), nullptr);
  static std::vector<u32> s_Calls;
  s_Calls.clear();
  wrapper->SetCallback(1, [](ElementHandle&) { s_Calls.push_back(1); });
  // Phases 0, 1 and 2 and then a null wrapper make four calls, of which only phase 1 on the real
  // wrapper may reach the callback.
  for (u32 phase : {0u, 1u, 2u}) HostApi::CallDisplayObjectHook(host, wrapper, phase);
  HostApi::CallDisplayObjectHook(host, nullptr, 1);
  EXPECT_EQ(s_Calls, (std::vector<u32>{1})) << "phase 0 has no callback, 2 is no phase";
}

// No handle on the name "menu" exists in this test, so the clip has no named wrapper to find and
// gets one in the direct slot of its object.
TEST_F(ElementHandleTest, AClipValueGetsADirectWrapperMadeOnDemand) {
  PlayerHandle handle;
  ASSERT_EQ(Load(handle), kResultOk);
  LoadedMovie& movie = *handle.Impl()->movie;
  CorePlayer* player = movie.Player();
  Value clip;
  ASSERT_TRUE(player->GetVariableByName(&player->Level0(), "menu", clip, nullptr, 0));
  const ValueHolder value(movie.Core(), player->GetContext(), clip);
  clip.Release(player->GetContext());
  HostObjectWrapper* wrapper = movie.WrapperOfValue(value);
  ASSERT_NE(wrapper, nullptr);
  EXPECT_EQ(wrapper->Name().Length(), 0u) << "unnamed";
  EXPECT_EQ(wrapper->Object()->holders[HostObjectWrapper::kDirectRole], wrapper);
  EXPECT_EQ(movie.WrapperOfValue(value), wrapper) << "made once";
  // Has to be checked before the handle on "_level0" is made further down, since that one adds an
  // entry to the named table.
  EXPECT_EQ(handle.Impl()->wrappers.EntryCount(), 0u) << "not in the named table";
  {
    // A handle can be built on a wrapper without any path, and setters work through it. Its use
    // ends with the block, leaving the wrapper to its object alone.
    ElementHandle element(wrapper);
    ResultCode r;
    EXPECT_EQ(element.SetX(r, 7), kResultOk);
  }
  // Leaving frame 1 removes "menu": the unused wrapper goes with it.
  ElementHandle root(&handle, u"_level0");
  ResultCode r;
  // The wrapper pointer must not be touched after this jump.
  EXPECT_EQ(root.GotoFrame(r, 2, false), kResultOk);
}

// Walks through the calls the porting layer offers, in one movie that stays on its first frame, so
// the raw pointers to root and menu hold throughout. The sections build on each other: bindings
// and use counts left by one are the starting point of the next.
TEST_F(ElementHandleTest, ThePortingLayersHostElementCallsBindRetainAndDetachWrappers) {
  PlayerHandle handle;
  ASSERT_EQ(Load(handle), kResultOk);
  PlayerHandleImpl* impl = handle.Impl();
  MovieHost* host = &impl->movie->Host();
  CorePlayer* player = impl->movie->Player();
  MovieClip* root = &player->Level0();
  MovieClip* menu = player->FindClipFrom(root, "menu");
  ASSERT_NE(menu, nullptr);
  ASSERT_NE(menu->Object(), nullptr);
  ASSERT_NE(root->Object(), nullptr);
  const u32 hash = HostWrapperTable::Hash(u"video", 5);

  HostApi::BindHostElement(host, menu, u"video");
  // Binding answers nothing, so the wrapper is fetched from the table by the hash of its name. The
  // lookup creates nothing, which lets the later null checks stand for "freed".
  HostObjectWrapper* element = impl->wrappers.FindHash(hash);
  ASSERT_NE(element, nullptr);
  EXPECT_EQ(element->Object(), menu->Object());
  EXPECT_EQ(std::u16string(HostApi::GetWrapperName(element)), u"video");
  // Bound again elsewhere: the clip it had loses it.
  HostApi::BindHostElement(host, root, u"video");
  EXPECT_EQ(impl->wrappers.FindHash(hash), element) << "one element a name";
  EXPECT_EQ(element->Object(), root->Object());
  // Moving the name also clears the old clip's slot, so that object keeps no pointer to a wrapper
  // that now belongs elsewhere.
  EXPECT_EQ(menu->Object()->holders[HostObjectWrapper::kNamedRole], nullptr);

  // A second element bound to the same clip displaces the first, which forgets the clip.
  HostApi::RetainWrapper(element);
  HostApi::BindHostElement(host, root, u"overlay");
  HostObjectWrapper* overlay = impl->wrappers.FindHash(HostWrapperTable::Hash(u"overlay", 7));
  ASSERT_NE(overlay, nullptr);
  EXPECT_EQ(root->Object()->holders[HostObjectWrapper::kNamedRole], overlay);
  EXPECT_EQ(element->Object(), nullptr);
  HostApi::DetachHostElement(overlay);  // unused: freed
  EXPECT_EQ(impl->wrappers.FindHash(HostWrapperTable::Hash(u"overlay", 7)), nullptr);
  // Bound again before the release on purpose: the wrapper has an object when its last use ends,
  // so it stays, and the next line may read it.
  HostApi::BindHostElement(host, root, u"video");
  HostApi::ReleaseWrapper(element);
  ASSERT_EQ(element->Object(), root->Object());

  // Detached while in use it stays; the last release frees it and its table entry.
  HostApi::RetainWrapper(element);
  HostApi::DetachHostElement(element);
  EXPECT_EQ(element->Object(), nullptr);
  EXPECT_EQ(root->Object()->holders[HostObjectWrapper::kNamedRole], nullptr);
  // Detaching cuts the links between wrapper and object in both directions but leaves the table
  // entry, which lasts as long as the use does.
  EXPECT_EQ(impl->wrappers.FindHash(hash), element);
  HostApi::ReleaseWrapper(element);
  EXPECT_EQ(impl->wrappers.FindHash(hash), nullptr);
  HostApi::BindHostElement(nullptr, menu, u"video");
  EXPECT_EQ(impl->wrappers.FindHash(hash), nullptr) << "no host, nothing made";

  // A wrapper made for the clip directly is unnamed and held by the object in the other role.
  HostObjectWrapper* unnamed = HostApi::WrapDisplayObject(host, menu);
  ASSERT_NE(unnamed, nullptr);
  EXPECT_EQ(menu->Object()->holders[HostObjectWrapper::kDirectRole], unnamed);
  // An unnamed wrapper has an empty name, while no wrapper at all gives null; callers can tell the
  // two apart.
  EXPECT_EQ(std::u16string(HostApi::GetWrapperName(unnamed)), u"");
  EXPECT_EQ(HostApi::GetWrapperName(nullptr), nullptr);
  EXPECT_EQ(HostApi::WrapDisplayObject(nullptr, menu), nullptr);
  HostApi::DetachWrapper(unnamed);  // unused: freed
  // Freeing the wrapper clears the object's slot too, so the object isn't left with a pointer to
  // freed memory.
  EXPECT_EQ(menu->Object()->holders[HostObjectWrapper::kDirectRole], nullptr);

  // Named events: one counted record a name, a count for each caller.
  NamedToken* first = HostApi::AcquireNamedEvent(host, "onPause");
  NamedToken* second = HostApi::AcquireNamedEvent(host, "onPause");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  // Two calls make 2, so each caller has to release its own count, as the next lines do.
  EXPECT_EQ(first->RefCount(), 2);
  first->Release();
  second->Release();
  EXPECT_EQ(HostApi::AcquireNamedEvent(host, nullptr), nullptr);

  // Movie loads need a record with a movie and a URL.
  EXPECT_FALSE(HostApi::RequestMovieLoad(nullptr, u"a.swf", menu));
  EXPECT_FALSE(HostApi::RequestMovieLoad(host, nullptr, menu));
  HostApi::CancelMovieLoads(host, menu);
  EXPECT_EQ(impl->movie->Loads().PendingCount(), 0u);

  // Resource owners: linking gives both owners an entry in the movie's load manager;
  // releasing one drops it.
  int owner = 0, dependent = 0;
  EXPECT_FALSE(HostApi::OwnerHasResources(host, &owner));
  // The owners are known only by their addresses here, so two plain integers are enough to stand
  // for them.
  HostApi::LinkResourceOwners(host, &owner, &dependent);
  EXPECT_TRUE(HostApi::OwnerHasResources(host, &owner));
  EXPECT_TRUE(HostApi::OwnerHasResources(host, &dependent));
  HostApi::ReleaseOwnerResources(host, &owner);
  EXPECT_FALSE(HostApi::OwnerHasResources(host, &owner));
  EXPECT_FALSE(HostApi::OwnerHasResources(nullptr, &dependent));
  // Also given back, because the manager knows it by the address of a local that ends with this
  // test.
  HostApi::ReleaseOwnerResources(host, &dependent);
}

// A queued assignment must keep its target without keeping the clip on stage. It does this by
// holding a use of the clip's direct wrapper, made on demand, until the tick applies or drops the
// record.
TEST_F(ElementHandleTest, AQueuedAssignmentHoldsItsClipsWrapperUntilThePass) {
  PlayerHandle handle;
  ASSERT_EQ(Load(handle), kResultOk);
  LoadedMovie& movie = *handle.Impl()->movie;
  CorePlayer* player = movie.Player();
  MovieClip* menu = player->FindClipFrom(&player->Level0(), "menu");
  ASSERT_TRUE(menu && menu->Object());
  ASSERT_TRUE(Core::QueueSetNumber(movie.Core(), u"queued", 4, false, menu));
  auto* wrapper = static_cast<HostObjectWrapper*>(menu->Object()->holders[HostObjectWrapper::kDirectRole]);
  ASSERT_NE(wrapper, nullptr) << "the clip got a wrapper to be held by";
  EXPECT_EQ(wrapper->UseCount(), 1u);
  movie.TimedTick(0, false, 1);
  // The record gave up its use when the pass applied it. The wrapper itself stays, since its clip
  // is still placed, and the second half of the test uses it again.
  EXPECT_EQ(wrapper->UseCount(), 0u);
  double queued = 0;
  EXPECT_EQ(Core::GetVariableNumber(movie.Core(), u"queued", queued, menu), 0);
  EXPECT_DOUBLE_EQ(queued, 4);

  // Queued again, then the clip leaves the stage before the pass: the record outlives the
  // wrapper's object, sets nothing, and the wrapper goes with the record.
  ASSERT_TRUE(Core::QueueSetNumber(movie.Core(), u"late", 5, false, menu));
  EXPECT_EQ(wrapper->UseCount(), 1u);
  ResultCode r;
  ElementHandle root(&handle, u"_level0");
  EXPECT_EQ(root.GotoFrame(r, 2, false), kResultOk);
  // The wrapper's last use ends in this pass, so neither it nor the removed clip may be read
  // afterwards; the final check asks with a null clip instead.
  movie.TimedTick(0, false, 1);
  double late = 0;
  EXPECT_EQ(Core::GetVariableNumber(movie.Core(), u"late", late, nullptr), 1) << "not set on level 0 either";
}

}  // namespace
}  // namespace Wisp
