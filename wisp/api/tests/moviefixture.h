// A started player system and a small movie for the engine-side handles: level 0 stops on
// frame 1, which holds sprite 2 (two frames, the second labelled "second") as "menu" and
// defines the function twice(a); frame 2 removes "menu", frame 3 places it again.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wisp/api/playerhandle.h"
#include "wisp/core/actionassembler.h"
#include "wisp/core/moviewriter.h"
#include "wisp/port/system.h"
#include "wisp/runtime/tests/hostfixture.h"

namespace Wisp::Testing {

inline void MovieTag(MovieWriter& w, u16 code, const std::vector<u8>& body = {}) {
  w.OpenTag(code, false);
  if (!body.empty()) w.Bytes(body.data(), static_cast<u32>(body.size()));
  w.CloseTag();
}

inline std::vector<u8> PlaceNamedBytes(u16 depth, u16 id, const char* name) {
  MovieWriter t;
  t.U8(0x02 | 0x20);
  t.U16(depth);
  t.U16(id);
  t.String(name);
  return t.Take();
}

inline std::vector<u8> MenuMovie() {
  MovieWriter w;
  w.Begin(Rect{0, 11000, 0, 8000}, 0x0C00, 3);
  // Sprite 2: two empty frames, the second labelled.
  MovieWriter sprite;
  sprite.U16(2);
  sprite.U16(2);
  MovieTag(sprite, 1);
  MovieWriter label;
  label.String("second");
  MovieTag(sprite, 43, label.Take());
  MovieTag(sprite, 1);
  MovieTag(sprite, 0);
  MovieTag(w, 39, sprite.Take());
  MovieTag(w, 26, PlaceNamedBytes(1, 2, "menu"));
  std::vector<u8> code;
  std::string error;
  const bool assembled = AssembleActions(
      "DefineFunction2 s:twice w:1 b:2 w:0 b:1 s:a w:@end\n"
      "Push b:4 b:1 b:4 b:1\nAdd2\nReturn\n"
      "end:\nStop\n",
      code, &error);
  EXPECT_TRUE(assembled) << error;
  code.push_back(0);
  MovieTag(w, 12, code);
  MovieTag(w, 1);
  MovieWriter remove;
  remove.U16(1);
  MovieTag(w, 28, remove.Take());
  MovieTag(w, 1);
  MovieTag(w, 26, PlaceNamedBytes(1, 2, "menu"));
  MovieTag(w, 1);
  return w.Finish();
}

class HandleTest : public testing::Test {
 protected:
  void SetUp() override {
    m_Saved = g_HostHooks;
    g_Log = HostLog();
    ResultCode r;
    ASSERT_EQ(System::SetMemoryHooks(&LoggedAllocate, &LoggedFree, r), kResultOk);
    ASSERT_EQ(System::SetPageHooks(0x10000, &LoggedPageAllocate, &LoggedPageFree, r), kResultOk);
    ASSERT_EQ(System::Initialize(r), kResultOk);
    m_Bytes = MenuMovie();
  }
  void TearDown() override {
    while (System::IsInitialized()) System::Shutdown();
    g_HostHooks = m_Saved;
  }
  ResultCode Load(PlayerHandle& handle) {
    ResultCode r;
    return handle.LoadMovie(r, m_Bytes.data(), static_cast<u32>(m_Bytes.size()), 0);
  }

  HostHooks m_Saved;
  std::vector<u8> m_Bytes;
};

}  // namespace Wisp::Testing
