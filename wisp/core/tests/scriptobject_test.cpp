/*
 * Checks script objects through direct calls on them: member storage and flags, watches and
 * accessors, clip event masks and text variable notes, Array lengths and elements, and the ways
 * objects go, by count, by collection or with the core. The fixture starts a core whose call hook
 * runs a callee's native handler at once, so watches and accessors call back into the test in the
 * middle of a store. Those handlers write what they saw to the log behind g_Calls, which points at
 * the fixture's record between SetUp and TearDown. Objects and values are counted by hand: what a
 * test creates or fills it must release, except where a cycle is left for the core's teardown to
 * free.
 */
#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "wisp/core/displayobject.h"
#include "wisp/core/movieclip.h"
#include "wisp/core/scriptcore.h"
#include "wisp/core/scriptfunction.h"
#include "wisp/core/scriptobject.h"
#include "wisp/runtime/memory.h"
#include "wisp/runtime/tests/toolhooks.h"

namespace Wisp {
namespace {

// The call hook of the tests: a function object's native handler runs the call.
bool CallNative(ScriptCore* core, ScriptObject* thisObject, const Value& function, Value* arguments, u32 count,
                Value& result, void*) {
  ScriptObject* callee = function.AsObject();
  // A value that names no object, or an object without a handler, is not called; false reports
  // that and the result stays as it was.
  if (!callee || !callee->GetNativeHandler()) return false;
  // The handler takes the callee before the this object, the reverse of the hook's own order.
  callee->GetNativeHandler()(core, callee, thisObject, arguments, count, result);
  return true;
}

struct Calls {
  std::vector<std::string> log;
  // Values from 0 up replace the stored value, so a test cannot ask for a negative one.
  s32 replacement = -1;  // a watch answers this number when set, else the new value
};
// The handlers get no user pointer, so they find the running test's record here.
Calls* g_Calls = nullptr;

// The arguments are the member's name, the old value and the new value, followed by one that is
// only counted: a store of 2 over 1 logs "watch x 1->2 n4". The result is what the member will
// hold, so the handler must pass the new value on when it has nothing to replace it with.
void WatchHandler(ScriptCore* core, ScriptObject*, ScriptObject*, Value* arguments, u32 count, Value& result) {
  g_Calls->log.push_back(std::string("watch ") + arguments[0].GetStringText() + " " +
                         std::to_string(arguments[1].GetInteger()) + "->" + std::to_string(arguments[2].GetInteger()) +
                         " n" + std::to_string(count));
  if (g_Calls->replacement >= 0)
    result.SetInteger(core->GetContext(), g_Calls->replacement);
  else
    result.Assign(core->GetContext(), arguments[2]);
}

void AccessorHandler(ScriptCore* core, ScriptObject* callee, ScriptObject*, Value* arguments, u32 count, Value& result) {
  // The user data tells the functions apart: one handler serves as getter and setter, and the data
  // word in the log shows which was called. A getter is called without arguments and a setter with
  // one; data 1 answers 101.
  const auto data = reinterpret_cast<Keel::uptr>(callee->GetUserData());
  g_Calls->log.push_back("accessor " + std::to_string(data) + " n" + std::to_string(count) +
                         (count ? " " + std::to_string(arguments[0].GetInteger()) : std::string()));
  result.SetInteger(core->GetContext(), 100 + static_cast<s32>(data));
}

// A watch that deletes the member it watches.
void DeletingWatch(ScriptCore* core, ScriptObject*, ScriptObject* thisObject, Value* arguments, u32, Value& result) {
  // Interned for the length of the call and released again, because the name is needed only to
  // delete the member while its store is still under way.
  InternedName* name = core->InternName(arguments[0].GetStringText());
  thisObject->DeleteMember(name);
  InternedName::Release(name);
  result.Assign(core->GetContext(), arguments[2]);
}

// A clip's script object: not counted, not listed; records the enter-frame and variable
// notes, and shows the display object given (none by default).
struct ClipObject : ScriptObject {
  using ScriptObject::ScriptObject;
  // Any non-null pointer marks the object as a clip's. This one is the script object itself, so it
  // must not be read as a DisplayObject.
  DisplayObject* AsMovieClip() override { return reinterpret_cast<DisplayObject*>(this); }
  DisplayObject* GetDisplayObject() override { return shown; }
  void NoteEnterFrame() override { ++enterFrameNotes; }
  bool NoteVariableChanged(InternedName* name, bool deleted) override {
    notes.push_back(std::string(deleted ? "deleted " : "written ") + name->GetText());
    // The answer decides whether the written member is flagged as a text variable; the note is
    // recorded either way.
    return bound;
  }
  int enterFrameNotes = 0;
  DisplayObject* shown = nullptr;
  std::vector<std::string> notes;
  bool bound = false;  // whether a text field shows its variables
};

class WispObjects : public Testing::ToolHooks {
 protected:
  void SetUp() override {
    ToolHooks::SetUp();
    // Set before any script function can be called, since the handlers use it without a null
    // check.
    g_Calls = &m_Calls;
    m_Core = std::make_unique<ScriptCore>(&m_Context);
    ASSERT_TRUE(m_Core->Start());
    m_Core->SetCallHook(&CallNative, nullptr);
  }
  void TearDown() override {
    for (InternedName* n : m_Held) InternedName::Release(n);
    m_Core.reset();
    g_Calls = nullptr;
    ToolHooks::TearDown();
  }

  Context* C() { return &m_Context; }
  InternedName* Name(const char* text) {
    // Interning gives one count per call, also for a text seen before, so the held list may name
    // the same entry several times and each is released once.
    InternedName* name = m_Core->InternName(text);
    m_Held.push_back(name);
    return name;
  }
  InternedName* Index(s32 i) {
    InternedName* name = m_Core->InternIndex(i);
    m_Held.push_back(name);
    return name;
  }
  Member* Set(ScriptObject* o, const char* text, s32 number, u32 flags = 0) {
    // Gives null when the store is refused or when a callback removed the member during it.
    Value v;
    v.SetInteger(C(), number);
    return o->SetMember(Name(text), v, false, flags, 1);
  }
  s32 Get(ScriptObject* o, const char* text) {
    // Looks at the object's own members and reads the stored value, so neither prototypes nor
    // getters take part. -999 means absent, so tests do not store it.
    Member* m = o->FindMember(Name(text));
    return m ? m->value.GetInteger() : -999;
  }
  // A function value with a native handler and a data word.
  Value Function(ScriptObject::NativeHandler handler, Keel::uptr data = 0) {
    ScriptObject* f = m_Core->CreateObject();
    f->SetNativeHandler(handler);
    f->SetUserData(reinterpret_cast<void*>(data));
    Value v;
    v.SetObject(C(), f);
    // The value took its own count, so after this it is the function's sole holder and the caller
    // must release it.
    f->Release();
    return v;
  }
  void Drop(ScriptObject* o) { o->Release(); }

