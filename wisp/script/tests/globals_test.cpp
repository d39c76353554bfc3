// The global object's set-up, the class library, capabilities and FSCommand2.
#include <cmath>
#include <string>
#include <vector>

#include "wisp/runtime/memory.h"
#include "wisp/script/nativetable.h"
#include "wisp/script/tests/moviefixture.h"
#include "wisp/script/tests/playerfixture.h"

namespace Wisp::Testing {

namespace {

struct Hooks : Player::ScriptHostHooks {
  std::vector<std::string> lookup;
  u32 dateReads = 0;
  bool LookupText(const char* id, u32 count, const char* const* arguments, std::string& out) override {
    lookup.assign(1, id);
    for (u32 i = 0; i < count; ++i) lookup.emplace_back(arguments[i]);
    out = "text";
    return true;
  }
  bool ReadDate(Player::HostDate& out) override {
    ++dateReads;
    out.year = 2026;
    out.month = 12;
    out.day = 17;
    out.weekday = 4;
    out.zoneMinutes = 60;
    return true;
  }
};

std::vector<u32> g_Dispatches;
void Dispatch(ScriptCore*, ScriptObject* callee, ScriptObject*, Value*, u32, Value&) {
  g_Dispatches.push_back(NativeTable::IndexOf(callee));
}

}  // namespace

class WispGlobals : public PlayerTest {
 protected:
  ScriptObject* G() { return P().GlobalObject(); }
  // A member read with the resolvers: its value as text, "(none)" when not found.
  std::string Read(ScriptObject* object, const char* name) {
    Value v;
    if (!P().GetMemberByName(object, name, v, Player::kAllowResolve)) return "(none)";
    char* text = P().ValueToString(v);
    std::string out = text ? text : "";
    MemFree(text);
    v.Release(C());
    return out;
  }
  ScriptObject* Object(ScriptObject* object, const char* name) {
    Value v;
    P().GetMemberByName(object, name, v, Player::kAllowResolve);
    ScriptObject* found = v.AsObject();
    v.Release(C());
    return found;
  }
  // Calls (or constructs with) the function value; the result's object, or null.
  Value Call(ScriptObject* self, ScriptObject* function, std::vector<Value> arguments, bool construct = false) {
    Value f;
    f.InitObject(C(), function);
    Value result;
    P().CallValue(self, f, arguments.data(), static_cast<u32>(arguments.size()), result, construct);
    f.Release(C());
    for (Value& a : arguments) a.Release(C());
    return result;
  }
  Value Text(const char* text) {
    Value v;
    v.SetString(C(), text);
    return v;
  }
  Value Number(double n) {
    Value v;
    v.SetNumber(C(), n);
    return v;
  }
  Value Obj(ScriptObject* o) {
    Value v;
    v.InitObject(C(), o);
    return v;
  }
  u32 Flags(ScriptObject* object, const char* name) {
    Member* m = object->FindMemberByText(name);
    return m ? m->flags & 0xFFFF : 0xFFFFFFFF;
  }
  double Run(Player::FsCommand2& command) { return P().RunFsCommand2(&command); }
};

TEST_F(WispGlobals, SetUpLeavesNothingEnumerableAndMakesClassesOnFirstRead) {
  ScriptObject* global = G();
  ASSERT_NE(global, nullptr);
  EXPECT_EQ(global->FindMemberByText("_global"), nullptr);
  u32 listed = 0;
  global->Enumerate([](Member*, void* user) { ++*static_cast<u32*>(user); }, &listed);
  EXPECT_EQ(listed, 0u);
  EXPECT_EQ(global->FindMemberByText("Math"), nullptr) << "made on first read only";
  EXPECT_EQ(Read(global, "Math.PI"), "(none)");
  EXPECT_EQ(Read(Object(global, "Math"), "PI"), "3.14159265358979");
  EXPECT_NE(global->FindMemberByText("Math"), nullptr);
  EXPECT_EQ(Flags(global, "__resolve") & 7, 7u);
  EXPECT_EQ(Read(global, "NaN"), "NaN");
  EXPECT_EQ(Read(global, "noSuchName"), "(none)");
  // Object and Function: one native constructor each, (101, 9).
  ScriptObject* object = Object(global, "Object");
  EXPECT_EQ(P().Natives().SetOf(object), 101);
  EXPECT_EQ(NativeTable::IndexOf(object), 9u);
  EXPECT_EQ(Flags(global, "Function") & 0x80, 0x80u);
  ScriptObject* watch = Object(Object(object, "prototype"), "watch");
  EXPECT_EQ(P().Natives().SetOf(watch), 101);
  EXPECT_EQ(Flags(Object(object, "prototype"), "watch"), 0x83u);
  EXPECT_EQ(Flags(object, "registerClass"), 7u);
}

TEST_F(WispGlobals, PrimitivesAreWrappedByTheirGlobalConstructors) {
  Value truth;
  truth.word = Value::kTrue;
  const struct {
    Value value;
    const char* constructor;
    const char* other;
  } cases[] = {{Number(5), "Number", "String"}, {Number(-2.5), "Number", "Boolean"},
               {Text("abc"), "String", "Number"}, {truth, "Boolean", "String"}};
  Value object = Obj(Object(G(), "Object"));
  for (const auto& c : cases) {
    ScriptObject* wrapped = P().ToObject(c.value);
    ASSERT_NE(wrapped, nullptr) << c.constructor;
    Value w = Obj(wrapped);
    wrapped->Release();
    Value constructor = Obj(Object(G(), c.constructor));
    Value other = Obj(Object(G(), c.other));
    EXPECT_TRUE(P().InstanceOf(w, constructor)) << c.constructor;
    EXPECT_TRUE(P().InstanceOf(w, object)) << c.constructor;
    EXPECT_FALSE(P().InstanceOf(w, other)) << c.constructor;
    EXPECT_FALSE(P().InstanceOf(c.value, constructor)) << "a primitive is no instance";
    for (Value* v : {&w, &constructor, &other}) v->Release(C());
  }
  EXPECT_EQ(P().ToObject(Value{}), nullptr);
  for (const auto& c : cases) const_cast<Value&>(c.value).Release(C());
  object.Release(C());
  EXPECT_FALSE(P().Aborted());
}

TEST_F(WispGlobals, UtilityPackageRegistersUnderEveryPrefixAndPassesAtMost64Texts) {
  ScriptObject* utils = Object(Object(G(), "wisp"), "utils");
  ASSERT_NE(utils, nullptr);
  EXPECT_EQ(Object(utils, "Tween"), Object(G(), "WispTween"));
  ScriptObject* target = P().CreateObject();
  Call(target, Object(Object(utils, "ASClass"), "register"), {Text("a.b.c")}).Release(C());
  for (const char* name : {"a", "a.b", "a.b.c"}) EXPECT_EQ(P().RegisteredCallbackCount(name), 1u) << name;
  EXPECT_EQ(P().RegisteredCallbackCount("b"), 0u);
  const char* call[] = {"nothing"};
  EXPECT_EQ(P().CallRegisteredCallbacks(1, call), 0);
  target->Release();

  Hooks hooks;
  P().SetScriptHostHooks(&hooks);
  ScriptObject* getText = Object(Object(utils, "Localizer"), "getText");
  std::vector<Value> texts{Text("id")};
  for (int i = 0; i < 70; ++i) texts.push_back(Text(std::to_string(i).c_str()));
  Value answer = Call(nullptr, getText, texts);
  EXPECT_STREQ(answer.GetStringText(), "text");
  answer.Release(C());
  ASSERT_EQ(hooks.lookup.size(), 65u);
  EXPECT_EQ(hooks.lookup[64], "63");
  hooks.lookup.clear();
  answer = Call(nullptr, getText, {Text("id"), Number(1)});
  EXPECT_EQ(answer.GetType(), Value::kUndefined);
  EXPECT_TRUE(hooks.lookup.empty());
}

TEST_F(WispGlobals, LibraryHoldsTheTablesNamesNumbersFlagsAndValues) {
  ScriptObject* global = G();
  EXPECT_EQ(Object(global, "clearTimeout"), Object(global, "clearInterval"));
  EXPECT_NE(Object(global, "setTimeout"), nullptr);
  ScriptObject* number = Object(global, "Number");
  Value v;
  P().GetMemberByName(number, "MIN_VALUE", v, 0);
  EXPECT_EQ(v.GetNumber(), 1e-13);
  P().GetMemberByName(number, "MAX_VALUE", v, 0);
  EXPECT_EQ(v.GetNumber(), 140737488355300.0);
  v.Release(C());
  EXPECT_EQ(Flags(number, "MAX_VALUE"), 7u);
  // Errors: the message defaults to the prototype's.
  Value error = Call(nullptr, Object(global, "Error"), {}, true);
  EXPECT_EQ(Read(error.AsObject(), "message"), "Error");
  EXPECT_EQ(Read(error.AsObject(), "toString"), Read(Object(Object(global, "Error"), "prototype"), "toString"));
  error.Release(C());
  Value typeError = Call(nullptr, Object(global, "TypeError"), {Text("x")}, true);
  EXPECT_EQ(Read(typeError.AsObject(), "name"), "TypeError");
  EXPECT_EQ(Read(typeError.AsObject(), "message"), "x");
  typeError.Release(C());
  EXPECT_NE(global->FindMemberByText("URIError"), nullptr) << "made together";
  // Sets the table does not hold give nothing.
  for (const char* name : {"DataRequest", "Video"}) {
    EXPECT_EQ(Read(global, name), "(none)") << name;
    EXPECT_EQ(global->FindMemberByText(name), nullptr) << name;
  }
  EXPECT_EQ(Read(Object(Object(global, "XMLSocket"), "prototype"), "connect"), "undefined");
  EXPECT_EQ(Read(Object(global, "Key"), "SOFT3"), "soft3");
  EXPECT_EQ(Object(global, "Key"), Object(global, "ExtendedKey"));
  EXPECT_EQ(Read(Object(global, "Key"), "DELETEKEY"), "46");
  EXPECT_NE(Object(Object(global, "Key"), "addListener"), nullptr);
  EXPECT_EQ(Object(Object(global, "Mouse"), "addListener"), nullptr) << "no mouse, no stylus";
  Value shared = Call(Object(global, "SharedObject"), Object(Object(global, "SharedObject"), "getLocal"), {Text("s")});
  EXPECT_EQ(shared.word, u32{Value::kNull});
  ScriptObject* bitmap = Object(Object(Object(global, "flash"), "display"), "BitmapData");
  EXPECT_EQ(Read(bitmap, "ALPHA_CHANNEL"), "8");
  EXPECT_EQ(Flags(Object(bitmap, "prototype"), "dispose") & 0x8000, 0x8000u);
  // LoadVars' script members: onData without a source reports a failed load.
  Value vars = Call(nullptr, Object(global, "LoadVars"), {}, true);
  ASSERT_NE(vars.AsObject(), nullptr);
  EXPECT_EQ(Read(vars.AsObject(), "contentType"), "application/x-www-form-urlencoded");
  Call(vars.AsObject(), Object(vars.AsObject(), "addRequestHeader"), {Text("k"), Text("v")}).Release(C());
  Call(vars.AsObject(), Object(vars.AsObject(), "addRequestHeader"), {Text("k"), Number(1)}).Release(C());
  EXPECT_EQ(Object(vars.AsObject(), "_customHeaders")->GetLength(), 2);
  Call(vars.AsObject(), Object(vars.AsObject(), "onData"), {Text("a=1")}).Release(C());
  EXPECT_EQ(Read(vars.AsObject(), "loaded"), "true");
  vars.Release(C());
  Value method = Call(nullptr, Object(Object(Object(global, "MovieClip"), "prototype"), "meth"), {Text("POST")});
  EXPECT_EQ(method.GetNumber(), 2);
  ScriptObject* stage = Object(global, "Stage");
  ASSERT_NE(stage, nullptr);
  EXPECT_NE(stage->FindMemberByText("width")->accessors, nullptr) << "the property replaces the plain member";
  // Date's valueOf is its getTime.
  ScriptObject* date = Object(Object(global, "Date"), "prototype");
  EXPECT_EQ(Object(date, "valueOf"), Object(date, "getTime"));
  EXPECT_EQ(NativeTable::IndexOf(Object(date, "getUTCFullYear")), 128u);
}

TEST_F(WispGlobals, MouseListensWithAPointerAndExtendedEventsMakesMembersOnce) {
  P().SetPlatformFeatures(Player::kHasMouse);
  EXPECT_NE(Object(Object(G(), "Mouse"), "addListener"), nullptr);
  g_Dispatches.clear();
  ASSERT_TRUE(P().Natives().Bind(2400, &Dispatch));
  ScriptObject* events = Object(G(), "ExtendedEvents");
  ASSERT_NE(events, nullptr);
  EXPECT_EQ(g_Dispatches, std::vector<u32>{256});
  ScriptObject* made = Object(events, "onPress");
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(Object(events, "onPress"), made);
  EXPECT_EQ(g_Dispatches, (std::vector<u32>{256, 0})) << "announced once";
}

TEST_F(WispGlobals, PrimitivesBindNativesAndChangeFlags) {
  ScriptObject* global = G();
  ScriptObject* o = P().CreateObject();
  Call(nullptr, Object(global, "ASSetNative"), {Obj(o), Number(900), Text("a,6b,7c,8d"), Number(3)}).Release(C());
  const struct {
    const char* name;
    u32 index, flags;
  } bound[] = {{"a", 3, 0}, {"b", 4, 0x80}, {"c", 5, 0x400}, {"d", 6, 0x8000}};
  for (const auto& b : bound) {
    ScriptObject* f = Object(o, b.name);
    ASSERT_NE(f, nullptr) << b.name;
    EXPECT_EQ(P().Natives().SetOf(f), 900);
    EXPECT_EQ(NativeTable::IndexOf(f), b.index);
    EXPECT_EQ(Flags(o, b.name), b.flags) << b.name;
  }
  Call(nullptr, Object(global, "ASSetPropFlags"), {Obj(o), Text("a,b,zz"), Number(7), Number(0x80)}).Release(C());
  EXPECT_EQ(Flags(o, "a"), 7u);
  EXPECT_EQ(Flags(o, "b"), 7u) << "0x80 cleared";
  EXPECT_EQ(Flags(o, "c"), 0x400u);
  Call(nullptr, Object(global, "ASSetPropFlags"), {Obj(o), Text("c")}).Release(C());
  EXPECT_EQ(Flags(o, "c"), 0x400u) << "fewer than three arguments";
  Value absent = Call(nullptr, Object(global, "ASnative"), {Number(402), Number(0)});
  EXPECT_EQ(absent.GetType(), Value::kUndefined);
  Value built = Call(nullptr, Object(global, "ASconstructor"), {Number(253), Number(13)});
  ASSERT_NE(built.AsObject(), nullptr);
  EXPECT_EQ(Object(Object(built.AsObject(), "prototype"), "constructor"), built.AsObject());
  built.Release(C());
  o->Release();
}

TEST_F(WispGlobals, CapabilitiesReadTheVersionAndTheHostsBits) {
  P().SetPlatformFeatures(Player::kHasStylus | Player::kHasEmail);
  ScriptObject* caps = Object(Object(G(), "System"), "capabilities");
  ASSERT_NE(caps, nullptr);
  EXPECT_EQ(Read(caps, "version"), Player::kVersionText);
  EXPECT_EQ(Read(caps, "hasStylus"), "false");
  EXPECT_EQ(Read(caps, "hasEmail"), "true");
  EXPECT_EQ(caps->FindMemberByText("Query"), nullptr);
  for (const char* name : {"MIMETypes", "imageMIMETypes", "videoMIMETypes", "audioMIMETypes", "os"})
    EXPECT_EQ(caps->FindMemberByText(name), nullptr) << name;
  P().AddMimeType("image/png", Player::kImageMime);
  P().AddMimeType("audio/midi", Player::kAudioMime);
  ScriptObject* filled = P().CreateObject();
  P().FillCapabilities(filled);
  auto list = [&](const char* name) {
    std::string out;
    ScriptObject* array = Object(filled, name);
    for (s32 i = 0; array && i < array->GetLength(); ++i) {
      Value element;
      array->GetElement(i, element);
      out += (i ? "," : "") + std::string(element.GetStringText());
      element.Release(C());
    }
    return out;
  };
  EXPECT_EQ(list("MIMETypes"), "image/png,audio/midi");
  EXPECT_EQ(list("audioMIMETypes"), "audio/midi");
  EXPECT_EQ(list("videoMIMETypes"), "");
  EXPECT_NE(Object(filled, "videoMIMETypes"), nullptr);
  filled->Release();
  EXPECT_FALSE(P().SetSoundCapability(32, true));
  EXPECT_EQ(P().SoundCapabilities(), 0u);
  EXPECT_TRUE(P().SetSoundCapability(Player::kSoundMp3, true));
  EXPECT_EQ(P().SoundCapabilities(), u32{Player::kSoundMp3});
}

TEST_F(WispGlobals, FsCommand2FindsTransformsAndReadsTheDateOnce) {
  EXPECT_EQ(Player::FindFsCommand2("ESCAPE"), 0);
  EXPECT_EQ(Player::FindFsCommand2("unescape"), 57);
  EXPECT_EQ(Player::FindFsCommand2("GetMaxVolumeLevel"), 23);
  EXPECT_EQ(Player::FindFsCommand2("nothing"), -1);
  EXPECT_TRUE(Player::IsSetSoftKeys("SetSoftKeys"));
  const char* escape[] = {"a b", "out"};
  Player::FsCommand2 command;
  command.name = "escape";
  command.arguments = escape;
  command.count = 2;
  EXPECT_EQ(Run(command), 1);
  EXPECT_EQ(command.result, "a%20b");
  command.count = 1;
  EXPECT_EQ(Run(command), 0);
  // A "%" without two hexadecimal digits stays as it is.
  const struct {
    const char* in;
    const char* out;
  } unescapes[] = {{"a%20b", "a b"}, {"%4", "%4"}, {"%", "%"}, {"%zz1", "%zz1"}, {"%41%4", "A%4"}};
  for (const auto& u : unescapes) EXPECT_EQ(Player::UnescapeText(u.in), u.out) << u.in;

  Player::FsCommand2 year;
  year.name = "getdateyear";
  EXPECT_EQ(Run(year), -1) << "no host date";
  Hooks hooks;
  P().SetScriptHostHooks(&hooks);
  EXPECT_EQ(Run(year), 2026);
  EXPECT_EQ(Run(year), 2026);
  year.name = "GetDateMonth";
  EXPECT_EQ(Run(year), 12);
  EXPECT_EQ(hooks.dateReads, 1u);
  for (const char* name : {"fullscreen", "quit", "getbatterylevel", "setsoftkeys", "getlocaletime", "made.up"}) {
    Player::FsCommand2 other;
    other.name = name;
    EXPECT_EQ(Run(other), -1) << name;
  }
  const char* types[] = {"score", "Numeric"};
  Player::FsCommand2 input;
  input.name = "setinputtexttype";
  input.arguments = types;
  input.count = 2;
  EXPECT_EQ(Run(input), 0) << "no field uses the variable";
  const char* colours[] = {"1", "-2", "3"};
  Player::FsCommand2 focus;
  focus.name = "setfocusrectcolor";
  focus.arguments = colours;
  focus.count = 3;
  EXPECT_EQ(Run(focus), 1);
  colours[1] = "2x";
  EXPECT_EQ(Run(focus), -1);
}

TEST_F(WispGlobals, StopVibrateLetsVibrationStartAgain) {
  Player::FsCommand2 start;
  start.name = "startvibrate";
  Player::FsCommand2 stop;
  stop.name = "stopvibrate";
  EXPECT_EQ(Run(start), 0);
  EXPECT_EQ(Run(start), 1) << "already on";
  EXPECT_EQ(Run(stop), 0);
  EXPECT_FALSE(P().VibrationOn());
  EXPECT_EQ(Run(start), 0);
  EXPECT_TRUE(P().VibrationOn());
}

class WispCapVariables : public MoviePlayerTest {
 protected:
  std::string Level0(const char* name) {
    char* text = m_Player->GetVariableText(m_Root.get(), name);
    std::string out = text ? text : "(none)";
    MemFree(text);
    return out;
  }
};

TEST_F(WispCapVariables, LevelZeroGetsTheVersionAndTheCapVariables) {
  Player& p = *m_Player;
  p.SetPlatformFeatures(Player::kHasStylus | Player::kHasSms);
  ASSERT_TRUE(p.SetSoundCapability(Player::kSoundStreaming, true));
  ASSERT_TRUE(p.SetVersionVariable(m_Root.get()));
  p.SetPlatformCapVariables();
  p.SetSoundCapVariables();
  EXPECT_EQ(Level0("$version"), Player::kVersionText);
  EXPECT_EQ(Level0("_capStylus"), "1");
  EXPECT_EQ(Level0("System.capabilities.hasStylus"), "false");
  EXPECT_EQ(Level0("_capSMS"), "1");
  EXPECT_EQ(Level0("_capEmail"), "0");
  EXPECT_EQ(Level0("_capStreamSound"), "1");
  EXPECT_EQ(Level0("_capCompoundSound"), "0");
  EXPECT_EQ(p.StoredPlatformBits(), u32{Player::kHasStylus | Player::kHasSms});
}

TEST_F(WispCapVariables, FsCommand2WritesItsTextToTheNamedVariable) {
  const char* arguments[] = {"a b", "escaped"};
  Player::FsCommand2 command;
  command.name = "escape";
  command.arguments = arguments;
  command.count = 2;
  EXPECT_EQ(m_Player->RunFsCommand2(&command), 1);
  EXPECT_EQ(Level0("escaped"), "a%20b");
  command.targetPath = "a";
  arguments[0] = "c&d";
  EXPECT_EQ(m_Player->RunFsCommand2(&command), 1);
  EXPECT_EQ(Level0("a.escaped"), "c%26d");
  command.targetPath = "missing";
  EXPECT_EQ(m_Player->RunFsCommand2(&command), -1) << "a target path that names no clip";
}

}  // namespace Wisp::Testing
