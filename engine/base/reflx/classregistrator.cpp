/*
 * Stores class descriptions in a hash map keyed by class id and answers lookups of classes,
 * members, references and kinship from it. A description can exist before its class is registered,
 * because adding a parent creates a missing one; registering sets the id by which a description
 * counts as registered. Member and parent nodes are linked into the lists, not copied, so they
 * have to live as long as the lists are used.
 */
#include "engine/base/reflx/classregistrator.h"

#include <new>

#include "engine/base/stream/scriptnamehash.h"

namespace reflx {

const u32 kObjInstanceMemberId = ScriptNameHash("m_objInstance", 32);

// The name is hashed into the member id, so lookups compare numbers instead of strings. Clearing
// kUnknownDataBit keeps a declared type word free of it. The descriptor links itself into the list
// and therefore must not move afterwards.
MemberDescriptor::MemberDescriptor(MemberList& list, const char* name, u32 typeWord, u32 offset, u32 size,
                                   u32 elementSize, u32 classId, bool nested)
    : m_MemberId(ScriptNameHash(name, 32)),
      m_TypeWord(typeWord & ~kUnknownDataBit),
      m_Nested(nested ? 1 : 0),
      m_ClassId(classId),
      m_Size(size),
      m_ElementSize(elementSize),
      m_Name(name),
      m_Offset(offset) {
  list.PushBack(this);
}

com::ClassRecord ClassRegistrator::s_ClassRecord = {"reflx::ClassRegistrator", &ClassRegistrator::Create,
                                                    sizeof(ClassRegistrator), nullptr, nullptr, nullptr};

// Memory given by the caller must hold sizeof(ClassRegistrator) bytes, the size the class record
// states, and be aligned for the class.
com::Interface* ClassRegistrator::Create(void* memory) {
  return memory ? new (memory) ClassRegistrator() : new ClassRegistrator();
}

namespace {
com::ClassRecordLink s_ClassRegistratorLink(ClassRegistrator::s_ClassRecord);
}

ClassDescription* ClassRegistrator::GetOrCreateClass(u32 classId) { return m_Classes.FindOrInsert(classId); }

ClassDescription* ClassRegistrator::FindClassDescription(u32 classId) { return m_Classes.Find(classId); }

const ClassDescription* ClassRegistrator::FindClassDescriptionConst(u32 classId) const {
  return m_Classes.Find(classId);
}

bool ClassRegistrator::IsClassRegistered(u32 classId) const {
  const ClassDescription* d = m_Classes.Find(classId);
  return d && d->classId != kNoClass;
}

ClassDescription* ClassRegistrator::RegisterClass(u32 owner, u32 classId, const ClassWords& words) {
  ClassDescription* d = GetOrCreateClass(classId);
  if (!d) return nullptr;
  d->classId = classId;
  d->owner = owner;
  d->name = words.name;
  // Null members leave the description's present list in place, while the other words are
  // overwritten even when they are null or zero.
  if (words.members) d->members = words.members;
  d->size = words.size;
  d->alignment = words.alignment;
  d->construct = words.construct;
  d->destruct = words.destruct;
  d->baseOffset = words.baseOffset;
  d->serializer = words.serializer;
  return d;
}

ClassDescription* ClassRegistrator::RegisterClassEx(u32 owner, u32 classId, const ClassWords& words, u32 extraWord) {
  ClassDescription* d = RegisterClass(owner, classId, words);
  if (d) d->extraWord = extraWord;
  return d;
}

void ClassRegistrator::AddParent(u32 classId, ParentNode* node) {
  ClassDescription* d = GetOrCreateClass(classId);
  if (!d || !node) return;
  // link points at the pointer to change, first the list head and then each node's next, so an
  // empty list needs no case of its own.
  ParentNode** link = &d->parents;
  while (*link) {
    if (*link == node) return;  // already in the list: linking it again would make a loop
    link = &(*link)->next;
  }
  // The node becomes the tail. It has a single next, so it can belong to the parent list of one
  // class only.
  node->next = nullptr;
  *link = node;
}

bool ClassRegistrator::IsKindOf(u32 a, u32 b) const { return IsKindOfBounded(a, b, 0); }

// Searches the parents depth first. Equality is tested before the depth and the lookup, so an id
// is of its own kind even when unregistered. With a limit of 64, ids at depth 0 to 64 are
// compared, but a class at depth 64 is not expanded further, which ends a chain that leads back to
// itself.
bool ClassRegistrator::IsKindOfBounded(u32 a, u32 b, u32 depth) const {
  if (a == b) return true;
  if (depth >= kMaxParentDepth) return false;
  const ClassDescription* d = m_Classes.Find(a);
  if (!d) return false;
  for (const ParentNode* p = d->parents; p; p = p->next)
    if (IsKindOfBounded(p->classId, b, depth + 1)) return true;
  return false;
}

const MemberDescriptor* ClassRegistrator::FindMember(const MemberList* list, u32 memberId) const {
  if (!list) return nullptr;
  for (const MemberDescriptor* m = list->Head(); m; m = MemberList::Next(m))
    if (m->m_MemberId == memberId) return m;
  return nullptr;
}

const MemberDescriptor* ClassRegistrator::FindMember(const MemberList* list, u32 memberId, u32 typeWord) const {
  if (!list) return nullptr;
  // XOR leaves a bit set where the two type words differ, and the mask drops the differences that
  // do not count.
  for (const MemberDescriptor* m = list->Head(); m; m = MemberList::Next(m))
    if (m->m_MemberId == memberId && ((m->m_TypeWord ^ typeWord) & kMatchBits) == 0) return m;
  return nullptr;
}

const MemberDescriptor* ClassRegistrator::FindClassMember(u32 classId, u32 memberId) const {
  const ClassDescription* d = m_Classes.Find(classId);
  return d ? FindMember(d->members, memberId) : nullptr;
}

const MemberDescriptor* ClassRegistrator::FindClassMember(u32 classId, u32 memberId, u32 typeWord) const {
  const ClassDescription* d = m_Classes.Find(classId);
  return d ? FindMember(d->members, memberId, typeWord) : nullptr;
}

const MemberDescriptor* ClassRegistrator::FindReference(u32 classId, u32 memberId) const {
  const ClassDescription* d = m_Classes.Find(classId);
  // The reference list is part of the description, so its address is never null here, unlike the
  // members pointer.
  return d ? FindMember(&d->references, memberId) : nullptr;
}

const MemberDescriptor* ClassRegistrator::FindReferenceByName(u32 classId, const char* name) const {
  return FindReference(classId, ScriptNameHash(name, 32));
}

const MemberDescriptor* ClassRegistrator::FindReference(u32 classId, u32 memberId, u32 typeWord) const {
  const ClassDescription* d = m_Classes.Find(classId);
  return d ? FindMember(&d->references, memberId, typeWord) : nullptr;
}

const MemberDescriptor* ClassRegistrator::FindReferenceByName(u32 classId, const char* name, u32 typeWord) const {
  return FindReference(classId, ScriptNameHash(name, 32), typeWord);
}

namespace {
class MapIterator final : public ClassIterator {
 public:
  explicit MapIterator(const ChainedHashMap<ClassDescription>& map) : m_Map(map), m_Node(map.First()) {}
  ClassDescription* Next() override {
    if (!m_Node) return nullptr;
    ClassDescription* d = &m_Node->value;
    // Steps on before returning, so m_Node already stands on the following description, or is null
    // after the last one.
    m_Node = m_Map.Next(m_Node);
    return d;
  }
  void Destroy() override { delete this; }

 private:
  const ChainedHashMap<ClassDescription>& m_Map;
  ChainedHashMap<ClassDescription>::Node* m_Node;
};
}  // namespace

ClassIterator* ClassRegistrator::CreateIterator() { return new (std::nothrow) MapIterator(m_Classes); }

u32 ClassRegistrator::UnregisterOwner(u32 owner) {
  // Pointers handed out for the erased descriptions are dead afterwards. Parent nodes name their
  // class by id, so a chain that leads through an erased class simply ends there in IsKindOf.
  return m_Classes.EraseIf([owner](u32, const ClassDescription& d) { return d.owner == owner; });
}

}  // namespace reflx
