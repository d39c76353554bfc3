// Function calls on a player serving a real display list: native handlers run at once,
// script functions (bodies built here as the movie writer lays out DefineFunction and
// DefineFunction2 headers) are set up and their body queued, which the tests check
// without running it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "wisp/core/scriptobject.h"
#include "wisp/script/playerstate.h"
#include "wisp/script/tests/moviefixture.h"

namespace Wisp {
namespace {

// What the last native call saw.
struct Seen {
  std::vector<std::string> arguments;
  ScriptObject* thisObject = nullptr;
  u32 calls = 0;
};
// Native handlers are plain function pointers, so they report through this global; SetUp clears it
// before each test.
Seen g_Seen;

// Stores its arguments as text in the order it receives them and replaces those of the call
// before, while calls keeps counting. The fixed result 42 lets a test tell the handler's own
// result from something the player puts in its place.
void Record(ScriptCore* core, ScriptObject*, ScriptObject* thisObject, Value* arguments, u32 count, Value& result) {
  auto* player = static_cast<Player*>(core);
  ++g_Seen.calls;
  g_Seen.thisObject = thisObject;
  g_Seen.arguments.clear();
  for (u32 i = 0; i < count; ++i) {
    char* text = player->ValueToString(arguments[i]);
    g_Seen.arguments.push_back(text ? text : "(null)");
    MemFree(text);
  }
  result.SetNumber(player->GetContext(), 42);
}

// Calls itself until the player stops it.
void Recurse(ScriptCore* core, ScriptObject* callee, ScriptObject*, Value*, u32, Value&) {
  // There is no end condition here: the recursion stops because CallFunction refuses to go deeper.
  // DropValue then removes what the nested call left on the stack.
  auto* player = static_cast<Player*>(core);
  ++g_Seen.calls;
  player->CallFunction(nullptr, nullptr, nullptr, 0, false, callee, 0, false, 0);
  player->DropValue();
}

// Helpers to build native and script functions, move text over the player's stack and look at the
// call in progress. Objects from Native and Function belong to the test that asked for them, which
// releases them.
class WispPlayerCalls : public Testing::MoviePlayerTest {
 protected:
  void SetUp() override {
    MoviePlayerTest::SetUp();
    g_Seen = Seen();
  }
  Player& P() { return *m_Player; }
  Context* C() { return &m_Context; }

