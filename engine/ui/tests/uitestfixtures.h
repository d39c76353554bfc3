// What the UI library's tests share: a small movie from the movie writer, a loading service
// that counts the uses of the objects it holds, and a player that records its movie calls.
#pragma once

#include <string>
#include <vector>

#include "engine/base/loa/tests/usecountingpreloader.h"
#include "engine/ui/wispplayer.h"
#include "wisp/core/moviewriter.h"

namespace uitest {

// A movie of two empty frames at 25 fps.
inline std::vector<u8> EmptyMovie() {
  Wisp::MovieWriter w;
  w.Begin(Wisp::Rect{0, 2000, 0, 2000}, 0x1900, 2);
  for (u32 frame = 0; frame < 2; ++frame) {
    w.OpenTag(1, false);
    w.CloseTag();
  }
  return w.Finish();
}

// A loader that counts the uses of the records it holds.
class CountingLoader : public UseCountingPreloader<> {
 public:
  s32 UseCountOfObject(void* object) override {
    auto it = uses.find(object);
    return it == uses.end() ? 0 : it->second;
  }
};

// A player that records the movie calls made of it ("name|argument|...").
class RecordingPlayer : public WispPlayer {
 public:
  explicit RecordingPlayer(u16 index = 31) : WispPlayer(index, nullptr) {}
  Wisp::ResultCode& CallFunction(Wisp::ResultCode& result, const char16_t* name, u32 count,
                                 const char16_t* const* arguments) override {
    std::u16string call = name;
    for (u32 i = 0; i < count; ++i) call += u"|" + std::u16string(arguments[i]);
    calls.push_back(call);
    return result = Wisp::kResultOk;
  }
  std::vector<std::u16string> calls;
};

}  // namespace uitest
