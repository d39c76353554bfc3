// The XML and XMLNode classes: native node trees that scripts build, walk, change, parse
// from markup and write back as text. A node gets its script object (its wrapper) only when
// a script first reaches it. A node holds one count on its wrapper, its attributes object
// and its childNodes array; the wrapper points back at the node without one. A parent holds
// a count on each child and the child points at its parent without one; a node without a
// parent is a root, held by the player's registry. A document also has a group: the wrappers
// of the nodes in its tree and one count on the document, dropped when a collection finds
// none of those wrappers held from outside the tree. Trees therefore live until a collection
// finds that none of their objects is reachable (the registry's release tests), however
// their wrappers point at each other. Every walk over a tree (parse, serialize, clone,
// release, the release test) keeps its own stack: deep documents cannot overflow the
// native stack.
#pragma once

#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "keel/core/types.h"
#include "wisp/core/value.h"

namespace Wisp {

class Player;
class XmlDocument;
class XmlGroup;

// A parsed text, copied once at the parse: the nodes made from it read their names and
// values from extents of it on demand. The document holds one count while it keeps the
// text, every node that refers to it another; the last release frees the text and the record.
class XmlSource {
 public:
  // A copy of the text, one count held by the caller; null on no memory.
  static XmlSource* Create(Player* player, const char* text);
  void AddRef() { ++m_Count; }
  static void Release(XmlSource* source);
  const char* Text() const { return m_Text; }
  u32 Length() const { return m_Size - 1; }
  u32 RefCount() const { return m_Count; }

 private:
  XmlSource(Player* player, char* text, u32 size) : m_Player(player), m_Text(text), m_Size(size) {}
  ~XmlSource();
  XmlSource(const XmlSource&) = delete;
  XmlSource& operator=(const XmlSource&) = delete;

  Player* m_Player;
  char* m_Text;  // heap
  u32 m_Size;    // length plus one
  u32 m_Count = 1;
};

class XmlNode {
 public:
  static constexpr u32 kXmlKind = 10;      // the wrapper of an XML object
  static constexpr u32 kXmlNodeKind = 11;  // the wrapper of an XMLNode object
  static constexpr u32 kLoadVarsKind = 25;

  // A new node is a root: the registry holds one count, the caller the other.
  XmlNode(Player* player, u8 type);
  virtual ~XmlNode();
  XmlNode(const XmlNode&) = delete;
  XmlNode& operator=(const XmlNode&) = delete;

  void AddRef() { ++m_Count; }
  // Drops one count; the last one destroys the node and, without recursion, every child
  // that it alone kept.
  void Release();
  // The caller drops a node no one else holds: it leaves the roots and goes.
  void Discard();

  virtual bool IsDocument() const { return false; }
  u8 Type() const { return m_Type; }
  XmlNode* Parent() const { return m_Parent; }
  u32 ChildCount() const { return static_cast<u32>(m_Children.size()); }
  XmlNode* Child(u32 i) const { return m_Children[i]; }
  // The name of an element (false for other nodes or without one), from the own text or
  // the source extent.
  bool GetName(std::string& out) const;
  // The value of any other node (false for elements or without one). A value still to be
  // decoded is decoded once: when something changed it becomes the own text and the source
  // count goes, else it is marked plain.
  bool GetValue(std::string& out);
  // Stores an own text (a name for elements), letting go of the source extent; a new name
  // clears the prefix, localName and namespaceURI caches.
  void SetText(const char* text, u32 length);
  void ClearText();
  // The name or value as an extent of the source (slot state 1 a name, 2 a value still to be
  // decoded, 3 a plain value); the node takes a count of the source.
  void SetExtent(XmlSource* source, u32 offset, u32 length, u8 slot);
  XmlSource* Source() const { return m_Source; }
  // The cached parts of the name: before the first ':' ("" without one), after it (the
  // whole name without one), and the namespace declared for the prefix; false without a
  // name (and for a namespace none is declared or it is empty).
  bool Prefix(std::string& out);
  bool LocalName(std::string& out);
  bool NamespaceUri(std::string& out);