  Context m_Context;
  Calls m_Calls;
  std::unique_ptr<ScriptCore> m_Core;
  std::vector<InternedName*> m_Held;  // names the test interned, released before the core
};

TEST_F(WispObjects, ObjectAndHandleBlocksWaitForReuseOnlyWhileTheContextKeepsThem) {
  Drop(m_Core->CreateObject());
  EXPECT_EQ(C()->SpareCount(sizeof(ScriptObject)), 0u) << "outside a keeping span blocks go back at once";
  Name("x");
  Name("p");
  // Counted after the names are interned, so that their blocks do not show up as a difference at
  // the end.
  const int live = Testing::g_LiveBlocks;

  C()->BeginKeepingSpares();
  ScriptObject* first = m_Core->CreateObject();
  const void* block = first;
  // Everything a call's activation object may collect: members, an accessor, a prototype,
  // a watch, its cached handle and an owned one.
  Set(first, "x", 1);
  Value getter = Function(&WatchHandler);
  first->AddProperty("p", getter, getter);
  ScriptObject* prototype = m_Core->CreateObject();
  Value proto;
  proto.InitObject(C(), prototype);
  Drop(prototype);
  first->SetProto(proto);
  first->Watch(Name("x"), getter, getter);
  // Making the handle and letting go of it leaves the object with a cached handle, one more thing
  // the reused block must not inherit.
  ScriptObjectHandle::Release(first->GetHandle());
  ScriptObjectHandle* owned = ScriptObjectHandle::Create(m_Core.get(), first);
  const void* handleBlock = owned;
  ScriptObjectHandle::Release(owned);
  // Drops the last count, so the object's block and those of its handles go to the spare lists
  // instead of the heap.
  Drop(first);
  proto.Release(C());
  getter.Release(C());
  EXPECT_GE(C()->SpareCount(sizeof(ScriptObject)), 1u);
  EXPECT_GE(C()->SpareCount(sizeof(ScriptObjectHandle)), 1u);

  // A reused block is a new object in every way: nothing of the old one is left.
  ScriptObject* second = nullptr;
  std::vector<ScriptObject*> made;
  // Takes blocks until the list is empty, because the prototype's and the getter's blocks wait
  // there too and the old one need not come first.
  while (C()->SpareCount(sizeof(ScriptObject))) {
    made.push_back(m_Core->CreateObject());
    if (made.back() == block) second = made.back();
  }
  ASSERT_NE(second, nullptr) << "the spare blocks are taken before the heap is asked";
  EXPECT_EQ(second->TableCount(), 0u);
  EXPECT_EQ(Get(second, "x"), -999);
  EXPECT_EQ(second->GetPrototype(), nullptr);
  EXPECT_EQ(second->Extension(), ObjectExtension::Empty());
  EXPECT_EQ(second->CachedHandle(), nullptr);
  // The first object had an accessor and a watch; the new one starts with the plain block mark
  // alone.
  EXPECT_EQ(second->State(), u32{ScriptObject::kPlainBlock}) << "no accessor marks are left";
  EXPECT_EQ(second->ScriptCount(), 1);
  EXPECT_EQ(second->KindCode(), 0u);
  EXPECT_EQ(m_Core->Objects().Head(), made.back()) << "listed first, as a new object";
  ScriptObjectHandle* again = nullptr;
  std::vector<ScriptObjectHandle*> handles;
  while (C()->SpareCount(sizeof(ScriptObjectHandle))) {
    handles.push_back(ScriptObjectHandle::Create(m_Core.get(), second));
    if (handles.back() == handleBlock) again = handles.back();
  }
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->count, 1);
  EXPECT_EQ(again->object, second);
  EXPECT_EQ(again->rangeStart, 0u);
  EXPECT_TRUE(again->owned);
  for (ScriptObjectHandle* h : handles) ScriptObjectHandle::Release(h);
  // Blocks of other sizes (a function object) never join the lists.
  ScriptFunction::Create(m_Core.get())->Release();
  // The loops above emptied the list, so a count here could only come from the function object
  // released just before.
  EXPECT_EQ(C()->SpareCount(sizeof(ScriptObject)), 0u);
  for (ScriptObject* o : made) Drop(o);
  EXPECT_GE(C()->SpareCount(sizeof(ScriptObject)), made.size());
  C()->EndKeepingSpares();
  EXPECT_EQ(C()->SpareCount(sizeof(ScriptObject)), 0u);
  EXPECT_EQ(C()->SpareCount(sizeof(ScriptObjectHandle)), 0u);
  // The names were counted in from the start and the rest was given back, so the number must match
  // exactly.
  EXPECT_EQ(Testing::g_LiveBlocks, live) << "the span's end gives every spare back";
}

TEST_F(WispObjects, ReadOnlyMembersAndDeletion) {
  ScriptObject* o = m_Core->CreateObject();
  ASSERT_NE(Set(o, "fixed", 1, ScriptObject::kReadOnly | ScriptObject::kPermanent), nullptr);
  EXPECT_EQ(Set(o, "fixed", 2), nullptr) << "a read-only member refuses a plain write";
  EXPECT_EQ(Get(o, "fixed"), 1);
  // This flag lets the one write through but does not lift the protection: the member is still
  // permanent when the deletion below is tried.
  EXPECT_NE(Set(o, "fixed", 3, ScriptObject::kWriteReadOnly), nullptr);
  EXPECT_EQ(Get(o, "fixed"), 3);
  EXPECT_FALSE(o->DeleteMember(Name("fixed"))) << "flag 0x2 keeps it";
  EXPECT_FALSE(o->DeleteMember(Name("absent")));

  Set(o, "__resolve", 5);
  // The object keeps a direct pointer to this member, so deleting the member must clear the
  // pointer too or it would dangle.
  ASSERT_NE(o->CachedResolve(), nullptr);
  Value out;
  // The removed value is handed out through the second argument.
  EXPECT_TRUE(o->DeleteMember(Name("__resolve"), &out));
  EXPECT_EQ(out.GetInteger(), 5);
  EXPECT_EQ(o->CachedResolve(), nullptr);
  EXPECT_EQ(Set(o, "", 1), nullptr) << "the empty name is never a member";
  Drop(o);
}

TEST_F(WispObjects, TheIndexFromTheSixteenthMemberFindsEveryMember) {
  ScriptObject* o = m_Core->CreateObject();
  for (s32 i = 0; i < 40; ++i) {
    Set(o, ("m" + std::to_string(i)).c_str(), i);
    // The index appears with the sixteenth member, when i is 15, and stays from then on.
    EXPECT_EQ(o->HasIndex(), i + 1 >= 16) << i;
  }
  // Removes m0, m3 and so on up to m39, 14 of the 40, which leaves 26. The lookups afterwards show
  // that the index still finds the rest and no longer finds the removed ones.
  for (s32 i = 0; i < 40; i += 3) EXPECT_TRUE(o->DeleteMember(Name(("m" + std::to_string(i)).c_str())));
  for (s32 i = 0; i < 40; ++i) EXPECT_EQ(Get(o, ("m" + std::to_string(i)).c_str()), i % 3 ? i : -999) << i;
  // Enumeration keeps the insertion order.
  std::vector<std::string> seen;
  o->Enumerate([](Member* m, void* user) { static_cast<std::vector<std::string>*>(user)->push_back(m->name->GetText()); },
               &seen);
  ASSERT_EQ(seen.size(), 26u);
  EXPECT_EQ(seen[0], "m1");
  EXPECT_EQ(seen[1], "m2");
  EXPECT_EQ(seen[2], "m4");
  // The search by text and the one by interned name must end at the same member, not just at equal
  // values.
  EXPECT_EQ(o->FindMemberByText("m4"), o->FindMember(Name("m4")));
  Drop(o);
}

TEST_F(WispObjects, TheExtensionRecordsOperationsKeepItsTextTableAndBoundObject) {
  ObjectExtension record;
  record.Init();
  EXPECT_EQ(record.GetUserObject(), nullptr) << "undefined";
  ASSERT_TRUE(record.SetText(C(), "score"));
  // Setting a second text replaces the first, and null removes it.
  ASSERT_TRUE(record.SetText(C(), "lives"));
  EXPECT_STREQ(record.variableKey, "lives");
  ASSERT_TRUE(record.SetText(C(), nullptr));
  EXPECT_EQ(record.variableKey, nullptr);
  ASSERT_TRUE(record.CreateTable(C(), 4));
  ASSERT_TRUE(record.CreateTable(C(), 8)) << "the first table is destroyed (the sanitizer sees a leak otherwise)";
  EXPECT_NE(record.watches, nullptr);
  record.ClearTable();
  EXPECT_EQ(record.watches, nullptr);

  ScriptObject* o = m_Core->CreateObject();
  Value object;
  object.SetObject(C(), o);
  record.SetUserObject(C(), object);
  EXPECT_EQ(record.GetUserObject(), o);
  Value number;
  number.SetInteger(C(), 3);
  // Replaces the bound object, so the record gives up its count on it here.
  record.SetUserObject(C(), number);
  EXPECT_EQ(record.GetUserObject(), nullptr) << "a number names no object";
  record.SetUserObject(C(), object);
  ASSERT_TRUE(record.SetText(C(), "name"));
  ASSERT_TRUE(record.CreateTable(C(), 4));
  // All three parts are filled just before, so that one call has a key, a table and a value to let
  // go.
  record.Clear(C());
  EXPECT_EQ(record.variableKey, nullptr);
  EXPECT_EQ(record.watches, nullptr);
  EXPECT_EQ(record.GetUserObject(), nullptr) << "the bound value was released";
  // The record's counts are gone; this value's count and the creator's are the two left.
  object.Release(C());
  Drop(o);
}

TEST_F(WispObjects, WatchesSeeTheStoreAndMayReplaceIt) {
  ScriptObject* o = m_Core->CreateObject();
  Value callback = Function(&WatchHandler);
  Value user;
  Set(o, "x", 1);
  ASSERT_TRUE(o->Watch(Name("x"), callback, user));
  Set(o, "x", 2);
  EXPECT_EQ(Get(o, "x"), 2);
  m_Calls.replacement = 42;
  Set(o, "x", 3);
  // The member held 2 and was written with 3, but the watch answered 42. The log still shows 2->3,
  // the values offered to it.
  EXPECT_EQ(Get(o, "x"), 42) << "the watch's answer is stored";
  ASSERT_EQ(m_Calls.log.size(), 2u);
  EXPECT_EQ(m_Calls.log[0], "watch x 1->2 n4");
  EXPECT_EQ(m_Calls.log[1], "watch x 2->3 n4");

  Member* x = o->FindMember(Name("x"));
  // The bits from 24 up hold how deep the member's watch calls are nested. At 15 the store is made
  // without a call, which ends a watch that keeps writing its own member.
  x->flags |= 15u << 24;  // a member at the deepest nesting
  Set(o, "x", 4);
  EXPECT_EQ(m_Calls.log.size(), 2u) << "no watch call at depth 15";
  EXPECT_EQ(Get(o, "x"), 4);
  // Takes the depth away again so that the later stores are treated as ordinary ones.
  x->flags &= ~(15u << 24);
  EXPECT_TRUE(o->Unwatch(Name("x")));
  EXPECT_FALSE(o->Unwatch(Name("x")));
  Set(o, "x", 5);
  EXPECT_EQ(m_Calls.log.size(), 2u);
  // Both values are undefined here, so there is no function to call.
  EXPECT_FALSE(o->Watch(Name("y"), user, user)) << "the callback must be a function";
  // Dropping the watch table lets its entries go: no call afterwards, a new watch makes one.
  ASSERT_TRUE(o->Watch(Name("x"), callback, user));
  ASSERT_TRUE(o->SetWatchTable(nullptr));
  Set(o, "x", 6);
  EXPECT_EQ(m_Calls.log.size(), 2u);
  // The replacement is still 42, so the next store ends as 42, not 7; just the number of calls is
  // checked from here on.
  ASSERT_TRUE(o->Watch(Name("x"), callback, user));
  Set(o, "x", 7);
  EXPECT_EQ(m_Calls.log.size(), 3u);
  callback.Release(C());
  Drop(o);
}

TEST_F(WispObjects, ACallbackThatDeletesTheMemberOrTheLinkLeavesNothingDangling) {
  ScriptObject* o = m_Core->CreateObject();
  Value callback = Function(&DeletingWatch);
  Value none;
  Set(o, "x", 1);
  ASSERT_TRUE(o->Watch(Name("x"), callback, none));
  // The watch deleted the member between the lookup and the store, so the store must look again
  // and give null, not a pointer to the freed member.
  EXPECT_EQ(Set(o, "x", 2), nullptr) << "the member went during the store";
  EXPECT_EQ(o->FindMember(Name("x")), nullptr);

  ScriptObject* prototype = m_Core->CreateObject();
  Value protoValue;
  protoValue.SetObject(C(), prototype);
  ASSERT_TRUE(o->SetProto(protoValue));
  ASSERT_TRUE(m_Core->Name(ScriptCore::kProto));
  Member* link = o->FindMember(m_Core->Name(ScriptCore::kProto));
  // SetProto makes its member permanent. The bit is taken off by hand, as the deletion would be
  // refused otherwise.
  link->flags &= ~u32(ScriptObject::kPermanent);
  EXPECT_TRUE(o->DeleteMember(m_Core->Name(ScriptCore::kProto)));
  // The object keeps its prototype apart from the member, so both must go together.
  EXPECT_EQ(o->GetPrototype(), nullptr) << "the cached link goes with its member";
  protoValue.Release(C());
  callback.Release(C());
  Drop(prototype);
  Drop(o);
}

TEST_F(WispObjects, GettersAndSettersOwnAndInherited) {
  ScriptObject* prototype = m_Core->CreateObject();
  ScriptObject* o = m_Core->CreateObject();
  Value protoValue;
  protoValue.SetObject(C(), prototype);
  ASSERT_TRUE(o->SetProto(protoValue));
  EXPECT_EQ(o->GetPrototype(), prototype);
  // Data 1 goes to the getter and 2 to the setter, which is how the log below tells them apart.
  ASSERT_TRUE(prototype->AddNativeProperty("p", &AccessorHandler, 1, 2));

  Value got;
  EXPECT_TRUE(o->GetValue(Name("p"), got));
  EXPECT_EQ(got.GetInteger(), 101);
  // The result is not null although the object gains no member: the store counts as done once the
  // inherited setter has run.
  EXPECT_NE(Set(o, "p", 7), nullptr);
  EXPECT_EQ(o->FindMember(Name("p")), nullptr) << "an inherited setter stores nothing on the object";
  ASSERT_EQ(m_Calls.log.size(), 2u);
  EXPECT_EQ(m_Calls.log[0], "accessor 1 n0");
  EXPECT_EQ(m_Calls.log[1], "accessor 2 n1 7");

  // With 0x200 the write skips the prototypes' setters.
  EXPECT_NE(Set(o, "p", 8, ScriptObject::kOwnProperty), nullptr);
  // The object's own member now hides the prototype's accessor.
  EXPECT_EQ(Get(o, "p"), 8);

  Value notFunction;
  notFunction.SetInteger(C(), 3);
  // A number can be neither getter nor setter, so no property is added.
  EXPECT_FALSE(o->AddProperty("q", notFunction, notFunction));
  got.Release(C());
  protoValue.Release(C());
  Drop(o);
  Drop(prototype);
}

TEST_F(WispObjects, NativePropertiesInstallOnceOnAMarkedPrototype) {
  ScriptObject* prototype = m_Core->CreateObject();
  ScriptObject* o = m_Core->CreateObject();
  Value protoValue;
  protoValue.SetObject(C(), prototype);
  o->SetProto(protoValue);
  // An empty string ends the list, so it must come last.
  const char* names[] = {"a", "b", ""};
  // The properties go to the object's prototype, not to the object. The data goes up by two a
  // name: "a" gets 10 and 11, "b" gets 12 and 13, so reading "b" runs its getter with 12 and gives
  // 112.
  ASSERT_TRUE(o->AddNativeProperties(names, &AccessorHandler, 10, true));
  EXPECT_EQ(prototype->MemberCount(), 2u);
  Value got;
  o->GetValue(Name("b"), got);
  EXPECT_EQ(got.GetInteger(), 112) << "the second name has data 12 and 13";
  const char* more[] = {"c", ""};
  // The first call marked the prototype, and with the last argument true a marked one is left
  // alone.
  EXPECT_FALSE(o->AddNativeProperties(more, &AccessorHandler, 20, true));
  EXPECT_EQ(prototype->MemberCount(), 2u) << "nothing added";
  EXPECT_EQ(prototype->FindMember(Name("c")), nullptr);
  got.Release(C());
  protoValue.Release(C());
  Drop(o);
  Drop(prototype);
}

TEST_F(WispObjects, ClipEventNamesSetTheirBitsInAnyCase) {
  ClipObject clip(m_Core.get());
  // Event names are matched without regard to case. This one sets bit 1 and also tells the clip
  // that it has an enter-frame handler.
  Set(&clip, "ONENTERFRAME", 1);
  EXPECT_EQ(clip.GetEventMask(), 2u);
  EXPECT_EQ(clip.enterFrameNotes, 1);
  Set(&clip, "onconstruct", 1);
  Set(&clip, "onChanged", 1);  // past the clip events
  Set(&clip, "onion", 1);
  // Only "onconstruct" added a bit, number 18. "onChanged" and "onion" begin like events but stay
  // plain members.
  EXPECT_EQ(clip.GetEventMask(), 2u | (1u << 18));
  EXPECT_TRUE(clip.DeleteMember(Name("ONENTERFRAME")));  // names themselves keep their case
  EXPECT_EQ(clip.GetEventMask(), 1u << 18);
  clip.AddRef();
  clip.Release();  // counts are ignored: the clip owns it
  // One of the four members was deleted; the Release did not destroy the object, which lives on
  // the stack.
  EXPECT_EQ(clip.MemberCount(), 3u);
}

TEST_F(WispObjects, TheEventMaskKeepsTheEventsTheClipsCharacterTakes) {
  // Every clip event, half of them inherited from the prototype.
  ScriptObject* prototype = m_Core->CreateObject();
  ClipObject clip(m_Core.get());
  const char* const names[] = {"onLoad", "onEnterFrame", "onUnload", "onMouseMove", "onMouseDown", "onMouseUp",
                               "onKeyDown", "onKeyUp", "onData", "onInitialize", "onPress", "onRelease",
                               "onReleaseOutside", "onRollOver", "onRollOut", "onDragOver", "onDragOut",
                               "onConstruct"};
  // The even names go on the clip and the odd ones on the prototype, so the full mask comes out
  // only if the whole chain is gathered.
  for (u32 i = 0; i < std::size(names); ++i) Set(i % 2 ? prototype : &clip, names[i], 1);
  Value pv;
  pv.InitObject(C(), prototype);
  clip.SetProto(pv);
  // Seventeen names fill bits 0 to 16 and the last one is bit 18; bit 17 belongs to none of them.
  const u32 all = 0x1FFFFu | (1u << 18);
  EXPECT_EQ(clip.GetEventMask(), all) << "no display object: nothing is filtered";

  Character character;
  DisplayObject shown{};
  shown.character = &character;
  clip.shown = &shown;
  // The mask is filtered by the kind of the shown character. A button loses bits 0 to 5, 8, 9 and
  // 18, so 0x1FCC0 is left; a text or shape also loses bits 6 and 7, which leaves 0x1FC00.
  const struct {
    u8 kind;
    u32 mask;
  } cases[] = {
      {Character::kSprite, all},
      {Character::kLoadedMovie, all},
      {Character::kLevelPlaceholder, all},
      {Character::kButton, all & ~(0x3Fu | 0x300u | (1u << 18))},
      {Character::kEditText, all & ~(0x3FFu | (1u << 18))},
      {Character::kShape, all & ~(0x3FFu | (1u << 18))},
  };
  for (const auto& c : cases) {
    character.kind = c.kind;
    EXPECT_EQ(clip.GetEventMask(), c.mask) << int(c.kind);
  }
  shown.character = nullptr;
  EXPECT_EQ(clip.GetEventMask(), all & ~(0x3FFu | (1u << 18))) << "an object without a character";
  // The shown object and its character are locals, so the clip lets go of them before they end.
  clip.shown = nullptr;
  // Lets go of the prototype link while the core is still there, so the Drop below gives up the
  // prototype's last count.
  clip.ClearMembers();
  pv.Release(C());
  Drop(prototype);
}

TEST_F(WispObjects, AClipsVariablesNoteTheirTextFieldsWhenWrittenOrDeleted) {
  ClipObject clip(m_Core.get());
  ScriptObject* plain = m_Core->CreateObject();
  Member* title = Set(&clip, "title", 1);
  ASSERT_NE(title, nullptr);
  // The clip was told of the write but answered that no field shows the name, so the member stays
  // unflagged.
  EXPECT_EQ(title->flags & (ScriptObject::kTextVariable | ScriptObject::kClipBound), 0u) << "no field shows it";
  clip.bound = true;
  Value v;
  v.SetInteger(C(), 2);
  // The third argument is true here and false in Set. Together with a field that shows the name it
  // gives the member both flags.
  title = clip.SetMember(Name("title"), v, true, 0, 0);
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->flags & (ScriptObject::kTextVariable | ScriptObject::kClipBound),
            u32(ScriptObject::kTextVariable | ScriptObject::kClipBound));
  Set(&clip, "other", 3);
  EXPECT_EQ(clip.FindMember(Name("other"))->flags & ScriptObject::kClipBound, 0u) << "a write without the flag";
  // The deletion is noted as well, so that a field showing the variable can follow.
  EXPECT_TRUE(clip.DeleteMember(Name("title")));
  // A read-only member that refuses the write notes nothing.
  Set(&clip, "fixed", 1, ScriptObject::kReadOnly);
  Set(&clip, "fixed", 2);
  // "title" is written twice, once before and once after a field was bound. "fixed" appears once
  // because the second write was refused before any note.
  EXPECT_EQ(clip.notes, (std::vector<std::string>{"written title", "written title", "written other", "deleted title",
                                                  "written fixed"}));
  Set(plain, "title", 1);  // objects other than clips' have no text fields
  clip.ClearMembers();
  Drop(plain);
}

