// The class registry "reflx::ClassRegistratorInterface": descriptions of identifiable
// classes by 32-bit class id in a chained hash map, so a description keeps its address
// while it is registered. Filled at start-up and by module loading; not locked: one
// thread at a time.
#pragma once

#include "engine/base/reflx/reflection.h"
#include "engine/base/com/classrecord.h"
#include "engine/base/com/interface.h"
#include "engine/base/containers/chainedhashmap.h"

namespace reflx {

// Walks the registry's descriptions; the registry must not change meanwhile.
class ClassIterator {
 public:
  virtual ~ClassIterator() = default;
  // The next description, null after the last.
  virtual ClassDescription* Next() = 0;
  // Deletes the iterator.
  virtual void Destroy() = 0;
};

class ClassRegistrator : public com::Interface {
 public:
  static constexpr u32 kVersion = 5;
  // IsKindOf follows parent chains this deep at most (a cycle answers false).
  static constexpr u32 kMaxParentDepth = 64;
  static com::ClassRecord s_ClassRecord;
  static com::Interface* Create(void* memory);

  u32 GetInterfaceVersion() const override { return kVersion; }
  com::ClassRecord* GetClassRecord() const override { return &s_ClassRecord; }

  // The description of the class id, inserted with defaults when missing; null only when
  // memory could not be had.
  virtual ClassDescription* GetOrCreateClass(u32 classId);
  virtual const ClassDescription* GetOrCreateClassConst(u32 classId) { return GetOrCreateClass(classId); }
  // The description of the class id, or null.
  virtual ClassDescription* FindClassDescription(u32 classId);
  virtual const ClassDescription* FindClassDescriptionConst(u32 classId) const;
  // True when a description exists and RegisterClass set its id.
  virtual bool IsClassRegistered(u32 classId) const;
  // Sets the description's id, owner and words (GetOrCreateClass first); null when memory
  // could not be had.
  virtual ClassDescription* RegisterClass(u32 owner, u32 classId, const ClassWords& words);
  virtual ClassDescription* RegisterClassEx(u32 owner, u32 classId, const ClassWords& words, u32 extraWord);
  // Appends the node to the class's parent list (the class is created when missing).
  virtual void AddParent(u32 classId, ParentNode* node);
  // True when a equals b or a parent of a, in list order, is of kind b.
  virtual bool IsKindOf(u32 a, u32 b) const;
  // The first member of the list with the id (and the low 21 bits of the type word).
  virtual const MemberDescriptor* FindMember(const MemberList* list, u32 memberId) const;
  virtual const MemberDescriptor* FindMember(const MemberList* list, u32 memberId, u32 typeWord) const;
  // The same on the member list of a class id; null for an unknown class.
  virtual const MemberDescriptor* FindClassMember(u32 classId, u32 memberId) const;
  virtual const MemberDescriptor* FindClassMember(u32 classId, u32 memberId, u32 typeWord) const;
  // The same lookups on the class's reference list; by name hashes the name first.
  virtual const MemberDescriptor* FindReference(u32 classId, u32 memberId) const;
  virtual const MemberDescriptor* FindReferenceByName(u32 classId, const char* name) const;
  virtual const MemberDescriptor* FindReference(u32 classId, u32 memberId, u32 typeWord) const;
  virtual const MemberDescriptor* FindReferenceByName(u32 classId, const char* name, u32 typeWord) const;
  // An iterator over every description (Destroy it when done); null without memory.
  virtual ClassIterator* CreateIterator();
  virtual ClassIterator* CreateIteratorConst() { return CreateIterator(); }
  // Erases every description whose owner word equals owner; answers how many.
  virtual u32 UnregisterOwner(u32 owner);

  u32 ClassCount() const { return m_Classes.Count(); }
  u32 BucketCount() const { return m_Classes.BucketCount(); }

 private:
  bool IsKindOfBounded(u32 a, u32 b, u32 depth) const;

  ChainedHashMap<ClassDescription> m_Classes;
};

}  // namespace reflx
