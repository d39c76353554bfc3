/*
 * Checks how the script function library is registered and how its inert functions behave. The
 * first test inspects the registry alone, by name prefix and by number. The second runs each table
 * entry through the real script stack: arguments are pushed, the function is called, and the stack
 * must then hold its result and nothing more. The last test passes two words through the
 * conversion functions and expects them back bit for bit.
 */
#include <string>
#include <vector>

#include "engine/base/math/vector.h"
#include "engine/world/scriptlibs/tests/io_fixture.h"

namespace iolibtest {
namespace {

using iotest::IoLibTest;

// Walks the whole registry and counts the names that begin with the prefix; rfind with position 0
// can match only at the start. Entries whose owner is not 0xFFFF are left out.
u32 CountPrefix(const char* prefix) {
  u32 count = 0;
  for (u32 i = 0; i < ScriptRegistry::Count(); ++i) {
    const ScriptFunctionRecord* r = ScriptRegistry::At(i);
    // The null check comes first because building a std::string from a null name is undefined.
    if (r->name && std::string(r->name).rfind(prefix, 0) == 0 && ScriptRegistry::OwnerOf(r->id) == 0xFFFF) ++count;
  }
  return count;
}

// One inert (or neutral) function: the bytes of each argument and of its result, and the
// result's first word.
struct InertCase {
  u32 number;
  std::vector<u32> arguments;
  u32 resultSize;
  // Compared only when resultSize is 4; a 12-byte result is checked against the zero vector
  // instead.
  u32 result;
};

}  // namespace

// The counts are exact, so a function added or removed under one of these prefixes needs its
// number changed here.
TEST_F(IoLibTest, IoLibRegistersEachLibraryUnderItsNumbersAndNames) {
  EXPECT_EQ(110u, CountPrefix("IO_"));
  EXPECT_EQ(14u, CountPrefix("ViD_"));
  EXPECT_EQ(37u, CountPrefix("RX3_"));
  EXPECT_EQ(6u, CountPrefix("EDITOR_"));
  EXPECT_EQ(11u, CountPrefix("BIG_"));
  EXPECT_EQ(2u, CountPrefix("SCR_"));
  const struct {
    u32 number;
    const char* name;
  } kNamed[] = {{100, "IO_KeyboardKeyPressed"},  {140, "IO_JoystickStickGet"}, {193, "IO_FileGetExePath"},
                {281, "IO_GemSphereForceColorSet"}, {304, "RX3_LodOffsetSet"},    {1052, "RX3_VideoPlayer_ConvertToTime"},
                {1905, "ViD_SectoAddApply"},        {1950, "SCR_int2string"},     {2110, "BIG_GetFilePath"},
                {2125, "EDITOR_IsEditorMode"}};
  for (const auto& named : kNamed) {
    const ScriptFunctionRecord* r = ScriptRegistry::Find(ScriptLibraryFunctionId(named.number));
    // Stops the test here, since the checks below read through r.
    ASSERT_NE(nullptr, r) << named.name;
    EXPECT_STREQ(named.name, r->name);
    EXPECT_EQ(kScriptKindFunction, r->kind);
    EXPECT_EQ(0u, r->flags);
    EXPECT_EQ(0u, r->valueSize);
    EXPECT_NE(nullptr, r->native);
  }
}

TEST_F(IoLibTest, IoLibInertFunctionsTakeTheirArgumentsAndAnswerNeutralValues) {
  // All bits set, which is -1 when the word is read as signed.
  const u32 kNone = 0xFFFFFFFF;
  // For example, {267, {4, 4, 12}, 4, 0} pushes two words and a 12-byte slot and expects a single
  // zero word back.
  const InertCase kCases[] = {
      {117, {4, 4}, 0, 0},          {133, {4}, 12, 0},           {134, {4}, 4, kNone},
      {137, {4, 4}, 0, 0},          {152, {4}, 12, 0},           {153, {4}, 4, kNone},
      {155, {4}, 4, 0},             {156, {4, 4, 4}, 12, 0},     {157, {4, 4, 4}, 12, 0},
      {158, {4, 4}, 12, 0},         {159, {4, 4}, 4, kNone},     {160, {4, 4}, 0, 0},
      {164, {4}, 0, 0},             {190, {4, 4}, 0, 0},         {200, {4, 4}, 4, 0},
      {201, {}, 0, 0},              {203, {4}, 0, 0},            {204, {4}, 0, 0},
      {250, {4, 4}, 4, 0},          {251, {4, 12}, 4, 0},        {257, {4, 64}, 4, 0},
      {259, {4}, 4, 0},             {265, {4}, 4, 1},            {267, {4, 4, 12}, 4, 0},
      {276, {4}, 0, 0},             {281, {4, 4}, 0, 0},         {1860, {4}, 0, 0},
      {1861, {4, 4}, 0, 0},         {1900, {4}, 4, 0},           {1904, {}, 4, 0},
      {2100, {4}, 4, kNone},        {2102, {4}, 4, 0},           {2104, {4}, 4, 0},
      {2108, {4}, 4, kNone},        {2109, {4}, 4, 0},           {2110, {4}, 4, 0},
      {2120, {4}, 4, 0},            {2121, {4}, 0, 0},           {2122, {}, 0, 0},
      {2123, {4}, 0, 0},            {2124, {4}, 4, 0},           {2125, {}, 4, 0},
  };
  for (const InertCase& c : kCases) {
    // The filler is not zero, so a function that handed an argument back as its result would not
    // pass for one that answers 0.
    for (u32 size : c.arguments) std::memset(ScriptStack::PushSlot(size), 0x5A, size);
    iotest::Call(c.number);
    // An argument left behind or a missing result shows up in the slot count or in the byte count.
    // Both are asserted because the pops below rely on them.
    ASSERT_EQ(c.resultSize ? 1u : 0u, ScriptStack::Count()) << c.number;
    ASSERT_EQ(c.resultSize, ScriptStack::ByteTop()) << c.number;
    if (c.resultSize == 12) {
      const mth::Vector3 v = ScriptStack::PopVector();
      EXPECT_TRUE(v.x == 0.0f && v.y == 0.0f && v.z == 0.0f) << c.number;
    } else if (c.resultSize == 4) {
      EXPECT_EQ(c.result, ScriptStack::PopWord()) << c.number;
    }
    scripttest::ExpectStacksEmpty();
  }
}

TEST_F(IoLibTest, IoLibScrConversionsKeepTheWord) {
  // 1950 is SCR_int2string in the name table above.
  EXPECT_EQ(0x12345678u, iotest::CallWords(1950, {0x12345678u}));
  EXPECT_EQ(0xFFFFFFFEu, iotest::CallWords(1951, {0xFFFFFFFEu}));
}

}  // namespace iolibtest