TEST_F(WispObjects, ArraysKeepTheirLength) {
  ScriptObject* a = m_Core->CreateArray();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->GetLength(), 0);
  for (s32 i = 0; i < 3; ++i) {
    Value v;
    v.SetInteger(C(), 10 + i);
    a->PushElement(v, 0, 1);
  }
  EXPECT_EQ(a->GetLength(), 3);
  Value v;
  v.SetInteger(C(), 77);
  // A store past the end moves the length to one past the index: 7 gives 8. Indexes 3 to 6 stay
  // holes and get no members.
  ASSERT_TRUE(a->SetElement(7, v, 0));
  EXPECT_EQ(a->GetLength(), 8);
  // Writing the length by name cuts the Array, so elements 2 and 7 are deleted.
  Set(a, "length", 2);
  EXPECT_EQ(a->GetLength(), 2);
  EXPECT_EQ(a->MemberCount(), 3u) << "length, 0 and 1 remain";
  EXPECT_FALSE(a->GetElement(7, v));

  v.SetInteger(C(), 12);
  // Goes to index 2, the current length, and the pop takes it off again and brings the length back
  // to 2.
  a->PushElement(v, 0, 0);
  ASSERT_TRUE(a->PopElement(&v));
  EXPECT_EQ(v.GetInteger(), 12);
  EXPECT_EQ(a->GetLength(), 2);

  // A positive shift moves the elements up and fills the front with undefined; a negative one
  // drops elements from the front. Here 2 makes the length 4, and -3 then leaves only what was at
  // index 3.
  a->ShiftElements(2);  // [u, u, 10, 11]
  EXPECT_EQ(a->GetLength(), 4);
  ASSERT_TRUE(a->GetElement(3, v));
  EXPECT_EQ(v.GetInteger(), 11);
  ASSERT_TRUE(a->GetElement(0, v));
  EXPECT_EQ(v.GetType(), u32(Value::kUndefined));
  a->ShiftElements(-3);  // [11]
  EXPECT_EQ(a->GetLength(), 1);
  ASSERT_TRUE(a->GetElement(0, v));
  EXPECT_EQ(v.GetInteger(), 11);
  EXPECT_EQ(a->MemberCount(), 2u);

  // A length far past the elements: cutting it back visits only the members present.
  a->SetLength(2000000000, false);
  a->SetLength(0, false);
  EXPECT_EQ(a->MemberCount(), 1u);
  EXPECT_FALSE(a->PopElement(&v));

  Value held;
  held.SetNewArray(m_Core.get());
  // The holder takes its own count on the array, so the Clear and the value's release each give
  // one up.
  ValueHolder holder(nullptr, C(), held);
  EXPECT_EQ(holder.GetKind(), 5);
  holder.Clear();
  held.Release(C());
  v.Release(C());
  Drop(a);
}

