// The nodes of a player's display tree. A DisplayObject is one placed character: its
// current and placement transforms, its place in its parent's depth-sorted child list,
// its character, the clip whose script it runs under and, for edit texts, its text field.
// ClipEvents are the clip actions a placement attaches to a sprite (onClipEvent blocks),
// TextField the stored text of an edit-text object with the variable it is bound to.
// Used under the player's lock.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "keel/core/types.h"
#include "wisp/core/colortransform.h"
#include "wisp/core/geometry.h"

namespace Wisp {

struct Character;
struct InternedName;
class DisplayList;
class DisplayObject;
class DrawingList;
struct Edge;
class FrameQueue;
class OutlineSink;
struct SpanFill;
class MovieClip;
class TextField;
class BitmapSurface;
class FieldTextRenderer;
class HostTextRenderer;
class MovieHost;
class RenderCache;
class RenderCacheEntry;
class CharFormat;
class Context;
class PlayerServices;
class Player;
class ScriptCore;
class ScriptObject;
struct Value;
struct ParaFormat;
struct TextCell;
class HtmlFormatStack;
struct HtmlFieldState;
struct TextImage;
class ScriptObject;

// The displacement handed down the tree while objects that only moved keep their render
// data; not valid: rebuild.
struct ShiftRecord {
  s32 dx = 0;
  s32 dy = 0;
  bool valid = false;
};

// What building the render data of the frames found: shapes whose edges were built, kept
// (already built or shifted) or rebuilt, and the edges made.
struct RenderDataCounts {
  u32 frames = 0;
  u32 built = 0;
  u32 kept = 0;
  u32 shifted = 0;  // objects whose edges were moved instead of rebuilt
  u32 edges = 0;
  u32 failed = 0;
  u32 morphs = 0;      // of the built: morph shapes
  u32 morphEdges = 0;  // the edges those made
  Rect edgeBounds;     // of the last frame, device units
};

// Clip event masks of the clip actions record.
enum ClipEventMask : u32 {
  kClipEventLoad = 0x1,
  kClipEventEnterFrame = 0x2,
  kClipEventUnload = 0x4,
  kClipEventData = 0x100,
  kClipEventInitialize = 0x200,
  kClipEventConstruct = 0x40000,
};

// The clip actions of a placement: {reserved 16, all flags 32, records {flags 32, size 32,
// [key code 8 when flags has 0x20000], actions}, 0}. The data stays in the movie; only
// positions are kept.
class ClipEvents {
 public:
  // Keeps the data; a record that runs past it ends the list there.
  void Install(const u8* data, u32 length);
  void Clear() { *this = ClipEvents(); }
  bool Installed() const { return m_Data != nullptr; }
  const u8* Data() const { return m_Data; }
  u32 Length() const { return m_Length; }
  // The union of the events some record handles.
  u32 Handled() const { return m_Handled; }
  // Appends the action blocks of every record handling an event of mask to queue (each
  // with its record's bytes as its limit); true when some record handled it.
  bool Send(MovieClip* clip, u32 mask, FrameQueue& queue) const;
  // True when the bytes at p are one of the records' actions.
  bool Owns(const u8* p) const { return m_Data && p >= m_Data && p < m_Data + m_Length; }
  // Calls visit(flags, key code, actions, length) for each record until it answers false.
  // A record whose size has its sign bit set or runs past the data ends the walk; the size
  // is checked before the record's bytes are read.
  template <typename Visit>
  void Walk(Visit visit) const;

 private:
  const u8* m_Data = nullptr;
  u32 m_Length = 0;
  u32 m_Handled = 0;
};

template <typename Visit>
void ClipEvents::Walk(Visit visit) const {
  auto le32 = [](const u8* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<u32>(p[3]) << 24); };
  if (!m_Data || m_Length < 6) return;
  u32 at = 6;  // reserved word and the union of all flags
  while (m_Length - at >= 8) {
    const u32 flags = le32(m_Data + at);
    if (flags == 0) return;
    const u32 size = le32(m_Data + at + 4);
    at += 8;
    if ((size & 0x80000000u) || size > m_Length - at) return;
    u32 key = 0, skip = 0;
    if (flags & 0x20000) {
      if (size < 1) return;
      key = m_Data[at];
      skip = 1;
    }
    if (!visit(flags, key, m_Data + at + skip, size - skip)) return;
    at += size;
  }
}

// The bytes a PlaceObject3 filter list takes (count 8, then filters by id); the list is
// skipped, never applied. 0 when the list runs past the bytes given.
u32 ParseFilterList(const u8* data, u32 length);

// A host-side record that holds a display object (the host wrappers of the loaded movie): the
// object tells it when it goes, in the role the holder took (0 named, 1 direct).
class DisplayObjectHolder {
 public:
  // The object is being destroyed; the holder clears the back-pointer of the role.
  virtual void ObjectGone(DisplayObject* object, u32 role) = 0;
  // The render walk reached the object (point 0, before its content) or left it (point 1,
  // after its subtree), with the geometry batched so far already sent to the render host.
  virtual void RenderPoint(DisplayObject* object, u32 point) {
    (void)object;
    (void)point;
  }
  // A reference the core keeps on the holder past the current call (a queued assignment's
  // target); Release gives it back and may destroy a holder whose object has gone.
  virtual void Retain() {}
  virtual void Release() {}
  // The display object the holder stands for now, or null once it has gone.
  virtual DisplayObject* Object() const { return nullptr; }

 protected:
  ~DisplayObjectHolder() = default;
};