  // Appends the node (it leaves its old parent first); false, with nothing changed, when
  // the node is this node or one of its ancestors (a cycle) or already a child.
  bool AppendChild(XmlNode* node);
  // Places the node before the child; false when before is not a child or a cycle would form.
  bool InsertBefore(XmlNode* node, XmlNode* before);
  // Takes the node out of its parent.
  void RemoveFromParent();
  // A copy of the node (with its descendants when deep), one count held; null on no memory.
  XmlNode* Clone(bool deep) const;
  // The markup of the node and its descendants.
  void Serialize(std::string& out) const;

  // The node's wrapper, or null while it has none.
  ScriptObject* GetWrapper() const { return m_Wrapper; }
  // The wrapper into the value, made when missing (null for types 4 and 5 or on no memory).
  void WrapperInto(Value& out);
  // The wrapper was destroyed: the node no longer points at it (nor does its group).
  void ForgetWrapper();
  // The group of the document whose tree holds the node, or null.
  XmlGroup* Group() const { return m_Group; }
  // During a collection, after the walk from the roots: true when no node of the subtree is
  // held by an operation in progress and none of their objects (wrappers, attributes objects,
  // childNodes arrays) was reached.
  bool CanRelease() const;
  // Hands every object of the subtree to reach (they live on with the tree).
  void ReachObjects(void (*reach)(ScriptObject* object, void* user), void* user) const;
  // The node behind a value, or null.
  static XmlNode* FromValue(const Value& value);
  // The attributes object, made with create when missing.
  ScriptObject* Attributes(bool create);
  // The namespace declared for the prefix on the node or an ancestor; false when none.
  bool NamespaceForPrefix(const char* prefix, std::string& out) const;
  bool PrefixForNamespace(const char* uri, std::string& out) const;

  // The XMLNode properties, on the wrapper's prototype once.
  static void InstallAccessors(ScriptObject* object);
  // Native class 253 and the accessors of both classes.
  static void Natives(ScriptCore* core, ScriptObject* callee, ScriptObject* self, Value* arguments, u32 count,
                      Value& result);
  static void Accessors(ScriptCore* core, ScriptObject* callee, ScriptObject* self, Value* arguments, u32 count,
                        Value& result);

 protected:
  friend class XmlDocument;
  friend class XmlRegistry;
  friend class XmlGroup;
  static constexpr u32 kNoRoot = 0xFFFFFFFF;
  // Binds the object as this node's wrapper (one count on the node) and installs the
  // properties on its prototype.
  bool Bind(ScriptObject* object);
  void RebuildChildNodes();
  // One step of Serialize: a node's start tag with its attributes (or its escaped value), or
  // with closing its end tag.
  static void SerializeOne(const XmlNode* node, bool closing, std::string& out);
  bool IsSelfOrAncestorOf(const XmlNode* node) const;
  // Takes the child out of the children (no count changes; the caller moves the parent's).
  void Unlink(XmlNode* child);
  // The node and its subtree join the group (null: they leave theirs), their wrappers
  // moving into its list.
  void JoinGroup(XmlGroup* group);
  // Whether the wrapper or the childNodes array is held beyond what the tree accounts for
  // (the node's own count, and the parent's childNodes array) by an object the collection
  // reached.
  bool HeldFromOutside() const;

  Player* m_Player;
  ScriptObject* m_AttributesObject = nullptr;  // one count
  ScriptObject* m_ChildNodes = nullptr;        // one count
  ScriptObject* m_Wrapper = nullptr;           // no count: the wrapper counts the node
  void DropCaches();
  void DropSource();

  std::string m_Text;  // the own text, when m_HasText
  XmlSource* m_Source = nullptr;  // one count, while the name or value is its extent
  u32 m_SourceOffset = 0;
  u32 m_SourceLength = 0;
  // Filled on first request, cleared with a new name: prefix, localName, namespaceURI (the
  // last with whether one was found).
  std::unique_ptr<std::string> m_PrefixCache;
  std::unique_ptr<std::string> m_LocalNameCache;
  std::unique_ptr<std::string> m_NamespaceCache;
  bool m_HasNamespace = false;
  XmlNode* m_Parent = nullptr;
  XmlGroup* m_Group = nullptr;  // no count: the group lives while its document's tree holds it
  std::vector<XmlNode*> m_Children;  // one count each
  u32 m_Count = 1;
  u32 m_RootIndex = kNoRoot;  // the place in the registry's roots while a root
  u8 m_Type;
  u8 m_Slot = 0;  // 1 name, 2 value to decode, 3 plain value: what the source extent holds
  bool m_HasText = false;
};

class XmlDocument : public XmlNode {
 public:
  // A new document in a group of its own (which holds one count on it).
  explicit XmlDocument(Player* player);
  ~XmlDocument() override { XmlSource::Release(m_Kept); }
  bool IsDocument() const override { return true; }

