// A player with a display list, inside a frame update, for the tests of the action
// interpreter and its actions: movies whose frames hold assembled action code are loaded as
// level 0, their first frame run, and variables read back as "type text".
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "wisp/core/actionassembler.h"
#include "wisp/core/displaylist.h"
#include "wisp/core/moviewriter.h"
#include "wisp/runtime/memory.h"
#include "wisp/runtime/tests/toolhooks.h"
#include "wisp/script/player.h"

namespace Wisp::Testing {

class AskingPlayer : public Player {
 public:
  using Player::Player;
  bool ShouldStopScripts() override { return ++asked >= stopAt; }
  // The host's answer to a transfer: by default none starts.
  s32 StartTransfer(LoadRequest*) override { return transferAnswer; }
  u32 asked = 0;
  u32 stopAt = 1;
  s32 transferAnswer = LoadRequest::kNotStarted;
};

struct FrameSource {
  std::vector<u8> code;  // without the closing 0
  std::string label;
};

class InterpreterFixture : public ToolHooks {
 protected:
  void SetUp() override {
    ToolHooks::SetUp();
    m_Player = std::make_unique<AskingPlayer>(&m_Context);
    ASSERT_FALSE(m_Player->Aborted());
    m_List = std::make_unique<DisplayList>(&m_Context, m_Player.get(), m_Player.get());
    m_Player->AttachDisplayList(m_List.get());
    m_Player->SetInUpdate(true);
  }
  void TearDown() override {
    m_Root.reset();
    m_Player->AttachDisplayList(nullptr);
    m_List.reset();
    m_Player.reset();
    ToolHooks::TearDown();
  }

  static std::vector<u8> Assemble(const std::string& source) {
    std::vector<u8> code;
    std::string error;
    EXPECT_TRUE(AssembleActions(source, code, &error)) << error;
    return code;
  }
  // Loads a movie of the frames as level 0 (a script-limits tag first when asked).
  void Load(const std::vector<FrameSource>& frames, u32 limitsDepth = 0, u32 limitsSeconds = 0) {
    MovieWriter w;
    w.Begin(Rect{0, 2000, 0, 2000}, 0x0C00, static_cast<u16>(frames.size()));
    if (limitsDepth) {
      w.OpenTag(65, false);
      w.U16(limitsDepth);
      w.U16(limitsSeconds);
      w.CloseTag();
    }
    w.Bytes(m_Definitions.data(), static_cast<u32>(m_Definitions.size()));
    for (const FrameSource& f : frames) {
      if (!f.label.empty()) {
        w.OpenTag(43, false);
        w.String(f.label);
        w.CloseTag();
      }
      if (!f.code.empty()) {
        w.OpenTag(12, true);
        w.Bytes(f.code.data(), static_cast<u32>(f.code.size()));
        w.U8(0);
        w.CloseTag();
      }
      w.OpenTag(1, false);
      w.CloseTag();
    }
    m_Root.reset();
    m_Bytes = w.Finish();
    if (m_Version) m_Bytes[3] = m_Version;
    m_Root = std::make_unique<MovieClip>();
    ASSERT_TRUE(m_Root->LoadFromMemory(m_Bytes.data(), static_cast<u32>(m_Bytes.size()), 0));
    m_Root->AttachRoot(m_List.get(), 0);
    ASSERT_EQ(m_Root->GotoFrame(0, false), 0);  // queues the frame's actions
    ASSERT_NE(m_Player->ClipObjectOf(m_Root.get()), nullptr);
  }
  // Runs the first frame's code of a one-frame movie.
  bool Run(const std::vector<u8>& code) {
    Load({{code, ""}});
    return RunFirstFrame();
  }
  bool Run(const std::string& source) { return Run(Assemble(source)); }
  bool RunFirstFrame() { return m_Player->DoActions(true, 0); }

  // The variable's type and text ("missing" when it is not set).
  std::string Var(const char* name) {
    Value v;
    if (!m_Player->GetVariableByName(m_Root.get(), name, v, nullptr, 0)) return "missing";
    std::string out = Describe(v);
    v.Release(&m_Context);
    return out;
  }
  // A value's type and text.
  std::string Describe(const Value& v) {
    std::string out = m_Player->TypeOfName(v);
    if (char* text = m_Player->ValueToString(v)) {
      out += std::string(" ") + text;
      MemFree(text);
    }
    return out;
  }

  Context m_Context;
  std::unique_ptr<AskingPlayer> m_Player;
  std::unique_ptr<DisplayList> m_List;
  std::vector<u8> m_Bytes;
  std::unique_ptr<MovieClip> m_Root;
  u8 m_Version = 0;  // the movie's version byte, when not the writer's own
  std::vector<u8> m_Definitions;  // whole tags written before the first frame
};

}  // namespace Wisp::Testing
