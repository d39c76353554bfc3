/*
 * Cuts XML text into tokens one at a time and turns character references into text. After Init,
 * each Next call lets FindToken measure the next token leniently and move the cursor past it;
 * ParseToken then checks that range strictly and copies it into an XmlToken. Decoding and white
 * space collapsing work in place on those copies, so the source text is not altered. A token's
 * strings live in its inline buffer or its blocks and last until its next Reset, which ParseToken
 * performs first. The native at the end runs this loop and builds one script object per token.
 */
#include "wisp/text/xmltokenizer.h"

#include <cstdio>
#include <cstring>

#include "wisp/core/url.h"
#include "wisp/runtime/encodings.h"
#include "wisp/runtime/memory.h"
#include "wisp/runtime/textnumbers.h"
#include "wisp/script/librarynatives.h"
#include "wisp/script/player.h"

namespace Wisp {

// Each entry is the character, its name and a NUL. The literal's own terminator adds an empty
// entry after the last one, and that is where FindEntityName stops.
const char kCharacterEntities[] = "&amp\0\"quot\0'apos\0<lt\0>gt\0\xA0nbsp\0";

namespace {

bool IsWhite(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Whether [p, end) starts with the prefix, ignoring ASCII case.
bool HasPrefix(const char* p, const char* end, const char* prefix) {
  const size_t n = std::strlen(prefix);
  // Needs p <= end: a negative distance would turn into a huge size and pass this test.
  if (static_cast<size_t>(end - p) < n) return false;
  for (size_t i = 0; i < n; ++i) {
    char a = p[i], b = prefix[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a + 32);
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b + 32);
    if (a != b) return false;
  }
  return true;
}

// The first occurrence of the delimiter in [p, end), or null.
const char* Find(const char* p, const char* end, const char* delimiter) {
  const size_t n = std::strlen(delimiter);
  for (; static_cast<size_t>(end - p) >= n; ++p)
    if (std::memcmp(p, delimiter, n) == 0) return p;
  return nullptr;
}

// Past the first occurrence of the delimiter in [p, end), or end.
const char* After(const char* p, const char* end, const char* delimiter) {
  // An unclosed construct takes the rest of the text, so FindToken still moves on and ParseToken
  // reports it as open.
  const char* at = Find(p, end, delimiter);
  return at ? at + std::strlen(delimiter) : end;
}

// A decimal integer after optional white space and one sign; wraps at 32 bits (only the
// low 16 bits of a reference count). False without a digit.
bool ReadDecimal(const char* p, const char* end, u32& out) {
  while (p < end && IsWhite(*p)) ++p;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  u32 value = 0;
  bool any = false;
  // Stops at the first other character without complaint, so "65abc" reads as 65.
  for (; p < end && *p >= '0' && *p <= '9'; ++p, any = true) value = value * 10 + static_cast<u32>(*p - '0');
  out = negative ? 0u - value : value;
  return any;
}

// Takes no sign or white space, and sets out to 0 when there is no digit.
bool ReadHex(const char* p, const char* end, u32& out) {
  u32 value = 0;
  bool any = false;
  for (int digit; p < end && (digit = HexDigitValue(static_cast<unsigned char>(*p))) >= 0; ++p, any = true)
    value = (value << 4) | static_cast<u32>(digit);
  out = value;
  return any;
}

// The bytes a reference named [name, end) stands for, at most room of them; 0 when it is
// not one (or what it stands for would not fit).
u32 DecodeReference(Player* player, Context* owner, bool useCodePage, const char* name, const char* end, char* out,
                    u32 room) {
  static constexpr struct {
    const char* name;
    char byte;
  } kNamed[] = {{"amp", '&'}, {"apos", '\''}, {"quot", '"'}, {"lt", '<'}, {"gt", '>'}, {"nbsp", '\xA0'}};
  // Names must match in full and in case: "am" and "AMP" are both left alone.
  const size_t length = static_cast<size_t>(end - name);
  for (const auto& named : kNamed)
    if (std::strlen(named.name) == length && std::memcmp(named.name, name, length) == 0) {
      out[0] = named.byte;
      return 1;
    }
  if (length == 0 || name[0] != '#') return 0;
  u32 value = 0;
  // Decimal goes first. For "#x41" it fails at the x, leaving value 0, and the hex reading then
  // gives 0x41. The length test demands at least one character after "#x".
  if (!ReadDecimal(name + 1, end, value) && !(length >= 3 && name[1] == 'x' && ReadHex(name + 2, end, value)))
    return 0;
  const char16_t unit = static_cast<char16_t>(value & 0xFFFF);
  // A NUL would end the text there.
  if (unit == 0) return 0;
  if (!useCodePage) return EncodeUtf8Char(unit, reinterpret_cast<u8*>(out), reinterpret_cast<u8*>(out) + room);
  // Zero-filled so that one or two bytes are always followed by a NUL. The high byte goes first:
  // 0x8140 becomes 0x81, 0x40.
  char bytes[3] = {};
  if (unit < 256) {
    bytes[0] = static_cast<char>(unit);
  } else {
    bytes[0] = static_cast<char>(unit >> 8);
    bytes[1] = static_cast<char>(unit & 0xFF);
  }
  char* converted = FromCodepageText(owner, player, bytes);
  const size_t n = converted ? std::strlen(converted) : 0;
  // All or nothing: a conversion that is empty or longer than room counts as no reference, and the
  // caller keeps the source characters.
  const u32 written = n && n <= room ? static_cast<u32>(n) : 0;
  if (written) std::memcpy(out, converted, written);
  MemFree(converted);
  return written;
}

// Past the first ">" after the "<" at p that is not inside a quoted run, or end.
const char* EndOfTag(const char* p, const char* end) {
  // Holds the quote character that opened the current run, so the other kind is plain text inside
  // it. In <a b="x>y"> the first ">" is skipped and the second ends the tag.
  char quote = 0;
  for (const char* e = p + 1; e < end;) {
    const char c = *e++;
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return e;
    }
  }
  return end;
}

}  // namespace

