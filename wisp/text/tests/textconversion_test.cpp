/*
 * Checks how text passes between UTF-8, narrow and wide form in both directions. A movie text
 * wraps a string and converts it on request, a sink receives text through callbacks, and cell text
 * turns a field's cells into a string. Each keeps its last conversion, so asking again must give
 * the same pointer, while results that are taken belong to the caller and go to MemFree.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "wisp/runtime/heap.h"
#include "wisp/runtime/memory.h"
#include "wisp/runtime/tests/toolhooks.h"
#include "wisp/text/textconversion.h"
#include "wisp/text/textrenderer.h"

namespace Wisp {
namespace {

class WispTextConversion : public Testing::ToolHooks {
 protected:
  Context m_Context;
};

TEST_F(WispTextConversion, AMovieTextGivesCopiesAndKeepsOneConversion) {
  // The last two bytes are one character in UTF-8, so five bytes become four wide units.
  const char* text = "caf\xC3\xA9";
  MovieText movie(nullptr, &m_Context, text, false);
  char* copy = movie.TakeUtf8();
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, text) << "a copy, not the wrapped text";
  EXPECT_STREQ(copy, text);
  MemFree(copy);
  // Asking for the form it already has returns the wrapped pointer itself, so that text must
  // outlive the object.
  EXPECT_EQ(movie.GetAs(kHostTextUtf8), text);
  const auto* wide = static_cast<const char16_t*>(movie.GetAs(kHostTextWide));
  ASSERT_NE(wide, nullptr);
  EXPECT_EQ(std::u16string(wide), u"caf\u00E9");
  EXPECT_EQ(movie.GetAs(kHostTextWide), wide) << "the cached conversion";
  MovieText plain(nullptr, &m_Context, "menu", false);
  u32 length = 0;
  const auto* narrow = static_cast<const char*>(plain.ToHost(length));
  ASSERT_NE(narrow, nullptr);
  EXPECT_STREQ(narrow, "menu") << "through the host's code page";
  EXPECT_EQ(length, 4u);
}

TEST_F(WispTextConversion, SinksKeepTheKindTheyExpectAndConvertOnce) {
  HostTextSink sink(nullptr, &m_Context, kHostTextWide);
  HostApi::HostTextCallbacks* callbacks = sink.GetCallbacks();
  ASSERT_NE(callbacks, nullptr);
  EXPECT_EQ(callbacks, sink.GetCallbacks());
  EXPECT_EQ(sink.StoreNarrow("abc"), HostTextSink::kWrongKind);
  // The callback reports a refusal as 0 and a stored text as 1, without the reason that
  // StoreNarrow gives.
  EXPECT_EQ(callbacks->narrow(callbacks, "abc"), 0) << "a refused text is not kept";
  EXPECT_EQ(sink.StoreWide(nullptr), HostTextSink::kNoText);
  EXPECT_EQ(callbacks->wide(callbacks, u"naive"), 1);
  const auto* first = static_cast<const char*>(sink.GetAs(kHostTextNarrow));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(std::strlen(first), 5u);
  EXPECT_EQ(sink.GetAs(kHostTextNarrow), first);
  EXPECT_EQ(sink.Conversions(), 1u);
  auto* utf8 = static_cast<char*>(sink.TakeResult(kHostTextUtf8));
  ASSERT_NE(utf8, nullptr);
  EXPECT_STREQ(utf8, "naive");
  MemFree(utf8);
  EXPECT_EQ(sink.GetAs(kHostTextWide), nullptr) << "taking the result empties the sink";
  // 7 is no known kind, so the sink falls back to expecting none.
  HostTextSink none(nullptr, &m_Context, 7);
  EXPECT_EQ(none.ExpectedKind(), kHostTextNone);
}

TEST_F(WispTextConversion, CellsBecomeATerminatedStringOfExactlyTheirCount) {
  const TextCell cells[] = {{'a', 0, 0, 0}, {0xE9, 0, 0, 0}, {'b', 0, 0, 0}, {'c', 0, 0, 0}};
  const TextCell ascii[] = {{'m', 0, 0, 0}, {'e', 0, 0, 0}, {'n', 0, 0, 0}, {'u', 0, 0, 0}};
  HostCellText wide(nullptr, &m_Context, true);
  u32 length = 0;
  u16 kind = 0;
  // Only three of the four cells are passed: a missing terminator or a wrong count would let 'c'
  // into the result.
  const auto* text = static_cast<const char16_t*>(wide.Convert(cells, 3, length, kind));
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(length, 3u);
  EXPECT_EQ(kind, kHostTextWide);
  EXPECT_EQ(std::u16string(text), u"a\u00E9b");
  EXPECT_EQ(wide.Convert(cells, 3, length, kind), text) << "the same conversion is not made twice";
  HostCellText narrow(nullptr, &m_Context, false);
  const auto* bytes = static_cast<const char*>(narrow.Convert(ascii, 4, length, kind));
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(kind, kHostTextNarrow);
  EXPECT_EQ(length, 4u);
  // Null comes back for a null text and also when both kinds are equal, so null does not always
  // mean that a conversion failed.
  EXPECT_EQ(ConvertHostText(nullptr, &m_Context, nullptr, kHostTextUtf8, kHostTextWide), nullptr);
  EXPECT_EQ(ConvertHostText(nullptr, &m_Context, "x", kHostTextUtf8, kHostTextUtf8), nullptr);
}

}  // namespace
}  // namespace Wisp
