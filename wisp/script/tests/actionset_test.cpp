// The action set over assembled frame code: arithmetic with its integer paths, comparisons
// fused with Not and If, the string and object actions, the URL actions and the host
// command, and the natives of the global functions, Math and Number.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "wisp/core/scriptobject.h"
#include "wisp/port/codepages.h"
#include "wisp/script/corenatives.h"
#include "wisp/script/nativetable.h"
#include "wisp/script/tests/interpreterfixture.h"
#include "wisp/script/urlactions.h"
#include "wisp/script/urlrequest.h"

namespace Wisp {
namespace {

// Fixture of the assembled-code tests. Scripts run through Run and leave their results in
// variables of the root clip, which Var reads back as a type name and a text, so the integer 3
// reads "number 3" and a missing result "undefined undefined". That text is the same for both
// number storages, which is why Tag exists.
class WispActionSet : public Testing::InterpreterFixture {
 protected:
  // The tag the variable's value is stored with (0 inline integer, 1 double), or -1.
  s32 Tag(const char* name) {
    Value v;
    // The tag is copied out before the release below, because v must not be looked at afterwards.
    // A variable that can't be read gives -1, which matches neither storage a case can ask for.
    const s32 tag = m_Player->GetVariableByName(m_Root.get(), name, v, nullptr, 0) ? static_cast<s32>(v.GetTag()) : -1;
    v.Release(&m_Context);
    return tag;
  }
};

// One script fragment and its result. The fragment must leave exactly one value above the name,
// since the SetVariable added after it takes the top as the value and the entry below as the name.
struct Case {
  const char* code;      // leaves the result on the stack, above the pushed name "r"
  const char* expected;  // Var("r")
  s32 tag = -1;          // the storage expected, -1 any
};

// Wraps each fragment between the push of "r" and a SetVariable. For "Push 3 5, Subtract" the
// stack goes r 3 5, then r -2, and SetVariable stores -2 in r. The fixture's members are reached
// through the three callbacks because this is a free function.
void RunCases(const std::vector<Case>& cases, const std::function<bool(const std::string&)>& run,
              const std::function<std::string()>& read, const std::function<s32()>& tag) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // The checks in this loop are EXPECT, so a failing case is reported with its code and the
    // remaining ones still run.
    EXPECT_TRUE(run(std::string("Push b:0 s:r\n") + c.code + "\nSetVariable\n"));
    EXPECT_EQ(read(), c.expected);
    // Asked just for cases where the storage matters: 65536 has to come back as an inline integer,
    // while 400000000 fits 32 bits and is still stored as a double.
    if (c.tag >= 0) {
      EXPECT_EQ(tag(), c.tag);
    }
  }
}

// The lambdas capture this, so the macro works only inside a member of the fixture, such as a
// TEST_F body.
#define RUN_CASES(cases) \
  RunCases(cases, [this](const std::string& s) { return Run(s); }, [this] { return Var("r"); }, \
           [this] { return Tag("r"); })