// A push writes the length in place only when nothing can see the write: a watched length
// still calls its watch (whose answer is the length kept), and a length that is no longer an
// inline integer is replaced as any store is.
TEST_F(WispObjects, PushesUpdateTheLengthAsAStoreWould) {
  ScriptObject* a = m_Core->CreateArray();
  // Pushes an integer and stops the test's helper if the push is refused.
  auto push = [&](s32 number) {
    Value v;
    v.SetInteger(C(), number);
    ASSERT_TRUE(a->PushElement(v, 0, 1));
  };
  push(1);
  Value callback = Function(&WatchHandler);
  Value user;
  ASSERT_TRUE(a->Watch(Name("length"), callback, user));
  push(2);
  ASSERT_EQ(m_Calls.log.size(), 1u);
  EXPECT_EQ(m_Calls.log[0], "watch length 1->2 n4");
  m_Calls.replacement = 5;
  // The element goes to index 2, which would make the length 3; the watch answers 5 and that is
  // kept.
  push(3);
  EXPECT_EQ(a->GetLength(), 5) << "the watch's answer";
  ASSERT_TRUE(a->Unwatch(Name("length")));
  // The length is 5 now, so the element lands at index 5, the length becomes 6 and indexes 3 and 4
  // stay empty.
  push(4);
  EXPECT_EQ(a->GetLength(), 6);
  ASSERT_TRUE(a->GetElement(5, user));
  EXPECT_EQ(user.GetInteger(), 4) << "pushed at the watched length";
  // A length that became a double (2.5 is cut to 2 by the Array, kept as written here on a
  // plain object) and one beyond the inline integers.
  ScriptObject* o = m_Core->CreateObject();
  Value length;
  length.SetNumber(C(), 2.5);
  ASSERT_NE(o->SetMember(Name("length"), length, false, 0, 0), nullptr);
  // The length member holds 2.5, which is cut to 2, so the element goes to index 2 and the length
  // becomes 3.
  o->PushElement(length, 0, 0);
  EXPECT_EQ(o->GetLength(), 3);
  // One past the largest inline integer, so the length cannot be kept in the value word and the
  // next push has to replace it as a whole.
  o->SetLength(int(Value::kMaxInline) + 1, false);
  EXPECT_EQ(o->GetLength(), int(Value::kMaxInline) + 1);
  o->PushElement(length, 0, 0);
  EXPECT_EQ(o->GetLength(), int(Value::kMaxInline) + 2);
  length.Release(C());
  user.Release(C());
  callback.Release(C());
  Drop(o);
  Drop(a);
}

