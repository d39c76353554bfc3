/*
 * Checks how Path stores, splits, joins and resolves its text. The fixture registers a fake device
 * for the drive "C:\", so Windows forms resolve on a POSIX host, and a fresh one is made for each
 * test. Most tests run a table of cases through P() and compare the resulting text, while the
 * misuse cases count the assertion reports gathered by an AssertCapture.
 */
#include <gtest/gtest.h>

#include <string>

#include "../../core/tests/capture.h"
#include "fixtures.h"

using namespace Keel;
using KeelTest::FakeDevice;

namespace {

// Copies the characters, so the result outlives the temporary String it was taken from.
std::string Text(const String& s) { return s.CStr(); }
Path P(const char* text) { return Path{String(text)}; }

// Paths on a drive C: served by a fake device, as the Windows forms need.
class PathTest : public ::testing::Test {
 protected:
  // The written \0 and the literal's own terminator end the text with two zero bytes: one drive
  // name followed by an empty one.
  FakeDevice m_Drive{"C:\\\0", 0};
};

}  // namespace

// The separator in "C:\", "c:/" and "/" belongs to the root and stays, while "C:\dir\" loses its
// last one. A drive name, an alias or a leading separator makes a path absolute.
TEST_F(PathTest, SetTrimsAFinalSeparatorExceptOnADriveName) {
  struct Case {
    const char* text;
    const char* stored;
    bool relative;
  } cases[] = {
      {"C:\\dir\\", "C:\\dir", false}, {"C:\\", "C:\\", false}, {"c:/", "c:/", false}, {"dir/", "dir", true},
      {"./x", "./x", true},            {"x", "x", true},        {"game:x", "game:x", false},
      {"/x", "/x", false},             {"\\x", "\\x", false},   {"/", "/", false},
  };
  for (const Case& c : cases) {
    Path p = P(c.text);
    EXPECT_STREQ(p.CStr(), c.stored) << c.text;
    EXPECT_EQ(p.IsRelative(), c.relative) << c.text;
  }
  // An empty path counts as not relative, although it has no drive either.
  Path empty;
  EXPECT_FALSE(empty.IsRelative());
  EXPECT_EQ(empty.GetStamp(), Path::kUnresolved);
  EXPECT_FALSE(P("").IsRelative());
}

TEST_F(PathTest, LongTextsAreRefusedCleanly) {
  // 3 characters of "C:\" and 251 letters make 254, the longest text that still resolves; one more
  // is refused.
  const std::string at254 = "C:\\" + std::string(251, 'a');
  const std::string at255 = at254 + "b";
  Path ok = P(at254.c_str());
  EXPECT_EQ(ok.GetDevice(), &m_Drive);
  Path tooLong = P(at255.c_str());
  EXPECT_EQ(tooLong.GetDevice(), nullptr);
  EXPECT_EQ(GetLastError(), ERR_BAD_PARAMETER);
  EXPECT_STREQ(tooLong.CStr(), at255.c_str());  // the text is kept
  EXPECT_FALSE(KEEL_GOBJ(DeviceManager)->Exists(tooLong));
  // An alias that would push the native path past its buffer is refused, not cut.
  DeviceAlias alias;
  // The typed text has only 44 characters, but the alias stands for 244 (3 + 240 + 1), so the
  // native path would need 284.
  alias.Set(("cut:=C:\\" + std::string(240, 'd') + "\\").c_str());
  EXPECT_EQ(P(("cut:" + std::string(40, 'e')).c_str()).GetDevice(), nullptr);
}

TEST_F(PathTest, AppendPutsOneSeparatorBetween) {
  Path p = P("C:\\dir");
  p.Append("sub");
  EXPECT_STREQ(p.CStr(), "C:\\dir\\sub");
  Path q = P("C:\\dir");
  // The appended text brings its own separator, and no second one is added.
  q.Append("\\sub");
  EXPECT_STREQ(q.CStr(), "C:\\dir\\sub");
  // After the colon of an alias no separator is put in.
  Path g = P("game:");
  g.Append("sub");
  EXPECT_STREQ(g.CStr(), "game:sub");
  Path e;
  e.Append("x");
  EXPECT_STREQ(e.CStr(), "x");
  // Appending nothing must not leave a trailing separator behind.
  e.Append("");
  EXPECT_STREQ(e.CStr(), "x");
  Path r = P("C:\\a");
  r.Append(P("b\\c"));
  EXPECT_STREQ(r.CStr(), "C:\\a\\b\\c");
  EXPECT_EQ(r.GetDevice(), &m_Drive);

  // Set up only now, so the one report counted comes from appending an absolute path.
  KeelTest::AssertCapture capture;
  r.Append(P("C:\\abs"));
  EXPECT_EQ(capture.reports().size(), 1u);
}