  ScriptObject* Native(ScriptObject::NativeHandler handler) {
    ScriptObject* f = P().CreateObject();
    f->SetNativeHandler(handler);
    return f;
  }
  // The value is moved onto the stack, so it is not released here.
  void PushText(const char* text) {
    Value v;
    v.SetString(C(), text);
    P().PushValueMove(v);
  }
  std::string PopText() {
    char* text = P().PopString();
    std::string s = text ? text : "(null)";
    MemFree(text);
    return s;
  }
  // A script function whose header is header and whose code is code bytes of 0.
  // The body's code is `code` bytes: `actions`, then zeros.
  ScriptFunction* Function(std::vector<u8> header, u32 code, bool extended, const ScopeChain* chain = nullptr,
                           const std::vector<u8>& actions = {}) {
    // The code length ends the header as two bytes, low byte first: a code of 20 becomes 20, 0.
    header.push_back(static_cast<u8>(code));
    header.push_back(static_cast<u8>(code >> 8));
    const std::size_t start = header.size();
    // The code is filled with zeros, and a 0 byte ends an action list, so a body shorter than code
    // still ends properly. Actions longer than code are cut off by the copy below.
    header.resize(start + code, 0);
    std::copy(actions.begin(), actions.begin() + std::min<std::size_t>(actions.size(), code), header.begin() + start);
    // The functions point into these bytes, so the bodies are kept for the whole test. When the
    // outer vector grows it moves the inner ones, whose storage stays at the same address, so
    // earlier functions are not disturbed.
    m_Bodies.push_back(header);
    MovieData data;
    data.start = m_Bodies.back().data();
    data.length = static_cast<u32>(m_Bodies.back().size());
    ScriptFunction* f = ScriptFunction::Create(&P());
    f->SetBody(data.start, 0, static_cast<s32>(data.length), nullptr, &data, chain,
               extended ? Player::kDefineFunction2 : 0, &P());
    return f;
  }
  // Push "this", GetVariable, Pop: a body that names this, so its calls fill in the
  // activation's this, arguments and super.
  static std::vector<u8> ReadsThis() { return {0x96, 6, 0, 0, 't', 'h', 'i', 's', 0, 0x1C, 0x17}; }
  // Gives the innermost function call, or null when the list has no context or the top one is not
  // a call. The cast is valid only because callKind is not zero.
  FunctionContext* Running() {
    ActionContext* top = m_List->TopContext();
    return top && top->callKind ? static_cast<FunctionContext*>(top) : nullptr;
  }
  std::vector<std::vector<u8>> m_Bodies;
};

TEST_F(WispPlayerCalls, NativeCallsTakeTheirArgumentsFromTheStackAndPushTheirResult) {
  ScriptObject* f = Native(&Record);
  ScriptObject* self = P().CreateObject();
  // Depths are compared with this base, so the test does not depend on what the stack held before.
  const u32 base = P().StackDepth();
  for (const char* text : {"first pushed", "second", "last pushed"}) PushText(text);
  EXPECT_TRUE(P().CallFunction(self, nullptr, nullptr, 3, false, f, 0, false, 0));
  // The first argument is the value on top of the stack, so the last one pushed comes first.
  // Script code therefore pushes its arguments in reverse.
  EXPECT_EQ(g_Seen.arguments, (std::vector<std::string>{"last pushed", "second", "first pushed"}));
  EXPECT_EQ(g_Seen.thisObject, self);
  // Three arguments went and one result came, which leaves the stack one above base.
  ASSERT_EQ(P().StackDepth(), base + 1);
  EXPECT_EQ(P().PopNumber(), 42);

  // More arguments than values: the values present, the rest undefined, nothing read below.
  PushText("only");
  EXPECT_TRUE(P().CallFunction(self, nullptr, nullptr, 4, false, f, 0, false, 0));
  EXPECT_EQ(g_Seen.arguments, (std::vector<std::string>{"only", "undefined", "undefined", "undefined"}));
  // Only the one value present was taken, so the depth is again base plus the result.
  EXPECT_EQ(P().StackDepth(), base + 1);
  P().DropValue();

  // A method found by name on the object; a name that is no function pops its arguments
  // and pushes undefined.
  Value method;
  // The object itself gets the method as its member "go", so the lookup by name starts and ends
  // there.
  method.InitObject(C(), f);
  self->SetMemberByName("go", method, false, 0, 1);
  PushText("x");
  EXPECT_TRUE(P().CallMethodByName(self, nullptr, "go", 1, false, nullptr, 0, false));
  EXPECT_EQ(P().PopNumber(), 42);
  PushText("a");
  PushText("b");
  EXPECT_FALSE(P().CallMethodByName(self, nullptr, "missing", 2, false, nullptr, 0, false));
  // The failed call still takes its two arguments and pushes one value, so the stack has the same
  // shape as after a successful call.
  ASSERT_EQ(P().StackDepth(), base + 1);
  EXPECT_EQ(PopText(), "undefined");

  // A negative count is a bad call.
  EXPECT_FALSE(P().CallFunction(self, nullptr, nullptr, -1, false, f, 0, false, 0));
  EXPECT_EQ(P().LastError(), Player::kErrorBadCall);
  f->Release();
  self->Release();
}

TEST_F(WispPlayerCalls, NewOnANativeConstructorLeavesTheNewObject) {
  ScriptObject* constructor = Native(&Record);
  ScriptObject* prototype = P().CreateObject();
  Value v;
  v.InitObject(C(), prototype);
  constructor->SetMemberByName("prototype", v, false, 0, 1);
  // The fifth argument asks for a new object: the player makes one, gives it to the handler as
  // this and pushes it instead of the handler's result.
  EXPECT_TRUE(P().CallFunction(nullptr, nullptr, nullptr, 0, true, constructor, 0, false, 0));
  Value top;
  ASSERT_TRUE(P().PopValue(top));
  ScriptObject* made = top.AsObject();
  ASSERT_NE(made, nullptr) << "the object, not the handler's 42";
  EXPECT_EQ(g_Seen.thisObject, made);
  // The prototype comes from the constructor's "prototype" member, which therefore has to be set
  // before the call.
  EXPECT_EQ(made->GetPrototype(), prototype);
  Value back;
  EXPECT_TRUE(P().GetMemberByName(made, "__constructor__", back, 0));
  EXPECT_EQ(back.AsObject(), constructor);
  // The link back to the constructor can be read by name but carries the hidden flag.
  EXPECT_TRUE(made->FindMemberByText("__constructor__")->flags & ScriptObject::kHidden) << "not enumerated";
  back.Release(C());
  top.Release(C());
  prototype->Release();
  constructor->Release();
}

TEST_F(WispPlayerCalls, PrimitivesAreWrappedByTheGlobalConstructors) {
  ScriptObject* constructor = Native(&Record);
  Value v;
  v.InitObject(C(), constructor);
  // ToObject finds its constructor by the global name, so this stands in for the built-in Number.
  P().GlobalObject()->SetMemberByName("Number", v, false, 0, 1);
  Value five;
  five.SetNumber(C(), 5);
  const u32 base = P().StackDepth();
  // The number becomes the single argument, "5", and the new object is this. The constructor's
  // result is taken off the stack again, so the depth does not change.
  ScriptObject* wrapped = P().ToObject(five);
  ASSERT_NE(wrapped, nullptr);
  EXPECT_EQ(g_Seen.thisObject, wrapped);
  EXPECT_EQ(g_Seen.arguments, std::vector<std::string>{"5"});
  EXPECT_EQ(P().StackDepth(), base);
  five.Release(C());
  wrapped->Release();
  constructor->Release();
}

TEST_F(WispPlayerCalls, TheTwoHundredFiftySeventhNestedCallAbortsThePlayer) {
  ScriptObject* f = Native(&Recurse);
  P().CallFunction(nullptr, nullptr, nullptr, 0, false, f, 0, false, 0);
  // Handlers count themselves on entry, so calls stops exactly at the limit: the call beyond it is
  // refused before its handler runs.
  EXPECT_EQ(g_Seen.calls, Player::kCallDepthLimit);
  EXPECT_TRUE(P().Aborted());
  EXPECT_EQ(P().LastError(), Player::kErrorTooDeep);
  // The depth counter comes back to 0 as the calls unwind, even though the player aborted in the
  // middle.
  EXPECT_EQ(P().NativeCallDepth(), 0u);
  f->Release();
}

TEST_F(WispPlayerCalls, DefineFunction2PreloadsThisAndGlobalIntoTheFirstRegisters) {
  // 0 parameters, 3 registers, preload this and _global, 2 bytes of code.
  ScriptFunction* f = Function({0, 0, 3, 0x01, 0x01}, 2, true);
  ScriptObject* self = P().CreateObject();
  const u32 base = P().StackDepth();
  ASSERT_TRUE(P().CallFunction(self, nullptr, nullptr, 0, false, f, 0, false, 0));
  FunctionContext* call = Running();
  ASSERT_NE(call, nullptr);
  ASSERT_EQ(call->registerCount, 3u);
  // Preloaded values are handed out from register 1 upwards, this first and then _global. Register
  // 0 is not used for them and stays undefined.
  EXPECT_EQ(call->registers[1].AsObject(), self);
  EXPECT_EQ(call->registers[2].AsObject(), P().GlobalObject());
  EXPECT_EQ(call->registers[0].GetType(), Value::kUndefined);
  Value local;
  EXPECT_FALSE(P().GetMemberByName(call->Activation(), "this", local, 0)) << "preloaded, not local";
  // The body is queued with the code as its bytes, not run.
  ASSERT_EQ(call->Queue()->Count(), 1u);
  // The header takes 7 bytes: 2 for the parameter count, 1 for the register count, 2 for the flags
  // and 2 for the code length. The code starts right after them.
  EXPECT_EQ(call->Queue()->Head()->data, f->Body() + 7);
  EXPECT_EQ(call->Queue()->Head()->remaining, 2u);
  EXPECT_EQ(P().StackDepth(), base) << "a call pushes nothing until its body returns";
  // The collector is told what the call keeps alive.
  std::vector<ScriptObject*> marked;
  // The callback captures nothing, so the list it fills travels through the user pointer.
  P().MarkScriptRoots([](ScriptObject* o, void* user) { static_cast<std::vector<ScriptObject*>*>(user)->push_back(o); },
                      &marked);
  for (ScriptObject* kept : {P().GlobalObject(), static_cast<ScriptObject*>(f), self, call->Activation()})
    EXPECT_NE(std::find(marked.begin(), marked.end(), kept), marked.end());
  // The queued body is not run in this test, so the call's context is still open and must be
  // removed by hand before the objects it uses are released.
  m_List->PopContext();
  self->Release();
  f->Release();
}

TEST_F(WispPlayerCalls, AnActivationHoldsThisAndArgumentsOnlyForABodyThatCanNameThem) {
  // Bodies: nothing; Push "x" GetVariable Pop; Push "this" ...; Push "argu" "ments"
  // StringAdd GetVariable Pop (a computed name).
  const std::vector<u8> bodies[] = {
      {},
      {0x96, 3, 0, 0, 'x', 0, 0x1C, 0x17},
      ReadsThis(),
      {0x96, 13, 0, 0, 'a', 'r', 'g', 'u', 0, 0, 'm', 'e', 'n', 't', 's', 0, 0x21, 0x1C, 0x17},
  };
  // One answer per body, used for "this" and "arguments" alike: naming one of them fills in both.
  // The last body builds its name at run time, so the player cannot rule either out and must
  // supply them.
  const bool names[] = {false, false, true, true};
  ScriptObject* self = P().CreateObject();
  InternedName* thisName = P().InternName("this");
  InternedName* argumentsName = P().InternName("arguments");
  for (u32 i = 0; i < 4; ++i) {
    // The longest body has 19 bytes: 3 for the push header, 13 of strings and 3 single-byte
    // actions. With 20 bytes of code each body is still followed by a zero.
    ScriptFunction* f = Function({0, 0}, 20, false, nullptr, bodies[i]);
    ASSERT_TRUE(P().CallFunction(self, nullptr, nullptr, 0, false, f, 0, false, 0));
    FunctionContext* call = Running();
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call->Activation()->FindMember(thisName) != nullptr, names[i]) << "body " << i;
    EXPECT_EQ(call->Activation()->FindMember(argumentsName) != nullptr, names[i]) << "body " << i;
    // The call's context knows its this object in all four cases; only the local variable is left
    // out.
    EXPECT_EQ(call->thisObject, self) << "body " << i;
    m_List->PopContext();
    f->Release();
  }
  InternedName::Release(thisName);
  InternedName::Release(argumentsName);
  self->Release();
}

TEST_F(WispPlayerCalls, AMissingParameterIsAnUndefinedLocal) {
  // DefineFunction with parameters "a" and "b".
  ScriptFunction* f = Function({2, 0, 'a', 0, 'b', 0}, 12, false, nullptr, ReadsThis());
  // One argument for two parameters: "a" receives it and "b" is left without a value.
  PushText("one");
  ASSERT_TRUE(P().CallFunction(nullptr, nullptr, nullptr, 1, false, f, 0, false, 0));
  FunctionContext* call = Running();
  ASSERT_NE(call, nullptr);
  Value a, b;
  EXPECT_TRUE(P().GetMemberByName(call->Activation(), "a", a, 0));
  EXPECT_STREQ(a.GetStringText(), "one");
  // The lookup succeeds, so "b" exists as a local that holds undefined. A name that did not exist
  // would make it fail.
  EXPECT_TRUE(P().GetMemberByName(call->Activation(), "b", b, 0));
  EXPECT_EQ(b.GetType(), Value::kUndefined);

  // The arguments object: the arguments in order, the callee, no caller.
  Value arguments;
  ASSERT_TRUE(P().GetMemberByName(call->Activation(), "arguments", arguments, 0));
  ScriptObject* array = arguments.AsObject();
  ASSERT_NE(array, nullptr);
  // The length counts the arguments passed, 1, and not the 2 parameters declared.
  EXPECT_EQ(array->GetLength(), 1);
  Value callee, caller;
  EXPECT_TRUE(P().GetMemberByName(array, "callee", callee, 0));
  EXPECT_EQ(callee.AsObject(), f);
  // The call comes from the test and not from a script function, so "caller" is present but null.
  EXPECT_TRUE(P().GetMemberByName(array, "caller", caller, 0));
  EXPECT_EQ(caller.GetType(), Value::kNull);
  for (Value* v : {&a, &b, &arguments, &callee, &caller}) v->Release(C());

  // A header that runs past the body is refused without reading beyond it.
  ScriptFunction* broken = Function({5, 0, 'a'}, 0, false);
  // The header announces 5 parameters, but after the count only the bytes 'a', 0, 0 follow: the
  // name "a", one empty name, and then the data ends.
  EXPECT_FALSE(P().CallFunction(nullptr, nullptr, nullptr, 0, false, broken, 0, false, 0));
  // The refused call leaves no context behind, so the earlier call is still on top.
  EXPECT_EQ(Running(), call);
  m_List->PopContext();
  broken->Release();
  f->Release();
}

TEST_F(WispPlayerCalls, SuperStandsForThePrototypeAboveTheMethodsHolder) {
  // inst -> classProto (method m, name "class") -> baseProto (__constructor__, name "base").
  ScriptObject* baseProto = P().CreateObject();
  ScriptObject* classProto = P().CreateObject();
  ScriptObject* inst = P().CreateObject();
  ScriptObject* baseConstructor = Native(&Record);
  // The body names this, which makes the player fill in super as well; with an empty body the
  // lookup of "super" below would find nothing.
  ScriptFunction* m = Function({0, 0}, 12, false, nullptr, ReadsThis());
  Value v;
  // One value is reused to build the chain from the top down. Both prototypes get a "name", so
  // reading it later shows at which one a lookup started.
  v.InitObject(C(), baseProto);
  classProto->SetProto(v);
  v.InitObject(C(), classProto);
  inst->SetProto(v);
  v.InitObject(C(), baseConstructor);
  baseProto->SetMemberByName("__constructor__", v, false, ScriptObject::kHidden, 1);
  v.InitObject(C(), m);
  classProto->SetMemberByName("m", v, false, 0, 1);
  v.SetString(C(), "base");
  baseProto->SetMemberByName("name", v, false, 0, 1);
  v.SetString(C(), "class");
  classProto->SetMemberByName("name", v, false, 0, 1);

  // The method is found on classProto, one step above inst. Super therefore begins at baseProto,
  // the prototype above the holder and not the one above the instance.
  ASSERT_TRUE(P().CallMethodByName(inst, nullptr, "m", 0, false, nullptr, 0, false));
  FunctionContext* call = Running();
  ASSERT_NE(call, nullptr);
  Value super;
  ASSERT_TRUE(P().GetMemberByName(call->Activation(), "super", super, 0));
  ASSERT_NE(super.AsObject(), nullptr);
  Value name;
  // If super began at classProto, this would read "class".
  EXPECT_TRUE(P().GetMemberByName(super.AsObject(), "name", name, 0));
  EXPECT_STREQ(name.GetStringText(), "base");
  // super() runs the constructor above with the caller's this, which it leaves.
  const u32 base = P().StackDepth();
  // The super object is called like a function: it runs the __constructor__ found on baseProto,
  // with inst as this. The object is left on the stack, not the handler's 42.
  EXPECT_TRUE(P().CallFunction(inst, nullptr, nullptr, 0, false, super.AsObject(), 0, false, 0));
  EXPECT_EQ(g_Seen.thisObject, inst);
  Value top;
  ASSERT_EQ(P().StackDepth(), base + 1);
  P().PopValue(top);
  EXPECT_EQ(top.AsObject(), inst);
  for (Value* value : {&super, &name, &top}) value->Release(C());
  m_List->PopContext();
  for (ScriptObject* o : {baseProto, classProto, inst, baseConstructor, static_cast<ScriptObject*>(m)}) o->Release();
}

TEST_F(WispPlayerCalls, TheCallHookRunsAScriptFunctionAndDropsItsContext) {
  // The code is a single 0 byte, so the body ends at once without returning a value.
  ScriptFunction* f = Function({0, 0}, 1, false);
  Value function, result;
  function.InitObject(C(), f);
  const u32 contexts = m_List->ContextCount();
  // This overload runs the body before it returns and puts the answer in result. The context count
  // is back to its old value, so no PopContext is needed here.
  EXPECT_TRUE(P().CallFunction(nullptr, function, nullptr, 0, result));
  EXPECT_EQ(m_List->ContextCount(), contexts);
  EXPECT_EQ(result.GetType(), Value::kUndefined);
  function.Release(C());
  f->Release();
}

// Notes the arguments and answers true only for the message "onPing". The count is tested first,
// so a call without arguments does not read arguments[0].
void Broadcast(ScriptCore* core, ScriptObject*, ScriptObject*, Value* arguments, u32 count, Value& result) {
  auto* player = static_cast<Player*>(core);
  g_Seen.arguments.clear();
  for (u32 i = 0; i < count; ++i) {
    char* text = player->ValueToString(arguments[i]);
    g_Seen.arguments.push_back(text ? text : "");
    MemFree(text);
  }
  result.SetBoolean(player->GetContext(), count > 0 && std::strcmp(arguments[0].GetStringText(), "onPing") == 0);
}

TEST_F(WispPlayerCalls, BroadcastsSendTheMessageFirstAndAnswerTrueOnlyForTrue) {
  ScriptObject* source = P().CreateObject();
  // BroadcastMessage works by calling the source's own "broadcastMessage" member, so an object
  // without this function would have nothing to answer.
  ASSERT_TRUE(P().AddNativeFunction(source, "broadcastMessage", &Broadcast, nullptr));
  Value arguments[2];
  arguments[0].SetString(C(), "x");
  arguments[1].SetNumber(C(), 2);
  const u32 base = P().StackDepth();
  EXPECT_TRUE(P().BroadcastMessage(source, "onPing", arguments, 2, 0));
  // The message name is put in front of the two arguments given: "onPing", then "x" and 2.
  EXPECT_EQ(g_Seen.arguments, (std::vector<std::string>{"onPing", "x", "2"}));
  EXPECT_FALSE(P().BroadcastMessage(source, "onOther", arguments, 2, 0));
  // The answer is taken off the stack and returned as a bool, so both broadcasts leave the depth
  // as it was.
  EXPECT_EQ(P().StackDepth(), base);

  Value held;
  held.InitObject(C(), source);
  P().GlobalObject()->SetMemberByName("Stage", held, false, 0, 1);
  // The object is looked up by its global name. No arguments may be given as a null pointer with a
  // count of 0; a name that is not there simply answers false.
  EXPECT_TRUE(P().BroadcastToGlobal("Stage", "onPing", nullptr, 0, 0));
  EXPECT_FALSE(P().BroadcastToGlobal("Nothing", "onPing", nullptr, 0, 0));
  for (Value& v : arguments) v.Release(C());
  source->Release();
}

TEST_F(WispPlayerCalls, NewClipsTakeTheirRegisteredClassOrTheMovieClipPrototype) {
  // The global "MovieClip" with its prototype; a class registered for the export name of
  // clip a's sprite. The display list's load queue sets both clips up.
  ScriptObject* global = P().GlobalObject();
  ScriptObject* movieClip = Native(&Record);
  ScriptObject* clipPrototype = P().CreateObject();
  Value v;
  v.InitObject(C(), clipPrototype);
  movieClip->SetMemberByName("prototype", v, false, 0, 1);
  v.InitObject(C(), movieClip);
  global->SetMemberByName("MovieClip", v, false, 0, 1);
  ScriptObject* constructor = Native(&Record);
  ScriptObject* classPrototype = P().CreateObject();
  v.InitObject(C(), classPrototype);
  constructor->SetMemberByName("prototype", v, false, 0, 1);
  ASSERT_TRUE(P().RegisterClass("Menu", constructor));
  // Set before DoActions, because that is when the clips are set up and the export name is matched
  // with the class. Clip b's sprite gets no name, so it takes the MovieClip prototype.
  ClipA()->Object()->character->exportName = "Menu";

  const u32 base = P().StackDepth();
  EXPECT_TRUE(P().DoActions(true, 0));
  // Record sits behind both constructors, so a count of 1 shows that "MovieClip" gives clip b its
  // prototype without being called.
  EXPECT_EQ(g_Seen.calls, 1u) << "the registered constructor only";
  EXPECT_EQ(g_Seen.thisObject, P().ClipObjectOf(ClipA()));
  EXPECT_EQ(P().ClipObjectOf(ClipA())->GetPrototype(), classPrototype);
  EXPECT_EQ(P().ClipObjectOf(ClipB())->GetPrototype(), clipPrototype);
  EXPECT_EQ(P().StackDepth(), base);
  // Registering null under a name removes the class.
  EXPECT_TRUE(P().RegisterClass("Menu", nullptr));
  EXPECT_EQ(P().RegisteredClass("Menu"), nullptr);
  for (ScriptObject* o : {movieClip, clipPrototype, constructor, classPrototype}) o->Release();
}

TEST_F(WispPlayerCalls, ADuplicatedClipTakesItsInitialObjectWhenSetUp) {
  // This first pass sets up the clips placed by the movie; the duplicate made below waits for the
  // second pass.
  EXPECT_TRUE(P().DoActions(true, 0));
  ScriptObject* initial = P().CreateObject();
  Value v;
  v.SetNumber(C(), 1);
  initial->SetMemberByName("foo", v, false, 0, 1);
  MovieClip* copy = P().DuplicateClipAt(ClipB(), "copy", 100, initial);
  // The test gives up its count before the copy is set up, so the player has to keep the initial
  // object alive until then.
  initial->Release();
  ASSERT_NE(copy, nullptr);
  // Setting up the copy puts the initial object's members on its clip object, so "foo" reads 1
  // there.
  EXPECT_TRUE(P().DoActions(true, 0));
  Value foo;
  EXPECT_TRUE(P().GetMemberByName(P().ClipObjectOf(copy), "foo", foo, 0));
  EXPECT_EQ(foo.GetNumber(), 1);
  foo.Release(C());
}

}  // namespace
}  // namespace Wisp