// An Array's element slots answer as the member table does: after pushes, a far index
// (beyond the slots until they grow past it), deletions, a cut length, and an object that
// becomes an Array after it had elements. Every element read is checked against the member
// found by the name's text, and the enumeration order stays the insertion order.
TEST_F(WispObjects, ArrayElementSlotsAnswerAsTheMembersDo) {
  ScriptObject* a = m_Core->CreateArray();
  ASSERT_NE(a, nullptr);
  auto push = [&](s32 number) {
    Value v;
    v.SetInteger(C(), number);
    ASSERT_TRUE(a->PushElement(v, 0, 1));
  };
  // Compares three ways to the same element: by number, by index name and by text. A number must
  // be refused when the member is absent or not below the length, so the callers go past the
  // length on purpose.
  auto agrees = [&](ScriptObject* o, s32 upTo) {
    for (s32 i = 0; i < upTo; ++i) {
      SCOPED_TRACE(i);
      Value v;
      const Member* byText = o->FindMemberByText(std::to_string(i).c_str());
      EXPECT_EQ(o->GetElement(i, v), byText != nullptr && i < o->GetLength());
      EXPECT_EQ(o->FindMember(Index(i)), byText);
      if (byText && i < o->GetLength()) {
        EXPECT_EQ(v.GetInteger(), byText->value.GetInteger());
      }
      v.Release(C());
    }
  };
  for (s32 i = 0; i < 10; ++i) push(100 + i);
  // Moves the length to 501, so the five pushes that follow fill 501 to 505 and end at 506.
  Set(a, "500", 5);  // far past the slots: a plain member until they reach it
  for (s32 i = 0; i < 5; ++i) push(i);
  agrees(a, 520);
  EXPECT_EQ(a->GetLength(), 506) << "the pushes after the far element follow it";
  // Cuts away 500 to 505 and keeps 0 to 9; 10 and 11 were never written, so they are holes below
  // the length.
  Set(a, "length", 12);
  ASSERT_TRUE(a->DeleteMember(Index(3)));
  agrees(a, 520);
  // Writes 12 to 611 by name, passing the place where the far element was, so the slots must grow
  // without losing the earlier elements.
  for (s32 i = 0; i < 600; ++i) Set(a, std::to_string(12 + i).c_str(), i);
  Set(a, "1000", 1000);
  ASSERT_TRUE(a->DeleteMember(Index(1000)));
  agrees(a, 700);
  // Enumeration sees the member table: "length" first, then the elements as written.
  ASSERT_GT(a->MemberCount(), 3u);
  EXPECT_STREQ(a->MemberAt(0)->name->GetText(), "length");
  EXPECT_STREQ(a->MemberAt(1)->name->GetText(), "0");
  // "1000" was written later but is deleted again, so 611 is the last member.
  EXPECT_STREQ(a->MemberAt(a->MemberCount() - 1)->name->GetText(), "611");

  // A plain object with elements that becomes an Array, and an Array that stops being one.
  ScriptObject* o = m_Core->CreateObject();
  for (s32 i = 0; i < 20; ++i) Set(o, std::to_string(i).c_str(), i * 2);
  // The length is set while the object is still plain, so the twenty elements must be taken over
  // when the kind changes.
  o->SetLength(20, true);
  o->SetKindCode(ScriptObject::kArrayKind);
  Set(o, "20", 40);
  agrees(o, 30);
  // The slots must not answer for an object that has stopped being an Array; the next store goes
  // through the members alone.
  o->SetKindCode(0);
  Set(o, "21", 42);
  agrees(o, 30);
  Drop(o);
  Drop(a);
}