class DisplayObject {
 public:
  enum Flags : u8 {
    kScriptPlaced = 0x01,  // placed or moved by script: the timeline leaves its transform alone
    kDrawn = 0x02,         // drawn by the last frame
    kInvalidated = 0x04,   // changed since the last transform update
    kVisible = 0x08,
    kLoadQueued = 0x10,
    kLoadSending = 0x20,
    kUsedAsMask = 0x40,
    kPlacedMark = 0x80,
  };
  enum Flags2 : u8 {
    kMovedOnly = 0x01,  // only the translation changed since the render data was built
    kEffectivelyVisible = 0x02,
    kGeometryDirty = 0x04,  // the render data depends on the matrix: rebuild, never shift
    kCountedWhenEmpty = 0x08,  // the render walk counts the object while it holds no render data
  };
  static constexpr u32 kPlacementChanged = 0x1;

  // Zeroed, visible and effectively visible, owned by list, identity transforms, empty
  // bounds.
  void Init(DisplayList* list);

  // Marks the object (and its text field) for layout and redraw.
  void Invalidate();
  void SetMatrix(const Matrix& m);
  void SetColorTransform(const ColorTransform& c);
  // Own mode stored; the inherited mode from the parent (its own, or its inherited one);
  // the descendants inherit it (or, for mode 0, what this object inherits).
  void SetBlendMode(u8 mode);
  // Every descendant inherits mode; those with their own mode keep it for their subtree.
  void PropagateBlend(u8 mode);
  // One colour transform value (an add term or a multiplier) of one channel; the colour
  // dirty bit is set, the value stored only when the transform is not the identity or the
  // value differs.
  void SetColorChannel(u32 channel, bool add, s16 value);
  // The visible bit; an effectively visible object hands the new visibility to its
  // descendants down to the ones hidden themselves.
  void SetVisible(bool visible);
  // On destruction: the object linked as mask or masked loses the link and its mask bit
  // and is invalidated.
  void ReleaseMaskLink();
  void ReleaseRenderState() {
    renderState = nullptr;
    FreeRenderData();
  }
  // The nearest clip-depth or mask object from this one up frees its fill list when it has
  // children: their stencil is made again.
  void ReleaseMaskStencil();
  // The object or a descendant has an unload clip event (walked without recursion).
  bool HasUnloadHandler() const;
  // Effective visibility: own visible bit and every ancestor's; propagated to descendants.
  void SetEffectiveVisibility(bool visible);
  bool IsVisibleInTree() const { return (flags & kVisible) && (flags2 & kEffectivelyVisible); }
  // The clip made for this object (not the parent's that it runs under).
  MovieClip* OwnClip() const;
  u8 Kind() const;
  // Bounds of the object's content and its descendants' (empty when none has bounds), in
  // the parent's space (twips) or, with world, in device units under the parent's world
  // state; an edit text's children are not counted.
  Rect GetBounds(bool world = false) const;
  // The product of the ancestors' local matrices and the stage matrix (the render state of
  // the parent, whose colour transform is the identity).
  Matrix GetParentWorldState() const;
  // World bounds for a focus rectangle: a sprite's or loaded movie's subtree, an edit
  // text's field, the hit-state records of a button; empty for other kinds.
  Rect GetFocusBounds() const;
  // Destroys every descendant, the deepest first, through the owning list.
  void DestroyChildren();
  // Removes the descendants except the sprites and loaded movies that have an onUnload
  // clip action (their unload actions are queued) and the objects above them; true when
  // something stays.
  bool RemoveChildrenKeepingUnload();
  // The clip whose scripts serve the object: the nearest one, from the object up, whose
  // clip belongs to a display object and that is not a button or edit text; null at the
  // top.
  MovieClip* GetScriptClip() const;
  // A script member of the object's clip read in the clip's scope, as a boolean; fallback
  // when it is missing or undefined (or no player serves the list).
  bool GetBoolMember(const char* name, bool fallback) const;
  void SetTabIndex(s32 index) { tabIndex = index; }
  // The effectively-visible bit alone.
  void SetEffectivelyVisible(bool visible) {
    flags2 = static_cast<u8>(visible ? flags2 | kEffectivelyVisible : flags2 & ~kEffectivelyVisible);
  }

  // An edit text's host glyph runs drawn inside a bracket of the geometry matrix stack.
  void DrawHostText();
  // True when the object holds no render data of any kind: no edges, fills, text field,
  // drawing list or render state.
  bool HoldsNoRenderData() const {
    return !edges && !fills && !textField && !drawing && !renderState;
  }
  // Transforms, world bounds and render data. World matrices live in transform.cache.combined;
  // the tree walks use explicit stacks.
  // An Invalidate after which, when nothing else was pending, the render data may be shifted.
  void InvalidateForMove();
  // World matrices and bounds of the visible subtree; objects that only moved keep their
  // edges, shifted by the displacement of their bounds. An invisible subtree keeps its
  // stale state.
  void UpdateTransforms(const Matrix& parentWorld, bool force, const ShiftRecord* shift);
  void RebuildGeometry();
  // Keeps the render data shifted by the bounds' displacement (written into shift) when
  // shift is valid and the geometry does not depend on the matrix; else frees it.
  void ShiftOrRebuild(ShiftRecord& shift);
  void TranslateGeometry(s32 dx, s32 dy);
  // worldBounds from the content rectangle under m (empty without a character).
  void ComputeBounds(const Matrix& m);
  Rect GetContentRect() const;
  // Unites the bounding boxes of the edges of the subtree into out.
  void GetEdgeBounds(Rect& out) const;
  // The character's edges and fills under state (device subpixel units): shapes and morph
  // shapes through the shape reader, static text glyph by glyph. Already built (and not
  // rebuild) or a degenerate state: true at once. With rebuild and a sink the outline goes
  // to the sink instead. In mask mode nothing is stroked; a clip-depth object fills with one
  // stencil fill.
  bool BuildRenderData(const Matrix& state, bool rebuild, OutlineSink* sink = nullptr, bool maskMode = false);
  void FreeRenderData();
  void FreeRenderDataTree();
  // The list a script draws into, made on the first drawing call; null on no memory.
  // ReleaseDrawing frees it with the object.
  DrawingList* Drawing();
  void ReleaseDrawing();
  const Matrix& WorldMatrix() const { return transform.cache.combined; }

