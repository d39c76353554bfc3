/*
 * Converts the AI basic types between memory and chunk streams, describes the AI classes to the
 * reflection registry and runs stored triggers. The converters walk a member's elements and, on
 * reading, check lengths against what the chunk has left. A trigger passes through three steps:
 * Read only keeps a block, Rearm parses it through the reflection services, where
 * TriggerSerializer binds the trigger as m_obj arrives, and Execute calls the bound operation.
 * Texts and blocks come from the engine allocator, and the code that replaces one frees the old
 * one.
 */
#include "engine/script/ai/aidata.h"

#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>

#include "engine/base/reflx/classregistrator.h"
#include "engine/base/reflx/identifiableservices.h"
#include "engine/base/modules/classmanager.h"
#include "engine/base/memory/allocator.h"
#include "engine/base/stream/chunkstream.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/scriptnamehash.h"
#include "engine/base/stream/streamwriter.h"
#include "engine/script/ai/ainative.h"
#include "engine/script/ai/aiengine.h"
#include "engine/world/gameobject.h"
#include "keel/memory/ref32.h"

namespace ai {

namespace {

using reflx::MemberDescriptor;
using reflx::ReadContext;
using reflx::WriteContext;

// ---------------------------------------------------------------------------------------
// Converters

u8* ElementAt(const MemberDescriptor& member, void* address, u32 index) {
  // The index is widened before multiplying, so a large array's offset does not wrap at 32 bits.
  // Callers copy elements in and out with memcpy, so the address need not be aligned.
  return static_cast<u8*>(address) + static_cast<size_t>(index) * member.m_ElementSize;
}

// The limit is the current chunk, not the stream: without the first test a short member would read
// on into the data that follows it.
bool ReadWord(ReadContext& c, u32* value) {
  if (c.BytesLeft() < 4) return false;
  return c.reader->Reader().ReadU32(value) == 4;
}

bool ReadHalf(ReadContext& c, u16* value) {
  if (c.BytesLeft() < 2) return false;
  return c.reader->Reader().ReadU16(value) == 2;
}

// Goes straight to the stream, so it has to apply the writer's byte order itself. On a
// little-endian machine 0x1234 is stored as 34 12, or as 12 34 when swapping.
void WriteHalf(WriteContext& c, u16 value) {
  const u16 stored = c.writer->Swap() ? __builtin_bswap16(value) : value;
  c.writer->Stream()->Write(&stored, 2);
}

// Codes 48, 53, 54: words per element, each in stream byte order.
template <u32 kWords>
bool ReadWordBlocks(ReadContext& c, const MemberDescriptor& member, void* address, u32 count) {
  // Dividing the bytes left avoids the overflow that count * 4 * kWords could have. With three
  // words per element, 30 bytes left allow two elements; a count of 3 is refused before any
  // element is touched.
  if (count > c.BytesLeft() / (4 * kWords)) return false;
  for (u32 i = 0; i < count; ++i) {
    // The element is gathered locally and copied only when complete, so a failed read never leaves
    // one half changed.
    u32 words[kWords];
    for (u32& w : words)
      if (!ReadWord(c, &w)) return false;
    std::memcpy(ElementAt(member, address, i), words, sizeof words);
  }
  return true;
}

// Counterpart of ReadWordBlocks. Words go out singly so that each gets the stream's byte order.
template <u32 kWords>
void WriteWordBlocks(WriteContext& c, const MemberDescriptor& member, void* address, u32 count) {
  for (u32 i = 0; i < count; ++i) {
    u32 words[kWords];
    std::memcpy(words, ElementAt(member, address, i), sizeof words);
    for (u32 w : words) c.writer->WriteU32(w);
  }
}

// Code 40. The stored word is the handle's id, or the live object's key when the handle
// has no id of its own.
void WriteObjectRefs(WriteContext& c, const MemberDescriptor& member, void* address, u32 count) {
  for (u32 i = 0; i < count; ++i) {
    ObjectRef ref;
    std::memcpy(&ref, ElementAt(member, address, i), sizeof ref);
    u32 word = ref.id;
    // The object pointer is followed only after the handle reports it alive. A dead object, or one
    // whose key is 0, leaves the word 0.
    if (word == 0 && ref.handle && ref.handle->IsAlive() && ref.handle->object && ref.handle->object->key != 0)
      word = ref.handle->object->key;
    c.writer->WriteU32(word);
  }
}

// One word per element goes into the id and the handle is let go. The two-word form
// (eight bytes or more per element) stores a pointer word first: it is taken as an id,
// never as an object.
bool ReadObjectRefs(ReadContext& c, const MemberDescriptor& member, void* address, u32 count) {
  // The form is not marked in the stream, so it is told by size: three elements with 12 bytes left
  // are one word each, with 24 bytes left two words each. WriteObjectRefs writes the one-word
  // form.
  const bool twoWords = count && c.BytesLeft() / count >= 8;
  if (count > c.BytesLeft() / 4) return false;
  for (u32 i = 0; i < count; ++i) {
    u32 id = 0, unused = 0;
    if (!ReadWord(c, &id)) return false;
    if (twoWords && !ReadWord(c, &unused)) return false;
    ObjectRef ref;
    u8* element = ElementAt(member, address, i);
    std::memcpy(&ref, element, sizeof ref);
    // The element holds a weak reference that has to be given back before the handle is
    // overwritten, or the count would never drop.
    if (ref.handle) ref.handle->ReleaseWeak();
    ref = {nullptr, id};
    std::memcpy(element, &ref, sizeof ref);
  }
  return true;
}

// Code 41: the two 16-bit words (second first) when the value is 0 or the second word's
// bit 0 is set, else the value.
void WriteWordPairs(WriteContext& c, const MemberDescriptor& member, void* address, u32 count) {
  for (u32 i = 0; i < count; ++i) {
    WordPair pair;
    std::memcpy(&pair, ElementAt(member, address, i), sizeof pair);
    // For example, value 7 with second 2 is written as the single word 7, while second 3 has bit 0
    // set and writes 3, then first.
    if (pair.value == 0 || (pair.second & 1)) {
      WriteHalf(c, pair.second);
      WriteHalf(c, pair.first);
    } else {
      c.writer->WriteU32(pair.value);
    }
  }
}

// The stream does not say which form was written, so both are read as two halves into second and
// first. The value field keeps what it held, which is why the element is loaded before it is
// changed.
bool ReadWordPairs(ReadContext& c, const MemberDescriptor& member, void* address, u32 count) {
  if (count > c.BytesLeft() / 4) return false;
  for (u32 i = 0; i < count; ++i) {
    WordPair pair;
    u8* element = ElementAt(member, address, i);
    std::memcpy(&pair, element, sizeof pair);
    if (!ReadHalf(c, &pair.second) || !ReadHalf(c, &pair.first)) return false;
    std::memcpy(element, &pair, sizeof pair);
  }
  return true;
}

// Codes 49 and 50: the keys.
void WriteKeys(WriteContext& c, const MemberDescriptor& member, void* address, u32 count) {
  // Only the key is stored; the resolved pointer has no meaning outside this run.
  for (u32 i = 0; i < count; ++i) {
    KeyRef ref;
    std::memcpy(&ref, ElementAt(member, address, i), sizeof ref);
    c.writer->WriteU32(ref.key);
  }
}

bool ReadKeys(ReadContext& c, const MemberDescriptor& member, void* address, u32 count) {
  if (count > c.BytesLeft() / 4) return false;
  for (u32 i = 0; i < count; ++i) {
    u32 key = 0;
    if (!ReadWord(c, &key)) return false;
    // Overwrites the key alone and leaves the resolved pointer as it was.
    std::memcpy(ElementAt(member, address, i) + offsetof(KeyRef, key), &key, 4);
  }
  return true;
}

// Code 51: u32 length with the terminator, then the bytes and the terminator.
void WriteTexts(WriteContext& c, const MemberDescriptor& member, void* address, u32 count) {
  for (u32 i = 0; i < count; ++i) {
    const char* text = nullptr;
    std::memcpy(&text, ElementAt(member, address, i), sizeof text);
    // A null text is stored as an empty one, with length 1 and a single zero byte, so it reads
    // back as an owned empty text and not as null.
    if (!text) text = "";
    const u32 length = static_cast<u32>(std::strlen(text)) + 1;
    c.writer->WriteU32(length);
    c.writer->Stream()->Write(text, length);
  }
}

// Replaces an owned text by a new zeroed block of bytes; null when none could be had.
void* ReplaceOwned(u8* element, u32 bytes) {
  // The element must hold null or a block from the engine allocator, since the old pointer is
  // freed. The new pointer is stored even when it is null, so after a failed allocation the
  // element does not keep the freed address.
  void* old = nullptr;
  std::memcpy(&old, element, sizeof old);
  if (old) mem::AllocatorFree(old);
  void* block = mem::AllocatorAlloc(bytes, 8);
  if (block) std::memset(block, 0, bytes);
  std::memcpy(element, &block, sizeof block);
  return block;
}

bool ReadTexts(ReadContext& c, const MemberDescriptor& member, void* address, u32 count) {
  for (u32 i = 0; i < count; ++i) {
    u32 n = 0;
    // The length is tested before the allocation, so a wrong one cannot ask for more memory than
    // the chunk could fill.
    if (!ReadWord(c, &n) || n > c.BytesLeft()) return false;
    // The extra byte holds a terminator of our own, in case the stored bytes lack one. "abc" is
    // stored with length 4 and gets a 5-byte block.
    auto* text = static_cast<char*>(ReplaceOwned(ElementAt(member, address, i), n + 1));
    if (!text) return false;
    if (c.reader->Reader().Stream()->Read(text, n) != n) return false;
    text[n] = 0;
  }
  return true;
}

// Code 52: u32 character count with the terminator, then the UTF-16 characters.
void WriteWideTexts(WriteContext& c, const MemberDescriptor& member, void* address, u32 count) {
  static const char16_t kEmpty[1] = {0};
  for (u32 i = 0; i < count; ++i) {
    const char16_t* text = nullptr;
    std::memcpy(&text, ElementAt(member, address, i), sizeof text);
    if (!text) text = kEmpty;
    u32 length = 0;
    while (text[length]) ++length;
    ++length;
    // The count is in 16-bit units, not bytes: "ab" stores 3, followed by six bytes. Each unit is
    // swapped on its own.
    c.writer->WriteU32(length);
    for (u32 k = 0; k < length; ++k) WriteHalf(c, static_cast<u16>(text[k]));
  }
}

bool ReadWideTexts(ReadContext& c, const MemberDescriptor& member, void* address, u32 count) {
  for (u32 i = 0; i < count; ++i) {
    u32 n = 0;
    // Halving the bytes left matches the two bytes per unit and also keeps (n + 1) * 2 below from
    // overflowing.
    if (!ReadWord(c, &n) || n > c.BytesLeft() / 2) return false;
    auto* text = static_cast<char16_t*>(ReplaceOwned(ElementAt(member, address, i), (n + 1) * 2));
    if (!text) return false;
    for (u32 k = 0; k < n; ++k) {
      u16 unit = 0;
      if (!ReadHalf(c, &unit)) return false;
      text[k] = static_cast<char16_t>(unit);
    }
    text[n] = 0;
  }
  return true;
}

// Codes 64-73 and 80-87: the element writes and reads itself. An element whose storage
// was never constructed (all zero) has no operations and is passed over.
SelfSerialising* SelfAt(const MemberDescriptor& member, void* address, u32 index) {
  // A constructed polymorphic object starts with its virtual table pointer on the usual ABIs, so a
  // null first pointer means that no constructor ran and a virtual call would crash.
  u8* element = ElementAt(member, address, index);
  void* first = nullptr;
  std::memcpy(&first, element, sizeof first);
  return first ? reinterpret_cast<SelfSerialising*>(element) : nullptr;
}

// A passed-over element leaves no placeholder in the stream, so the reading side must have the
// same elements constructed to stay in step.
void WriteSelf(WriteContext& c, const MemberDescriptor& member, void* address, u32 count) {
  for (u32 i = 0; i < count; ++i)
    if (SelfSerialising* object = SelfAt(member, address, i)) object->Write(*c.writer, reflx::MemberFlags(member.m_TypeWord));
}

// The bytes left are asked for again for each element, so each is offered only what the earlier
// ones did not use. The first malformed payload ends the read.
bool ReadSelf(ReadContext& c, const MemberDescriptor& member, void* address, u32 count) {
  for (u32 i = 0; i < count; ++i)
    if (SelfSerialising* object = SelfAt(member, address, i))
      if (!object->Read(*c.reader, c.BytesLeft())) return false;
  return true;
}

}  // namespace

// The two key types share one pair of functions because both use the KeyRef layout. The
// self-storing ranges include both ends, which makes 18 codes; 74 to 79 are left alone.
void RegisterAiValueConverters(reflx::IdentifiableServices& services) {
  services.SetTypeHandlers(kTypeObjectHandle, WriteObjectRefs, ReadObjectRefs);
  services.SetTypeHandlers(kTypeWordPair, WriteWordPairs, ReadWordPairs);
  services.SetTypeHandlers(kTypeVector3, WriteWordBlocks<3>, ReadWordBlocks<3>);
  services.SetTypeHandlers(kTypeCurveKey, WriteKeys, ReadKeys);
  services.SetTypeHandlers(kTypeBlockKey, WriteKeys, ReadKeys);
  services.SetTypeHandlers(kTypeText, WriteTexts, ReadTexts);
  services.SetTypeHandlers(kTypeWideText, WriteWideTexts, ReadWideTexts);
  services.SetTypeHandlers(kTypeVector4, WriteWordBlocks<4>, ReadWordBlocks<4>);
  services.SetTypeHandlers(kTypeMatrix, WriteWordBlocks<16>, ReadWordBlocks<16>);
  for (u32 code = 64; code <= 73; ++code) services.SetTypeHandlers(code, WriteSelf, ReadSelf);
  for (u32 code = 80; code <= 87; ++code) services.SetTypeHandlers(code, WriteSelf, ReadSelf);
}

// ---------------------------------------------------------------------------------------
// Registration

namespace {

// Low 20 bits of a type word and the member flag byte.
constexpr u32 Word(u32 low, u32 flag) { return low | flag << 21; }

// The class record is compared before the cast, because a service published under this name could
// be another implementation. Such a service counts as absent.
reflx::ClassRegistrator* PublishedRegistry() {
  com::Interface* found = com::FindService("reflx::ClassRegistratorInterface");
  return found && found->GetClassRecord() == &reflx::ClassRegistrator::s_ClassRecord
             ? static_cast<reflx::ClassRegistrator*>(found)
             : nullptr;
}

// Suits plain structs for which all zero bits are a valid empty state. It must not be used for
// types with a virtual table or owned defaults.
template <class T>
void ConstructZeroed(void* object) {
  std::memset(object, 0, sizeof(T));
}

// Registers a class over a member list shared by every registry (the descriptors are
// statics); nothing when the registry knows the class.
bool RegisterOnce(reflx::ClassRegistrator& registry, u32 classId, const char* name, reflx::MemberList& members,
                  u32 size, u32 alignment, void (*construct)(void*), void (*destruct)(void*),
                  reflx::CustomSerializer serializer = nullptr) {
  // This test makes registration repeatable, which matters because the static member lists are
  // reused for every registry.
  if (registry.IsClassRegistered(classId)) return false;
  reflx::ClassWords words;
  words.name = name;
  words.members = &members;
  words.size = size;
  words.alignment = alignment;
  words.construct = construct;
  words.destruct = destruct;
  words.serializer = serializer;
  registry.RegisterClass(reflx::kNoClass, classId, words);
  return true;
}

const u32 kObjMemberId = ScriptNameHash("m_obj", 32);

// The trigger's hooks: the extra "m_objInstance" leaf after its members, that leaf read
// back, and binding once the target object is read.
u32 TriggerSerializer(void* object, reflx::SerializerBlock& block) {
  // The one hook serves both directions, told apart by the tag. When reading, it returns 1 for a
  // leaf it has consumed itself and 0 for a member it leaves alone.
  auto* trigger = static_cast<Trigger*>(object);
  if (block.tag == reflx::kWritingTag) {
    ChunkWriter& writer = *block.write->writer;
    // The leaf is written by hand because m_objInstance has no descriptor in TriggerMembers. The
    // leaf is closed only if it was opened.
    if (writer.BeginLeaf(ChunkId(reflx::kObjInstanceMemberId, 0x00400406u))) {
      writer.WriteU32(trigger->m_objInstance);
      writer.EndLeaf("m_objInstance");
    }
    return 0;
  }
  ReadContext& c = *block.read;
  const u32 id = static_cast<u32>(block.member->m_id);
  if (id == reflx::kObjInstanceMemberId) {
    u32 value = 0;
    if (ReadWord(c, &value)) trigger->m_objInstance = value;
    return 1;
  }
  // The parameter object goes as soon as any other member is read. This has to happen before a new
  // m_paramId is stored, since the old id is what finds the matching destruct function. Without a
  // class description the memory is still freed.
  if (trigger->m_paramObject) {
    reflx::ClassRegistrator* registry = c.services->Registrator();
    const reflx::ClassDescription* d = registry ? registry->FindClassDescription(trigger->m_paramId) : nullptr;
    if (d && d->destruct) d->destruct(trigger->m_paramObject);
    mem::AllocatorFree(trigger->m_paramObject);
    trigger->m_paramObject = nullptr;
  }
  // The type is checked along with the name, so a member called m_obj but stored with another type
  // is not taken for a reference.
  if (id == kObjMemberId && reflx::TypeCode(static_cast<u32>(block.member->m_id >> 32)) == reflx::kTypeWordArray) {
    u32 value = 0;
    if (!ReadWord(c, &value)) return 0;
    trigger->m_obj = value;
    com::Interface* engine = com::FindService("ai::EngineInterface");
    // Binding happens here, in the middle of reading, which is why a stored trigger may be read
    // only once its target exists. Without the engine service the reference is kept and the
    // trigger stays as it was bound.
    if (engine && engine->GetClassRecord() == &Engine::s_ClassRecord) static_cast<Engine*>(engine)->BindTrigger(*trigger);
    return 1;
  }
  return 0;
}

static_assert(std::is_standard_layout_v<Trigger>, "embedders describe a trigger with offsetof");

// The list is declared first because every descriptor takes it when constructed. Run-time fields
// are left out on purpose: a pointer from one run must not be stored. The file buffer is described
// as an array of one-byte elements.
reflx::MemberList& TriggerMembers() {
  static struct Members {
    reflx::MemberList list;
    MemberDescriptor operationId{list, "m_operationId", Word(0x406, 1), offsetof(Trigger, m_operationId), 4, 4};
    MemberDescriptor obj{list, "m_obj", Word(0x427, 1), offsetof(Trigger, m_obj), 4, 4};
    MemberDescriptor classId{list, "m_classId", Word(0x406, 1), offsetof(Trigger, m_classId), 4, 4};
    MemberDescriptor paramId{list, "m_paramId", Word(0x406, 1), offsetof(Trigger, m_paramId), 4, 4};
    MemberDescriptor fileBuffer{list,
                                "m_fileBuffer",
                                Word(0x1402, 1),
                                offsetof(Trigger, m_fileBuffer),
                                sizeof(reflx::GrowableArray),
                                1};
  } members;
  return members.list;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Trigger

struct Trigger::Parameters {
  // Declared before the reader, which holds a pointer to it, so that the reader is destroyed
  // first.
  MemoryStream stream;
  StreamReader reader;
};

// Both ids start as kNoClass, since 0 is not the "no class" marker here; the other fields take
// their initialisers.
Trigger::Trigger() : m_classId(reflx::kNoClass), m_paramId(reflx::kNoClass) {}

// The parameter object is destroyed through the class named by m_paramId. If the registry is gone
// or does not know the class, only that destruct step is skipped and the memory is still freed.
// m_operation, m_target and m_reader are not owned and are left alone.
Trigger::~Trigger() {
  if (m_paramObject) {
    reflx::ClassRegistrator* registry = PublishedRegistry();
    const reflx::ClassDescription* d =
        registry && m_paramId != reflx::kNoClass ? registry->FindClassDescription(m_paramId) : nullptr;
    if (d && d->destruct) d->destruct(m_paramObject);
    mem::AllocatorFree(m_paramObject);
  }
  delete m_params;
  if (m_fileBuffer.data) mem::AllocatorFree(m_fileBuffer.data);
  if (m_storedBlock) mem::AllocatorFree(m_storedBlock);
}

// Builds in storage the caller owns. Destruct ends the object without freeing that storage.
void Trigger::Construct(void* object) { new (object) Trigger(); }

void Trigger::Destruct(void* object) { static_cast<Trigger*>(object)->~Trigger(); }

void Trigger::Register(reflx::ClassRegistrator& registry) {
  RegisterOnce(registry, kClassId, "ai::Trigger", TriggerMembers(), sizeof(Trigger), alignof(Trigger), &Construct,
               &Destruct, &TriggerSerializer);
}

// Neither pointer is owned, so both must outlive the binding. Passing two nulls unbinds, and
// Execute then answers kUnbound.
void Trigger::Bind(const Operation* operation, AiNativeModifier* target) {
  m_operation = operation;
  m_target = target;
}

// The operation receives the trigger itself as its argument, and can reach the stored parameters
// through ParameterReader.
s32 Trigger::Execute() { return Execute(TypedReference{this, sizeof(Trigger), kClassId, 1}); }

s32 Trigger::Execute(const TypedReference& argument) {
  if (!m_operation) return kUnbound;
  if (!m_params) {
    // Made on the first call and kept for later ones, so triggers that never fire do not pay for a
    // stream and reader.
    m_params = new (std::nothrow) Parameters;
    if (!m_params) return kNotCallable;
  }
  // The stream is rebuilt in place on each call. This rewinds it to the first byte and picks up a
  // buffer that Rearm or CopyFrom has replaced since; the old stream would still point at the
  // freed bytes. The reader is then initialised again on the same address.
  m_params->stream.~MemoryStream();
  new (&m_params->stream) MemoryStream(m_fileBuffer.data, m_fileBuffer.data ? m_fileBuffer.count : 0);
  m_params->reader.Init(&m_params->stream, false);
  m_reader = &m_params->reader;
  if (!m_fileBuffer.data || m_fileBuffer.count == 0 || !m_operation->entry || !m_target) return kNotCallable;
  // The operation is called on the target's reflected part, not on the modifier itself.
  return m_operation->entry(m_target->InstancePart(), argument);
}

namespace {

reflx::IdentifiableServices* PublishedServices() {
  com::Interface* found = com::FindService("reflx::IdentifiableServicesInterface");
  return found && found->GetClassRecord() == &reflx::IdentifiableServices::s_ClassRecord
             ? static_cast<reflx::IdentifiableServices*>(found)
             : nullptr;
}

// Reads a kept block into the trigger: the stored object's root and class chunks, then every
// member of the trigger. The block is never byte-swapped.
bool ReadStoredBlock(Trigger& trigger, u8* block, u32 size) {
  // The stream reads the block directly, so the block must stay allocated until this returns. The
  // header step has to come first, as it leaves the reader at the class chunk that ReadObjectAs
  // expects. Reading m_obj on the way calls TriggerSerializer, which does the binding.
  reflx::IdentifiableServices* services = PublishedServices();
  if (!services || !block || !size) return false;
  MemoryStream stream(block, size);
  ChunkReader reader(&stream, false);
  ChunkHeader header{};
  return reader.ReadStoredObjectHeader(&header, size) &&
         services->ReadObjectAs(&trigger, Trigger::kClassId, reader, header, 0xFF, nullptr);
}

}  // namespace

bool Trigger::Read(StreamReader& reader) {
  u8 id[8];
  u32 length = 0;
  if (reader.Read(id, 8) != 8 || reader.ReadU32(&length) != 4) return false;
  // A length of 0x80000010 has the top bit set: one more word is read and ignored, and the block
  // is 0x10, or 16, bytes.
  if (length & 0x80000000u) {
    u32 extra = 0;
    if (reader.ReadU32(&extra) != 4) return false;
  }
  const u32 size = length & 0x7FFFFFFFu;
  // An empty chunk is a success and does not touch a block kept earlier.
  if (!size) return true;
  if (size > reader.BytesLeft()) return false;
  auto* block = static_cast<u8*>(mem::AllocatorAlloc(size, 16));
  if (!block) return false;
  if (reader.Read(block, size) != size) {
    mem::AllocatorFree(block);
    return false;
  }
  // The earlier block is given up only once the new one is complete, so every failure above leaves
  // the trigger with what it had.
  if (m_storedBlock) mem::AllocatorFree(m_storedBlock);
  m_storedBlock = block;
  m_storedSize = size;
  return true;
}

bool Trigger::Rearm() {
  if (!m_storedBlock) return false;
  // The buffer is emptied first so that parameter bytes from an earlier reading do not survive a
  // block that stores none. The kept block itself is not used up, which lets Rearm run again.
  if (m_fileBuffer.data) mem::AllocatorFree(m_fileBuffer.data);
  m_fileBuffer = {nullptr, 0, 0};
  return ReadStoredBlock(*this, m_storedBlock, m_storedSize);
}

void Trigger::ReplaceObject(void* oldObject, void* newObject) {
  if (!oldObject) return;
  const u32 oldRef = Keel::ToRef32(oldObject);
  // Either field may name the object, as m_objInstance can differ from m_obj. A trigger that names
  // another object is left unchanged.
  if (m_obj != oldRef && m_objInstance != oldRef) return;
  m_obj = Keel::ToRef32(newObject);
  com::Interface* engine = com::FindService("ai::EngineInterface");
  if (engine && engine->GetClassRecord() == &Engine::s_ClassRecord) {
    static_cast<Engine*>(engine)->BindTrigger(*this);
  } else {
    // Without the engine nothing can resolve the new object. Unbinding makes Execute answer
    // kUnbound, where the old binding would still call the replaced object.
    m_objInstance = m_obj;
    Bind(nullptr, nullptr);
  }
}

// The binding is shared with the other trigger, while both buffers are copied so that each trigger
// frees its own. The stream and reader are not copied; Execute makes them when needed.
bool Trigger::CopyFrom(const Trigger& other) {
  m_operationId = other.m_operationId;
  m_obj = other.m_obj;
  m_classId = other.m_classId;
  m_paramId = other.m_paramId;
  m_objInstance = other.m_objInstance;
  Bind(other.m_operation, other.m_target);
  auto copy = [](const void* source, u32 size) -> u8* {
    if (!source || !size) return nullptr;
    auto* bytes = static_cast<u8*>(mem::AllocatorAlloc(size, 16));
    if (bytes) std::memcpy(bytes, source, size);
    return bytes;
  };
  if (m_fileBuffer.data) mem::AllocatorFree(m_fileBuffer.data);
  m_fileBuffer = {copy(other.m_fileBuffer.data, other.m_fileBuffer.count), 0, 0};
  // The count is set only after the copy succeeded, so running out of memory leaves a valid empty
  // array and not a null one with a length.
  if (m_fileBuffer.data) m_fileBuffer.count = m_fileBuffer.capacity = other.m_fileBuffer.count;
  if (m_storedBlock) mem::AllocatorFree(m_storedBlock);
  m_storedBlock = copy(other.m_storedBlock, other.m_storedSize);
  m_storedSize = m_storedBlock ? other.m_storedSize : 0;
  // A missing copy counts as failure only when there was something to copy: a source buffer with
  // count 0 gives null here and still returns true.
  return (m_fileBuffer.data || !other.m_fileBuffer.data || !other.m_fileBuffer.count) &&
         (m_storedBlock || !other.m_storedBlock || !other.m_storedSize);
}

// ---------------------------------------------------------------------------------------
// References

void TextureRef::Register(reflx::ClassRegistrator& registry) {
  static struct Members {
    reflx::MemberList list;
    MemberDescriptor key{list, "m_key", Word(0x427, 1), offsetof(TextureRef, m_key), 4, 4};
  } members;
  // No destruct function is needed, because the key is a plain word and owns nothing.
  RegisterOnce(registry, kClassId, "ai::TextureRef", members.list, sizeof(TextureRef), 0, &ConstructZeroed<TextureRef>,
               nullptr);
}

void MaterialRef::Register(reflx::ClassRegistrator& registry) {
  // m_material is not described, so it is never stored; zeroed construction leaves it null until
  // something resolves the key.
  static struct Members {
    reflx::MemberList list;
    MemberDescriptor key{list, "m_key", Word(0x427, 1), offsetof(MaterialRef, m_key), 4, 4};
  } members;
  RegisterOnce(registry, kClassId, "ai::MaterialRef", members.list, sizeof(MaterialRef), 0,
               &ConstructZeroed<MaterialRef>, nullptr);
}

// May be called again on the same registry, since each registration passes through RegisterOnce.
void RegisterAiClasses(reflx::ClassRegistrator& registry) {
  Trigger::Register(registry);
  TextureRef::Register(registry);
  MaterialRef::Register(registry);
  data::Enum::Register(registry);
  data::EnumRef::Register(registry);
}

}  // namespace ai

namespace data {

namespace {

// Needs a non-null text and returns null when memory runs out. "Default" takes 8 bytes with its
// terminator.
char* OwnedText(const char* text) {
  const size_t n = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(mem::AllocatorAlloc(static_cast<u32>(n), 8));
  if (copy) std::memcpy(copy, text, n);
  return copy;
}

void ConstructMember(void* object) {
  auto* member = static_cast<Enum::Member*>(object);
  member->m_value = 0;
  // The default name is an allocated copy because reading a stored name frees the old one through
  // ReplaceOwned, and DestructMember frees it too. A literal here would be passed to the
  // allocator.
  member->m_coderName = OwnedText("Default");
}

void DestructMember(void* object) {
  auto* member = static_cast<Enum::Member*>(object);
  if (member->m_coderName) mem::AllocatorFree(member->m_coderName);
  // Clearing the pointer makes a second destruct harmless.
  member->m_coderName = nullptr;
}

}  // namespace

void EnumRef::Register(reflx::ClassRegistrator& registry) {
  static struct Members {
    reflx::MemberList list;
    reflx::MemberDescriptor value{list, "m_value", ai::Word(0x405, 1), offsetof(EnumRef, m_value), 4, 4};
    reflx::MemberDescriptor key{list, "m_enumKey", ai::Word(0x427, 1), offsetof(EnumRef, m_enumKey), 4, 4};
  } members;
  ai::RegisterOnce(registry, kClassId, "data::EnumRef", members.list, sizeof(EnumRef), 0,
                   &ai::ConstructZeroed<EnumRef>, nullptr);
}

void Enum::Construct(void* object) {
  auto* e = static_cast<Enum*>(object);
  // Zeroing comes before the allocation, so if that fails the result is still a valid enumeration
  // with no members.
  std::memset(e, 0, sizeof *e);
  auto* first = static_cast<Member*>(mem::AllocatorAlloc(sizeof(Member), 8));
  if (!first) return;
  ConstructMember(first);
  // A new enumeration therefore has Count() 1, not 0, with its one member holding {0, "Default"}.
  e->m_members = {first, 1, 1};
}

void Enum::Destruct(void* object) {
  auto* e = static_cast<Enum*>(object);
  auto* members = static_cast<Member*>(e->m_members.data);
  if (members) {
    // The names go before the array that holds their pointers. The enumeration's own storage stays
    // with the caller.
    for (u32 i = 0; i < e->m_members.count; ++i) DestructMember(&members[i]);
    mem::AllocatorFree(members);
  }
  e->m_members = {nullptr, 0, 0};
}

void Enum::Register(reflx::ClassRegistrator& registry) {
  static struct Members {
    reflx::MemberList list;
    // The elements are objects, so the descriptor also names their class. That id must match the
    // second registration below, which supplies how a member is constructed, read and destroyed.
    reflx::MemberDescriptor members{list,
                                    "m_members",
                                    ai::Word(0x1420, 1),
                                    offsetof(Enum, m_members),
                                    sizeof(reflx::GrowableArray),
                                    sizeof(Member),
                                    Member::kClassId};
    reflx::MemberDescriptor lastIndex{list, "m_lastIndex", ai::Word(0x405, 1), offsetof(Enum, m_lastIndex), 4, 4};
    reflx::MemberDescriptor sourceFile{list, "m_sourceFile", ai::Word(0x427, 2), offsetof(Enum, m_sourceFile), 4, 4};
  } members;
  static struct MemberMembers {
    reflx::MemberList list;
    reflx::MemberDescriptor value{list, "m_value", ai::Word(0x405, 1), offsetof(Member, m_value), 4, 4};
    // The low byte 0x33 is 51, the code of kTypeText, so names go through WriteTexts and
    // ReadTexts.
    reflx::MemberDescriptor name{list,
                                 "m_coderName",
                                 ai::Word(0x433, 1),
                                 offsetof(Member, m_coderName),
                                 sizeof(char*),
                                 sizeof(char*)};
  } memberMembers;
  ai::RegisterOnce(registry, kClassId, "data::Enum", members.list, sizeof(Enum), 0, &Construct, &Destruct);
  ai::RegisterOnce(registry, Member::kClassId, "data::Enum::Member", memberMembers.list, sizeof(Member), 0,
                   &ConstructMember, &DestructMember);
}

}  // namespace data
