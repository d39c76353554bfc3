// Test support for the script VM: a created VM per test, captured script errors, and node
// lists built in the engine arena (operator new), as the loader would lay them out.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/script/scriptregistry.h"
#include "engine/script/scriptstack.h"
#include "engine/script/scriptvm.h"

namespace scripttest {

inline std::vector<std::string>& Errors() {
  static std::vector<std::string> errors;
  return errors;
}
inline void CaptureError(const char* text) { Errors().push_back(text); }

// Runs a node list one node at a time through the evaluators up to its end unit or a status:
// the reference a test holds the interpreter's run against.
inline u8* EvaluateEach(u8* p) {
  while (!ScriptIsStatus(p)) {
    u64 unit;
    std::memcpy(&unit, p, 8);
    if (unit == 0) return p;
    p = ScriptVm::Evaluate(p);
  }
  return p;
}

// The runs every registry record counted while run() ran.
template <class Run>
std::vector<u32> RunsDuring(Run run) {
  std::vector<u32> runs;
  for (u32 i = 0; i < ScriptRegistry::Count(); ++i) runs.push_back(ScriptRegistry::At(i)->runs);
  run();
  for (u32 i = 0; i < ScriptRegistry::Count() && i < runs.size(); ++i) runs[i] = ScriptRegistry::At(i)->runs - runs[i];
  return runs;
}

class ScriptVmTest : public testing::Test {
 protected:
  void SetUp() override {
    Errors().clear();
    ScriptVm::SetErrorSink(&CaptureError);
    ASSERT_EQ(1, ScriptRegistry::Create());
    ScriptVm::BeginInstance(nullptr, nullptr);
  }
  void TearDown() override {
    ScriptRegistry::Destroy();
    ScriptVm::ClearFault();
    ScriptVm::SetErrorSink(nullptr);
    ScriptObjectRef::SetWorldModifierLookup(nullptr);
  }
};

// Base with the registry and the stacks ready for library calls through their stack adapters,
// as the VM makes them for a script node.
template <class Base>
class ScriptAdapterTest : public Base {
 protected:
  void SetUp() override {
    Base::SetUp();
    ASSERT_EQ(1, ScriptRegistry::Create());
    ASSERT_TRUE(ScriptStack::Allocate());
    ScriptVm::BeginInstance(nullptr, nullptr);
    ScriptStack::Reset();
  }
  void TearDown() override {
    ScriptStack::Reset();
    ScriptRegistry::Destroy();
    ScriptVm::ClearFault();
    Base::TearDown();
  }
  // Runs function number of the owner type through its stack adapter with me as the addressed
  // instance; answers the adapter's next node relative to the node (8: the next node), 0 for none.
  Keel::uptr CallAdapter(u32 number, u32 type, Modifier* me) {
    ScriptVm::Context()->meInstance = me;
    ScriptVm::SetTargetInstance(me);
    m_Units = {ScriptRegistry::IndexOf(ScriptRegistry::MakeId(number, type)), 0};
    u8* node = reinterpret_cast<u8*>(m_Units.data());
    u8* next = ScriptVm::Evaluate(node);
    return next ? static_cast<Keel::uptr>(next - node) : 0;
  }
  std::vector<u64> m_Units;
};

// A node list of 8-byte units. Build it whole, then take addresses with At.
struct NodeList {
  std::vector<u64> units;

  // A header unit naming the record of that id; answers the node's unit number.
  size_t Header(u32 id) {
    units.push_back(ScriptRegistry::IndexOf(id));
    return units.size() - 1;
  }
  // An operand unit: the value and its sign extension.
  void Operand(s32 value) { units.push_back(static_cast<u64>(static_cast<s64>(value))); }
  // A structured value stored whole: size bytes in 2 × size bytes of room.
  void Whole(const void* value, u32 size) {
    const size_t start = units.size();
    units.resize(start + (2 * size + 7) / 8);
    std::memcpy(&units[start], value, size);
  }
  // A text: its length in units, then the terminated text padded to whole units.
  void Text(const char* text) {
    const u32 bytes = static_cast<u32>(std::strlen(text)) + 1;
    const u32 n = (bytes + 7) / 8;
    Operand(static_cast<s32>(n));
    const size_t start = units.size();
    units.resize(start + n);
    std::memcpy(&units[start], text, bytes);
  }
  void End() { units.push_back(0); }
  u8* At(size_t unit) { return reinterpret_cast<u8*>(units.data() + unit); }
};

// Evaluates one call node of the library function numbered number (owner 0, the script
// type); the adapter answers node + 8.
inline void CallLibraryFunction(u32 number) {
  NodeList call;
  call.Header(ScriptRegistry::MakeId(number, ScriptRegistry::kOwnerScript));
  call.End();
  u8* node = call.At(0);
  EXPECT_EQ(node + 8, ScriptVm::Evaluate(node)) << number;
}

// Both stacks are empty.
inline void ExpectStacksEmpty() {
  EXPECT_EQ(0u, ScriptStack::Count());
  EXPECT_EQ(0u, ScriptStack::ByteTop());
}

}  // namespace scripttest