// An Array's element part against the plain member path: one Array is written only by
// index names (every element a member), the other by pushes, pops and element stores
// (what the part takes). After every step both must read the same length and elements,
// and at the end give the same enumeration (names, values, order), member count and
// watch or setter calls.
TEST_F(WispObjects, TheElementPartAnswersAsTheMemberPathDoes) {
  // The meaning of a step's number depends on its operation: how many to push, an index, a new
  // length or the suffix of a name. The pop, watch and enumerate steps ignore it.
  enum Op { kPush, kPop, kStore, kDelete, kLength, kNamed, kWatchLength, kIndexSetter, kEnumerate };
  struct Step {
    Op op;
    s32 a = 0;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"pushes", {{kPush, 20}}},
      {"pops and pushes", {{kPush, 6}, {kPop}, {kPop}, {kPush, 3}, {kPop}}},
      {"popped empty, then pushed", {{kPush, 2}, {kPop}, {kPop}, {kPop}, {kPush, 2}}},
      {"the last replaced, then a middle one", {{kPush, 5}, {kStore, 4}, {kPush, 1}, {kStore, 2}, {kPush, 2}}},
      {"a store at the length", {{kPush, 3}, {kStore, 3}, {kStore, 4}, {kPush, 1}}},
      {"a store past the length", {{kPush, 3}, {kStore, 9}, {kPush, 2}}},
      {"holes deleted", {{kPush, 6}, {kDelete, 2}, {kDelete, 5}, {kPush, 2}, {kDelete, 0}}},
      {"the length cut and grown", {{kPush, 8}, {kLength, 3}, {kPush, 2}, {kLength, 12}, {kPush, 1}, {kLength, 0},
                                     {kPush, 2}}},
      {"a named member between pushes", {{kPush, 4}, {kNamed, 1}, {kPush, 3}, {kNamed, 2}, {kPop}}},
      {"enumerated, then pushed on", {{kPush, 4}, {kEnumerate}, {kPush, 3}, {kDelete, 5}, {kPush, 1}}},
      {"a watched length", {{kPush, 3}, {kWatchLength}, {kPush, 2}, {kPop}}},
      {"an index setter on the prototype", {{kPush, 2}, {kIndexSetter, 3}, {kPush, 3}, {kStore, 1}}},
  };
  Value callback = Function(&WatchHandler);
  Value getter = Function(&AccessorHandler, 1);
  Value setter = Function(&AccessorHandler, 2);
  // Plays one case on a new Array and returns all it showed as text, so two runs are compared with
  // one string. The plain run touches elements by index name alone. mostInPart receives the
  // largest element count the part ever held.
  auto run = [&](const Case& c, bool plain, u32& mostInPart) {
    ScriptObject* a = m_Core->CreateArray();
    ScriptObject* prototype = m_Core->CreateObject();
    Value link;
    link.SetObject(C(), prototype);
    a->SetProto(link);
    link.Release(C());
    m_Calls.log.clear();
    std::string out;
    // Every stored element gets a new number, and both runs hand them out in the same order, so a
    // misplaced element changes the text.
    s32 next = 1000;
    auto store = [&](s32 index) {
      Value v;
      v.SetInteger(C(), next++);
      if (!plain) return void(a->SetElement(index, v, 1));
      // Deleting first makes a replaced element a new last member in the enumeration. SetElement
      // must give the same order for the runs to match.
      a->DeleteMember(Index(index));
      a->SetMember(Index(index), v, false, 0, 1);
    };
    auto names = [&] {
      std::string listed;
      a->Enumerate(
          [](Member* m, void* user) {
            *static_cast<std::string*>(user) += std::string(m->name->GetText()) + "=" +
                                                std::to_string(m->value.GetInteger()) + " ";
          },
          &listed);
      return listed;
    };
    for (const Step& step : c.steps) {
      switch (step.op) {
        case kPush:
          for (s32 i = 0; i < step.a; ++i) {
            if (plain) {
              // On the plain path a push is a store at the current length.
              store(a->GetLength());
              continue;
            }
            Value v;
            v.SetInteger(C(), next++);
            a->PushElement(v, 0, 1);
          }
          break;
        case kPop:
          // A pop spelled out: take the last element, delete it, then shorten the length by one.
          // On an empty Array nothing is touched and the popped value stays undefined.
          if (plain) {
            const s32 length = a->GetLength();
            Value gone;
            if (length > 0) a->DeleteMember(Index(length - 1), &gone);
            out += "popped " + std::to_string(gone.GetInteger()) + "; ";
            if (length > 0) a->SetLength(length - 1, false);
          } else {
            Value gone;
            a->PopElement(&gone);
            out += "popped " + std::to_string(gone.GetInteger()) + "; ";
          }
          break;
        case kStore:
          store(step.a);
          break;
        case kDelete:
          a->DeleteMember(Index(step.a));
          break;
        case kLength:
          Set(a, "length", step.a);
          break;
        case kNamed:
          Set(a, ("named" + std::to_string(step.a)).c_str(), step.a);
          break;
        case kWatchLength:
          a->Watch(Name("length"), callback, callback);
          break;
        case kIndexSetter:
          // The accessor sits on the prototype, so a push that reaches this index must run the
          // setter and store nothing there.
          prototype->AddProperty(Index(step.a), getter, setter);
          break;
        case kEnumerate:
          // Listing in the middle of a case shows that reading the part out does not disturb the
          // pushes that follow.
          out += names() + "; ";
          break;
      }
      if (a->ElementPartCount() > mostInPart) mostInPart = a->ElementPartCount();
      out += "length " + std::to_string(a->GetLength()) + ":";
      // Goes one index past the length so that both reads at the end are compared too. GetValue
      // also follows the prototype, so an index with an inherited getter is logged again for each
      // step.
      for (s32 i = 0; i <= a->GetLength() + 1; ++i) {
        Value v;
        out += a->GetElement(i, v) ? " " + std::to_string(v.GetInteger()) : " -";
        v.Release(C());
        out += a->GetValue(Index(i), v) ? "/" + std::to_string(v.GetInteger()) : "/-";
        v.Release(C());
      }
      out += "\n";
    }
    out += names();
    out += "\nmembers " + std::to_string(a->MemberCount());
    // The handlers' calls are part of the result, so a watch or setter that is skipped or called
    // twice on one path fails the case.
    for (const std::string& call : m_Calls.log) out += "\n" + call;
    Drop(a);
    Drop(prototype);
    return out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    u32 plainPart = 0, part = 0;
    // The plain run comes first and its text is the expected answer.
    const std::string expected = run(c, true, plainPart);
    EXPECT_EQ(run(c, false, part), expected);
    EXPECT_EQ(plainPart, 0u) << "the member path keeps no part";
    EXPECT_GT(part, 0u) << "the pushes went into the part";
  }
  getter.Release(C());
  setter.Release(C());
  callback.Release(C());
}

