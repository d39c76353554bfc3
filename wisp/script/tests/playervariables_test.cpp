// Members, variables, bound text fields, paths resolved to objects and levels, on a
// player serving the nested movie (level 0 holds clip "a", which holds clip "b").
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "wisp/core/scriptobject.h"
#include "wisp/script/playerstate.h"
#include "wisp/script/tests/moviefixture.h"

namespace Wisp {
namespace {

u32 g_GetterCalls = 0;

// A getter that reads its own property.
void SelfReader(ScriptCore* core, ScriptObject*, ScriptObject* thisObject, Value*, u32, Value& result) {
  ++g_GetterCalls;
  static_cast<Player*>(core)->GetMemberByName(thisObject, "p", result, 0);
}

// A __resolve that knows only "known" and, for "loop", asks its object for another
// missing name.
u32 g_ResolveCalls = 0;
void Resolver(ScriptCore* core, ScriptObject*, ScriptObject* thisObject, Value* arguments, u32 count, Value& result) {
  auto* player = static_cast<Player*>(core);
  ++g_ResolveCalls;
  const std::string name = count ? arguments[0].GetStringText() : "";
  if (name == "known") result.SetNumber(player->GetContext(), 7);
  if (name == "loop") player->GetMemberByName(thisObject, "loop2", result, Player::kAllowResolve);
}

class WispPlayerVariables : public Testing::MoviePlayerTest {
 protected:
  void SetUp() override {
    MoviePlayerTest::SetUp();
    g_GetterCalls = 0;
  }
  Player& P() { return *m_Player; }
  Context* C() { return &m_Context; }
  ScriptObject* Root() { return P().ClipObjectOf(m_Root.get()); }
  ScriptObject* A() { return P().ClipObjectOf(ClipA()); }
  ScriptObject* B() { return P().ClipObjectOf(ClipB()); }

