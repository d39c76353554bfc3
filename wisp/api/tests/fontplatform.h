// A platform object for device-font tests: every host font it opens has 1000 units per em,
// advances of 500 units, metrics of 800 and 200 units, and counts its glyph requests.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "wisp/port/devicefont.h"
#include "wisp/port/platformobject.h"

namespace Wisp::Testing {

// Host fonts whose glyph of code c has texture key c / keyDivisor; 1000 units per em and an
// advance of 500 units.
class FakeFont : public HostFont {
 public:
  u16 GetUnitsPerEm() override { return 1000; }
  void GetMetrics(s32& result, s32& first, s32& second) override {
    first = 800;
    second = 200;
    result = 0;
  }
  void GetGlyph(s32& result, u16 code, GlyphDescription& out) override {
    ++requests;
    out.textureKey = code / keyDivisor;
    out.values[0] = code;
    result = code == 0xFFFF ? -1 : 0;
  }
  void ReleaseGlyph(u16 code) override { released.push_back(code); }
  void GetAdvance(s32& result, u16, s32& value) override {
    value = 500;
    result = 0;
  }
  u32 keyDivisor = 1;
  u32 requests = 0;
  std::vector<u16> released;
};

class FontPlatform : public PlatformObject {
 public:
  void* OpenFont(const char16_t* family, u32 style, u32 size) override {
    if (!giveFonts) return nullptr;
    lastFamily = family;
    lastStyle = style;
    opened.push_back(size);
    fonts.push_back(std::make_unique<FakeFont>());
    return fonts.back().get();
  }
  void CloseFont(void* font) override { closed.push_back(font); }
  bool giveFonts = true;
  std::u16string lastFamily;
  u32 lastStyle = 0;
  std::vector<u32> opened;
  std::vector<void*> closed;
  std::vector<std::unique_ptr<FakeFont>> fonts;
};

}  // namespace Wisp::Testing
