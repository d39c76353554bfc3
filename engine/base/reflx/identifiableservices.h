// The identifiable-object services "reflx::IdentifiableServicesInterface": read, write and
// walk objects of registered classes member by member in the chunk stream. A class is a
// node chunk {class id, (container kind << 10) | 32}; its children are its parents (kind 0)
// and its members {member id, type word}. Every member goes to a handler chosen by its
// container kind, else by its type code. Reading is tolerant (what the class no longer
// declares is skipped and reported) and bounded: every length and count is checked against
// the enclosing chunk and the stream, and objects nest at most kMaxDepth deep. Used on the
// thread that owns the stream.
#pragma once

#include "engine/base/reflx/reflection.h"
#include "engine/base/com/classrecord.h"
#include "engine/base/com/interface.h"

namespace reflx {

class ClassRegistrator;

class IdentifiableServices : public com::Interface {
 public:
  static constexpr u32 kVersion = 2;
  // Objects (classes, parents, embedded objects) open at once in one read, write or walk.
  static constexpr u32 kMaxDepth = 32;
  // Largest storage a growable array is given by a read.
  static constexpr u32 kMaxArrayBytes = 64u << 20;
  static com::ClassRecord s_ClassRecord;
  static com::Interface* Create(void* memory);

  // Installs the built-in handlers.
  IdentifiableServices();

  u32 GetInterfaceVersion() const override { return kVersion; }
  com::ClassRecord* GetClassRecord() const override { return &s_ClassRecord; }

  // Handlers of a type code (below kTypeHandlerCount; others are ignored).
  virtual void SetTypeHandlers(u32 code, TypeWriter writer, TypeReader reader);
  // Handlers of a container kind (below kContainerHandlerCount; others are ignored).
  virtual void SetContainerHandlers(u32 kind, ContainerWriter writer, ContainerReader reader,
                                    ContainerVisitor visitor);
  // The handler of an index, null outside the table.
  virtual TypeReader GetTypeReader(u32 code) const;
  virtual TypeWriter GetTypeWriter(u32 code) const;
  virtual ContainerReader GetContainerReader(u32 kind) const;
  virtual ContainerWriter GetContainerWriter(u32 kind) const;
  virtual ContainerVisitor GetContainerVisitor(u32 kind) const;
  // Reads the object whose class chunk header was just read by reader. An unknown class is
  // skipped whole (reported as "UnknownClass"). False when the stored data is malformed or
  // runs past its chunk or the stream; the reader then stands at the chunk's end when the
  // header was sound, and the object may be partly read. The header's class id decides the
  // layout written into object: for data from outside use ReadObjectAs.
  virtual bool ReadObject(void* object, ChunkReader& reader, const ChunkHeader& header, u32 mask,
                          DiagnosticWriter* diagnostics);
  // ReadObject for an object of classId: a chunk of any other class is skipped whole and
  // answers false, so stored data never chooses how the object's memory is laid out.
  bool ReadObjectAs(void* object, u32 classId, ChunkReader& reader, const ChunkHeader& header, u32 mask,
                    DiagnosticWriter* diagnostics);
  // Writes the object as a class chunk of classId; nothing for an unknown class (false).
  virtual bool WriteObject(void* object, ChunkWriter& writer, u32 classId, u32 containerKind, u32 mask);
  // Walks the object's classes, parents, members and references in order.
  virtual void VisitObject(void* object, u32 classId, u32 containerKind, ObjectVisitor& visitor, u32 mask);

  // The registry used; by default the published "reflx::ClassRegistratorInterface".
  void SetRegistrator(ClassRegistrator* registrator) { m_Registrator = registrator; }
  ClassRegistrator* Registrator();

  // Shared by the handlers: the object steps with a depth and a context.
  bool ReadObjectIn(ReadContext& context, void* object, const ChunkHeader& header);
  bool WriteObjectIn(WriteContext& context, void* object, u32 classId, u32 containerKind);
  void VisitObjectIn(VisitContext& context, void* object, u32 classId, u32 containerKind);

 private:
  bool ReadMember(ReadContext& context, const ClassDescription& d, void* object, const ChunkHeader& member);

  ClassRegistrator* m_Registrator = nullptr;
  TypeReader m_TypeReaders[kTypeHandlerCount] = {};
  TypeWriter m_TypeWriters[kTypeHandlerCount] = {};
  ContainerReader m_ContainerReaders[kContainerHandlerCount] = {};
  ContainerWriter m_ContainerWriters[kContainerHandlerCount] = {};
  ContainerVisitor m_ContainerVisitors[kContainerHandlerCount] = {};
};

}  // namespace reflx