// Values held only by an element part are reached by a collection, and the part's values
// are released when the Array goes.
TEST_F(WispObjects, AnElementPartsValuesLiveAsLongAsTheirArray) {
  ScriptObject* a = m_Core->CreateArray();
  for (s32 i = 0; i < 3; ++i) {
    Value v;
    v.SetNewObject(m_Core.get());
    ASSERT_TRUE(a->PushElement(v, 0, 1));
  }
  ASSERT_EQ(a->ElementPartCount(), 3u);
  ObjectList& list = m_Core->Objects();
  // The Array and its three elements.
  ASSERT_EQ(list.Count(), 4u);
  // Taken before the script count is given up, so the Array is never without a holder.
  a->AddHostRef();
  a->Release();
  // Every object starts out marked; the next call takes the mark off host-held objects and what
  // they reach, and the last two take down what is still marked. Elements kept in the part must be
  // reached like members or they would go here.
  list.MarkAll();
  list.UnmarkHostHeld();
  list.ClearMarked();
  list.DestroyMarked();
  EXPECT_EQ(list.Count(), 4u) << "the elements survive";
  Value element;
  ASSERT_TRUE(a->GetElement(2, element));
  EXPECT_NE(element.AsObject(), nullptr);
  element.Release(C());
  // The Array's last count, so its part must release the three elements along with it.
  a->ReleaseHostRef();
  EXPECT_EQ(list.Count(), 0u);
}

