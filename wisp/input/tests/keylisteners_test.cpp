// Key listeners and key handlers: Key.addListener objects hear onKeyDown and onKeyUp once per
// key record, in the player's tick, until removed; a clip's own onKeyDown runs only while it
// has the focus.
#include <gtest/gtest.h>

#include <memory>

#include "wisp/classes/tests/classfixture.h"
#include "wisp/input/inputmanager.h"

namespace Wisp::Testing {
namespace {

// name = name + 1, as a function body.
std::string Bump(const std::string& name) { return Set(name, Get(name) + I(1) + "Add2\n"); }

class WispKeyListeners : public ClassTest {
 protected:
  void SetUp() override {
    ClassTest::SetUp();
    m_Input = std::make_unique<InputManager>(P());
    P().SetInputManager(m_Input.get());
  }
  void TearDown() override {
    m_Root.reset();
    P().SetInputManager(nullptr);
    m_Input.reset();
    ClassTest::TearDown();
  }
  // Queues the key record and runs it in the player's tick.
  void Key(u32 kind, u32 code) {
    ASSERT_TRUE(m_Input->QueueKey(kind, code, 0));
    P().SetInputPending();
    P().Advance(false, false, 0);
  }

  std::unique_ptr<InputManager> m_Input;
};

TEST_F(WispKeyListeners, AddedListenersHearEveryKeyDownAndUpUntilRemoved) {
  const std::string script =
      Set("downs", I(0)) + Set("ups", I(0)) + Set("l", New("Object")) + "DefineFunction s:down w:0 w:@downEnd\n" +
      Bump("downs") + "downEnd:\n" + Get("l") + S("onKeyDown") + Get("down") + "SetMember\n" +
      "DefineFunction s:up w:0 w:@upEnd\n" + Bump("ups") + "upEnd:\n" + Get("l") + S("onKeyUp") + Get("up") +
      "SetMember\n" + Set("added", Method(Get("Key"), "addListener", {Get("l")})) + Set("clipDowns", I(0)) +
      "DefineFunction s:clipDown w:0 w:@clipEnd\n" + Bump("clipDowns") + "clipEnd:\n" + This() + S("onKeyDown") +
      Get("clipDown") + "SetMember\n";
  ASSERT_TRUE(Run(script));
  P().QueueStart(m_Root.get());
  P().Advance(false, false, 0);
  Key(InputManager::kKeyDown, 'A');
  Key(InputManager::kKeyUp, 'A');
  Key(InputManager::kKeyDown, 'B');
  EXPECT_EQ(Var("downs"), "number 2");
  EXPECT_EQ(Var("ups"), "number 1");
  EXPECT_EQ(Var("clipDowns"), "number 0") << "a clip's key handler runs only while it has the focus";
  // Key.removeListener(l): the next key is heard no more.
  Value key, listener;
  ASSERT_TRUE(P().GetMemberByName(P().GlobalObject(), "Key", key, Player::kAllowResolve));
  ASSERT_TRUE(P().GetVariableByName(m_Root.get(), "l", listener, nullptr, 0));
  ScriptObject* keyObject = key.AsObject();
  ASSERT_NE(keyObject, nullptr);
  Value removed = CallObject(keyObject, Own(keyObject, "removeListener"), {Obj(listener.AsObject())});
  EXPECT_EQ(Describe(removed), "boolean true");
  removed.Release(C());
  listener.Release(C());
  key.Release(C());
  Key(InputManager::kKeyUp, 'B');
  EXPECT_EQ(Var("ups"), "number 1");
  EXPECT_EQ(Var("added"), "boolean true");
}

}  // namespace
}  // namespace Wisp::Testing