// The bare name "x" is the special row: its directory is the name itself and its leaf name is
// empty, because the leaf parts need a drive or separator in front. The extension starts after the
// last dot, so "b.tar.gz" gives "gz" and ".cfg" gives "cfg".
TEST_F(PathTest, TextParts) {
  struct Case {
    const char* text;
    const char* drive;
    const char* directory;
    const char* parent;
    const char* fileName;
    const char* leafName;
    const char* extension;
  } cases[] = {
      {"game:x", "game", "game:x", "game:", "x", "x", ""},
      {"C:\\a\\b", "C", "C:\\a", "C:\\a", "b", "b", ""},
      {"x", "", "x", "", "x", "", ""},
      {"C:\\a\\.cfg", "C", "C:\\a", "C:\\a", ".cfg", ".cfg", "cfg"},
      {"C:\\a\\b.tar.gz", "C", "C:\\a", "C:\\a", "b.tar.gz", "b.tar.gz", "gz"},
      {"/x/y.bin", "", "/x", "/x", "y.bin", "y.bin", "bin"},
  };
  for (const Case& c : cases) {
    Path p = P(c.text);
    EXPECT_EQ(Text(p.GetDrive()), c.drive) << c.text;
    EXPECT_EQ(Text(p.GetDirectory()), c.directory) << c.text;
    EXPECT_EQ(Text(p.GetParentText()), c.parent) << c.text;
    EXPECT_EQ(Text(p.GetFileName()), c.fileName) << c.text;
    EXPECT_EQ(Text(p.GetLeafName()), c.leafName) << c.text;
    EXPECT_EQ(Text(p.GetExtension()), c.extension) << c.text;
  }
  EXPECT_EQ(Text(P("x.txt").GetLeafExtension()), "");
  EXPECT_EQ(Text(P("C:\\x.txt").GetLeafExtension()), "txt");
  EXPECT_STREQ(P("C:\\a\\b").GetParent().CStr(), "C:\\a");
  EXPECT_TRUE(P("x").GetParent().IsEmpty());
}

// In the first row ".." drops "bin", "data" is added and "." is skipped, which leaves
// C:/Game/data/x.bin. The result is joined with '/' whatever the input used, and doubled
// separators collapse.
TEST_F(PathTest, MakeAbsoluteWalksTheComponents) {
  struct Case {
    const char* relative;
    const char* base;
    const char* expected;
  } cases[] = {
      {"..\\data\\.\\x.bin", "C:\\Game\\bin", "C:/Game/data/x.bin"},
      {"..\\..\\..\\x", "C:\\a", "C:x"},
      {"x", "C:\\a\\\\b", "C:/a/b/x"},
      {"./y", "/home/u", "/home/u/y"},
      {"data/x", "/", "/data/x"},
  };
  for (const Case& c : cases)
    EXPECT_STREQ(Path::MakeAbsolute(P(c.relative), P(c.base)).CStr(), c.expected) << c.relative << " " << c.base;
  KeelTest::AssertCapture capture;
  Path::MakeAbsolute(P("C:\\abs"), P("C:\\a"));
  EXPECT_EQ(capture.reports().size(), 1u);
}

// The result leads from the first argument to the second, whatever the field names suggest: from
// C:\a\b to C:\a\c\d it takes one step up to the common C:\a and then c/d. Equal paths give ".",
// and different drives give an empty path.
TEST_F(PathTest, ComputeRelativeLeadsFromFolderToPath) {
  struct Case {
    const char* to;
    const char* from;
    const char* expected;
  } cases[] = {
      {"C:\\a\\b", "C:\\a\\c\\d", "../c/d"}, {"C:\\a\\b\\c", "C:\\a", "../.."}, {"C:\\a", "C:\\a\\b\\c", "b/c"},
      {"C:\\a", "C:\\a", "."},               {"C:\\A\\b", "c:\\a\\B", "."},      {"C:\\a", "D:\\a", ""},
  };
  for (const Case& c : cases) {
    Path r = Path::ComputeRelative(P(c.to), P(c.from));
    EXPECT_STREQ(r.CStr(), c.expected) << c.to << " " << c.from;
    // An empty result is not relative, so the other-drive row is left out of this check.
    if (c.expected[0]) {
      EXPECT_TRUE(r.IsRelative());
    }
  }
  // With case taken into account "A" and "a" are different folders, hence one step up and down
  // again.
  m_Drive.SetCaseSensitivity(true);
  EXPECT_STREQ(Path::ComputeRelative(P("C:\\A"), P("C:\\a")).CStr(), "../a");
}

TEST_F(PathTest, ClonesCopiesAndEquality) {
  Path p = P("C:\\x");
  Path* clone = p.Clone();
  ASSERT_NE(clone, nullptr);
  EXPECT_TRUE(*clone == p);
  EXPECT_EQ(clone->GetDevice(), &m_Drive);
  EXPECT_STREQ(clone->GetResolvedPath(), "C:\\x");
  // A clone is given back through its own Destroy(), not with delete.
  clone->Destroy();
  Path q;
  q = p;
  EXPECT_TRUE(q == p);
  EXPECT_FALSE(q == P("C:\\y"));
  EXPECT_TRUE(Path() == Path());
  // "C:\x" needs five bytes with its terminator: a buffer of four is refused rather than filled
  // with a cut text.
  char small[4];
  EXPECT_FALSE(p.CopyTo(small, sizeof(small)));
  char big[5];
  EXPECT_TRUE(p.CopyTo(big, sizeof(big)));
  EXPECT_STREQ(big, "C:\\x");
}