  DisplayTransform transform;
  Matrix placementMatrix;
  ColorTransform placementColor;
  u32 placementFlags = 0;
  InternedName* name = nullptr;  // one count held
  DisplayList* owner = nullptr;
  DisplayObject* parent = nullptr;
  DisplayObject* next = nullptr;
  DisplayObject* firstChild = nullptr;
  Character* character = nullptr;  // one use count held
  MovieClip* clip = nullptr;       // its own clip, or the parent's
  TextField* textField = nullptr;
  void* renderState = nullptr;
  s32 depth = 0;
  s32 tabIndex = -1;  // -1: unset
  u16 ratio = 0;
  u16 clipDepth = 0;
  u16 nodeCount = 0;  // objects counted when empty in the subtree, as the last render walk found
  u8 blendMode = 0;
  u8 inheritedBlend = 0;
  u8 flags = 0;
  u8 flags2 = 0;
  u32 invalidations = 0;
  // The input side's word: bits 4i..4i+2 pointer i holds button 0..2 on the object, bit
  // 4i+3 pointer i is engaged with it, bits 16 and 17 keyboard selection, bit 18 a button
  // whose state characters are not placed yet.
  u32 buttonState = 0;
  Rect worldBounds;                   // own content in world space
  DisplayObject* maskLink = nullptr;  // a masked object's mask, or a mask's object
  Edge* edges = nullptr;              // render data, owned
  u32 edgeCount = 0;
  u32 fillCount = 0;                  // fill styles the edges reference
  SpanFill* fills = nullptr;          // render data: fill records made for the edges, owned
  DrawingList* drawing = nullptr;     // what scripts drew into a sprite, owned
  u32 worldChange = 0;                // 1 world matrix recomputed, 4 geometry moved
  DisplayObjectHolder* holders[2] = {nullptr, nullptr};  // host wrappers by attach role, not owned
};

// The text of an edit-text object and the variable it is bound to.
class TextField {
 public:
  // Whether the field's font has a glyph for a code (fields drawn with embedded outlines).
  using GlyphQuery = bool (*)(u16 code, void* user);
  static constexpr s32 kMaxCharFormats = 65536;
  static constexpr s32 kMaxParaFormats = 256;
  static constexpr u32 kFlagMultiline = 0x0020;
  static constexpr u32 kFlagWordWrap = 0x0040;
  static constexpr u32 kFlagUseOutlines = 0x0100;
  static constexpr u32 kFlagBorder = 0x0800;
  static constexpr u32 kFlagAutoSize = 0x4000;
  static constexpr u32 kFlagBackground = 0x8000;

  TextField(DisplayObject* object, const Rect& bounds);
  ~TextField();
  TextField(const TextField&) = delete;
  TextField& operator=(const TextField&) = delete;

  // The edit-text definition after its bounds: flags, font, colour, length, layout, the
  // variable name and the initial text. A record cut short is read as far as it is complete;
  // the rest stays unset.
  void InitFromDefinition(const u8* data, u32 length);
  // The player context that holds the default formats' texts and arrays.
  void BindContext(Context* context);
  // The font id the definition names (0 none).
  u16 FontId() const { return m_FontId; }
  const std::string& InitialText() const { return m_InitialText; }
  bool IsHtml() const { return m_Html; }
  // A field the user cannot type into (the definition's read-only flag).
  bool IsReadOnly() const { return m_ReadOnly; }
  void SetReadOnly(bool on) { m_ReadOnly = on; }
  void SetText(const char* text);
  const std::string& Text() const { return m_Text; }
  // A new variable path: the stamp last seen no longer holds, the field binds again and the
  // next sync takes its value.
  void SetVariable(const char* name);
  // Leaves the player's variable watch when in it; with a path, a node and the player of the
  // node's list, enters the watch under the path resolved from the node's clip (a path that
  // does not resolve leaves the field unbound). A field bound before syncs from its variable.
  void BindVariable();
  // Whether the field is in the player's variable watch.
  bool Watched() const { return m_Watched; }
  const std::string& Variable() const { return m_Variable; }
  // The display node the field belongs to (null for a field without one).
  DisplayObject* Object() const { return m_Object; }
  // Takes the bound variable's value in, as text, unless the variable's change stamp is the
  // one last seen (an unchanged variable keeps the text, selection and scroll). When no value
  // was read the initial text is shown: written into a bound variable, dropped on a named
  // node without one so that it shows once.
  // The script object of the field's clip, whose scope the field reads its variable and its
  // HTML under; null without one.
  ScriptObject* ScopeObject() const;
  void SyncFromVariable(PlayerServices* services);
  // Stores the text into the bound variable of the node's clip; false without one.
  bool WriteVariable(PlayerServices* services) const;
  // The change stamp of the bound variable, -1 when it or its holder is not found.
  s32 GetVariableStamp(PlayerServices* services) const;
  void RememberVariableStamp(PlayerServices* services) { m_VariableStamp = GetVariableStamp(services); }
  s32 RememberedVariableStamp() const { return m_VariableStamp; }
  const Rect& Bounds() const { return m_Bounds; }
  Rect& MutableBounds() { return m_Bounds; }
  void MarkLayout() { m_LayoutDirty = true; }
  bool LayoutDirty() const { return m_LayoutDirty; }
  // A child of the object went away.
  void ChildRemoved(DisplayObject* child) {
    ++m_ChildRemovals;
    ForgetImageClip(child);
  }
  u32 ChildRemovals() const { return m_ChildRemovals; }
  // The script's scroll value (the first visible line counted from 1); scrolling by lines
  // and whether the mouse wheel may scroll it. ScrollBy clamps to the maximum scroll.
  s32 Scroll() const { return m_Scroll + 1; }
  void ScrollBy(s32 lines);
  bool MouseWheelEnabled() const { return m_MouseWheel; }
  void SetMouseWheelEnabled(bool on) { m_MouseWheel = on; }
  // The characters input may add (0x100000 digits, 0x200000 letters, 0x400000 both,
  // 0x800000 Latin, 0x1000000 non-Latin; 0 any).
  static constexpr u32 kRestrictionMask = 0x1F00000;
  u32 InputRestriction() const { return m_Restriction; }
  void SetInputRestriction(u32 bits) { m_Restriction = bits & kRestrictionMask; }

