// The core's script-access entry points against a started player of the nested movie: the
// result codes of the number getters and the clip-property entries.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "wisp/core/names.h"
#include "wisp/core/scriptobject.h"
#include "wisp/player/coreplayer.h"
#include "wisp/player/playerinstance.h"
#include "wisp/port/argumentlist.h"
#include "wisp/runtime/memory.h"
#include "wisp/script/tests/moviefixture.h"

namespace Wisp {
namespace {

// Checks how the Core entry points answer a host that reads and writes script data from outside
// the player. The fixture loads and starts a movie, the tests set up members, clips or holders
// through the player, then call Core and compare the returned code, the out parameter and the
// state left behind. This host is the other end of the path: script calls to it land in three
// parallel vectors, where one index stands for one call. Objects and holders are counted or owned
// by hand, so a test that creates one also lets it go.
class QuietHost : public CoreHost {
 public:
  // Host functions answer 42 and record what they were given.
  void CallHostFunction(void* user, ScriptObject* thisObject, ArgumentList& arguments) override {
    // The pointers are stored raw and take no reference, so a recorded object is only good for
    // comparing addresses unless the test still holds it.
    users.push_back(user);
    thisObjects.push_back(thisObject);
    counts.push_back(arguments.Count());
    arguments.Result().WriteNumber(42);
  }
  std::vector<void*> users;
  std::vector<ScriptObject*> thisObjects;
  std::vector<u32> counts;
  void ReportError(s32) override {}
  bool BeginFrame() override { return true; }
  void ViewportOrigin(s16& x, s16& y) const override { x = y = 0; }
};

// Gives every test its own player, so members put on the global or root object in one test cannot
// be seen by another.
class ScriptAccessTest : public Testing::ToolHooks {
 protected:
  void SetUp() override {
    ToolHooks::SetUp();
    // Kept in the fixture rather than in a local, so the pointer given to LoadMovie stays valid
    // until after Shutdown, and a test can load the same movie into a second player.
    m_Bytes = Testing::NestedMovie();
    m_Core = Core::CreatePlayer(nullptr, &m_Host, 0);
    // A fatal failure here leaves SetUp and skips the test body, but gtest still runs TearDown,
    // which is why TearDown checks m_Core for null.
    ASSERT_NE(m_Core, nullptr);
    ASSERT_EQ(Core::LoadMovie(m_Core, "", m_Bytes.data(), static_cast<u32>(m_Bytes.size()), 0, 0, 2), 1);
    Core::Advance(m_Core, false, 1);
  }
  void TearDown() override {
    // The player goes first, while the hooks installed before it was created are still in place;
    // this mirrors the order in SetUp.
    if (m_Core) Core::Shutdown(m_Core);
    ToolHooks::TearDown();
  }
  QuietHost m_Host;
  std::vector<u8> m_Bytes;
  // A test that swaps the player must shut down the old one and store the new one here, because
  // TearDown shuts down whatever this points to.
  CoreHandle* m_Core = nullptr;
};

// The member and element getters share one scale: 0 for a value of the right type, 1 for an absent
// one, 2 for another type and 3 for a null object. GetVariableNumber has a scale of its own, on
// which 3 and 4 describe the value found, so the two must not be mixed.
TEST_F(ScriptAccessTest, MemberAndVariableNumbersAnswerTheirCodes) {
  CorePlayer& player = *m_Core->player;
  ScriptObject* object = ScriptObject::Create(&player);
  ASSERT_NE(object, nullptr);
  object->SetNumberMember("count", 7);
  object->SetStringMember("label", "seven");
  double number = -1;
  EXPECT_EQ(Core::GetNumberMember(object, "count", number), 0);
  EXPECT_EQ(number, 7.0);
  EXPECT_EQ(Core::GetNumberMember(object, "label", number), 2);
  EXPECT_EQ(Core::GetNumberMember(object, "missing", number), 1);
  EXPECT_EQ(Core::GetNumberMember(nullptr, "count", number), 3);
  ScriptObject* list = Core::NewArray(m_Core);
  ASSERT_NE(list, nullptr);
  Value element;
  element.SetNumber(player.GetContext(), 9);
  list->SetElement(0, element, 1);
  list->SetLength(1, true);
  Value held;
  held.SetObject(player.GetContext(), list);
  object->SetMemberByName("list", held, false, 0, 1);
  list->Release();
  object->SetBooleanMember("shown", true);
  bool truth = false;
  ScriptObject* found = nullptr;
  EXPECT_EQ(Core::GetBooleanMember(object, "shown", truth), 0);
  EXPECT_TRUE(truth);
  EXPECT_EQ(Core::GetBooleanMember(object, "count", truth), 2);
  EXPECT_EQ(Core::GetObjectMember(object, "list", found), 2) << "an array is not a plain object";
  EXPECT_EQ(Core::GetArrayMember(object, "list", found), 0);
  EXPECT_EQ(found, list);
  EXPECT_EQ(Core::GetElementNumber(list, 0, number), 0);
  EXPECT_EQ(number, 9.0);
  // The array has length 1, so index 5 lies past its end and answers 1, just as a missing member
  // does.
  EXPECT_EQ(Core::GetElementNumber(list, 5, number), 1);
  EXPECT_EQ(Core::GetElementNumber(nullptr, 0, number), 3);
  // The first call removes the member and says so; the second finds nothing to remove, and the
  // getter then reports absent rather than wrong type.
  EXPECT_TRUE(Core::DeleteMember(object, "list"));
  EXPECT_FALSE(Core::DeleteMember(object, "list"));
  EXPECT_EQ(Core::GetArrayMember(object, "list", found), 1);
  object->Release();

  ScriptObject* root = player.Level0().GetScriptObject();
  ASSERT_NE(root, nullptr);
  Value null;
  // Null is made by writing the value's word directly, while the default-constructed value further
  // down is undefined. The table expects them to answer differently, 4 against 3.
  null.word = Value::kNull;
  root->SetMemberByName("nothing", null, false, 0, 0);
  root->SetNumberMember("score", 2.5);
  root->SetStringMember("title", "menu");
  Value undefined;
  root->SetMemberByName("unset", undefined, false, 0, 0);
  struct Case {
    const char16_t* name;
    s32 code;
    double out;
  };
  // A failing lookup also writes its out parameter. The -1 set before each call shows this: for
  // "title" the code is 2 and number goes from -1 to 0.
  for (const Case& c : {Case{u"score", 0, 2.5}, Case{u"nothing", 4, 0}, Case{u"unset", 3, 0}, Case{u"title", 2, 0}}) {
    SCOPED_TRACE(testing::Message() << c.code);
    number = -1;
    EXPECT_EQ(Core::GetVariableNumber(m_Core, c.name, number, nullptr), c.code);
    EXPECT_EQ(number, c.out);
  }
  // A null name and a null player share code 1.
  EXPECT_EQ(Core::GetVariableNumber(m_Core, nullptr, number, nullptr), 1);
  EXPECT_EQ(Core::GetVariableNumber(nullptr, u"score", number, nullptr), 1);
}

// Writes property 0, reads it back, and then checks the refusals, which all answer 1: a NaN value,
// a null clip on reading and a null player on writing.
TEST_F(ScriptAccessTest, ClipPropertiesReadAndWrite) {
  MovieClip* root = &m_Core->player->Level0();
  double x = -1;
  EXPECT_EQ(Core::SetClipProperty(m_Core, root, 0, 12.5, 0), 0);
  EXPECT_EQ(Core::GetClipProperty(m_Core, root, 0, x), 0);
  EXPECT_EQ(x, 12.5);
  EXPECT_EQ(Core::SetClipProperty(m_Core, root, 0, std::numeric_limits<double>::quiet_NaN(), 0), 1);
  EXPECT_EQ(Core::GetClipProperty(m_Core, nullptr, 0, x), 1);
  EXPECT_EQ(Core::SetClipProperty(nullptr, root, 0, 1, 0), 1);
}

// The member's object, read through its getter (the library classes are made on first read).
ScriptObject* MemberObject(CorePlayer& player, ScriptObject* object, const char* name) {
  // The object is used without a null check, so callers must pass a real one.
  InternedNameRef key(player.InternName(name));
  Value value;
  object->GetValue(key.Get(), value);
  ScriptObject* held = value.AsObject();
  // The local value is released before the return, so the caller gets a pointer without a
  // reference of its own. It stays good only as long as the owning object keeps the member.
  value.Release(player.GetContext());
  return held;
}

TEST_F(ScriptAccessTest, NewObjectsTakeTheGlobalClassPrototypes) {
  CorePlayer& player = *m_Core->player;
  ScriptObject* global = player.GetGlobalObject(true);
  ASSERT_NE(global, nullptr);
  for (const char* name : {"Array", "Object"}) {
    SCOPED_TRACE(name);
    // The first letter picks the constructor: "Array" goes to NewArray and "Object" to NewObject,
    // whose kind code is 0.
    const bool array = name[0] == 'A';
    ScriptObject* object = array ? Core::NewArray(m_Core) : Core::NewObject(m_Core);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->KindCode(), array ? ScriptObject::kArrayKind : 0u);
    // The inner lookup finds the class on the global object and the outer one its prototype.
    // Comparing addresses proves that the new object shares that very prototype and not an equal
    // copy.
    EXPECT_EQ(object->GetPrototype(), MemberObject(player, MemberObject(player, global, name), "prototype"));
    object->Release();
  }
  EXPECT_EQ(Core::NewArray(nullptr), nullptr);
}

// The names before the last are followed as object members, starting at the global object, and
// only the last is deleted. With {"a", "b"} the walk goes to a and removes b from it.
TEST_F(ScriptAccessTest, DeletePathWalksObjectMembersFromTheGlobalObject) {
  CorePlayer& player = *m_Core->player;
  ScriptObject* global = player.GetGlobalObject(true);
  ASSERT_NE(global, nullptr);
  // Both local references, the value's and the creator's, are dropped once the member is set. The
  // owner's member then keeps the object alive, so the returned pointer is usable only until that
  // member is removed.
  auto hold = [&](ScriptObject* owner, const char* name) {
    ScriptObject* object = ScriptObject::Create(&player);
    Value value;
    value.SetObject(player.GetContext(), object);
    owner->SetMemberByName(name, value, false, 0, 0);
    value.Release(player.GetContext());
    object->Release();
    return object;
  };
  ScriptObject* a = hold(global, "a");
  hold(a, "b");
  hold(a, "c");
  global->SetNumberMember("n", 1);
  const char* const ab[] = {"a", "b"};
  const char* const ax[] = {"a", "x"};
  const char* const nb[] = {"n", "b"};
  // A count of 0 names nothing, so nothing is deleted even though the array has entries.
  EXPECT_FALSE(Core::DeletePath(m_Core, 0, ab));
  EXPECT_FALSE(Core::DeletePath(m_Core, 2, ax));
  EXPECT_FALSE(Core::DeletePath(m_Core, 2, nb)) << "a number holds no members";
  // The failed walk through n must not remove n itself.
  EXPECT_NE(global->FindMemberByText("n"), nullptr);
  EXPECT_TRUE(Core::DeletePath(m_Core, 2, ab));
  EXPECT_EQ(a->FindMemberByText("b"), nullptr);
  // The sibling c survives, which shows that the parent a was not cleared along with b.
  EXPECT_NE(a->FindMemberByText("c"), nullptr);
  EXPECT_FALSE(Core::DeletePath(m_Core, 2, ab)) << "already gone";
}

TEST_F(ScriptAccessTest, HoldersCopyAndTypeMemberValues) {
  CorePlayer& player = *m_Core->player;
  ScriptObject* object = ScriptObject::Create(&player);
  ASSERT_NE(object, nullptr);
  object->SetStringMember("label", "seven");
  ValueHolder* empty = Core::NewHolder(m_Core);
  ASSERT_NE(empty, nullptr);
  // Type code 0 covers both an undefined value and a null holder, so a caller who needs to tell
  // them apart must test the pointer. The other codes seen in these tests are 1 for a number, 3
  // for a string and 4 for an object.
  EXPECT_EQ(Core::HolderType(empty), 0);
  EXPECT_EQ(Core::HolderType(nullptr), 0);
  ValueHolder* label = Core::GetMemberHolder(m_Core, object, "label");
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(Core::HolderType(label), 3);
  // A missing member gives no holder at all, unlike an absent array element, which gives a holder
  // of type 0.
  EXPECT_EQ(Core::GetMemberHolder(m_Core, object, "missing"), nullptr);
  ValueHolder* copy = Core::CopyHolder(label);
  Core::FreeHolder(label);
  ASSERT_NE(copy, nullptr);
  std::u16string text;
  // The text is handed to a callback together with the user pointer. The callback copies it at
  // once, so the test does not depend on how long the character pointer stays valid.
  EXPECT_EQ(copy->ReadString(
                [](const char16_t* t, void* user) {
                  *static_cast<std::u16string*>(user) = t;
                  return 0;
                },
                &text),
            0);
  EXPECT_EQ(text, u"seven") << "the copy keeps the string after the original is freed";
  // Writing replaces the old value and its type, so the code goes from 3 to 1.
  copy->WriteNumber(4);
  EXPECT_EQ(Core::HolderType(copy), 1);
  Core::FreeHolder(copy);
  Core::FreeHolder(empty);
  Core::FreeHolder(nullptr);
  object->Release();
}

// A getter succeeds only when the holder has the matching type at that moment and does not
// convert: after 3 is stored, the boolean getter fails. Each setter replaces the value before it,
// so the order of the steps matters.
TEST_F(ScriptAccessTest, HolderReadsAndWritesCheckTheirTypes) {
  CorePlayer& player = *m_Core->player;
  ValueHolder* holder = Core::NewHolder(m_Core);
  ASSERT_NE(holder, nullptr);
  double number = -1;
  bool truth = false;
  ScriptObject* object = nullptr;
  EXPECT_FALSE(Core::HolderGetNumber(holder, number));
  EXPECT_TRUE(Core::HolderSetNumber(holder, 3));
  EXPECT_TRUE(Core::HolderGetNumber(holder, number));
  EXPECT_EQ(number, 3.0);
  EXPECT_FALSE(Core::HolderGetBoolean(holder, truth));
  EXPECT_TRUE(Core::HolderSetBoolean(holder, true));
  EXPECT_TRUE(Core::HolderGetBoolean(holder, truth));
  EXPECT_TRUE(truth);
  EXPECT_TRUE(Core::HolderSetString(holder, u"text"));
  std::u16string text;
  const auto reader = [](const char16_t* t, void* user) -> s32 {
    *static_cast<std::u16string*>(user) = t;
    return 0;
  };
  EXPECT_EQ(Core::HolderGetString(holder, reader, &text), 0);
  EXPECT_EQ(text, u"text");
  ScriptObject* list = Core::NewArray(m_Core);
  ASSERT_TRUE(Core::HolderSetObject(holder, list));
  EXPECT_FALSE(Core::HolderGetObject(holder, object)) << "an Array is no plain object";
  EXPECT_TRUE(Core::HolderGetArray(holder, object));
  EXPECT_EQ(object, list);
  EXPECT_EQ(Core::HolderGetClip(holder), nullptr);
  // The holder still has the array, so only the test's own reference is given up here.
  list->Release();
  EXPECT_FALSE(Core::HolderSetNumber(nullptr, 1));
  EXPECT_FALSE(Core::HolderGetNumber(nullptr, number));
  // A null holder answers -1, which is distinct from the 0 this reader returns on success.
  EXPECT_EQ(Core::HolderGetString(nullptr, reader, &text), -1);
  // A clip value gives its display object.
  Value clip;
  ASSERT_TRUE(player.GetVariableByName(&player.Level0(), "a", clip, nullptr, 0));
  *holder = ValueHolder(m_Core, player.GetContext(), clip);
  // Releasing the local value before reading the clip shows that the holder does not lean on it.
  clip.Release(player.GetContext());
  ASSERT_NE(Core::HolderGetClip(holder), nullptr);
  // Comparing with a std::string checks the characters; two plain char pointers would be compared
  // by address.
  EXPECT_EQ(Core::HolderGetClip(holder)->name->GetText(), std::string("a"));
  Core::FreeHolder(holder);
}

TEST_F(ScriptAccessTest, MembersElementsAndMethodCallsThroughHolders) {
  CorePlayer& player = *m_Core->player;
  ScriptObject* object = Core::NewObject(m_Core);
  ASSERT_NE(object, nullptr);
  object->SetStringMember("label", "seven");
  object->SetNumberMember("count", 7);
  std::u16string text;
  const auto reader = [](const char16_t* t, void* user) -> s32 {
    *static_cast<std::u16string*>(user) = t;
    return 0;
  };
  // Any caller of GetStringMember sees the same 2 for a reader that returns nonzero and for a
  // member that is no string, so the code alone does not tell which it was.
  const auto refuse = [](const char16_t*, void*) -> s32 { return 1; };
  EXPECT_EQ(Core::GetStringMember(object, "label", reader, &text), 0);
  EXPECT_EQ(text, u"seven");
  EXPECT_EQ(Core::GetStringMember(object, "count", reader, &text), 2);
  EXPECT_EQ(Core::GetStringMember(object, "label", refuse, nullptr), 2) << "a refusing reader is 2 as well";
  EXPECT_EQ(Core::GetStringMember(object, "missing", reader, &text), 1);
  EXPECT_EQ(Core::GetStringMember(nullptr, "label", reader, &text), 3);
  // Member and element assignment from holders and objects.
  ValueHolder* holder = Core::NewHolder(m_Core);
  // This holder, with 11 in it, is used again as a call argument near the end, so it is freed only
  // there.
  Core::HolderSetNumber(holder, 11);
  EXPECT_TRUE(Core::SetMemberHolder(m_Core, object, "eleven", holder));
  double number = 0;
  EXPECT_EQ(Core::GetNumberMember(object, "eleven", number), 0);
  EXPECT_EQ(number, 11.0);
  ScriptObject* list = Core::NewArray(m_Core);
  EXPECT_TRUE(Core::SetMemberObject(m_Core, object, "list", list));
  ScriptObject* read = nullptr;
  EXPECT_EQ(Core::GetArrayMember(object, "list", read), 0);
  EXPECT_EQ(read, list);
  EXPECT_TRUE(Core::SetElementObject(m_Core, list, 2, object));
  // Writing index 2 of an empty array stretches it to length 3 and leaves 0 and 1 absent, which
  // the holder read of index 0 relies on.
  EXPECT_EQ(list->GetLength(), 3);
  ValueHolder* element = Core::GetElementHolder(m_Core, list, 2);
  ASSERT_NE(element, nullptr);
  EXPECT_EQ(Core::HolderType(element), 4);
  ValueHolder* absent = Core::GetElementHolder(m_Core, list, 0);
  ASSERT_NE(absent, nullptr);
  EXPECT_EQ(Core::HolderType(absent), 0) << "an absent element reads undefined";
  Core::FreeHolder(element);
  Core::FreeHolder(absent);
  EXPECT_FALSE(Core::SetElementObject(m_Core, list, -1, object));
  // Names and host references.
  InternedName* name = Core::InternName(m_Core, "count");
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name->GetText(), "count");
  Core::FreeName(name);
  // The host's references have their own count, which goes from 0 to 1 and back. The reference
  // from NewArray is separate and still has to be released afterwards.
  Core::RetainObject(list);
  EXPECT_EQ(list->HostCount(), 1u);
  Core::ReleaseObject(list);
  EXPECT_EQ(list->HostCount(), 0u);
  list->Release();
  // Method calls: a native method of the host is not called back; a missing one neither.
  player.AddNativeFunction(object, "native", [](ScriptCore*, ScriptObject*, ScriptObject*, Value*, u32, Value&) {}, nullptr);
  ValueHolder* result = Core::NewHolder(m_Core);
  // One real holder and one null entry; the same pair serves all the calls below.
  const ValueHolder* arguments[] = {holder, nullptr};
  EXPECT_FALSE(Core::CallMethod(m_Core, "native", object, arguments, 2, result));
  EXPECT_FALSE(Core::CallMethod(m_Core, "missing", object, arguments, 2, result));
  EXPECT_FALSE(Core::CallMethod(m_Core, "", object, arguments, 2, result)) << "a plain object is not callable";
  Core::FreeHolder(result);
  Core::FreeHolder(holder);
  object->Release();
}

