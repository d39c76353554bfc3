// The player's side of input: host key and mouse posts queued as input records, the mouse
// wheel over a text field, the stage-size check with its one resize record per drain, the
// scale modes and a constrained drag.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wisp/core/displayobject.h"
#include "wisp/core/scriptobject.h"
#include "wisp/script/tests/moviefixture.h"

namespace Wisp {
namespace {

using Testing::Tag;

// Posts host events straight into a started player and checks what they leave behind: the records
// pending before the next drain, and state changed at once, such as a dragged clip's matrix or a
// field's scroll. Run starts the movie with one timed update; Queued counts pending records of one
// kind, so a test reads the queue before an Advance empties it. The wheel test loads its own movie
// before Run and installs a native broadcastMessage that reports through this pointer. It refers
// to a vector local to that test, so it is set before the first wheel event and cleared at the
// end.
std::vector<std::string>* g_Wheel = nullptr;

// The global Mouse's broadcastMessage: records its message and arguments, answers false.
void RecordBroadcast(ScriptCore* core, ScriptObject*, ScriptObject*, Value* arguments, u32 count, Value& result) {
  // The handler receives only the core type, while ValueToString belongs to the player. The
  // downcast holds because the function is installed on an object of a player.
  auto* player = static_cast<Player*>(core);
  std::string line;
  for (u32 i = 0; i < count; ++i) {
    // The text belongs to the caller and goes back through MemFree once copied; a null result is
    // logged as "?". Arguments a, 1 and 2 give "a,1,2".
    char* text = player->ValueToString(arguments[i]);
    line += (i ? "," : "") + std::string(text ? text : "?");
    MemFree(text);
  }
  g_Wheel->push_back(line);
  // With the listener answering false, a true result from OnMouseWheel can only come from the text
  // field.
  result.SetBoolean(player->GetContext(), false);
}

// An edit text of 100 x 50 pixels at depth 1 over a sprite "a" at depth 2 (the nested movie's).
std::vector<u8> FieldMovie() {
  MovieWriter w;
  // Coordinates are twips, 20 to a pixel, in the order xmin, xmax, ymin, ymax: 11000 / 20 = 550 by
  // 8000 / 20 = 400 pixels. The rate is 8.8 fixed point, so 0x0C00 is 12 frames a second.
  w.Begin(Rect{0, 11000, 0, 8000}, 0x0C00, 1);
  Tag(w, 37, [](MovieWriter& t) {
    t.U16(5);
    t.RectRecord(Rect{0, 2000, 0, 1000});
    t.U8(0);
    t.U8(0);
    t.String("");
  });
  // PlaceObject2 with only the character bit set: depth 1, then character 5, the id defined above.
  // Without a matrix the field sits at the origin, so the point 10, 10 hits it and 300, 300
  // misses.
  Tag(w, 26, [](MovieWriter& t) {
    t.U8(0x02);
    t.U16(1);
    t.U16(5);
  });
  Tag(w, 1);
  return w.Finish();
}

class PlayerInputTest : public Testing::MoviePlayerTest {
 protected:
  // The start is only queued and takes effect in the Advance after it. A failed assertion leaves
  // this helper but not the test that called it.
  void Run() {
    m_Player->QueueStart(m_Root.get());
    m_Player->Advance(true, false, 0);
    ASSERT_TRUE(m_Player->Started());
  }
  u32 Queued(u32 kind) const {
    u32 n = 0;
    for (const ActionRecord* r = m_Player->PendingHead(); r; r = r->next) n += r->kind == kind;
    return n;
  }
};

TEST_F(PlayerInputTest, HostCodesBecomeInputRecordsOfTheirKind) {
  Run();
  EXPECT_EQ(m_Player->PostKeyEvent(65, 16), 1) << "queued and not handled";
  EXPECT_EQ(m_Player->PostKeyEvent(65, 17), 1);
  EXPECT_EQ(m_Player->PostTabKey(18), 1);
  EXPECT_EQ(m_Player->PostMouseEvent(3, 4, 1, 32, 0), 1);
  EXPECT_EQ(m_Player->PostMouseEvent(3, 4, 1, 34, 0), 1);
  EXPECT_EQ(m_Player->PostKeyEvent(65, 32), 0) << "a mouse code is no key";
  EXPECT_EQ(m_Player->PostMouseEvent(0, 0, 0, 16, 0), 0) << "a key code is no mouse event";
  std::vector<u32> kinds;
  // The list runs in posting order. Seven posts give five kinds, so the two refused ones left no
  // record.
  for (const ActionRecord* r = m_Player->PendingHead(); r; r = r->next) kinds.push_back(r->kind);
  EXPECT_EQ(kinds, (std::vector<u32>{64, 128, 0x20000, 16, 8}));
}

TEST_F(PlayerInputTest, TwoSizeChangesBeforeADrainQueueOneResize) {
  m_Player->SetScaleMode(Player::kNoScale);
  Run();
  m_Player->Advance(false, true, 0);
  // The untimed update has emptied the queue, so the counts below come from the view changes
  // alone.
  ASSERT_EQ(Queued(ActionRecord::kStageResize), 0u);
  m_Player->SetViewRect(Rect{0, 320, 0, 240}, true, false);
  m_Player->SetViewRect(Rect{0, 640, 0, 480}, true, false);
  EXPECT_EQ(Queued(ActionRecord::kStageResize), 1u);
  EXPECT_TRUE(m_Player->ViewFlag());
  m_Player->Advance(false, true, 0);
  EXPECT_EQ(Queued(ActionRecord::kStageResize), 0u) << "drained";
  m_Player->SetViewRect(Rect{0, 640, 0, 480}, false, false);
  EXPECT_EQ(Queued(ActionRecord::kStageResize), 0u) << "the same size again";
  m_Player->SetViewRect(Rect{0, 100, 0, 100}, false, true);
  EXPECT_EQ(Queued(ActionRecord::kStageResize), 0u) << "suppressed";
}

TEST(PlayerScaleModes, NamesAndModes) {
  EXPECT_EQ(Player::ScaleModeFromName("showAll"), Player::kShowAll);
  EXPECT_EQ(Player::ScaleModeFromName("NOBORDER"), Player::kNoBorder);
  EXPECT_EQ(Player::ScaleModeFromName("exactFit"), Player::kExactFit);
  EXPECT_EQ(Player::ScaleModeFromName("noScale"), Player::kNoScale);
  EXPECT_EQ(Player::ScaleModeFromName("stretch"), -1);
  EXPECT_EQ(Player::ScaleModeFromName(nullptr), -1);
  EXPECT_STREQ(Player::ScaleModeName(3), "noScale");
  // 0x12 & 0x0F is 2, the exact-fit mode; the higher bits do not take part in the name.
  EXPECT_STREQ(Player::ScaleModeName(0x12), "exactFit") << "the low four bits";
}

TEST_F(PlayerInputTest, ShowAllKeepsTheStageSizeWhenTheHostViewChanges) {
  Run();
  m_Player->SetViewRect(Rect{0, 320, 0, 240}, false, false);
  m_Player->Advance(false, true, 0);
  ASSERT_EQ(Queued(ActionRecord::kStageResize), 0u);
  // No scale mode was set, so this also pins show-all as the default.
  EXPECT_FALSE(m_Player->CheckStageSize(false));
  m_Player->SetViewRect(Rect{0, 800, 0, 600}, false, false);
  EXPECT_EQ(Queued(ActionRecord::kStageResize), 0u) << "the stage is the movie's frame in show-all mode";
  EXPECT_EQ(m_Player->HostViewRect().xmax, 800);
  // In no-scale mode the same change is a new stage size.
  m_Player->SetScaleMode(Player::kNoScale);
  m_Player->SetViewRect(Rect{0, 400, 0, 300}, false, false);
  EXPECT_EQ(Queued(ActionRecord::kStageResize), 1u);
}

TEST_F(PlayerInputTest, AConstrainedDragKeepsTheTranslationInsideItsRectangle) {
  Run();
  MovieClip* a = ClipA();
  ASSERT_NE(a, nullptr);
  m_Player->StartDrag(a, true, true, 0, 0, 100, 100);
  EXPECT_EQ(m_Player->Drag().constraint.xmax, 2000);
  struct Case {
    s32 x, y, tx, ty;
  };
  // Mouse positions are pixels, the matrix is in twips, and each axis is clamped by itself: 30
  // becomes 600, 500 would be 10000 and is cut to 2000, -50 is raised to 0. The last case parks
  // the clip at 2000, so a drag still alive after StopDrag would show as 200 for the mouse at 10.
  const Case cases[] = {{500, 500, 2000, 2000}, {-50, 30, 0, 600}, {40, -1, 800, 0}, {100, 100, 2000, 2000}};
  for (const Case& c : cases) {
    m_Player->PostMouseEvent(c.x, c.y, 0, 34, 0);
    EXPECT_EQ(a->Object()->transform.matrix.tx, c.tx) << c.x << ", " << c.y;
    EXPECT_EQ(a->Object()->transform.matrix.ty, c.ty) << c.x << ", " << c.y;
  }
  m_Player->StopDrag();
  EXPECT_EQ(m_Player->Drag().object, nullptr);
  EXPECT_EQ(m_Player->Drag().constraint.xmin, Player::kUnsetCoordinate);
  m_Player->PostMouseEvent(10, 10, 0, 34, 0);
  EXPECT_EQ(a->Object()->transform.matrix.tx, 2000) << "no drag: the clip stays";
}

TEST_F(PlayerInputTest, TheWheelScrollsTheFieldUnderThePointAndStillBroadcasts) {
  std::vector<std::string> wheel;
  g_Wheel = &wheel;
  m_Bytes = FieldMovie();
  m_Root = std::make_unique<MovieClip>();
  ASSERT_TRUE(m_Root->LoadFromMemory(m_Bytes.data(), static_cast<u32>(m_Bytes.size()), 0));
  m_Root->AttachRoot(m_List.get(), 0);
  Run();
  DisplayObject* field = DisplayList::FindChild(m_Root->Object(), 1);
  ASSERT_TRUE(field && field->textField);
  ScriptObject* mouse = m_Player->CreateObject();
  ScriptObject* broadcast = m_Player->CreateObject();
  broadcast->SetNativeHandler(&RecordBroadcast);
  Value v;
  v.InitObject(&m_Context, broadcast);
  mouse->SetMemberByName("broadcastMessage", v, false, 0, 1);
  // Each Release balances a count: the value gives up its own before it is reused, and the two
  // objects then drop their creation counts. The global object keeps the mouse alive, and the
  // mouse keeps its method.
  v.Release(&m_Context);
  v.InitObject(&m_Context, mouse);
  m_Player->GlobalObject()->SetMemberByName("Mouse", v, false, 0, 1);
  v.Release(&m_Context);
  broadcast->Release();
  mouse->Release();

  // The field takes the wheel, but its one empty line leaves nothing to scroll: the scroll
  // stays clamped to the first line.
  EXPECT_TRUE(m_Player->OnMouseWheel(2, -3, 10, 10));
  EXPECT_EQ(field->textField->Scroll(), 1);
  EXPECT_FALSE(m_Player->OnMouseWheel(0, 1, 300, 300)) << "nothing under the point, no listener answered";
  EXPECT_EQ(field->textField->Scroll(), 1);
  field->textField->SetMouseWheelEnabled(false);
  EXPECT_FALSE(m_Player->OnMouseWheel(0, -1, 10, 10));
  EXPECT_EQ(field->textField->Scroll(), 1);
  ASSERT_EQ(wheel.size(), 3u) << "every wheel event is broadcast";
  // Only the first 16 characters are compared, the message and the delta; the target's text comes
  // next and is not pinned here.
  EXPECT_EQ(wheel[0].substr(0, 16), "onMouseWheel,-3,");
  EXPECT_EQ(wheel[1], "onMouseWheel,1,undefined,0,300,300");
  m_Player->SetPaused(true);
  // A paused player returns before the broadcast, so the count stays at three.
  EXPECT_FALSE(m_Player->OnMouseWheel(0, -1, 10, 10));
  EXPECT_EQ(wheel.size(), 3u);
  g_Wheel = nullptr;
}

}  // namespace
}  // namespace Wisp
