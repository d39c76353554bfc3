// The player's markup tokenizer: one forward pass over UTF-8 text that hands out elements
// (start and end tags with their attributes), text, XML and document type declarations,
// CDATA sections and comments, one token at a time, and reports the first problem as a small
// negative status. It forgives what a validating parser would refuse and builds no tree; the
// XML class, the HTML text import and native 300,0 read its tokens. Character references are
// decoded once, in place; a token never reads past its own end nor the text's.
#pragma once

#include "keel/core/types.h"
#include "wisp/core/value.h"

namespace Wisp {

class Context;
class Player;

// Answers of XmlTokenizer::Next.
enum XmlStatus : s32 {
  kXmlOk = 0,
  kXmlNoToken = -1,  // nothing left (or no text): the normal end
  kXmlCdataOpen = -2,
  kXmlDeclarationOpen = -3,
  kXmlDocTypeOpen = -4,
  kXmlCommentOpen = -5,
  kXmlBadElement = -6,
  kXmlNoMemory = -7,
  kXmlValueOpen = -8,
};

// Token kinds.
enum XmlKind : u32 {
  kXmlElement = 1,      // the tag name; an end tag's keeps its "/"
  kXmlText = 3,         // character data, decoded
  kXmlDeclaration = 4,  // "<?xml" ... "?>", whole
  kXmlDocType = 5,      // "<!DOCTYPE" ... ">", whole
  kXmlCdata = 6,        // the content, verbatim
  kXmlComment = 7,      // the content, verbatim
};

// One attribute of an element; name and value are heap texts of the owner.
struct XmlAttribute {
  XmlAttribute* next;
  char* name;
  char* value;
  Context* owner;
};

// One token, reused for every token of a pass. Texts of up to 31 bytes live in the record;
// longer texts and the attributes (each record with its two texts) are carved from blocks
// of the owner's heap that the record keeps: Reset gives the carved room back and keeps the
// largest block, so a pass allocates once its largest token has been seen.
class XmlToken {
 public:
  static constexpr u32 kInlineSize = 32;

  explicit XmlToken(Context* owner) : m_Owner(owner) {}
  ~XmlToken();
  XmlToken(const XmlToken&) = delete;
  XmlToken& operator=(const XmlToken&) = delete;

  // Drops the text and every attribute; clears kind, offset, length and flag.
  void Reset();
  // Copies length bytes of source as the token's text (null for none); false on no memory.
  bool SetText(const char* source, u32 length);
  // Puts a copy of the pair at the head of the list; false on no memory.
  bool AddAttributeCopy(const char* name, u32 nameLength, const char* value, u32 valueLength, XmlAttribute*& added);
  // The first attribute in list order whose name matches without ASCII case, or null.
  const char* GetAttribute(const char* name) const;
  // True when that attribute exists and starts with a decimal integer (leading white space
  // and one sign allowed, the rest ignored).
  bool GetIntAttribute(const char* name, s32& out) const;

  Context* Owner() const { return m_Owner; }
  // The text, null when empty; writable in place (decoding only ever shortens it).
  char* Text() const { return m_Text; }
  const XmlAttribute* Attributes() const { return m_Attributes; }
  u32 Kind() const { return m_Kind; }
  u32 Offset() const { return m_Offset; }
  u32 Length() const { return m_Length; }
  bool SelfClosing() const { return m_SelfClosing != 0; }

 private:
  friend class XmlTokenizer;

  struct Block {
    Block* next;
    u32 size;  // bytes after the header
    u32 used;
  };
  // Size bytes of the kept blocks, 8-aligned; null on no memory.
  void* Carve(u32 size);

  Context* m_Owner;
  char* m_Text = nullptr;
  XmlAttribute* m_Attributes = nullptr;
  Block* m_Blocks = nullptr;
  u32 m_Kind = 0;
  u32 m_Offset = 0;
  u32 m_Length = 0;
  char m_Inline[kInlineSize] = {};
  u8 m_SelfClosing = 0;
};

class XmlTokenizer {
 public:
  explicit XmlTokenizer(Context* owner) : m_Owner(owner) {}
  ~XmlTokenizer() { Release(); }
  XmlTokenizer(const XmlTokenizer&) = delete;
  XmlTokenizer& operator=(const XmlTokenizer&) = delete;

  // Starts a pass over the text: a copy in the owner's heap with copy set (no text when the
  // copy fails), else the caller's text, which must outlive the pass. Always 0.
  s32 Init(const char* text, bool useCodePage, bool copy, bool ignoreWhite);
  // Reads the next token into the record: 0, or a status (kXmlNoToken at the end).
  s32 Next(Player* player, XmlToken& token);
  // Frees the text when the tokenizer made its own copy.
  void Release();
  // White-space runs inside text tokens collapse to one space (the HTML import's setting).
  void SetCondenseWhite(bool on) { m_CondenseWhite = on ? 1 : 0; }

  bool DecodeEntities(Player* player, char* text) const;
  // In place: each maximal run of space, tab, line feed and carriage return becomes one space.
  static void CollapseWhite(char* text);

  // Native 300,0 (text, result object, ignore white): every token as an object with "type",
  // "value", "empty" and "attrs", stored under its number; 0, the stopping status, or -7.
  static void Natives(ScriptCore* core, ScriptObject* callee, ScriptObject* self, Value* arguments, u32 count,
                      Value& result);

 private:
  // The extent of the next token from the cursor, which moves past it; false when none is left.
  bool FindToken(u32& offset, u32& length);
  s32 ParseToken(Player* player, XmlToken& token, u32 offset, u32 length);
  s32 ParseElement(Player* player, XmlToken& token, const char* p, const char* end);

  Context* m_Owner;
  const char* m_Text = nullptr;
  const char* m_Cursor = nullptr;
  const char* m_End = nullptr;
  u8 m_IgnoreWhite = 0;
  u8 m_UseCodePage = 0;
  u8 m_CondenseWhite = 0;
  u8 m_OwnsText = 0;
};

// Decodes the character references of the text in place, once, left to right: the five XML
// names, "nbsp" (the byte 0xA0), decimal "#65" and lower-case hexadecimal "#x41". A numeric
// value becomes the UTF-8 form of its low 16 bits, or with useCodePage its one or two bytes
// read through the host's code page; a value whose low 16 bits are 0 and anything unknown
// stay as written. True when a reference was decoded.
bool XmlDecodeEntities(Player* player, Context* owner, bool useCodePage, char* text);

// The name of the character in a list of entries (character byte, name, NUL) that ends
// with an empty entry, or null.
const char* FindEntityName(char character, const char* list);

// The character entities of the XML and HTML text code: a character byte, its name, a NUL;
// an empty entry ends the table.
extern const char kCharacterEntities[];

}  // namespace Wisp
