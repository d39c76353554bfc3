// The input side over a generated movie played as level 0 of a display list: a DefineButton2
// whose up, over and down states show a square at depths 1, 2 and 3 (hit test: the square)
// with condition actions that count into variables, a DefineButton that counts releases,
// and a sprite. Pointer records go through the player's pending-action queue and run in
// the player's tick.
#include "wisp/input/inputmanager.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "keel/core/time.h"
#include "wisp/core/displaylist.h"
#include "wisp/core/displayobject.h"
#include "wisp/core/movieclip.h"
#include "wisp/core/moviewriter.h"
#include "wisp/core/scriptobject.h"
#include "wisp/input/clipactions.h"
#include "wisp/runtime/memory.h"
#include "wisp/runtime/tests/toolhooks.h"
#include "wisp/script/nativetable.h"
#include "wisp/script/player.h"
#include "wisp/script/urlrequest.h"
#include "wisp/text/tests/fontfixture.h"
#include "wisp/text/textformats.h"
#include "wisp/text/textimage.h"

namespace Wisp {
namespace {

constexpr s32 kSide = 2000;  // the square: 100 pixels

void Straight(MovieWriter& w, s32 dx, s32 dy) {
  u32 bits = std::max(MovieWriter::SignedBitCount(dx), MovieWriter::SignedBitCount(dy));
  if (bits < 2) bits = 2;
  w.Bits(3, 2);
  w.Bits(bits - 2, 4);
  w.Bits(0, 1);
  w.Bits(dx == 0, 1);
  w.SignedBits(dx == 0 ? dy : dx, bits);
}

// DefineShape: a filled square of side kSide at the origin.
void Square(MovieWriter& w, u16 id) {
  w.OpenTag(2, false);
  w.U16(id);
  w.RectRecord(Rect{0, kSide, 0, kSide});
  w.U8(1);
  w.U8(0);
  w.Rgba(0x00FF0000u, false);
  w.U8(0);
  w.Bits(1, 4);
  w.Bits(0, 4);
  w.Bits(0, 1);
  w.Bits(0x01 | 0x04, 5);  // move, fill 1
  w.Bits(2, 5);
  w.SignedBits(0, 2);
  w.SignedBits(0, 2);
  w.Bits(1, 1);
  Straight(w, kSide, 0);
  Straight(w, 0, kSide);
  Straight(w, -kSide, 0);
  Straight(w, 0, -kSide);
  w.Bits(0, 6);
  w.Flush();
  w.CloseTag();
}

// Actions: name = name + 1.
std::vector<u8> Count(const char* name) {
  MovieWriter a;
  const u32 n = static_cast<u32>(std::strlen(name)) + 1;
  a.U8(0x96);
  a.U16(2 * (n + 1));
  a.U8(0);
  a.Bytes(name, n);
  a.U8(0);
  a.Bytes(name, n);
  a.U8(0x1C);  // GetVariable
  a.U8(0x50);  // Increment
  a.U8(0x1D);  // SetVariable
  return a.Take();
}

void ButtonRecordBytes(MovieWriter& w, u8 flags, u16 character, u16 depth, bool second, u8 extra = 0) {
  w.U8(flags | extra);
  w.U16(character);
  w.U16(depth);
  w.MatrixRecord(Matrix());
  if (second) {
    w.Bits(0, 6);
    w.Flush();
    if (extra & 0x10) {  // a blur filter
      w.U8(1);
      w.U8(1);
      for (u32 i = 0; i < 9; ++i) w.U8(0);
    }
    if (extra & 0x20) w.U8(3);
  }
}

struct MovieOptions {
  u16 conditions = 0x0009;  // rollOver and release
  bool menu = false;
  u8 recordExtra = 0;       // filter list and blend mode on the button's records
  s32 conditionOffset = -1; // an offset other than the right one
  bool selfRecord = false;  // an up record showing the button itself
  std::vector<u8> sounds;   // a DefineButtonSound body for the DefineButton2, when not empty
  bool keyEvents = false;   // the box also counts keyDown ("downs") and keyUp ("ups") clip events
  bool textField = false;   // a wrapped text field at depth 5 (below)
};

// Shape 1, DefineButton2 2 at depth 1 (0, 0), DefineButton 3 at depth 2 (300 px, 0), sprite 4
// showing the square at depth 3 (0, 300 px) named "box"; 400 x 400 pixels.
std::vector<u8> InputMovie(const MovieOptions& o) {
  MovieWriter w;
  w.Begin(Rect{0, 8000, 0, 8000}, 0x1900, 1);
  Square(w, 1);
  MovieWriter records;
  ButtonRecordBytes(records, 0x01, 1, 1, true, o.recordExtra);
  ButtonRecordBytes(records, 0x02, 1, 2, true, o.recordExtra);
  ButtonRecordBytes(records, 0x04, 1, 3, true, o.recordExtra);
  ButtonRecordBytes(records, 0x08, 1, 4, true, o.recordExtra);
  if (o.selfRecord) ButtonRecordBytes(records, 0x01, 2, 5, true);
  records.U8(0);
  const std::vector<u8> body = records.Take();
  const std::vector<u8> actions = Count("hits");
  w.OpenTag(34, false);
  w.U16(2);
  w.U8(o.menu ? 1 : 0);
  w.U16(o.conditionOffset >= 0 ? static_cast<u32>(o.conditionOffset) : static_cast<u32>(body.size()) + 2);
  w.Bytes(body.data(), static_cast<u32>(body.size()));
  w.U16(0);
  w.U16(o.conditions);
  w.Bytes(actions.data(), static_cast<u32>(actions.size()));
  w.U8(0);
  w.CloseTag();
  if (!o.sounds.empty()) {
    w.OpenTag(17, false);
    w.U16(2);
    w.Bytes(o.sounds.data(), static_cast<u32>(o.sounds.size()));
    w.CloseTag();
  }
  w.OpenTag(7, false);  // DefineButton 3: up and hit; its actions count "releases"
  w.U16(3);
  ButtonRecordBytes(w, 0x09, 1, 1, false);
  w.U8(0);
  const std::vector<u8> released = Count("releases");
  w.Bytes(released.data(), static_cast<u32>(released.size()));
  w.U8(0);
  w.CloseTag();
  // DefineSprite 4: the square at depth 1, frames labelled _up, _over and _down.
  w.OpenTag(39, false);
  w.U16(4);
  w.U16(3);
  w.U16(26 << 6 | 5);
  w.U8(0x02);
  w.U16(1);
  w.U16(1);
  for (const char* label : {"_up", "_over", "_down"}) {
    const u32 n = static_cast<u32>(std::strlen(label)) + 1;
    w.U16(43 << 6 | n);
    w.Bytes(label, n);
    w.U16(1 << 6);
  }
  w.U16(0);
  w.CloseTag();
  // The sprite's clip actions: key-press records for the key codes 0 and 'A', a mouse-move
  // record counting "moves".
  MovieWriter events;
  events.U16(0);
  events.U32(o.keyEvents ? 0x200C8 : 0x20008);
  const std::vector<u8> moves = Count("moves");
  events.U32(0x8);
  events.U32(static_cast<u32>(moves.size()) + 1);
  events.Bytes(moves.data(), static_cast<u32>(moves.size()));
  events.U8(0);
  const std::vector<u8> keys = Count("keys");
  for (u8 key : {u8(0), u8('A')}) {
    events.U32(0x20000);
    events.U32(static_cast<u32>(keys.size()) + 2);
    events.U8(key);
    events.Bytes(keys.data(), static_cast<u32>(keys.size()));
    events.U8(0);
  }
  if (o.keyEvents) {
    for (const auto& [flag, name] : {std::pair<u32, const char*>{0x40, "downs"}, {0x80, "ups"}}) {
      const std::vector<u8> counted = Count(name);
      events.U32(flag);
      events.U32(static_cast<u32>(counted.size()) + 1);
      events.Bytes(counted.data(), static_cast<u32>(counted.size()));
      events.U8(0);
    }
  }
  events.U32(0);
  const std::vector<u8> clipActions = events.Take();
  auto place = [&](u16 id, u16 depth, s32 x, s32 y, const char* name) {
    w.OpenTag(26, false);
    w.U8(0x02 | 0x04 | (name ? 0x20 : 0) | (id == 4 ? 0x80 : 0));
    w.U16(depth);
    w.U16(id);
    Matrix m;
    m.tx = x;
    m.ty = y;
    w.MatrixRecord(m);
    if (name) w.String(name);
    if (id == 4) w.Bytes(clipActions.data(), static_cast<u32>(clipActions.size()));
    w.CloseTag();
  };
  place(2, 1, 0, 0, nullptr);
  place(3, 2, 6000, 0, nullptr);
  place(4, 3, 0, 6000, "box");
  if (o.textField) {
    // Font 6 "Mono": blanks and letters advance half an em (10 pixels at 20 pixels high).
    Testing::FontSpec font{6, 48, FontTables::kHasLayout | FontTables::kWideCodes, "Mono", {u16(' ')}, {}};
    for (u16 c = 'a'; c <= 'z'; ++c) font.codes.push_back(c);
    font.advances.assign(font.codes.size(), 512);
    Testing::WriteFont(w, font);
    // Edit text 7 at (150, 150) pixels: a 2000 twips wide text rectangle exactly two lines high
    // with font 6, multiline, word wrap and outlines; five lines of text.
    w.OpenTag(37, true);
    w.U16(7);
    w.RectRecord(Rect{0, 2080, 0, 938});
    w.U16(0x0001 | 0x0020 | 0x0040 | 0x0080 | 0x0100);
    w.U16(6);
    w.U16(400);
    w.String("");
    w.String("one two three four five six seven eight");
    w.CloseTag();
    place(7, 5, 3000, 3000, nullptr);
  }
  w.OpenTag(1, false);
  w.CloseTag();
  return w.Finish();
}

class WispInput : public Testing::ToolHooks {
 protected:
  void SetUp() override { Start(MovieOptions()); }
  void Start(const MovieOptions& options) {
    ToolHooks::SetUp();
    m_Player = std::make_unique<Player>(&m_Context);
    ASSERT_FALSE(m_Player->Aborted());
    m_Input = std::make_unique<InputManager>(*m_Player);
    m_Player->SetInputManager(m_Input.get());
    m_Player->SetPlatformFeatures(Player::kHasMouse);
    m_List = std::make_unique<DisplayList>(&m_Context, m_Player.get(), m_Player.get());
    m_Player->AttachDisplayList(m_List.get());
    m_Bytes = InputMovie(options);
    m_Root = std::make_unique<MovieClip>();
    ASSERT_TRUE(m_Root->LoadFromMemory(m_Bytes.data(), static_cast<u32>(m_Bytes.size()), 0));
    m_Root->AttachRoot(m_List.get(), 0);
    m_List->SetStageTransform(m_Root->FrameRect(), Rect{0, 400, 0, 400}, 0, 0);
    m_Player->QueueStart(m_Root.get());
    m_Player->Advance(false, false, 0);
    ASSERT_TRUE(m_Player->Started());
  }
  void TearDown() override { Stop(); }
  void Stop() {
    if (!m_Player) return;
    m_Player->AttachDisplayList(nullptr);
    m_Root.reset();
    m_List.reset();
    m_Player->SetInputManager(nullptr);
    m_Input.reset();
    m_Player.reset();
    ToolHooks::TearDown();
  }
  void Restart(const MovieOptions& options) {
    Stop();
    Start(options);
  }
  // The movie again with the wrapped text field; its node at depth 5.
  DisplayObject* RestartWithTextField() {
    MovieOptions options;
    options.textField = true;
    Restart(options);
    return At(5);
  }
  // Drains the queued pointer records in the player's tick.
  void Run() {
    m_Player->SetInputPending();
    m_Player->Advance(false, false, 0);
  }
  void Move(s32 x, s32 y, u32 pointer = 0) {
    ASSERT_TRUE(m_Input->QueuePointerMove(pointer, x, y));
    Run();
  }
  void Press(s32 x, s32 y, u32 pointer = 0) {
    ASSERT_TRUE(m_Input->QueuePointerDown(pointer, 0, x, y));
    Run();
  }
  void Release(s32 x, s32 y, u32 pointer = 0) {
    ASSERT_TRUE(m_Input->QueuePointerUp(pointer, 0, x, y));
    Run();
  }
  DisplayObject* At(s32 depth, DisplayObject* parent = nullptr) {
    return DisplayList::FindChild(parent ? parent : m_Root->Object(), depth);
  }
  double Number(const char* name, MovieClip* clip = nullptr) {
    char* text = m_Player->GetVariableText(clip ? clip : m_Root.get(), name);
    const double value = text ? std::atof(text) : -1;
    MemFree(text);
    return value;
  }
  // The transition codes sent so far, in code order, each as often as sent.
  std::string Codes() {
    std::string out;
    for (u32 c = 0; c < 9; ++c)
      for (u32 i = 0; i < m_Input->TransitionsSent(c); ++i) out += static_cast<char>('0' + c);
    return out;
  }
  // The depths of the button's state characters shown.
  std::string Shown(DisplayObject* button) {
    std::string out;
    for (DisplayObject* c = button->firstChild; c; c = c->next) out += std::to_string(c->depth);
    return out;
  }

