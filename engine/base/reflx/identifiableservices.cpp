/*
 * Reads, writes and visits objects by their registered class descriptions, as nested chunks: a
 * class is a node chunk, and its parents and members are chunks inside it. Each top-level call
 * puts its state into a context that is passed down; the per-object methods pick a handler by
 * container kind first and by type code second, and handlers for embedded objects call back into
 * those methods. While reading, the context's end marks the current member chunk and handlers must
 * stay within it. Inside an object, data without a matching description is reported and passed
 * over instead of failing the read.
 */
#include "engine/base/reflx/identifiableservices.h"

#include <cstring>
#include <new>

#include "engine/base/reflx/classregistrator.h"
#include "engine/base/modules/classmanager.h"
#include "engine/base/math/streamread.h"
#include "engine/base/memory/allocator.h"
#include "engine/base/stream/chunkstream.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamwriter.h"

namespace reflx {

// ---------------------------------------------------------------------------------------
// Contexts

u32 ReadContext::BytesLeft() const {
  const u32 position = reader->Tell();
  // A position at or behind the end counts as nothing left, which keeps the unsigned subtraction
  // from wrapping to a huge budget.
  return position < end ? end - position : 0;
}

void ReadContext::Report(const char* name, const char* key1, u64 value1, const char* key2, u64 value2,
                         const char* key3, u64 value3) {
  if (!diagnostics) return;
  diagnostics->BeginRecord(name);
  // A null key leaves its pair out of the record, so callers can pass fewer than three values.
  if (key1) diagnostics->Value(key1, value1);
  if (key2) diagnostics->Value(key2, value2);
  if (key3) diagnostics->Value(key3, value3);
  diagnostics->EndRecord();
}

namespace {

// Bytes one element of a built-in code takes in the stream; 0 for codes without a fixed width.
u32 StoredWidth(u32 code) {
  switch (code) {
    case kTypeBool:
    case kTypeS8:
    case kTypeU8:
      return 1;
    case kTypeS16:
    case kTypeU16:
      return 2;
    case kTypeS32:
    case kTypeU32:
    case kTypeWord:
    case kTypeWordArray:
      return 4;
    default:
      return 0;
  }
}

// The fewest stream bytes one element of a code can take: an embedded object is a node
// chunk header at least; a code of another subsystem at least one byte.
u32 MinimumStoredWidth(u32 code) {
  if (code == kTypeEmbedded) return ChunkReader::kNodeHeaderSize;
  const u32 width = StoredWidth(code);
  // ReadArrayHead divides by this answer, so it must not be 0.
  return width ? width : 1;
}

DataStream* StreamOf(ReadContext& c) { return c.reader->Reader().Stream(); }

bool ReadExactly(ReadContext& c, void* destination, u32 n) {
  // Refuses before touching the stream, so a request that is too large leaves the position and the
  // destination unchanged.
  if (n > c.BytesLeft()) return false;
  return StreamOf(c)->Read(destination, n) == n;
}

u32 ReadWordIn(ReadContext& c, u32* value) {
  // Too little data answers 0 and leaves the value as it was; callers compare the answer with 4.
  if (c.BytesLeft() < 4) return 0;
  return c.reader->Reader().ReadU32(value);
}

const ClassDescription* RegisteredClass(IdentifiableServices* services, u32 classId) {
  ClassRegistrator* registrator = services->Registrator();
  const ClassDescription* d = registrator ? registrator->FindClassDescription(classId) : nullptr;
  // A description without an id, made for instance when a parent was added before the class
  // itself, is treated like an unknown class.
  return d && d->classId != kNoClass ? d : nullptr;
}

u32 EmbeddedBaseOffset(IdentifiableServices* services, const MemberDescriptor& member) {
  const ClassDescription* d = RegisteredClass(services, member.m_ClassId);
  // The offset leads from the start of an element's memory to the object its class description
  // refers to: an element at byte 32 with a baseOffset of 8 is read, written and visited from byte
  // 40. An unregistered class counts as offset 0.
  return d ? d->baseOffset : 0;
}

// ---------------------------------------------------------------------------------------
// Type readers and writers of the built-in codes

bool ReadBytes(ReadContext& c, const MemberDescriptor&, void* address, u32 count) {
  return ReadExactly(c, address, count);
}

// Stored booleans are bytes; anything but 0 reads as true, so the member always holds a
// valid bool.
bool ReadBools(ReadContext& c, const MemberDescriptor&, void* address, u32 count) {
  if (!ReadExactly(c, address, count)) return false;
  u8* bytes = static_cast<u8*>(address);
  for (u32 i = 0; i < count; ++i) bytes[i] = bytes[i] != 0;
  return true;
}

bool ReadHalfWords(ReadContext& c, const MemberDescriptor&, void* address, u32 count) {
  // Dividing what is left, instead of doubling the count, avoids an overflow: a count of
  // 0x80000001 would double to 2 and pass with only 10 bytes left.
  if (count > c.BytesLeft() / 2) return false;
  if (!ReadExactly(c, address, count * 2)) return false;
  if (c.reader->Reader().Swap()) {
    u16* words = static_cast<u16*>(address);
    for (u32 i = 0; i < count; ++i) words[i] = __builtin_bswap16(words[i]);
  }
  return true;
}

bool ReadWords(ReadContext& c, const MemberDescriptor& member, void* address, u32 count) {
  if (count > c.BytesLeft() / 4) return false;
  // The answer is in bytes, so a full read is count * 4; the check above keeps that product within
  // 32 bits.
  return ReadU32Array(c.reader->Reader(), static_cast<u32*>(address), count, member.m_Name) == count * 4;
}

bool ReadEmbedded(ReadContext& c, const MemberDescriptor& member, void* address, u32 count) {
  if (count > c.BytesLeft() / ChunkReader::kNodeHeaderSize) return false;
  const u32 base = EmbeddedBaseOffset(c.services, member);
  u8* element = static_cast<u8*>(address);
  // The end of the whole member bounds each cell header. Nested reads move c.end while they run
  // and put it back.
  const u32 end = c.end;
  for (u32 i = 0; i < count; ++i, element += member.m_ElementSize) {
    ChunkHeader cell{};
    if (!c.reader->ReadChunkHeaderWithin(&cell, end)) return false;
    // Worked out before any content is read, so a cell of a foreign class can be skipped to its
    // exact end.
    const u32 cellEnd = c.reader->Tell() + ChunkReader::ContentSize(cell);
    if (static_cast<u32>(cell.m_id) != member.m_ClassId) {
      // Only the member's own class may fill its memory: another layout could run past it.
      c.Report("UnknownArrayCellRef", "_chunkId", cell.m_id);
      if (!c.reader->Seek(cellEnd)) return false;
      // The slot keeps what it held and is used up all the same: when the first of three cells is
      // foreign, the second still goes to element 1.
      continue;
    }
    if (!c.services->ReadObjectIn(c, element + base, cell)) return false;
  }
  return true;
}

void WriteBytes(WriteContext& c, const MemberDescriptor&, void* address, u32 count) {
  c.writer->Stream()->Write(address, count);
}

void WriteHalfWords(WriteContext& c, const MemberDescriptor&, void* address, u32 count) {
  const u16* words = static_cast<const u16*>(address);
  for (u32 i = 0; i < count; ++i) {
    // The swap is done on a local copy, so the object being written stays unchanged.
    u16 w = c.writer->Swap() ? __builtin_bswap16(words[i]) : words[i];
    c.writer->Stream()->Write(&w, 2);
  }
}

void WriteWords(WriteContext& c, const MemberDescriptor&, void* address, u32 count) {
  StreamWriter(c.writer->Stream(), c.writer->Swap()).WriteU32Array(static_cast<u32*>(address), count);
}

void WriteEmbedded(WriteContext& c, const MemberDescriptor& member, void* address, u32 count) {
  // Each cell is written as a node whose id carries the class id and the member's container kind;
  // ReadEmbedded compares only the class id.
  const u32 base = EmbeddedBaseOffset(c.services, member);
  u8* element = static_cast<u8*>(address);
  for (u32 i = 0; i < count; ++i, element += member.m_ElementSize)
    c.services->WriteObjectIn(c, element + base, member.m_ClassId, ContainerKind(member.m_TypeWord));
}

// ---------------------------------------------------------------------------------------
// Arrays: a zero word, the element count, a dimension-count byte, one word per dimension,
// then the elements.

void WriteArrayHead(WriteContext& c, u32 count) {
  // For three elements the head is the words 0 and 3, the byte 1 and the word 3, which makes 13
  // bytes before the first element.
  c.writer->WriteU32(0);
  c.writer->WriteU32(count);
  const u8 dimensions = 1;
  c.writer->Stream()->Write(&dimensions, 1);
  c.writer->WriteU32(count);
}

// Reads the head and checks that count elements of the member's code can fit in what is
// left of the member chunk.
bool ReadArrayHead(ReadContext& c, const MemberDescriptor& member, u32* count) {
  u32 unused = 0;
  u8 dimensions = 0;
  if (ReadWordIn(c, &unused) != 4 || ReadWordIn(c, count) != 4) return false;
  if (!ReadExactly(c, &dimensions, 1)) return false;
  // The dimension words are read only to get past them; the count in front of them alone decides
  // how many elements follow.
  for (u32 i = 0; i < dimensions; ++i)
    if (ReadWordIn(c, &unused) != 4) return false;
  // Callers size memory and loops by this count, so it is checked before they use it. With 10
  // bytes left, 2-byte elements pass up to a count of 5.
  return *count <= c.BytesLeft() / MinimumStoredWidth(TypeCode(member.m_TypeWord));
}

bool ReadFixedArray(ReadContext& c, const MemberDescriptor& member, void* address) {
  u32 count = 0;
  if (!ReadArrayHead(c, member, &count)) return false;
  const u32 code = TypeCode(member.m_TypeWord);
  TypeReader read = c.services->GetTypeReader(code);
  const u32 capacity = member.Capacity();
  // A stored array shorter than the member leaves the remaining slots as they were.
  const u32 n = count < capacity ? count : capacity;
  // For a stored count of 5 and a capacity of 3, n is 3 and skipped is 2; when the code has no
  // reader, all 5 are skipped.
  u32 skipped = read ? count - n : count;
  if (read && n && !read(c, member, address, n)) return false;
  // Surplus embedded elements are chunks with their own headers, so they are walked and reported
  // one by one.
  if (code == kTypeEmbedded) {
    for (; skipped; --skipped) {
      ChunkHeader cell{};
      if (!c.reader->ReadChunkHeaderWithin(&cell, c.end)) return false;
      c.Report("UnknownArrayCellRef", "_chunkId", cell.m_id);
      if (!c.reader->SkipChunk(cell)) return false;
    }
    return true;
  }
  const u32 position = c.reader->Tell();
  // Other codes may have no known width, so the rest of the member is dropped in one step to its
  // end and not counted off by element.
  if (skipped && position < c.end) {
    c.Report("UnknownDataRef", "_reader.m_stream.getPos()", position, "sizeToSkip", c.end - position);
    return c.reader->Seek(c.end);
  }
  return true;
}

// Gives back what a growable array holds: embedded objects through their class, heap
// buffers through the allocator; then its storage.
void ReleaseGrowable(IdentifiableServices* services, const MemberDescriptor& member, GrowableArray* array) {
  const u32 code = TypeCode(member.m_TypeWord);
  if (array->data) {
    u8* element = static_cast<u8*>(array->data);
    if (code == kTypeEmbedded) {
      const ClassDescription* d = RegisteredClass(services, member.m_ClassId);
      if (d && d->destruct)
        for (u32 i = 0; i < array->count; ++i) d->destruct(element + i * member.m_ElementSize);
    } else if (code == kTypeHeapBuffer || code == kTypeHeapWideBuffer) {
      for (u32 i = 0; i < array->count; ++i) {
        void* buffer = nullptr;
        // Elements of these codes begin with a pointer to their buffer; copying it out avoids
        // reading the element through another type.
        std::memcpy(&buffer, element + i * member.m_ElementSize, sizeof buffer);
        if (buffer) mem::AllocatorFree(buffer);
      }
    }
    mem::AllocatorFree(array->data);
  }
  // Cleared even when there was no storage, so a read that stops after this point leaves a
  // consistent empty array.
  array->data = nullptr;
  array->count = array->capacity = 0;
}

bool ReadGrowableArray(ReadContext& c, const MemberDescriptor& member, void* address) {
  GrowableArray* array = static_cast<GrowableArray*>(address);
  u32 count = 0;
  const bool sound = ReadArrayHead(c, member, &count);
  // The old content goes even when the head is unsound, so a failed read leaves an empty array and
  // no stale elements. The head comes first only because the stream has to be read in order.
  ReleaseGrowable(c.services, member, array);
  if (!sound) return false;
  const u32 elementSize = member.m_ElementSize;
  if (!count || !elementSize) return true;
  if (count > IdentifiableServices::kMaxArrayBytes / elementSize) return true;  // left empty, member passed over
  const u32 bytes = count * elementSize;
  void* data = mem::AllocatorAlloc(bytes, 8);
  // Without memory the array stays empty and the member counts as read; ReadObjectIn then seeks to
  // the next member by itself.
  if (!data) return true;
  // A reader can fail midway or pass over a foreign cell, so elements it never reached must hold
  // zeros: ReleaseGrowable later walks all of them and takes a zero buffer pointer as nothing to
  // free.
  std::memset(data, 0, bytes);
  array->data = data;
  // Set before the elements are read, so after a failure the storage and its count are still there
  // for the next ReleaseGrowable.
  array->count = array->capacity = count;
  TypeReader read = c.services->GetTypeReader(TypeCode(member.m_TypeWord));
  return !read || read(c, member, data, count);
}

void WriteFixedArray(WriteContext& c, const MemberDescriptor& member, void* address) {
  TypeWriter write = c.services->GetTypeWriter(TypeCode(member.m_TypeWord));
  // Without a writer for the code the stored count is 0, so the head does not announce elements
  // that will not follow.
  const u32 count = write ? member.Capacity() : 0;
  WriteArrayHead(c, count);
  if (count) write(c, member, address, count);
}

void WriteGrowableArray(WriteContext& c, const MemberDescriptor& member, void* address) {
  const GrowableArray* array = static_cast<const GrowableArray*>(address);
  TypeWriter write = c.services->GetTypeWriter(TypeCode(member.m_TypeWord));
  // A null data pointer is written as an empty array, whatever its count says.
  const u32 count = write && array->data ? array->count : 0;
  WriteArrayHead(c, count);
  if (count) write(c, member, array->data, count);
}

void VisitElements(VisitContext& c, const MemberDescriptor& member, void* data, u32 count) {
  u8* element = static_cast<u8*>(data);
  const bool embedded = TypeCode(member.m_TypeWord) == kTypeEmbedded;
  const u32 base = embedded ? EmbeddedBaseOffset(c.services, member) : 0;
  for (u32 i = 0; i < count; ++i, element += member.m_ElementSize) {
    // Embedded elements reach the visitor as classes of their own; the others are shown by address
    // and index.
    if (embedded)
      c.services->VisitObjectIn(c, element + base, member.m_ClassId, ContainerKind(member.m_TypeWord));
    else
      c.visitor->Element(member, element, i);
  }
}

void VisitFixedArray(VisitContext& c, const MemberDescriptor& member, void* address) {
  VisitElements(c, member, address, member.Capacity());
}

void VisitGrowableArray(VisitContext& c, const MemberDescriptor& member, void* address) {
  const GrowableArray* array = static_cast<const GrowableArray*>(address);
  if (array->data) VisitElements(c, member, array->data, array->count);
}

// A stored single value of a narrower built-in code than the declared one: read the
// stored width, widen (signed codes with their sign, booleans to 0 or 1) and store.
bool ConvertScalar(ReadContext& c, const MemberDescriptor& member, void* object, u32 storedWord) {
  const u32 stored = TypeCode(storedWord);
  const u32 declared = TypeCode(member.m_TypeWord);
  // Comparing codes stands in for comparing widths, so this leans on the scalar codes being
  // numbered from narrow to wide up to kTypeU32. False means either a refused pair or too little
  // data, and ReadMember treats both alike.
  if ((storedWord & kUnknownDataBit) || ContainerKind(storedWord) != kContainerSingle ||
      ContainerKind(member.m_TypeWord) != kContainerSingle || stored > kTypeU32 || declared > kTypeU32 ||
      stored > declared)
    return false;
  const u32 width = StoredWidth(stored);
  u32 value = 0;
  if (width == 1) {
    u8 b = 0;
    if (!ReadExactly(c, &b, 1)) return false;
    // A stored signed byte 0xFE widens to 0xFFFFFFFE; for a declared 16-bit member the low half
    // 0xFFFE is kept, which is still -2. The same byte stored as unsigned stays 254.
    value = stored == kTypeBool ? (b != 0) : stored == kTypeS8 ? static_cast<u32>(static_cast<s8>(b)) : b;
  } else if (width == 2) {
    u16 h = 0;
    if (!ReadExactly(c, &h, 2)) return false;
    if (c.reader->Reader().Swap()) h = __builtin_bswap16(h);
    value = stored == kTypeS16 ? static_cast<u32>(static_cast<s16>(h)) : h;
  } else {
    if (ReadWordIn(c, &value) != 4) return false;
  }
  void* address = member.Address(object);
  // Only the declared width is copied, so the fields behind a 1-byte or 2-byte member are not
  // overwritten.
  switch (StoredWidth(declared)) {
    case 1: {
      const u8 b = static_cast<u8>(value);
      std::memcpy(address, &b, 1);
      break;
    }
    case 2: {
      const u16 h = static_cast<u16>(value);
      std::memcpy(address, &h, 2);
      break;
    }
    default:
      std::memcpy(address, &value, 4);
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The service

com::ClassRecord IdentifiableServices::s_ClassRecord = {"reflx::IdentifiableServices", &IdentifiableServices::Create,
                                                        sizeof(IdentifiableServices), nullptr, nullptr, nullptr};

com::Interface* IdentifiableServices::Create(void* memory) {
  return memory ? new (memory) IdentifiableServices() : new IdentifiableServices();
}

namespace {
com::ClassRecordLink s_IdentifiableServicesLink(IdentifiableServices::s_ClassRecord);
}

IdentifiableServices::IdentifiableServices() {
  // Booleans are written as raw bytes but have a reader of their own, which turns them into 0 or
  // 1.
  SetTypeHandlers(kTypeBool, WriteBytes, ReadBools);
  for (u32 code : {kTypeS8, kTypeU8}) SetTypeHandlers(code, WriteBytes, ReadBytes);
  for (u32 code : {kTypeS16, kTypeU16}) SetTypeHandlers(code, WriteHalfWords, ReadHalfWords);
  for (u32 code : {kTypeS32, kTypeU32, kTypeWord, kTypeWordArray}) SetTypeHandlers(code, WriteWords, ReadWords);
  SetTypeHandlers(kTypeEmbedded, WriteEmbedded, ReadEmbedded);
  // For a container kind without a handler, reading and writing fall back to the type handler with
  // a count of 1.
  SetContainerHandlers(kContainerFixedArray, WriteFixedArray, ReadFixedArray, VisitFixedArray);
  SetContainerHandlers(kContainerGrowableArray, WriteGrowableArray, ReadGrowableArray, VisitGrowableArray);
}

ClassRegistrator* IdentifiableServices::Registrator() {
  // A successful lookup is kept, a failed one is not, so a registry that becomes available later
  // is still found.
  if (!m_Registrator) {
    com::Interface* found = com::FindService("reflx::ClassRegistratorInterface");
    // The class record is compared before the downcast, because another implementation under the
    // same service name would not be a ClassRegistrator.
    if (found && found->GetClassRecord() == &ClassRegistrator::s_ClassRecord)
      m_Registrator = static_cast<ClassRegistrator*>(found);
  }
  return m_Registrator;
}

void IdentifiableServices::SetTypeHandlers(u32 code, TypeWriter writer, TypeReader reader) {
  // Codes outside the table are ignored here, and the getters answer null for them, so callers
  // take both cases as having no handler.
  if (code >= kTypeHandlerCount) return;
  m_TypeWriters[code] = writer;
  m_TypeReaders[code] = reader;
}

void IdentifiableServices::SetContainerHandlers(u32 kind, ContainerWriter writer, ContainerReader reader,
                                                ContainerVisitor visitor) {
  if (kind >= kContainerHandlerCount) return;
  m_ContainerWriters[kind] = writer;
  m_ContainerReaders[kind] = reader;
  m_ContainerVisitors[kind] = visitor;
}

TypeReader IdentifiableServices::GetTypeReader(u32 code) const {
  return code < kTypeHandlerCount ? m_TypeReaders[code] : nullptr;
}
TypeWriter IdentifiableServices::GetTypeWriter(u32 code) const {
  return code < kTypeHandlerCount ? m_TypeWriters[code] : nullptr;
}
ContainerReader IdentifiableServices::GetContainerReader(u32 kind) const {
  return kind < kContainerHandlerCount ? m_ContainerReaders[kind] : nullptr;
}
ContainerWriter IdentifiableServices::GetContainerWriter(u32 kind) const {
  return kind < kContainerHandlerCount ? m_ContainerWriters[kind] : nullptr;
}
ContainerVisitor IdentifiableServices::GetContainerVisitor(u32 kind) const {
  return kind < kContainerHandlerCount ? m_ContainerVisitors[kind] : nullptr;
}

bool IdentifiableServices::ReadObject(void* object, ChunkReader& reader, const ChunkHeader& header, u32 mask,
                                      DiagnosticWriter* diagnostics) {
  // Depth starts at 0, by which ReadObjectIn recognises a top-level read; end and length are set
  // for each member before it is read.
  ReadContext context{this, &reader, diagnostics, mask, 0, 0, 0};
  return ReadObjectIn(context, object, header);
}

bool IdentifiableServices::ReadObjectAs(void* object, u32 classId, ChunkReader& reader, const ChunkHeader& header,
                                        u32 mask, DiagnosticWriter* diagnostics) {
  if (static_cast<u32>(header.m_id) == classId) return ReadObject(object, reader, header, mask, diagnostics);
  ReadContext context{this, &reader, diagnostics, mask, 0, 0, 0};
  const u32 start = reader.Tell();
  const u32 content = ChunkReader::ContentSize(header);
  context.Report("UnknownClass", "_chunkId", header.m_id, "streamPos", start, "size", content);
  // An unexpected class is stepped over when its content lies within the stream, so the caller can
  // go on with the next chunk in spite of the false answer.
  if (start <= reader.Reader().Stream()->GetSize() && content <= reader.Reader().Stream()->GetSize() - start)
    reader.Seek(start + content);
  return false;
}

bool IdentifiableServices::ReadObjectIn(ReadContext& c, void* object, const ChunkHeader& header) {
  ChunkReader& reader = *c.reader;
  const u32 start = reader.Tell();
  const u32 size = reader.Reader().Stream()->GetSize();
  const u32 content = ChunkReader::ContentSize(header);
  // Compared in two steps because start + content could wrap: with a start of 16, a content of
  // 0xFFFFFFF8 would give an end of 8.
  if (start > size || content > size - start) return false;
  const u32 end = start + content;
  const u32 classId = static_cast<u32>(header.m_id);
  const ClassDescription* d = RegisteredClass(this, classId);
  if (!d) {
    c.Report("UnknownClass", "_chunkId", header.m_id, "streamPos", start, "size", content);
    // Skipped inside an object, the read goes on; at the top nothing was read.
    return reader.Seek(end) && c.depth > 0;
  }
  // A class is a node, and its children are at least leaf headers.
  if (!(header.length & kChunkNodeBit) || header.childCount > content / ChunkReader::kLeafHeaderSize ||
      c.depth >= kMaxDepth) {
    reader.Seek(end);
    return false;
  }
  // end and length describe the member being read. A nested object overwrites them for its own
  // members, so the outer values are saved here and restored after the loop.
  const u32 outerEnd = c.end;
  const u32 outerLength = c.length;
  ++c.depth;
  bool ok = true;
  for (u32 i = 0; ok && i < header.childCount; ++i) {
    ChunkHeader member{};
    if (!reader.ReadChunkHeaderWithin(&member, end)) {
      ok = false;
      break;
    }
    const u32 memberEnd = reader.Tell() + ChunkReader::ContentSize(member);
    c.end = memberEnd;
    c.length = ChunkReader::ContentSize(member);
    ok = ReadMember(c, *d, object, member);
    // Whatever a handler consumed, the next member starts where this one ends.
    if (!reader.Seek(memberEnd)) ok = false;
  }
  // A failing member ends the loop without returning, so depth, end and length are put back on
  // failure too, and the reader is sent to the end of this object.
  --c.depth;
  c.end = outerEnd;
  c.length = outerLength;
  reader.Seek(end);
  return ok;
}

bool IdentifiableServices::ReadMember(ReadContext& c, const ClassDescription& d, void* object,
                                      const ChunkHeader& member) {
  // The low 32 bits of a chunk id hold the member or class id, the high 32 bits the type word.
  const u32 memberId = static_cast<u32>(member.m_id);
  const u32 typeWord = static_cast<u32>(member.m_id >> 32);
  const u32 kind = ContainerKind(typeWord);
  const u32 position = c.reader->Tell();
  // Parents pass whatever their flags say, since their own members are filtered one by one further
  // down. A member the mask rejects counts as read, and ReadObjectIn seeks past it.
  if (kind != kContainerParent && !FlagsMatch(MemberFlags(typeWord), c.mask)) return true;
  // The class's own serializer is asked before the tables, and true means it dealt with the chunk.
  // After false the table path reads on from the current position, so a serializer that declines
  // must leave the reader where it was.
  if (d.serializer) {
    SerializerBlock block{kReadingTag, &c, &member, nullptr};
    if (d.serializer(object, block)) return true;
  }
  if (kind == kContainerParent) {
    // The parent is matched by class id, and its offset moves the pointer to its part of the
    // object: with an offset of 16 its members are read relative to object + 16.
    for (const ParentNode* p = d.parents; p; p = p->next)
      if (p->classId == memberId) return ReadObjectIn(c, static_cast<u8*>(object) + p->offset, member);
    c.Report("UnknownParentClass", "streamPos", position, "size", c.length);
    return true;
  }
  ClassRegistrator* registrator = Registrator();
  // An exact match of id and type word wins. A member with the same id but another type gets one
  // attempt at conversion, which covers data stored with a narrower scalar type.
  if (const MemberDescriptor* m = registrator->FindMember(d.members, memberId, typeWord)) {
    void* address = m->Address(object);
    // The container handler comes first because it reads the element count itself and then calls
    // the type reader for the elements.
    if (ContainerReader read = GetContainerReader(kind)) return read(c, *m, address);
    if (TypeReader read = GetTypeReader(TypeCode(typeWord))) return read(c, *m, address, 1);
  } else if (const MemberDescriptor* same = registrator->FindMember(d.members, memberId)) {
    if (ConvertScalar(c, *same, object, typeWord)) return true;
    c.reader->Seek(position);
  }
  c.Report("UnknownDataRef", "streamPos", position, "size", c.length);
  // Unknown data does not fail the object; the caller moves on to the end of this chunk.
  return true;
}

bool IdentifiableServices::WriteObject(void* object, ChunkWriter& writer, u32 classId, u32 containerKind, u32 mask) {
  WriteContext context{this, &writer, mask, 0};
  return WriteObjectIn(context, object, classId, containerKind);
}

bool IdentifiableServices::WriteObjectIn(WriteContext& c, void* object, u32 classId, u32 containerKind) {
  const ClassDescription* d = RegisteredClass(this, classId);
  // Both refusals come before the node is opened, so they write nothing and leave no chunk open.
  if (!d || c.depth >= kMaxDepth) return false;
  ChunkWriter& writer = *c.writer;
  if (!writer.BeginNode(ChunkId(classId, MakeTypeWord(kTypeEmbedded, containerKind)))) return false;
  ++c.depth;
  bool ok = true;
  // Parents are written first, then the serializer's part, then the members in list order. The &=
  // still makes every call after a failure, so one parent that cannot be written does not keep the
  // others out.
  for (const ParentNode* p = d->parents; p; p = p->next)
    ok &= WriteObjectIn(c, static_cast<u8*>(object) + p->offset, p->classId, kContainerParent);
  if (d->serializer) {
    // The tag tells the serializer the direction; when writing, the reading pointers are null. Its
    // answer is not used here, so the listed members are written as well.
    SerializerBlock block{kWritingTag, nullptr, nullptr, &c};
    d->serializer(object, block);
  }
  for (const MemberDescriptor* m = d->members->Head(); m; m = MemberList::Next(m)) {
    if (!FlagsMatch(MemberFlags(m->m_TypeWord), c.mask)) continue;
    // ConvertScalar refuses a stored word that carries this bit, so it is kept out of the chunk
    // id.
    const u64 id = ChunkId(m->m_MemberId, m->m_TypeWord & ~kUnknownDataBit);
    // A nested member becomes a node, which can hold the chunks of embedded objects, and any other
    // a leaf. The closing call below has to follow the same choice.
    if (m->m_Nested ? !writer.BeginNode(id) : !writer.BeginLeaf(id)) {
      ok = false;
      continue;
    }
    void* address = m->Address(object);
    if (ContainerWriter write = GetContainerWriter(ContainerKind(m->m_TypeWord)))
      write(c, *m, address);
    else if (TypeWriter write = GetTypeWriter(TypeCode(m->m_TypeWord)))
      write(c, *m, address, 1);
    if (m->m_Nested)
      writer.EndNode(m->m_Name);
    else
      writer.EndLeaf(m->m_Name);
  }
  --c.depth;
  writer.EndNode(d->name);
  return ok;
}

void IdentifiableServices::VisitObject(void* object, u32 classId, u32 containerKind, ObjectVisitor& visitor,
                                       u32 mask) {
  VisitContext context{this, &visitor, mask, 0};
  VisitObjectIn(context, object, classId, containerKind);
}

void IdentifiableServices::VisitObjectIn(VisitContext& c, void* object, u32 classId, u32 containerKind) {
  const ClassDescription* d = RegisteredClass(this, classId);
  if (!d || c.depth >= kMaxDepth) return;
  ++c.depth;
  // Reached only after both checks, so each BeginClass is followed by its EndClass.
  c.visitor->BeginClass(*d, object);
  for (const ParentNode* p = d->parents; p; p = p->next)
    VisitObjectIn(c, static_cast<u8*>(object) + p->offset, p->classId, kContainerParent);
  for (const MemberDescriptor* m = d->members->Head(); m; m = MemberList::Next(m)) {
    if (!FlagsMatch(MemberFlags(m->m_TypeWord), c.mask)) continue;
    void* address = m->Address(object);
    c.visitor->BeginMember(*m, address);
    // There is no fallback to a type handler: a single plain value is shown by BeginMember and
    // EndMember alone, while a single embedded object opens as a class between the two.
    if (ContainerVisitor visit = GetContainerVisitor(ContainerKind(m->m_TypeWord)))
      visit(c, *m, address);
    else if (TypeCode(m->m_TypeWord) == kTypeEmbedded)
      VisitObjectIn(c, static_cast<u8*>(address) + EmbeddedBaseOffset(this, *m), m->m_ClassId,
                    ContainerKind(m->m_TypeWord));
    c.visitor->EndMember(*m, address);
  }
  // References come after the members and without a mask test; the visitor gets the object itself,
  // not the address of the reference.
  for (const MemberDescriptor* r = d->references.Head(); r; r = MemberList::Next(r)) c.visitor->Reference(*r, object);
  c.visitor->EndClass(*d, object);
  --c.depth;
  (void)containerKind;
}

}  // namespace reflx
