// The registry and the value handles its classes use: the four classes in order, an index
// past the count, toString and valueOf, a refused construction through the movie leaving a
// plain object, member reads with their codes, and callback records.
#include "engine/ui/classes/extensionclasses.h"

#include "engine/ui/classes/tests/classfixture.h"
#include "engine/ui/classes/tweenex.h"

namespace ClassTesting {
namespace {

using Wisp::kResultOk;

// The movie constructs a TweenEx that takes its arguments and one that refuses them.
class ScriptedClasses : public ClassTest {
 protected:
  std::string Script() const override {
    // Arguments are pushed last first, then their count. The first part runs made = new
    // wisp.utils.TweenEx(clipA, 1, {_x: [0, 100]}) and stores made.toString() in madeText. The
    // second runs refused = new wisp.utils.TweenEx(clipA, 0, {}), and the last keeps wisp.utils in
    // package.
    return ClassTest::Script() +
           "Push b:0 s:made b:0 s:_x b:7 i:100 b:7 i:0 b:7 i:2\nInitArray\nPush b:7 i:1\nInitObject\n"
           "Push b:7 i:1 b:0 s:clipA\nGetVariable\nPush b:7 i:3 b:0 s:wisp\nGetVariable\nPush b:0 s:utils\n"
           "GetMember\nPush b:0 s:TweenEx\nNewMethod\nSetVariable\n"
           "Push b:0 s:madeText b:7 i:0 b:0 s:made\nGetVariable\nPush b:0 s:toString\nCallMethod\nSetVariable\n"
           "Push b:0 s:refused b:7 i:0\nInitObject\nPush b:7 i:0 b:0 s:clipA\nGetVariable\n"
           "Push b:7 i:3 b:0 s:wisp\nGetVariable\nPush b:0 s:utils\nGetMember\nPush b:0 s:TweenEx\n"
           "NewMethod\nSetVariable\n"
           "Push b:0 s:package b:0 s:wisp\nGetVariable\nPush b:0 s:utils\nGetMember\nSetVariable\n";
  }
};

TEST_F(ScriptedClasses, TheMovieConstructsThePublishedClassesAndARefusalLeavesAPlainObject) {
  Wisp::CopyTextSink text;
  // The script itself called toString, so this text has passed through the published constructor
  // and the movie's call of a native method.
  ASSERT_EQ(Var("madeText").GetText(m_Code, text), kResultOk);
  EXPECT_EQ(std::u16string(text.Text().Data()), u"[object TweenEx]");
  ValueHandle member(Handle());
  EXPECT_EQ(Var("made").GetMember(m_Code, "play", member), kResultOk);
  // A refused construction still yields an object, but no native method was added to it, so play
  // reads as absent.
  EXPECT_EQ(Var("refused").GetMember(m_Code, "play", member), Wisp::kResultBadArgument);
  // Made counts instances and not attempts: two constructions ran and one was refused, which
  // leaves 1.
  EXPECT_EQ(m_Registry.Made(ExtensionClassRegistry::kTweenEx), 1u);
  EXPECT_EQ(Movie().Tweens().PendingCount(), 1u);
  // The package holds the four constructors.
  ValueHandle utils = Var("package");
  for (const char* name : {"DataProvider", "TweenEx", "VideoPlayer", "TextFieldManagerPrivate"})
    EXPECT_EQ(utils.GetMember(m_Code, name, member), kResultOk) << name;
}

TEST_F(ClassTest, TheRegistryHoldsTheFourClassesInOrderAndRefusesAnIndexPastThem) {
  ASSERT_EQ(m_Registry.Count(), 4u);
  const char* names[] = {"DataProvider", "TweenEx", "VideoPlayer", "TextFieldManagerPrivate"};
  // The position is the class index, so this order has to match the ClassIndex enumeration.
  for (u32 i = 0; i < 4; ++i) EXPECT_EQ(m_Registry.Class(i)->name, names[i]);
  EXPECT_EQ(m_Registry.Class(4), nullptr);
  // 4 is the first index past the end. The largest one is also kAnyClass, the mark of methods that
  // fit every class, and must not construct anything.
  EXPECT_EQ(Make(4, {}), nullptr);
  EXPECT_EQ(Make(0xFFFFFFFFu, {}), nullptr);
  ExtensionObject* manager = Make(ExtensionClassRegistry::kTextFieldManager, {Num(1), Num(2)});
  ASSERT_NE(manager, nullptr) << "arguments are not taken into account";
  EXPECT_STREQ(manager->className, "TextFieldManagerPrivate");
  // valueOf and toString are the instance's object's own members.
  ValueHandle self = manager->ObjectHandle();
  ValueHandle member(Handle());
  for (const char* name : {"valueOf", "toString", "setCallback", "deleteCallback"})
    EXPECT_EQ(self.GetMember(m_Code, name, member), kResultOk) << name;
  m_Registry.DestroyInstance(manager);
}

TEST_F(ClassTest, MemberReadsAnswerMinus12WhenAbsentAndMinus15ForAnotherType) {
  ValueHandle object = Object({{"n", Num(2.5)}, {"s", Str(u"text")}, {"list", Array({Num(1), Num(2)})}});
  double number = 0;
  EXPECT_EQ(object.GetMemberNumber(m_Code, "n", number), kResultOk);
  EXPECT_EQ(number, 2.5);
  // Going by the test's name, kResultBadArgument is the -12 that stands for an absent member and
  // kResultNotTextField the -15 for a value of another type.
  EXPECT_EQ(object.GetMemberNumber(m_Code, "none", number), Wisp::kResultBadArgument);
  EXPECT_EQ(object.GetMemberNumber(m_Code, "s", number), Wisp::kResultNotTextField);
  u8 flag = 0;
  // The number 2.5 is not converted to a boolean; the typed reads demand the exact type.
  EXPECT_EQ(object.GetMemberBoolean(m_Code, "n", flag), Wisp::kResultNotTextField);
  ValueHandle out(Handle());
  EXPECT_EQ(object.GetMemberObject(m_Code, "list", out), Wisp::kResultNotTextField) << "an Array is no object";
  ASSERT_EQ(object.GetMemberArray(m_Code, "list", out), kResultOk);
  u32 length = 0;
  ASSERT_EQ(out.GetLength(m_Code, length), kResultOk);
  EXPECT_EQ(length, 2u);
  ValueHandle element(Handle());
  EXPECT_EQ(out.GetElement(m_Code, 1, element), kResultOk);
  // With a length of 2 the last index is 1, and reading index 2 answers as for an absent member,
  // not with an undefined value.
  EXPECT_EQ(out.GetElement(m_Code, 2, element), Wisp::kResultBadArgument);
  EXPECT_EQ(Num(3).GetMember(m_Code, "n", out), Wisp::kResultNotTextField) << "a number has no members";
  // A value of another player is refused.
  Wisp::PlayerHandle other;
  // The second handle gets a movie of its own, so the value made through it is a good one and only
  // its player is wrong.
  ASSERT_EQ(Load(other), kResultOk);
  ValueHandle foreign(&other);
  foreign.SetNumber(m_Code, 1);
  EXPECT_EQ(object.SetMember(m_Code, "x", foreign), Wisp::kResultOtherPlayer);
}

TEST_F(ClassTest, ACallbackRecordCallsItsFunctionWithTheElementsOfItsArray) {
  ValueHandle hit = Var("hit");
  ASSERT_TRUE(ExtensionClasses::IsFunction(hit));
  // Create gives one count to the caller, hence the Release that ends each use below.
  CallbackRecord* none = CallbackRecord::Create(hit, Array({}));
  ASSERT_NE(none, nullptr);
  EXPECT_TRUE(none->HasHandler());
  EXPECT_EQ(none->Invoke(), 0);
  EXPECT_EQ(VarNumber("hits"), 1);
  // Type code 0 is undefined, which a variable that was never set would give as well; it is the
  // check of hits above that shows the call ran.
  EXPECT_EQ(ExtensionClasses::TypeOf(Var("hitArg")), 0) << "called with no argument";
  none->Release();
  CallbackRecord* one = CallbackRecord::Create(hit, Array({Num(7)}));
  EXPECT_EQ(one->Invoke(), 0);
  // The array's single element 7 arrives as the parameter a, which hit stores in hitArg.
  EXPECT_EQ(VarNumber("hitArg"), 7);
  one->Release();
  // Create accepts a value that is no function. The record then reports no handler, and Invoke
  // answers -1 without a call.
  CallbackRecord* notCallable = CallbackRecord::Create(Num(1), Array({}));
  EXPECT_FALSE(notCallable->HasHandler());
  EXPECT_EQ(notCallable->Invoke(), -1);
  notCallable->Release();
}

}  // namespace
}  // namespace ClassTesting
