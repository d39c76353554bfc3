/*
 * Loads a file as 8-bit text and turns such text into a tree of nodes. LoadFile only fills a
 * string, feeding the file piece by piece through a decoder that finds the encoding and holds back
 * characters cut between pieces; the string is then given to Parse. Parse first splits the text
 * into tokens, which are offsets into it, and then builds the nodes by recursive descent with one
 * shared cursor. The text pointer, tokens and cursor are valid only while Parse runs. Nodes are
 * collected under a temporary root, so a failed parse leaves the document empty.
 */
#include "keel/serialization/xmlreader.h"

#include <cstring>

#include "keel/core/assert.h"
#include "keel/device/devicemanager.h"
#include "keel/core/memalloc.h"
#include "keel/string/convertutf.h"

namespace Keel {

namespace {
constexpr const char* kXmlReaderFile = "src\\xml\\xmlreader";

// The range 'A' to 'z' also takes in the six characters between 'Z' and 'a', '_' among them, so a
// name may begin with an underscore.
bool IsNameStart(char c) { return (c >= 'A' && c <= 'z') || c == ':'; }
bool IsNameChar(char c) { return (c >= 'A' && c <= 'z') || (c >= '0' && c <= '9') || c == ':' || c == '-' || c == '_'; }
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

struct EntityText {
  char c;
  const char* text;
};
constexpr EntityText kEntities[] = {{'"', "&quot;"}, {'&', "&amp;"}, {'\'', "&apos;"}, {'<', "&lt;"}, {'>', "&gt;"}};
}  // namespace

// ---- Text decoding -------------------------------------------------------------

XmlTextDecoder::XmlTextDecoder(String& output, MemInterface* allocator)
    : m_Output(output), m_Allocator(allocator ? allocator : DefaultAllocator()) {}

XmlTextDecoder::~XmlTextDecoder() {
  if (m_Work) MemFree(MEM_TAG_FREE, m_Work, m_Allocator);
  if (m_Join) MemFree(MEM_TAG_FREE, m_Join, m_Allocator);
}

// Takes the text in pieces of any size; Finish must follow the last one, or bytes still held back
// are lost. After a failed allocation further pieces are ignored.
void XmlTextDecoder::Feed(const u8* bytes, u32 size) {
  if (size == 0 || m_Failed) return;
  if (m_CarryCount) {
    // A character cut by the last piece: join it to this one.
    const u32 total = m_CarryCount + size;
    // The join buffer only grows and is reused. Its old content is not needed, so it is freed
    // before the larger block is requested.
    if (total > m_JoinSize) {
      if (m_Join) MemFree(MEM_TAG_FREE, m_Join, m_Allocator);
      m_Join = static_cast<u8*>(MemAllocate(MEM_TAG_ALLOC, total, 4, m_Allocator));
      m_JoinSize = m_Join ? total : 0;
      if (!m_Join) {
        m_Failed = true;
        return;
      }
    }
    std::memcpy(m_Join, m_Carry, m_CarryCount);
    std::memcpy(m_Join + m_CarryCount, bytes, size);
    bytes = m_Join;
    size = total;
    // Cleared here because the code below sets the carry anew from the end of the joined piece.
    m_CarryCount = 0;
  }
  if (m_Encoding < 0) {
    if (size < 4) {
      // Too little to tell a byte-order mark: wait for more.
      std::memcpy(m_Carry, bytes, size);
      m_CarryCount = size;
      return;
    }
    u32 mark = 0;
    m_Encoding = DetectEncoding(bytes, size, &mark);
    // The mark is not part of the text and must not reach the converter.
    bytes += mark;
    size -= mark;
  }
  // Keep back the bytes of a character that the piece cuts.
  u32 keep = 0;
  if (m_Encoding == ENCODING_UTF16LE || m_Encoding == ENCODING_UTF16BE) {
    // An odd byte is half a unit. With 7 bytes, 1 is kept and the last whole unit is at bytes 4
    // and 5; if that is a high surrogate, it waits for its partner too and 3 bytes are kept.
    keep = size & 1;
    if (size >= 2 + keep) {
      const u8* last = bytes + size - keep - 2;
      const u16 unit = m_Encoding == ENCODING_UTF16LE ? static_cast<u16>(last[0] | (last[1] << 8))
                                                      : static_cast<u16>((last[0] << 8) | last[1]);
      if (unit >= 0xD800 && unit <= 0xDBFF) keep += 2;
    }
  } else if (m_Encoding == ENCODING_UTF32LE || m_Encoding == ENCODING_UTF32BE) {
    keep = size & 3;
  } else if (m_Encoding == ENCODING_UTF8) {
    // Look back over at most three bytes for a lead byte whose sequence runs past the end.
    for (u32 back = 1; back <= 3 && back <= size; ++back) {
      const u8 b = bytes[size - back];
      // Continuation bytes are passed over to reach their lead byte. For a piece ending in E2 82,
      // back = 2 finds E2, which needs 3 bytes, so 2 are kept. Three bytes back are enough: a lead
      // byte four back has its whole sequence.
      if ((b & 0xC0) == 0x80) continue;
      const u32 need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
      if (need > back) keep = back;
      break;
    }
  }
  if (keep) {
    std::memcpy(m_Carry, bytes + size - keep, keep);
    m_CarryCount = keep;
    size -= keep;
  }
  Convert(bytes, size);
}

void XmlTextDecoder::Finish() {
  if (m_CarryCount == 0 || m_Failed) return;
  const u32 count = m_CarryCount;
  // Cleared first, so a second call does nothing.
  m_CarryCount = 0;
  if (m_Encoding < 0) {
    // A text shorter than a byte-order mark is 8-bit text.
    m_Encoding = ENCODING_NONE;
  }
  // Whatever is held back is at most 3 bytes, one odd byte plus a surrogate unit in the UTF-16
  // case, and goes to the converter although its character is incomplete.
  u8 rest[4];
  std::memcpy(rest, m_Carry, count);
  Convert(rest, count);
}

void XmlTextDecoder::Convert(const u8* bytes, u32 size) {
  if (size == 0) return;
  if (m_Encoding == ENCODING_NONE) {
    m_Output.Append(reinterpret_cast<const char*>(bytes), size);
    return;
  }
  // UTF-16 units may grow to three UTF-8 bytes before they are narrowed: room for
  // twice the piece, so that nothing of it is dropped.
  const u32 need = size * 2 + 4;
  // The work buffer is kept between pieces and only grows. As an example of the size, 100 bytes of
  // UTF-16 are 50 units, which need up to 150 bytes as UTF-8 and get 204.
  if (need > m_WorkSize) {
    if (m_Work) MemFree(MEM_TAG_FREE, m_Work, m_Allocator);
    m_Work = static_cast<u8*>(MemAllocate(MEM_TAG_ALLOC, need, 4, m_Allocator));
    m_WorkSize = m_Work ? need : 0;
    if (!m_Work) {
      m_Failed = true;
      return;
    }
  }
  // Big-endian units are swapped in a copy: the caller's piece stays as it is.
  const void* source = bytes;
  u8* swapped = nullptr;
  if (m_Encoding == ENCODING_UTF16BE || m_Encoding == ENCODING_UTF32BE) {
    swapped = static_cast<u8*>(MemAllocate(MEM_TAG_ALLOC, size, 4, m_Allocator));
    if (!swapped) {
      m_Failed = true;
      return;
    }
    std::memcpy(swapped, bytes, size);
    SwapToNative(swapped, size, m_Encoding);
    source = swapped;
  } else if (reinterpret_cast<uptr>(bytes) & 3) {
    // The converters read whole units: give them an aligned copy.
    swapped = static_cast<u8*>(MemAllocate(MEM_TAG_ALLOC, size, 4, m_Allocator));
    if (!swapped) {
      m_Failed = true;
      return;
    }
    std::memcpy(swapped, bytes, size);
    source = swapped;
  }
  TextConversionRequest request{source, size, m_Encoding, m_Work, m_WorkSize};
  const u32 length = ConvertToNarrow(request);
  m_Output.Append(reinterpret_cast<const char*>(m_Work), length);
  // Holds either the byte-swapped or the aligned copy, and is null when the piece was converted in
  // place.
  if (swapped) MemFree(MEM_TAG_FREE, swapped, m_Allocator);
}

// ---- Document -------------------------------------------------------------------

XmlReader::XmlReader(MemInterface* allocator) : XmlNode(allocator), m_Entities(m_Allocator) {
  for (const EntityText& e : kEntities) m_Entities.Insert(static_cast<u8>(e.c), e.text);
  // Copies the map into a flat array with the lengths worked out once, because ReferenceAt runs
  // for every '&' in the text. The array keeps only the pointers, which lead to string literals.
  for (MapBase::Node* n = m_Entities.Begin(); n != m_Entities.End() && m_ReplacementCount < kMaxReplacements;
       n = m_Entities.Next(n)) {
    const char* entity = Map<const char*>::Value(n);
    m_Replacements[m_ReplacementCount++] = Replacement{entity, Str::Length(entity), static_cast<char>(n->key)};
  }
}

XmlReader::~XmlReader() { FreeTokens(); }

// With strict set, a name holding a forbidden character gives null instead of a node. The caller
// owns the result until AddChild accepts it.
XmlNode* XmlReader::CreateElement(const char* name, u32 length, bool strict) {
  XmlNode* node = Create(m_Allocator);
  if (!node) return nullptr;
  if (!node->SetName(name, length) && strict) {
    Destroy(node);
    return nullptr;
  }
  node->SetType(TYPE_ELEMENT);
  return node;
}

XmlNode* XmlReader::CreateSpecial(const char* text, u32 length) {
  XmlNode* node = Create(m_Allocator);
  if (!node) return nullptr;
  // The result is ignored on purpose: comment and DOCTYPE text may hold characters that an element
  // name may not.
  node->SetName(text, length);
  node->SetType(TYPE_SPECIAL);
  return node;
}

const XmlReader::Replacement* XmlReader::ReferenceAt(const char* text, u32 remaining) const {
  for (u32 k = 0; k < m_ReplacementCount; ++k) {
    const Replacement& r = m_Replacements[k];
    // The length is tested first, so neither text[1] nor the comparison reads past the end; "&am"
    // at the end of a text matches nothing.
    if (r.length <= remaining && text[1] == r.text[1] && std::memcmp(text, r.text, r.length) == 0) return &r;
  }
  return nullptr;
}

// Runs twice over the same text: with a null out it only counts, then it writes, so both passes
// must take the same steps. An '&' that starts no known reference is copied as it is. Replaced
// text is not looked at again: "&amp;lt;" becomes "&lt;", not '<'. No terminator is written.
u32 XmlReader::ReplaceInto(const char* text, u32 length, char* out) const {
  const char* end = text + length;
  u32 written = 0;
  while (text < end) {
    const char* amp = static_cast<const char*>(std::memchr(text, '&', static_cast<size_t>(end - text)));
    const u32 run = static_cast<u32>((amp ? amp : end) - text);
    if (out) std::memcpy(out + written, text, run);
    written += run;
    if (!amp) break;
    const Replacement* r = ReferenceAt(amp, static_cast<u32>(end - amp));
    if (out) out[written] = r ? r->c : '&';
    ++written;
    text = amp + (r ? r->length : 1);
  }
  return written;
}

String XmlReader::ReplaceEntities(const char* text, u32 length) const {
  // Counted first, then written once into the result's own buffer: no second block
  // as large as the text, and the work stays linear in the text.
  if (length == 0 || !std::memchr(text, '&', length)) return String(text, length);
  const u32 resultLength = ReplaceInto(text, length, nullptr);
  String result;
  result.Resize(resultLength, 0);
  // A result that could not be made large enough is given up here, since the second pass would
  // write beyond it.
  if (result.Length() != resultLength) return String();
  // The buffer was just made for this string alone: nothing shares it.
  ReplaceInto(text, length, const_cast<char*>(result.CStr()));
  return result;
}

void XmlReader::FreeTokens() {
  if (m_Tokens) MemFree(MEM_TAG_FREE, m_Tokens, m_Allocator);
  m_Tokens = nullptr;
  m_TokenCount = m_TokenCapacity = 0;
}

bool XmlReader::AddToken(u32 kind, u32 start, u32 length) {
  if (m_TokenCount == m_TokenCapacity) {
    // Grows by half its capacity (at least to the size needed).
    u32 capacity = m_TokenCapacity + m_TokenCapacity / 2;
    // From empty the capacity goes to 16, then 24, then 36.
    if (capacity < m_TokenCount + 1) capacity = m_TokenCount + 16;
    // Keeps the byte count below from overflowing 32 bits.
    if (capacity > 0xFFFFFFFFu / sizeof(Token)) return false;
    Token* grown = static_cast<Token*>(MemAllocate(MEM_TAG_ALLOC, capacity * static_cast<u32>(sizeof(Token)), 4,
                                                   m_Allocator));
    // The old array is still in place at this point, so a failure loses no tokens and FreeTokens
    // can release them.
    if (!grown) return false;
    if (m_TokenCount) std::memcpy(grown, m_Tokens, m_TokenCount * sizeof(Token));
    if (m_Tokens) MemFree(MEM_TAG_FREE, m_Tokens, m_Allocator);
    m_Tokens = grown;
    m_TokenCapacity = capacity;
  }
  m_Tokens[m_TokenCount++] = Token{kind, start, length};
  return true;
}

// A small state machine: OUTSIDE chooses between a tag and text, TAG lasts until '>', and TEXT
// takes one run up to the next '<'. For <a b="1">x</a> the tokens are open, name a, name b, text
// =, text 1, close, text x, open, text /, name a, close. Blanks before a token are skipped, so
// text loses its leading blanks but keeps the trailing ones, and blanks alone between tags make no
// token.
bool XmlReader::Tokenize() {
  enum { OUTSIDE, TAG, TEXT } state = OUTSIDE;
  const char* t = m_Text;
  const u32 n = m_TextLength;
  u32 pos = 0;
  while (true) {
    while (pos < n && IsBlank(t[pos])) ++pos;
    if (pos >= n) break;
    const char c = t[pos];
    if (state == OUTSIDE) {
      if (c == '<') {
        if (!AddToken(TOKEN_OPEN, pos, 1)) return false;
        ++pos;
        state = TAG;
      } else {
        state = TEXT;
      }
      continue;
    }
    if (state == TEXT) {
      const u32 start = pos;
      while (pos < n && t[pos] != '<' && t[pos] != 0) ++pos;
      // Text has to end at a '<'; running into the end of the input or a zero byte rejects the
      // document.
      if (pos >= n || t[pos] == 0) return false;
      if (!AddToken(TOKEN_TEXT, start, pos - start)) return false;
      state = OUTSIDE;
      continue;
    }
    // Inside a tag.
    if (IsNameStart(c)) {
      const u32 start = pos;
      while (pos < n && IsNameChar(t[pos])) ++pos;
      if (pos >= n) return false;
      if (!AddToken(TOKEN_NAME, start, pos - start)) return false;
    } else if (c == '"') {
      // Starts right behind the quote, so blanks at the beginning of a quoted value are kept,
      // unlike in text between tags.
      const u32 start = ++pos;
      while (pos < n && t[pos] != '"' && t[pos] != 0) ++pos;
      if (pos >= n || t[pos] == 0) return false;
      if (!AddToken(TOKEN_TEXT, start, pos - start)) return false;
      ++pos;
    } else if (c == '/' || c == '=') {
      if (!AddToken(TOKEN_TEXT, pos, 1)) return false;
      ++pos;
    } else if (c == '>') {
      if (!AddToken(TOKEN_CLOSE, pos, 1)) return false;
      ++pos;
      state = OUTSIDE;
    } else if (c == '?') {
      if (pos > 0 && t[pos - 1] == '<') {
        // The token begins with the '?' itself, which ReadChildren strips from the name.
        const u32 start = pos++;
        while (pos < n && IsNameChar(t[pos])) ++pos;
        if (!AddToken(TOKEN_INSTRUCTION, start, pos - start)) return false;
      } else {
        ++pos;  // "?>" ends an instruction as a plain '>'
      }
    } else if (c == '!') {
      if (n - pos >= 3 && t[pos + 1] == '-' && t[pos + 2] == '-') {
        // The first "-->" after the opening "!--"; the '>' stays for a close token.
        u32 k = pos + 3;
        while (k + 2 < n && !(t[k] == '-' && t[k + 1] == '-' && t[k + 2] == '>')) ++k;
        if (k + 2 >= n) return false;  // not closed
        // Covers "!--" through the closing "--", so it is at least 5 characters long; ReadChildren
        // relies on that when it subtracts 5.
        if (!AddToken(TOKEN_SPECIAL, pos, k + 2 - pos)) return false;
        pos = k + 2;
      } else {
        static constexpr char kDoctype[] = "!DOCTYPE";
        const u32 length = sizeof(kDoctype) - 1;
        if (n - pos < length || std::memcmp(t + pos, kDoctype, length) != 0) return false;
        u32 k = pos + length;
        while (k < n && t[k] != '>') ++k;
        if (k >= n) return false;  // not closed
        if (!AddToken(TOKEN_SPECIAL, pos, k - pos)) return false;
        pos = k;
      }
    } else {
      // Any other character inside a tag rejects the document, including a single quote around a
      // value.
      return false;
    }
  }
  return m_TokenCount > 0;
}

// '/' and '=' are stored as text tokens of length 1, so they are recognised by their character. An
// index past the last token gives false, which lets callers look ahead freely.
bool XmlReader::IsText(u32 index, char c) const {
  return index < m_TokenCount && m_Tokens[index].kind == TOKEN_TEXT && m_Tokens[index].length == 1 &&
         m_Text[m_Tokens[index].start] == c;
}

// Reads name, '=', value triples and leaves the cursor at the first token that does not fit, which
// the caller then checks for '/' or '>'. When a name occurs twice the first value stays, because
// AddAttribute refuses the second.
void XmlReader::ReadAttributes(XmlNode* node) {
  while (HasKind(m_Cursor, TOKEN_NAME)) {
    const Token& name = m_Tokens[m_Cursor];
    ++m_Cursor;
    if (!IsText(m_Cursor, '=')) return;
    ++m_Cursor;
    if (!HasKind(m_Cursor, TOKEN_TEXT)) return;
    const Token& value = m_Tokens[m_Cursor];
    ++m_Cursor;
    if (!IsValidName(m_Text + name.start, name.length)) continue;
    node->AddAttribute(String(m_Text + name.start, name.length), ReplaceEntities(m_Text + value.start, value.length));
  }
}

// Reads siblings into parent until a closing tag or the end of the tokens. On a closing tag it
// returns true with the cursor still on its '<', so that the caller can compare the name. The
// depth limit bounds the recursion and with it the stack used by nested input.
bool XmlReader::ReadChildren(XmlNode* parent, u32 depth) {
  if (depth > kMaxDepth) return false;
  while (m_Cursor < m_TokenCount) {
    const Token& token = m_Tokens[m_Cursor];
    if (token.kind == TOKEN_TEXT) {
      parent->SetValue(ReplaceEntities(m_Text + token.start, token.length));
      ++m_Cursor;
      continue;
    }
    if (token.kind != TOKEN_OPEN || m_Cursor + 1 >= m_TokenCount) return false;
    // A closing tag: the caller checks it.
    if (IsText(m_Cursor + 1, '/')) return true;
    ++m_Cursor;
    const Token& start = m_Tokens[m_Cursor];
    const char* text = m_Text + start.start;
    XmlNode* node = nullptr;
    if (start.kind == TOKEN_NAME) {
      node = CreateElement(text, start.length, true);
    } else if (start.kind == TOKEN_SPECIAL) {
      if (start.length >= 8 && std::memcmp(text, "!DOCTYPE", 8) == 0)
        node = CreateSpecial(text, start.length);
      else  // a comment: the text between "!--" and the closing "--"
        node = CreateSpecial(text + 3, start.length - 5);
    } else if (start.kind == TOKEN_INSTRUCTION) {
      // Skips the leading '?': "?xml" becomes an instruction node named "xml".
      node = CreateElement(text + 1, start.length - 1, true);
      if (node) node->SetType(TYPE_INSTRUCTION);
    } else {
      return false;
    }
    if (!node) return false;
    if (!parent->AddChild(node)) {
      // The parent did not take the node, so it is freed here. Once AddChild has succeeded, the
      // later error returns need no cleanup: the node goes with the temporary root.
      Destroy(node);
      return false;
    }
    ++m_Cursor;
    ReadAttributes(node);
    if (IsText(m_Cursor, '/')) {
      // An empty element: '<name .../>'.
      if (!HasKind(m_Cursor + 1, TOKEN_CLOSE)) return false;
      m_Cursor += 2;
      continue;
    }
    if (!HasKind(m_Cursor, TOKEN_CLOSE)) return false;
    ++m_Cursor;
    // Comments, DOCTYPE and instructions end with their '>' and have no content to descend into.
    if (node->GetType() != TYPE_ELEMENT) continue;
    if (!ReadChildren(node, depth + 1)) return false;
    if (m_Cursor >= m_TokenCount) return true;  // the document ends inside the element
    // The closing tag: '<', '/', the element's own name, '>'.
    if (!HasKind(m_Cursor, TOKEN_OPEN) || !IsText(m_Cursor + 1, '/') || !HasKind(m_Cursor + 2, TOKEN_NAME) ||
        !HasKind(m_Cursor + 3, TOKEN_CLOSE))
      return false;
    const Token& close = m_Tokens[m_Cursor + 2];
    const String& name = node->GetName();
    if (close.length != name.Length() || std::memcmp(m_Text + close.start, name.CStr(), close.length) != 0)
      return false;
    // Steps over the four tokens just checked.
    m_Cursor += 4;
  }
  return true;
}

bool XmlReader::Parse(const String& text) {
  // A tree held from an earlier parse goes first.
  DestroyChildren();
  m_Attributes.Clear();
  m_Name = String();
  m_Value = String();
  FreeTokens();
  // Tokens are offsets into this buffer, so the text must stay unchanged until Parse returns.
  m_Text = text.CStr();
  m_TextLength = text.Length();
  m_Cursor = 0;
  // The shortest accepted start is '<' followed by a name, a comment or DOCTYPE, or an
  // instruction; a document that begins with plain text is refused.
  bool ok = Tokenize() && m_TokenCount >= 2 && m_Tokens[0].kind == TOKEN_OPEN &&
            (m_Tokens[1].kind == TOKEN_NAME || m_Tokens[1].kind == TOKEN_SPECIAL ||
             m_Tokens[1].kind == TOKEN_INSTRUCTION);
  if (ok) {
    // The root has to be an element because AddChild refuses children for other types. Its empty
    // name never reaches the document.
    XmlNode* root = CreateElement("", 0, false);
    ok = root && ReadChildren(root, 0);
    if (ok) {
      // The document takes over what the temporary root read.
      TakeChildren(*root);
      m_Value = root->GetValue();
    }
    // After success the root is already empty; after a failure this frees everything read so far.
    Destroy(root);
  }
  FreeTokens();
  m_Text = nullptr;
  m_TextLength = 0;
  return ok;
}

// ---- Loading -------------------------------------------------------------------

bool XmlReader::LoadFile(const char* path, String& text, char* buffer, u32 bufferSize) {
  DeviceManager* devices = KEEL_GOBJ(DeviceManager);
  if (!KEEL_IS_LIVE(DeviceManager) || !path) return false;
  File* file = devices->OpenFile(path, READ | RANDOM);
  if (!file) return false;
  // Pieces are bufferSize - 4 bytes long, so a buffer of 4 bytes or less could hold none and is
  // replaced by an own one, which reads 16380 bytes at a time.
  const bool own = buffer == nullptr || bufferSize <= 4;
  if (own) {
    bufferSize = 0x4000;
    buffer = static_cast<char*>(MemAllocate(MEM_TAG_ALLOC, bufferSize, 4, m_Allocator));
    KEEL_ASSERT_TEXT(buffer, "buffer", "", kXmlReaderFile);
  }
  if (buffer) {
    XmlTextDecoder decoder(text, m_Allocator);
    u64 remaining = file->GetSize();
    while (remaining > 0) {
      const u32 piece = remaining < bufferSize - 4 ? static_cast<u32>(remaining) : bufferSize - 4;
      u32 count = 0;
      file->Read(buffer, piece, &count);
      // A read that delivers nothing ends the text where it stands.
      if (count == 0) break;
      decoder.Feed(reinterpret_cast<const u8*>(buffer), count);
      remaining -= count < remaining ? count : remaining;
    }
    // Must come after the last piece and before the decoder goes out of scope, so that held-back
    // bytes still reach the text.
    decoder.Finish();
    if (own) MemFree(MEM_TAG_FREE, buffer, m_Allocator);
  }
  devices->CloseFile(file);
  return true;
}

}  // namespace Keel
