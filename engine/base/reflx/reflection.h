// Run-time descriptions of "identifiable" classes: each class has a 32-bit id, a list of
// parents, a list of member descriptors (static objects that link themselves into their
// class's list) and an optional custom serializer. The identifiable-object services read,
// write and walk objects member by member from these descriptions in the chunk stream
// (engine/base/stream/chunkstream.h); this header holds the records they share.
#pragma once

#include "keel/core/types.h"
#include "keel/device/listnode.h"

struct ChunkHeader;
class ChunkReader;
class ChunkWriter;

namespace reflx {

// The type word of a member, also the high word of its chunk id: bits 0-9 type code,
// 10-19 container kind, bit 20 marks records of unknown data, 21-28 member flags.
constexpr u32 kTypeCodeMask = 0x3FFu;
constexpr u32 kUnknownDataBit = 1u << 20;
constexpr u32 kMatchBits = 0x1FFFFFu;  // code, kind and the unknown bit: what a stored member must match
constexpr u32 TypeCode(u32 typeWord) { return typeWord & kTypeCodeMask; }
constexpr u32 ContainerKind(u32 typeWord) { return (typeWord >> 10) & 0x3FFu; }
constexpr u32 MemberFlags(u32 typeWord) { return (typeWord >> 21) & 0xFFu; }
constexpr u32 MakeTypeWord(u32 code, u32 kind, u32 flags = 0) {
  return (code & kTypeCodeMask) | (kind & 0x3FFu) << 10 | (flags & 0xFFu) << 21;
}

// Type codes the services handle themselves; other subsystems install more.
enum : u32 {
  kTypeBool = 0,
  kTypeS8 = 1,
  kTypeU8 = 2,
  kTypeS16 = 3,
  kTypeU16 = 4,
  kTypeS32 = 5,
  kTypeU32 = 6,
  kTypeWord = 16,
  kTypeEmbedded = 32,
  kTypeWordArray = 39,
  kTypeCounted = 40,
  kTypeHeapBuffer = 51,
  kTypeHeapWideBuffer = 52,
};
// Container kinds; 0 marks the chunk of a parent class.
enum : u32 { kContainerParent = 0, kContainerSingle = 1, kContainerFixedArray = 4, kContainerGrowableArray = 5 };

constexpr u32 kTypeHandlerCount = 256;
constexpr u32 kContainerHandlerCount = 7;
constexpr u32 kNoClass = 0xFFFFFFFFu;

// The tags of the block a custom serializer receives.
constexpr u32 kWritingTag = 0x5E61A115u;
constexpr u32 kReadingTag = 0xDE5E61A1u;

// Whether a member with these flags takes part under the mask: flagless members need
// bit 0 of the mask, others must share a bit with it.
constexpr bool FlagsMatch(u32 flags, u32 mask) { return flags ? (flags & mask) != 0 : (mask & 1) != 0; }

// The memory of a growable-array member: the engine's Array {data, count, capacity}.
struct GrowableArray {
  void* data;
  u32 count;
  u32 capacity;
};

class MemberDescriptor;

// The members of one class in the order they were described (an intrusive list: linking
// never allocates, and a descriptor is in one list at most).
using MemberList = Keel::NodeList<MemberDescriptor>;

// One member of a described class. Descriptors are usually statics of the class they
// describe; constructing one appends it to the given list.
class MemberDescriptor : public Keel::ListNode {
 public:
  // name: the member's name (its id is ScriptNameHash(name, 32)); offset: where the member
  // lies in the object; size: its total bytes; elementSize: bytes of one element (size for
  // a single value); classId: the class of an embedded object, kNoClass otherwise.
  MemberDescriptor(MemberList& list, const char* name, u32 typeWord, u32 offset, u32 size, u32 elementSize,
                   u32 classId = kNoClass, bool nested = false);
  virtual ~MemberDescriptor() = default;
  MemberDescriptor(const MemberDescriptor&) = delete;
  MemberDescriptor& operator=(const MemberDescriptor&) = delete;

  // The member's address inside object.
  virtual void* Address(void* object) const { return static_cast<u8*>(object) + m_Offset; }

  // Elements a fixed array holds (size / element size); 1 for an element size of 0.
  u32 Capacity() const { return m_ElementSize ? m_Size / m_ElementSize : 1; }