  // ---- cells, lines and format tables ----
  // The index of the first equal format, else of an appended copy; -1 when the table is full.
  s32 FindOrAddCharFormat(const CharFormat& format);
  s32 FindOrAddParaFormat(const ParaFormat& format);
  const CharFormat* GetCharFormat(s32 index) const;
  const ParaFormat* GetParaFormat(s32 index) const;
  s32 CharFormatCount() const { return static_cast<s32>(m_CharFormats.size()); }
  s32 ParaFormatCount() const { return static_cast<s32>(m_ParaFormats.size()); }
  CharFormat& DefaultCharFormat() { return *m_DefaultChar; }
  ParaFormat& DefaultParaFormat() { return *m_DefaultPara; }
  // The line of a position and the offset in it; at the end of text ending with a line break,
  // the line after the last one at offset 0.
  void PositionToLine(s32 position, s32& line, s32& offset) const;
  // The position of an offset of a line (clamped to its length without a final line break).
  s32 LinePosition(s32 line, s32 offset) const;
  u16 GetCharAt(s32 position) const;
  bool GetCellAt(s32 position, TextCell& cell) const;
  // Cells of a line (-1: the caret's line); -1 outside the field.
  s32 GetLineLength(s32 line) const;
  s32 Length() const { return m_Length; }
  s32 LineCount() const { return static_cast<s32>(m_Lines.size()); }
  s32 Caret() const { return m_Caret; }
  s32 Anchor() const { return m_Anchor; }
  // Both clamped to the text; when they changed, the caret is scrolled into view unless
  // noScroll is set.
  void SetSelection(s32 anchor, s32 caret, bool noScroll = false);
  u32 Flags() const { return m_Flags; }
  void SetFlags(u32 flags) { m_Flags = flags; }
  // The maximum number of characters (0 none); insertion never makes the text longer.
  s32 MaxChars() const { return m_MaxChars; }
  void SetMaxChars(s32 count) { m_MaxChars = count; }
  void SetGlyphQuery(GlyphQuery query, void* user) { m_GlyphQuery = query; m_GlyphUser = user; }
  // Inserts at the caret after deleting the selection; answers the cells inserted. A format
  // index of -1 inserts nothing.
  s32 InsertText(const u16* text, s32 count, s32 charFormat, bool filter, bool image);
  s32 InsertUtf8(const char* text, bool usePreceding, bool filter);
  // The formats new text takes at the caret (the defaults are added when used).
  void GetInsertFormats(bool usePreceding, s32& charFormat, s32& paraFormat);
  void DeleteRange(s32 from, s32 to);
  bool DeleteSelection();
  // Plain replacement: equal lengths overwrite codes in place, keeping their formats.
  void ReplaceText(s32 from, s32 to, const u16* text, s32 count);
  void ReplaceTextUtf8(s32 from, s32 to, const char* text);
  void Clear();
  // UTF-8 of [from, to) (-1 the end): code 10 gives the line-break text ("\n" for null),
  // code 13 nothing.
  std::string GetPlainText(s32 from, s32 to, const char* lineBreak) const;
  // Calls visit(cell) for each cell of [from, to) in order (the range held to the text).
  template <class Visit>
  void VisitCells(s32 from, s32 to, Visit visit);

  // ---- what the TextField script class reads and sets ----
  // 0 left to right, 1 right to left.
  u8 Direction() const { return m_Direction; }
  // A new direction lays the lines out again (shaped and reordered for right to left).
  void SetDirection(u8 direction) {
    if (direction == m_Direction) return;
    m_Direction = direction;
    InvalidateLayout();
  }
  // The default character format's colour and every table format's (textColor).
  void SetColourOfAll(u32 colour);
  // The default character format's ascent and descent (twips) as the field's renderer
  // measures them, cached with the format.
  void DefaultFormatMetrics(s32& ascent, s32& descent);
  // The header flag of the host font the whole text's merged format names among the fonts of
  // the field's movie; 0 for no name or no such font.
  u8 GetFontHeaderFlag();

  // The TextField script class (native set 104) and the change notice it sends to the text
  // change hooks (kind 0 registered, 1 text set, 2 format set), in wisp/classes.
  static void Natives(ScriptCore* core, ScriptObject* callee, ScriptObject* self, Value* arguments, u32 count,
                      Value& result);
  static void NotifyChanged(Player& player, u32 kind, ScriptObject* object);

