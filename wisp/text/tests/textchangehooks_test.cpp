// Text-field change hooks on a real display tree: level 0 holds "a" (with "b" and "c")
// and "d"; each node gets a text field, and native functions stand for the hooks and
// record which fields they were called for.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "wisp/core/displayobject.h"
#include "wisp/core/movieclip.h"
#include "wisp/core/scriptobject.h"
#include "wisp/input/inputmanager.h"
#include "wisp/script/tests/moviefixture.h"
#include "wisp/text/textchangehooks.h"

namespace Wisp {
namespace {

using Testing::PlaceNamed;
using Testing::Tag;

struct Calls {
  std::vector<std::string> fields;  // "name:flag" per call
  DisplayList* list = nullptr;
  DisplayObject* removeParent = nullptr;  // the first call removes this parent's depth
  s32 removeDepth = 0;
  std::vector<std::pair<DisplayObject*, std::string>> names;
};
Calls g_Calls;

void Hook(ScriptCore*, ScriptObject*, ScriptObject*, Value* arguments, u32 count, Value&) {
  std::string seen = "?";
  if (count == 2) {
    for (const auto& [object, name] : g_Calls.names)
      if (object == arguments[1].GetDisplayObject()) seen = name;
    seen += arguments[0].IsTrue() ? ":1" : ":0";
  }
  g_Calls.fields.push_back(seen);
  if (g_Calls.removeParent) {
    DisplayObject* parent = g_Calls.removeParent;
    g_Calls.removeParent = nullptr;
    g_Calls.list->RemoveObjectAtDepth(parent, g_Calls.removeDepth);
  }
}

std::vector<u8> HookMovie() {
  MovieWriter w;
  w.Begin(Rect{0, 11000, 0, 8000}, 0x0C00, 1);
  auto sprite = [&](u16 id, const Testing::Body& body) { Testing::DefineSprite(w, id, body); };
  sprite(1, {});
  sprite(2, [](MovieWriter& s) {
    PlaceNamed(s, 1, 1, "b");
    PlaceNamed(s, 2, 1, "c");
  });
  PlaceNamed(w, 1, 2, "a");
  PlaceNamed(w, 2, 1, "d");
  Tag(w, 1);
  return w.Finish();
}

class WispTextChangeHooks : public Testing::ToolHooks {
 protected:
  void SetUp() override {
    ToolHooks::SetUp();
    g_Calls = Calls();
    m_Player = std::make_unique<Player>(&m_Context);
    ASSERT_FALSE(m_Player->Aborted());
    m_Input = std::make_unique<InputManager>(*m_Player);
    m_Player->SetInputManager(m_Input.get());
    m_List = std::make_unique<DisplayList>(&m_Context, m_Player.get(), m_Player.get());
    m_Player->AttachDisplayList(m_List.get());
    g_Calls.list = m_List.get();
    m_Bytes = HookMovie();
    m_Root = std::make_unique<MovieClip>();
    ASSERT_TRUE(m_Root->LoadFromMemory(m_Bytes.data(), static_cast<u32>(m_Bytes.size()), 0));
    m_Root->AttachRoot(m_List.get(), 0);
    ASSERT_EQ(m_Root->GotoFrame(0, false), 0);
    for (DisplayObject* o : {Root(), A(), B(), C(), D()}) {
      ASSERT_NE(o, nullptr);
      o->textField = new TextField(o, Rect{});
    }
    const char* names[] = {"_level0", "a", "b", "c", "d"};
    DisplayObject* nodes[] = {Root(), A(), B(), C(), D()};
    for (u32 i = 0; i < 5; ++i) g_Calls.names.emplace_back(nodes[i], names[i]);
    m_Hooks = std::make_unique<TextChangeHooks>(*m_Player);
    // Fields on "b" and "d" use a marked host font.
    m_Hooks->SetHeaderFlagQuery(
        [](const TextField& field, void* user) -> u8 {
          auto* self = static_cast<WispTextChangeHooks*>(user);
          return field.Object() == self->B() || field.Object() == self->D() ? 1 : 0;
        },
        this);
  }
  void TearDown() override {
    m_Hooks.reset();
    for (ScriptObject* f : m_Functions) f->Release();
    m_Player->AttachDisplayList(nullptr);
    m_Root.reset();
    m_List.reset();
    m_Player->SetInputManager(nullptr);
    m_Input.reset();
    m_Player.reset();
    ToolHooks::TearDown();
  }
  ScriptObject* NewHook() {
    ScriptObject* f = m_Player->CreateObject();
    f->SetNativeHandler(&Hook);
    m_Functions.push_back(f);
    return f;
  }
  DisplayObject* Root() { return m_Root->Object(); }
  DisplayObject* A() { return DisplayList::FindChild(Root(), 1); }
  DisplayObject* B() { return A() ? DisplayList::FindChild(A(), 1) : nullptr; }
  DisplayObject* C() { return A() ? DisplayList::FindChild(A(), 2) : nullptr; }
  DisplayObject* D() { return DisplayList::FindChild(Root(), 2); }
  std::vector<std::string> Take() {
    std::vector<std::string> seen = g_Calls.fields;
    g_Calls.fields.clear();
    return seen;
  }