// ---- tokens ----

XmlToken::~XmlToken() {
  // Leaves at most one block, which is why a single Free is enough afterwards.
  Reset();
  Context::Free(m_Owner, m_Blocks);
  m_Blocks = nullptr;
}

// Makes pointers from Text, Attributes and GetAttribute stale, since the kept block is carved
// again from its start.
void XmlToken::Reset() {
  // Every text and attribute lives inline or in the blocks: only the largest block stays.
  Block* largest = m_Blocks;
  for (Block* b = m_Blocks; b; b = b->next)
    if (b->size > largest->size) largest = b;
  for (Block* b = m_Blocks; b;) {
    // Read before the block that holds it is freed.
    Block* next = b->next;
    if (b != largest) Context::Free(m_Owner, b);
    b = next;
  }
  m_Blocks = largest;
  if (largest) {
    largest->next = nullptr;
    largest->used = 0;
  }
  m_Text = nullptr;
  m_Attributes = nullptr;
  m_Kind = m_Offset = m_Length = 0;
  m_SelfClosing = 0;
}

void* XmlToken::Carve(u32 size) {
  // Rounds up to a multiple of 8, so 13 becomes 16 and the next piece stays aligned for an
  // XmlAttribute.
  size = (size + 7) & ~7u;
  if (!m_Blocks || m_Blocks->size - m_Blocks->used < size) {
    constexpr u32 kFirstBlock = 1024;
    // Blocks double in size, 1024 then 2048 and so on, unless one request needs more. The sum is
    // done in 64 bits so that it cannot wrap before the limit check.
    const u64 wanted = m_Blocks ? u64(m_Blocks->size) * 2 : kFirstBlock;
    const u64 room = wanted > size ? wanted : size;
    if (room + sizeof(Block) > 0x7FFFFFFF) return nullptr;
    auto* block = static_cast<Block*>(Context::AllocBlock(m_Owner, static_cast<u32>(room + sizeof(Block))));
    if (!block) return nullptr;
    *block = Block{m_Blocks, static_cast<u32>(room), 0};
    // Older blocks stay chained and are not moved, so earlier strings remain valid. Carving uses
    // the head alone; space left in the others waits for Reset.
    m_Blocks = block;
  }
  void* at = reinterpret_cast<char*>(m_Blocks + 1) + m_Blocks->used;
  m_Blocks->used += size;
  return at;
}