  // ---- HTML text, style sheets and images (wisp/text/htmltext.cpp, textimage.cpp) ----
  // The HTML flag (the definition's, or the html property).
  void SetHtml(bool on) { m_Html = on; }
  // Sets the whole text: read as the HTML subset with asHtml on an HTML field or on any
  // field with a style sheet, else as plain text (code 13 becomes 10). Unless forced, HTML
  // equal to GetText changes nothing. With reuseImages the images of the old text are
  // taken again in order for the new img tags outside [sourceFrom, sourceTo). Answers the
  // scroll kept. HTML reading needs the field's context (BindContext).
  s32 SetHtmlText(const char* text, bool asHtml, bool reuseImages = false, s32 sourceFrom = -1, s32 sourceTo = -1,
                  bool force = false);
  // The style of a tag (tagSelector) or of a class (looked up as "." + name) of the style
  // sheet's "_styles", written into the default formats, its display into the stack's top
  // entry; false when the sheet has no such TextFormat.
  bool ApplyStyle(const char* name, bool tagSelector, HtmlFormatStack& stack);
  // The bold and italic bits of the definition's font replace the default format's.
  void ApplyDefinitionStyle();
  // Reads the kept HTML source again (the style sheet changed), or the exported HTML when
  // none is kept.
  void ReapplyHtml();
  // [from, to) (to -1: the end) as the player writes HTML: P or LI paragraphs, TEXTFORMAT,
  // nested FONT with A, B, I and U. The insertion text is written where the walk reaches
  // insertAt (or at the end), its byte offset stored in insertOffset.
  std::string ExportHtml(s32 from, s32 to, const char* insertion = nullptr, s32 insertAt = -1,
                         s32* insertOffset = nullptr) const;
  // The text as scripts read it: the kept source with a style sheet, the exported HTML of
  // an HTML field, else the plain text with "\r" line breaks.
  std::string GetText() const;
  // The TextField.StyleSheet object the field reads HTML through (held by a host count), or
  // null for none.
  void SetStyleSheet(ScriptObject* sheet);
  ScriptObject* StyleSheetObject() const;
  // White-space runs of HTML text collapse to one space.
  void SetCondenseWhite(bool on);
  bool CondenseWhite() const;
  // Whether the last text was read as plain text.
  bool IsPlainMode() const;
  // The images of the text, in tag order.
  TextImage* Images() const;
  // Removes the images anchored in [from, to) with their clips; later anchors move back.
  void RemoveImagesInRange(s32 from, s32 to);
  // The first image whose area holds the point (field coordinates, twips), or null.
  TextImage* ImageAt(s32 x, s32 y);
  // The image shown by a clip, or null; a destroyed clip is cleared from every image.
  TextImage* FindImageByClip(const DisplayObject* clip) const;
  void ForgetImageClip(const DisplayObject* clip);
  // A file image's content (pixels) arrived in the clip: the file image named as the clip
  // (ignoring case) is bound to it and marked loaded; with both sides given the clip is
  // scaled to them, else the image takes the content size and the layout is dropped.
  // Answers the image, or null when none is named so.
  TextImage* OnImageLoaded(DisplayObject* clip, s32 contentWidth, s32 contentHeight);
  // ---- images in the layout (textimage.cpp) ----
  // The hidden library character file images are placed from.
  static constexpr u16 kFileImageCharacter = 65530;
  // Makes the image's clip under the field's node at the lowest free depth: a file image
  // from the hidden character (its source then loaded into it through the player's load
  // requests), else the library symbol exported under the source; false when none is made.
  bool LoadImage(TextImage& image);
  // Every image positioned after a relayout (clips made where missing).
  void LayoutImages();
  // Every inline image at its placeholder cell's x.
  void PlaceInlineImages();
  // One inline image at x (relative to the text rectangle) in a line, shown only while the
  // line is visible and the image overlaps the box.
  void PlaceImage(TextImage& image, s32 x, s32 line);
  // The clip's _x, and its _y under the scrolled height and its line's height.
  void SetImageX(TextImage& image);
  void SetImageY(TextImage& image, s32 scrolledHeight, s32 lineHeight);
  // The heights of the lines above the first visible one.
  s32 SumLineHeights();
  // The wrap's running image totals over the first count lines.
  void AccumulateLines(s32 count);