  Context m_Context;
  std::unique_ptr<Player> m_Player;
  std::unique_ptr<InputManager> m_Input;
  std::unique_ptr<DisplayList> m_List;
  std::vector<u8> m_Bytes;
  std::unique_ptr<MovieClip> m_Root;
  std::unique_ptr<TextChangeHooks> m_Hooks;
  std::vector<ScriptObject*> m_Functions;
};

using Seen = std::vector<std::string>;

TEST_F(WispTextChangeHooks, ACreationHookOnTheStageRunsAtOnceForEveryFieldPhaseOneOnlyForMarkedFonts) {
  ASSERT_TRUE(m_Hooks->Add(TextChangeHooks::kCreated, Root(), NewHook(), 0));
  // The start node, then each list in order before the children of its nodes.
  EXPECT_EQ(Take(), (Seen{"_level0:0", "a:0", "d:1", "b:1", "c:0"}));
  ASSERT_TRUE(m_Hooks->Add(TextChangeHooks::kCreated, Root(), NewHook(), 1));
  EXPECT_EQ(Take(), (Seen{"d:1", "b:1"}));
  // Other kinds are not called when set.
  ASSERT_TRUE(m_Hooks->Add(TextChangeHooks::kTextSet, Root(), NewHook(), 0));
  EXPECT_TRUE(Take().empty());
  // Bad kinds, phases and nodes are refused.
  EXPECT_FALSE(m_Hooks->Add(3, Root(), NewHook(), 0));
  EXPECT_FALSE(m_Hooks->Add(0, Root(), NewHook(), 2));
  EXPECT_FALSE(m_Hooks->Add(0, nullptr, NewHook(), 0));
  EXPECT_TRUE(Take().empty());
}

TEST_F(WispTextChangeHooks, ANodeWithItsOwnHookHidesItsSubtreeAndTakesOverItsFields) {
  ASSERT_TRUE(m_Hooks->Add(TextChangeHooks::kCreated, A(), NewHook(), 0));
  EXPECT_EQ(Take(), (Seen{"a:0", "b:1", "c:0"}));
  ASSERT_TRUE(m_Hooks->Add(TextChangeHooks::kCreated, Root(), NewHook(), 0));
  EXPECT_EQ(Take(), (Seen{"_level0:0", "d:1"}));  // a's subtree hidden, its sibling visited

  ScriptObject* outer = NewHook();
  ScriptObject* inner = NewHook();
  ASSERT_TRUE(m_Hooks->Add(TextChangeHooks::kTextSet, Root(), outer, 0));
  m_Hooks->Notify(TextChangeHooks::kTextSet, B(), 0);
  EXPECT_EQ(Take(), (Seen{"b:1"}));
  ASSERT_TRUE(m_Hooks->Add(TextChangeHooks::kTextSet, A(), inner, 0));
  EXPECT_EQ(m_Hooks->Find(TextChangeHooks::kTextSet, A(), 0), inner);
  m_Hooks->Notify(TextChangeHooks::kTextSet, C(), 0);
  m_Hooks->Notify(TextChangeHooks::kTextSet, D(), 0);
  EXPECT_EQ(Take(), (Seen{"c:0", "d:1"}));
  EXPECT_EQ(m_Hooks->Find(TextChangeHooks::kTextSet, Root(), 0), outer);
  // Phase 1 of the kind has no hook: nothing is called.
  m_Hooks->Notify(TextChangeHooks::kTextSet, B(), 1);
  EXPECT_TRUE(Take().empty());
}

TEST_F(WispTextChangeHooks, ANullHookRemovesWithoutCalling) {
  ASSERT_TRUE(m_Hooks->Add(TextChangeHooks::kFormatSet, A(), NewHook(), 1));
  ASSERT_TRUE(m_Hooks->Add(TextChangeHooks::kCreated, A(), NewHook(), 0));
  Take();
  EXPECT_TRUE(m_Hooks->Add(TextChangeHooks::kFormatSet, A(), nullptr, 1));
  EXPECT_TRUE(m_Hooks->Add(TextChangeHooks::kCreated, A(), nullptr, 0));
  EXPECT_TRUE(Take().empty());
  EXPECT_EQ(m_Hooks->Count(TextChangeHooks::kFormatSet, 1), 0u);
  EXPECT_FALSE(m_Hooks->Remove(TextChangeHooks::kCreated, A(), 0));
  m_Hooks->Notify(TextChangeHooks::kFormatSet, B(), 1);
  EXPECT_TRUE(Take().empty());
}

TEST_F(WispTextChangeHooks, AHookThatRemovesNodesNeverLeavesTheWalkOnAFreedNode) {
  // The first call (on the stage's own field) removes "a" with "b" and "c", which the
  // walk had taken; they are passed over, "d" still gets its call.
  g_Calls.removeParent = Root();
  g_Calls.removeDepth = 1;
  ASSERT_TRUE(m_Hooks->Add(TextChangeHooks::kCreated, Root(), NewHook(), 0));
  EXPECT_EQ(Take(), (Seen{"_level0:0", "d:1"}));
  EXPECT_EQ(A(), nullptr);

  // A hook that removes the field it was called for.
  ASSERT_TRUE(m_Hooks->Add(TextChangeHooks::kTextSet, D(), NewHook(), 0));
  g_Calls.removeParent = Root();
  g_Calls.removeDepth = 2;
  m_Hooks->Notify(TextChangeHooks::kTextSet, D(), 0);
  EXPECT_EQ(Take(), (Seen{"d:1"}));
  EXPECT_EQ(D(), nullptr);
}

}  // namespace
}  // namespace Wisp
