// What the UI library's tests share: a small movie from the movie writer and a loading service
// that counts the uses of the objects it holds.
#pragma once

#include <vector>

#include "engine/base/loa/tests/usecountingpreloader.h"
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

}  // namespace uitest
