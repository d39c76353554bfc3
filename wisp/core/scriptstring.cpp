/*
 * Implements counted UTF-8 text shared between handles, with the 16-bit copy and the unit count
 * worked out only when a caller needs units. Byte work such as joining and comparing runs directly
 * on the UTF-8 text, while indexing and slicing go through the 16-bit copy and slices are
 * converted back. Handles on one node share its text and caches, so the case change first moves to
 * a node of its own when others hold it. Allocation failure generally shows as a handle without a
 * node, which reads as empty.
 */
#include "wisp/core/scriptstring.h"

#include "wisp/runtime/encodings.h"
#include "wisp/runtime/memory.h"
#include "wisp/runtime/textnumbers.h"

namespace Wisp {

namespace {

char* CopyText(Context* context, const char* text, u32 n) {
  if (!n || !text) return nullptr;
  return Context::DuplicateStringN(context, text, n);
}

}  // namespace

// The count sits above three flag bits, so a word below 8 means no counts remain whatever the
// flags. An integer name with one count is 12; dropping it leaves 4 and destroys the name, while
// 20 drops to 12 and stays.
void InternedName::Release(InternedName* name) {
  if (!name) return;
  name->countWord -= 8;
  if (name->countWord < 8) Destroy(name);
}

StringNode* StringNode::Create(Context* context, const char* text, u32 n) {
  if (!context) return nullptr;
  auto* node = static_cast<StringNode*>(context->Allocate(sizeof(StringNode)));
  if (!node) return nullptr;
  *node = StringNode{nullptr, context, nullptr, nullptr, 0, 1};
  if (text && n) {
    node->text = CopyText(context, text, n);
    if (!node->text) {
      MemFree(node);
      return nullptr;
    }
  }
  return node;
}

void StringNode::Release(StringNode* node) {
  if (!node || --node->count > 0) return;
  MemFree(node->text);
  MemFree(node->wide);
  InternedName::Release(node->name);
  MemFree(node);
}

void StringNode::ReplaceText(char* newText) {
  MemFree(text);
  text = newText;
  MemFree(wide);
  wide = nullptr;
  length = 0;
}

const char16_t* StringNode::GetWide() {
  if (!text) return nullptr;
  if (!wide) wide = Utf8ToWide(context, text);
  return wide;
}

// ASCII text is counted by bytes alone; the first byte of 0x80 or more discards that count and
// measures the 16-bit copy instead. "é" is two bytes but one unit. If the copy cannot be built the
// result is 0, which also means not counted, so the next call tries again.
u32 StringNode::GetLength() {
  if (!text) return 0;
  if (length) return length;
  u32 n = 0;
  while (text[n] && static_cast<u8>(text[n]) < 0x80) ++n;
  if (text[n]) {
    const char16_t* units = GetWide();
    n = units ? WideStrLen(units) : 0;
  }
  length = n;
  return n;
}

String::String(Context* context) : m_Context(context), m_Node(StringNode::Create(context, nullptr, 0)) {}

String::String(Context* context, const char* text)
    : m_Context(context), m_Node(StringNode::Create(context, text, StrLen(text))) {}

String::String(Context* context, const char* text, u32 length) : m_Context(context), m_Node(nullptr) {
  m_Node = StringNode::Create(context, text, text ? length : 0);
}

String::String(Context* context, const char16_t* text) : m_Context(context), m_Node(nullptr) {
  char* utf8 = text && *text ? WideToUtf8(context, text, false) : nullptr;
  if (text && *text && !utf8) return;  // no memory: no node
  m_Node = StringNode::Create(context, nullptr, 0);
  if (m_Node)
    m_Node->text = utf8;
  else
    MemFree(utf8);
}

String::String(Context* context, StringNode* node) : m_Context(context), m_Node(node) {
  if (node) node->AddRef();
}

String::String(const String& other) : m_Context(other.m_Context), m_Node(other.m_Node) {
  if (m_Node) m_Node->AddRef();
}

String& String::operator=(const String& other) {
  // Handles already on the same node skip the counting, so self-assignment cannot free the text.
  if (other.m_Node != m_Node) {
    if (other.m_Node) other.m_Node->AddRef();
    StringNode::Release(m_Node);
    m_Node = other.m_Node;
  }
  m_Context = other.m_Context;
  return *this;
}

String String::CopyOf(const String& other) {
  const char* text = other.m_Node ? other.m_Node->text : nullptr;
  // The adopting constructor takes over the count of 1 that Create set; the node constructor would
  // add a second one and the node would never be freed.
  String copy(other.m_Context, StringNode::Create(other.m_Context, text, StrLen(text)), true);
  if (copy.m_Node && other.m_Node && other.m_Node->name) {
    copy.m_Node->name = other.m_Node->name;
    copy.m_Node->name->AddRef();
  }
  return copy;
}

void String::Release() {
  StringNode::Release(m_Node);
  m_Node = nullptr;
}

String String::Concat(const String& a, const String& b) {
  Context* context = a.m_Context ? a.m_Context : b.m_Context;
  if (b.IsEmpty()) return String(context, a.Text());
  if (a.IsEmpty()) return String(context, b.Text());
  const u32 na = StrLen(a.m_Node->text), nb = StrLen(b.m_Node->text);
  // Summed in 64 bits so that two long texts cannot wrap. The terminator counts towards the limit:
  // two texts of 2^30 bytes need 2^31 + 1 and are refused.
  const u64 total = u64(na) + nb + 1;
  if (total > kMaxBytes) return String(context, nullptr, true);
  auto* text = static_cast<char*>(Context::AllocBlock(context, static_cast<u32>(total)));
  if (!text) return String(context, nullptr, true);
  MemCopy(text, a.m_Node->text, na);
  MemCopy(text + na, b.m_Node->text, nb);
  text[na + nb] = 0;
  StringNode* node = StringNode::Create(context, nullptr, 0);
  if (!node) {
    MemFree(text);
    return String(context, nullptr, true);
  }
  node->text = text;
  return String(context, node, true);
}

void String::Append(const String& other) {
  if (other.IsEmpty()) return;
  *this = Concat(*this, other);
}

// Compare also gives 0 when a node is missing, so both nodes are checked first; two nodes without
// text are equal.
bool String::Equals(const String& a, const String& b) { return a.m_Node && b.m_Node && Compare(a, b) == 0; }

int String::Compare(const String& a, const String& b) {
  if (!a.m_Node || !b.m_Node || a.m_Node == b.m_Node) return 0;
  const char* x = a.m_Node->text;
  const char* y = b.m_Node->text;
  if (!x || !y) return !x && !y ? 0 : !x ? 1 : -1;
  const auto* p = reinterpret_cast<const u8*>(x);
  const auto* q = reinterpret_cast<const u8*>(y);
  while (*p && *p == *q) ++p, ++q;
  // At the end of a prefix the terminator takes part: "ab" against "abc" gives 0 - 99, so the
  // shorter text comes first.
  return int(*p) - int(*q);
}

double String::CharCodeAt(s32 index) const {
  if (!m_Node) return 0;
  if (index < 0 || static_cast<u32>(index) >= m_Node->GetLength()) return NaN();
  const char16_t* units = m_Node->GetWide();
  return units ? units[index] : NaN();
}

String String::Substring(s32 start, s32 end) const {
  const u32 length = Length();
  // With 5 units, (2, -1) becomes 2 to 5 and (-2, 3) becomes 0 to 3. Any other negative end stays
  // as it is and gives the empty string below.
  if (end == -1 || end > static_cast<s64>(length)) end = static_cast<s32>(length);
  if (start < 0) start = 0;
  if (!m_Node || !m_Node->text || end <= start || static_cast<u32>(start) >= length) return String(m_Context);
  const u32 count = static_cast<u32>(end - start);
  const char16_t* units = m_Node->GetWide();
  auto* part = static_cast<char16_t*>(Context::AllocBlock(m_Context, (count + 1) * 2));
  if (!units || !part) {
    MemFree(part);
    return String(m_Context, nullptr, true);
  }
  MemCopy(part, units + start, count * 2);
  part[count] = 0;
  String result(m_Context, part);
  MemFree(part);
  return result;
}

bool String::RegionEquals(s32 start, s32 end, const String& other) const {
  const String region = Substring(start, end);
  // Equals would refuse a handle without a node, so an empty region is matched by emptiness
  // instead.
  if (region.IsEmpty()) return other.IsEmpty();
  return Equals(region, other);
}

void String::ToLowerCase() { ChangeCase(false); }
void String::ToUpperCase() { ChangeCase(true); }

void String::ChangeCase(bool upper) {
  if (!m_Node || !m_Node->text) return;
  // The change is made in place, so other holders must not see it. Once the local handle goes,
  // this one holds the only count on the copy.
  if (m_Node->count >= 2) {
    String own = CopyOf(*this);
    if (!own.m_Node) return;
    *this = own;
  }
  StringNode* node = m_Node;
  bool wideNeeded = false;
  for (char* p = node->text; *p; ++p) {
    const u8 c = static_cast<u8>(*p);
    if (c >= 0x80) {
      wideNeeded = true;
      break;
    }
    if (upper && c >= 'a' && c <= 'z') *p = static_cast<char>(c - 32);
    if (!upper && c >= 'A' && c <= 'Z') *p = static_cast<char>(c + 32);
  }
  if (wideNeeded) {
    // The ASCII letters before the first wide character may already be changed in the text;
    // mapping the whole 16-bit copy covers them too, even when that copy was cached earlier with
    // the old case.
    const char16_t* units = node->GetWide();
    if (units) {
      const u32 length = node->GetLength();
      auto* mapped = const_cast<char16_t*>(units);
      if (upper)
        WideToUpperInPlace(mapped);
      else
        WideToLowerInPlace(mapped);
      if (char* rebuilt = WideToUtf8(node->context, mapped, false)) {
        MemFree(node->text);
        node->text = rebuilt;
        node->length = length;  // case mapping keeps the unit count; the wide copy matches
      } else {
        MemFree(node->wide);  // no memory: the copy no longer matches the text
        node->wide = nullptr;
        node->length = 0;
      }
    }
  } else {
    // A cached 16-bit copy still has the old case. The length stays valid because ASCII case
    // changes keep one byte per unit.
    MemFree(node->wide);
    node->wide = nullptr;
  }
  // The interned name stands for the old spelling, including one shared by CopyOf, so the node
  // gives up its count.
  InternedName::Release(node->name);
  node->name = nullptr;
}

}  // namespace Wisp
