// The text display: short wide-character texts and textured line segments placed on the
// screen or anchored to world objects, drawn with the glyphs of a font material (a
// multi-material whose sets each carry one SimpleSprite font) through the 2D renderer.
// Texts carry inline tags between slashes (colour, alpha, font, scale, alignment, wrap box,
// background, insertion markers). Positions are given for a screen 640 units wide and are
// scaled to the real display width each frame.
//
// One display per process: a static state reached through one global pointer. Scripts
// change it on the main thread while the render thread draws it; the display's lock
// (recursive) serialises every change with the drawing loop. GetText answers a pointer
// into the text buffer, valid until the next change.
#pragma once

#include "engine/base/math/transform.h"
#include "keel/core/types.h"
#include "keel/thread/criticalsection.h"

class RX3_Font;
class RX3_MultiMaterial;
class RX3_Renderer;

// The world object a string is attached to, held weakly by its owner: the transform is
// answered while the object exists. The display owns the anchor and deletes it.
class StringAnchor {
 public:
  virtual ~StringAnchor() = default;
  // False once the object is gone.
  virtual bool GetTransform(ObjectTransform& out) = 0;
};

class StringDisplay {
 public:
  static constexpr u32 kInitialised = 0x1;
  // Entry flags.
  static constexpr u32 kHasText = 0x1;
  static constexpr u32 kDisplayed = 0x2;
  static constexpr u32 kHidden = 0x4;
  static constexpr u32 kExpired = 0x8;
  // Anchor modes.
  static constexpr u32 kAnchorFaceCamera = 0x1;
  static constexpr u32 kAnchorScaleWithDistance = 0x2;
  static constexpr u32 kAnchorTransformPosition = 0x4;
  // Sizes and limits.
  static constexpr u32 kTextStart = 4096;
  static constexpr u32 kTextStep = 1024;
  static constexpr u32 kTextMax = 0xFFFF;
  static constexpr u32 kStringStart = 128;
  static constexpr u32 kTableStep = 32;
  static constexpr u32 kTableMax = 1024;
  static constexpr u32 kMaxQuads = 4096;  // the 2D renderer's queue
  static constexpr f32 kHiddenX = -10000.0f;
  static constexpr u32 kDefaultColour = 0xFFFFFFFFu;  // a string's colour when none is given
  // Insertion positions.
  static constexpr s32 kMarkerBase = 10000;
  static constexpr s32 kRawBase = 20000;
  // Quad kinds.
  static constexpr u8 kQuadGlyph = 0;
  static constexpr u8 kQuadSpace = 1;
  static constexpr u8 kQuadBackground = 2;

  struct StringEntry {
    f32 position[3];
    u32 flags;
    u16 textOffset;
    u16 textCapacity;
    u8 group;
    u8 viewport;
    u8 reserved;
    u8 order;
    u32 colour;
    f32 duration;
    f32 layoutWidth, layoutHeight;
    f32 boxWidth, boxHeight;
    f32 marginX, marginY;
    u32 backgroundColour;
    u8 backgroundGlyph;
    u8 backgroundFont;
    u8 alignX;  // 0 left, 1 centre, 2 right, 3 justified
    u8 alignY;  // 0 top, 1 centre, 2 bottom
    bool anchored;
    StringAnchor* anchor;  // null while anchored: the identity transform
    u32 anchorMode;
  };

  struct SegmentEntry {
    f32 start[3];
    f32 end[3];
    f32 width;
    u32 flags;
    u8 group;
    u8 viewport;
    u8 reserved;
    u8 order;
    u32 colour;
    f32 duration;
    u8 font;
    u16 glyph;
  };

  // One quad of the string being laid out, in pixels from the string's origin.
  struct Quad {
    f32 x, y, width, height;
    u32 colour;
    f32 rect[4];  // u0, u1, v0, v1
    u8 kind;
    u8 font;
  };

  static void Init();
  static void Shutdown();
  static void Reset();
  // The display, or null before Init.
  static StringDisplay* Get();