// Empty text succeeds with a null m_Text, so callers must test the pointer as well as the result.
bool XmlToken::SetText(const char* source, u32 length) {
  m_Text = nullptr;
  if (length == 0) return true;
  char* text = length < kInlineSize ? m_Inline : static_cast<char*>(Carve(length + 1));
  if (!text) return false;
  std::memcpy(text, source, length);
  text[length] = 0;
  m_Text = text;
  return true;
}

bool XmlToken::AddAttributeCopy(const char* name, u32 nameLength, const char* value, u32 valueLength,
                                XmlAttribute*& added) {
  // One piece holds the attribute and both strings; the 2 is for their NULs. For id="7" the bytes
  // after the struct are i, d, NUL, 7, NUL, with the value at offset 3.
  const u64 size = sizeof(XmlAttribute) + u64(nameLength) + valueLength + 2;
  auto* a = size < 0x7FFFFFFF ? static_cast<XmlAttribute*>(Carve(static_cast<u32>(size))) : nullptr;
  if (!a) return false;
  char* texts = reinterpret_cast<char*>(a + 1);
  std::memcpy(texts, name, nameLength);
  texts[nameLength] = 0;
  std::memcpy(texts + nameLength + 1, value, valueLength);
  texts[nameLength + 1 + valueLength] = 0;
  *a = XmlAttribute{m_Attributes, texts, texts + nameLength + 1, m_Owner};
  // Added at the front, so the list runs in reverse source order.
  m_Attributes = a;
  added = a;
  return true;
}

// Ignores case. With duplicates the one written last in the tag is found first.
const char* XmlToken::GetAttribute(const char* name) const {
  for (const XmlAttribute* a = m_Attributes; a; a = a->next)
    if (StrEqualNoCase(a->name, name)) return a->value;
  return nullptr;
}