TEST_F(ScriptAccessTest, ClipColourTransformsPropertiesFromTextAndText) {
  CorePlayer& player = *m_Core->player;
  MovieClip* a = player.FindClipFrom(&player.Level0(), "a");
  ASSERT_NE(a, nullptr);
  // Channel words: multiplier low, add term high.
  EXPECT_EQ(Core::SetClipColorTransform(a, 0x0010'0080, 0x0000'0100, 0xFFFF'0100, 0x0000'0040), 0);
  ColorTransform color;
  EXPECT_EQ(Core::GetClipColorTransform(a, color), 0);
  // Each word splits into two 16-bit halves. For red, 0x00100080 gives multiplier 0x0080 = 128 and
  // add term 0x0010 = 16. The high half is signed, so 0xFFFF in the blue word reads as -1. Alpha's
  // 0x00000040 gives multiplier 64 and add term 0.
  EXPECT_EQ(color.channels[ColorTransform::kRed].multiplier, 128);
  EXPECT_EQ(color.channels[ColorTransform::kRed].add, 16);
  EXPECT_EQ(color.channels[ColorTransform::kBlue].add, -1);
  EXPECT_EQ(color.channels[ColorTransform::kAlpha].multiplier, 64);
  EXPECT_NE(color.flags, 0u);
  // Setting the colour also marks the display object as placed by script, a side effect beyond the
  // transform itself.
  EXPECT_NE(a->Object()->flags & DisplayObject::kScriptPlaced, 0);
  // The true argument selects the add term rather than the multiplier, as the next check shows by
  // reading it straight from the display object.
  EXPECT_EQ(Core::SetClipColorComponent(a, ColorTransform::kGreen, true, 9), 0);
  EXPECT_EQ(a->Object()->transform.color.channels[ColorTransform::kGreen].add, 9);
  // Index 4 names no channel and is refused with 1.
  EXPECT_EQ(Core::SetClipColorComponent(a, 4, true, 9), 1);
  EXPECT_EQ(Core::GetClipColorTransform(nullptr, color), 1);
  EXPECT_EQ(Core::SetClipColorTransform(nullptr, 0, 0, 0, 0), 1);
  // Properties from text: the blend mode by name.
  EXPECT_EQ(Core::SetClipPropertyText(m_Core, a, 23, u"multiply"), 0);
  Value mode;
  // Reading the property back through the player gives the mode's name as text, and the value has
  // to be released afterwards.
  ASSERT_TRUE(player.GetClipProperty(a, 23, mode));
  EXPECT_STREQ(mode.GetStringText(), "multiply");
  mode.Release(player.GetContext());
  EXPECT_EQ(Core::SetClipPropertyText(m_Core, a, 23, nullptr), 1);
  // Text: only text fields take it.
  EXPECT_EQ(Core::SetText(m_Core, u"hello", a), 1);
  // Code 2 means a null argument, either the text or the clip, whereas 1 means a real clip that
  // takes no text.
  EXPECT_EQ(Core::SetText(m_Core, nullptr, a), 2);
  EXPECT_EQ(Core::SetText(m_Core, u"hello", nullptr), 2);
}