  void SetNumber(ScriptObject* o, const char* name, double n) {
    Value v;
    v.SetNumber(C(), n);
    o->SetMemberByName(name, v, false, 0, 1);
  }
  // The member or variable as text; "(none)" when not found.
  std::string Member(ScriptObject* o, const char* name, u32 flags = 0) {
    Value v;
    const bool found = P().GetMemberByName(o, name, v, flags);
    return Text(found, v);
  }
  std::string Variable(MovieClip* clip, const char* name) {
    Value v;
    const bool found = P().GetVariableByName(clip, name, v, nullptr, 0);
    return Text(found, v);
  }
  std::string Text(bool found, Value& v) {
    std::string text = "(none)";
    if (found) {
      char* s = P().ValueToString(v);
      text = s ? s : "(null)";
      MemFree(s);
    }
    v.Release(C());
    return text;
  }
  bool Assign(MovieClip* clip, const char* name, double n) {
    Value v;
    v.SetNumber(C(), n);
    InternedName* interned = P().InternName(name);
    const bool assigned = P().SetVariable(clip, interned, v, 0, true);
    InternedName::Release(interned);
    return assigned;
  }
  bool Has(ScriptObject* o, const char* name) { return o->FindMemberByText(name) != nullptr; }
  // Sets up a call of a script function defined on the root timeline (0 parameters), or
  // inside the scope of a further object.
  void EnterFunction(ScriptObject* inner = nullptr) {
    ScopeChain chain;
    chain.Init(C());
    chain.PushObject(P().GlobalObject(), false);
    chain.PushObject(Root(), false);
    if (inner) chain.PushObject(inner, true);
    m_Body = {0, 0, 1, 0, 0};
    MovieData data;
    data.start = m_Body.data();
    data.length = static_cast<u32>(m_Body.size());
    ScriptFunction* f = ScriptFunction::Create(&P());
    f->SetBody(data.start, 0, static_cast<s32>(data.length), nullptr, &data, &chain, 0, &P());
    chain.Clear();
    ASSERT_TRUE(P().CallFunction(nullptr, m_Root.get(), nullptr, 0, false, f, 0, false, 0));
    f->Release();
  }
  // An edit text (id 3, text bounds from (2, 3) pixels, bound to the variable when one is
  // given) of a library movie the fixture keeps, placed in clip a at the depth, named when a
  // name is given.
  DisplayObject* PlaceEditText(s32 depth, const char* name, const char* variable) {
    MovieWriter w;
    w.Begin(Rect{0, 11000, 0, 8000}, 0x0C00, 1);
    Testing::Tag(w, 37, [variable](MovieWriter& t) {
      t.U16(3);
      t.RectRecord(Rect{40, 2000, 60, 400});
      t.U16(0);
      if (variable) t.String(variable);
    });
    Testing::Tag(w, 1);
    m_LibraryBytes = w.Finish();
    m_Library = std::make_unique<MovieClip>();
    if (!m_Library->LoadFromMemory(m_LibraryBytes.data(), static_cast<u32>(m_LibraryBytes.size()), 0)) return nullptr;
    m_Library->RunFrame();
    PlacementRecord placement;
    placement.character = m_Library->FindCharacter(3);
    if (!placement.character) return nullptr;
    placement.flags = PlacementRecord::kHasCharacter | (name ? u32{PlacementRecord::kHasName} : 0u);
    if (name) placement.name = name;
    placement.depth = depth;
    return m_List->PlaceObject(ClipA()->Object(), placement);
  }
  std::vector<u8> m_Body;
  std::vector<u8> m_LibraryBytes;
  std::unique_ptr<MovieClip> m_Library;
};

TEST_F(WispPlayerVariables, MemberLookupOnClips) {
  // A child clip by name; a variable of that name hides it.
  EXPECT_EQ(Member(Root(), "a"), "_level0.a");
  SetNumber(Root(), "a", 5);
  EXPECT_EQ(Member(Root(), "a"), "5");
  ScriptObject* root = Root();
  ScriptObject* a = A();
  ScriptObject* b = B();
  struct {
    ScriptObject* object;
    const char* name;
    const char* expected;
  } cases[] = {
      {b, "_parent", "_level0.a"},
      {root, "_parent", "undefined"},  // found, undefined above a level root
      {b, "_root", "_level0"},
      {b, "_level0", "_level0"},
      {b, "_level3", "(none)"},
      {b, "_Level0", "(none)"},
      {a, "b", "_level0.a.b"},
      {a, "_name", "a"},
      {a, "_X", "0"},
      {a, "missing", "(none)"},
  };
  for (const auto& c : cases) EXPECT_EQ(Member(c.object, c.name), c.expected) << c.name;
  Value global;
  EXPECT_TRUE(P().GetMemberByName(B(), "_global", global, 0));
  EXPECT_EQ(global.AsObject(), P().GlobalObject());
  global.Release(C());
}

TEST_F(WispPlayerVariables, BooleanMembersOfAnObjectsClip) {
  DisplayObject* a = ClipA()->Object();
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(a->GetBoolMember("tabEnabled", true)) << "missing: the default";
  EXPECT_FALSE(a->GetBoolMember("tabEnabled", false));
  SetNumber(A(), "tabEnabled", 0);
  EXPECT_FALSE(a->GetBoolMember("tabEnabled", true));
  SetNumber(A(), "tabEnabled", 2);
  EXPECT_TRUE(a->GetBoolMember("tabEnabled", false));
  Value undefined;
  A()->SetMemberByName("focusEnabled", undefined, false, 0, 1);
  EXPECT_TRUE(a->GetBoolMember("focusEnabled", true)) << "undefined: the default";
  EXPECT_FALSE(a->GetBoolMember("focusEnabled", false));
}

TEST_F(WispPlayerVariables, GettersRecurseAtMostFifteenDeepAndResolveAnswersForMissingNames) {
  ScriptObject* o = P().CreateObject();
  ASSERT_TRUE(o->AddNativeProperty("p", &SelfReader, 0, 1));
  Value v;
  EXPECT_TRUE(P().GetMemberByName(o, "p", v, 0));
  EXPECT_EQ(g_GetterCalls, 15u);
  v.Release(C());

  // Members no store has written yet are seen only when asked for; members that are
  // only kept out of enumeration are seen.
  SetNumber(o, "shown", 1);
  o->FindMemberByText("shown")->flags |= ScriptObject::kHidden;
  SetNumber(o, "pending", 2);
  o->FindMemberByText("pending")->flags |= ScriptObject::kStoreClears;
  EXPECT_EQ(Member(o, "shown"), "1");
  EXPECT_EQ(Member(o, "pending"), "(none)");
  EXPECT_EQ(Member(o, "pending", Player::kSeeHidden), "2");

  // __resolve answers on an ordinary object when allowed; on the global object an
  // undefined answer is not found.
  ASSERT_TRUE(P().AddNativeFunction(o, "__resolve", &Resolver, nullptr));
  EXPECT_EQ(Member(o, "known", Player::kAllowResolve), "7");
  EXPECT_EQ(Member(o, "other", Player::kAllowResolve), "undefined");
  EXPECT_EQ(Member(o, "known"), "(none)");
  g_ResolveCalls = 0;
  EXPECT_EQ(Member(o, "loop", Player::kAllowResolve), "undefined");
  EXPECT_EQ(g_ResolveCalls, 1u) << "not asked again from inside";
  // The library's resolver is read-only; the test puts its own in its place.
  P().GlobalObject()->FindMemberByText("__resolve")->flags &= ~u32{ScriptObject::kReadOnly};
  ASSERT_TRUE(P().AddNativeFunction(P().GlobalObject(), "__resolve", &Resolver, nullptr));
  EXPECT_EQ(Member(P().GlobalObject(), "known", Player::kAllowResolve), "7");
  EXPECT_EQ(Member(P().GlobalObject(), "other", Player::kAllowResolve), "(none)");
  o->Release();
}

TEST_F(WispPlayerVariables, ResolveAnswersFromThePrototypeChainOnlyForNamesMissingFromAllOfIt) {
  // o's prototype holds "inherited" and a __resolve; o itself has one too only later.
  ScriptObject* proto = P().CreateObject();
  ScriptObject* o = P().CreateObject();
  Value protoValue;
  protoValue.InitObject(C(), proto);
  ASSERT_TRUE(o->SetProto(protoValue));
  protoValue.Release(C());
  SetNumber(proto, "inherited", 3);
  ASSERT_TRUE(P().AddNativeFunction(proto, "__resolve", &Resolver, nullptr));
  g_ResolveCalls = 0;
  EXPECT_EQ(Member(o, "known", Player::kAllowResolve), "7") << "the prototype's resolver";
  EXPECT_EQ(Member(o, "inherited", Player::kAllowResolve), "3");
  EXPECT_EQ(g_ResolveCalls, 1u) << "a name the chain has asks no resolver";
  // A resolver on the object itself does not hide a member further up the chain.
  ASSERT_TRUE(P().AddNativeFunction(o, "__resolve", &Resolver, nullptr));
  EXPECT_EQ(Member(o, "inherited", Player::kAllowResolve), "3");
  EXPECT_EQ(Member(o, "known", Player::kAllowResolve), "7");
  EXPECT_EQ(g_ResolveCalls, 2u);
  // A __resolve that is no function answers nothing; the next one up answers.
  SetNumber(o, "__resolve", 1);
  EXPECT_EQ(Member(o, "known", Player::kAllowResolve), "7");
  EXPECT_EQ(g_ResolveCalls, 3u);
  o->Release();
  proto->Release();
}

TEST_F(WispPlayerVariables, VariablesFollowTheScopeChain) {
  SetNumber(P().GlobalObject(), "g", 1);
  SetNumber(A(), "v", 2);
  EXPECT_EQ(Variable(ClipA(), "g"), "1") << "the global object answers after the clip";
  EXPECT_EQ(Variable(ClipA(), "v"), "2");
  EXPECT_EQ(Variable(ClipB(), "v"), "(none)");
  EXPECT_EQ(Variable(ClipB(), "_parent:v"), "2");
  EXPECT_EQ(Variable(nullptr, "/a:v"), "2");
  EXPECT_EQ(Variable(nullptr, "a.v"), "2");
  EXPECT_EQ(Variable(nullptr, "/a/b"), "_level0.a.b") << "a slash path naming a clip";

  // With the default chain a name only the global object has lands on the timeline.
  EXPECT_TRUE(Assign(ClipA(), "g", 3));
  EXPECT_TRUE(Has(A(), "g"));
  EXPECT_EQ(Member(P().GlobalObject(), "g"), "1");
  // Paths and clip properties.
  EXPECT_TRUE(Assign(nullptr, "a/b:w", 4));
  EXPECT_EQ(Member(B(), "w"), "4");
  EXPECT_TRUE(Assign(ClipA(), "_alpha", 50));
  EXPECT_FALSE(Has(A(), "_alpha"));
  EXPECT_EQ(Member(A(), "_alpha"), "50");
  EXPECT_FALSE(Assign(nullptr, "missing/clip:w", 4));

  // Deletion takes the first scope that has the name.
  InternedName* g = P().InternName("g");
  EXPECT_TRUE(P().DeleteVariable(ClipA(), g));
  EXPECT_FALSE(Has(A(), "g"));
  EXPECT_TRUE(P().DeleteVariable(ClipA(), g));
  EXPECT_EQ(Variable(ClipA(), "g"), "(none)");
  EXPECT_FALSE(P().DeleteVariable(ClipA(), g));
  InternedName::Release(g);

  EXPECT_TRUE(P().SetVariableText(ClipB(), "t", "hello", 0));
  char* text = P().GetVariableText(ClipB(), "t");
  EXPECT_STREQ(text, "hello");
  MemFree(text);
  EXPECT_EQ(P().GetVariableText(ClipB(), "nothing"), nullptr);
}

TEST_F(WispPlayerVariables, AnAssignmentInAFunctionToAnUnknownNameGoesToTheTimeline) {
  EnterFunction();
  auto* call = static_cast<FunctionContext*>(m_List->TopContext());
  ASSERT_TRUE(call && call->callKind);
  SetNumber(call->Activation(), "local", 1);
  EXPECT_TRUE(Assign(m_Root.get(), "fresh", 2));
  EXPECT_TRUE(Has(Root(), "fresh"));
  EXPECT_FALSE(Has(call->Activation(), "fresh"));
  EXPECT_FALSE(Has(P().GlobalObject(), "fresh"));
  // An existing local takes the assignment; lookups see the activation first.
  EXPECT_TRUE(Assign(m_Root.get(), "local", 3));
  EXPECT_EQ(Variable(m_Root.get(), "local"), "3");
  EXPECT_FALSE(Has(Root(), "local"));
  m_List->PopContext();
  EXPECT_EQ(Variable(m_Root.get(), "local"), "(none)");
}

TEST_F(WispPlayerVariables, AContextsKeptScopeListAnswersAsAFreshOneAfterEveryChange) {
  // A function defined inside clip a's scope: the chain is the global object, the root's
  // object, a's object and the activation.
  EnterFunction(A());
  auto* call = static_cast<FunctionContext*>(m_List->TopContext());
  ASSERT_TRUE(call && call->callKind);
  SetNumber(Root(), "v", 1);
  SetNumber(A(), "v", 2);
  // An object a with block will put on the chain: made before the first look-up, so that
  // only the chain tells of it.
  ScriptObject* with = P().CreateObject();
  SetNumber(with, "v", 7);
  InternedName* v = P().InternName("v");
  struct Step {
    const char* what;
    std::function<void()> change;
    const char* name;
    const char* expected;
  };
  const Step steps[] = {
      {"nothing changed", [] {}, "v", "2"},
      {"a local", [&] { SetNumber(call->Activation(), "v", 5); }, "v", "5"},
      {"the local deleted", [&] { call->Activation()->DeleteMember(v); }, "v", "2"},
      {"a stored value", [&] { Assign(m_Root.get(), "v", 3); }, "v", "3"},
      {"a with block entered",
       [&] {
         ScriptObjectHandle* handle = ScriptObjectHandle::Create(&P(), with);
         handle->rangeStart = 10;
         handle->rangeEnd = 20;
         call->chain.PushHandle(handle);
         ScriptObjectHandle::Release(handle);
       },
       "v", "7"},
      {"the with block left", [&] { call->chain.Prune(30); }, "v", "3"},
      {"a's own property", [] {}, "_target", "/a"},
      {"clip a removed", [&] { ASSERT_TRUE(m_List->RemoveObjectAtDepth(m_Root->Object(), 1)); }, "v", "1"},
      {"the root's property", [] {}, "_target", "/"},
  };
  for (const Step& step : steps) {
    step.change();
    const std::string kept = Variable(m_Root.get(), step.name);
    call->scopeMemo.epoch = ~0ull;  // the same look-up from a list made anew
    const std::string fresh = Variable(m_Root.get(), step.name);
    EXPECT_EQ(kept, fresh) << step.what;
    EXPECT_EQ(kept, step.expected) << step.what;
  }
  const u64 id = call->scopeMemo.list.id;
  EXPECT_NE(id, 0u);
  EXPECT_EQ(Variable(m_Root.get(), "v"), "1");
  EXPECT_EQ(call->scopeMemo.list.id, id) << "an unchanged scope is not collected again";
  InternedName::Release(v);
  with->Release();
  m_List->PopContext();
}

TEST_F(WispPlayerVariables, PathsResolveToClipsAndObjects) {
  ScriptObject* obj = P().CreateObject();
  ScriptObject* child = P().CreateObject();
  Value v;
  v.InitObject(C(), child);
  obj->SetMemberByName("child", v, false, 0, 1);
  v.InitObject(C(), A());
  obj->SetMemberByName("clip", v, false, 0, 1);
  v.InitObject(C(), obj);
  Root()->SetMemberByName("obj", v, false, 0, 1);
  const std::string longName(128, 'n');
  ScriptObject* root = Root();
  ScriptObject* a = A();
  ScriptObject* b = B();
  struct {
    ScriptObject* from;
    std::string path;
    ScriptObject* names;
  } cases[] = {
      {b, "_level0", root}, {root, "_level3", nullptr},
      {root, "_Level0", nullptr}, {b, "../b", b},
      {root, "_root.a", a}, {b, "/a", a},
      {root, "/a/b.c", nullptr}, {root, "obj.child", child},
      {root, "obj.clip.b", b}, {root, "a." + longName, nullptr},
      {root, "_parent", nullptr}, {a, "_global", P().GlobalObject()},
  };
  for (const auto& c : cases) {
    ScriptObject* found = P().ResolvePath(c.from, c.path.c_str(), 0);
    EXPECT_EQ(found, c.names) << c.path;
    if (found) found->Release();
  }
  EXPECT_EQ(P().ResolvePath(Root(), "obj.child", Player::kNoMembers), nullptr);

  // A level made on request is found once its movie shows.
  MovieClip* level3 = P().GetOrCreateLevel(3, false, false);
  ASSERT_NE(level3, nullptr);
  EXPECT_EQ(P().FindLevel(3), level3);
  EXPECT_EQ(P().GetOrCreateLevel(3, true, false), level3);
  EXPECT_EQ(P().GetOrCreateLevel(Player::kFirstReservedLevel, false, false), nullptr);
  ASSERT_TRUE(level3->LoadFromMemory(m_Bytes.data(), static_cast<u32>(m_Bytes.size()), 0));
  ASSERT_EQ(level3->GotoFrame(0, false), 0);
  ScriptObject* found = P().ResolvePath(B(), "_level3.a", 0);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(Member(found, "_target"), "_level3/a");
  found->Release();
  child->Release();
  obj->Release();
}

TEST_F(WispPlayerVariables, BoundTextFieldsFollowTheirVariable) {
  TextField field(nullptr, Rect{0, 0, 0, 0});
  TextField focused(nullptr, Rect{0, 0, 0, 0});
  ASSERT_TRUE(P().BindTextField("_level0/a:score", &field));
  ASSERT_TRUE(P().BindTextField("_level0/a:score", &focused));
  P().SetFocusedTextField(&focused);
  Value v;
  v.SetNumber(C(), 12);
  InternedName* name = P().InternName("score");
  EXPECT_TRUE(P().SetVariable(ClipA(), name, v, 0, false));
  P().UpdateAllBoundTextFields();
  EXPECT_EQ(field.Text(), "12");
  EXPECT_EQ(focused.Text(), "") << "the focused field keeps what is typed";
  v.SetNumber(C(), 13);
  EXPECT_TRUE(P().SetVariable(ClipA(), name, v, 0, true));  // consumed: forced
  P().UpdateAllBoundTextFields();
  EXPECT_EQ(focused.Text(), "13");
  InternedName::Release(name);

  std::string text;
  EXPECT_TRUE(P().ReadVariable(ClipA(), "score", text));
  EXPECT_EQ(text, "13");
  P().UnbindTextField("_level0/a:score", &field);
  EXPECT_TRUE(Assign(ClipA(), "score", 14));
  P().UpdateAllBoundTextFields();
  EXPECT_EQ(field.Text(), "13") << "unbound";
  EXPECT_EQ(focused.Text(), "14");
  P().UnbindTextField("_level0/a:score", &focused);
}

TEST_F(WispPlayerVariables, MembersWrittenOrDeletedOnTheClipsObjectReachItsBoundFields) {
  TextField field(nullptr, Rect{0, 0, 0, 0});
  TextField focused(nullptr, Rect{0, 0, 0, 0});
  ASSERT_TRUE(P().BindTextField("_level0/a:title", &field));
  ASSERT_TRUE(P().BindTextField("_level0/a:title", &focused));
  P().SetFocusedTextField(&focused);
  Value v;
  v.SetString(C(), "Options");
  Wisp::Member* member = A()->SetMemberByName("title", v, true, 0, 0);
  ASSERT_NE(member, nullptr);
  EXPECT_EQ(member->flags & (ScriptObject::kTextVariable | ScriptObject::kClipBound),
            u32(ScriptObject::kTextVariable | ScriptObject::kClipBound));
  SetNumber(A(), "other", 1);
  EXPECT_EQ(A()->FindMemberByText("other")->flags & ScriptObject::kTextVariable, 0u) << "no field shows it";
  P().UpdateAllBoundTextFields();
  EXPECT_EQ(field.Text(), "Options");
  EXPECT_EQ(focused.Text(), "") << "the focused field keeps what is typed";
  focused.SetText("typed");
  SetNumber(Root(), "title", 5);  // another clip's variable of the same name
  P().UpdateAllBoundTextFields();
  EXPECT_EQ(focused.Text(), "typed");
  InternedName* name = P().InternName("title");
  EXPECT_TRUE(A()->DeleteMember(name));
  InternedName::Release(name);
  P().UpdateAllBoundTextFields();
  EXPECT_EQ(field.Text(), "");
  EXPECT_EQ(focused.Text(), "") << "a deleted variable empties the focused field too";
  v.Release(C());
  P().UnbindTextField("_level0/a:title", &field);
  P().UnbindTextField("_level0/a:title", &focused);
}

TEST_F(WispPlayerVariables, AScriptSetOnEnterFrameLetsTheClipTakeEnterFrameEvents) {
  ClipA()->SetPlayFlags(0, MovieClip::kMayEnterFrame);
  SetNumber(A(), "onenterframe", 1);
  EXPECT_TRUE(ClipA()->PlayFlags() & MovieClip::kMayEnterFrame);
}

TEST_F(WispPlayerVariables, PointsMapBetweenNodesAndTheStage) {
  ASSERT_TRUE(P().SetClipProperty(ClipA(), Player::kPropX, 10, 0));
  ASSERT_TRUE(P().SetClipProperty(ClipB(), Player::kPropXScale, 200, 0));
  Point p{20, 40};
  P().LocalToGlobal(ClipB()->Object(), p, false);
  EXPECT_EQ(p.x, 240);  // doubled by b, then moved 200 twips by a
  EXPECT_EQ(p.y, 40);
  P().GlobalToLocal(ClipB()->Object(), p, false);
  EXPECT_EQ(p.x, 20);
  EXPECT_EQ(p.y, 40);
  Rect bounds;
  const Matrix before = ClipB()->Object()->transform.matrix;
  EXPECT_FALSE(P().GlobalBounds(ClipB()->Object(), bounds, true)) << "an empty sprite has no bounds";
  EXPECT_EQ(ClipB()->Object()->transform.matrix.a, before.a) << "its own matrix restored";
  EXPECT_EQ(ClipB()->Object()->transform.matrix.tx, before.tx);
}

TEST_F(WispPlayerVariables, AClipLoadedIntoTakesTheOldClipsPlace) {
  ASSERT_TRUE(P().SetClipProperty(ClipB(), Player::kPropX, 5, 0));
  EXPECT_EQ(P().ReplaceClipForLoad(m_Root.get()), nullptr) << "a level root";
  MovieClip* fresh = P().ReplaceClipForLoad(ClipB());
  ASSERT_NE(fresh, nullptr);
  ASSERT_NE(fresh->Object(), nullptr);
  EXPECT_EQ(fresh->Object()->Kind(), Character::kLoadedMovie);
  EXPECT_EQ(fresh->Object()->depth, 1);
  EXPECT_EQ(P().FindClipFrom(m_Root.get(), "a.b"), fresh) << "by the old name";
  EXPECT_EQ(Member(P().ClipObjectOf(fresh), "_x"), "5") << "at the old place";
  EXPECT_EQ(ClipB(), fresh);
}

TEST_F(WispPlayerVariables, FocusRectanglesAreSetPerClipOrForThePlayer) {
  auto write = [&](MovieClip* clip, u32 word) {
    Value v;
    v.word = word;
    return P().SetClipPropertyFromValue(clip, Player::kPropFocusRect, v);
  };
  EXPECT_EQ(Member(A(), "_focusrect"), "null") << "unset: inherits";
  EXPECT_EQ(Member(Root(), "_focusrect"), "true");
  EXPECT_TRUE(write(ClipA(), Value::kFalse));
  EXPECT_EQ(Member(A(), "_focusrect"), "false");
  EXPECT_TRUE(write(ClipA(), Value::kUndefined));
  EXPECT_EQ(Member(A(), "_focusrect"), "null");
  EXPECT_TRUE(write(m_Root.get(), Value::kFalse));
  EXPECT_FALSE(P().FocusRect());
  EXPECT_EQ(Member(B(), "_focusrect"), "null");
}

TEST_F(WispPlayerVariables, ClipReferencesReadAsRemovedOnceTheirClipGoes) {
  Value a;
  a.InitObject(C(), A());
  ASSERT_EQ(a.GetMovieClip(), ClipA()->Object());
  ASSERT_TRUE(m_List->RemoveObjectAtDepth(m_Root->Object(), 1));
  EXPECT_EQ(a.GetMovieClip(), nullptr);
  a.Release(C());

  // A player that goes before the clips it served leaves them without script objects.
  ASSERT_NE(Root(), nullptr);
  m_Player->AttachDisplayList(nullptr);
  m_Player.reset();
  EXPECT_EQ(m_Root->GetScriptObject(), nullptr);
}

TEST_F(WispPlayerVariables, ImportedMoviesAreKeptByNumber) {
  EXPECT_EQ(P().FindImportedMovie(1), nullptr);
  MovieClip* imported = P().CreateImportedMovie(1);
  ASSERT_NE(imported, nullptr);
  EXPECT_EQ(P().FindImportedMovie(1), imported);
  EXPECT_EQ(P().CreateImportedMovie(1), nullptr);
}

TEST_F(WispPlayerVariables, TextFieldsFollowTheirCornerAndTheirClipsName) {
  // A text field with text bounds from (2, 3) pixels, placed in clip a as "field".
  DisplayObject* node = PlaceEditText(5, "field", nullptr);
  ASSERT_TRUE(node && node->textField && node->OwnClip());
  MovieClip* field = node->OwnClip();

  EXPECT_EQ(P().GetClipPropertyAsNumber(field, Player::kPropX), 2);
  EXPECT_EQ(P().GetClipPropertyAsNumber(field, Player::kPropY), 3);
  ASSERT_TRUE(P().SetClipProperty(field, Player::kPropX, 10, 0));
  EXPECT_EQ(node->transform.matrix.tx, 160) << "the corner, not the origin, goes to 10";
  EXPECT_EQ(P().GetClipPropertyAsNumber(field, Player::kPropX), 10);
  Value frame;
  EXPECT_TRUE(P().GetClipProperty(field, Player::kPropCurrentFrame, frame));
  EXPECT_EQ(frame.GetType(), Value::kUndefined) << "text fields have no frames";

  // Bound under a's key, the field binds again when a is renamed.
  node->textField->SetVariable("score");
  ASSERT_TRUE(P().BindTextField("_level0/a:score", node->textField));
  Value name;
  name.SetString(C(), "menu");
  ASSERT_TRUE(P().SetClipPropertyFromValue(ClipA(), Player::kPropName, name));
  name.Release(C());
  EXPECT_TRUE(Assign(ClipA(), "score", 5));
  P().UpdateAllBoundTextFields();
  EXPECT_EQ(node->textField->Text(), "5");

  // A clip made invisible gives up the focus held inside it.
  P().SetFocusedTextField(node->textField);
  Value seven;
  seven.SetNumber(C(), 7);
  InternedName* score = P().InternName("score");
  P().SetVariable(ClipA(), score, seven, 0, false);
  P().UpdateAllBoundTextFields();
  EXPECT_EQ(node->textField->Text(), "5") << "focused";
  ASSERT_TRUE(P().SetClipProperty(ClipA(), Player::kPropVisible, 0, 0));
  P().SetVariable(ClipA(), score, seven, 0, false);
  P().UpdateAllBoundTextFields();
  EXPECT_EQ(node->textField->Text(), "7");
  InternedName::Release(score);
  seven.Release(C());
  P().UnbindTextField("_level0/menu:score", node->textField);

  // The render options are kept on the clip's object, out of enumeration.
  Value options;
  options.SetString(C(), "fast");
  EXPECT_TRUE(P().SetClipPropertyFromValue(ClipA(), Player::kPropRenderOptions, options));
  options.Release(C());
  EXPECT_EQ(Member(A(), "_wispRenderOptions"), "fast");
  EXPECT_EQ(A()->FindMemberByText("_wispRenderOptions")->flags & ScriptObject::kHidden, u32{ScriptObject::kHidden});
  m_List->RemoveObjectAtDepth(ClipA()->Object(), 5);
}

}  // namespace
// A placed edit text bound to a variable enters the player's watch itself: an assignment
// reaches it without any other binding, a new path moves it, and a removed field leaves the
// watch (a later assignment touches nothing).
TEST_F(WispPlayerVariables, AnEditTextEntersTheVariableWatchItselfAndLeavesItWhenRemoved) {
  DisplayObject* node = PlaceEditText(6, nullptr, "score");
  ASSERT_TRUE(node && node->textField);
  TextField* field = node->textField;
  EXPECT_TRUE(field->Watched());
  EXPECT_TRUE(Assign(ClipA(), "score", 12));
  P().UpdateAllBoundTextFields();
  EXPECT_EQ(field->Text(), "12");

  // A new path leaves the old key: only the new variable reaches the field.
  field->SetVariable("lives");
  EXPECT_TRUE(field->Watched());
  EXPECT_EQ(P().VariableStamp(ClipA(), "score"), -1);
  EXPECT_TRUE(Assign(ClipA(), "lives", 3));
  P().UpdateAllBoundTextFields();
  EXPECT_EQ(field->Text(), "3");
  // An empty path unbinds.
  field->SetVariable("");
  EXPECT_FALSE(field->Watched());
  EXPECT_EQ(P().VariableStamp(ClipA(), "lives"), -1);
  field->SetVariable("lives");
  ASSERT_TRUE(field->Watched());

  // Removed, the field is no longer in the watch: the assignment finds no binding.
  m_List->RemoveObjectAtDepth(ClipA()->Object(), 6);
  ASSERT_EQ(DisplayList::FindChild(ClipA()->Object(), 6), nullptr);
  EXPECT_EQ(P().VariableStamp(ClipA(), "lives"), -1);
  EXPECT_TRUE(Assign(ClipA(), "lives", 4));
  P().UpdateAllBoundTextFields();
}

}  // namespace Wisp