  // -1 picks a free entry. Length -1 or 0: the text's length plus its terminator. The
  // colour's red, green and blue are the text's until a colour tag. Answers the entry index
  // or -1.
  s32 DisplayString(s32 index, const char16_t* text, const f32 position[3], s32 length, f32 duration, u8 group,
                    u8 reserved, u8 viewport, u32 colour = kDefaultColour);
  void DeleteString(s32 index);
  // Position 0..10000: before the visible character of that number; 10001..19999: after
  // marker (position - 10000); 20000 and more: raw position in the region; negative: the
  // end. Nothing when the position does not resolve. Answers whether text went in.
  bool InsertText(s32 index, s32 position, const char16_t* text);
  bool InsertStringText(s32 index, s32 position, s32 source);
  const char16_t* GetText(s32 index) const;
  s32 Show(s32 index, s32 status);
  u32 SetGroupEnable(u32 on, u32 off);
  u32 SetDebugGroups(u32 on, u32 off);
  void SetOrder(s32 index, u8 order);
  void SetViewport(s32 index, u8 viewport);
  // Takes the anchor (deleted on failure); null anchors to the identity transform.
  bool SetAnchor(s32 index, StringAnchor* anchor, u32 mode);
  s32 DisplaySegment(s32 index, const f32 start[3], const f32 end[3], f32 width, u32 colour, u8 font, u16 glyph,
                     f32 duration, u8 group, u8 reserved, u8 viewport);
  // 0 for the current material; else resets the display, installs it and answers the
  // number of sets with a font.
  s32 SetFontMaterial(RX3_MultiMaterial* material);
  // The font material is being released: the display forgets everything it drew with it.
  static void OnMaterialReleased(const RX3_MultiMaterial* material);
  void Tick(f32 frameTime);
  // One of the three passes: screen (screen texts and segments), else the world texts,
  // normal groups or (debug) the debug groups.
  void Draw(RX3_Renderer* renderer, bool screenPass, bool debug);

  // Lays the entry out into the quad list and formats it (wrap, alignment, background);
  // answers 0 without a font material. FormatString also sets the block offset.
  u32 LayoutString(s32 index);
  void FormatString(s32 index);
  u32 GetQuadCount() const { return m_QuadCount; }
  const Quad& GetQuad(u32 i) const { return m_Quads[i % kMaxQuads]; }
  f32 GetBlockOffsetX() const { return m_BlockX; }
  f32 GetBlockOffsetY() const { return m_BlockY; }

  // The screen size and glyph scales as the next layout uses them (Draw sets them).
  void SetScreenSize(f32 width, f32 height);
  f32 GetGlyphScaleX() const { return m_GlyphScaleX; }

  u32 GetFlags() const { return m_Flags; }
  u32 GetTextCapacity() const { return m_TextCapacity; }
  u32 GetTextUsed() const { return m_TextUsed; }
  u32 GetStringCapacity() const { return m_StringCapacity; }
  u32 GetSegmentCapacity() const { return m_SegmentCapacity; }
  const StringEntry* GetString(s32 index) const;
  const SegmentEntry* GetSegment(s32 index) const;
  RX3_MultiMaterial* GetFontMaterial() const { return m_FontMaterial; }
  u32 GetFontCount() const { return m_FontCount; }
  RX3_Font* GetFont(u32 i) const { return i < m_FontCount && m_Fonts ? m_Fonts[i].font : nullptr; }
  u32 GetGroupEnable() const { return m_GroupEnable; }
  u32 GetDebugGroups() const { return m_DebugGroups; }

 private:
  struct FontRecord {
    RX3_Font* font;
    f32 textureWidth, textureHeight;
    s32 batchMark;
  };

  StringDisplay() = default;
  void ClearTables();
  void FreeFonts();
  bool GrowBuffer(u32 n);
  void ShiftText(u32 position, s32 delta);
  bool AllocText(StringEntry& entry, u32 length);
  u32 TextLength(const StringEntry& entry) const;
  s32 VisibleToBuffer(const StringEntry& entry, s32 n) const;
  s32 FindMarker(const StringEntry& entry, s32 m) const;
  bool ValidFont(u32 font) const;
  void PushQuad(f32 x, f32 y, f32 width, f32 height, u32 colour, const f32 rect[4], u8 kind, u8 font);
  void ParseBackground(StringEntry& entry, const char16_t* p, const char16_t* end);
  void WrapLines(StringEntry& entry);
  void EmitQuads(RX3_Renderer* renderer, f32 depth);
  void DrawSegment(RX3_Renderer* renderer, const SegmentEntry& segment, f32 depth);
  bool Visible(u32 flags, u8 group, u8 viewport, u32 mask, u32 currentViewport) const;

  u32 m_Flags = 0;
  u32 m_TextCapacity = 0;
  u32 m_TextUsed = 0;
  char16_t* m_Text = nullptr;
  u32 m_StringCapacity = 0;
  StringEntry* m_Strings = nullptr;
  u32 m_SegmentCapacity = 0;
  SegmentEntry* m_Segments = nullptr;
  RX3_MultiMaterial* m_FontMaterial = nullptr;
  FontRecord* m_Fonts = nullptr;
  u32 m_FontCount = 0;
  u32 m_GroupEnable = 0xFFFFFFFFu;
  u32 m_DebugGroups = 0;
  f32 m_ScreenWidth = 640.0f, m_ScreenHeight = 480.0f;
  f32 m_GlyphScaleX = 1.0f, m_GlyphScaleY = 1.0f;
  f32 m_SizeFactor = 1.0f;
  Quad* m_Quads = nullptr;
  u32 m_QuadCount = 0;
  u32 m_BackgroundQuad = kMaxQuads;  // the background mapped onto the box
  f32 m_BlockX = 0.0f, m_BlockY = 0.0f;
  Keel::CriticalSection m_Lock;

  static StringDisplay s_State;
};