TEST_F(ScriptAccessTest, HostFunctionsReachTheHostWithTheirUserData) {
  CorePlayer& player = *m_Core->player;
  Context* context = player.GetContext();
  ScriptObject* object = Core::NewObject(m_Core);
  ASSERT_NE(object, nullptr);
  // Only the addresses of these tags matter: they are the user data that must come back unchanged,
  // and they tell the two functions apart.
  int tagA = 0, tagB = 0;
  ASSERT_TRUE(Core::AddNativeFunction(m_Core, "hostCall", &tagA, object));
  // The user data comes last here but before the object in AddNativeFunction, so the arguments
  // cannot be carried over from one call to the other in the same order.
  ASSERT_TRUE(Core::AddCallbackMember(m_Core, "onEvent", nullptr, object, &tagB));
  EXPECT_FALSE(Core::AddNativeFunction(m_Core, nullptr, &tagA, object));
  EXPECT_FALSE(Core::AddCallbackMember(m_Core, "x", nullptr, nullptr, &tagB));
  Value arguments[2];
  arguments[0].SetNumber(context, 1);
  arguments[1].SetString(context, "two");
  // Both kinds of registration are fetched as members and called the same way. The 42 that
  // QuietHost writes as its result must come back through CallValue.
  for (const char* name : {"hostCall", "onEvent"}) {
    Value function, result;
    ASSERT_TRUE(player.GetMemberByName(object, name, function, 0)) << name;
    ASSERT_NE(function.AsObject(), nullptr);
    EXPECT_TRUE(function.AsObject()->IsCallable()) << name;
    EXPECT_TRUE(player.CallValue(object, function, arguments, 2, result)) << name;
    EXPECT_EQ(player.ToNumber(result), 42.0) << name;
    function.Release(context);
    result.Release(context);
  }
  for (Value& v : arguments) v.Release(context);
  ASSERT_EQ(m_Host.users.size(), 2u);
  // The records follow the order of the loop, so entry 0 belongs to "hostCall" and entry 1 to
  // "onEvent".
  EXPECT_EQ(m_Host.users[0], &tagA);
  EXPECT_EQ(m_Host.users[1], &tagB);
  EXPECT_EQ(m_Host.thisObjects[0], object);
  EXPECT_EQ(m_Host.counts[0], 2u);
  object->Release();
}

