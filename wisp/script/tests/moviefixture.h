// A player that serves a real display list with a small movie: level 0 holds clip "a",
// which holds clip "b", with the frame label "intro" and one frame action.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "wisp/core/displaylist.h"
#include "wisp/core/moviewriter.h"
#include "wisp/runtime/memory.h"
#include "wisp/runtime/tests/toolhooks.h"
#include "wisp/script/player.h"

namespace Wisp::Testing {

using Body = std::function<void(MovieWriter&)>;

// With an empty body the tag has no contents, which is how the tags with codes 1 and 0 are written
// below.
inline void Tag(MovieWriter& w, u16 code, const Body& body = {}) {
  w.OpenTag(code, false);
  if (body) body(w);
  w.CloseTag();
}

inline void PlaceNamed(MovieWriter& w, u16 depth, u16 id, const char* name) {
  Tag(w, 26, [&](MovieWriter& t) {
    // The flags say which optional fields follow: 0x02 a character id, 0x20 a name. The depth is
    // written whatever the flags are.
    t.U8(0x02 | 0x20);
    t.U16(depth);
    t.U16(id);
    t.String(name);
  });
}

inline void DoAction(MovieWriter& w) {
  Tag(w, 12, [](MovieWriter& t) {
    t.U8(0x07);  // stop
    t.U8(0);
  });
}

// A DefineSprite tag of one frame: the body's tags, then ShowFrame and End.
inline void DefineSprite(MovieWriter& w, u16 id, const Body& body) {
  // The sprite's tags are collected in a writer of their own, because they must land inside tag 39
  // after the id and the frame count of 1.
  MovieWriter inner;
  if (body) body(inner);
  Tag(inner, 1);
  Tag(inner, 0);
  const std::vector<u8> bytes = inner.Take();
  Tag(w, 39, [&](MovieWriter& t) {
    t.U16(id);
    t.U16(1);
    t.Bytes(bytes.data(), static_cast<u32>(bytes.size()));
  });
}

// Sprite 1 is empty; sprite 2 holds sprite 1 as "b"; level 0 holds sprite 2 as "a", the
// frame label "intro" and a frame action.
inline std::vector<u8> NestedMovie() {
  MovieWriter w;
  // The bounds are in twips, 20 to a pixel, so 11000 by 8000 is 550 by 400 pixels. The rate is 8.8
  // fixed point: 0x0C00 is 12 frames a second.
  w.Begin(Rect{0, 11000, 0, 8000}, 0x0C00, 1);
  auto sprite = [&](u16 id, const Body& body) { DefineSprite(w, id, body); };
  // Each sprite is defined before a tag places it by id. Both placements use depth 1, the depth
  // ClipA and ClipB search.
  sprite(1, {});
  sprite(2, [](MovieWriter& s) { PlaceNamed(s, 1, 1, "b"); });
  PlaceNamed(w, 1, 2, "a");
  Tag(w, 43, [](MovieWriter& t) { t.String("intro"); });
  DoAction(w);
  Tag(w, 1);
  return w.Finish();
}

class MoviePlayerTest : public ToolHooks {
 protected:
  void SetUp() override {
    ToolHooks::SetUp();
    m_Player = std::make_unique<Player>(&m_Context);
    ASSERT_FALSE(m_Player->Aborted());
    m_List = std::make_unique<DisplayList>(&m_Context, m_Player.get(), m_Player.get());
    m_Player->AttachDisplayList(m_List.get());
    m_Bytes = NestedMovie();
    m_Root = std::make_unique<MovieClip>();
    ASSERT_TRUE(m_Root->LoadFromMemory(m_Bytes.data(), static_cast<u32>(m_Bytes.size()), 0));
    m_Root->AttachRoot(m_List.get(), 0);
    ASSERT_EQ(m_Root->GotoFrame(0, false), 0);
  }
  // Undoes SetUp in reverse: the root goes while its list and player still exist, and the player
  // lets go of the list before the list is destroyed.
  void TearDown() override {
    m_Root.reset();
    if (m_Player) m_Player->AttachDisplayList(nullptr);
    m_List.reset();
    m_Player.reset();
    ToolHooks::TearDown();
  }
  MovieClip* ClipA() {
    DisplayObject* a = DisplayList::FindChild(m_Root->Object(), 1);
    return a ? a->OwnClip() : nullptr;
  }
  // Goes through ClipA on each call, so the answer follows the current display list; null when
  // either clip is not there.
  MovieClip* ClipB() {
    DisplayObject* b = ClipA() ? DisplayList::FindChild(ClipA()->Object(), 1) : nullptr;
    return b ? b->OwnClip() : nullptr;
  }
  // Gives a property as text. "(unread)" means the player refused the read, "(null)" that the
  // value had no text, so a failed comparison shows which step went wrong.
  std::string Read(MovieClip* clip, s32 number) {
    Value value;
    std::string text = "(unread)";
    if (m_Player->GetClipProperty(clip, number, value)) {
      char* s = m_Player->ValueToString(value);
      text = s ? s : "(null)";
      MemFree(s);
    }
    value.Release(&m_Context);
    return text;
  }
  bool WriteNumber(MovieClip* clip, s32 number, double n) {
    Value value;
    value.SetNumber(&m_Context, n);
    const bool wrote = m_Player->SetClipPropertyFromValue(clip, number, value);
    value.Release(&m_Context);
    return wrote;
  }
  bool WriteText(MovieClip* clip, s32 number, const char* text) {
    Value value;
    value.SetString(&m_Context, text);
    const bool wrote = m_Player->SetClipPropertyFromValue(clip, number, value);
    value.Release(&m_Context);
    return wrote;
  }

  // Members are destroyed in reverse order, so the context, whose address the player and the list
  // were given, goes last.
  Context m_Context;
  std::unique_ptr<Player> m_Player;
  std::unique_ptr<DisplayList> m_List;
  std::vector<u8> m_Bytes;
  std::unique_ptr<MovieClip> m_Root;
};

}  // namespace Wisp::Testing
