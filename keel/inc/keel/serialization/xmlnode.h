// A node of the library's XML tree: an element with its attributes and text, a
// comment or DOCTYPE, or a processing instruction. A node owns its children:
// destroying it destroys the whole subtree.
#pragma once

#include "keel/core/types.h"
#include "keel/pattern/map.h"
#include "keel/string/keelbasicstring.h"

namespace Keel {

class MemInterface;

class XmlNode {
 public:
  enum Type : u32 { TYPE_ELEMENT = 0, TYPE_SPECIAL = 1, TYPE_INSTRUCTION = 2 };

  explicit XmlNode(MemInterface* allocator);
  virtual ~XmlNode();
  XmlNode(const XmlNode&) = delete;
  XmlNode& operator=(const XmlNode&) = delete;

  // Makes a node from the allocator; Destroy gives it back.
  static XmlNode* Create(MemInterface* allocator);
  static void Destroy(XmlNode* node);

  const String& GetName() const { return m_Name; }
  // Stores the name; answers whether it is a valid tag name (none of = > < ? ! space / ").
  bool SetName(const char* name, u32 length);
  bool SetName(const char* name) { return SetName(name, Str::Length(name)); }
  static bool IsValidName(const char* name, u32 length);

  const String& GetValue() const { return m_Value; }
  void SetValue(const String& value) { m_Value = value; }
  u32 GetType() const { return m_Type; }
  void SetType(u32 type) { m_Type = type; }

  XmlNode* GetParent() const { return m_Parent; }
  bool HasChildNodes() const { return m_ChildCount != 0; }
  u32 GetChildCount() const { return m_ChildCount; }
  XmlNode* GetFirstChild() const;
  // The node after this one in its parent's child list, or null.
  XmlNode* GetNextSibling() const;
  // The first child whose name equals the given one exactly, or null.
  XmlNode* FindChild(const char* name) const;
  // Appends a child; null when it is already a child or this node takes none.
  XmlNode* AddChild(XmlNode* node);

  // An absent attribute reads as an empty string.
  String GetAttribute(const char* name) const;
  bool HasAttribute(const char* name) const;
  // Stores the pair unless an attribute of that name exists (the first one wins);
  // answers whether it was stored.
  bool AddAttribute(const String& name, const String& value);

  MemInterface* GetAllocator() const { return m_Allocator; }

 protected:
  struct Cell {
    Cell* next;
    Cell* prev;
    XmlNode* node;
  };
  struct Attribute {
    String name;
    String value;
  };

  // Destroys every child and empties the list.
  void DestroyChildren();
  // Moves every child of other to this node (which must have none).
  void TakeChildren(XmlNode& other);
  const Attribute* FindAttribute(const char* name, u32 length) const;

  MemInterface* m_Allocator;
  Map<Attribute> m_Attributes;  // keyed by the name's hash, equal keys allowed
  Cell* m_FirstChild = nullptr;
  Cell* m_LastChild = nullptr;
  u32 m_ChildCount = 0;
  XmlNode* m_Parent = nullptr;
  Cell* m_OwnCell = nullptr;  // this node's cell in its parent's list
  String m_Value;
  String m_Name;
  u32 m_Type = TYPE_ELEMENT;
};

}  // namespace Keel