  // ---- layout (textlayout.cpp) ----
  // Lengths are twips in the field's own coordinates; x values of GetCharX are relative to
  // the text rectangle's left edge, horizontal scroll not applied.
  // One entry of a line's run table: cells covered, their advance (trailing white space
  // included) and the trailing white space's advance (last entry only).
  struct TextRun {
    s32 cells = 0;
    s32 advance = 0;
    s32 trailing = 0;
  };
  struct LineLayout {
    const ParaFormat* para = nullptr;
    s32 leftOffset = 0;  // block indent + first-line indent + bullet indent
    s32 leftMargin = 0;
    s32 rightMargin = 0;
    const std::vector<TextRun>* runs = nullptr;
  };
  struct LineMetrics {
    s16 ascent = 0, descent = 0, leading = 0, height = 0;
  };
  // The field's own text renderer (made on first use, bound to the node's movie).
  FieldTextRenderer& Renderer();
  // Replaces the renderer (a renderer of the caller's kind); the text is laid out again.
  void SetRenderer(std::unique_ptr<FieldTextRenderer> renderer);
  // The movie whose fonts the field uses (null: the node's movie); a font id of the
  // definition names the default format's font from that movie's dictionary.
  void BindMovie(MovieClip* movie);
  // Largest ascent and descent of the line's formats, the last format's leading (else the
  // paragraph's), cached until the layout is dropped. Outside the field: zeros.
  LineMetrics GetLineMetrics(s32 line);
  // The line's paragraph format, offsets, margins and run table (built when missing); false
  // when the line does not exist or its table cannot be made.
  bool MeasureLine(s32 line, LineLayout& out);
  // The pen x after the cells [from, to) of the line from its start (not aligned unless
  // align is set; a final line break is not measured); relative to the text rectangle.
  s32 MeasureLineSpan(s32 line, s32 from, s32 to, bool align);
  // The x of an offset; lineEnd (when given) receives the line's end without its trailing
  // white space (with it when trailing is set). raw: no alignment.
  s32 GetCharX(s32 line, s32 offset, s32* lineEnd = nullptr, bool raw = false, bool trailing = false);
  // The first offset of the line whose x is at or beyond x (up to the end before a final
  // line break).
  s32 HitTestLine(s32 line, s32 x, bool raw = false);
  // The cells a line is drawn with (a right-to-left line's shaped, reordered copy, drawn from
  // the right edge), or null when the line cannot be measured.
  const std::vector<TextCell>* DrawnCells(s32 line);
  // Wraps from the first line to the end of its paragraph (joining following lines that do
  // not end a paragraph); estimate is a character advance for the first guess (0 none).
  // Answers the last line handled.
  s32 WrapLines(s32 first, s32 estimate);
  // Wraps every paragraph from the first line until fewer than leave lines remain.
  void Relayout(s32 first, s32 leave = 0);
  s32 GetTextWidth();
  s32 GetTextHeight();
  s32 GetMaxScroll();
  s32 GetVisibleLineCount();
  s32 GetMaxHScroll();
  // Auto size: 0 none, 1 left, 2 center, 3 right (values outside clamped).
  void SetAutoSize(s32 mode);
  s32 AutoSize() const { return m_AutoSize; }
  // Pixels between characters, last set by HTML; the runs measure and draw with it where
  // their format has no spacing of its own.
  void SetLetterSpacing(s32 pixels) { m_LetterSpacing = pixels; }
  s32 LetterSpacing() const { return m_LetterSpacing; }
  // With an auto-size mode: the box fitted to the text (grown by two pixels on each side),
  // the scrolls reset; answers the box.
  Rect ApplyAutoSize();
  // A new text rectangle and size: when they changed, everything is wrapped again and the
  // scrolls clamped.
  void SetBounds(const Rect& textRect, s32 width, s32 height);
  // Scales from the node's world matrix, the text rectangle from the box inset by two
  // pixels; the renderer's binding follows.
  void UpdateTransform();
  f32 GetPixelScale() const { return static_cast<f32>(std::max(m_XScale, m_YScale)) / 65536.0f; }
  const Rect& TextRect() const { return m_TextRect; }
  // Drops every format's metrics and every line's run table and metrics.
  void InvalidateLayout();
  // May a line break after the character at position (false outside the text).
  bool CanBreakAt(s32 position) const;
  // A line break, a break opportunity, a space or a hyphen at position.
  bool IsWordBoundary(s32 position) const;
  // The language code of a character format's font (movie fonts carry none: 0).
  u32 GetFontLanguage(s32 charFormat) const;

  // ---- selection, scrolling and pointer handling (textselection.cpp) ----
  // Script values: scroll = GetScroll() + 1, maxscroll = GetMaxScroll() + 1, bottomScroll =
  // BottomScroll(), hscroll = HScroll() / 20, maxhscroll = GetMaxHScroll() / 20 pixels.
  enum PointerKind : u32 { kPress = 0, kMove = 1, kRelease = 2, kIgnored = 3, kDoubleClick = 4, kDragStep = 5 };
  static constexpr u32 kFlagNotSelectable = 0x1000;
  static constexpr u32 kFlagPassword = 0x0010;
  static constexpr u32 kFlagScriptHScroll = 0x80000;
  s32 GetScroll() const { return m_Scroll; }
  s32 BottomScroll() { return m_Scroll + GetVisibleLineCount(); }
  s32 HScroll() const { return m_HScroll; }
  void GetSelection(s32& start, s32& end) const {
    start = std::min(m_Anchor, m_Caret);
    end = std::max(m_Anchor, m_Caret);
  }
  // 0 stays 0, else clamped to [0, GetMaxScroll()].
  void SetScroll(s32 line);
  // 0 for 0, for word-wrap and not-selectable fields (unless a script set hscroll), else
  // clamped to [0, GetMaxHScroll()].
  void SetHScroll(s32 twips);
  void ScrollToCaret();
  // The line and offset under a point of the field (twips, field coordinates).
  void PointToPosition(s32 x, s32 y, s32& line, s32& offset);
  // A pointer event at now (player clock, milliseconds): a press at the last point within
  // 250 ms of the last press is a double click that selects the word at the caret; press,
  // drag and release select; a release on a link opens it.
  void OnPointer(s32 x, s32 y, u32 kind, s32 now);
  // Once per frame while selecting outside the text rectangle: one line or one horizontal
  // step every 100 ms, the selection following the pointer.
  void DragScroll(s32 now);
  bool Selecting() const { return m_Selecting; }
  // The link URL under a point, its target in target (empty for none); null without one.
  const char* LinkAt(s32 x, s32 y, std::string& target);
  // A getURL request through the player's URL requests from the field's clip ("_self" for
  // no target); false when the player refused it or the field has no node.
  bool OpenLink(const char* url, const char* target);
  // Stores scroll, maxscroll, hscroll and maxhscroll when they changed since the last report
  // and, unless one is pending (until the next drawing), queues the clip's onScroller event;
  // true when something changed. Only for a field whose node has its script object.
  bool NotifyScroll();
  bool ScrollNotificationPending() const { return m_ScrollPending; }
  void ClearScrollNotification() { m_ScrollPending = false; }