  u32 m_MemberId;
  u32 m_TypeWord;
  u8 m_Nested;  // written as a node chunk of its own
  u32 m_ClassId;
  u32 m_Size;
  u32 m_ElementSize;
  const char* m_Name;
  u32 m_Owner = kNoClass;
  u32 m_Offset;
};

// A parent of a class: its class id and where the parent's part starts in the object.
// Nodes are owned by the caller and outlive the description they are added to.
struct ParentNode {
  u32 classId;
  u32 offset = 0;
  ParentNode* next = nullptr;
};

struct ReadContext;
struct WriteContext;

// What a custom serializer receives: the tag tells reading from writing. Reading: the
// context and the header of the member chunk just read (the reader stands at its content).
// Writing: the context.
struct SerializerBlock {
  u32 tag;
  ReadContext* read;
  const ChunkHeader* member;
  WriteContext* write;
};
// Answers non-zero when it handled the member itself.
using CustomSerializer = u32 (*)(void* object, SerializerBlock& block);

// The words RegisterClass stores; only other subsystems read most of them.
struct ClassWords {
  const char* name = nullptr;
  MemberList* members = nullptr;  // null keeps the description's own list
  u32 size = 0;
  u32 alignment = 0;
  void (*construct)(void* object) = nullptr;
  void (*destruct)(void* object) = nullptr;
  u32 baseOffset = 0;  // where the described part starts in an embedded object
  CustomSerializer serializer = nullptr;
};

// The registry's value per class id. Lives in a node of the registry's map, so its
// address stays fixed while it is registered.
struct ClassDescription {
  ClassDescription() : members(&ownMembers) {}
  ClassDescription(const ClassDescription&) = delete;
  ClassDescription& operator=(const ClassDescription&) = delete;

  ParentNode* parents = nullptr;
  MemberList* members;
  MemberList references;
  CustomSerializer serializer = nullptr;
  u32 classId = kNoClass;  // kNoClass until RegisterClass
  u32 owner = kNoClass;
  const char* name = nullptr;
  u32 size = 0;
  u32 alignment = 0;
  void (*construct)(void* object) = nullptr;
  void (*destruct)(void* object) = nullptr;
  u32 baseOffset = 0;
  u32 extraWord = 0;
  MemberList ownMembers;
};

// Receives the records of what a tolerant read passed over: Begin with the record's name,
// its values, then End.
class DiagnosticWriter {
 public:
  virtual ~DiagnosticWriter() = default;
  virtual void BeginRecord(const char* name) = 0;
  virtual void Value(const char* key, u64 value) = 0;
  virtual void EndRecord() = 0;
};

// Walked by VisitObject; every operation has an empty default.
class ObjectVisitor {
 public:
  virtual ~ObjectVisitor() = default;
  virtual void BeginClass(const ClassDescription&, void* /*object*/) {}
  virtual void EndClass(const ClassDescription&, void* /*object*/) {}
  virtual void BeginMember(const MemberDescriptor&, void* /*address*/) {}
  virtual void EndMember(const MemberDescriptor&, void* /*address*/) {}
  // One element of an array member (not called for embedded objects, which are visited).
  virtual void Element(const MemberDescriptor&, void* /*address*/, u32 /*index*/) {}
  virtual void Reference(const MemberDescriptor&, void* /*object*/) {}
};

class IdentifiableServices;

// State of one ReadObject call, handed to every reader. Readers must not read past end.
struct ReadContext {
  IdentifiableServices* services;
  ChunkReader* reader;
  DiagnosticWriter* diagnostics;
  u32 mask;
  u32 depth;   // objects open around the one being read
  u32 end;     // stream position where the member chunk being read ends
  u32 length;  // content bytes of that member chunk
  u32 BytesLeft() const;
  // Writes one record with up to three values (null keys are left out); nothing without a
  // diagnostic writer.
  void Report(const char* name, const char* key1, u64 value1, const char* key2 = nullptr, u64 value2 = 0,
              const char* key3 = nullptr, u64 value3 = 0);
};

struct WriteContext {
  IdentifiableServices* services;
  ChunkWriter* writer;
  u32 mask;
  u32 depth;
};

struct VisitContext {
  IdentifiableServices* services;
  ObjectVisitor* visitor;
  u32 mask;
  u32 depth;
};

// Handlers. Type handlers take count elements at address; container handlers take the
// whole member. Readers answer false when the stored data is malformed (the object's read
// then fails).
using TypeReader = bool (*)(ReadContext& context, const MemberDescriptor& member, void* address, u32 count);
using TypeWriter = void (*)(WriteContext& context, const MemberDescriptor& member, void* address, u32 count);
using ContainerReader = bool (*)(ReadContext& context, const MemberDescriptor& member, void* address);
using ContainerWriter = void (*)(WriteContext& context, const MemberDescriptor& member, void* address);
using ContainerVisitor = void (*)(VisitContext& context, const MemberDescriptor& member, void* address);

// The member id of the extra "m_objInstance" leaf that objects referring to a live
// instance write beside their members.
extern const u32 kObjInstanceMemberId;

}  // namespace reflx
