// Look-ups and stores of plain names through the scope chain, run again after what they
// found has changed: the player keeps their answers while nothing a look-up reads has
// moved, and each kind of change must be seen at once.
#include <initializer_list>
#include <string>

#include "wisp/classes/tests/classfixture.h"

namespace Wisp::Testing {
namespace {

class WispNameLookups : public ClassTest {
 protected:
  // The code run with o in front of the clip's scope.
  std::string WithO(const std::string& code) { return With("o", code); }
  std::string With(const std::string& object, const std::string& code) {
    const std::string end = "withEnd" + std::to_string(++m_Labels);
    return Get(object) + "With w:@" + end + "\n" + code + end + ":\n";
  }
  // The variables the code stores its findings in, made first: the stores that follow
  // change no member table.
  static std::string Declared(std::initializer_list<const char*> names) {
    std::string code;
    for (const char* name : names) code += Set(name, I(0));
    return code;
  }
  std::string SetO(const std::string& object, const std::string& name, const std::string& value) {
    return Get(object) + S(name) + value + "SetMember\n";
  }
  u32 m_Labels = 0;
};

TEST_F(WispNameLookups, ReadsSeeDefinitionsDeletionsAccessorsAndPrototypesMadeAfterThem) {
  const std::string emptyObject = New("Object");
  const std::string source =
      "DefineFunction s:six w:0 w:@sixEnd\n" + I(6) + "Return\nsixEnd:\n" +  //
      Set("x", I(1)) + Set("o", emptyObject) + Set("p", emptyObject) + Set("q", emptyObject) +
      SetO("p", "x", I(4)) + SetO("q", "x", I(5)) + Declared({"seen1", "seen2", "defined", "deleted", "linked",
                                                             "relinked", "plainOwn", "getter", "unget", "y1", "y2",
                                                             "y3", "emptyScope", "switched"}) +
      Set("e", I(0) + "InitObject\n") + Set("e2", emptyObject) + SetO("e2", "x", I(7)) +
      // Found on the clip past o, twice (the second read is the kept answer).
      WithO(Set("seen1", Get("x")) + Set("seen2", Get("x"))) +
      // A definition on o, then its deletion.
      SetO("o", "x", I(2)) + WithO(Set("defined", Get("x"))) +
      Get("o") + S("x") + "Delete\nPop\n" + WithO(Set("deleted", Get("x"))) +
      // o's prototype link set, then replaced.
      SetO("o", "__proto__", Get("p")) + WithO(Set("linked", Get("x"))) +
      SetO("o", "__proto__", Get("q")) + WithO(Set("relinked", Get("x"))) +
      // o's own x given an accessor, then gone again; the clip's own member deleted under it.
      SetO("o", "x", I(3)) + WithO(Set("plainOwn", Get("x"))) +
      Method(Get("o"), "addProperty", {S("x"), Get("six"), "Push b:2\n"}) + "Pop\n" +
      WithO(Set("getter", Get("x"))) + Get("o") + S("x") + "Delete\nPop\n" + WithO(Set("unget", Get("x"))) +
      Set("y", I(8)) + WithO(Set("y1", Get("y")) + Set("y2", Get("y"))) + S("y") + "Delete2\nPop\n" +
      WithO(Set("y3", Get("y"))) +
      // A scope object with no member at all (no prototype either) in front, then one with the
      // name in its place.
      With("e", Set("emptyScope", Get("x"))) + Set("e", Get("e2")) + With("e", Set("switched", Get("x")));
  ASSERT_TRUE(Run(source));
  EXPECT_EQ(Var("seen1"), "number 1");
  EXPECT_EQ(Var("seen2"), "number 1");
  EXPECT_EQ(Var("defined"), "number 2") << "a definition in front of the answer";
  EXPECT_EQ(Var("deleted"), "number 1") << "the definition deleted";
  EXPECT_EQ(Var("linked"), "number 4") << "a prototype set";
  EXPECT_EQ(Var("relinked"), "number 5") << "a prototype replaced";
  EXPECT_EQ(Var("plainOwn"), "number 3");
  EXPECT_EQ(Var("getter"), "number 6") << "an accessor given";
  EXPECT_EQ(Var("unget"), "number 5");
  EXPECT_EQ(Var("y1"), "number 8");
  EXPECT_EQ(Var("y2"), "number 8");
  EXPECT_EQ(Var("y3"), "undefined undefined") << "the answering member deleted";
  EXPECT_EQ(Var("emptyScope"), "number 1");
  EXPECT_EQ(Var("switched"), "number 7") << "another object in the empty one's place";
}

TEST_F(WispNameLookups, StoresSeeDefinitionsSettersAndPrototypesMadeAfterThem) {
  const std::string emptyObject = New("Object");
  const std::string source =
      "DefineFunction s:keep w:1 s:v w:@keepEnd\n" + Set("kept", Get("v")) + "keepEnd:\n" +
      "DefineFunction s:give w:0 w:@giveEnd\n" + I(0) + "Return\ngiveEnd:\n" +  //
      Set("x", I(1)) + Set("o", emptyObject) + Set("p", emptyObject) + SetO("p", "x", I(4)) +
      Declared({"kept", "plain", "afterSetter", "unlinked", "onClip", "onO", "backOnClip"}) +
      SetO("o", "__proto__", Get("p")) +
      // o and its prototype have x with no setter: the stores go to the clip's x.
      WithO(Set("x", I(10)) + Set("x", I(11))) + Set("plain", Get("x")) +
      // A setter on the prototype takes the next store; the clip's x keeps its value.
      Method(Get("p"), "addProperty", {S("x"), Get("give"), Get("keep")}) + "Pop\n" + WithO(Set("x", I(12))) +
      Set("afterSetter", Get("x")) +
      // A prototype without the setter, then a definition on o itself.
      SetO("o", "__proto__", emptyObject) + WithO(Set("x", I(13))) + Set("unlinked", Get("x")) +
      SetO("o", "x", I(0)) + WithO(Set("x", I(14))) + Set("onClip", Get("x")) + Set("onO", Get("o") + S("x") + "GetMember\n") +
      Get("o") + S("x") + "Delete\nPop\n" + WithO(Set("x", I(15))) + Set("backOnClip", Get("x"));
  ASSERT_TRUE(Run(source));
  EXPECT_EQ(Var("plain"), "number 11");
  EXPECT_EQ(Var("kept"), "number 12") << "the setter given after the stores took the next one";
  EXPECT_EQ(Var("afterSetter"), "number 11");
  EXPECT_EQ(Var("unlinked"), "number 13") << "the prototype replaced";
  EXPECT_EQ(Var("onClip"), "number 13");
  EXPECT_EQ(Var("onO"), "number 14") << "a definition in front of the member stored before";
  EXPECT_EQ(Var("backOnClip"), "number 15") << "the definition deleted";
}

}  // namespace
}  // namespace Wisp::Testing
