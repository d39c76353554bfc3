// Text formatting records: the character format of a run of a text field (which also caches
// the run's resolved font and line metrics), the paragraph format of its lines, and the
// text format that a TextFormat script object carries, where every value may be unset and a
// mask says which are set. The text format converts to and from the other two.
// Sizes, margins, leading and spacing are twips in the field formats and pixels in the text
// format. Threads: the player's thread, under the player's lock.
#pragma once

#include "keel/core/types.h"
#include "wisp/core/scriptstring.h"
#include "wisp/runtime/stringbuffer.h"

namespace Wisp {

class Context;
class Player;
class ScriptCore;
class ScriptObject;
class TextField;
class TextRenderer;
struct Value;

// Tab stops in pixels, in the context's heap. A failed allocation leaves them unchanged.
struct TabStops {
  s32* stops = nullptr;
  u32 count = 0;
  Context* owner = nullptr;

  void CopyFrom(const TabStops& other);
  void Clear();
  bool Equals(const TabStops& other) const;
};

// The paragraph format of a field's lines (the values a text format reaches).
struct ParaFormat {
  TabStops tabStops;
  u8 align = 0;  // 0 left, 1 right, 2 center, 3 justify
  u8 bullet = 0;
  s32 leftMargin = 0;  // twips, as the rest
  s32 rightMargin = 0;
  s32 indent = 0;
  s32 leading = 0;
  s32 blockIndent = 0;

  explicit ParaFormat(Context* context = nullptr) { tabStops.owner = context; }
  ParaFormat(const ParaFormat& other) : ParaFormat(other.tabStops.owner) { *this = other; }
  ParaFormat& operator=(const ParaFormat& other);
  ~ParaFormat() { tabStops.Clear(); }
  bool Equals(const ParaFormat& other) const;
  // From a comma-separated list of decimal pixels (a textformat tag's tabstops): the old
  // stops go; an empty text leaves none, else 1 + the commas stops, other characters
  // skipped and an empty item 0. False on no memory (no stops then).
  bool SetTabStops(const char* text);
};

class CharFormat {
 public:
  static constexpr u32 kBold = 0x01;
  static constexpr u32 kItalic = 0x02;
  static constexpr u32 kUnderline = 0x08;
  static constexpr u32 kMetricsValid = 0x4000;
  static constexpr u32 kMaxNameBytes = 128;
  static constexpr u32 kMaxTargetChars = 31;

  explicit CharFormat(Context* context);
  CharFormat(const CharFormat& other) : CharFormat(other.m_Context) { Assign(other); }
  CharFormat& operator=(const CharFormat& other) {
    Assign(other);
    return *this;
  }
  virtual ~CharFormat() = default;

  // Stores the context in the format and its texts; a real context empties the texts.
  void BindContext(Context* context);
  // Every field, the caches included; the target cut to 31 characters.
  void Assign(const CharFormat& other);
  // Texts and target without ASCII case, size, leading, spacing, colour and the flags apart
  // from the metrics bit.
  bool Equals(const CharFormat& other) const;
  // Equal formats hash alike (texts without case, the metrics bit left out).
  u64 Hash() const;
  void Reset(const char* fontName, s32 size, u32 flags, u32 colour);

  // Each setter drops the cached metrics and font.
  void SetFont(const char* name);
  void SetSize(s32 size);  // twips stored negated (-20 x pixels)
  void SetLeading(s32 twips);
  void SetLetterSpacing(s32 twips);
  void SetUrl(const char* url);
  void SetTarget(const char* target);
  // The rebuilt img tag an image placeholder's format keeps for the HTML export.
  void SetImageTag(const char* tag);
  void SetFlags(u32 flags) { m_Flags = flags & ~kMetricsValid; InvalidateMetrics(); }
  void SetColour(u32 colour) { m_Colour = colour; }
  void InvalidateMetrics();

  // The cached line metrics the text renderer stores (valid while the metrics bit is set).
  void StoreMetrics(s32 ascent, s32 descent, s32 mean);
  // When the metrics are not cached: applies the format to the renderer and, when that did
  // not cache them, stores the renderer's metrics.
  void EnsureMetrics(TextRenderer& renderer);
  // Selects the format into the renderer (the field's format does; a bare record does not).
  virtual void ApplyTo(TextRenderer& renderer) const { (void)renderer; }
  // The resolved movie font and its CodeTableOffset, dropped by every setter.
  const void* CachedFont() const { return m_Font; }
  u32 CachedCodeTableOffset() const { return m_CodeTableOffset; }
  void CacheFont(const void* font, u32 codeTableOffset) {
    m_Font = font;
    m_CodeTableOffset = codeTableOffset;
  }

