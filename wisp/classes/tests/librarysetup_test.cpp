// The class library as movies find it: lazily made globals made once, the name table
// neither answering other names nor enumerating, members bound for a later movie version
// missing from older movies, the geometry classes and SharedObject without storage.
#include <algorithm>
#include <string>
#include <vector>

#include "wisp/classes/tests/classfixture.h"

namespace Wisp::Testing {
namespace {

class WispLibrarySetUp : public ClassTest {
 protected:
  // new object.name(arguments...), the new object pushed.
  static std::string NewIn(const std::string& object, const std::string& name,
                           const std::vector<std::string>& arguments = {}) {
    std::string text;
    for (auto it = arguments.rbegin(); it != arguments.rend(); ++it) text += *it;
    return text + I(static_cast<s32>(arguments.size())) + object + S(name) + "NewMethod\n";
  }
  static std::string Geom() { return Field(Get("flash"), "geom"); }
};

TEST_F(WispLibrarySetUp, GlobalsAsAMovieReadsThem) {
  ASSERT_TRUE(Run(Set("sameMath", Get("Math") + Get("Math") + "StrictEquals\n") +
                  Set("unknown", Get("NoSuchClass")) +
                  Set("empty", Method(NewIn(Geom(), "Rectangle"), "isEmpty")) +
                  Set("length", Field(NewIn(Geom(), "Point", {I(3), I(4)}), "length")) +
                  Set("m", NewIn(Geom(), "Matrix", {I(2), I(0), I(0), I(2), I(10), I(20)})) +
                  Method(Get("m"), "invert") + "Pop\n" + Set("inverse", Method(Get("m"), "toString")) +
                  Set("shared", Method(Get("SharedObject"), "getLocal", {S("a")})) +
                  Set("loaderText", Field(New("MovieClipLoader"), "toString") + "TypeOf\n") +
                  Set("sheetText", Field(NewIn(Get("TextField"), "StyleSheet"), "toString") + "TypeOf\n")));
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"sameMath", "boolean true"},
      {"unknown", "undefined undefined"},
      {"empty", "boolean true"},
      {"length", "number 5"},
      {"inverse", "string (a=0.5, b=0, c=0, d=0.5, tx=-5, ty=-10)"},
      {"shared", "null null"},
      {"loaderText", "string function"},
      {"sheetText", "string function"},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(Var(name), expected) << name;
  // Made once: the first read stored Math on the global object.
  EXPECT_NE(P().GlobalObject()->FindMemberByText("Math"), nullptr);
  // The name table is there but does not enumerate.
  ASSERT_NE(P().GlobalObject()->FindMemberByText("__nameTable"), nullptr);
  std::vector<std::string> names;
  P().GlobalObject()->Enumerate(
      [](Member* member, void* user) {
        static_cast<std::vector<std::string>*>(user)->push_back(member->name->GetText());
      },
      &names);
  EXPECT_EQ(std::count(names.begin(), names.end(), "__nameTable"), 0);
}

// Members bound with a version digit, and prototype links marked alike, are there only for
// movies of that version and above; the player's own lookups (no movie running) see them all.
TEST_F(WispLibrarySetUp, MembersOfALaterVersionAreMissingFromOlderMovies) {
  const char* names[] = {"createEmptyMovieClip", "getNextHighestDepth", "beginBitmapFill", "play"};
  const std::vector<std::pair<u8, std::vector<const char*>>> cases = {
      {5, {"undefined", "undefined", "undefined", "function"}},
      {6, {"function", "undefined", "undefined", "function"}},
      {7, {"function", "function", "undefined", "function"}},
      {8, {"function", "function", "function", "function"}},
  };
  for (const auto& [version, expected] : cases) {
    std::string source;
    for (const char* name : names) source += Set(name, Field(Get("this"), name) + "TypeOf\n");
    // MovieClipLoader's prototype is marked for version 7 (1027), its link to Object's too.
    source += Set("loaderText", Field(New("MovieClipLoader"), "toString") + "TypeOf\n");
    ASSERT_TRUE(Run(source, version));
    EXPECT_EQ(Var("loaderText"), version >= 7 ? "string function" : "string undefined") << int(version);
    for (size_t i = 0; i < 4; ++i)
      EXPECT_EQ(Var(names[i]), std::string("string ") + expected[i]) << "version " << int(version) << " " << names[i];
    EXPECT_EQ(P().ScriptVersion(), 0u) << "put back after the run";
  }
  Value depth;
  EXPECT_TRUE(P().GetMemberByName(Own(Global("MovieClip"), "prototype"), "getNextHighestDepth", depth, 0));
  EXPECT_NE(depth.AsObject(), nullptr);
  depth.Release(C());
}

}  // namespace
}  // namespace Wisp::Testing
