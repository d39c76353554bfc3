// Test support for the IO_ routine's libraries: a created script VM with the routine
// registered, and calls of its functions through their stack adapters.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

#include "engine/script/scriptregistry.h"
#include "engine/script/scriptstack.h"
#include "engine/script/scriptvm.h"
#include "engine/script/tests/scriptvmfixture.h"
#include "engine/world/scriptlibs/worldscriptlibs.h"
#include "keel/memory/ref32.h"

namespace iotest {

// Registers the routine as engine creation does (deferred sort, then sorted).
inline void RegisterRoutine() {
  ScriptRegistry::SetDeferredSort(true);
  WorldScriptLibraries::RegisterIo();
  ScriptRegistry::SetDeferredSort(false);
}

// Evaluates one call node of the routine's function with that number.
inline void Call(u32 number) {
  scripttest::NodeList call;
  call.Header(ScriptLibraryFunctionId(number));
  call.End();
  u8* node = call.At(0);
  EXPECT_EQ(node + 8, ScriptVm::Evaluate(node)) << number;
}

// Pushes the arguments (4-byte words), calls, and answers the 4-byte result.
inline u32 CallWords(u32 number, std::initializer_list<u32> words) {
  for (u32 w : words) ScriptStack::PushWord(w);
  Call(number);
  const u32 result = ScriptStack::PopWord();
  scripttest::ExpectStacksEmpty();
  return result;
}
inline s32 CallInt(u32 number, std::initializer_list<u32> words) { return static_cast<s32>(CallWords(number, words)); }
inline u32 Word(f32 value) {
  u32 w;
  std::memcpy(&w, &value, 4);
  return w;
}
inline f32 Float(u32 word) {
  f32 v;
  std::memcpy(&v, &word, 4);
  return v;
}
// Calls a function that answers nothing.
inline void CallVoid(u32 number, std::initializer_list<u32> words) {
  for (u32 w : words) ScriptStack::PushWord(w);
  Call(number);
  scripttest::ExpectStacksEmpty();
}
// Texts copied into the engine arena (the heap), as a script holds them: their reference words.
class TextPool {
 public:
  u32 operator()(const char* text) {
    const size_t size = std::strlen(text) + 1;
    m_Texts.emplace_back(new char[size]);
    std::memcpy(m_Texts.back().get(), text, size);
    return Keel::ToRef32(m_Texts.back().get());
  }

 private:
  std::vector<std::unique_ptr<char[]>> m_Texts;
};

class IoLibTest : public scripttest::ScriptVmTest {
 protected:
  void SetUp() override {
    scripttest::ScriptVmTest::SetUp();
    RegisterRoutine();
  }
};

}  // namespace iotest
