// Test support for the keyword evaluators: a created VM with the keywords registered, node
// lists assembled, converted and linked as the loader does, run by TrackRunner::RunNodes,
// and two test records that push the address of a test variable (an lvalue) of 4 or 12
// bytes.
#pragma once

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/script/scriptkeywords.h"
#include "engine/script/scriptloader.h"
#include "engine/script/tests/scriptvmfixture.h"
#include "engine/script/trackrunner.h"
#include "engine/script/testsupport/scriptassembler.h"

namespace kwtest {

// A script value as its words: an integer, a float, a vector or 16 raw bytes.
struct Val {
  u32 size;
  u32 w[4];
};
inline Val I(s32 v) { return {4, {static_cast<u32>(v)}}; }
inline Val Bits(u32 v) { return {4, {v}}; }
inline u32 FloatBits(f32 f) {
  u32 b;
  std::memcpy(&b, &f, 4);
  return b;
}
inline Val F(f32 f) { return {4, {FloatBits(f)}}; }
inline Val V(f32 x, f32 y, f32 z) { return {12, {FloatBits(x), FloatBits(y), FloatBits(z)}}; }

inline bool IsNanBits(u32 b) { return (b & 0x7F800000u) == 0x7F800000u && (b & 0x7FFFFFu) != 0; }
// Words equal, an expected NaN matching any NaN.
inline bool SameWords(const Val& expected, const void* at) {
  u32 got[4] = {};
  std::memcpy(got, at, expected.size);
  for (u32 i = 0; i < expected.size / 4; ++i)
    if (got[i] != expected.w[i] && !(IsNanBits(expected.w[i]) && IsNanBits(got[i]))) return false;
  return true;
}

// The test lvalue records: library-less ids that push &LvalueWords() as an entry of 4 or 12 bytes.
constexpr u32 kLvalue4 = 0x7001;
constexpr u32 kLvalue12 = 0x7002;
inline u32* LvalueWords() {
  static u32 words[4];
  return words;
}
inline u8* PushVar4(u8* node) {
  ScriptStack::PushAddress(LvalueWords(), 4);
  return node + 8;
}
inline u8* PushVar12(u8* node) {
  ScriptStack::PushAddress(LvalueWords(), 12);
  return node + 8;
}

class KeywordTest : public scripttest::ScriptVmTest {
 protected:
  void SetUp() override {
    scripttest::ScriptVmTest::SetUp();
    ASSERT_TRUE(ScriptKeyword::Register());
    ScriptFunctionRecord lvalue{};
    lvalue.kind = kScriptKindFunction;
    lvalue.name = "test lvalue";
    lvalue.evaluate = &PushVar4;
    lvalue.id = ScriptLibraryFunctionId(kLvalue4);
    ASSERT_TRUE(ScriptRegistry::Register(lvalue));
    lvalue.evaluate = &PushVar12;
    lvalue.id = ScriptLibraryFunctionId(kLvalue12);
    ASSERT_TRUE(ScriptRegistry::Register(lvalue));
    std::memset(LvalueWords(), 0, 16);
  }

  // Pushes a value as its literal node.
  static void Push(ScriptAssembler& a, const Val& v) {
    if (v.size == 12) a.Literal("vector", v.w, 12);
    else a.Literal("int", {v.w[0]});
  }

  // Converts and links the assembled words into units (the list ends with a unit of 0).
  bool Build(const ScriptAssembler& a) {
    const std::vector<u32> words = a.Words();
    if (words.empty()) {
      ADD_FAILURE() << "assembler: " << a.Error();
      return false;
    }
    units.assign(words.size() + 1, 0);
    const u32 count = static_cast<u32>(words.size());
    if (!ScriptLoader::ConvertNodes(words.data(), count, units.data())) return false;
    return ScriptLoader::LinkNodeList(units.data(), count);
  }
  u8* Node(u32 unit) { return reinterpret_cast<u8*>(units.data() + unit); }
  u8* End() { return Node(static_cast<u32>(units.size() - 1)); }

  // The interpreter loop from the first node (or from `from`).
  u8* Run(u8* from = nullptr) { return TrackRunner::RunNodes(from ? from : Node(0)); }
  // Assembles, builds and runs; the status or address the run ended on.
  u8* RunScript(const ScriptAssembler& a) { return Build(a) ? Run() : nullptr; }

  // The top entry's 4-byte word.
  static u32 TopWord() {
    const void* top = ScriptStack::Peek(0);
    u32 v = 0xDEADBEEF;
    if (top) std::memcpy(&v, top, 4);
    return v;
  }

  std::vector<u64> units;
};

}  // namespace kwtest