  const StringBuffer& FontName() const { return m_FontName; }
  const StringBuffer& Url() const { return m_Url; }
  const StringBuffer& ImageTag() const { return m_ImageTag; }
  const char* Target() const { return m_Target; }
  u32 Flags() const { return m_Flags; }
  u32 Colour() const { return m_Colour; }  // 0xAABBGGRR: red in the low byte
  s32 Size() const { return m_Size; }
  s32 Leading() const { return m_Leading; }
  s32 LetterSpacing() const { return m_LetterSpacing; }
  s32 Ascent() const { return m_Ascent; }
  s32 Descent() const { return m_Descent; }
  s32 MeanHeight() const { return m_Mean; }
  u8 LookupStyle() const { return u8(m_Flags & 0x43); }
  Context* GetContext() const { return m_Context; }

 private:
  StringBuffer m_Spare;
  StringBuffer m_FontName;
  char m_Target[32] = {};
  StringBuffer m_Url;
  StringBuffer m_ImageTag;
  u32 m_Flags = 0;
  u32 m_Colour = 0xFF000000u;
  s32 m_Size = -1;
  s32 m_Leading = 0;
  s32 m_LetterSpacing = 0;
  s32 m_Ascent = -1;
  s32 m_Descent = -1;
  s32 m_Mean = -1;
  Context* m_Context;
  const void* m_Font = nullptr;  // cached resolved font
  u32 m_CodeTableOffset = 0;
};

class TextFormat {
 public:
  enum Bit : u32 {
    kFont = 0x1,
    kSize = 0x2,
    kColor = 0x4,
    kBold = 0x8,
    kItalic = 0x10,
    kUnderline = 0x20,
    kUrl = 0x40,
    kTarget = 0x80,
    kAlign = 0x100,
    kLeftMargin = 0x200,
    kRightMargin = 0x400,
    kIndent = 0x800,
    kLeading = 0x1000,
    kBlockIndent = 0x2000,
    kTabStops = 0x4000,
    kBullet = 0x8000,
    kLetterSpacing = 0x40000,
  };
  // The object kind of a TextFormat script object, whose native data is the record.
  static constexpr u32 kObjectKind = 0x12;
  static constexpr u32 kCharBits = 0xFF;
  static constexpr u32 kParaBits = 0xFF00 | kLetterSpacing;

  explicit TextFormat(Context* context);
  ~TextFormat() { ClearTabStops(); }
  TextFormat(const TextFormat&) = delete;
  TextFormat& operator=(const TextFormat&) = delete;

  // "left" 0, "right" 1, "center" 2 without ASCII case, setting the align bit; any other
  // name changes nothing.
  void SetAlignName(const char* name);
  void ClearTabStops() { tabStops.Clear(); }

  void ToCharFormat(CharFormat& format) const;
  void ToParaFormat(ParaFormat& format) const;
  void FromCharFormat(const CharFormat& format);
  void FromParaFormat(const ParaFormat& format);
  // Folds one more format of a range in: a value not yet in conflict is taken when unset;
  // a set value that differs is unset and marked in conflict for the rest of the range.
  void MergeCharFormat(const CharFormat& format, u32& conflicts);
  void MergeParaFormat(const ParaFormat& format, u32& conflicts);

  bool IsSet(u32 bits) const { return (mask & bits) == bits; }

  // The field's default character and paragraph formats with the set values written in.
  void ApplyToField(TextField& field) const;
  // The set values written into the formats of the cells of [begin, end), each distinct
  // format converted once per run of equal indices; the field is marked for layout.
  void ApplyToRange(TextField& field, s32 begin, s32 end) const;
  // Every value of the field's default formats.
  void FromField(TextField& field);
  // The values shared by the whole range (an empty range: the default character format's);
  // a value that differs across it stays unset.
  void FromRange(TextField& field, s32 begin, s32 end);

  // The TextFormat script class (native set 110): a TextFormat object (kind 0x12) carries
  // its record as native data with Destroy as its native destructor.
  static void Natives(ScriptCore* core, ScriptObject* callee, ScriptObject* self, Value* arguments, u32 count,
                      Value& result);
  // Makes the object a TextFormat object with the class's properties and getTextExtent.
  static void RegisterProperties(Player& player, ScriptObject* object);
  static void Destroy(ScriptObject* object, void* record);
  // The record of a TextFormat object, or null.
  static TextFormat* Of(const Value& value);

  TabStops tabStops;
  String font;
  String url;
  String target;
  Context* context;
  u32 color = 0;  // 0xRRGGBB
  u32 mask = 0;
  s32 size = 0;  // pixels, as the rest
  s32 align = 0;
  s32 leftMargin = 0;
  s32 rightMargin = 0;
  s32 indent = 0;
  s32 blockIndent = 0;
  s32 leading = 0;
  s32 letterSpacing = 0;
  s32 display = 0;  // 0 block, 1 inline, 2 none
  u8 bold = 0;
  u8 italic = 0;
  u8 underline = 0;
  u8 bullet = 0;
};

}  // namespace Wisp
