// The Sound class over the sound slot: a sound plays only once attached, on a target that
// still resolves; the other methods do nothing.
#include <string>
#include <vector>

#include "wisp/classes/soundclass.h"
#include "wisp/classes/tests/classfixture.h"

namespace Wisp::Testing {
namespace {

// Runs the Sound class inside a small movie built in memory and records what reaches the sound
// host. RunWithSound writes the sound, its export name and the assembled script into one frame and
// runs it; the tests then read the script's variables, the native records behind the Sound objects
// and the host's lists. A test that wants playback must set its host before the movie runs and
// take it off before the host, a local, goes out of scope.
class RecordingSoundHost : public SlotSoundHost {
 public:
  s32 CreateEventSound(const u8*, u32, void** handle, MovieClip*) override {
    ++created;
    *handle = this;
    return 1;
  }
  s32 PlaySound(void*, s32 loops, double startOffset) override {
    // Writes loops before offset, with the offset cut to whole seconds, so start(3, 2) is recorded
    // as "2@3".
    plays.push_back(std::to_string(loops) + "@" + std::to_string(static_cast<int>(startOffset)));
    return 1;
  }
  u32 created = 0;
  std::vector<std::string> plays;
};

class WispSoundClass : public ClassTest {
 protected:
  // A movie exporting one event sound (character 7) as "ding", whose frame runs the code.
  bool RunWithSound(const std::string& source) {
    const std::vector<u8> code = Assemble(source);
    MovieWriter w;
    w.Begin(Rect{0, 2000, 0, 2000}, 0x0C00, 1);
    w.OpenTag(14, true);
    // The same number 7 is used by the export below, which ties the name "ding" to this sound.
    w.U16(7);
    const u8 sound[] = {0x32, 4, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
    w.Bytes(sound, sizeof sound);
    w.CloseTag();
    w.OpenTag(56, false);
    w.U16(1);
    w.U16(7);
    w.String("ding");
    w.CloseTag();
    w.OpenTag(12, true);
    w.Bytes(code.data(), static_cast<u32>(code.size()));
    w.U8(0);
    w.CloseTag();
    w.OpenTag(1, false);
    w.CloseTag();
    // The old clip was loaded from m_Bytes, so it has to go before that buffer is replaced.
    m_Root.reset();
    m_Bytes = w.Finish();
    m_Root = std::make_unique<MovieClip>();
    // The bytes sit in a member and not in a local because the clip stays in use after this
    // function returns.
    if (!m_Root->LoadFromMemory(m_Bytes.data(), static_cast<u32>(m_Bytes.size()), 0)) return false;
    m_Root->AttachRoot(m_List.get(), 0);
    if (m_Root->GotoFrame(0, false) != 0) return false;
    return m_Player->DoActions(true, 0);
  }
};

TEST_F(WispSoundClass, StartPlaysOnlyAnAttachedSoundOnATargetThatResolves) {
  RecordingSoundHost host;
  P().SetSoundHost(&host);
  // Three objects are tried: s starts once too early and once after attaching, lost has a target
  // that names no clip, and none asks for an export the movie lacks. One start out of four may
  // reach the host.
  ASSERT_TRUE(RunWithSound(
      Set("s", New("Sound")) + Method(Get("s"), "start") + "Pop\n" +
      Method(Get("s"), "attachSound", {S("ding")}) + "Pop\n" + Method(Get("s"), "stop") + "Pop\n" +
      Method(Get("s"), "setVolume", {I(5)}) + "Pop\n" + Method(Get("s"), "start", {I(3), I(2)}) + "Pop\n" +
      Set("lost", New("Sound", {S("nowhere")})) + Method(Get("lost"), "attachSound", {S("ding")}) + "Pop\n" +
      Method(Get("lost"), "start") + "Pop\n" + Set("none", New("Sound")) +
      Method(Get("none"), "attachSound", {S("missing")}) + "Pop\n" + Method(Get("none"), "start") + "Pop\n" +
      Set("plain", Call("Sound")) + Set("v", Method(Get("s"), "getVolume"))));
  EXPECT_EQ(host.created, 1u);
  EXPECT_EQ(host.plays, (std::vector<std::string>{"2@3"})) << "start before attachSound, on a lost target or "
                                                             "with no such export plays nothing";
  // getVolume answers undefined even though setVolume(5) ran before it.
  EXPECT_EQ(Var("v"), "undefined undefined");
  EXPECT_EQ(Var("plain"), "undefined undefined");
  // The pointer stays usable after the release because the movie's variable s still holds the
  // object.
  ScriptObject* s = nullptr;
  {
    Value v;
    ASSERT_TRUE(P().GetVariableByName(m_Root.get(), "s", v, nullptr, 0));
    s = v.AsObject();
    v.Release(C());
  }
  ASSERT_NE(SoundClass::RecordOf(s), nullptr);
  EXPECT_EQ(SoundClass::RecordOf(s)->soundId, 7);
  EXPECT_EQ(P().Sounds().Current(), &SoundClass::RecordOf(s)->sound) << "the record the slot plays from";
  // The host is a local, so the player must let go of it before the test returns.
  P().SetSoundHost(nullptr);
}

TEST_F(WispSoundClass, SoundObjectsAreCountedAndAnAttachGivesThePrototypeTimeAccessors) {
  // The variable before is read ahead of attachSound, to show that the prototype gets its
  // accessors from the attach and does not start with them.
  ASSERT_TRUE(RunWithSound(Set("a", New("Sound")) + Set("b", New("Sound")) + Set("plain", Call("Sound")) +
                           Set("before", Field(Get("Sound"), "prototype") + S("duration") + "GetMember\n") +
                           Method(Get("a"), "attachSound", {S("ding")}) + "Pop\n" +
                           Set("d", Field(Get("b"), "duration")) + Set("p", Field(Get("a"), "position"))));
  EXPECT_EQ(P().SoundObjects(), 2u) << "a call without new makes no Sound object";
  EXPECT_EQ(Var("before"), "undefined undefined");
  // The sound is attached on a alone; finding the accessors on the prototype explains why b
  // answers through them too.
  ScriptObject* prototype = Own(Global("Sound"), "prototype");
  ASSERT_NE(prototype, nullptr);
  for (const char* name : {"duration", "position"}) {
    Member* member = prototype->FindMemberByText(name);
    ASSERT_NE(member, nullptr) << name;
    EXPECT_NE(member->accessors, nullptr) << name;
  }
  EXPECT_EQ(Var("d"), "undefined undefined") << "the accessors answer nothing, on every Sound";
  EXPECT_EQ(Var("p"), "undefined undefined");
  // Deleting the variables and collecting runs the finalizers, which lower the count.
  for (const char* text : {"a", "b"}) {
    InternedName* name = P().InternName(text);
    EXPECT_TRUE(P().DeleteVariable(m_Root.get(), name));
    // Gives back the reference InternName returned; the delete does not take it over.
    InternedName::Release(name);
  }
  P().CollectIfDue(true);
  EXPECT_EQ(P().SoundObjects(), 0u);
}

}  // namespace
}  // namespace Wisp::Testing