TEST_F(WispActionSet, ArithmeticKeepsIntegersWhereTheyFitAndFollowsTheNumberRules) {
  // The operand pushed first is the left one: 3 then 5 subtracts to -2. Push items are written as
  // unsigned 32-bit words, so 4294967295 is -1 and 4294967289 is -7. The storage edge lies at
  // 2^28: 268435455 + 1 = 268435456 becomes a double. A whole result of a double operation returns
  // to inline storage, as 0.5 * 4 = 2 shows. Add2 joins texts when one operand is a string, while
  // Multiply converts the string to a number.
  const std::vector<Case> cases = {
      {"Push b:7 i:200000000 b:7 i:200000000\nAdd", "number 400000000", 1},
      {"Push b:7 i:32767 b:7 i:32767\nMultiply", "number 1073676289"},
      {"Push b:7 i:32768 b:7 i:2\nMultiply", "number 65536", 0},
      {"Push b:7 i:3 b:7 i:5\nSubtract", "number -2"},
      {"Push b:7 i:0 b:7 i:0\nDivide", "number NaN"},
      {"Push b:7 i:1 b:7 i:0\nDivide", "number Infinity"},
      {"Push b:7 i:4294967295 b:7 i:0\nDivide", "number -Infinity"},  // -1 / 0
      {"Push b:7 i:6 b:7 i:4\nDivide", "number 1.5"},
      {"Push b:7 i:5 b:7 i:0\nModulo", "number NaN"},
      {"Push b:7 i:7 b:7 i:3\nModulo", "number 1"},
      {"Push b:7 i:4294967289 b:7 i:3\nModulo", "number -1"},  // -7 % 3 keeps the sign of -7
      {"Push b:7 i:4294967295 b:7 i:0\nBitURShift", "number 4294967295"},
      {"Push b:7 i:1 b:7 i:31\nBitLShift", "number -2147483648"},
      {"Push b:0 s:1 b:7 i:2\nAdd2", "string 12"},
      {"Push b:7 i:1 b:7 i:2\nAdd2", "number 3"},
      {"Push b:0 s:4 b:7 i:2\nMultiply", "number 8"},
      {"Push b:7 i:268435455\nIncrement", "number 268435456", 1},
      // An integer below a double (0.5 pushed as its two words, the high one first).
      {"Push b:7 i:3 b:6 i:1071644672 i:0\nMultiply", "number 1.5", 1},
      {"Push b:7 i:3 b:6 i:1071644672 i:0\nAdd2", "number 3.5", 1},
      {"Push b:6 i:1071644672 i:0 b:7 i:4\nMultiply", "number 2", 0},
      {"Push b:7 i:0\nDecrement", "number -1"},
  };
  RUN_CASES(cases);
}

TEST_F(WispActionSet, ComparisonsFuseWithNotAndIf) {
  // Less2 of NaN and 1 cannot decide: undefined, not false.
  EXPECT_TRUE(Run("Push b:0 s:r b:7 i:0 b:7 i:0\nDivide\nPush b:7 i:1\nLess2\nSetVariable\n"));
  EXPECT_EQ(Var("r"), "undefined undefined");
  // A pair of integers compared by Equals, with zero or more Not actions between the comparison
  // and the If that consumes it.
  struct Fused {
    u32 a, b;
    const char* nots;
    const char* expected;
  };
  // An even number of Nots must cancel out and an odd one must invert. With 3 and 4, Equals is
  // false, two Nots give false again, and r stays "no"; a single Not makes it true and r becomes
  // "yes".
  for (const Fused& f : std::vector<Fused>{{3, 3, "", "string yes"},
                                           {3, 3, "Not\n", "string no"},
                                           {3, 3, "Not\nNot\n", "string yes"},
                                           {3, 4, "Not\nNot\n", "string no"},
                                           {3, 4, "Not\n", "string yes"}}) {
    // r is set to "no" first and overwritten just on the taken branch. A true condition jumps to
    // yes; a false one falls into the Jump, which skips the second assignment.
    const std::string code = "Push b:0 s:r b:0 s:no\nSetVariable\nPush b:7 i:" + std::to_string(f.a) + " b:7 i:" +
                             std::to_string(f.b) + "\nEquals\n" + f.nots +
                             "If @yes\nJump @end\nyes:\nPush b:0 s:r b:0 s:yes\nSetVariable\nend:\n";
    SCOPED_TRACE(code);
    EXPECT_TRUE(Run(code));
    EXPECT_EQ(Var("r"), f.expected);
    // Checked after both branches, since a leftover boolean would not change r and would otherwise
    // go unnoticed.
    EXPECT_EQ(m_Player->StackDepth(), 0u) << "a fused comparison pushes nothing";
  }
  // Without an If the result is pushed; strings compare as 16-bit text.
  const std::vector<Case> cases = {
      {"Push b:0 s:abc b:0 s:abd\nStringLess", "boolean true"},
      {"Push b:0 s:abc b:0 s:abc\nStringEquals\nNot", "boolean false"},
      {"Push b:7 i:2 b:7 i:1\nGreater", "boolean true"},
      {"Push b:7 i:1 b:7 i:2\nGreater", "boolean false"},
      {"Push b:7 i:1 b:7 i:2\nLess2", "boolean true"},
      {"Push b:6 i:1071644672 i:0 b:6 i:1070596096 i:0\nLess2", "boolean false"},  // 0.5 < 0.25
      {"Push b:6 i:1071644672 i:0 b:6 i:1071644672 i:0\nEquals", "boolean true"},
      {"Push b:7 i:1 b:0 s:1\nEquals2", "boolean true"},
      {"Push b:7 i:1 b:0 s:1\nStrictEquals", "boolean false"},
  };
  // Here SetVariable follows the comparison, so the boolean has to exist as a real value on the
  // stack. The operand pushed first is again on the left: 2 then 1 makes Greater true. Equals2
  // converts "1" to match the number 1, StrictEquals does not.
  RUN_CASES(cases);
}