  // ---- drawing (textdraw.cpp) ----
  // What the render traversal hands a field: the host that makes its render resource, the
  // clip (empty: none) and, for host-font fields, the surface host drawing goes to.
  struct DrawContext {
    MovieHost* host = nullptr;
    Rect clip;
    BitmapSurface* surface = nullptr;
    // The render cache the field's host resource is kept in between drawings (null: the
    // resource is given back at the end of the drawing).
    RenderCache* cache = nullptr;
  };
  // How the host resource was made: 0 none, 1 with a fixed-size host font or without a host
  // font, 2 with a scalable host font (pens and clips snapped to whole device pixels).
  enum RenderStates : u8 { kRenderNone = 0, kRenderFixed = 1, kRenderScalable = 2 };
  // Background and border, then the visible lines from the first visible one segment by
  // segment (selection bands, underlines, bullets); the old render resource is released and
  // a new one asked of the host at the pixel scale. False when the field cannot be drawn.
  bool Draw(const DrawContext& context, const Rect* clip);
  // A copy of the cells with every code '*'.
  static std::vector<TextCell> MaskCells(const TextCell* cells, s32 count);
  // The render lists are freed and the host render resource goes back to the host; render
  // state 0.
  void ReleaseRender();
  // The resource goes: evicted from the render cache when the field is in it, else given
  // back directly.
  void FreeRenderData();
  u8 RenderState() const { return m_RenderState; }
  // The field's entry in the render cache of its last drawing (null before one with a cache).
  RenderCacheEntry* CacheEntry() const { return m_CacheEntry; }
  // The render lists of the last drawing of a field with outlines (device units): glyph,
  // box and underline edges with their solid fills, and stroked border edges with theirs.
  // They live until the next drawing or release; the traversal draws them.
  Edge* GlyphEdges() const { return m_GlyphEdges; }
  SpanFill* GlyphFills() const { return m_GlyphFills; }
  Edge* LineEdges() const { return m_LineEdges; }
  SpanFill* LineFills() const { return m_LineFills; }
  // Moves the render lists' edges with the node (moved-only shifting).
  void TranslateRenderLists(s32 dx, s32 dy);
  bool Overflowed() const { return m_Overflow; }
  u32 LinesDrawn() const { return m_LinesDrawn; }
  u32 BorderColour() const { return m_BorderColour; }
  u32 BackgroundColour() const { return m_BackgroundColour; }
  void SetBorderColour(u32 rgba) { m_BorderColour = rgba; }
  void SetBackgroundColour(u32 rgba) { m_BackgroundColour = rgba; }

 private:
  HtmlFieldState& Html();
  // Right-to-left lines: a drawn cell's first logical cell in the line, the logical cells it
  // shows (2 for a lam-alef ligature) and whether it lies in a reversed left-to-right stretch.
  struct VisualCell {
    s32 source = 0;
    u8 span = 1;
    bool reversed = false;
  };
  struct Line {
    std::vector<TextCell> cells;  // logical order, as typed and exported
    std::vector<TextRun> runs;
    // Right-to-left fields: the cells shaped and reordered, in drawing order from the right
    // edge (built with the run table, which then measures them).
    std::vector<TextCell> visual;
    std::vector<VisualCell> visualMap;
    bool runsBuilt = false;
    bool measured = false;
    LineMetrics metrics;
  };
  // ---- right-to-left lines (textrtl.cpp) ----
  bool RightToLeft() const { return m_Direction == 1; }
  // The line's shaped cells (Arabic letters in their contextual forms, lam-alef joined) with
  // their logical sources, then ReorderRuns.
  void ShapeRightToLeft(Line& line) const;
  // Each left-to-right stretch of the shaped cells reversed in place, trailing spaces and line
  // breaks kept at the end.
  static void ReorderRuns(Line& line);
  // The advance before each drawn cell (count + 1 edges, content only) and the x the line is
  // drawn leftwards from (aligned unless raw); false when the line cannot be measured.
  bool VisualEdges(s32 index, bool raw, std::vector<s32>& edges, s32& right, s32& used);
  s32 GetCharXRightToLeft(s32 index, s32 offset, s32* lineEnd, bool raw);
  s32 HitTestRightToLeft(s32 index, s32 x, bool raw);
  // The host resource alone goes back to the host (render state 0); the render lists stay.
  void ReleaseHostResource();
  // The render state a segment's font gives: 2 for a scalable host font, 1 for another.
  void NoteRunFont();
  // A run through the renderer; in render state 2 its pen and clip on whole device pixels.
  void DrawSegment(const Rect& clip, s32 x, s32 y, const TextCell* cells, u32 count, u32 colour, u8 direction);
  // One right-to-left line's segments, selection bands and underlines (textdraw.cpp).
  void DrawRightToLeft(s32 index, const Rect& textClip, s32 top, s32 height, s32 baseline, s32 lineStart,
                       s32 selectStart, s32 selectEnd);
  // ---- layout helpers (textlayout.cpp) ----
  // Selects a character format into the renderer (kept while the same one is selected).
  CharFormat* SelectFormat(s32 index);
  // The pen after the cells [from, to) starting at pen (absolute twips); tabs move it to
  // their stops.
  // position: the text position of cells[0] when images may sit among them (-1: none), so
  // that an inline image's cell advances by its area's width.
  s32 AdvancePen(const TextCell* cells, s32 from, s32 to, s32 pen, s32 position = -1);
  // A line's margins widened by the floating images' margins reserved for it.
  void ApplyImageMargins(s32 line, s32& left, s32& right) const;
  LineMetrics CellMetrics(const std::vector<TextCell>& cells);
  const ParaFormat& ParaOf(const TextCell* cells, s32 count) const;
  // Block indent, first-line indent and bullet indent.
  s32 LeftOffset(const ParaFormat& para, bool paragraphStart) const;
  bool StartsParagraph(s32 line) const;
  // How many of the cells (the rest of a paragraph, ending with its break or the text) go on
  // one line between the paragraph's margins.
  s32 FitLine(const TextCell* cells, s32 count, bool paragraphStart, s32 estimate, s32 lineIndex, s32 position);
  // The last line the extents count (a final empty line of a read-only field is not).
  s32 LastCountedLine() const;
  void OpenPass();
  void ClosePass();
  void MakeCells(const u16* text, s32 count, s32 charFormat, s32 paraFormat, bool filter, bool image,
                 std::vector<TextCell>& out) const;
  // The text as one run of cells, the lines emptied; SetCells splits a run into lines after
  // each break and sets the length.
  std::vector<TextCell> TakeCells();
  void SetCells(const std::vector<TextCell>& all);
  void SyncText();
  bool HasGlyph(u16 code) const { return !m_GlyphQuery || m_GlyphQuery(code, m_GlyphUser); }

