// A player with a display list whose level 0 runs one frame of assembled action code, and
// small writers of action text: a value pushed, a method called on a pushed receiver, a
// global function called, a variable set. Results are read back as "type text".
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "wisp/core/actionassembler.h"
#include "wisp/core/displaylist.h"
#include "wisp/core/moviewriter.h"
#include "wisp/core/scriptobject.h"
#include "wisp/runtime/memory.h"
#include "wisp/runtime/tests/toolhooks.h"
#include "wisp/script/player.h"
#include "wisp/script/tests/interpreterfixture.h"
#include "wisp/script/tests/valuemakers.h"

namespace Wisp::Testing {

// Action text pushing one value.
inline std::string S(const std::string& text) { return "Push b:0 s:" + text + "\n"; }
inline std::string I(s32 n) { return "Push b:7 i:" + std::to_string(static_cast<u32>(n)) + "\n"; }
// A double pushed exactly (NaN, infinities and fractions included).
inline std::string D(double x) {
  u64 bits = 0;
  std::memcpy(&bits, &x, sizeof bits);
  return "Push b:6 i:" + std::to_string(static_cast<u32>(bits >> 32)) + " i:" + std::to_string(static_cast<u32>(bits)) +
         "\n";
}
inline std::string Undefined() { return "Push b:3\n"; }
inline std::string Get(const std::string& name) { return S(name) + "GetVariable\n"; }
inline std::string This() { return Get("this"); }
inline std::string Field(const std::string& object, const std::string& name) {
  return object + S(name) + "GetMember\n";
}
// receiver.method(arguments...), its result pushed.
inline std::string Method(const std::string& receiver, const std::string& method,
                          const std::vector<std::string>& arguments = {}) {
  std::string text;
  for (auto it = arguments.rbegin(); it != arguments.rend(); ++it) text += *it;
  return text + I(static_cast<s32>(arguments.size())) + receiver + S(method) + "CallMethod\n";
}
// function(arguments...) of a global name, its result pushed.
inline std::string Call(const std::string& function, const std::vector<std::string>& arguments = {}) {
  std::string text;
  for (auto it = arguments.rbegin(); it != arguments.rend(); ++it) text += *it;
  return text + I(static_cast<s32>(arguments.size())) + S(function) + "CallFunction\n";
}
// new Name(arguments...) of a global name, the new object pushed.
inline std::string New(const std::string& name, const std::vector<std::string>& arguments = {}) {
  std::string text;
  for (auto it = arguments.rbegin(); it != arguments.rend(); ++it) text += *it;
  return text + I(static_cast<s32>(arguments.size())) + S(name) + "NewObject\n";
}
inline std::string Set(const std::string& name, const std::string& value) { return S(name) + value + "SetVariable\n"; }

// The interpreter's fixture, whose scripts are never stopped by the time limit.
class ClassTest : public InterpreterFixture {
 protected:
  void SetUp() override {
    InterpreterFixture::SetUp();
    m_Player->stopAt = ~0u;
  }

  Player& P() { return *m_Player; }
  Context* C() { return &m_Context; }

  // Runs the action text as the first frame of a new level 0 of a movie of that version.
  bool Run(const std::string& source, u8 version = 8) {
    m_Version = version;
    return InterpreterFixture::Run(source) && !HasFatalFailure();
  }

  // A global's object (the resolver may make it).
  ScriptObject* Global(const char* name) {
    Value v;
    m_Player->GetMemberByName(m_Player->GlobalObject(), name, v, Player::kAllowResolve);
    ScriptObject* object = v.AsObject();
    v.Release(&m_Context);
    return object;
  }
  ScriptObject* Own(ScriptObject* object, const char* name) {
    Member* member = object ? object->FindMemberByText(name) : nullptr;
    return member ? member->value.AsObject() : nullptr;
  }
  // Calls (or constructs with) the function; the caller releases the result.
  Value CallObject(ScriptObject* self, ScriptObject* function, std::vector<Value> arguments, bool construct = false) {
    return CallFunctionObject(*m_Player, self, function, std::move(arguments), construct);
  }
  Value Text(const char* text) { return TextValue(C(), text); }
  Value Number(double n) { return NumberValue(C(), n); }
  Value Obj(ScriptObject* o) { return ObjectValue(C(), o); }
};

}  // namespace Wisp::Testing