// Leaves out untouched on failure. Characters after the digits are ignored, so "12px" gives 12.
bool XmlToken::GetIntAttribute(const char* name, s32& out) const {
  const char* p = GetAttribute(name);
  if (!p) return false;
  // Saturating, so that a long run of digits does not wrap into a small or negative size.
  while (IsWhite(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (*p < '0' || *p > '9') return false;
  // Digits stop counting once value passes 0x80000000, which keeps it far inside 64 bits.
  // "99999999999" stops at 9999999999 and is then clamped to 2147483647.
  s64 value = 0;
  for (; *p >= '0' && *p <= '9'; ++p)
    if (value <= 0x80000000LL) value = value * 10 + (*p - '0');
  if (negative) value = -value;
  out = static_cast<s32>(value > 0x7FFFFFFF ? 0x7FFFFFFF : value < -0x80000000LL ? -0x80000000LL : value);
  return true;
}

// ---- the tokenizer ----

s32 XmlTokenizer::Init(const char* text, bool useCodePage, bool copy, bool ignoreWhite) {
  // Drops the previous text first. Without copy, the caller must keep the new text alive and
  // unchanged until Release.
  Release();
  m_Text = copy ? Context::DuplicateString(m_Owner, text) : text;
  m_OwnsText = copy && m_Text ? 1 : 0;
  m_Cursor = m_Text;
  m_End = m_Text ? m_Text + std::strlen(m_Text) : nullptr;
  m_UseCodePage = useCodePage ? 1 : 0;
  m_IgnoreWhite = ignoreWhite ? 1 : 0;
  return 0;
}

void XmlTokenizer::Release() {
  // Only a copy made by Init is freed. Clearing the flag afterwards makes a repeated Release
  // harmless.
  if (m_OwnsText) Context::Free(m_Owner, const_cast<char*>(m_Text));
  m_OwnsText = 0;
  m_Text = m_Cursor = m_End = nullptr;
}

// The cursor has already moved when ParseToken fails, so another call would go on after the faulty
// token.
s32 XmlTokenizer::Next(Player* player, XmlToken& token) {
  if (!m_Text) return kXmlNoToken;
  u32 offset = 0, length = 0;
  if (!FindToken(offset, length)) return kXmlNoToken;
  return ParseToken(player, token, offset, length);
}

bool XmlTokenizer::FindToken(u32& offset, u32& length) {
  const char* p = m_Cursor;
  const char* const end = m_End;
  // Drops white space only when a tag or the end follows. In "<a> <b>" the space vanishes, but in
  // "<a> x" the text token is " x" with its space.
  if (m_IgnoreWhite) {
    const char* q = p;
    while (q < end && IsWhite(*q)) ++q;
    if (q == end || *q == '<') p = q;
  }
  if (p >= end) {
    m_Cursor = end;
    return false;
  }
  const char* e = nullptr;
  // Stays 0 when "<" is the last character, which avoids reading past the end.
  const char second = end - p > 1 ? p[1] : 0;
  const bool special = second == '?' || second == '!';
  if (*p != '<') {
    e = static_cast<const char*>(std::memchr(p, '<', static_cast<size_t>(end - p)));
    if (!e) e = end;
  } else if (!special) {
    e = EndOfTag(p, end);
  } else if (HasPrefix(p, end, "<?xml")) {
    e = After(p + 5, end, "?>");
  } else if (HasPrefix(p, end, "<!DOCTYPE")) {
    // Starts at 1 for the opening "<". In <!DOCTYPE a [<!ELEMENT b>]> the count goes 1, 2, 1, 0,
    // so the inner ">" does not end the token.
    u32 depth = 1;
    for (e = p + 9; e < end;) {
      const char c = *e++;
      if (c == '<') ++depth;
      if (c == '>' && --depth == 0) break;
    }
  } else if (HasPrefix(p, end, "<![CDATA[")) {
    e = After(p + 9, end, "]]>");
  } else if (HasPrefix(p, end, "<!--")) {
    // Starting after the four opening characters keeps their dashes from serving as the closing
    // ones, as in "<!-->".
    e = After(p + 4, end, "-->");
  } else {
    // Other "<!" and "<?" forms are measured like tags, and ParseToken hands them to ParseElement.
    e = EndOfTag(p, end);
  }
  offset = static_cast<u32>(p - m_Text);
  length = static_cast<u32>(e - p);
  m_Cursor = e;
  return true;
}

// Fill is only meaningful on kXmlOk: a faulty element may leave its name and some attributes in
// the token.
s32 XmlTokenizer::ParseToken(Player* player, XmlToken& token, u32 offset, u32 length) {
  token.Reset();
  const char* p = m_Text + offset;
  const char* const end = p + length;
  if (m_IgnoreWhite && m_CondenseWhite) {
    const char* q = p;
    while (q < end && IsWhite(*q)) ++q;
    if (q == end || *q == '<') p = q;
  }
  // Offset and length describe the raw source range, so they can differ from the stored text once
  // that is collapsed or decoded.
  auto store = [&](const char* from, const char* to, u32 kind) -> s32 {
    if (!token.SetText(from, static_cast<u32>(to - from))) return kXmlNoMemory;
    token.m_Offset = static_cast<u32>(from - m_Text);
    token.m_Length = static_cast<u32>(to - from);
    token.m_Kind = kind;
    return kXmlOk;
  };
  if (p == end || *p != '<') {
    const char* e = static_cast<const char*>(std::memchr(p, '<', static_cast<size_t>(end - p)));
    if (!e) e = end;
    // Relies on kXmlOk being zero and the failures not.
    if (const s32 status = store(p, e, kXmlText)) return status;
    // Collapsing comes before decoding, so spaces written as references survive: "&#32;&#32;"
    // still gives two.
    if (token.m_Text && m_CondenseWhite) CollapseWhite(token.m_Text);
    if (token.m_Text) DecodeEntities(player, token.m_Text);
    return kXmlOk;
  }
  if (end - p < 2 || (p[1] != '?' && p[1] != '!')) return ParseElement(player, token, p, end);
  if (HasPrefix(p, end, "<?xml")) {
    const char* close = Find(p + 5, end, "?>");
    // Declarations and document types are stored with their delimiters, CDATA and comments
    // without. None of the four is decoded, so "&amp;" in CDATA stays as written.
    return close ? store(p, close + 2, kXmlDeclaration) : kXmlDeclarationOpen;
  }
  if (HasPrefix(p, end, "<!DOCTYPE")) {
    // Counts only nested "<", so the ">" met at depth 0 is the closing one.
    u32 depth = 0;
    for (const char* q = p + 9; q < end; ++q) {
      if (*q == '<') ++depth;
      if (*q != '>') continue;
      if (depth == 0) return store(p, q + 1, kXmlDocType);
      --depth;
    }
    return kXmlDocTypeOpen;
  }
  if (HasPrefix(p, end, "<![CDATA[")) {
    const char* close = Find(p + 9, end, "]]>");
    return close ? store(p + 9, close, kXmlCdata) : kXmlCdataOpen;
  }
  if (HasPrefix(p, end, "<!--")) {
    const char* close = Find(p + 4, end, "-->");
    return close ? store(p + 4, close, kXmlComment) : kXmlCommentOpen;
  }
  return ParseElement(player, token, p, end);
}

s32 XmlTokenizer::ParseElement(Player* player, XmlToken& token, const char* p, const char* end) {
  // A slash counts only directly before ">". Hence <br/> is "br" and self-closing, while </a>
  // comes out as an element named "/a".
  auto closes = [end](const char* q) { return *q == '/' && q + 1 < end && q[1] == '>'; };
  const char* name = p + 1;
  const char* q = name;
  while (q < end && !IsWhite(*q) && *q != '>' && !closes(q)) ++q;
  if (q >= end || q == name) return kXmlBadElement;
  if (!token.SetText(name, static_cast<u32>(q - name))) return kXmlNoMemory;
  token.m_Offset = static_cast<u32>(name - m_Text);
  token.m_Length = static_cast<u32>(q - name);
  token.m_Kind = kXmlElement;
  DecodeEntities(player, token.m_Text);
  for (;;) {
    while (q < end && IsWhite(*q)) ++q;
    if (q >= end) return kXmlBadElement;
    if (*q == '>') return kXmlOk;
    if (closes(q)) {
      token.m_SelfClosing = 1;
      return kXmlOk;
    }
    const char* attribute = q;
    while (q < end && !IsWhite(*q) && *q != '=' && *q != '>') ++q;
    // A name must be followed by "=" and a quoted value; a bare attribute makes the element bad.
    if (q >= end || q == attribute) return kXmlBadElement;
    const char* attributeEnd = q;
    while (q < end && IsWhite(*q)) ++q;
    if (q >= end || *q != '=') return kXmlBadElement;
    ++q;
    while (q < end && IsWhite(*q)) ++q;
    if (q >= end || (*q != '"' && *q != '\'')) return kXmlBadElement;
    const char quote = *q++;
    const char* value = q;
    // A raw "<" is refused, but "&lt;" passes because decoding happens after this scan.
    for (; q < end && *q != quote; ++q)
      if (*q == '<') return kXmlBadElement;
    if (q >= end) return kXmlValueOpen;
    XmlAttribute* added = nullptr;
    if (!token.AddAttributeCopy(attribute, static_cast<u32>(attributeEnd - attribute), value,
                                static_cast<u32>(q - value), added))
      return kXmlNoMemory;
    // Decoding can work inside the packed strings because it never lengthens them.
    DecodeEntities(player, added->name);
    DecodeEntities(player, added->value);
    ++q;
  }
}

bool XmlTokenizer::DecodeEntities(Player* player, char* text) const {
  return XmlDecodeEntities(player, m_Owner, m_UseCodePage != 0, text);
}

// Runs at either end shrink to one space too and are not trimmed: " a\n\tb " becomes " a b ".
void XmlTokenizer::CollapseWhite(char* text) {
  if (!text) return;
  char* out = text;
  for (const char* in = text; *in;) {
    if (!IsWhite(*in)) {
      *out++ = *in++;
      continue;
    }
    while (IsWhite(*in)) ++in;
    *out++ = ' ';
  }
  *out = 0;
}

// One pass, with output not read again: "&amp;lt;" becomes "&lt;" and no further. Returns whether
// anything was replaced.
bool XmlDecodeEntities(Player* player, Context* owner, bool useCodePage, char* text) {
  char* out = text ? std::strchr(text, '&') : nullptr;
  if (!out) return false;
  bool decoded = false;
  const char* in = out;
  // The first ';' after the current '&': found once and kept while it lies ahead, so a text
  // of many ampersands and no semicolon is read once, not once per ampersand.
  const char* semicolon = nullptr;
  bool noMore = false;
  while (*in) {
    if (*in != '&' || noMore) {
      *out++ = *in++;
      continue;
    }
    if (!semicolon || semicolon <= in) {
      semicolon = in + 1;
      while (*semicolon && *semicolon != ';') ++semicolon;
      if (!*semicolon) {
        // With no semicolon ahead no reference can be complete, so the rest is copied as it is.
        noMore = true;
        continue;
      }
    }
    char bytes[4];
    // Capping the output at the reference's own length keeps out from overtaking in, which the
    // in-place rewrite depends on.
    const u32 room = static_cast<u32>(semicolon + 1 - in);
    const u32 n = DecodeReference(player, owner, useCodePage, in + 1, semicolon, bytes, room < 4 ? room : 4);
    // The ampersand is kept and scanning resumes just after it, so "a & b &lt; c" becomes "a & b <
    // c" although both ampersands see the same semicolon.
    if (!n) {
      *out++ = *in++;
      continue;
    }
    std::memmove(out, bytes, n);
    out += n;
    in = semicolon + 1;
    decoded = true;
  }
  *out = 0;
  return decoded;
}

// The result points into list. A zero character finds nothing, since the empty entry ends the
// loop.
const char* FindEntityName(char character, const char* list) {
  for (const char* entry = list; entry && *entry; entry += std::strlen(entry) + 1)
    if (entry[0] == character) return entry + 1;
  return nullptr;
}

// ---- native 300,0 ----

void XmlTokenizer::Natives(ScriptCore* core, ScriptObject*, ScriptObject*, Value* arguments, u32 count,
                           Value& result) {
  Player& p = NativePlayer(core);
  Context* heap = p.GetContext();
  // Expects the text, an object to fill and the ignore-white flag; otherwise result is left as it
  // was.
  if (count != 3 || !arguments[1].AsObject()) return;
  ScriptObject* target = arguments[1].AsObject();
  char* text = p.ValueToString(arguments[0]);
  if (!text) return;
  XmlTokenizer tokenizer(heap);
  // Not copied, so text has to outlive the tokenizer's use of it and is freed last.
  tokenizer.Init(text, p.UseCodepage(), false, p.ToBoolean(arguments[2]));
  XmlToken token(heap);
  s32 status = kXmlOk;
  // Records are stored under "0", "1" and so on. The first failure stops the loop, and records
  // already stored stay in target.
  for (u32 number = 0; (status = tokenizer.Next(&p, token)) == kXmlOk; ++number) {
    ScriptObject* record = p.CreateObject();
    ScriptObject* attributes = record ? p.CreateObject() : nullptr;
    if (!attributes) {
      if (record) record->Release();
      status = kXmlNoMemory;
      break;
    }
    record->SetNumberMember("type", token.Kind());
    record->SetStringMember("value", token.Text() ? token.Text() : "");
    record->SetBooleanMember("empty", token.SelfClosing());
    for (const XmlAttribute* a = token.Attributes(); a; a = a->next) attributes->SetStringMember(a->name, a->value);
    Value v;
    v.InitObject(heap, attributes);
    record->SetMemberByName("attrs", v, false, 0, 0);
    v.Release(heap);
    attributes->Release();
    // Enough for the ten digits of the largest 32-bit number and the NUL.
    char name[16];
    std::snprintf(name, sizeof name, "%u", number);
    v.InitObject(heap, record);
    target->SetMemberByName(name, v, false, 0, 0);
    v.Release(heap);
    record->Release();
  }
  token.Reset();
  tokenizer.Release();
  MemFree(text);
  // Running out of tokens is the normal end and is reported as 0; other statuses pass through.
  result.SetNumber(heap, status == kXmlNoToken ? 0 : status);
}

}  // namespace Wisp
