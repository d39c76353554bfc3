// A player for the script tests: fake display objects with a kind and a target path, and
// a call hook that runs native handlers and records the calls it made.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "wisp/core/scriptobject.h"
#include "wisp/runtime/memory.h"
#include "wisp/runtime/stringbuffer.h"
#include "wisp/runtime/tests/toolhooks.h"
#include "wisp/script/player.h"

namespace Wisp::Testing {

// A display object as the tests see one: its kind, level, path and script object.
struct FakeDisplay {
  u32 kind = DisplayAccess::kMovieClipKind;
  s32 level = 0;
  std::string path;
  ScriptObject* object = nullptr;
};

class TestPlayer : public Player {
 public:
  using Player::Player;
  std::vector<std::string> calls;

  u32 DisplayKind(DisplayObject* o) override { return Fake(o)->kind; }
  s32 DisplayLevel(DisplayObject* o) override { return Fake(o)->level; }
  ScriptObject* DisplayScriptObject(DisplayObject* o) override { return Fake(o)->object; }
  bool AppendTargetPath(DisplayObject* o, StringBuffer& out) override { return out.Append(Fake(o)->path.c_str()); }
  static FakeDisplay* Fake(DisplayObject* o) { return reinterpret_cast<FakeDisplay*>(o); }
};

inline bool CallNative(ScriptCore* core, ScriptObject* thisObject, const Value& function, Value* arguments, u32 count,
                       Value& result, void*) {
  ScriptObject* callee = function.AsObject();
  if (!callee || !callee->GetNativeHandler()) return false;
  callee->GetNativeHandler()(core, callee, thisObject, arguments, count, result);
  return true;
}

class PlayerTest : public ToolHooks {
 protected:
  void SetUp() override {
    ToolHooks::SetUp();
    m_Player = std::make_unique<TestPlayer>(&m_Context);
    ASSERT_FALSE(m_Player->Aborted());
    m_Player->SetCallHook(&CallNative, nullptr);
  }
  void TearDown() override {
    for (ClipReference* r : m_Clips) ClipReference::Release(r);
    m_Clips.clear();
    m_Player.reset();
    ToolHooks::TearDown();
  }

  Context* C() { return &m_Context; }
  TestPlayer& P() { return *m_Player; }

  // A clip-reference value for the display object (null object: a removed clip).
  Value ClipValue(FakeDisplay* display) {
    auto* reference = static_cast<ClipReference*>(m_Context.Allocate(sizeof(ClipReference)));
    reference->count = 1;
    reference->object = reinterpret_cast<DisplayObject*>(display);
    m_Clips.push_back(reference);
    Value value;
    value.SetMovieClip(C(), reference);
    return value;
  }
  // A plain object with a native method of the name (null handler: none).
  ScriptObject* ObjectWithMethod(const char* name, ScriptObject::NativeHandler handler) {
    ScriptObject* object = m_Player->CreateObject();
    if (handler) {
      ScriptObject* method = m_Player->CreateObject();
      method->SetNativeHandler(handler);
      Value v;
      v.InitObject(C(), method);
      object->SetMemberByName(name, v, false, 0, 1);
      method->Release();
    }
    return object;
  }

  Context m_Context;
  std::unique_ptr<TestPlayer> m_Player;
  std::vector<ClipReference*> m_Clips;
};

}  // namespace Wisp::Testing