  Context m_Context;
  std::unique_ptr<Player> m_Player;
  std::unique_ptr<InputManager> m_Input;
  std::unique_ptr<DisplayList> m_List;
  std::vector<u8> m_Bytes;
  std::unique_ptr<MovieClip> m_Root;
};

TEST_F(WispInput, AButtonShowsItsUpStateWhenPlacedAndFollowsPointerZero) {
  DisplayObject* button = At(1);
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(Shown(button), "2") << "the up record at depth 1 plus the button's depth";
  Move(50, 50);
  EXPECT_EQ(Shown(button), "3");
  Press(50, 50);
  EXPECT_EQ(Shown(button), "4");
  Release(50, 50);
  EXPECT_EQ(Shown(button), "3");
  // A second pointer moving off leaves the display with pointer 0.
  Move(60, 60, 1);
  Move(250, 250, 1);
  EXPECT_EQ(Shown(button), "3");
  Move(250, 250);
  EXPECT_EQ(Shown(button), "2");
}

TEST_F(WispInput, TheButtonStateMachineSendsItsTransitionCodes) {
  struct Case {
    const char* name;
    bool menu;
    std::vector<std::pair<char, Point>> steps;  // m move, p press, r release
    const char* codes;                          // in code order
  };
  const Case cases[] = {
      {"press and release in place", false, {{'m', {50, 50}}, {'p', {50, 50}}, {'r', {50, 50}}}, "023"},
      {"released after dragging off", false, {{'m', {50, 50}}, {'p', {50, 50}}, {'m', {250, 250}}, {'r', {250, 250}}},
       "0246"},
      {"dragged off and back", false,
       {{'m', {50, 50}}, {'p', {50, 50}}, {'m', {250, 250}}, {'m', {50, 50}}, {'r', {50, 50}}}, "02345"},
      {"menu: pressed on one, released on the other", true,
       {{'m', {50, 50}}, {'p', {50, 50}}, {'m', {350, 50}}, {'r', {350, 50}}}, "02378"},
  };
  for (const Case& c : cases) {
    MovieOptions options;
    options.menu = c.menu;
    Restart(options);
    if (c.menu) {
      // The DefineButton beside it tracks as a menu too.
      Value truth;
      truth.SetBoolean(&m_Context, true);
      m_Player->ClipObjectOf(At(2)->OwnClip())->SetMemberByName("trackAsMenu", truth, false, 0, 0);
    }
    for (const auto& [kind, at] : c.steps) {
      if (kind == 'm') Move(at.x, at.y);
      if (kind == 'p') Press(at.x, at.y);
      if (kind == 'r') Release(at.x, at.y);
    }
    std::string codes = Codes();
    // Leaving and entering by the rollover evaluation are not what the case is about.
    std::erase(codes, '1');
    EXPECT_EQ(codes, std::string(c.codes)) << c.name;
  }
}

TEST_F(WispInput, ConditionActionsRunOnTheirConditionsOnly) {
  // DefineButton2 with conditions 0x0009: rollOver and release; DefineButton: release only.
  m_Player->SetVariableText(m_Root.get(), "hits", "0", 0);
  m_Player->SetVariableText(m_Root.get(), "releases", "0", 0);
  Move(50, 50);
  EXPECT_EQ(Number("hits"), 1);
  Press(50, 50);
  EXPECT_EQ(Number("hits"), 1);
  Release(50, 50);
  EXPECT_EQ(Number("hits"), 2);
  Move(350, 50);
  Press(350, 50);
  EXPECT_EQ(Number("releases"), 0) << "not on the press";
  Release(350, 50);
  EXPECT_EQ(Number("releases"), 1);
}

TEST_F(WispInput, TwoPointersOverOneButtonCountEachOther) {
  Move(50, 50);
  Move(60, 60, 1);
  DisplayObject* button = At(1);
  EXPECT_EQ(button->buttonState & (InputManager::Engaged(0) | InputManager::Engaged(1)),
            InputManager::Engaged(0) | InputManager::Engaged(1));
  EXPECT_EQ(m_Input->TransitionsSent(0), 2u);
  EXPECT_EQ(m_Input->Focus(1).Object(), button);
  EXPECT_EQ(m_List->Tracked(), button) << "the display list tracks the object of pointer 0";
  ObjectHandle handle(m_Input.get(), button);
  EXPECT_TRUE(handle.IsFocusOf(0) && handle.IsFocusOf(1));
  EXPECT_FALSE(handle.IsFocusOf(2));
  EXPECT_EQ(m_Player->EventArgumentCount(), 0u) << "arguments no handler took are not left behind";
}

std::vector<std::vector<s32>>* g_Calls = nullptr;

void RecordCall(ScriptCore*, ScriptObject*, ScriptObject*, Value* arguments, u32 count, Value&) {
  std::vector<s32> call;
  for (u32 i = 0; i < count; ++i) call.push_back(arguments[i].GetInteger());
  g_Calls->push_back(call);
}

TEST_F(WispInput, HandlersGetTheArgumentsTheirTransitionAppended) {
  std::vector<std::vector<s32>> rollOvers, releases;
  ScriptObject* object = m_Player->ClipObjectOf(At(1)->OwnClip());
  auto handler = [&](const char* name) {
    ScriptObject* function = m_Player->CreateObject();
    function->SetNativeHandler(&RecordCall);
    Value v;
    v.InitObject(&m_Context, function);
    object->SetMemberByName(name, v, false, 0, 1);
    function->Release();
  };
  handler("onRollOver");
  handler("onRelease");
  g_Calls = &rollOvers;
  Move(50, 50);
  Move(60, 60, 1);
  ASSERT_EQ(rollOvers.size(), 2u);
  EXPECT_EQ(rollOvers[0], (std::vector<s32>{0, 0})) << "pointer 0, no other pointer";
  EXPECT_EQ(rollOvers[1], (std::vector<s32>{1, 1})) << "pointer 1, one other pointer";
  g_Calls = &releases;
  Press(50, 50);
  Release(50, 50);
  ASSERT_EQ(releases.size(), 1u);
  EXPECT_EQ(releases[0], (std::vector<s32>{0, 0})) << "pointer 0, button 0";
  EXPECT_EQ(m_Player->EventArgumentCount(), 0u);
  g_Calls = nullptr;
}

TEST_F(WispInput, AFocusRemovedBeforeTheReleaseTakesNoTransition) {
  Move(50, 50);
  Press(50, 50);
  ASSERT_EQ(m_Input->Focus(0).Object(), At(1));
  m_List->RemoveObjectAtDepth(m_Root->Object(), 1);
  EXPECT_FALSE(m_Input->Focus(0).IsValid());
  Release(50, 50);
  EXPECT_EQ(m_Input->TransitionsSent(3) + m_Input->TransitionsSent(6), 0u);
}

TEST_F(WispInput, ARecordWithFiltersAndBlendPlacesItsCharacterPlain) {
  MovieOptions options;
  options.recordExtra = 0x30;
  Restart(options);
  DisplayObject* button = At(1);
  ASSERT_NE(button, nullptr);
  ASSERT_EQ(Shown(button), "2");
  EXPECT_EQ(button->firstChild->blendMode, 0);
  Move(50, 50);
  EXPECT_EQ(Shown(button), "3");
}

TEST_F(WispInput, AButtonNamingItselfAsAStateIsNotNested) {
  MovieOptions options;
  options.selfRecord = true;
  Restart(options);
  DisplayObject* button = At(1);
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(Shown(button), "2");
  EXPECT_FALSE(m_Player->Aborted());
}

TEST_F(WispInput, AButtonLikeSpriteIsHitThroughItsHitArea) {
  DisplayObject* button = At(1);
  DisplayObject* box = At(3);
  ScriptObject* object = m_Player->ClipObjectOf(box->OwnClip());
  Value handler;
  handler.SetNewObject(m_Player.get());
  object->SetMemberByName("onPress", handler, false, 0, 0);
  handler.Release(&m_Context);
  EXPECT_EQ(m_Input->ObjectAt(50, 350), box) << "by its own content";
  EXPECT_EQ(m_Input->ObjectAt(50, 50), button);
  // An invisible hit area still counts, and the sprite is reported, not the hit area.
  Value area;
  area.SetObject(&m_Context, m_Player->ClipObjectOf(button->OwnClip()));
  object->SetMemberByName("hitArea", area, false, 0, 0);
  area.Release(&m_Context);
  button->SetVisible(false);
  EXPECT_EQ(m_Input->ObjectAt(50, 50), box);
  EXPECT_EQ(m_Input->ObjectAt(50, 350), nullptr) << "the hit area takes the place of its content";
}

TEST_F(WispInput, ASpriteUsedAsAButtonEntersItsStateFrames) {
  MovieClip* clip = At(3)->OwnClip();
  ScriptObject* object = m_Player->ClipObjectOf(clip);
  Value handler;
  handler.SetNewObject(m_Player.get());
  object->SetMemberByName("onRelease", handler, false, 0, 0);
  handler.Release(&m_Context);
  auto frame = [&](const char* label) { return clip->FindFrameLabel(label, 0); };
  Move(50, 350);
  EXPECT_EQ(clip->CurrentFrame(), frame("_over"));
  Press(50, 350);
  EXPECT_EQ(clip->CurrentFrame(), frame("_down"));
  Release(50, 350);
  EXPECT_EQ(clip->CurrentFrame(), frame("_over"));
  // Dragged out it shows _over; with trackAsMenu _up.
  Press(50, 350);
  Move(250, 250);
  EXPECT_EQ(clip->CurrentFrame(), frame("_over"));
  Release(250, 250);
  Value truth;
  truth.SetBoolean(&m_Context, true);
  object->SetMemberByName("trackAsMenu", truth, false, 0, 0);
  Move(50, 350);
  Press(50, 350);
  EXPECT_EQ(clip->CurrentFrame(), frame("_down"));
  Move(250, 250);
  EXPECT_EQ(clip->CurrentFrame(), frame("_up"));
}

TEST_F(WispInput, KeyPressRecordsMatchTheirKeyButNeverOnADispatchToAll) {
  MovieClip* clip = At(3)->OwnClip();
  const u32 before = m_List->ActionQueue().Count();
  EXPECT_FALSE(ClipActions::DispatchToAll(*m_Player, 0x20000)) << "not even the record of key code 0";
  EXPECT_EQ(m_List->ActionQueue().Count(), before);
  ClipActions::Options options;
  options.keyCode = 'A';
  EXPECT_TRUE(ClipActions::Dispatch(*m_Player, clip, 0x20000, options));
  EXPECT_EQ(m_List->ActionQueue().Count(), before + 1);
}

TEST_F(WispInput, MouseGetPositionAnswersAPointForAPointerIndex) {
  Value function;
  ASSERT_TRUE(m_Player->MakeNativeFunction(5, 0, false, function));
  auto call = [&](const Value* arguments, u32 count, s32& x, s32& y) {
    Value result;
    m_Player->CallValue(nullptr, function, arguments, count, result);
    ScriptObject* point = result.AsObject();
    Value v;
    if (point && m_Player->GetMemberByName(point, "x", v, 0)) x = v.GetInteger();
    if (point && m_Player->GetMemberByName(point, "y", v, 0)) y = v.GetInteger();
    v.Release(&m_Context);
    const bool made = point != nullptr;
    result.Release(&m_Context);
    return made;
  };
  Value index;
  index.SetInteger(&m_Context, 0);
  s32 x = -1, y = -1;
  EXPECT_TRUE(call(&index, 1, x, y));
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
  Move(50, 70);
  EXPECT_TRUE(call(&index, 1, x, y));
  EXPECT_EQ(x, 50);
  EXPECT_EQ(y, 70);
  index.SetInteger(&m_Context, 4);
  EXPECT_FALSE(call(&index, 1, x, y));
  EXPECT_FALSE(call(nullptr, 0, x, y));
  function.Release(&m_Context);
}

TEST_F(WispInput, MalformedButtonDefinitionsAbortThePlayer) {
  MovieOptions offset;
  offset.conditionOffset = 0x7FFF;  // past the definition
  MovieOptions sounds;
  sounds.sounds = {0x05, 0x00};  // slot 0 names a sound, its sound info is missing
  for (const MovieOptions& options : {offset, sounds}) {
    Restart(options);
    Move(50, 50);
    EXPECT_TRUE(m_Player->Aborted());
    EXPECT_EQ(m_Player->LastError(), 3);
  }
}

TEST_F(WispInput, AClipActionRecordRunningPastItsBlockEndsTheWalk) {
  const u8 records[] = {0, 0, 0x0A, 0, 0, 0,                    // reserved, all events 0x8 | 0x2
                        0x08, 0, 0, 0, 1, 0, 0, 0, 0,           // mouse move: one action byte
                        0x02, 0, 0, 0, 0xFF, 0, 0, 0, 0, 0, 0}; // enter frame: 255 bytes, past the end
  ClipEvents events;
  events.Install(records, sizeof(records));
  EXPECT_EQ(events.Handled(), 0x8u);
  const u8 negative[] = {0, 0, 0x02, 0, 0, 0, 0x02, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0};
  events.Install(negative, sizeof(negative));
  EXPECT_EQ(events.Handled(), 0u);
}

TEST_F(WispInput, PointerRecordsOutsideTheRecordsAreDropped) {
  EXPECT_FALSE(m_Input->QueuePointerMove(4, 50, 50));
  EXPECT_FALSE(m_Input->QueuePointerDown(0, 3, 50, 50));
  // A record from the host with 16-bit fields past the records dispatches nothing.
  auto* record = new ActionRecord(InputManager::kDown, 0, nullptr, 0);
  record->pointer = 7;
  record->x = record->y = 50;
  ASSERT_TRUE(m_Player->QueueAction(record, false));
  auto* wide = new ActionRecord(InputManager::kUp, 0, nullptr, 0);
  wide->button = 9;
  ASSERT_TRUE(m_Player->QueueAction(wide, false));
  Run();
  EXPECT_EQ(m_Input->RecordsDispatched(), 0u);
  EXPECT_TRUE(InputManager::DiscardInputRecord(new ActionRecord(InputManager::kMove, 0, nullptr, 0)));
  ActionRecord other(ActionRecord::kPlay, 0, nullptr, 0);
  EXPECT_FALSE(InputManager::DiscardInputRecord(&other));
}

TEST_F(WispInput, PositionsBeforeAnyEventAndOutsideTheStage) {
  s32 x = -1, y = -1;
  EXPECT_TRUE(m_Input->GetPosition(0, x, y));
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
  EXPECT_FALSE(m_Input->GetPosition(4, x, y));
  // Outside the stage the position is kept but no mouse-move event goes out.
  MovieClip* box = At(3)->OwnClip();
  m_Player->SetVariableText(box, "moves", "0", 0);
  Move(900, 900);
  EXPECT_EQ(m_Input->PointerX(0), 900);
  EXPECT_EQ(Number("moves", box), 0);
  Move(10, 390);
  EXPECT_EQ(Number("moves", box), 1) << "the sprite's mouse-move record inside the stage";
}

TEST_F(WispInput, HandlesFollowTheDisplayList) {
  DisplayObject* button = At(1);
  DisplayObject* sprite = At(3);
  ObjectHandle focus(m_Input.get(), button);
  ObjectHandle sibling(m_Input.get(), sprite);
  struct Seen {
    u32 change = 99;
    u32 calls = 0;
  } seen, siblingSeen;
  auto note = [](ObjectHandle&, u32 change, DisplayObject*, u32, void* user) {
    auto* s = static_cast<Seen*>(user);
    s->change = change;
    ++s->calls;
  };
  ASSERT_TRUE(focus.Watch(note, &seen));
  ASSERT_TRUE(sibling.Watch(note, &siblingSeen));
  EXPECT_TRUE(focus.IsValid());
  // Removed by the timeline and placed again at the same depth with the same definition.
  Character* definition = button->character;
  m_List->RemoveObjectAtDepth(m_Root->Object(), 1);
  EXPECT_EQ(focus.Object(), nullptr);
  EXPECT_EQ(seen.change, ObjectHandle::kSubtreeRemoved);
  EXPECT_EQ(sibling.Object(), sprite) << "a sibling's handle stays";
  PlacementRecord again;
  again.character = definition;
  again.depth = 1;
  again.flags = PlacementRecord::kHasCharacter;
  DisplayObject* placed = m_List->PlaceObject(m_Root->Object(), again);
  ASSERT_NE(placed, nullptr);
  EXPECT_EQ(focus.Object(), placed);
  EXPECT_EQ(seen.change, ObjectHandle::kPlacedAgain);
  EXPECT_EQ(seen.calls, 8u) << "four calls for each change";
  EXPECT_EQ(siblingSeen.calls, 0u);
  // A shape is never a valid target.
  ObjectHandle shape(m_Input.get(), placed->firstChild);
  EXPECT_EQ(shape.Kind(), 0u);
  EXPECT_FALSE(shape.IsValid());
  focus.Release();
  sibling.Release();
}

TEST_F(WispInput, ATextFieldPlacedAgainWithItsVariableIsRebound) {
  DisplayObject field;
  Character text;
  text.kind = Character::kEditText;
  field.Init(m_List.get());
  field.character = &text;
  field.depth = 9;
  TextField storage(&field, Rect{0, 100, 0, 100});
  storage.SetVariable("score");
  field.textField = &storage;
  ObjectHandle handle(m_Input.get(), &field);
  ASSERT_TRUE(handle.Watch([](ObjectHandle&, u32, DisplayObject*, u32, void*) {}, nullptr));
  m_Input->OnObjectRemoved(&field);
  EXPECT_EQ(handle.Object(), nullptr);
  DisplayObject other;
  Character otherText;
  otherText.kind = Character::kEditText;
  other.Init(m_List.get());
  other.character = &otherText;  // another definition, the same variable
  other.depth = 9;
  TextField otherStorage(&other, Rect{0, 100, 0, 100});
  otherStorage.SetVariable("score");
  other.textField = &otherStorage;
  m_Input->OnObjectPlaced(&other);
  EXPECT_EQ(handle.Object(), &other);
  handle.Release();
  field.character = other.character = nullptr;
  field.textField = other.textField = nullptr;
}

TEST_F(WispInput, PressesOnATextFieldSelectAndDraggingBelowItScrollsEachHundredMilliseconds) {
  DisplayObject* node = RestartWithTextField();
  ASSERT_TRUE(node && node->textField);
  TextField& field = *node->textField;
  ASSERT_EQ(field.LineCount(), 5) << "one two | three | four five | six seven | eight";
  s32 start = -1, end = -1;
  // A click in "one", then a second one at the same point 200 ms later: the word.
  Press(155, 155);
  EXPECT_EQ(m_Input->SelectingField(), node);
  Release(155, 155);
  EXPECT_EQ(m_Input->SelectingField(), nullptr);
  field.GetSelection(start, end);
  EXPECT_EQ(start, 0);
  EXPECT_EQ(end, 0);
  m_Player->AddHostTime(200000);
  Press(155, 155);
  Release(155, 155);
  field.GetSelection(start, end);
  EXPECT_EQ(start, 0);
  EXPECT_EQ(end, 3) << "a double click selects the word";
  // The field's listeners hear onScroller (through its broadcastMessage): one event until
  // the field is drawn again.
  std::vector<std::vector<s32>> scrollers;
  g_Calls = &scrollers;
  ScriptObject* object = node->OwnClip() ? m_Player->ClipObjectOf(node->OwnClip()) : nullptr;
  ASSERT_NE(object, nullptr);
  ScriptObject* function = m_Player->CreateObject();
  function->SetNativeHandler(&RecordCall);
  Value v;
  v.InitObject(&m_Context, function);
  object->SetMemberByName("broadcastMessage", v, false, 0, 1);
  v.Release(&m_Context);
  function->Release();
  field.ClearScrollNotification();  // as a drawing of the field does
  // Pressed in "two", then held below the field: the first step comes at once (the last one
  // was long ago), then one line per 100 ms up to the last, the caret following.
  m_Player->AddHostTime(1000000);
  Press(195, 155);
  const s32 caret = field.Caret();
  Move(195, 260);
  for (s32 wanted : {1, 2, 3}) {
    EXPECT_EQ(field.GetScroll(), wanted);
    m_Player->AddHostTime(50000);
    Run();
    EXPECT_EQ(field.GetScroll(), wanted) << "less than 100 ms since the last step";
    m_Player->AddHostTime(50000);
    Run();
  }
  EXPECT_EQ(field.GetScroll(), 3) << "the maximum scroll";
  EXPECT_EQ(scrollers.size(), 1u) << "pending until the next drawing";
  EXPECT_TRUE(field.ScrollNotificationPending());
  g_Calls = nullptr;
  EXPECT_GT(field.Caret(), caret);
  field.GetSelection(start, end);
  EXPECT_EQ(start, 4) << "the anchor stays where the press was (before the middle of 'w')";
  Release(195, 260);
  EXPECT_FALSE(field.Selecting());
  // A press outside every field selects in none.
  Press(390, 390);
  EXPECT_EQ(m_Input->SelectingField(), nullptr);
  Release(390, 390);
}

TEST_F(WispInput, AFieldsFileImageGetsAClipUnderTheFieldAndALoadIntoIt) {
  DisplayObject* node = RestartWithTextField();
  ASSERT_TRUE(node && node->textField);
  TextField& field = *node->textField;
  field.SetHtml(true);
  field.SetHtmlText("ab<img src=\"pic.jpg\" width=\"10\" height=\"20\" hspace=\"0\" vspace=\"0\">cd", true);
  TextImage* image = field.Images();
  ASSERT_NE(image, nullptr);
  ASSERT_NE(image->clip, nullptr) << "made while its line was wrapped";
  EXPECT_EQ(image->clip->parent, node);
  EXPECT_EQ(image->clip->depth, 1);
  ASSERT_NE(image->clip->character, nullptr);
  EXPECT_EQ(image->clip->character->id, TextField::kFileImageCharacter);
  ASSERT_NE(image->id, nullptr) << "the clip's instance name";
  ASSERT_NE(image->clip->name, nullptr);
  EXPECT_STREQ(image->id, image->clip->name->GetText());
  // The load goes through the player's URL requests into the clip's path.
  const UrlRequestRecord* queued = m_Player->QueuedUrlRequests();
  ASSERT_NE(queued, nullptr);
  EXPECT_EQ(queued->url, "pic.jpg");
  EXPECT_NE(queued->target.find(image->id), std::string::npos) << queued->target;
  // Placed at its cell: two 10-pixel letters after the text rectangle's two-pixel inset.
  EXPECT_EQ(image->clip->transform.matrix.tx, (40 + 400) / 20 * 20);
  EXPECT_EQ(field.GetCharX(0, 3), 400 + 200) << "the image's 10 pixels";
  // The loaded content: both sides given, the clip is scaled to them.
  EXPECT_EQ(field.OnImageLoaded(image->clip, 20, 40), image);
  EXPECT_EQ(image->clip->transform.matrix.a, 0x8000);
  EXPECT_EQ(image->clip->transform.matrix.d, 0x8000);
  ASSERT_NE(image->clip->drawing, nullptr) << "a rectangle of the image's size";
  // Deleting the placeholder removes the clip.
  field.DeleteRange(2, 3);
  EXPECT_EQ(field.Images(), nullptr);
  EXPECT_EQ(DisplayList::FindChild(node, 1), nullptr);
  m_Player->ServeUrlQueue(true);
}

TEST_F(WispInput, DraggingFollowsThePointer) {
  DisplayObject* box = At(3);
  Move(10, 10);
  // Lock-centre: the registration point under the pointer.
  m_Input->StartDrag(box, true, Rect{InputManager::kUnknown, 0, 0, 0});
  m_Input->FlushDrag();
  EXPECT_EQ(box->transform.matrix.tx, 200);
  EXPECT_EQ(box->transform.matrix.ty, 200);
  // Without it a move keeps the offset, whatever the parent's scale.
  m_Input->StopDragging();
  Matrix scaled = m_Root->Object()->transform.matrix;
  scaled.a = scaled.d = 2 * kFixedOne;
  m_Root->Object()->SetMatrix(scaled);
  m_Input->StartDrag(box, false, Rect{InputManager::kUnknown, 0, 0, 0});
  const s32 startX = box->transform.matrix.tx;
  Move(30, 10);
  EXPECT_EQ(box->transform.matrix.tx - startX, 200) << "20 pixels on the stage are 200 twips under a scale of 2";
  // A constrained drag stays in its rectangle.
  m_Input->StopDragging();
  m_Input->StartDrag(box, false, Rect{0, 1000, 0, 1000});
  Move(390, 390);
  EXPECT_LE(box->transform.matrix.tx, 1000);
  EXPECT_LE(box->transform.matrix.ty, 1000);
  // Over nothing the drop target is empty; removing the dragged clip ends the drag.
  EXPECT_EQ(m_Input->DropTarget(box), nullptr);
  m_List->RemoveObjectAtDepth(m_Root->Object(), 3);
  EXPECT_EQ(m_Input->DragTarget(), nullptr);
  Move(100, 100);
}

TEST_F(WispInput, TheDropTargetIsTheNamedClipUnderTheDraggedOne) {
  DisplayObject* dragged = At(2);
  Move(200, 200);
  m_Input->StartDrag(dragged, true, Rect{InputManager::kUnknown, 0, 0, 0});
  m_Input->FlushDrag();
  EXPECT_EQ(m_Input->DropTarget(dragged), nullptr) << "over nothing";
  Move(50, 350);
  ASSERT_NE(m_Input->DropTarget(dragged), nullptr);
  EXPECT_STREQ(m_Input->DropTarget(dragged), "/box");
  m_Input->StopDragging();
  EXPECT_EQ(m_Input->DragTarget(), nullptr);
}

TEST_F(WispInput, ClipEventsOfTheOnceClassGoOncePerClear) {
  MovieClip* clip = At(3)->OwnClip();
  ClipActions::Options options;
  const u32 before = m_List->ActionQueue().Count();
  ClipActions::Dispatch(*m_Player, clip, 0x1, options);
  ClipActions::Dispatch(*m_Player, clip, 0x1, options);
  EXPECT_EQ(m_List->ActionQueue().Count(), before + 1) << "onLoad's handler call once";
  ClipActions::Dispatch(*m_Player, clip, 0x2, options);
  EXPECT_FALSE(ClipActions::Dispatch(*m_Player, clip, 0x2, options));
  clip->ClearSentEvents();
  EXPECT_EQ(ClipEventIndex(0x800), 11);
  EXPECT_EQ(ClipEventIndex(0x3), -1);
  EXPECT_EQ(ClipEventIndexOfName("onrelease"), 11);
  EXPECT_EQ(ClipEventIndexOfName("onChanged"), -1);
}

TEST_F(WispInput, WithoutAMouseOnlyPressAndReleaseHandlersRun) {
  m_Player->SetPlatformFeatures(0);
  MovieClip* clip = At(3)->OwnClip();
  ScriptObject* object = m_Player->ClipObjectOf(clip);
  Value function;
  function.SetNewObject(m_Player.get());
  for (const char* name : {"onMouseMove", "onMouseDown", "onMouseUp", "onReleaseOutside", "onDragOver", "onDragOut",
                           "onPress", "onRelease"})
    object->SetMemberByName(name, function, false, 0, 0);
  function.Release(&m_Context);
  ClipActions::Options options;
  const u32 before = m_List->ActionQueue().Count();
  // The mouse-move record matches but is held back; no handler call is appended.
  for (u32 flag : {0x8u, 0x10u, 0x20u, 0x1000u, 0x8000u, 0x10000u}) {
    EXPECT_EQ(ClipActions::Dispatch(*m_Player, clip, flag, options), flag == 0x8) << flag;
    EXPECT_EQ(m_List->ActionQueue().Count(), before) << flag;
  }
  EXPECT_TRUE(ClipActions::Dispatch(*m_Player, clip, 0x400, options));
  EXPECT_TRUE(ClipActions::Dispatch(*m_Player, clip, 0x800, options));
  EXPECT_EQ(m_List->ActionQueue().Count(), before + 2);
}

// Focus: the tab list, the nearest search, keyboard focus and the stage scroll.

TEST_F(WispInput, TheTabListHoldsVisibleButtonsAndButtonLikeSpritesInWalkOrder) {
  DisplayObject* box = At(3);
  auto listed = [&] {
    std::string out;
    for (ObjectHandle* h : m_Input->RebuildTabList()) out += std::to_string(h->Object()->depth);
    return out;
  };
  EXPECT_EQ(listed(), "123") << "two buttons, then the sprite whose key-press record makes it button-like";
  box->flags &= ~DisplayObject::kVisible;
  EXPECT_EQ(listed(), "12") << "an invisible object is skipped with its subtree";
  box->flags |= DisplayObject::kVisible;
  // A handle left over from an earlier list is cleared when its object goes.
  const std::vector<ObjectHandle*>& list = m_Input->RebuildTabList();
  ObjectHandle* last = list[2];
  m_List->RemoveObjectAtDepth(m_Root->Object(), 3);
  EXPECT_EQ(last->Object(), nullptr);
  EXPECT_EQ(listed(), "12");
}

TEST_F(WispInput, APlainSpriteIsNotListedButItsInputFieldIsAndADynamicFieldNever) {
  // A sprite without tabEnabled or a tab index after the box, holding an input field and a
  // read-only (dynamic) field.
  Character spriteKind, inputKind, dynamicKind;
  spriteKind.kind = Character::kSprite;
  inputKind.kind = dynamicKind.kind = Character::kEditText;
  DisplayObject holder, input, dynamic;
  for (DisplayObject* o : {&holder, &input, &dynamic}) o->Init(m_List.get());
  holder.character = &spriteKind;
  input.character = &inputKind;
  dynamic.character = &dynamicKind;
  TextField inputText(&input, Rect{0, 100, 0, 100}), dynamicText(&dynamic, Rect{0, 100, 0, 100});
  const u8 readOnly[] = {0x08, 0x00};
  dynamicText.InitFromDefinition(readOnly, sizeof readOnly);
  ASSERT_TRUE(dynamicText.IsReadOnly());
  input.textField = &inputText;
  dynamic.textField = &dynamicText;
  holder.depth = 4;
  input.depth = 1;
  dynamic.depth = 2;
  holder.parent = m_Root->Object();
  input.parent = dynamic.parent = &holder;
  holder.firstChild = &input;
  input.next = &dynamic;
  DisplayObject* box = At(3);
  box->next = &holder;
  std::string listed;
  for (ObjectHandle* h : m_Input->RebuildTabList()) listed += std::to_string(h->Object()->depth);
  EXPECT_EQ(listed, "1231") << "the two buttons, the box, then the input field inside the plain sprite";
  m_Input->ClearTabList();
  box->next = nullptr;
  for (DisplayObject* o : {&holder, &input, &dynamic}) {
    o->character = nullptr;
    o->textField = nullptr;
    o->parent = o->firstChild = o->next = nullptr;
  }
}

TEST_F(WispInput, TheNearestSearchPrefersAnEqualRectangleThenTheEarlierOfEqualScores) {
  const std::vector<ObjectHandle*>& list = m_Input->RebuildTabList();
  const Rect stage = m_Input->StageRect(), view{0, 400, 0, 400};
  struct Case {
    Rect reference;
    s32 expected;
  } cases[] = {
      {Rect{0, 0, 0, 0}, 0},                  // the origin: the first button's centre is nearest
      {Rect{300, 400, 0, 100}, 1},            // the second button's own bounds
      {Rect{40, 60, 190, 210}, 0},            // halfway between the first button and the box
      {Rect{0, 100, 300, 400}, 2},            // the box
  };
  for (const Case& c : cases)
    EXPECT_EQ(FocusNavigator::FindNearest(list, c.reference, stage, view, false), c.expected) << c.reference.ymin;
  for (ObjectHandle* h : list) h->Object()->flags &= ~DisplayObject::kVisible;
  EXPECT_EQ(FocusNavigator::FindNearest(list, Rect{0, 0, 0, 0}, stage, view, false), -1);
  // A focus request with nothing to pick leaves the focus empty.
  ASSERT_TRUE(m_Input->QueueFocusRequest());
  Run();
  EXPECT_EQ(m_Input->FocusObject(0), nullptr);
}

TEST_F(WispInput, KeyboardFocusSelectsOnceAndTheFocusRequestPicksTheNearest) {
  DisplayObject* button = At(1);
  ASSERT_TRUE(m_Input->SetFocus(button, 0));
  EXPECT_EQ(m_Input->FocusObject(0), button);
  EXPECT_EQ(Shown(button), "3") << "the over state";
  EXPECT_EQ(m_Input->FocusChanges(), 1u);
  ASSERT_TRUE(m_Input->SetFocus(button, 0));
  EXPECT_TRUE(button->buttonState & InputManager::kKeyReselected);
  ASSERT_TRUE(m_Input->SetFocus(button, 0));
  EXPECT_EQ(m_Input->FocusChanges(), 1u) << "focusing the focus sends nothing";
  ASSERT_TRUE(m_Input->SetFocus(nullptr, 0));
  EXPECT_EQ(m_Input->FocusObject(0), nullptr);
  EXPECT_EQ(Shown(button), "2");
  EXPECT_EQ(m_Input->FocusChanges(), 2u);
  m_Input->Navigator().reference = Rect{300, 400, 0, 100};
  ASSERT_TRUE(m_Input->QueueFocusRequest());
  Run();
  EXPECT_EQ(m_Input->FocusObject(0), At(2));
}

TEST_F(WispInput, ScrollingKeepsTheStageEdgesOutsideTheView) {
  // The stage fills the view: no scroll in any direction.
  for (const Point d : {Point{100, 0}, Point{-100, 0}, Point{0, 50}, Point{0, -50}})
    EXPECT_FALSE(m_Input->ScrollStageBy(d.x, d.y)) << d.x << "," << d.y;
  // Bounds past the view's right edge: moved in with an eighth of the view as margin.
  const Point d = FocusNavigator::ScrollFor(Rect{380, 420, 10, 20}, Rect{0, 400, 0, 400});
  EXPECT_EQ(d.x, 50 + 420 - 400);
  EXPECT_EQ(d.y, 0);
  const Point up = FocusNavigator::ScrollFor(Rect{10, 20, -30, -10}, Rect{0, 400, 0, 400});
  EXPECT_EQ(up.y, -30 - 50);
}

// Keys.

TEST_F(WispInput, KeyStateFollowsDownPressAndUp) {
  MovieClip* box = At(3)->OwnClip();
  m_Player->SetVariableText(box, "keys", "0", 0);
  ASSERT_TRUE(m_Input->QueueKey(InputManager::kKeyDown, 'A', 0));
  Run();
  const FocusNavigator& n = m_Input->Navigator();
  EXPECT_TRUE(n.hasKeyDown && n.keyDown.code == 'A' && (n.keyDown.flags & KeyItem::kDown));
  std::string repeats;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(m_Input->QueueKey(InputManager::kKeyPress, 'A', 0));
    Run();
    repeats += (m_Input->LastKey().flags & KeyItem::kRepeat) ? 'r' : '-';
  }
  EXPECT_EQ(repeats, "-rr") << "the second and later presses of a held key";
  EXPECT_EQ(Number("keys", box), 3) << "the box's key-press record for 'A' ran in the tab-list walk";
  ASSERT_TRUE(m_Input->QueueKey(InputManager::kKeyUp, 'A', 0));
  Run();
  EXPECT_FALSE(n.hasKeyDown) << "isDown of a released key is false";
  EXPECT_EQ(KeyState::GetAscii(m_Input->LastKey()), u32('a'));
  // A named key: its name, copied no further than the record's buffer.
  const std::string longName(100, 'v');
  ASSERT_TRUE(m_Input->QueueKey(InputManager::kKeyDown, 0, 0, "volumeup", 8));
  Run();
  EXPECT_EQ(m_Input->LastKey().name, "volumeup");
  ASSERT_TRUE(m_Input->QueueKey(InputManager::kKeyDown, 0, 0, longName.c_str(), 100));
  Run();
  EXPECT_EQ(m_Input->LastKey().name.size(), InputManager::kKeyNameSize);
}

TEST_F(WispInput, KeyDownAndUpClipEventsRunOncePerKeyRecordWithoutTheFocus) {
  MovieOptions options;
  options.keyEvents = true;
  Restart(options);
  MovieClip* box = At(3)->OwnClip();
  for (const char* name : {"downs", "ups"}) m_Player->SetVariableText(box, name, "0", 0);
  for (u32 kind : {InputManager::kKeyDown, InputManager::kKeyUp, InputManager::kKeyDown}) {
    ASSERT_TRUE(m_Input->QueueKey(kind, 'A', 0));
    Run();
  }
  EXPECT_EQ(m_Input->FocusObject(0), nullptr);
  EXPECT_EQ(Number("downs", box), 2) << "keyDown records reach every clip, focused or not";
  EXPECT_EQ(Number("ups", box), 1);
}

TEST_F(WispInput, GetAsciiFollowsShiftAndCapsLock) {
  struct Case {
    u32 code, modifiers, ascii;
  } cases[] = {{'A', 0, 'a'}, {'A', 1, 'A'}, {'A', 8, 'A'}, {'A', 9, 'a'}, {'1', 1, '!'}, {13, 0, 13}, {112, 0, 0}};
  for (const Case& c : cases) {
    ASSERT_TRUE(m_Input->QueueKey(InputManager::kKeyPress, c.code, c.modifiers));
    Run();
    EXPECT_EQ(KeyState::GetAscii(m_Input->LastKey()), c.ascii) << c.code << " " << c.modifiers;
  }
}

TEST_F(WispInput, TheHostOptionsDecideWhichArrowsAndTabReachTheKeyPressActions) {
  // The DefineButton2 runs its actions on a key press of Tab.
  MovieOptions options;
  options.conditions = static_cast<u16>(9 << 9);
  Restart(options);
  m_Player->SetVariableText(m_Root.get(), "hits", "0", 0);
  auto press = [&](u32 code) {
    const double before = Number("hits");
    EXPECT_TRUE(m_Input->QueueKey(InputManager::kKeyPress, code, 0));
    Run();
    return Number("hits") - before;
  };
  EXPECT_EQ(press(9), 0) << "Tab never goes on with the option bits clear";
  m_Input->SetKeyOptions(0x20000000);
  EXPECT_EQ(press(9), 0);
  m_Input->SetKeyOptions(0x28000000);
  EXPECT_EQ(press(9), 1) << "the first matching button in tab order, once";
  // The arrows with the option bits clear: Up and Down go on, Left and Right only with bit 0.
  struct Case {
    u32 code, options;
    double runs;
  } cases[] = {{38, 0, 1}, {40, 0, 1}, {37, 0, 0}, {39, 0, 0}, {37, 1, 1}, {40, 0x20000000, 0}};
  for (const Case& c : cases) {
    options.conditions = static_cast<u16>(c.code << 9);
    Restart(options);
    m_Player->SetVariableText(m_Root.get(), "hits", "0", 0);
    m_Input->SetKeyOptions(c.options);
    EXPECT_EQ(press(c.code), c.runs) << c.code << " " << c.options;
  }
}

TEST_F(WispInput, TheKeyAndSelectionNativesAnswerFromTheInputManager) {
  // Calls native (set, index) with one integer argument (or none) and the result as text.
  auto call = [&](u32 set, u32 index, const s32* argument) {
    Value function, result, value;
    EXPECT_TRUE(NativeTable::Make(m_Player.get(), set, index, false, function));
    if (argument) value.SetInteger(&m_Context, *argument);
    m_Player->CallValue(nullptr, function, argument ? &value : nullptr, argument ? 1 : 0, result);
    char* text = m_Player->ValueToString(result);
    std::string out = text ? text : "";
    MemFree(text);
    function.Release(&m_Context);
    result.Release(&m_Context);
    value.Release(&m_Context);
    return out;
  };
  const s32 a = 'A', b = 'B', caps = 20;
  ASSERT_TRUE(m_Input->QueueKey(InputManager::kKeyDown, 'B', 0));
  ASSERT_TRUE(m_Input->QueueKey(InputManager::kKeyDown, 'A', 1));
  Run();
  EXPECT_EQ(call(800, 2, &a), "true");
  EXPECT_EQ(call(800, 2, &b), "false") << "only the most recent key down";
  EXPECT_EQ(call(800, 3, &caps), "false");
  EXPECT_EQ(call(800, 0, nullptr), "65");
  EXPECT_EQ(call(800, 1, nullptr), "65");
  ASSERT_TRUE(m_Input->QueueKey(InputManager::kKeyUp, 'A', 1));
  Run();
  EXPECT_EQ(call(800, 2, &a), "false");
  ASSERT_TRUE(m_Input->QueueKey(InputManager::kKeyDown, 0, 0, "soft1", 5));
  Run();
  EXPECT_EQ(call(800, 1, nullptr), "soft1");
  // Selection: no text selection; setFocus(null) drops the focus.
  EXPECT_EQ(call(600, 0, nullptr), "-1");
  ASSERT_TRUE(m_Input->SetFocus(At(1), 0));
  Value function, result, none;
  none.word = Value::kNull;
  ASSERT_TRUE(NativeTable::Make(m_Player.get(), 600, 4, false, function));
  m_Player->CallValue(nullptr, function, &none, 1, result);
  EXPECT_EQ(m_Input->FocusObject(0), nullptr);
  function.Release(&m_Context);
  result.Release(&m_Context);
  EXPECT_EQ(call(600, 4, nullptr), "undefined") << "setFocus needs one argument";
  // A target path: the box is a sprite with button events.
  Value path;
  path.SetString(&m_Context, "box");
  ASSERT_TRUE(NativeTable::Make(m_Player.get(), 600, 4, false, function));
  m_Player->CallValue(nullptr, function, &path, 1, result);
  EXPECT_EQ(m_Input->FocusObject(0), At(3));
  EXPECT_EQ(call(600, 3, nullptr), "_level0.box");
  for (Value* v : {&function, &result, &path}) v->Release(&m_Context);
}

TEST_F(WispInput, TheStagePropertiesKeepTheModeAndAlignmentAndTellThePlayerOfChanges) {
  auto call = [&](u32 index, const char* argument) {
    Value function, result, value;
    EXPECT_TRUE(NativeTable::Make(m_Player.get(), 666, index, false, function));
    if (argument) value.SetString(&m_Context, argument);
    m_Player->CallValue(nullptr, function, argument ? &value : nullptr, argument ? 1 : 0, result);
    char* text = m_Player->ValueToString(result);
    std::string out = text ? text : "";
    MemFree(text);
    function.Release(&m_Context);
    result.Release(&m_Context);
    value.Release(&m_Context);
    return out;
  };
  const u32 start = m_Input->StageChanges();
  call(2, "noScale");
  call(2, "noScale");
  EXPECT_EQ(call(1, nullptr), "noScale");
  EXPECT_EQ(m_Input->StageChanges(), start + 1) << "told once";
  Rect view{0, 0, 0, 0};
  m_Player->GetHostViewRect(view);
  EXPECT_EQ(call(5, nullptr), std::to_string(view.xmax - view.xmin)) << "the viewport's width in noScale";
  call(2, "stretch");
  EXPECT_EQ(call(1, nullptr), "showAll");
  EXPECT_EQ(call(5, nullptr), "400") << "the movie's width otherwise";
  const u32 before = m_Input->StageChanges();
  call(4, "tr");
  EXPECT_EQ(call(3, nullptr), "TR");
  call(4, "RT");
  EXPECT_EQ(m_Input->StageChanges(), before + 1) << "the same alignment again sends nothing";
  call(4, "X");
  EXPECT_EQ(call(3, nullptr), "");
  call(4, nullptr);
  EXPECT_EQ(m_Input->StageChanges(), before + 2) << "a setter without an argument does nothing";
}

// An onSetFocus handler that removes the first button and counts its calls.
struct FocusHandlerState {
  DisplayList* list = nullptr;
  DisplayObject* parent = nullptr;
  int calls = 0;
} s_FocusHandler;

void RemovingFocusHandler(ScriptCore*, ScriptObject*, ScriptObject*, Value*, u32, Value&) {
  ++s_FocusHandler.calls;
  s_FocusHandler.list->RemoveObjectAtDepth(s_FocusHandler.parent, 1);
}

TEST_F(WispInput, AFocusHandlerRemovingObjectsLeavesNoListedObjectBehind) {
  s_FocusHandler = FocusHandlerState{m_List.get(), m_Root->Object(), 0};
  ScriptObject* box = m_Player->ClipObjectOf(At(3)->OwnClip());
  ASSERT_NE(box, nullptr);
  ASSERT_TRUE(m_Player->AddNativeFunction(box, "onSetFocus", &RemovingFocusHandler, nullptr));
  const std::vector<ObjectHandle*>& list = m_Input->RebuildTabList();
  ASSERT_EQ(list.size(), 3u);
  ObjectHandle* first = list[0];
  ASSERT_TRUE(m_Input->SetFocus(At(3), 0));
  EXPECT_EQ(s_FocusHandler.calls, 1);
  EXPECT_EQ(first->Object(), nullptr) << "the removed button's entry reads empty";
  // A key press walks the list again without the removed button.
  ASSERT_TRUE(m_Input->QueueKey(InputManager::kKeyPress, 'A', 0));
  Run();
  EXPECT_EQ(m_Input->TabList().size(), 2u);
}

// The scope the focus handler ran in.
SecurityScope* s_HandlerScope = nullptr;
void ScopeNotingHandler(ScriptCore* core, ScriptObject*, ScriptObject*, Value*, u32, Value&) {
  s_HandlerScope = static_cast<Player*>(core)->CurrentScope();
}

TEST_F(WispInput, AFocusHandlerRunsInItsObjectsScope) {
  ScriptObject* box = m_Player->ClipObjectOf(At(3)->OwnClip());
  ASSERT_NE(box, nullptr);
  SecurityScope* own = m_Player->Security()->GetScope("http://other.example/box.uef", 1, 1);
  ASSERT_NE(own, nullptr);
  box->SetHolder(own);
  ASSERT_TRUE(m_Player->AddNativeFunction(box, "onSetFocus", &ScopeNotingHandler, nullptr));
  // A function made outside any scope: what it runs in is the scope of the object it is
  // called on (a function with a scope of its own would run in that).
  Member* handler = box->FindMemberByText("onSetFocus");
  ASSERT_TRUE(handler && handler->value.AsObject());
  handler->value.AsObject()->SetHolder(nullptr);
  SecurityScope* before = m_Player->CurrentScope();
  s_HandlerScope = nullptr;
  ASSERT_TRUE(m_Input->SetFocus(At(3), 0));
  EXPECT_EQ(s_HandlerScope, own);
  EXPECT_EQ(m_Player->CurrentScope(), before) << "the caller's scope is back";
  box->SetHolder(before);
}

}  // namespace
}  // namespace Wisp