// Taking the snapshot fixes the names and their count, while each value is looked up when its
// entry is read. The members are therefore changed between the two steps.
TEST_F(ScriptAccessTest, EnumerationsSnapshotNamesAndReadValuesWhenAsked) {
  CorePlayer& player = *m_Core->player;
  ScriptObject* object = Core::NewObject(m_Core);
  ASSERT_NE(object, nullptr);
  object->SetNumberMember("first", 1);
  object->SetNumberMember("second", 2);
  Core::MemberSnapshot* snapshot = Core::EnumerateMembers(m_Core, object);
  ASSERT_NE(snapshot, nullptr);
  ASSERT_EQ(Core::GetEnumerationCount(m_Core, snapshot), 2u);
  EXPECT_EQ(Core::GetEnumerationCount(m_Core, nullptr), 0u);
  object->SetNumberMember("second", 22);
  ASSERT_TRUE(Core::DeleteMember(object, "first"));
  std::vector<std::string> names;
  std::vector<s32> types;
  for (u32 i = 0; i < 2; ++i) {
    InternedName* name = nullptr;
    ValueHolder* holder = nullptr;
    ASSERT_TRUE(Core::GetEnumeratedMember(m_Core, snapshot, i, name, holder));
    names.push_back(name->GetText());
    double number = 0;
    // Folds three outcomes into one number: -2 for no holder, -1 for a holder without a number,
    // otherwise the number itself. Here "first" was deleted and gives -2, and "second" gives 22
    // rather than the 2 it had when the snapshot was taken.
    types.push_back(holder ? static_cast<s32>(Core::HolderGetNumber(holder, number) ? number : -1) : -2);
    // The holder is null for the deleted member, which FreeHolder accepts.
    Core::FreeHolder(holder);
  }
  std::vector<std::pair<std::string, s32>> entries;
  for (size_t i = 0; i < names.size(); ++i) entries.emplace_back(names[i], types[i]);
  // Sorted so that the check does not depend on the order in which members are enumerated.
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::pair<std::string, s32>>{{"first", -2}, {"second", 22}}))
      << "a deleted member has no holder; a changed one reads its current value";
  InternedName* name = nullptr;
  ValueHolder* holder = nullptr;
  // Indexes run from 0 to the count less one, so 2 is the first one refused.
  EXPECT_FALSE(Core::GetEnumeratedMember(m_Core, snapshot, 2, name, holder));
  Core::FreeEnumeration(snapshot);
  object->Release();
  (void)player;
}

