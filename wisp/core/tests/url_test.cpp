// URL records: how texts split into kind, host, port and path (file URLs, web URLs, shares,
// packages), resolution against a base with and without stripping, local paths turned into
// URLs, URL encoding, and the domain reduction of same-domain checks.
#include <gtest/gtest.h>

#include <string>

#include "wisp/core/url.h"
#include "wisp/port/codepages.h"
#include "wisp/runtime/memory.h"
#include "wisp/runtime/tests/toolhooks.h"

namespace Wisp {
namespace {

// Both helpers start from an empty buffer and copy the result into a std::string, which outlives
// the local StringBuffer.
class WispUrl : public Testing::ToolHooks {
 protected:
  std::string Resolve(const char* base, const char* reference, bool strip) {
    StringBuffer out(&m_Context, 5);
    ResolveUrl(&m_Context, base, reference, strip, out);
    return out.CStr();
  }
  std::string ToUrl(const char* path) {
    StringBuffer out(&m_Context, 5);
    PathToUrl(path, out);
    return out.CStr();
  }
  Context m_Context;
};

TEST_F(WispUrl, TextsSplitIntoKindHostPortAndPath) {
  struct Case {
    const char* text;
    u32 kind;
    const char* host;
    u32 port;
    const char* path;
  };
  const Case cases[] = {
      {"file:///C|/My%20Movies/a.swf", Url::kLocal, "", 80, "C:/My Movies/a.swf"},
      {"http://h:8080//x/y", Url::kWeb, "h", 8080, "/x/y"},
      {"https://h/", Url::kWeb, "h", 443, "/"},
      {"HTTP://Host/a", Url::kWeb, "Host", 80, "/a"},
      {"//10.1.2.3/share/a.swf", Url::kLocal, "", 80, "//10.1.2.3/share/a.swf"},
      {"//172.31.0.1/a", Url::kLocal, "", 80, "//172.31.0.1/a"},
      {"//files.example/share/a.swf", Url::kNetworkHost, "files.example", 80, "/share/a.swf"},
      {"//8.8.8.8/share/a.swf", Url::kNetworkHost, "8.8.8.8", 80, "/share/a.swf"},
      {"\\\\srv\\a.swf", Url::kLocal, "", 80, "\\\\srv\\a.swf"},
      {"C:\\games\\menu.mfp", Url::kPackage, "", 80, "C:\\games\\menu.mfp"},
      {"file:///d|/x/%4", Url::kLocal, "", 80, "d:/x/"},  // a cut escape ends the path
      // A port past 65535 or of six digits leaves the URL without a port.
      {"http://h:65536/a", Url::kWeb, "h", 0, "/a"},
      {"http://h:000080/a", Url::kWeb, "h", 0, "/a"},
      {"http://h:4294967376/a", Url::kWeb, "h", 0, "/a"},
  };
  for (const Case& c : cases) {
    // With no base and no resolving, each text is parsed just as it stands.
    Url url(&m_Context, c.text, nullptr, false, "_blank");
    EXPECT_EQ(url.Kind(), c.kind) << c.text;
    EXPECT_STREQ(url.Host(), c.host) << c.text;
    EXPECT_EQ(url.Port(), c.port) << c.text;
    EXPECT_STREQ(url.Path(), c.path) << c.text;
    EXPECT_STREQ(url.Target(), "_blank");
  }
  // A scheme that is neither file nor web is kept as the text up to and including "://", and all
  // that follows becomes the path, so no host is split off.
  Url scheme(&m_Context, "rtmp://media/x", nullptr, false, nullptr);
  EXPECT_STREQ(scheme.Scheme(), "rtmp://");
  EXPECT_STREQ(scheme.Path(), "media/x");
  scheme.Reset();
  EXPECT_STREQ(scheme.Text(), "");
  EXPECT_STREQ(scheme.Scheme(), "");
  EXPECT_EQ(scheme.Kind(), Url::kLocal);
}

TEST_F(WispUrl, ReferencesResolveAgainstTheBase) {
  EXPECT_EQ(Resolve("http://h/x/y/a.swf", "../b.swf", true), "http://h/x/b.swf");
  EXPECT_EQ(Resolve("http://h/x/y/a.swf", "/b.swf", true), "http://h/b.swf");
  EXPECT_EQ(Resolve("http://h/x/y/a.swf", "b.swf", true), "http://h/x/y/b.swf");
  // A reference that starts with '?' replaces only the query: the base is cut at its own '?' and
  // keeps its file name.
  EXPECT_EQ(Resolve("http://h/x/a.swf?q=1", "?z=2", true), "http://h/x/a.swf?z=2");
  EXPECT_EQ(Resolve("http://h", "b.swf", true), "http://h/b.swf") << "a host without a slash gets one";
  EXPECT_EQ(Resolve("http://h/a.swf", "../../../b.swf", true), "http://h/b.swf") << "never above the path start";
  // Without stripping, the base counts as a directory, so "dir" stays and a slash joins the two.
  EXPECT_EQ(Resolve("dir", "b.swf", false), "dir/b.swf");
  // A colon before the first '/' or '?' marks a reference with its own scheme, which ignores the
  // base.
  EXPECT_EQ(Resolve("http://h/x/", "other:thing", true), "other:thing");
  EXPECT_EQ(Resolve("http://h/x/", "\\\\srv\\a.swf", true), "\\\\srv\\a.swf");

  Url base(&m_Context, "http://h/x/y/a.swf", nullptr, false, nullptr);
  EXPECT_TRUE(base.IsAnchored());
  // The anchored base makes the constructor resolve with stripping, so the result equals the first
  // Resolve case above.
  Url resolved(&m_Context, "../b.swf", &base, true, nullptr);
  EXPECT_STREQ(resolved.Text(), "http://h/x/b.swf");
  EXPECT_STREQ(resolved.Path(), "/x/b.swf");
  Url relative(&m_Context, "movies/a.swf", nullptr, false, nullptr);
  EXPECT_FALSE(relative.IsAnchored());
  Url rooted(&m_Context, "file:///C|/a.swf", nullptr, false, nullptr);
  EXPECT_TRUE(rooted.IsAnchored());
}

TEST_F(WispUrl, LocalPathsBecomeFileUrlsAndBareNamesWebUrls) {
  // The drive's colon becomes a bar, backslashes become slashes and the blank becomes %20.
  EXPECT_EQ(ToUrl("C:\\dir\\a b.swf"), "file:///C|/dir/a%20b.swf");
  // A text with no colon and no leading backslash is taken for a host name.
  EXPECT_EQ(ToUrl("a-b"), "http://a-b");
  EXPECT_EQ(ToUrl("https://h/x"), "https://h/x");
  // One of the two leading backslashes is skipped and the other becomes the fourth slash after
  // "file:".
  EXPECT_EQ(ToUrl("\\\\srv\\a.swf"), "file:////srv/a.swf");
  Url url(&m_Context);
  url.SetFromPath("C:\\m\\menu.mfp");
  EXPECT_EQ(url.Kind(), Url::kPackage);
  EXPECT_STREQ(url.Path(), "C:/m/menu.mfp");
}

TEST_F(WispUrl, EncodingKeepsLettersAndDigitsAndEscapesTheRest) {
  StringBuffer buffer(&m_Context, 5);
  ASSERT_TRUE(UrlEncodeAppend(buffer, nullptr, "hello world&x=1", true, false));
  EXPECT_STREQ(buffer.CStr(), "hello+world%26x%3D1");
  // The encoder appends, so the buffer has to be emptied between cases.
  buffer.Assign("");
  UrlEncodeAppend(buffer, nullptr, "a b", false, false);
  EXPECT_STREQ(buffer.CStr(), "a%20b");

  // Through the code page: U+00E9 is one byte there, U+20AC the byte 0x80.
  HostApi::InstallCodePageConversion();
  buffer.Assign("");
  UrlEncodeAppend(buffer, nullptr, "\xC3\xA9\xE2\x82\xAC", true, true);
  EXPECT_STREQ(buffer.CStr(), "%E9%80");
  char* back = FromCodepageText(&m_Context, nullptr, "\xE9");
  EXPECT_STREQ(back, "\xC3\xA9");
  MemFree(back);
  // One character the code page lacks, here U+4E00, empties the whole result instead of leaving a
  // gap.
  char* none = ToCodepageText(&m_Context, nullptr, "\xE4\xB8\x80");  // no such character there
  EXPECT_STREQ(none, "");
  MemFree(none);
  HostApi::RemoveCodePageConversion();
}

TEST_F(WispUrl, DomainsReduceToTheirLastTwoLabels) {
  // The null entry ends the list; the matching loop has no other way to know its length.
  const char* const schemes[] = {"http://", "https://", nullptr};
  EXPECT_TRUE(IsPrivateNetworkAddress("10.0.0.1"));
  EXPECT_TRUE(IsPrivateNetworkAddress("172.16.5.5"));
  EXPECT_TRUE(IsPrivateNetworkAddress("192.168.1.255"));
  // These fail one rule each: 32 lies just past the range 16 to 31, 256 exceeds a byte, and the
  // last two have five and three parts.
  EXPECT_FALSE(IsPrivateNetworkAddress("172.32.0.1"));
  EXPECT_FALSE(IsPrivateNetworkAddress("10.0.0.256"));
  EXPECT_FALSE(IsPrivateNetworkAddress("10.0.0.1.2"));
  EXPECT_FALSE(IsPrivateNetworkAddress("10.0.0"));

  StringBuffer url(&m_Context, "http://www.example.com:8080/a/b.swf", 5);
  ASSERT_TRUE(ReduceToDomain(schemes, url, false));
  EXPECT_STREQ(url.CStr(), "http://example.com");
  // An exact reduction keeps every label, yet the closing dot still goes.
  url.Assign("http://www.example.com./a");
  ASSERT_TRUE(ReduceToDomain(schemes, url, true));
  EXPECT_STREQ(url.CStr(), "http://www.example.com");
  url.Assign("ftp://x/y");
  EXPECT_FALSE(ReduceToDomain(schemes, url, false));

  Url base(&m_Context, "http://movies.example.com/menu.swf", nullptr, false, nullptr);
  EXPECT_TRUE(SameDomain(schemes, "HTTP://data.EXAMPLE.com/v.txt", base, false));
  // Exact matching compares data.example.com with movies.example.com, which differ in their first
  // label.
  EXPECT_FALSE(SameDomain(schemes, "http://data.example.com/v.txt", base, true));
  EXPECT_FALSE(SameDomain(schemes, "http://other.org/v.txt", base, false));
}

}  // namespace
}  // namespace Wisp
