// The library's small XML parser. The reader is itself the document node: a
// successful Parse makes it hold the top-level nodes as children. It reads a
// practical subset of XML 1.0: double-quoted attribute values, the five
// predefined entity references, comments, one DOCTYPE line and processing
// instructions; no CDATA sections and no character references.
#pragma once

#include "keel/core/types.h"
#include "keel/pattern/map.h"
#include "keel/serialization/xmlnode.h"
#include "keel/string/keelbasicstring.h"

namespace Keel {

class MemInterface;

// Turns the bytes of a file, piece by piece, into the library's 8-bit text: a
// byte-order mark at the start chooses UTF-8, UTF-16 or UTF-32 (converted, with
// characters outside ISO-8859-1 as '?'); without one the bytes stand as they are.
// A character cut by the end of a piece is completed by the next piece.
class XmlTextDecoder {
 public:
  XmlTextDecoder(String& output, MemInterface* allocator);
  ~XmlTextDecoder();
  XmlTextDecoder(const XmlTextDecoder&) = delete;
  XmlTextDecoder& operator=(const XmlTextDecoder&) = delete;

  void Feed(const u8* bytes, u32 size);
  // Ends the text: an unfinished character at the end is converted as it stands.
  void Finish();
  bool Failed() const { return m_Failed; }

 private:
  void Convert(const u8* bytes, u32 size);

  String& m_Output;
  MemInterface* m_Allocator;
  s32 m_Encoding = -1;  // -1 until the first bytes arrive
  u8 m_Carry[4] = {};
  u32 m_CarryCount = 0;
  u8* m_Work = nullptr;  // conversion buffer
  u32 m_WorkSize = 0;
  u8* m_Join = nullptr;  // a carried character followed by the next piece
  u32 m_JoinSize = 0;
  bool m_Failed = false;
};

class XmlReader : public XmlNode {
 public:
  enum TokenKind : u32 { TOKEN_NAME = 1, TOKEN_OPEN = 2, TOKEN_CLOSE = 3, TOKEN_TEXT = 4, TOKEN_SPECIAL = 5,
                         TOKEN_INSTRUCTION = 6 };
  struct Token {
    u32 kind;
    u32 start;
    u32 length;
  };
  // Deeper nesting fails the parse instead of exhausting the stack.
  static constexpr u32 kMaxDepth = 256;

  // A null allocator means the library's default allocator.
  explicit XmlReader(MemInterface* allocator = nullptr);
  ~XmlReader() override;

  // Reads the whole file into text (a caller buffer, or 16 KiB of its own); false
  // only when the file cannot be opened.
  bool LoadFile(const char* path, String& text, char* buffer, u32 bufferSize);
  // Parses the text; on success the document holds the tree, on failure no tree.
  bool Parse(const String& text);

  // A new element, or null when strict and the name is not valid.
  XmlNode* CreateElement(const char* name, u32 length, bool strict);
  XmlNode* CreateElement(const char* name, bool strict) { return CreateElement(name, Str::Length(name), strict); }
  // A new comment or DOCTYPE node named by the text (not validated).
  XmlNode* CreateSpecial(const char* text, u32 length);

  // Replaces the five predefined entity references in one left-to-right pass.
  String ReplaceEntities(const char* text, u32 length) const;

 private:
  struct Replacement {
    const char* text;
    u32 length;
    char c;
  };
  static constexpr u32 kMaxReplacements = 8;

  // The entity reference that starts at text (a '&'), or null.
  const Replacement* ReferenceAt(const char* text, u32 remaining) const;
  // Writes the text with its references replaced to out (nothing when out is null);
  // returns the length of the result.
  u32 ReplaceInto(const char* text, u32 length, char* out) const;
  bool Tokenize();
  bool AddToken(u32 kind, u32 start, u32 length);
  bool ReadChildren(XmlNode* parent, u32 depth);
  void ReadAttributes(XmlNode* node);
  bool IsText(u32 index, char c) const;
  bool HasKind(u32 index, u32 kind) const { return index < m_TokenCount && m_Tokens[index].kind == kind; }
  void FreeTokens();

  const char* m_Text = nullptr;
  u32 m_TextLength = 0;
  Token* m_Tokens = nullptr;
  u32 m_TokenCount = 0;
  u32 m_TokenCapacity = 0;
  u32 m_Cursor = 0;
  Map<const char*> m_Entities;  // character -> entity text
  // The table's entries in its order, with their lengths, for matching.
  Replacement m_Replacements[kMaxReplacements] = {};
  u32 m_ReplacementCount = 0;
};

}  // namespace Keel
