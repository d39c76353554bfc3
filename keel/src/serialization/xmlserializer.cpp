/*
 * Stores values as XML text, one element per value with the content in its Data attribute, and
 * reads them back. The writer emits a header with a version comment and a root tag, nests elements
 * as objects begin and end, and writes the root's end tag when it closes. The reader loads and
 * parses the whole file, then moves a cursor, m_currentXmlNode, from sibling to sibling. It goes
 * by position and uses labels merely to check names, so reads must come in the order of the
 * writes, with the same nesting of objects.
 */
#include "keel/serialization/xmlserializer.h"

#include <cstring>
#include <type_traits>

#include "keel/core/assert.h"
#include "keel/device/filemode.h"
#include "keel/core/memalloc.h"
#include "keel/string/str.h"
#include "keel/string/strformat.h"
#include "keel/string/tokenizer.h"
#include "serialization/valuetext.h"

namespace Keel {

namespace {
constexpr const char* kXmlSerializerFile = "src\\serialization\\xmlserializera";
// Must equal the tag that the writer's Open and FinishFile spell out as literals. The reader's
// Open fails if no top-level element has this name.
constexpr const char* kRootName = "keel_xmlserializer";

// A name the reader's tokenizer reads back whole: a letter of 'A'..'z' or ':'
// first, then those, digits, '-' and '_'.
bool IsReadableName(const char* name, u32 length) {
  if (length == 0) return false;
  // In ASCII this range also takes in the characters between 'Z' and 'a', such as '_' and '['. A
  // name has to pass both this test and IsValidName.
  auto start = [](char c) { return (c >= 'A' && c <= 'z') || c == ':'; };
  if (!start(name[0])) return false;
  for (u32 i = 1; i < length; ++i) {
    const char c = name[i];
    if (!start(c) && !(c >= '0' && c <= '9') && c != '-' && c != '_') return false;
  }
  return XmlNode::IsValidName(name, length);
}
}  // namespace

// ===== Output ======================================================================

XmlSerializerOut::XmlSerializerOut(MemInterface* allocator) : TextSerializerOut(allocator) { m_WideCodeOffset = 35; }

XmlSerializerOut::~XmlSerializerOut() {
  // After an explicit Close no file is held, so FinishFile returns at once and the end tag isn't
  // written twice.
  FinishFile();
  if (m_Labels) MemFree(MEM_TAG_FREE, m_Labels, m_allocator);
}

bool XmlSerializerOut::Open(const char* fileName, u32 openMode) {
  if (!fileName) {
    AssertFailed("pFileName", "", kXmlSerializerFile, __LINE__);
    return false;
  }
  if (!(openMode & APPEND)) openMode |= CREATE;
  if (!m_Stream.OpenForWrite(fileName, openMode)) return false;
  m_Stream.WriteString("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n");
  // The reader's Open depends on this layout: it splits the comment at spaces and dots, so
  // "Version 1.2 DO NOT DELETE" gives "Version", "1" and "2". Change both sides together.
  char header[256];
  Str::Format(header, sizeof(header), "%s%s%d.%d%s\n%s\n", "<!-- ", "Version ", static_cast<s32>(majorVersion),
              static_cast<s32>(minorVersion), " DO NOT DELETE -->", "<keel_xmlserializer>");
  m_Stream.WriteString(header);
  return true;
}

void XmlSerializerOut::FinishFile() {
  if (!m_Stream.GetFile()) return;
  m_Stream.WriteString("</keel_xmlserializer>");
  // Closing the holder doesn't write out the page, so Sync has to come first or the end tag could
  // stay behind in the buffer.
  m_Stream.Sync();
  m_Stream.GetHolder().Close();
}

void XmlSerializerOut::Close() { FinishFile(); }

// Puts the tag for the next element in out, which must hold 256 characters, and returns its
// length. The pending label isn't cleared here, because BeginObject still needs it for the stack;
// the callers clear it. A label "my tag" with fallback "Float" asserts and yields "Float".
u32 XmlSerializerOut::TagName(char* out, const char* fallback) {
  const bool labelled = m_pLabelA || m_pLabelW;
  u32 length = CopyLabel(out);
  if (labelled && Str::FindChar(out, ' ')) {
    if (m_pLabelA)
      AssertFailed("Str::Find<Char>(m_pLabelA, *\" \") == NULL", "Spaces not allowed in XML tags\n", kXmlSerializerFile, __LINE__);
    else
      AssertFailed("Str::Find<WChar>(m_pLabelW, *KEEL_L(\" \")) == NULL", "Spaces not allowed in XML tags\n", kXmlSerializerFile,
                   __LINE__);
  } else if (labelled && !IsReadableName(out, length)) {
    AssertFailed("IsXmlName(pLabel)", "Label is not a valid XML tag name\n", kXmlSerializerFile, __LINE__);
  } else if (labelled) {
    return length;
  }
  // No label, or one the reader would refuse: the fallback name keeps the file readable.
  return Str::Copy(out, fallback, 256);
}

bool XmlSerializerOut::Push(const LabelPair& pair) {
  if (m_LabelCount == m_LabelCapacity) {
    u32 capacity = m_LabelCapacity + m_LabelCapacity / 2;
    // Growth by half gets nowhere from very small sizes: 0 stays 0, so 4 is used instead. After
    // that the capacity goes 4, 6, 9.
    if (capacity < m_LabelCount + 1) capacity = m_LabelCount + 4;
    void* grown = MemReallocate(m_Labels, capacity * static_cast<u32>(sizeof(LabelPair)), m_allocator);
    if (!grown) return false;
    // The member changes only once the new block exists, so a failed growth leaves pointer, count
    // and capacity as they were.
    m_Labels = static_cast<LabelPair*>(grown);
    m_LabelCapacity = capacity;
  }
  // The pair holds pointers, not copies of the text, so a label given to BeginObject must stay
  // alive until the matching EndObject.
  m_Labels[m_LabelCount++] = pair;
  return true;
}

// A negative m_Depth marks the outermost object, which gets no indentation and the default name
// "Object". From 0 on, the default is "SubObject".
void XmlSerializerOut::BeginObject() {
  const bool labelled = m_pLabelA || m_pLabelW;
  if (m_Depth >= 0) {
    m_CurrentTab = static_cast<u32>(m_Depth) * kTabSize;
    WriteSpaces(m_CurrentTab);
  }
  char name[256];
  const char* fallback = m_Depth >= 0 ? "SubObject" : "Object";
  TagName(name, fallback);
  m_Stream.WriteString("<");
  m_Stream.WriteString(name);
  m_Stream.WriteString(">\n");
  if (labelled) {
    // The tag actually written closes the object.
    const bool usable = Str::Compare(name, fallback) != 0 ||
                        (m_pLabelA && Str::Compare(m_pLabelA, fallback) == 0);
    // A written name equal to the fallback means that the label was refused, unless the label was
    // that very text. Storing the fallback then makes the end tag match: "my obj" at depth 1 opens
    // and closes as "SubObject".
    Push(usable ? LabelPair{m_pLabelA, m_pLabelW} : LabelPair{fallback, nullptr});
    m_pLabelA = nullptr;
    m_pLabelW = nullptr;
  } else if (m_Depth >= 0 && m_LabelCount) {
    // Without this entry, the EndObject of an unlabelled object inside a labelled one would pop
    // the outer object's label. With an empty stack no entry is needed, since EndObject then picks
    // the default name from the depth.
    Push(LabelPair{"SubObject", nullptr});
  }
  ++m_Depth;
}

// Lends the pair to the pending label members for a moment, so that CopyLabel can turn a narrow or
// a wide label into tag text, then restores them.
void XmlSerializerOut::WriteTagOfPair(const LabelPair& pair) {
  const char* savedA = m_pLabelA;
  const char16_t* savedW = m_pLabelW;
  m_pLabelA = pair.narrow;
  m_pLabelW = pair.wide;
  char name[256];
  CopyLabel(name);
  m_pLabelA = savedA;
  m_pLabelW = savedW;
  m_Stream.WriteString(name);
}

void XmlSerializerOut::EndObject() {
  m_Stream.WriteString("</");
  if (m_pLabelA || m_pLabelW) {
    // A label set just before the end names the closing tag and is used up; the
    // stack of open labels stays as it is.
    char name[256];
    CopyLabel(name);
    m_pLabelA = nullptr;
    m_pLabelW = nullptr;
    m_Stream.WriteString(name);
  } else if (m_LabelCount) {
    WriteTagOfPair(m_Labels[--m_LabelCount]);
  } else {
    // BeginObject raised m_Depth after choosing its name, so "> 0" here matches ">= 0" there: a
    // "SubObject" opened at depth 0 is closed at depth 1.
    m_Stream.WriteString(m_Depth > 0 ? "SubObject" : "Object");
  }
  m_Stream.WriteString(">\n");
  // The depth stops at -1, the state in which the next object counts as outermost again.
  if (m_Depth >= 0) --m_Depth;
}

// Writes the element up to the opening quote of Data; the caller adds the text and then calls
// EndValue. A value 1.5 labelled Speed becomes <Speed Data = "1.5" />. typeName serves as the tag
// when there is no usable label.
void XmlSerializerOut::BeginValue(const char* typeName) {
  if (!typeName) {
    AssertFailed("pDefaultLabel", "", kXmlSerializerFile, __LINE__);
    typeName = "Value";
  }
  if (m_Depth <= 0) {
    m_CurrentTab = 0;
  } else {
    m_CurrentTab = static_cast<u32>(m_Depth) * kTabSize;
    WriteSpaces(m_CurrentTab);
  }
  char name[256];
  const u32 length = TagName(name, typeName);
  m_Stream.WriteString("<");
  m_Stream.WriteString(name);
  m_Stream.WriteString(" Data");
  m_Stream.WriteString(" = \"");
  m_CurrentTab += length + 3;
  // A label names a single element. Left in place, it would also name the next one.
  m_pLabelA = nullptr;
  m_pLabelW = nullptr;
}

void XmlSerializerOut::EndValue() {
  m_Stream.WriteString("\" />");
  m_Stream.WriteString("\n");
}

void XmlSerializerOut::BeginArray(const char* typeName) {
  BeginValue(typeName);
  // The braces stand inside the attribute, as in Data = "{1, 2}", and ReadArray uses them as
  // delimiters.
  m_Stream.WriteString("{");
  m_CurrentTab += 1;
}

void XmlSerializerOut::EndArray() {
  m_Stream.WriteString("}");
  EndValue();
}

// Null is written as an empty string after an assert. count serves the assert alone: the text is
// written up to its terminator.
void XmlSerializerOut::WriteStringValue(const char* text, u32 count) {
  if (!text) {
    AssertFailed("pData", "", kXmlSerializerFile, __LINE__);
    text = "";
  }
  if (Str::Length(text) > count) AssertFailed("Str::StringLength(pData) <= NbMaxElement", "", kXmlSerializerFile, __LINE__);
  BeginValue("String");
  // The characters that would end the attribute or start a reference are escaped;
  // the reader gives them back.
  const char* run = text;
  // Unescaped stretches are written in one go. For a<b this writes "a", then "&lt;", and the call
  // after the loop writes the rest, "b".
  for (const char* p = text; *p; ++p) {
    const char* entity = *p == '"' ? "&quot;" : *p == '<' ? "&lt;" : *p == '&' ? "&amp;" : nullptr;
    if (!entity) continue;
    m_Stream.WriteBytes(run, static_cast<u32>(p - run));
    m_Stream.WriteString(entity);
    run = p + 1;
  }
  m_Stream.WriteString(run);
  EndValue();
}

void XmlSerializerOut::WriteWideStringValue(const char16_t* text, u32 count) {
  if (!text) {
    AssertFailed("pData", "", kXmlSerializerFile, __LINE__);
    text = u"";
  }
  if (Str::Length(text) > count) AssertFailed("Str::StringLength(pData) <= NbElement", "", kXmlSerializerFile, __LINE__);
  char* encoded = ValueText::EncodeWide(text, m_WideCodeOffset, m_allocator);
  if (!encoded) return;
  // The encoded text takes the narrow path, so it gets the same escaping and uses up the pending
  // label in BeginValue.
  WriteStringValue(encoded, Str::Length(encoded));
  MemFree(MEM_TAG_FREE, encoded, m_allocator);
}

// ===== Input =======================================================================

XmlSerializerIn::XmlSerializerIn(MemInterface* allocator) : TextSerializerIn(allocator), m_Document(m_allocator) {}

XmlSerializerIn::~XmlSerializerIn() = default;

bool XmlSerializerIn::Open(const char* fileName, u32) {
  if (!fileName) {
    AssertFailed("pFileName", "", kXmlSerializerFile, __LINE__);
    return false;
  }
  // Cleared first, so that after a failed Open reads find no node, assert and return empty text.
  m_currentXmlNode = nullptr;
  m_EmptyLevels = 0;
  String text;
  if (!m_Document.LoadFile(fileName, text, nullptr, 0)) return false;
  // The version is taken from the raw text before parsing, from the first comment in the file.
  const s32 comment = text.Find("<!--", 0);
  if (comment < 0) return false;
  char version[80];
  Str::Copy(version, text.CStr() + comment + 4, sizeof(version));
  Tokenizer tokens(version, " .", false, false, m_allocator);
  const char* word = tokens.NextToken();
  // The space after "<!--" can produce an empty first token, which is skipped.
  if (word && !word[0]) word = tokens.NextToken();
  if (!word || Str::CompareNoCase(word, "Version") != 0) return false;
  const char* major = tokens.NextToken();
  const char* minor = tokens.NextToken();
  if (!major || !minor) return false;
  u8 majorNumber = 0;
  u32 minorNumber = 0;
  Str::ToU8(major, majorNumber);
  Str::ToU32(minor, minorNumber);
  // The numbers are stored for callers to look at; Open itself turns down no version.
  majorVersion = majorNumber;
  minorVersion = minorNumber;
  if (!m_Document.Parse(text)) return false;
  for (XmlNode* node = m_Document.GetFirstChild(); node; node = node->GetNextSibling()) {
    if (node->GetType() != XmlNode::TYPE_ELEMENT || node->GetName() != String(kRootName)) continue;
    // The cursor needs a first child to stand on, so a root without children counts as a failed
    // open.
    if (!node->HasChildNodes()) return false;
    m_currentXmlNode = node->GetFirstChild();
    return true;
  }
  return false;
}

// The first label wins: later ones are ignored until TakeValue or BeginObject clears it.
void XmlSerializerIn::SetLabel(const char* label) {
  if (m_StringTag.IsEmpty() && label) m_StringTag = String(label);
}

void XmlSerializerIn::SetLabel(const char16_t* label) {
  if (!m_StringTag.IsEmpty() || !label) return;
  char narrow[256];
  u32 n = 0;
  while (n < 255 && label[n]) {
    // Keeps the low byte of each unit, so 0x0141 becomes 'A' (0x41). At most 255 characters are
    // taken.
    narrow[n] = static_cast<char>(label[n] & 0xFF);
    ++n;
  }
  m_StringTag = String(narrow, n);
}

// The single place where values are fetched: returns the current node's Data, moves on and clears
// the label. A wrong label asserts, but the value is still taken from the current node. Inside an
// empty object the result is empty text and the cursor doesn't move.
String XmlSerializerIn::TakeValue() {
  String value;
  if (m_EmptyLevels) {
    m_StringTag = String();
    return value;
  }
  if (!m_currentXmlNode) {
    AssertFailed("m_currentXmlNode", "", kXmlSerializerFile, __LINE__);
    m_StringTag = String();
    return value;
  }
  if (!m_StringTag.IsEmpty() && m_currentXmlNode->GetName() != m_StringTag)
    AssertFailed("m_StringTag.Empty() || m_currentXmlNode->GetName() == m_StringTag", "", kXmlSerializerFile, __LINE__);
  value = m_currentXmlNode->GetAttribute("Data");
  // On the last sibling the cursor stays put instead of becoming null, because EndObject needs a
  // node from which to reach the parent.
  if (XmlNode* next = m_currentXmlNode->GetNextSibling()) m_currentXmlNode = next;
  m_StringTag = String();
  return value;
}

namespace {
// Picks the conversion for T at compile time; u64 is what remains for the last branch.
template <class T>
T ParseValue(const char* text) {
  T value{};
  if constexpr (std::is_same_v<T, bool>) {
    // Case doesn't matter, but other text, "1" included, reads as false.
    value = Str::CompareNoCase(text, "TRUE") == 0;
  } else if constexpr (std::is_floating_point_v<T>) {
    u32 pos = 0;
    value = static_cast<T>(ValueText::ReadReal(text, Str::Length(text), pos));
  } else if constexpr (std::is_same_v<T, s8>) {
    Str::ToS8(text, value);
  } else if constexpr (std::is_same_v<T, s16>) {
    Str::ToS16(text, value);
  } else if constexpr (std::is_same_v<T, s32>) {
    Str::ToS32(text, value);
  } else if constexpr (std::is_same_v<T, s64>) {
    Str::ToS64(text, value);
  } else if constexpr (std::is_same_v<T, u8>) {
    Str::ToU8(text, value);
  } else if constexpr (std::is_same_v<T, u16>) {
    Str::ToU16(text, value);
  } else if constexpr (std::is_same_v<T, u32>) {
    Str::ToU32(text, value);
  } else {
    Str::ToU64(text, value);
  }
  return value;
}
}  // namespace

template <class T>
void XmlSerializerIn::ReadScalar(T& value) {
  const String text = TakeValue();
  value = ParseValue<T>(text.CStr());
}

template <class T>
void XmlSerializerIn::ReadArray(T* data, u32 count) {
  // Taken before the null check, so the cursor passes this element even when data is null and
  // later reads stay in step.
  const String text = TakeValue();
  if (!data) {
    AssertFailed("pData", "", kXmlSerializerFile, __LINE__);
    return;
  }
  String copy(text.CStr(), text.Length());
  char* chars = const_cast<char*>(copy.CStr());
  // A separator broken across lines must still match ", ": "{1,\n2}" becomes "{1, 2}". Elements
  // beyond count are ignored.
  for (u32 i = 0; i < copy.Length(); ++i)
    if (chars[i] == '\n' || chars[i] == '\t') chars[i] = ' ';
  static const char* const kDelimiters[] = {", ", "{", "}", nullptr};
  Tokenizer tokens(chars, kDelimiters, true, true, m_allocator);
  tokens.NextToken();  // the empty text before "{"
  for (u32 i = 0; i < count; ++i) {
    // Missing elements read as 0.
    const char* token = tokens.NextToken();
    data[i] = token ? ParseValue<T>(token) : T{};
  }
}

void XmlSerializerIn::Serialize(bool& v) { ReadScalar(v); }
void XmlSerializerIn::Serialize(f64& v) { ReadScalar(v); }
void XmlSerializerIn::Serialize(f32& v) { ReadScalar(v); }
void XmlSerializerIn::Serialize(s64& v) { ReadScalar(v); }
void XmlSerializerIn::Serialize(u64& v) { ReadScalar(v); }
void XmlSerializerIn::Serialize(s32& v) { ReadScalar(v); }
void XmlSerializerIn::Serialize(u32& v) { ReadScalar(v); }
void XmlSerializerIn::Serialize(s16& v) { ReadScalar(v); }
void XmlSerializerIn::Serialize(u16& v) { ReadScalar(v); }
void XmlSerializerIn::Serialize(s8& v) { ReadScalar(v); }
void XmlSerializerIn::Serialize(u8& v) { ReadScalar(v); }

void XmlSerializerIn::Serialize(bool* d, u32 n) { ReadArray(d, n); }
void XmlSerializerIn::Serialize(f64* d, u32 n) { ReadArray(d, n); }
void XmlSerializerIn::Serialize(f32* d, u32 n) { ReadArray(d, n); }
void XmlSerializerIn::Serialize(s64* d, u32 n) { ReadArray(d, n); }
void XmlSerializerIn::Serialize(u64* d, u32 n) { ReadArray(d, n); }
void XmlSerializerIn::Serialize(s32* d, u32 n) { ReadArray(d, n); }
void XmlSerializerIn::Serialize(u32* d, u32 n) { ReadArray(d, n); }
void XmlSerializerIn::Serialize(s16* d, u32 n) { ReadArray(d, n); }
void XmlSerializerIn::Serialize(u16* d, u32 n) { ReadArray(d, n); }
void XmlSerializerIn::Serialize(s8* d, u32 n) { ReadArray(d, n); }
void XmlSerializerIn::Serialize(u8* d, u32 n) { ReadArray(d, n); }
// Bytes are read as an array of numbers, one element per byte, not as raw text.
void XmlSerializerIn::SerializeBytes(void* d, u32 n) { ReadArray(static_cast<u8*>(d), n); }

// With a null buffer, maxCount is ignored and the result is a block from m_allocator that the
// caller must free. Otherwise the text is cut to maxCount characters plus a terminator, so the
// buffer needs room for maxCount + 1: "hello" with 3 gives "hel" and a 0 at index 3.
char* XmlSerializerIn::ReadStringValue(char* buffer, u32 maxCount) {
  const String text = TakeValue();
  const u32 length = text.Length();
  if (!buffer) {
    buffer = static_cast<char*>(MemAllocate(MEM_TAG_ALLOC, length + 1, 1, m_allocator));
    if (!buffer) return nullptr;
    std::memcpy(buffer, text.CStr(), length);
    buffer[length] = 0;
    return buffer;
  }
  const u32 n = length < maxCount ? length : maxCount;
  std::memcpy(buffer, text.CStr(), n);
  buffer[n] = 0;
  return buffer;
}

char16_t* XmlSerializerIn::ReadWideStringValue(char16_t* buffer, u32 maxCount) {
  // 35 must equal the m_WideCodeOffset set in the writer's constructor, or the text won't decode
  // to what was written.
  return ReadWideWith(buffer, maxCount, 35, kDefaultWideCount);
}

void XmlSerializerIn::BeginObject() {
  m_StringTag = String();
  if (m_EmptyLevels) {
    // Counts nesting below an empty element, where there are no nodes to step into. Begin, begin,
    // end, end runs 1, 2, 1, 0, and the cursor moves on at 0.
    ++m_EmptyLevels;
    return;
  }
  if (!m_currentXmlNode) {
    AssertFailed("m_currentXmlNode", "", kXmlSerializerFile, __LINE__);
    return;
  }
  // An object written without values has no nodes: it reads as empty.
  if (!m_currentXmlNode->HasChildNodes()) {
    m_EmptyLevels = 1;
    return;
  }
  m_currentXmlNode = m_currentXmlNode->GetFirstChild();
}

void XmlSerializerIn::EndObject() {
  if (m_EmptyLevels) {
    if (--m_EmptyLevels == 0 && m_currentXmlNode) {
      if (XmlNode* next = m_currentXmlNode->GetNextSibling()) m_currentXmlNode = next;
    }
    return;
  }
  if (!m_currentXmlNode) {
    AssertFailed("m_currentXmlNode", "", kXmlSerializerFile, __LINE__);
    return;
  }
  // Any child will do as the starting point, so children left unread are skipped. If the parent
  // has no next sibling, the cursor rests on the parent, from where the enclosing EndObject can
  // climb further.
  XmlNode* parent = m_currentXmlNode->GetParent();
  if (!parent) {
    AssertFailed("m_currentXmlNode->GetParent()", "", kXmlSerializerFile, __LINE__);
    return;
  }
  m_currentXmlNode = parent;
  if (XmlNode* next = parent->GetNextSibling()) m_currentXmlNode = next;
}

}  // namespace Keel
