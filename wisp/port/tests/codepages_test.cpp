/*
 * Checks that text in a host code page becomes UTF-8, first by calling the conversion directly and
 * then through ConvertToUtf8, which gives text only between System::Initialize and
 * System::Shutdown and an empty text outside that span.
 */
#include <gtest/gtest.h>

#include "wisp/port/codepages.h"
#include "wisp/port/system.h"
#include "wisp/runtime/encodings.h"
#include "wisp/runtime/memory.h"
#include "wisp/runtime/tests/toolhooks.h"

namespace Wisp {
namespace {

class WispCodePages : public Testing::ToolHooks {
 protected:
  std::string Converted(const char* text, u32 code) {
    char* made = HostApi::ConvertCodePageText(&m_Context, nullptr, text, code, true);
    // A null answer is turned into a visible marker, so a refusal differs from an empty text and
    // no std::string is built from null.
    std::string result = made ? made : "<null>";
    Context::Free(&m_Context, made);
    return result;
  }
  Context m_Context;
};

TEST_F(WispCodePages, SystemCodePageTextBecomesUtf8) {
  EXPECT_EQ(Converted("caf\xE9 \x80 \x9F", 6), "caf\xC3\xA9 \xE2\x82\xAC \xC5\xB8");
  EXPECT_EQ(Converted("a\x81z", 3), "a\xC2\x81z") << "an undefined byte keeps its value";
  EXPECT_EQ(Converted("", 4), "");
  EXPECT_EQ(Converted("x", 2), "<null>") << "UTF-16 is not a code page";
  EXPECT_EQ(Converted(nullptr, 6), "<null>");
}

TEST_F(WispCodePages, ThePlayerSystemInstallsTheConversionWhileItRuns) {
  const u8 latin[] = {'n', 0xE4, 'h', 0};
  auto convert = [&] {
    // The length 3 leaves out the closing zero; 0xE4 becomes the two bytes C3 A4.
    char* made = ConvertToUtf8(&m_Context, nullptr, latin, 3, kEncodingHostDefault, false);
    std::string result = made ? made : "<null>";
    Context::Free(&m_Context, made);
    return result;
  };
  EXPECT_EQ(convert(), "") << "no conversion before the start";
  ASSERT_FALSE(System::IsInitialized());
  ResultCode r = kResultFailed;
  System::Initialize(r);
  ASSERT_EQ(r, kResultOk);
  EXPECT_EQ(convert(), "n\xC3\xA4h");
  System::Shutdown();
  EXPECT_EQ(convert(), "");
}

}  // namespace
}  // namespace Wisp