TEST_F(WispObjects, ALoopingPrototypeChainEndsEveryWalk) {
  ScriptObject* a = m_Core->CreateObject();
  ScriptObject* b = m_Core->CreateObject();
  Value va, vb;
  va.SetObject(C(), a);
  vb.SetObject(C(), b);
  a->SetProto(vb);
  b->SetProto(va);
  // Only b has the handler, so a finds it by going one step along the chain.
  Set(b, "onLoad", 1);
  // The name is nowhere, so the walk would go round for ever; it gives up, answers null and raises
  // the core's loop flag.
  EXPECT_EQ(a->FindMemberInChain(Name("nowhere")), nullptr);
  EXPECT_TRUE(m_Core->PrototypeLoop());
  // Reset after every check, so that the next walk has to raise the flag itself.
  m_Core->SetPrototypeLoop(false);
  EXPECT_FALSE(a->HasPrototype(m_Core->CreateObject() /* listed; the teardown frees it */));
  EXPECT_TRUE(m_Core->PrototypeLoop());
  m_Core->SetPrototypeLoop(false);
  EXPECT_EQ(a->GetEventMask(), 1u);
  EXPECT_TRUE(m_Core->PrototypeLoop());
  m_Core->SetPrototypeLoop(false);
  int visits = 0;
  a->Enumerate([](Member*, void* user) { ++*static_cast<int*>(user); }, &visits);
  EXPECT_EQ(visits, 1) << "onLoad once";
  EXPECT_TRUE(m_Core->PrototypeLoop());
  m_Core->SetPrototypeLoop(false);
  Set(a, "fresh", 1);  // the setter search walks the chain too
  EXPECT_TRUE(m_Core->PrototypeLoop());
  va.Release(C());
  vb.Release(C());
  Drop(a);
  Drop(b);  // the cycle keeps both: the teardown frees them
  // The two objects of the cycle and the one made for the HasPrototype call.
  EXPECT_EQ(m_Core->Objects().Count(), 3u);
}

TEST_F(WispObjects, TheObjectListTearsDownEveryObjectOnceCyclesIncluded) {
  ScriptObject* self = m_Core->CreateObject();
  Value selfValue;
  selfValue.SetObject(C(), self);
  self->SetMember(Name("me"), selfValue, false, 0, 1);
  self->Release();  // only the cycle keeps it

  ScriptObject* a = m_Core->CreateObject();
  ScriptObject* b = m_Core->CreateObject();
  Value va, vb;
  va.SetObject(C(), a);
  vb.SetObject(C(), b);
  a->SetMember(Name("b"), vb, false, 0, 1);
  b->SetMember(Name("a"), va, false, 0, 1);
  Value watchCallback = Function(&WatchHandler);
  Value none;
  b->Watch(Name("a"), watchCallback, none);
  // From here on the function is held by b's watch alone, so the teardown has to reach it through
  // the watch table.
  watchCallback.Release(C());
  a->Release();
  b->Release();

  ScriptObject* plain = m_Core->CreateObject();
  plain->Release();  // goes at once
  EXPECT_EQ(m_Core->Objects().Count(), 4u) << "self, a, b and the watch's function";
  // Taken before the core goes. The handle must stay readable after its object has been destroyed,
  // until this count is released.
  ScriptObjectHandle* handle = self->GetHandle();
  ASSERT_NE(handle, nullptr);
  m_Core.reset();  // the hooks count every block left
  EXPECT_EQ(handle->object, nullptr) << "the cached handle outlives its object";
  ScriptObjectHandle::Release(handle);
}

TEST_F(WispObjects, AValuePairReleasesBothValuesOnceItsPlayerIsSet) {
  ScriptObject* a = m_Core->CreateObject();
  ScriptObject* b = m_Core->CreateObject();
  {
    ValuePair pair;
    pair.first.InitObject(C(), a);
    pair.second.InitObject(C(), b);
    // The pair finds the context through its player, so without one the values are kept as they
    // are and the counts stay at 2.
    pair.Clear();  // without a player nothing is released
    EXPECT_EQ(a->ScriptCount(), 2);
    pair.player = m_Core.get();
    pair.Clear();
    EXPECT_EQ(a->ScriptCount(), 1);
    EXPECT_EQ(b->ScriptCount(), 1);
    EXPECT_EQ(pair.first.word, Value::kUndefined);
    // Filled again after the Clear so that the destructor has a count to give back at the end of
    // the block.
    pair.second.InitObject(C(), b);
    EXPECT_EQ(b->ScriptCount(), 2);
  }
  EXPECT_EQ(b->ScriptCount(), 1) << "the pair's end releases what it holds";
  Drop(a);
  Drop(b);
}

TEST_F(WispObjects, HostHeldObjectsAndWhatTheyReachSurviveACollection) {
  ScriptObject* kept = m_Core->CreateObject();
  ScriptObject* inner = m_Core->CreateObject();
  ScriptObject* lost = m_Core->CreateObject();
  Value v;
  v.SetObject(C(), inner);
  kept->SetMember(Name("inner"), v, false, 0, 1);
  v.SetObject(C(), lost);
  // The object holds itself, so its count cannot reach zero by releases alone and just the
  // collection can take it.
  lost->SetMember(Name("me"), v, false, 0, 1);
  kept->AddHostRef();
  kept->Release();
  inner->Release();
  lost->Release();
  ObjectList& list = m_Core->Objects();
  // "kept" has a host count and reaches "inner" through a member, so both lose their mark. "lost"
  // is reached by nothing but itself and stays marked, which leaves two objects on the list.
  list.MarkAll();
  list.UnmarkHostHeld();
  list.ClearMarked();
  list.DestroyMarked();
  EXPECT_EQ(list.Count(), 2u);
  EXPECT_NE(kept->FindMember(Name("inner")), nullptr);
  kept->ReleaseHostRef();  // the last count: kept goes, and inner with it
  EXPECT_EQ(list.Count(), 0u);
}

}  // namespace
}  // namespace Wisp