  // Parses the text into this document; answers the status kept (0, or -2 to -10).
  s32 Parse(const char* text);
  // The node's wrapper under the id in the plain object of the wrapper's "idMap" member.
  void EnterIdMap(XmlNode* node, const char* id);
  // The declarations, then the tree.
  void SerializeDocument(std::string& out) const;
  // The ignore-white setting, from the own setting or the wrapper's prototype.
  bool IgnoreWhite() const;
  // The XML properties, on the document's wrapper itself.
  static void InstallAccessors(ScriptObject* object);

  std::string contentType;
  std::string xmlDecl;
  std::string docTypeDecl;
  s8 status = 0;
  u8 ignoreWhite = 2;    // 0 true, 1 false, 2 not set
  u8 loaded = 2;         // 0 false, 1 true, 2 not set
  bool hasContentType = false;
  bool hasXmlDecl = false;
  bool hasDocTypeDecl = false;

 private:
  XmlSource* m_Kept = nullptr;  // one count on the text of the last successful parse
};

// The wrappers of a document's nodes and one count on the document. A document enters its
// group when it is made; nodes join it when they are appended into the document's tree and
// leave it when they are taken out, so the group's nodes are always the document's tree.
class XmlGroup {
 public:
  explicit XmlGroup(XmlDocument* document);
  virtual ~XmlGroup();
  XmlGroup(const XmlGroup&) = delete;
  XmlGroup& operator=(const XmlGroup&) = delete;

  void AddWrapper(ScriptObject* wrapper) { m_Wrappers.insert(wrapper); }
  void RemoveWrapper(ScriptObject* wrapper) { m_Wrappers.erase(wrapper); }
  u32 WrapperCount() const { return static_cast<u32>(m_Wrappers.size()); }
  XmlDocument* Document() const { return m_Document; }
  // During a collection, after the walk from the player's roots: when no wrapper in the list
  // is held from outside the tree, the nodes forget the group and the group drops its count
  // on the document (the roots then decide whether the tree lives). True when released.
  bool TryRelease();
  // The nodes forget the group and the document's count goes.
  void Release();

 private:
  std::unordered_set<ScriptObject*> m_Wrappers;  // no counts: their nodes hold them
  XmlDocument* m_Document;                       // one count, until released
};

// The player's XML registry: every node without a parent, one count held on each, and the
// groups of the documents. A
// collection asks it, after the walk from the player's roots, which trees still live: a tree
// any of whose objects was reached is kept and its objects reached in turn (they may hold
// further trees); the trees left are released before the sweep destroys their objects.
class XmlRegistry {
 public:
  using Reach = void (*)(ScriptObject* object, void* user);
  // Walks on from what reach handed over; false when the walk ran out of memory.
  using Drain = bool (*)(void* user);

  XmlRegistry() = default;
  ~XmlRegistry() { Clear(); }
  XmlRegistry(const XmlRegistry&) = delete;
  XmlRegistry& operator=(const XmlRegistry&) = delete;

  // The node becomes a root (one count taken); nothing when it is one already.
  void Enter(XmlNode* node);
  // The node stops being a root and the list's count goes; nothing when it is none.
  void Leave(XmlNode* node);
  // Releases every group and every root (the player's teardown, before its objects go).
  void Clear();
  // A new group for the document (owned by the registry); null on no memory.
  XmlGroup* MakeGroup(XmlDocument* document);
  // Asks every group to let go of its document (before CollectRoots: a held document is
  // no root that can go).
  void CollectGroups();
  u32 GroupCount() const { return static_cast<u32>(m_Groups.size()); }
  // Keeps the trees the collection reached and releases the others (none when the walk
  // failed; false then).
  bool CollectRoots(Reach reach, Drain drain, void* user);
  u32 RootCount() const { return static_cast<u32>(m_Roots.size()); }

 private:
  std::vector<XmlNode*> m_Roots;
  std::vector<std::unique_ptr<XmlGroup>> m_Groups;
};

// Replaces the five markup characters of the text by their references.
void XmlEscape(const char* text, std::string& out);

}  // namespace Wisp