  std::vector<Line> m_Lines;
  std::vector<std::unique_ptr<CharFormat>> m_CharFormats;
  // Table indices by format hash, so that a lookup compares only formats that hash alike;
  // rebuilt on the next lookup after table formats were changed in place.
  struct CharFormatIndex;
  std::unique_ptr<CharFormatIndex> m_CharIndex;
  void DropCharFormatIndex();
  std::vector<std::unique_ptr<ParaFormat>> m_ParaFormats;
  std::unique_ptr<CharFormat> m_DefaultChar;
  std::unique_ptr<ParaFormat> m_DefaultPara;
  GlyphQuery m_GlyphQuery = nullptr;
  void* m_GlyphUser = nullptr;
  s32 m_Length = 0;
  s32 m_Caret = 0;
  s32 m_Anchor = 0;
  s32 m_MaxChars = 0;
  u32 m_Flags = 0;
  s32 m_AutoSize = 0;
  s32 m_LetterSpacing = 0;
  u16 m_FontId = 0;
  std::string m_InitialText;
  std::unique_ptr<HtmlFieldState> m_HtmlState;

  DisplayObject* m_Object;
  Rect m_Bounds;
  std::string m_Text;
  std::string m_Variable;
  s32 m_VariableStamp = -1;
  bool m_Watched = false;
  u32 m_ChildRemovals = 0;
  bool m_LayoutDirty = true;
  bool m_Html = false;
  bool m_ReadOnly = false;
  s32 m_Scroll = 0;  // the first visible line
  // ---- layout, drawing and selection state ----
  std::unique_ptr<FieldTextRenderer> m_Renderer;
  MovieClip* m_Movie = nullptr;
  BitmapSurface* m_PassSurface = nullptr;
  s32 m_SelectedFormat = -1;
  Rect m_TextRect = Rect{kEmptyCoord, kEmptyCoord, kEmptyCoord, kEmptyCoord};
  s32 m_Width = -1;
  s32 m_Height = -1;
  s32 m_XScale = 0x10000;
  s32 m_YScale = 0x10000;
  bool m_WrapCopy = false;
  s32 m_HScroll = 0;
  u32 m_BorderColour = 0xFF000000u;      // opaque black
  u32 m_BackgroundColour = 0xFFFFFFFFu;  // opaque white
  friend class DisplayObject;  // DrawHostText draws the resource
  HostTextRenderer* m_RenderResource = nullptr;
  MovieHost* m_RenderHost = nullptr;
  RenderCacheEntry* m_CacheEntry = nullptr;  // owned
  Edge* m_GlyphEdges = nullptr;
  SpanFill* m_GlyphFills = nullptr;
  Edge* m_LineEdges = nullptr;
  SpanFill* m_LineFills = nullptr;
  u8 m_RenderState = kRenderNone;
  bool m_Overflow = false;
  u32 m_LinesDrawn = 0;
  s32 m_PointerX = 0;
  s32 m_PointerY = 0;
  s32 m_LastClick = 0;
  bool m_Clicked = false;  // a press was seen (the click time is valid)
  s32 m_LastDragScroll = 0;
  bool m_Selecting = false;
  bool m_ClickInProgress = false;
  bool m_ScrollPending = false;
  s32 m_Reported[4] = {-1, -1, -1, -1};  // scroll, maxscroll, hscroll, maxhscroll
  bool m_MouseWheel = true;
  u32 m_Restriction = 0;
  u8 m_Direction = 0;
};

template <class Visit>
void TextField::VisitCells(s32 from, s32 to, Visit visit) {
  if (from < 0) from = 0;
  if (to > m_Length) to = m_Length;
  s32 position = 0;
  // The cells are reached in a generic lambda: TextCell is only declared here, and its
  // vectors are used once the template is instantiated.
  auto visitLine = [&](auto& line) {
    const s32 size = static_cast<s32>(line.cells.size());
    if (position + size > from && position < to) {
      const s32 first = from > position ? from - position : 0;
      const s32 last = to - position < size ? to - position : size;
      for (s32 i = first; i < last; ++i) visit(line.cells[static_cast<size_t>(i)]);
    }
    position += size;
    return position < to;
  };
  for (Line& line : m_Lines)
    if (!visitLine(line)) break;
}

// The render data of every visible object below root under its world matrix.
void BuildTreeRenderData(DisplayObject& root, RenderDataCounts& counts);

}  // namespace Wisp
