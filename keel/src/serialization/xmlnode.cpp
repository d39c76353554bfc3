/*
 * Keeps a tree in which a parent owns its children and deletes them with itself. Children hang in
 * a doubly linked list of cells, and each added node remembers its parent and its own cell, so
 * siblings are reached without a walk. Attributes sit in a map keyed by a hash of their name, with
 * the full name compared on lookup. Cells are freed through the allocator of the node that holds
 * the list, which is why nodes that pass children on must share one.
 */
#include "keel/serialization/xmlnode.h"

#include <cstring>

#include "keel/core/assert.h"
#include "keel/math/hash.h"
#include "keel/core/memalloc.h"

namespace Keel {

namespace {
constexpr const char* kXmlNodeFile = "src\\xml\\xmlnode";

s32 NameKey(const char* name, u32 length) { return static_cast<s32>(HashLookup2(name, length)); }
}  // namespace

XmlNode::XmlNode(MemInterface* allocator)
    : m_Allocator(allocator ? allocator : DefaultAllocator()), m_Attributes(m_Allocator) {}

XmlNode::~XmlNode() { DestroyChildren(); }

XmlNode* XmlNode::Create(MemInterface* allocator) {
  if (!allocator) allocator = DefaultAllocator();
  return MemNew<XmlNode>(allocator, allocator);
}

// Does not unlink the node from a parent, whose cell would go on pointing to it; a node in a list
// is destroyed through DestroyChildren.
void XmlNode::Destroy(XmlNode* node) {
  if (node) MemDelete(node, node->m_Allocator);
}

bool XmlNode::IsValidName(const char* name, u32 length) {
  for (u32 i = 0; i < length; ++i) {
    switch (name[i]) {
      case '=': case '>': case '<': case '?': case '!': case ' ': case '/': case '"':
        return false;
      default:
        break;
    }
  }
  return true;
}

// The name is stored even when it is invalid. The result only reports it, so that comment text
// with spaces can be kept as a name.
bool XmlNode::SetName(const char* name, u32 length) {
  m_Name.Assign(name, length);
  return IsValidName(name, length);
}

XmlNode* XmlNode::GetFirstChild() const { return m_FirstChild ? m_FirstChild->node : nullptr; }

XmlNode* XmlNode::GetNextSibling() const {
  return m_OwnCell && m_OwnCell->next ? m_OwnCell->next->node : nullptr;
}

XmlNode* XmlNode::FindChild(const char* name) const {
  const u32 length = Str::Length(name);
  for (Cell* c = m_FirstChild; c; c = c->next) {
    const String& n = c->node->m_Name;
    if (n.Length() == length && std::memcmp(n.CStr(), name, length) == 0) return c->node;
  }
  return nullptr;
}

// Appends at the end, so children keep the order of the calls. The parent owns the node only on
// success; after null it still belongs to the caller.
XmlNode* XmlNode::AddChild(XmlNode* node) {
  if (!node) return nullptr;
  // A node is in this list exactly when this node is its parent: no walk of the list.
  if (node->m_Parent == this) {
    AssertFailed("Node already in childs list", "", kXmlNodeFile, __LINE__);
    return nullptr;
  }
  if (m_Type != TYPE_ELEMENT) return nullptr;
  if (node->m_Parent) {
    AssertFailed("Node already in childs list", "", kXmlNodeFile, __LINE__);
    return nullptr;
  }
  Cell* cell = static_cast<Cell*>(MemAllocate(MEM_TAG_ALLOC, sizeof(Cell), 8, m_Allocator));
  if (!cell) return nullptr;
  cell->next = nullptr;
  cell->prev = m_LastChild;
  cell->node = node;
  if (m_LastChild)
    m_LastChild->next = cell;
  else
    m_FirstChild = cell;
  m_LastChild = cell;
  ++m_ChildCount;
  node->m_Parent = this;
  node->m_OwnCell = cell;
  return node;
}

void XmlNode::DestroyChildren() {
  Cell* c = m_FirstChild;
  m_FirstChild = m_LastChild = nullptr;
  m_ChildCount = 0;
  while (c) {
    // Read before the cell is freed below.
    Cell* next = c->next;
    Destroy(c->node);
    MemFree(MEM_TAG_FREE, c, m_Allocator);
    c = next;
  }
}

void XmlNode::TakeChildren(XmlNode& other) {
  KEEL_ASSERT_TEXT(m_FirstChild == nullptr, "m_FirstChild == 0", "", kXmlNodeFile);
  // Cells stay where they were allocated: both nodes use the same allocator.
  m_FirstChild = other.m_FirstChild;
  m_LastChild = other.m_LastChild;
  m_ChildCount = other.m_ChildCount;
  // Emptied so that the destructor of the other node does not delete the children just moved.
  other.m_FirstChild = other.m_LastChild = nullptr;
  other.m_ChildCount = 0;
  for (Cell* c = m_FirstChild; c; c = c->next) c->node->m_Parent = this;
}

const XmlNode::Attribute* XmlNode::FindAttribute(const char* name, u32 length) const {
  const s32 key = NameKey(name, length);
  // Different names can share a hash, so the walk goes on through neighbours with the same key
  // until the full name matches.
  for (MapBase::Node* n = m_Attributes.Find(key); n != m_Attributes.End() && n->key == key;
       n = m_Attributes.Next(n)) {
    const Attribute& a = Map<Attribute>::Value(n);
    if (a.name.Length() == length && std::memcmp(a.name.CStr(), name, length) == 0) return &a;
  }
  return nullptr;
}

String XmlNode::GetAttribute(const char* name) const {
  const Attribute* a = FindAttribute(name, Str::Length(name));
  return a ? a->value : String();
}

bool XmlNode::HasAttribute(const char* name) const { return FindAttribute(name, Str::Length(name)) != nullptr; }

// The first value of a name stays: a second one is refused with false.
bool XmlNode::AddAttribute(const String& name, const String& value) {
  if (FindAttribute(name.CStr(), name.Length())) return false;
  const Attribute a{name, value};
  return m_Attributes.Insert(NameKey(name.CStr(), name.Length()), a) != m_Attributes.End();
}

}  // namespace Keel
