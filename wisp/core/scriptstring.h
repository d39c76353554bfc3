// The player's script strings: counted nodes of NUL-terminated UTF-8 text shared by
// `String` handles and string values. A node keeps its 16-bit copy and its length in
// 16-bit units once asked for them, and the interned name of its text once the text was
// used as a property name. An empty text is never kept (the node's text is null).
// Counts are plain integers used under the player's lock.
#pragma once

#include "keel/core/types.h"

namespace Wisp {

class Context;

class ScriptCore;

// A property name interned in a player's name table: one record per text and player,
// compared by identity. The first word holds the count in bits 3..31 (one count is 8) and
// the flags in bits 0..2; the last count removes the name from its table and frees it.
struct InternedName {
  enum Flags : u32 { kSlashPath = 1, kDotPath = 2, kInteger = 4, kFlagMask = 7 };
  // The text word of an integer name: its value and its owned text.
  struct IntegerRecord {
    s32 value;
    char* text;
  };

  u32 countWord;
  void* text;          // the owned text, or an IntegerRecord when kInteger is set
  InternedName* next;  // the next name of the bucket chain
  ScriptCore* player;  // the owning player: its heap, name table and index map

  void AddRef() { countWord += 8; }
  u32 Count() const { return countWord >> 3; }
  u32 GetFlags() const { return countWord & kFlagMask; }
  bool IsInteger() const { return (countWord & kInteger) != 0; }
  // The integer of a kInteger name (0 for others).
  s32 IntegerValue() const { return IsInteger() ? static_cast<const IntegerRecord*>(text)->value : 0; }
  const char* GetText() const {
    return IsInteger() ? static_cast<const IntegerRecord*>(text)->text : static_cast<const char*>(text);
  }
  // Drops one count; the last calls Destroy.
  static void Release(InternedName* name);
  // Removes the name from its player's index map (integer names) and name table and frees it.
  static void Destroy(InternedName* name);
};

struct StringNode {
  InternedName* name;  // null until the text is used as a property name
  Context* context;    // whose heap holds the buffers
  char* text;          // null for the empty string
  char16_t* wide;      // built on demand, dropped when the text changes
  u32 length;          // in 16-bit units; 0 = not counted yet
  s32 count;

  // A node holding a copy of n bytes of the text (count 1), or null on no memory.
  static StringNode* Create(Context* context, const char* text, u32 n);
  void AddRef() { ++count; }
  // The last count frees the text, the wide copy, the name's count and the node.
  static void Release(StringNode* node);
  u32 GetLength();
  // The 16-bit copy (null for the empty string or on no memory).
  const char16_t* GetWide();
  // Replaces the text (an owned block or null) and forgets what was derived from it.
  void ReplaceText(char* newText);
  // The interned name of the text (the node keeps one count of it; null on no memory).
  InternedName* GetInternedName(ScriptCore* player);
};

class String {
 public:
  static constexpr u64 kMaxBytes = u64(1) << 31;

  // The empty string: a node without text.
  explicit String(Context* context);
  String(Context* context, const char* text);
  String(Context* context, const char16_t* text);
  String(Context* context, const char* text, u32 length);
  // A handle on the node (count added).
  String(Context* context, StringNode* node);
  // A new node holding a copy of the other's text; the interned name is shared.
  static String CopyOf(const String& other);
  String(const String& other);
  String& operator=(const String& other);
  ~String() { Release(); }

  void Release();
  // a then b; a copy of the other side when one is empty. A handle without a node (acting
  // as empty) when memory runs out or the text would pass 2^31 bytes.
  static String Concat(const String& a, const String& b);
  void Append(const String& other);
  static bool Equals(const String& a, const String& b);
  // The empty string orders after any non-empty one; otherwise unsigned bytes, a prefix
  // first; 0 when either node is missing.
  static int Compare(const String& a, const String& b);
  // The unit as a double; NaN outside [0, length); 0 without a node.
  double CharCodeAt(s32 index) const;
  // Units start to end (end -1: the length). start below 0 counts as 0 and end past the
  // length as the length; an end at or below start gives the empty string.
  String Substring(s32 start, s32 end) const;
  bool RegionEquals(s32 start, s32 end, const String& other) const;
  bool IsEmpty() const { return !m_Node || !m_Node->text; }
  // In-place case change on a node of the handle's own (a shared node is copied first).
  void ToLowerCase();
  void ToUpperCase();

  u32 Length() const { return m_Node ? m_Node->GetLength() : 0; }
  const char* Text() const { return m_Node && m_Node->text ? m_Node->text : ""; }
  StringNode* Node() const { return m_Node; }
  Context* GetContext() const { return m_Context; }

 private:
  String(Context* context, StringNode* node, bool adopt) : m_Context(context), m_Node(node) { (void)adopt; }
  void ChangeCase(bool upper);

  Context* m_Context;
  StringNode* m_Node;
};

}  // namespace Wisp