TEST_F(ScriptAccessTest, HostCallsOfRegisteredCallbacksWaitForTheNextTick) {
  // A player whose options let the host call script callbacks.
  Core::Shutdown(m_Core);
  // The option is given at creation and the fixture's player was made with 0, so this test needs a
  // player of its own, loaded and advanced again as in SetUp.
  m_Core = Core::CreatePlayer(nullptr, &m_Host, PlayerInstance::kOptionCallbacks);
  ASSERT_NE(m_Core, nullptr);
  ASSERT_EQ(Core::LoadMovie(m_Core, "", m_Bytes.data(), static_cast<u32>(m_Bytes.size()), 0, 0, 2), 1);
  Core::Advance(m_Core, false, 1);
  CorePlayer& player = *m_Core->player;
  // Static so that the handler below can reach it without a capture. It therefore outlives the
  // test and is cleared first, in case the test runs again in the same process.
  static std::vector<std::string> s_Calls;
  s_Calls.clear();
  ScriptObject* callback = player.CreateObject();
  ASSERT_NE(callback, nullptr);
  callback->SetNativeHandler([](ScriptCore* core, ScriptObject*, ScriptObject*, Value* arguments, u32 count, Value&) {
    std::string call;
    for (u32 i = 0; i < count; ++i) {
      // ValueToString hands over a block that the caller must free with MemFree; a null result is
      // treated as empty text.
      char* text = static_cast<Player*>(core)->ValueToString(arguments[i]);
      call += (i ? " " : "") + std::string(text ? text : "");
      MemFree(text);
    }
    s_Calls.push_back(call);
  });
  ASSERT_TRUE(player.RegisterCallback("menu", callback));
  // From here on the registration alone keeps the callback alive until the queued call runs.
  callback->Release();
  char16_t name[] = u"menu", first[] = u"open", second[] = u"fast";
  // The first text names the callback and the rest are its arguments. The lengths count characters
  // without the terminator, 4 for each of these words.
  const CountedText texts[] = {{name, 4, CountedText::kWide}, {first, 4, CountedText::kWide},
                               {second, 4, CountedText::kWide}};
  EXPECT_EQ(Core::CallScriptFunction(m_Core, 3, texts), 1);
  EXPECT_TRUE(s_Calls.empty()) << "queued, not called";
  char16_t other[] = u"none";
  const CountedText unknown[] = {{other, 4, CountedText::kWide}};
  // An unregistered name is turned down at once with 0, so the caller learns of it without waiting
  // for a tick.
  EXPECT_EQ(Core::CallScriptFunction(m_Core, 1, unknown), 0);
  Core::Advance(m_Core, false, 1);
  // Exactly one entry shows that the queued call ran once, with its arguments in order, and that
  // the unknown name left nothing in the queue.
  EXPECT_EQ(s_Calls, (std::vector<std::string>{"open fast"}));
}

}  // namespace
}  // namespace Wisp