TEST_F(WispActionSet, StringAndObjectActions) {
  // Extraction positions count from 1, and a start of 0 behaves like 1, so (0, 2) of "hello" gives
  // "he". Lengths and positions count characters, not bytes: the five-character text with the
  // two-byte \xC3\xA9 has length 5. InitArray takes its count from the top and then element 0
  // first, so pushing 5, 6 and count 2 makes [6, 5], and index 1 reads 5.
  const std::vector<Case> cases = {
      {"Push b:0 s:hello b:7 i:0 b:7 i:2\nStringExtract", "string he"},
      {"Push b:0 s:h\xC3\xA9llo b:7 i:2 b:7 i:2\nMBStringExtract", "string \xC3\xA9l"},
      // Index and count near 2^31 neither wrap nor overflow.
      {"Push b:0 s:hello b:7 i:2147483647 b:7 i:2147483647\nStringExtract", "string "},
      {"Push b:0 s:hello b:7 i:2 b:7 i:2147483648\nStringExtract", "string ello"},
      {"Push b:0 s:h\xC3\xA9llo\nStringLength", "number 5"},
      {"Push b:0 s:\xC3\xA9\nCharToAscii", "number 233"},
      {"Push b:7 i:233\nAsciiToChar", "string \xC3\xA9"},
      {"Push b:0 s:ab b:0 s:cd\nStringAdd", "string abcd"},
      {"Push b:7 i:1\nTypeOf", "string number"},
      // A count of 70,000 pushes undefined and takes nothing off the stack.
      {"Push b:0 s:kept b:7 i:70000\nInitArray\nPop", "string kept"},
      {"Push b:7 i:5 b:7 i:6 b:7 i:2\nInitArray\nPush b:0 s:1\nGetMember", "number 5"},
      // A string without its NUL ends the Push; the items before it stay.
      {"Push b:7 i:5 b:0 b:97 b:98", "number 5"},
  };
  RUN_CASES(cases);
  // Enumerate of a one-member object: the end marker null, then the name.
  EXPECT_TRUE(Run(R"(
    Push b:0 s:o b:0 s:k b:7 i:1 b:7 i:1
    InitObject
    SetVariable
    Push b:0 s:o
    Enumerate
    Push b:0 s:first
    StackSwap
    SetVariable
    Push b:0 s:end
    StackSwap
    SetVariable
  )"));
  EXPECT_EQ(Var("first"), "string k");
  EXPECT_EQ(Var("end"), "null null");
}

TEST_F(WispActionSet, ImplementsOpGivesThePrototypeInterfacesInstanceOfFollows) {
  // The three functions have empty bodies, and their labels mark where the code goes on.
  // ImplementsOp finds the constructor Klass on top, then the interface count 1, then Face.
  // NewObject takes the class name and the argument count 0, leaving the new object above the name
  // "o".
  EXPECT_TRUE(Run(R"(
    DefineFunction s:Face w:0 w:@faceEnd
    faceEnd:
    DefineFunction s:Other w:0 w:@otherEnd
    otherEnd:
    DefineFunction s:Klass w:0 w:@klassEnd
    klassEnd:
    Push b:0 s:Face
    GetVariable
    Push b:7 i:1 b:0 s:Klass
    GetVariable
    ImplementsOp
    Push b:0 s:o b:7 i:0 b:0 s:Klass
    NewObject
    SetVariable
    Push b:0 s:r b:0 s:o
    GetVariable
    Push b:0 s:Face
    GetVariable
    InstanceOf
    SetVariable
    Push b:0 s:n b:0 s:o
    GetVariable
    Push b:0 s:Other
    GetVariable
    InstanceOf
    SetVariable
  )"));
  EXPECT_EQ(Var("r"), "boolean true");
  // Other was never given to ImplementsOp. This half shows that InstanceOf really searches the
  // interfaces instead of accepting any function.
  EXPECT_EQ(Var("n"), "boolean false");
}

TEST_F(WispActionSet, EqualityWithAValueOfAnsweringAnObjectEnds) {
  // valueOf answers an object again: the comparison gives false instead of converting forever.
  EXPECT_TRUE(Run(R"(
    DefineFunction s:again w:0 w:@againEnd
    Push b:7 i:0
    InitObject
    Return
    againEnd:
    Push b:0 s:o b:0 s:valueOf b:0 s:again
    GetVariable
    Push b:7 i:1
    InitObject
    SetVariable
    Push b:0 s:r b:0 s:o
    GetVariable
    Push b:7 i:1
    Equals2
    SetVariable
  )"));
  EXPECT_EQ(Var("r"), "boolean false");
}

// A movie whose first frame places a sprite of one empty frame at depth 5 (named "timeline")
// before the frame's actions.
std::vector<u8> SpriteMovie(const std::vector<u8>& code) {
  // The tag order matters: the sprite is defined before it is placed, and placed before the
  // actions, so the script finds "timeline" when it runs.
  MovieWriter w;
  w.Begin(Rect{0, 2000, 0, 2000}, 0x0C00, 1);
  w.OpenTag(39, true);  // DefineSprite 7: one frame (ShowFrame, End)
  w.U16(7);
  w.U16(1);
  for (u8 b : {0x40, 0x00, 0x00, 0x00}) w.U8(b);
  w.CloseTag();
  w.OpenTag(26, true);  // PlaceObject2: character and name at depth 5
  // The two bits announce the fields that follow the depth, here the character number and the
  // name. They must be written in that order and agree with the bits, or the reader takes the
  // wrong bytes.
  w.U8(0x02 | 0x20);
  w.U16(5);
  w.U16(7);
  w.String("timeline");
  w.CloseTag();
  w.OpenTag(12, true);
  w.Bytes(code.data(), static_cast<u32>(code.size()));
  // The zero ends the action list. Callers pass code without it.
  w.U8(0);
  w.CloseTag();
  // Ends the first frame, so the placement and the actions above both belong to it.
  w.OpenTag(1, false);
  w.CloseTag();
  return w.Finish();
}

TEST_F(WispActionSet, RemoveSpriteLeavesTimelineClipsAndRemovesScriptCopies) {
  // The copy goes to depth 16385 and the original stays at 5. Both get the same RemoveSprite, so
  // the depth is what decides which one disappears.
  m_Bytes = SpriteMovie(Assemble(R"(
    Push b:0 s:timeline b:0 s:copy b:7 i:16385
    CloneSprite
    Push b:0 s:timeline
    RemoveSprite
    Push b:0 s:copy
    RemoveSprite
    Push b:0 s:kept b:0 s:timeline
    TargetPath
    SetVariable
    Push b:0 s:gone b:0 s:copy
    GetVariable
    TypeOf
    SetVariable
  )"));
  // Replaces the fixture's root with a new clip. It has to be loaded, then attached to level 0,
  // then moved to its first frame, because that step places the sprite.
  m_Root = std::make_unique<MovieClip>();
  ASSERT_TRUE(m_Root->LoadFromMemory(m_Bytes.data(), static_cast<u32>(m_Bytes.size()), 0));
  m_Root->AttachRoot(m_List.get(), 0);
  ASSERT_EQ(m_Root->GotoFrame(0, false), 0);
  ASSERT_NE(m_Player->ClipObjectOf(m_Root.get()), nullptr);
  // Proves that the sprite is there before the script runs; without this, a placement failure
  // would look like a wrong removal.
  ASSERT_NE(m_Player->FindClipFrom(m_Root.get(), "timeline"), nullptr);
  EXPECT_TRUE(RunFirstFrame());
  EXPECT_NE(m_Player->FindClipFrom(m_Root.get(), "timeline"), nullptr) << "depth 5 belongs to the timeline";
  EXPECT_EQ(m_Player->FindClipFrom(m_Root.get(), "copy"), nullptr);
  // A name that resolves to nothing gives the text "undefined" from TypeOf, hence a string and not
  // an undefined value.
  EXPECT_EQ(Var("gone"), "string undefined");
}

TEST_F(WispActionSet, UrlActionsBuildTheirRequests) {
  // The defaults describe a request with no target, no body and no flags, so a row names just what
  // differs.
  struct UrlCase {
    const char* code;
    bool localFile;
    const char* url;  // null: nothing queued
    const char* target = "";
    const char* body = nullptr;
    u32 flags = 0;
    const char* clipPath = nullptr;  // of "FSCommand:" requests
  };
  const std::vector<UrlCase> cases = {
      {"Push b:0 s:v b:0 s:1\nSetVariable\nPush b:0 s:http://games.example b:0 s:_self\nGetURL2 b:1", false,
       "http://games.example/?v=1", "_self", nullptr, 1},
      {"Push b:0 s:v b:0 s:1\nSetVariable\nPush b:0 s:http://games.example/a?x=1 b:0 s:_self\nGetURL2 b:2", true,
       "http://games.example/a", "_self", nullptr, 2},
      {"Push b:0 s:v b:0 s:1\nSetVariable\nPush b:0 s:http://games.example/a b:0 s:_self\nGetURL2 b:2", false,
       "http://games.example/a", "_self", "v=1", 2},
      {"GetURL s:print:frame?x s:", true, "print:frame?x"},
      {"GetURL s:http://games.example/b?x s:_blank", true, "http://games.example/b", "_blank"},
      {"GetURL s:?x s:", true, nullptr},
      {"GetURL s:FSCommand:quit s:now", false, "FSCommand:quit", "now", nullptr, 0, "_level0"},
      {"Push b:0 s:next.uef b:0 s:/\nGetURL2 b:64", false, "next.uef", "_level0", nullptr, 0},
      {"Push b:0 s:next.uef b:0 s:noSuchClip\nGetURL2 b:64", false, nullptr},
      {"Push b:0 s:v b:0 s:1\nSetVariable\nPush b:0 s:mailto:a@games.example b:0 s:\nGetURL2 b:2", false,
       "mailto:a@games.example", "", nullptr, 2},
  };
  for (const UrlCase& c : cases) {
    SCOPED_TRACE(c.code);
    // Clears what an earlier case queued, so the head of the queue can only come from this case.
    m_Player->ServeUrlQueue(true);
    // The scope decides between the local and the network rules and is recorded in the request, so
    // it has to be current before the script runs.
    m_Player->SetCurrentScope(
        m_Player->Security()->GetScope(c.localFile ? "menu.uef" : "http://games.example/menu.uef", 1, 1));
    EXPECT_TRUE(Run(c.code));
    const UrlRequestRecord* queued = m_Player->QueuedUrlRequests();
    if (!c.url) {
      EXPECT_EQ(queued, nullptr);
      // There is no record to look at, and the checks below would read through a null pointer.
      continue;
    }
    ASSERT_NE(queued, nullptr);
    EXPECT_EQ(queued->next, nullptr);
    EXPECT_EQ(queued->url, c.url);
    EXPECT_EQ(queued->target, c.target);
    EXPECT_EQ(queued->postData, c.body ? c.body : "");
    EXPECT_EQ(queued->flags, c.flags);
    // The method is the low two bits of the flags: 0x82 & 3 would give 2, and a plain request has
    // 0.
    EXPECT_EQ(queued->method, c.flags & 3u);
    EXPECT_EQ(queued->scope, m_Player->CurrentScope());
    EXPECT_EQ(queued->strings, c.clipPath ? std::vector<std::string>{c.clipPath} : std::vector<std::string>{});
  }
  // Leaves neither queued requests nor a current scope behind.
  m_Player->ServeUrlQueue(true);
  m_Player->SetCurrentScope(nullptr);
}

TEST_F(WispActionSet, ClipMethodsIssueTheirRequestsFromTheClip) {
  struct ClipCase {
    // Arguments are pushed last one first, so getURL(url, "_blank", "GeT") starts with "GeT". The
    // count, the object and the method name follow, the name being on top for CallMethod.
    const char* call;  // arguments, count and method name, on _root
    const char* url;
    const char* target;
    const char* body;
    u32 flags;
  };
  // The sending method is matched without regard to case, as "GeT" shows. The flags 0x82 are the
  // variables bit 0x80 plus 2 for POST. Unloading is a request with an empty URL for the clip's
  // level.
  const std::vector<ClipCase> cases = {
      {"b:0 s:GeT b:0 s:_blank b:0 s:http://games.example b:7 i:3 b:0 s:_root\nGetVariable\nPush b:0 s:getURL",
       "http://games.example/?v=1", "_blank", "", 1},
      {"b:0 s:a.uef b:7 i:1 b:0 s:_root\nGetVariable\nPush b:0 s:getURL", "a.uef", "", "", 0},
      // Into the level the root is: the load-into-target bit goes, the variables bit stays.
      {"b:0 s:POST b:0 s:vars.txt b:7 i:2 b:0 s:_root\nGetVariable\nPush b:0 s:loadVariables", "vars.txt",
       "_level0", "v=1", 0x82},
      {"b:0 s:next.uef b:7 i:1 b:0 s:_root\nGetVariable\nPush b:0 s:loadMovie", "next.uef", "_level0", "", 0},
      {"b:7 i:0 b:0 s:_root\nGetVariable\nPush b:0 s:unloadMovie", "", "_level0", "", 0},
  };
  // The domain's class library is made inside the first holder; each case runs in a new
  // holder of the same domain (mode 1 supersedes the old one), and the clip's methods still
  // run inside the holder their function objects were made in.
  SecurityScope* library = m_Player->Security()->GetScope("http://games.example/menu.uef", 1, 1);
  m_Player->SetCurrentScope(library);
  // Must come while library is current, because the global object belongs to the holder it is made
  // in.
  ASSERT_NE(m_Player->GetGlobalObject(true), nullptr);
  EXPECT_EQ(m_Player->GetGlobalObject(false)->Holder(), library);
  for (const ClipCase& c : cases) {
    SCOPED_TRACE(c.call);
    m_Player->ServeUrlQueue(true);
    m_Player->SetCurrentScope(m_Player->Security()->GetScope("http://games.example/menu.uef", 1, 1));
    // v is set in the clip first, so that requests sending variables have v=1 to send. CallMethod
    // leaves a return value, and the Pop removes it.
    EXPECT_TRUE(Run(std::string("Push b:0 s:v b:0 s:1\nSetVariable\nPush ") + c.call + "\nCallMethod\nPop"));
    const UrlRequestRecord* queued = m_Player->QueuedUrlRequests();
    ASSERT_NE(queued, nullptr);
    EXPECT_EQ(queued->next, nullptr);
    EXPECT_EQ(queued->url, c.url);
    EXPECT_EQ(queued->target, c.target);
    EXPECT_EQ(queued->postData, c.body);
    EXPECT_EQ(queued->flags, c.flags);
    EXPECT_EQ(queued->scope, library);
    EXPECT_NE(m_Player->CurrentScope(), library) << "the caller's holder is current again after the call";
  }
  m_Player->ServeUrlQueue(true);
  m_Player->SetCurrentScope(nullptr);
}

TEST(WispUrlFilter, LocalMoviesSendNeitherQueryNorFragment) {
  struct Filtered {
    const char* url;
    bool allowed;
    const char* out;
  };
  // The text is cut at the first "?" or "#", whichever comes first: "a.uef?x=1#top" becomes
  // "a.uef". When nothing remains the URL is refused and out is empty. The "print:" scheme is
  // recognised in any case and keeps its whole text.
  for (const Filtered& f : std::vector<Filtered>{{"PRINT:#1?x", true, "PRINT:#1?x"},
                                                 {"a.uef?x=1#top", true, "a.uef"},
                                                 {"a.uef#top", true, "a.uef"},
                                                 {"?x=1", false, ""},
                                                 {"#top", false, ""}}) {
    std::string out;
    EXPECT_EQ(FilterLocalUrl(f.url, out), f.allowed) << f.url;
    EXPECT_EQ(out, f.out) << f.url;
  }
  EXPECT_TRUE(UrlHasNoPath("http://games.example"));
  EXPECT_FALSE(UrlHasNoPath("http://games.example/"));
  // Leading blanks and letter case don't matter, but the colon does.
  EXPECT_TRUE(IsMailtoUrl(" \tMailTo:a@b"));
  EXPECT_FALSE(IsMailtoUrl("mailto"));
}

TEST_F(WispActionSet, FsCommand2PushesTheHostsAnswer) {
  // The count includes the command name: Unescape with its source text and the name of the
  // variable to fill makes 3. The command lies on top, and the arguments follow below it in order.
  const std::vector<Case> cases = {
      // A count of 0 pushes nothing: the marker below stays on top.
      {"Push b:0 s:marker b:7 i:0\nFSCommand2", "string marker"},
      {"Push b:0 s:out b:0 s:a%20b b:0 s:Unescape b:7 i:3\nFSCommand2", "number 1"},
  };
  RUN_CASES(cases);
  // A count far above the stack's depth takes what is there.
  EXPECT_TRUE(Run("Push b:0 s:GetFreePlayerMemory b:7 i:1000000000\nFSCommand2\nPush b:0 s:r\nStackSwap\nSetVariable"));
  EXPECT_EQ(Var("r"), "number 0");
}

// Calls the global function (or the method of the global object) with the arguments, given
// in order as Push items.
std::string CallText(const char* object, const char* name, std::vector<std::string> arguments) {
  std::string code = "Push";
  // Walks backwards because the first argument must end up nearest the top. For Math.max(3, 9)
  // this gives "Push b:7 i:9 b:7 i:3 b:7 i:2", followed by the object and the method name.
  for (auto a = arguments.rbegin(); a != arguments.rend(); ++a) code += " " + *a;
  code += " b:7 i:" + std::to_string(arguments.size());
  if (!object) return code + " b:0 s:" + name + "\nCallFunction";
  return code + " b:0 s:" + object + "\nGetVariable\nPush b:0 s:" + name + "\nCallMethod";
}

TEST_F(WispActionSet, GlobalFunctionsMathAndNumber) {
  // Owns its code, unlike Case: CallText returns a temporary string, and a pointer into it would
  // dangle once the table is built.
  struct Native {
    std::string code;
    const char* expected;
  };
  // A leading 0 means octal only if the digits allow it: "017" is 15, "018" is 18. With radix 10
  // the "0x" of "0x10" is skipped and 10 remains. Math.min needs two numbers, so one argument
  // gives NaN and none gives Infinity. A half rounds upward, -2.5 to -2. A toString radix of 37 is
  // out of range and falls back to decimal.
  const std::vector<Native> cases = {
      {CallText(nullptr, "parseInt", {"b:0 s:0x1F"}), "number 31"},
      {CallText(nullptr, "parseInt", {"b:0 s:-0x1F"}), "number -31"},
      {CallText(nullptr, "parseInt", {"b:0 s:017"}), "number 15"},
      {CallText(nullptr, "parseInt", {"b:0 s:018"}), "number 18"},
      {CallText(nullptr, "parseInt", {"b:0 s:0"}), "number 0"},
      {CallText(nullptr, "parseInt", {"b:0 s:abc"}), "number NaN"},
      {CallText(nullptr, "parseInt", {"b:0 s:0x10", "b:7 i:10"}), "number 10"},
      {CallText(nullptr, "parseInt", {"b:0 s:99999999999999999999"}), "number 1e+20"},
      {CallText(nullptr, "parseFloat", {"b:0 s:2.5e1x"}), "number 25"},
      {CallText(nullptr, "escape", {"b:0 s:a&b"}), "string a%26b"},
      {CallText("Math", "min", {"b:7 i:1"}), "number NaN"},
      {CallText("Math", "min", {}), "number Infinity"},
      {CallText("Math", "max", {"b:7 i:3", "b:7 i:9"}), "number 9"},
      {CallText("Math", "round", {"b:6 i:3221487616 i:0"}), "number -2"},  // -2.5
      {CallText(nullptr, "isFinite", {"b:0 s:5"}), "boolean true"},
      {CallText(nullptr, "isFinite", {"b:3"}), "boolean false"},
      {CallText(nullptr, "isNaN", {"b:0 s:x"}), "boolean true"},
      {"Push b:7 i:0 b:7 i:0 b:0 s:Number\nNewObject\nPush b:0 s:valueOf\nCallMethod", "number 0"},
      {CallText(nullptr, "Number", {}), "number 0"},
      {"Push b:7 i:16 b:7 i:1 b:7 i:255 b:0 s:toString\nCallMethod", "string ff"},
      {"Push b:7 i:37 b:7 i:1 b:7 i:255 b:0 s:toString\nCallMethod", "string 255"},
      {CallText(nullptr, "ASnative", {"b:7 i:999", "b:7 i:0"}), "undefined undefined"},
      // ASnative(200, 2) is Math.max.
      {"Push b:7 i:9 b:7 i:3 b:7 i:2\n" + CallText(nullptr, "ASnative", {"b:7 i:200", "b:7 i:2"}) +
           "\nPush b:0 s:\nCallMethod",
       "number 9"},
  };
  for (const Native& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_TRUE(Run("Push b:0 s:r\n" + c.code + "\nSetVariable\n"));
    EXPECT_EQ(Var("r"), c.expected);
  }
  // An argument count of 1e10 takes the one value the stack holds.
  EXPECT_TRUE(Run("Push b:0 s:7 b:6 i:1107468383 i:536870912 b:0 s:parseInt\nCallFunction\nPush b:0 s:r\nStackSwap\n"
                  "SetVariable\n"));
  EXPECT_EQ(Var("r"), "number 7");
  Value made;
  // The function object can be traced back to its table entry: index 17 of set 200. An unknown set
  // fails and leaves the value undefined.
  EXPECT_TRUE(m_Player->MakeNativeFunction(200, 17, false, made));
  EXPECT_EQ(NativeTable::IndexOf(made.AsObject()), 17u);
  EXPECT_EQ(m_Player->Natives().SetOf(made.AsObject()), 200);
  EXPECT_FALSE(m_Player->MakeNativeFunction(12345, 0, false, made));
  EXPECT_EQ(made.GetType(), static_cast<u32>(Value::kUndefined));
  made.Release(&m_Context);
}

TEST(WispParseInt, ReadsDigitsOfTheRadixInADouble) {
  EXPECT_EQ(ParseIntText("  12abc", 0), 12.0);
  EXPECT_EQ(ParseIntText("-0X1f", 16), -31.0);
  // z is 35 in radix 36, so "zz" is 35 * 36 + 35 = 1295. Blanks before the sign are skipped.
  EXPECT_EQ(ParseIntRadix("  -zz", 36), -1295.0);
  EXPECT_EQ(ParseIntRadix("777", 8), 511.0);
  // NaN is the one number unequal to itself, so the comparison tests for it. Radix 1 is not
  // usable, and "-" has no digits.
  EXPECT_TRUE(ParseIntRadix("12", 1) != ParseIntRadix("12", 1));
  EXPECT_TRUE(ParseIntRadix("-", 10) != ParseIntRadix("-", 10));
  EXPECT_EQ(ParseIntRadix("ffffffffff", 16), 1099511627775.0) << "past 32 bits without wrapping";
}

}  // namespace
TEST_F(WispActionSet, EscapeAndUnescapeFollowUseCodepage) {
  // The conversion is installed through a static call, outside the player, so it is removed again
  // at the end of the test.
  HostApi::InstallCodePageConversion();
  // Replaces the global System object by a new one holding just the switch. Both local references,
  // the one in v and the one from CreateObject, are given up here; the global object's member
  // keeps the new object alive.
  auto setUseCodepage = [this](bool on) {
    ScriptObject* system = m_Player->CreateObject();
    system->SetBooleanMember("useCodepage", on);
    Value v;
    v.InitObject(&m_Context, system);
    m_Player->GlobalObject()->SetMemberByName("System", v, false, 0, 1);
    v.Release(&m_Context);
    system->Release();
  };
  struct Escape {
    bool codePage;
    const char* function;
    const char* argument;
    const char* expected;
  };
  // Without the code page the two UTF-8 bytes are escaped one by one, "%C3%A9"; with it the
  // character is the single byte "%E9". An incomplete escape such as "%4" stays as it is.
  for (const Escape& c : std::vector<Escape>{{false, "escape", "b:0 s:caf\xC3\xA9", "string caf%C3%A9"},
                                             {true, "escape", "b:0 s:caf\xC3\xA9", "string caf%E9"},
                                             {false, "unescape", "b:0 s:caf%C3%A9", "string caf\xC3\xA9"},
                                             {true, "unescape", "b:0 s:caf%E9%20", "string caf\xC3\xA9 "},
                                             {true, "unescape", "b:0 s:a%4", "string a%4"}}) {
    SCOPED_TRACE(c.argument);
    setUseCodepage(c.codePage);
    EXPECT_TRUE(Run("Push b:0 s:r\n" + CallText(nullptr, c.function, {c.argument}) + "\nSetVariable\n"));
    EXPECT_EQ(Var("r"), c.expected);
  }
  HostApi::RemoveCodePageConversion();
}

}  // namespace Wisp
