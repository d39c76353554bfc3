/*
 * Keeps the XML trees that scripts build, parse and print. A node is held by counts: its parent
 * holds one, or the player's roots list when it has no parent, and moves between the two must swap
 * these counts in the right order. Script sees a node through a wrapper object, made when first
 * asked for, whose user data points back at the node. Natives and Accessors turn script calls into
 * tree operations, and Parse fills a document from tokenizer output, sharing one copy of the text.
 * During a collection, XmlRegistry lets go of groups and trees that script no longer reaches.
 */
#include "wisp/script/xmlnode.h"

#include <cstring>
#include <memory>
#include <new>

#include "wisp/core/scriptobject.h"
#include "wisp/runtime/memory.h"
#include "wisp/script/librarynatives.h"
#include "wisp/script/player.h"
#include "wisp/text/xmltokenizer.h"

namespace Wisp {

namespace {

constexpr const char* kDefaultContentType = "application/x-www-form-urlencoded";

// A name's position is its property number in Accessors, which gets twice that number to read and
// one more to write. nodeValue is at position 7, so 14 reads it and 15 writes it. The order must
// match the switch cases there.
const char* const kNodeProperties[] = {"attributes", "childNodes", "firstChild", "lastChild", "nextSibling",
                                       "nodeName", "nodeType", "nodeValue", "parentNode", "previousSibling",
                                       "prefix", "localName", "namespaceURI", ""};
// The node names are repeated so that the document's own names keep positions that continue the
// same numbering; contentType lands on 13.
const char* const kDocumentProperties[] = {"attributes", "childNodes", "firstChild", "lastChild", "nextSibling",
                                           "nodeName", "nodeType", "nodeValue", "parentNode", "previousSibling",
                                           "prefix", "localName", "namespaceURI", "contentType", "docTypeDecl",
                                           "ignoreWhite", "loaded", "status", "xmlDecl", ""};
constexpr u32 kDocumentFirst = 13;  // the first property of XML objects only

// An object held by a node: the creation count is the node's.
ScriptObject* MakeHeldObject(Player& p, bool array) { return array ? p.CreateArray() : p.CreateObject(); }

void DropHeld(ScriptObject*& object) {
  if (object) object->Release();
  object = nullptr;
}

void FinalizeWrapper(ScriptObject*, void* data);

// A member of a global class: XMLNode's or XML's prototype.
ScriptObject* ClassPrototype(Player& p, const char* name) {
  // The class is looked up by name at each call, so a prototype that script has since replaced
  // takes effect. Both values are released before the return, so the pointer carries no count for
  // the caller.
  ScriptObject* global = p.GlobalObject();
  if (!global) return nullptr;
  Value constructor;
  ScriptObject* prototype = nullptr;
  if (p.GetMemberByName(global, name, constructor, 0) && constructor.AsObject()) {
    Value proto;
    if (p.GetMemberByName(constructor.AsObject(), "prototype", proto, 0)) prototype = proto.AsObject();
    proto.Release(p.GetContext());
  }
  constructor.Release(p.GetContext());
  return prototype;
}

void SetNodeResult(Player& p, XmlNode* node, Value& result) {
  // Null is stored first because WrapperInto leaves its output alone when it has no wrapper to
  // give; the script then gets null, not a stale value.
  result.Release(p.GetContext());
  result.word = Value::kNull;
  if (node) node->WrapperInto(result);
}

// A null pointer becomes script null, while an empty text stays an empty string, so "has no name"
// and "has an empty name" remain different answers.
void SetTextResult(Player& p, const char* text, Value& result) {
  if (text)
    result.SetString(p.GetContext(), text);
  else
    result.word = Value::kNull;
}

// The argument as a heap string (null when absent or undefined, or on no memory).
struct ArgumentText {
  ArgumentText(Player& p, const Value* arguments, u32 count, u32 index)
      : text(IsAbsent(arguments, count, index) ? nullptr : p.ValueToString(arguments[index])) {}
  ~ArgumentText() {
    if (text) MemFree(text);
  }
  // The destructor frees the text, so a copy would free it twice.
  ArgumentText(const ArgumentText&) = delete;
  ArgumentText& operator=(const ArgumentText&) = delete;
  char* text;
};

}  // namespace

// ---- sources ----

XmlSource* XmlSource::Create(Player* player, const char* text) {
  Context* heap = player ? player->GetContext() : nullptr;
  char* copy = heap ? Context::DuplicateString(heap, text ? text : "") : nullptr;
  if (!copy) return nullptr;
  // The size passed includes the terminating zero: a text of 4 characters gives 5.
  auto* source = new (std::nothrow) XmlSource(player, copy, static_cast<u32>(std::strlen(copy)) + 1);
  // No source exists to free the copy in its destructor, so it is freed here.
  if (!source) Context::Free(heap, copy);
  return source;
}

// The text goes back to the player's context, so the player has to outlive its sources.
XmlSource::~XmlSource() { Context::Free(m_Player->GetContext(), m_Text); }

void XmlSource::Release(XmlSource* source) {
  if (source && !--source->m_Count) delete source;
}

// ---- the tree ----

XmlNode::XmlNode(Player* player, u8 type) : m_Player(player), m_Type(type) {
  // Entering the roots list adds a count to the creator's own. A new node therefore survives its
  // creator's Release, and a node that is to be abandoned needs Discard.
  if (player) player->XmlRoots().Enter(this);
}

XmlNode::~XmlNode() {
  DropSource();
  DropHeld(m_AttributesObject);
  DropHeld(m_ChildNodes);
  if (ScriptObject* wrapper = m_Wrapper) {
    if (m_Group) m_Group->RemoveWrapper(wrapper);
    m_Wrapper = nullptr;
    // The wrapper may outlive the node when script still holds it. Clearing its user data first
    // means its finalizer finds null and does not call back into a destroyed node, and FromValue
    // returns null for it.
    wrapper->SetUserData(nullptr);
    wrapper->Release();
  }
}

namespace {
// The nodes waiting to be destroyed while a release walk runs: a release that a wrapper's
// finalizer makes during the walk joins it instead of starting a walk of its own.
thread_local std::vector<XmlNode*>* g_Doomed = nullptr;
}  // namespace

// Drops one count and, at zero, destroys the node and whatever subtree it alone kept. The walk
// uses a list and not recursion, so the depth of a tree does not use up the call stack.
void XmlNode::Release() {
  if (--m_Count) return;
  if (g_Doomed) {
    g_Doomed->push_back(this);
    return;
  }
  std::vector<XmlNode*> doomed{this};
  g_Doomed = &doomed;
  while (!doomed.empty()) {
    XmlNode* node = doomed.back();
    doomed.pop_back();
    std::vector<XmlNode*> children;
    // The children are taken out before the node is deleted, so nothing run by the deletion can
    // reach them through it.
    children.swap(node->m_Children);
    for (XmlNode* child : children) {
      child->m_Parent = nullptr;
      // This gives up the parent's count directly. Calling Release would work through the shared
      // list as well, but the case of a surviving child has to be seen here.
      if (!--child->m_Count) {
        doomed.push_back(child);
      } else {
        // Still held by an operation: out of its tree and a root again.
        child->JoinGroup(nullptr);
        if (child->m_Player) child->m_Player->XmlRoots().Enter(child);
      }
    }
    delete node;
  }
  g_Doomed = nullptr;
}

// Gets rid of a node that was made but not placed, by giving up both the roots list's count and
// the creator's. The creator's count keeps the node alive while it leaves the list, so the order
// matters.
void XmlNode::Discard() {
  if (m_RootIndex != kNoRoot) m_Player->XmlRoots().Leave(this);
  Release();
}

// The slot is reset too, so code that stores new contents must set it after this call, as SetText
// and SetExtent do.
void XmlNode::DropSource() {
  XmlSource::Release(m_Source);
  m_Source = nullptr;
  m_SourceOffset = m_SourceLength = 0;
  m_Slot = 0;
}

// These values are derived from the node's name, so a change of name has to drop them.
void XmlNode::DropCaches() {
  m_PrefixCache.reset();
  m_LocalNameCache.reset();
  m_NamespaceCache.reset();
  m_HasNamespace = false;
}

void XmlNode::SetText(const char* text, u32 length) {
  // The text is copied before the source is dropped. A null text stores an empty string and still
  // counts as having text.
  m_Text.assign(text ? text : "", text ? length : 0);
  m_HasText = true;
  DropSource();
  // Slot 1 marks a name and 3 a value to be used as it stands; script-given text therefore is not
  // decoded again.
  m_Slot = m_Type == 1 ? 1 : 3;
  if (m_Type == 1) DropCaches();
}

void XmlNode::ClearText() {
  m_Text.clear();
  m_HasText = false;
  DropSource();
  DropCaches();
}

// Points the node at a piece of the shared text without copying it. Slot 1 is an element's name, 2
// a value whose entities are still to be decoded, and 3 a value to be read as it is.
void XmlNode::SetExtent(XmlSource* source, u32 offset, u32 length, u8 slot) {
  m_Text.clear();
  m_HasText = false;
  // The new count is taken before the old source is dropped, because both may be the same source
  // and this node could hold its last count.
  if (source) source->AddRef();
  DropSource();
  DropCaches();
  m_Source = source;
  m_SourceOffset = offset;
  m_SourceLength = length;
  m_Slot = slot;
}

// The node's own text takes precedence over its piece of the source. False means the node has no
// name, which differs from an empty name.
bool XmlNode::GetName(std::string& out) const {
  if (m_Type != 1) return false;
  if (m_HasText) {
    out = m_Text;
    return true;
  }
  if (!m_Source || m_Slot != 1) return false;
  out.assign(m_Source->Text() + m_SourceOffset, m_SourceLength);
  return true;
}

// Not const, because the first read of a slot 2 value decodes it and stores the result in the
// node. Elements have no value and answer false.
bool XmlNode::GetValue(std::string& out) {
  if (m_Type == 1) return false;
  if (m_HasText) {
    out = m_Text;
    return true;
  }
  if (!m_Source || (m_Slot != 2 && m_Slot != 3)) return false;
  out.assign(m_Source->Text() + m_SourceOffset, m_SourceLength);
  if (m_Slot == 3) return true;
  if (XmlDecodeEntities(m_Player, m_Player->GetContext(), m_Player->UseCodepage(), out.data())) {
    // The decoding is done in place and can shorten the text: "&lt;b" is 5 characters and becomes
    // "<b", so the string is cut to the new length of 2.
    out.resize(std::strlen(out.c_str()));
    SetText(out.c_str(), static_cast<u32>(out.size()));  // decoded once: the source goes
  } else {
    // Marks the value as plain so that later reads skip the decoding attempt; the node goes on
    // reading from the source.
    m_Slot = 3;
  }
  return true;
}

bool XmlNode::Prefix(std::string& out) {
  if (!m_PrefixCache) {
    std::string name;
    if (!GetName(name)) return false;
    const size_t colon = name.find(':');
    // "a:b" gives "a". A name without a colon gives an empty prefix and still answers true, since
    // false is kept for nodes without a name.
    m_PrefixCache = std::make_unique<std::string>(colon == std::string::npos ? std::string() : name.substr(0, colon));
  }
  out = *m_PrefixCache;
  return true;
}

bool XmlNode::LocalName(std::string& out) {
  if (!m_LocalNameCache) {
    std::string name;
    if (!GetName(name)) return false;
    const size_t colon = name.find(':');
    // The split is at the first colon, so "a:b:c" gives "b:c", and a name without a colon is
    // returned whole.
    m_LocalNameCache = std::make_unique<std::string>(colon == std::string::npos ? name : name.substr(colon + 1));
  }
  out = *m_LocalNameCache;
  return true;
}

bool XmlNode::NamespaceUri(std::string& out) {
  if (!m_NamespaceCache) {
    std::string prefix;
    if (!Prefix(prefix)) return false;
    std::string uri;
    // The outcome is cached either way. A missing declaration and an empty one both answer false,
    // on this call and on later ones served from the cache.
    m_HasNamespace = NamespaceForPrefix(prefix.c_str(), uri) && !uri.empty();
    m_NamespaceCache = std::make_unique<std::string>(uri);
  }
  out = *m_NamespaceCache;
  return m_HasNamespace;
}

bool XmlNode::IsSelfOrAncestorOf(const XmlNode* node) const {
  for (; node; node = node->m_Parent)
    if (node == this) return true;
  return false;
}

// Takes the child out of the list but leaves the parent's count on it; the caller must release
// that count or hand it on.
void XmlNode::Unlink(XmlNode* child) {
  for (auto it = m_Children.begin(); it != m_Children.end(); ++it)
    if (*it == child) {
      m_Children.erase(it);
      break;
    }
  child->m_Parent = nullptr;
}

void XmlNode::RemoveFromParent() {
  XmlNode* parent = m_Parent;
  if (!parent) return;
  parent->Unlink(this);
  JoinGroup(nullptr);
  // The node is a root now: the roots list's count replaces the parent's.
  m_Player->XmlRoots().Enter(this);
  Release();
  // Done after the move, so that a childNodes array script already holds shows the list without
  // this node.
  parent->RebuildChildNodes();
}

// Moves a node under this one, ahead of a given child or at the end when that is null. It refuses,
// changing nothing, when the node is this one or an ancestor (which would make a cycle), when the
// reference child belongs elsewhere, or when the node is already in the wanted place at the end.
bool XmlNode::InsertBefore(XmlNode* node, XmlNode* before) {
  if (!node || node->IsSelfOrAncestorOf(this)) return false;
  if (before && before->m_Parent != this) return false;
  if (!before && !m_Children.empty() && m_Children.back() == node) return false;
  if (node == before) return false;
  // The new parent's count; the one that held the node (its old parent's or the roots
  // list's) goes.
  node->AddRef();
  XmlNode* old = node->m_Parent;
  if (old) {
    old->Unlink(node);
    node->Release();
  } else {
    m_Player->XmlRoots().Leave(node);
  }
  // The position is found after the unlinking, because old and new parent may be the same and
  // erasing shifts the list. Inserting a before c in a, b, c first leaves b, c and then gives b,
  // a, c.
  auto at = m_Children.end();
  if (before)
    for (auto it = m_Children.begin(); it != m_Children.end(); ++it)
      if (*it == before) at = it;
  m_Children.insert(at, node);  // the count taken above
  node->m_Parent = this;
  node->JoinGroup(m_Group);
  if (old) old->RebuildChildNodes();
  RebuildChildNodes();
  return true;
}

// Moves the node and its subtree to a group, or out of their groups when null is given. Wrappers
// are registered with the group because TryRelease asks them whether script still holds the tree.
void XmlNode::JoinGroup(XmlGroup* group) {
  std::vector<XmlNode*> stack{this};
  while (!stack.empty()) {
    XmlNode* node = stack.back();
    stack.pop_back();
    if (node->m_Group == group) continue;  // its subtree is in the group already
    if (node->m_Wrapper) {
      if (node->m_Group) node->m_Group->RemoveWrapper(node->m_Wrapper);
      if (group) group->AddWrapper(node->m_Wrapper);
    }
    node->m_Group = group;
    for (XmlNode* child : node->m_Children) stack.push_back(child);
  }
}

// A node that is already a child of this one is refused, not moved to the end. InsertBefore with a
// null reference would move it.
bool XmlNode::AppendChild(XmlNode* node) { return node && node->m_Parent != this && InsertBefore(node, nullptr); }

void XmlNode::RebuildChildNodes() {
  // The array does not exist until script reads childNodes, so trees that script does not inspect
  // pay nothing for it.
  if (!m_ChildNodes) return;
  Context* heap = m_Player->GetContext();
  // The same array object is emptied and refilled, so a reference kept by script goes on showing
  // the current children. Refilling also makes wrappers for children that lack one.
  m_ChildNodes->SetLength(0, true);
  for (XmlNode* child : m_Children) {
    Value v;
    child->WrapperInto(v);
    m_ChildNodes->PushElement(v, 0, 1);
    v.Release(heap);
  }
}

// Returns a copy without a parent, holding the creator's count and the roots list's, or null on no
// memory. The copy is a plain XmlNode even when the original is a document, so the document's own
// fields are not carried over.
XmlNode* XmlNode::Clone(bool deep) const {
  struct Step {
    const XmlNode* from;
    XmlNode* to;
  };
  auto copyOne = [this](const XmlNode* from) -> XmlNode* {
    auto* node = new (std::nothrow) XmlNode(m_Player, from->m_Type);
    if (!node) return nullptr;
    // Text is copied, whereas a piece of a source is shared by taking another count on that
    // source.
    if (from->m_HasText)
      node->SetText(from->m_Text.c_str(), static_cast<u32>(from->m_Text.size()));
    else if (from->m_Source)
      node->SetExtent(from->m_Source, from->m_SourceOffset, from->m_SourceLength, from->m_Slot);
    if (from->m_AttributesObject && from->m_AttributesObject->MemberCount()) {
      ScriptObject* attributes = node->Attributes(true);
      if (!attributes) {
        node->Discard();
        return nullptr;
      }
      for (u32 i = 0; i < from->m_AttributesObject->MemberCount(); ++i) {
        Member* member = from->m_AttributesObject->MemberAt(i);
        attributes->SetMember(member->name, member->value, false, 0, 0);
      }
    }
    return node;
  };
  XmlNode* top = copyOne(this);
  if (!top || !deep) return top;
  std::vector<Step> steps{{this, top}};
  while (!steps.empty()) {
    const Step step = steps.back();
    steps.pop_back();
    for (const XmlNode* child : step.from->m_Children) {
      XmlNode* copy = copyOne(child);
      if (!copy) {
        // Copies already attached belong to the top node, so discarding it releases the partly
        // built tree with it.
        top->Discard();
        return nullptr;
      }
      step.to->m_Children.push_back(copy);
      copy->m_Parent = step.to;
      m_Player->XmlRoots().Leave(copy);  // the creation count is the parent's
      steps.push_back({child, copy});
    }
  }
  return top;
}

// Passing false lets a caller look without creating an empty object. The node keeps the count on
// what is returned, and the answer can be null even with true, on no memory.
ScriptObject* XmlNode::Attributes(bool create) {
  if (!m_AttributesObject && create) m_AttributesObject = MakeHeldObject(*m_Player, false);
  return m_AttributesObject;
}

void XmlEscape(const char* text, std::string& out) {
  for (const char* c = text; *c; ++c) switch (*c) {
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += *c;
    }
}

// Prints the subtree depth first with a stack of its own. For an element a holding an empty b, the
// end of a is pushed, then b, so the output is "<a><b /></a>".
void XmlNode::Serialize(std::string& out) const {
  // Each entry is a node to open, or (closing set) an element whose end tag is due.
  struct Step {
    const XmlNode* node;
    bool closing;
  };
  // Every node on the stack holds a count: an attribute's toString runs script, which may
  // change the tree meanwhile.
  const_cast<XmlNode*>(this)->AddRef();
  std::vector<Step> steps{{this, false}};
  while (!steps.empty()) {
    const Step step = steps.back();
    steps.pop_back();
    XmlNode* node = const_cast<XmlNode*>(step.node);
    SerializeOne(node, step.closing, out);
    if (!step.closing && node->m_Type == 1 && !node->m_Children.empty()) {
      node->AddRef();
      steps.push_back({node, true});
      // Pushed last to first, because the stack hands them back in the opposite order.
      for (auto it = node->m_Children.rbegin(); it != node->m_Children.rend(); ++it) {
        (*it)->AddRef();
        steps.push_back({*it, false});
      }
    }
    // Balances the count taken when this step was pushed. An element with children was pushed
    // again with a further count for its end tag.
    node->Release();
  }
}

// Writes one start tag, end tag or text. An element without a name writes no tags of its own,
// which is how a document prints just its children.
void XmlNode::SerializeOne(const XmlNode* node, bool closing, std::string& out) {
  std::string name;
  const bool named = node->GetName(name) && !name.empty();
  if (closing) {
    if (named) out.append("</").append(name).append(">");
    return;
  }
  if (node->m_Type != 1) {
    std::string value;
    if (const_cast<XmlNode*>(node)->GetValue(value)) XmlEscape(value.c_str(), out);
    return;
  }
  if (named) {
    out.append("<").append(name);
    // The last member first: parsed attributes were stored in reverse text order. The
    // object is held while a value's toString may run script.
    if (ScriptObject* attributes = node->m_AttributesObject) {
      attributes->AddRef();
      for (u32 i = attributes->MemberCount(); i-- > 0;) {
        // Converting the previous value may have run script that removed members, so the index is
        // checked against the present count again.
        if (i >= attributes->MemberCount()) continue;
        const Member* member = attributes->MemberAt(i);
        // Copied before the conversion below, since script run by it may remove the member that
        // owns the name.
        const std::string key = member->name->GetText();
        char* value = node->m_Player->ValueToString(member->value);
        out.append(" ").append(key).append("=\"");
        if (value) XmlEscape(value, out);
        out.append("\"");
        if (value) MemFree(value);
      }
      attributes->Release();
    }
  }
  // With no children the tag closes itself here, and Serialize pushes no end tag in that case.
  if (node->m_Children.empty()) {
    if (named) out.append(" />");
    return;
  }
  if (named) out.append(">");
}

namespace {

// Walks the node and its ancestors over their "xmlns" attributes, last member first; the
// visitor answers true to stop.
template <typename Visit>
bool WalkDeclarations(Player& p, const XmlNode* start, Visit visit) {
  // The search starts at the node itself, so the nearest declaration is offered before those of
  // its ancestors.
  for (const XmlNode* node = start; node; node = node->Parent()) {
    ScriptObject* attributes = const_cast<XmlNode*>(node)->Attributes(false);
    if (!attributes) continue;
    for (u32 i = attributes->MemberCount(); i-- > 0;) {
      const Member* member = attributes->MemberAt(i);
      const char* name = member->name->GetText();
      const size_t length = std::strlen(name);
      if (length <= 4 || std::strncmp(name, "xmlns", 5) != 0) continue;
      // "xmlns:p" is 7 long and gives the prefix "p"; a plain "xmlns" gives an empty prefix, which
      // stands for the default namespace.
      const char* prefix = length > 6 && name[5] == ':' ? name + 6 : "";
      char* value = p.ValueToString(member->value);
      const bool stop = value && visit(prefix, value);
      // The value is freed as soon as the visitor returns, so a visitor that wants it has to copy
      // it, as both callers do.
      if (value) MemFree(value);
      if (stop) return true;
    }
  }
  return false;
}

}  // namespace

bool XmlNode::NamespaceForPrefix(const char* prefix, std::string& out) const {
  return WalkDeclarations(*m_Player, this, [&](const char* declared, const char* value) {
    if (std::strcmp(declared, prefix) != 0) return false;
    out = value;
    return true;
  });
}

// The reverse search: the nearest declaration with this URI gives the prefix. The answer can be
// true with an empty prefix, when the default namespace matched.
bool XmlNode::PrefixForNamespace(const char* uri, std::string& out) const {
  return WalkDeclarations(*m_Player, this, [&](const char* declared, const char* value) {
    if (std::strcmp(value, uri) != 0) return false;
    out = declared;
    return true;
  });
}

// ---- wrappers ----

namespace {

void FinalizeWrapper(ScriptObject*, void* data) {
  if (data) static_cast<XmlNode*>(data)->ForgetWrapper();
}

// During a collection an object is reached when its mark is clear; objects outside the
// player's list (clips) carry no mark and count as reached.
bool Reached(const ScriptObject* object) { return object && !(object->State() & ScriptObject::kTornDown); }

}  // namespace

// Called while the wrapper is being finalized, so the pointer is cleared without a Release. A
// later request for a wrapper makes a new one.
void XmlNode::ForgetWrapper() {
  if (m_Group && m_Wrapper) m_Group->RemoveWrapper(m_Wrapper);
  m_Wrapper = nullptr;
}

// ---- groups ----

XmlGroup::XmlGroup(XmlDocument* document) : m_Document(document) { document->AddRef(); }

// Does nothing further when Release was called before, because that cleared the document pointer.
XmlGroup::~XmlGroup() { Release(); }

void XmlGroup::Release() {
  XmlDocument* document = m_Document;
  if (!document) return;
  // Cleared before the walk, so a second call returns at once. The document's count is given up
  // last, since that may destroy the tree just walked.
  m_Document = nullptr;
  // The group's nodes are the document's tree: each forgets the group.
  std::vector<XmlNode*> stack{document};
  while (!stack.empty()) {
    XmlNode* node = stack.back();
    stack.pop_back();
    if (node->m_Group != this) continue;
    node->m_Group = nullptr;
    for (XmlNode* child : node->m_Children) stack.push_back(child);
  }
  m_Wrappers.clear();
  document->Release();
}

bool XmlNode::HeldFromOutside() const {
  // The counts first: a wrapper held only by its node (and its parent's childNodes array) and
  // an array held only by its node are referenced from nowhere else. A count beyond those
  // may come from objects that only the tree itself keeps (a member of a sibling's wrapper
  // holding the document): it holds the tree only when the collection reached the object.
  const u32 accounted = 1 + (m_Parent && m_Parent->m_ChildNodes ? 1 : 0);
  // A wrapper whose parent has a childNodes array has 2 counts accounted for, its node's and the
  // array's. A third script count, or a host count, then holds the tree, provided the collection
  // reached the wrapper.
  if (m_Wrapper && (m_Wrapper->ScriptCount() > static_cast<s32>(accounted) || m_Wrapper->HostCount()) &&
      Reached(m_Wrapper))
    return true;
  return m_ChildNodes && (m_ChildNodes->ScriptCount() > 1 || m_ChildNodes->HostCount()) && Reached(m_ChildNodes);
}

// One wrapper held from outside keeps the whole document, since script can walk from that node to
// the rest. A group released earlier answers true, so the registry drops it.
bool XmlGroup::TryRelease() {
  if (!m_Document) return true;
  for (ScriptObject* wrapper : m_Wrappers)
    if (auto* node = static_cast<const XmlNode*>(wrapper->GetUserData()); node && node->HeldFromOutside())
      return false;
  Release();
  return true;
}

// ---- the registry ----

void XmlRegistry::Enter(XmlNode* node) {
  if (node->m_RootIndex != XmlNode::kNoRoot) return;
  node->m_RootIndex = static_cast<u32>(m_Roots.size());
  m_Roots.push_back(node);
  node->AddRef();
}

void XmlRegistry::Leave(XmlNode* node) {
  const u32 index = node->m_RootIndex;
  if (index == XmlNode::kNoRoot) return;
  XmlNode* last = m_Roots.back();
  // The last entry fills the gap, so the order of the roots is not kept. When the node is itself
  // the last entry, its index is first set to its own place, which is why kNoRoot has to be
  // written afterwards.
  m_Roots[index] = last;
  last->m_RootIndex = index;
  m_Roots.pop_back();
  node->m_RootIndex = XmlNode::kNoRoot;
  // Comes last, because it may destroy the node.
  node->Release();
}

void XmlRegistry::Clear() {
  // Releasing a tree lets objects go whose finalizers may make nodes and documents: the
  // loop takes those too.
  while (!m_Groups.empty() || !m_Roots.empty()) {
    if (!m_Groups.empty()) {
      // The group is moved out of the list before it is released, so finalizers that add groups
      // meanwhile do not disturb the entry being worked on.
      std::unique_ptr<XmlGroup> group = std::move(m_Groups.back());
      m_Groups.pop_back();
      group->Release();
      continue;
    }
    XmlNode* node = m_Roots.back();
    m_Roots.pop_back();
    // Set before the release, so the node no longer claims a place in the list if it lives on.
    node->m_RootIndex = XmlNode::kNoRoot;
    node->Release();
  }
}

// The registry owns the group, and the returned pointer is borrowed. On no memory it is null and
// the document goes on without a group.
XmlGroup* XmlRegistry::MakeGroup(XmlDocument* document) {
  auto* group = new (std::nothrow) XmlGroup(document);
  if (group) m_Groups.emplace_back(group);
  return group;
}

void XmlRegistry::CollectGroups() {
  for (size_t i = 0; i < m_Groups.size();) {
    if (!m_Groups[i]->TryRelease()) {
      ++i;
      continue;
    }
    // Released: the document's count went (what it let go, the sweep takes).
    std::unique_ptr<XmlGroup> group = std::move(m_Groups[i]);
    // The last group takes this place and the index is not advanced, so that group is examined
    // next.
    m_Groups[i] = std::move(m_Groups.back());
    m_Groups.pop_back();
  }
}

// A tree can go when no node has a count beyond its parent's or the roots list's one, and when the
// collection reached none of its wrappers, attribute objects or childNodes arrays. A count held by
// an operation under way therefore keeps the tree.
bool XmlNode::CanRelease() const {
  std::vector<const XmlNode*> stack{this};
  while (!stack.empty()) {
    const XmlNode* node = stack.back();
    stack.pop_back();
    if (node->m_Count != 1 || Reached(node->m_Wrapper) || Reached(node->m_AttributesObject) ||
        Reached(node->m_ChildNodes))
      return false;
    for (const XmlNode* child : node->m_Children) stack.push_back(child);
  }
  return true;
}

// Reports the script objects of the whole subtree, so that keeping one node keeps what script
// could reach from it.
void XmlNode::ReachObjects(void (*reach)(ScriptObject* object, void* user), void* user) const {
  std::vector<const XmlNode*> stack{this};
  while (!stack.empty()) {
    const XmlNode* node = stack.back();
    stack.pop_back();
    for (ScriptObject* object : {node->m_Wrapper, node->m_AttributesObject, node->m_ChildNodes})
      if (object) reach(object, user);
    for (const XmlNode* child : node->m_Children) stack.push_back(child);
  }
}

bool XmlRegistry::CollectRoots(Reach reach, Drain drain, void* user) {
  // A kept tree's objects may reach wrappers of trees already looked at: look again until a
  // pass keeps nothing more.
  std::vector<XmlNode*> waiting = m_Roots;
  // If tree A is kept and one of its objects refers to a wrapper in tree B, the drain marks that
  // wrapper as reached, and the next pass keeps B too. The loop ends when a pass keeps nothing.
  for (bool kept = true; kept;) {
    kept = false;
    for (size_t i = 0; i < waiting.size();) {
      if (waiting[i]->CanRelease()) {
        ++i;
        continue;
      }
      waiting[i]->ReachObjects(reach, user);
      waiting[i] = waiting.back();
      waiting.pop_back();
      kept = true;
    }
    // A failed drain ends the collection before any of the waiting trees has been released.
    if (kept && !drain(user)) return false;
  }
  // Every object of the trees left is unreached: the sweep destroys them, and the releases
  // the nodes make on them meanwhile do nothing.
  for (XmlNode* root : waiting) Leave(root);
  return true;
}

// Ties a script object and the node together. On failure the user data is cleared and the caller
// still has to deal with both; on success the node has its own count on the object.
bool XmlNode::Bind(ScriptObject* object) {
  if (!object || !object->SetUserData(this) || !object->SetFinalizer(&FinalizeWrapper)) {
    if (object) object->SetUserData(nullptr);
    return false;
  }
  object->AddRef();  // the node's count
  m_Wrapper = object;
  if (m_Group) m_Group->AddWrapper(object);
  object->SetKindCode(IsDocument() ? kXmlKind : kXmlNodeKind);
  InstallAccessors(object);
  if (IsDocument()) XmlDocument::InstallAccessors(object);
  return true;
}

void XmlNode::InstallAccessors(ScriptObject* object) {
  // On the wrapper's prototype, the first time a wrapper with that prototype is bound.
  object->AddNativeProperties(kNodeProperties, &Accessors, 0, true);
}

void XmlDocument::InstallAccessors(ScriptObject* object) {
  // On the object itself: a script may set "ignoreWhite" or "contentType" on the class's
  // prototype as plain members, which documents without their own setting read.
  s32 data = 2 * kDocumentFirst;
  for (const char* const* name = kDocumentProperties + kDocumentFirst; **name; ++name, data += 2)
    object->AddNativeProperty(*name, &Accessors, data, data + 1);
}

void XmlNode::WrapperInto(Value& out) {
  Player& p = *m_Player;
  // An existing wrapper is reused, so script comparing two references to the same node sees one
  // object.
  if (m_Wrapper) {
    out.SetObject(p.GetContext(), m_Wrapper);
    return;
  }
  // Nodes of these types get no wrapper, and the output stays as the caller set it.
  if (m_Type == 4 || m_Type == 5) return;
  ScriptObject* object = p.CreateObject();
  if (!object) return;
  if (ScriptObject* prototype = ClassPrototype(p, IsDocument() ? "XML" : "XMLNode")) {
    Value v;
    v.InitObject(p.GetContext(), prototype);
    object->SetProto(v);
    v.Release(p.GetContext());
  }
  if (Bind(object)) out.SetObject(p.GetContext(), object);
  object->Release();  // the node's count and the holders' remain
}

// Both kinds of wrapper carry a node pointer. The result is null for other values and for a
// wrapper whose node has been destroyed.
XmlNode* XmlNode::FromValue(const Value& value) {
  ScriptObject* object = value.AsObject();
  if (!object || (object->KindCode() != kXmlKind && object->KindCode() != kXmlNodeKind)) return nullptr;
  return static_cast<XmlNode*>(object->GetUserData());
}

// ---- documents ----

XmlDocument::XmlDocument(Player* player) : XmlNode(player, 1) {
  // The group takes a count on the document, in addition to the creator's and the roots list's. A
  // document therefore lasts until its group is released as well.
  if (player) m_Group = player->XmlRoots().MakeGroup(this);
}

bool XmlDocument::IgnoreWhite() const {
  // The stored value runs against intuition: 0 means on, 1 means off and 2 means not set. Only
  // when unset is the prototype's member consulted, and an undefined member there means off.
  if (ignoreWhite != 2) return ignoreWhite == 0;
  if (!m_Wrapper) return false;
  ScriptObject* prototype = m_Wrapper->GetPrototype();
  Value v;
  bool on = false;
  if (prototype && m_Player->GetMemberByName(prototype, "ignoreWhite", v, 0) && v.GetType() != Value::kUndefined)
    on = m_Player->ToBoolean(v);
  v.Release(m_Player->GetContext());
  return on;
}

// Replaces the document's contents with the parsed text and returns 0 or a negative or other
// nonzero code, which is also kept in status. Nodes made before an error stay in the tree.
s32 XmlDocument::Parse(const char* text) {
  Player& p = *m_Player;
  Context* heap = p.GetContext();
  ClearText();
  DropHeld(m_AttributesObject);
  while (!m_Children.empty()) m_Children.back()->RemoveFromParent();
  docTypeDecl.clear();
  hasDocTypeDecl = false;
  status = 0;
  // The one copy of the text: the nodes read their names and values from it.
  XmlSource::Release(m_Kept);
  m_Kept = XmlSource::Create(m_Player, text);
  if (!m_Kept) {
    status = static_cast<s8>(kXmlNoMemory);
    return kXmlNoMemory;
  }
  XmlSource* source = m_Kept;
  const char* sourceText = source->Text();

  XmlTokenizer tokenizer(heap);
  XmlToken token(heap);
  tokenizer.Init(sourceText, p.UseCodepage(), false, IgnoreWhite());
  std::string currentName, grandName;
  // The element that receives the next node; it is this document while no element is open.
  XmlNode* current = this;
  s32 result = 0;
  for (;;) {
    result = tokenizer.Next(&p, token);
    if (result != kXmlOk) break;
    const char* tokenText = token.Text() ? token.Text() : "";
    XmlNode* node = nullptr;
    switch (token.Kind()) {
      case kXmlDeclaration:
        xmlDecl += tokenText;
        hasXmlDecl = true;
        continue;
      case kXmlDocType:
        docTypeDecl = tokenText;
        hasDocTypeDecl = true;
        continue;
      case kXmlComment: continue;
      case kXmlElement: {
        if (tokenText[0] == '/') {
          // An end tag must match the open element. In "<a><b></a>" the tag matches the parent of
          // the open b, giving -9; in "<a></b>" it matches neither, giving -10.
          if (current != this && current->GetName(currentName) && currentName == tokenText + 1) {
            current = current->m_Parent;
            continue;
          }
          const XmlNode* grand = current != this ? current->m_Parent : nullptr;
          result = grand && grand->GetName(grandName) && grandName == tokenText + 1 ? -9 : -10;
          break;
        }
        node = new (std::nothrow) XmlNode(m_Player, 1);
        if (!node) {
          result = kXmlNoMemory;
          break;
        }
        // The name is its extent of the source unless decoding changed it.
        const u32 length = static_cast<u32>(std::strlen(tokenText));
        // The name is compared byte for byte with the source, since an unchanged name can be read
        // from there without a copy of its own.
        if (token.Length() == length && token.Offset() + length <= source->Length() &&
            !std::memcmp(sourceText + token.Offset(), tokenText, length))
          node->SetExtent(source, token.Offset(), length, 1);
        else
          node->SetText(tokenText, length);
        if (token.Attributes()) {
          ScriptObject* attributes = node->Attributes(true);
          if (!attributes) result = kXmlNoMemory;
          for (const XmlAttribute* a = token.Attributes(); a && attributes; a = a->next) {
            Value v;
            v.SetString(heap, a->value ? a->value : "");
            if (!attributes->SetMemberByName(a->name ? a->name : "", v, false, 0, 1)) v.Release(heap);
          }
        }
        break;
      }
      default:
        node = new (std::nothrow) XmlNode(m_Player, 3);
        if (!node) {
          result = kXmlNoMemory;
          break;
        }
        // Text is decoded when it is first read; a CDATA section's content never is.
        if (token.Offset() + token.Length() <= source->Length())
          node->SetExtent(source, token.Offset(), token.Length(), token.Kind() == kXmlCdata ? 3 : 2);
        else
          node->SetText(tokenText, static_cast<u32>(std::strlen(tokenText)));
        break;
    }
    if (result != kXmlOk) {
      // The node is not in the tree yet, so both of its counts have to be given up here.
      if (node) node->Discard();
      break;
    }
    if (!node) continue;
    // Swaps the roots list's count for the parent's.
    current->AppendChild(node);
    node->Release();  // the parent's count remains
    // Entries go to a member of the wrapper, so a document parsed without one gets no id map.
    if (const char* id = token.GetAttribute("id"); id && *id && m_Wrapper) EnterIdMap(node, id);
    // Text nodes and self-closing elements cannot take children, so the current element stays as
    // it is after them.
    if (node->m_Type == 1 && !token.SelfClosing()) current = node;
  }
  token.Reset();
  tokenizer.Release();
  // Running out of tokens is the normal end. If an element is still open at that point, the parse
  // fails with -9.
  if (result == kXmlNoToken) result = 0;
  if (result == 0 && current != this) result = -9;
  status = static_cast<s8>(result);
  // A failed parse lets go of the text; the nodes already made keep their counts of it.
  if (result != 0) {
    XmlSource::Release(m_Kept);
    m_Kept = nullptr;
  }
  return result;
}

void XmlDocument::EnterIdMap(XmlNode* node, const char* id) {
  Player& p = *m_Player;
  Context* heap = p.GetContext();
  Member* member = m_Wrapper->FindMemberByText("idMap");
  ScriptObject* map = member ? member->value.AsObject() : nullptr;
  if (!map) {
    ScriptObject* made = p.CreateObject();
    if (!made) return;
    Value v;
    v.InitObject(heap, made);
    // The value holds its own count, so the one from creation can go before the value is stored.
    made->Release();
    if (!m_Wrapper->SetMemberByName("idMap", v, false, 0, 1)) v.Release(heap);
    // The member is read back, because the store may have been refused and the map is what the
    // wrapper really holds.
    member = m_Wrapper->FindMemberByText("idMap");
    map = member ? member->value.AsObject() : nullptr;
    if (!map) return;
  }
  Value wrapper;
  node->WrapperInto(wrapper);
  if (!wrapper.AsObject() || !map->SetMemberByName(id, wrapper, false, 0, 1)) wrapper.Release(heap);
}

// The two declarations are written as stored, without escaping, and ahead of the tree.
void XmlDocument::SerializeDocument(std::string& out) const {
  out += xmlDecl;
  out += docTypeDecl;
  Serialize(out);
}

// ---- natives ----

void XmlNode::Natives(ScriptCore* core, ScriptObject* callee, ScriptObject* self, Value* arguments, u32 count,
                      Value& result) {
  Player& p = NativePlayer(core);
  Context* heap = p.GetContext();
  const u32 index = NativeIndexOf(callee);
  // Index 0 constructs a plain node from a type and a value, and 9 constructs a document. Both
  // need a real construction; called as plain functions they do nothing.
  if (index == 0 || index == 9) {
    if (!IsNativeConstruction(p, self)) return;
    XmlNode* node = nullptr;
    if (index == 0) {
      if (IsAbsent(arguments, count, 0) || IsAbsent(arguments, count, 1)) return;
      ArgumentText value(p, arguments, count, 1);
      node = new (std::nothrow) XmlNode(&p, static_cast<u8>(IntegerOf(p, arguments[0])));
      if (node && value.text) node->SetText(value.text, static_cast<u32>(std::strlen(value.text)));
    } else {
      node = new (std::nothrow) XmlDocument(&p);
    }
    if (!node) return;
    if (!node->Bind(self)) {
      node->Discard();
      return;
    }
    // Parsing comes after Bind, because both the ignoreWhite lookup on the prototype and the id
    // map need the wrapper.
    if (index == 9 && !IsAbsent(arguments, count, 0)) {
      ArgumentText source(p, arguments, count, 0);
      if (source.text && *source.text) static_cast<XmlDocument*>(node)->Parse(source.text);
    }
    node->Release();  // the roots list's count remains
    return;
  }
  if (index == 13) {
    if (IsNativeConstruction(p, self)) self->SetKindCode(kLoadVarsKind);
    return;
  }
  Value selfValue;
  selfValue.InitObject(heap, self);
  XmlNode* node = FromValue(selfValue);
  selfValue.Release(heap);
  if (!node) return;
  // The methods from 10 upwards work on documents alone, so the casts further down depend on this
  // check.
  if (index >= 10 && !node->IsDocument()) return;
  node->AddRef();  // the node stays while script runs below
  switch (index) {
    case 1: {
      XmlNode* copy = node->Clone(count > 0 && p.ToBoolean(arguments[0]));
      if (copy) {
        SetNodeResult(p, copy, result);
        // The roots list's count keeps the copy, so its creator's count can go.
        copy->Release();
      } else {
        result.word = Value::kNull;
      }
      break;
    }
    case 2: node->RemoveFromParent(); break;
    case 3: {
      // A null reference makes the call do nothing, whereas an undefined one, or an object that is
      // not a node, leads to an append at the end.
      if (count < 2 || IsAbsent(arguments, count, 0) || arguments[1].GetType() == Value::kNull) break;
      XmlNode* child = FromValue(arguments[0]);
      XmlNode* before = FromValue(arguments[1]);
      if (child) node->InsertBefore(child, before);
      break;
    }
    case 4:
      if (XmlNode* child = count > 0 ? FromValue(arguments[0]) : nullptr) node->AppendChild(child);
      break;
    case 5: result.SetBoolean(heap, !node->m_Children.empty()); break;
    case 6: {
      std::string text;
      if (node->IsDocument())
        static_cast<XmlDocument*>(node)->SerializeDocument(text);
      else
        node->Serialize(text);
      result.SetString(heap, text.c_str(), static_cast<u32>(text.size()));
      break;
    }
    case 7:
    case 8: {
      ArgumentText key(p, arguments, count, 0);
      if (!key.text) break;
      std::string found;
      const bool ok = index == 7 ? node->NamespaceForPrefix(key.text, found) : node->PrefixForNamespace(key.text, found);
      // An empty URI is reported as null, but an empty prefix is a real answer, since it names the
      // default namespace.
      if (ok && (index == 8 || !found.empty()))
        result.SetString(heap, found.c_str());
      else
        result.word = Value::kNull;
      break;
    }
    case 10:
    case 11: {
      ArgumentText text(p, arguments, count, 0);
      if (!text.text) break;
      auto* made = new (std::nothrow) XmlNode(&p, index == 10 ? 1 : 3);
      if (!made) break;
      made->SetText(text.text, static_cast<u32>(std::strlen(text.text)));
      SetNodeResult(p, made, result);
      made->Release();
      break;
    }
    case 12: {
      ArgumentText text(p, arguments, count, 0);
      // The parse result is not returned to script; it is available through the status property.
      if (text.text) static_cast<XmlDocument*>(node)->Parse(text.text);
      break;
    }
    default: break;
  }
  node->Release();
}

// The callee's index holds the property and the direction: 10 / 2 = 5 reads nodeName, and 11,
// being odd, writes it. Values that are not bound nodes are ignored.
void XmlNode::Accessors(ScriptCore* core, ScriptObject* callee, ScriptObject* self, Value* arguments, u32 count,
                        Value& result) {
  Player& p = NativePlayer(core);
  Context* heap = p.GetContext();
  const u32 data = NativeIndexOf(callee);
  const u32 property = data / 2;
  const bool setting = data & 1;
  Value selfValue;
  selfValue.InitObject(heap, self);
  XmlNode* node = FromValue(selfValue);
  selfValue.Release(heap);
  if (!node) return;
  auto* document = node->IsDocument() ? static_cast<XmlDocument*>(node) : nullptr;
  if (property >= kDocumentFirst && !document) return;
  // Null counts as given and is converted like other values; undefined does not count.
  const bool given = setting && count > 0 && arguments[0].GetType() != Value::kUndefined;
  if (setting) {
    switch (property) {
      case 0: {  // attributes: copies of every member, or none
        DropHeld(node->m_AttributesObject);
        ScriptObject* from = given ? arguments[0].AsObject() : nullptr;
        // Assigning something that is not an object leaves the node without attributes, until a
        // later read creates an empty object.
        if (!from) break;
        ScriptObject* attributes = node->Attributes(true);
        for (u32 i = 0; attributes && i < from->MemberCount(); ++i) {
          Member* member = from->MemberAt(i);
          attributes->SetMember(member->name, member->value, false, 0, 0);
        }
        break;
      }
      case 5:
      case 7: {
        if (!given) break;
        char* text = p.ValueToString(arguments[0]);
        // Both properties write the same field, and the node's type decides whether it serves as
        // the name or the value.
        if (text) node->SetText(text, static_cast<u32>(std::strlen(text)));
        if (text) MemFree(text);
        break;
      }
      case 13:
      case 14:
      case 18: {
        if (!given) break;
        char* text = p.ValueToString(arguments[0]);
        if (!text) break;
        if (property == 13) document->contentType = text, document->hasContentType = true;
        if (property == 14) document->docTypeDecl = text, document->hasDocTypeDecl = true;
        if (property == 18) document->xmlDecl = text, document->hasXmlDecl = true;
        MemFree(text);
        break;
      }
      case 15:
        // True is stored as 0 and false as 1, the reversed form that IgnoreWhite expects.
        if (count > 0) document->ignoreWhite = p.ToBoolean(arguments[0]) ? 0 : 1;
        break;
      case 16:
        if (count > 0) document->loaded = p.ToBoolean(arguments[0]) ? 1 : 0;
        break;
      case 17:
        if (count > 0) document->status = static_cast<s8>(IntegerOf(p, arguments[0]));
        break;
      default: break;
    }
    return;
  }
  std::string text;
  switch (property) {
    case 0:
      if (ScriptObject* attributes = node->Attributes(true)) result.SetObject(heap, attributes);
      break;
    case 1:
      if (!node->m_ChildNodes) {
        // The array has to be in place before the rebuild, which returns at once without one.
        node->m_ChildNodes = MakeHeldObject(p, true);
        node->RebuildChildNodes();
      }
      if (node->m_ChildNodes) result.SetObject(heap, node->m_ChildNodes);
      break;
    case 2: SetNodeResult(p, node->m_Children.empty() ? nullptr : node->m_Children.front(), result); break;
    case 3: SetNodeResult(p, node->m_Children.empty() ? nullptr : node->m_Children.back(), result); break;
    case 4:
    case 9: {
      // Stays null for a node without a parent and for the first or last child, and the script
      // then reads null.
      XmlNode* sibling = nullptr;
      if (XmlNode* parent = node->m_Parent) {
        auto& list = parent->m_Children;
        for (size_t i = 0; i < list.size(); ++i)
          if (list[i] == node) {
            if (property == 4 && i + 1 < list.size()) sibling = list[i + 1];
            if (property == 9 && i > 0) sibling = list[i - 1];
          }
      }
      SetNodeResult(p, sibling, result);
      break;
    }
    case 5: SetTextResult(p, node->GetName(text) ? text.c_str() : nullptr, result); break;
    case 6: result.SetInteger(heap, node->m_Type); break;
    case 7: SetTextResult(p, node->GetValue(text) ? text.c_str() : nullptr, result); break;
    case 8: SetNodeResult(p, node->m_Parent, result); break;
    case 10: SetTextResult(p, node->Prefix(text) ? text.c_str() : nullptr, result); break;
    case 11: SetTextResult(p, node->LocalName(text) ? text.c_str() : nullptr, result); break;
    case 12: SetTextResult(p, node->NamespaceUri(text) ? text.c_str() : nullptr, result); break;
    case 13: {
      // The document's own setting comes first, then a contentType member on the object's
      // prototype, then the built-in default.
      if (document->hasContentType) {
        result.SetString(heap, document->contentType.c_str());
        break;
      }
      Value v;
      ScriptObject* prototype = self->GetPrototype();
      if (prototype && p.GetMemberByName(prototype, "contentType", v, 0) && v.GetType() != Value::kUndefined) {
        result.Release(heap);
        result = v;  // the count moves
        break;
      }
      v.Release(heap);
      result.SetString(heap, kDefaultContentType);
      break;
    }
    case 14:
      // Without a declaration the result is left as it came in, so an absent declaration differs
      // from an empty one.
      if (document->hasDocTypeDecl) result.SetString(heap, document->docTypeDecl.c_str());
      break;
    case 15: result.SetBoolean(heap, document->IgnoreWhite()); break;
    case 16:
      // The value 2 means loaded has not been set, and the result is then left alone.
      if (document->loaded != 2) result.SetBoolean(heap, document->loaded == 1);
      break;
    case 17: result.SetInteger(heap, document->status); break;
    case 18:
      if (document->hasXmlDecl) result.SetString(heap, document->xmlDecl.c_str());
      break;
    default: break;
  }
}

}  // namespace Wisp
