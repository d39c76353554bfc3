// The AI data descriptors and converters over memory streams: each converter on its own
// (the exact bytes it writes, its round trip in both byte orders, its refusal of lengths
// that overrun the member's chunk), and the reflected classes through the identifiable-
// object services.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/reflx/classregistrator.h"
#include "engine/base/reflx/identifiableservices.h"
#include "engine/base/modules/classmanager.h"
#include "engine/base/memory/allocator.h"
#include "engine/base/stream/chunkstream.h"
#include "engine/base/stream/growablestream.h"
#include "engine/base/stream/scriptnamehash.h"
#include "engine/script/ai/aidata.h"
#include "engine/script/ai/ainative.h"
#include "keel/memory/ref32.h"

namespace {

using reflx::MemberDescriptor;

// Calls value converters directly, with no class registry behind them: Describe makes a member
// descriptor, and Write and Read pick the converter from its type word. A failure therefore lies
// in the converter and not in the class walk.
struct Converters {
  Converters() { ai::RegisterAiValueConverters(services); }

  // The member's payload as one converter writes it.
  std::vector<u8> Write(const MemberDescriptor& member, void* address, u32 count, bool swap) {
    GrowableMemoryStream stream;
    ChunkWriter writer(&stream, swap);
    reflx::WriteContext context{&services, &writer, 0xFF, 0};
    // Only the type code part of the word selects the converter; the container part, 1 or 4, is
    // passed on inside the member.
    services.GetTypeWriter(reflx::TypeCode(member.m_TypeWord))(context, member, address, count);
    return std::vector<u8>(stream.Data(), stream.Data() + stream.GetSize());
  }
  // Reads the bytes as the member's whole chunk payload.
  bool Read(const MemberDescriptor& member, void* address, u32 count, std::vector<u8> bytes, bool swap) {
    MemoryStream stream(bytes.data(), static_cast<u32>(bytes.size()));
    ChunkReader reader(&stream, swap);
    // The payload size goes into the context, since a converter can refuse an overlong length only
    // if it knows where the member's chunk ends.
    reflx::ReadContext context{&services, &reader, nullptr, 0xFF, 0, static_cast<u32>(bytes.size()),
                               static_cast<u32>(bytes.size())};
    return services.GetTypeReader(reflx::TypeCode(member.m_TypeWord))(context, member, address, count);
  }

  // A member of the code at offset 0: count elements (a fixed array above one).
  const MemberDescriptor& Describe(u32 code, u32 elementSize, u32 count = 1) {
    // Offset 0 lets the caller pass the address of the value itself. With count 2 and an element
    // size of 12 the member is 24 bytes long.
    members.push_back(std::make_unique<MemberDescriptor>(list, "m", reflx::MakeTypeWord(code, count > 1 ? 4 : 1), 0,
                                                         elementSize * count, elementSize));
    return *members.back();
  }

  reflx::IdentifiableServices services;
  reflx::MemberList list;
  // Held by pointer so that a reference returned by Describe stays good when a later call makes
  // the vector grow.
  std::vector<std::unique_ptr<MemberDescriptor>> members;
};

// The length word counts the terminator, so "abc" is stored as 4 and four bytes, and a null
// pointer as 1 and a single zero.
TEST(AiConverters, TextIsLengthWithTerminatorThenBytes) {
  Converters c;
  const MemberDescriptor& member = c.Describe(ai::kTypeText, sizeof(char*));
  const char* abc = "abc";
  EXPECT_EQ((std::vector<u8>{4, 0, 0, 0, 'a', 'b', 'c', 0}), c.Write(member, &abc, 1, false));
  const char* none = nullptr;
  EXPECT_EQ((std::vector<u8>{1, 0, 0, 0, 0}), c.Write(member, &none, 1, false));  // null as ""

  // Starts null because the reader allocates the text and stores its address here; the test frees
  // it with the engine allocator at the end.
  char* text = nullptr;
  ASSERT_TRUE(c.Read(member, &text, 1, {4, 0, 0, 0, 'a', 'b', 'c', 0}, false));
  EXPECT_STREQ("abc", text);
  // A stored length beyond the payload is refused, never read past.
  EXPECT_FALSE(c.Read(member, &text, 1, {9, 0, 0, 0, 'a', 'b'}, false));
  // The largest length catches a bounds check done by 32-bit addition: 4 + 0xFFFFFFFF wraps to 3,
  // which would seem to fit.
  EXPECT_FALSE(c.Read(member, &text, 1, {0xFF, 0xFF, 0xFF, 0xFF}, false));
  mem::AllocatorFree(text);
}

// The length counts characters, terminator included, and not bytes: "hi" is stored as 3 and takes
// 4 + 3 * 2 = 10 bytes. In a swapped stream each character is swapped as well as the length.
TEST(AiConverters, WideTextCountsCharactersAndChecksTheLength) {
  Converters c;
  const MemberDescriptor& member = c.Describe(ai::kTypeWideText, sizeof(char16_t*));
  const char16_t* hi = u"hi";
  EXPECT_EQ((std::vector<u8>{0, 0, 0, 3, 0, 'h', 0, 'i', 0, 0}), c.Write(member, &hi, 1, true));
  char16_t* text = nullptr;
  ASSERT_TRUE(c.Read(member, &text, 1, {0, 0, 0, 3, 0, 'h', 0, 'i', 0, 0}, true));
  EXPECT_EQ(std::u16string(u"hi"), std::u16string(text));
  EXPECT_FALSE(c.Read(member, &text, 1, {3, 0, 0, 0, 'h', 0}, false));  // 3 characters, 1 present
  mem::AllocatorFree(text);
}

// The parameter is the swap flag of the chunk streams; false stores words little-endian, true
// big-endian.
class AiConvertersBothOrders : public testing::TestWithParam<bool> {};

TEST_P(AiConvertersBothOrders, WordBlocksAndKeysRoundTrip) {
  const bool swap = GetParam();
  Converters c;
  struct Case {
    u32 code;
    u32 words;  // per element
  } cases[] = {{ai::kTypeVector3, 3}, {ai::kTypeVector4, 4}, {ai::kTypeMatrix, 16}};
  for (const Case& k : cases) {
    const MemberDescriptor& member = c.Describe(k.code, k.words * 4, 2);
    // Two elements per case, so the converter must step by the element size: a vector of 3 words
    // gives 6 words and 24 bytes.
    std::vector<u32> in(k.words * 2), out(k.words * 2, 0);
    // Gives each word different bytes, so a word left unswapped shows. The largest, 32 *
    // 0x01020304 = 0x20406080, still fits in 32 bits.
    for (u32 i = 0; i < in.size(); ++i) in[i] = 0x01020304u * (i + 1);
    const std::vector<u8> bytes = c.Write(member, in.data(), 2, swap);
    ASSERT_EQ(in.size() * 4, bytes.size()) << k.code;
    // Puts the first word together by hand from the bytes. A round trip alone would also pass if
    // writer and reader both ignored the swap flag.
    const u32 firstStored = swap ? (bytes[0] << 24 | bytes[1] << 16 | bytes[2] << 8 | bytes[3])
                                 : (bytes[3] << 24 | bytes[2] << 16 | bytes[1] << 8 | bytes[0]);
    EXPECT_EQ(in[0], firstStored) << k.code;
    ASSERT_TRUE(c.Read(member, out.data(), 2, bytes, swap)) << k.code;
    EXPECT_EQ(in, out) << k.code;
    // One byte short of the full payload must fail the read, although all words but the last are
    // complete.
    EXPECT_FALSE(c.Read(member, out.data(), 2, std::vector<u8>(bytes.begin(), bytes.end() - 1), swap)) << k.code;
  }
  for (u32 code : {ai::kTypeCurveKey, ai::kTypeBlockKey}) {
    const MemberDescriptor& member = c.Describe(code, sizeof(ai::KeyRef), 2);
    int target = 0;
    ai::KeyRef in[2] = {{&target, 0x11223344u}, {nullptr, 0x55667788u}};
    const std::vector<u8> bytes = c.Write(member, in, 2, swap);
    ASSERT_EQ(8u, bytes.size());
    // The resolved pointers are set beforehand and the keys are zero, so the checks show that
    // reading replaces the key and leaves the pointer beside it alone.
    ai::KeyRef out[2] = {{&target, 0}, {nullptr, 0}};
    ASSERT_TRUE(c.Read(member, out, 2, bytes, swap));
    EXPECT_EQ(0x11223344u, out[0].key);
    EXPECT_EQ(0x55667788u, out[1].key);
    EXPECT_EQ(&target, out[0].resolved);  // only the key is stored
  }
  for (u32 code : {ai::kTypeText, ai::kTypeWideText}) {
    const MemberDescriptor& member = c.Describe(code, sizeof(void*));
    const char* narrow = "model";
    const char16_t* wide = u"model";
    // The member is a pointer to text, so the converter gets the address of this pointer and not
    // the address of the characters.
    const void* in = code == ai::kTypeText ? static_cast<const void*>(narrow) : static_cast<const void*>(wide);
    void* out = nullptr;
    ASSERT_TRUE(c.Read(member, &out, 1, c.Write(member, &in, 1, swap), swap));
    if (code == ai::kTypeText)
      EXPECT_STREQ("model", static_cast<char*>(out));
    else
      EXPECT_EQ(std::u16string(u"model"), std::u16string(static_cast<char16_t*>(out)));
    // Each pass has its own allocation from the reader, so it is freed inside the loop.
    mem::AllocatorFree(out);
  }
}

INSTANTIATE_TEST_SUITE_P(ByteOrder, AiConvertersBothOrders, testing::Bool());

// What four bytes are written depends on the pair itself: value 0 or an odd second word selects
// the two half-words, second before first; otherwise the value is written. The middle case shows
// that an odd second word wins over a value of 7.
TEST(AiConverters, WordPairWritesTheHalfWordsOnlyForZeroOrOddSecond) {
  Converters c;
  const MemberDescriptor& member = c.Describe(ai::kTypeWordPair, sizeof(ai::WordPair));
  struct Case {
    ai::WordPair pair;
    std::vector<u8> expected;
  } cases[] = {
      {{0, 0x1111, 0x2222}, {0x22, 0x22, 0x11, 0x11}},              // value 0: second, then first
      {{7, 0x1111, 0x2223}, {0x23, 0x22, 0x11, 0x11}},              // odd second word
      {{0x0A0B0C0D, 0x1111, 0x2222}, {0x0D, 0x0C, 0x0B, 0x0A}},     // the value
  };
  for (const Case& k : cases) {
    ai::WordPair pair = k.pair;
    EXPECT_EQ(k.expected, c.Write(member, &pair, 1, false)) << k.pair.value;
  }
  // The value starts at 99 to show that reading does not touch it. The bytes go to the half-words
  // even though 0x2222 is even, so the reader does not apply the writer's rule to what it reads.
  ai::WordPair read{99, 0, 0};
  ASSERT_TRUE(c.Read(member, &read, 1, {0x22, 0x22, 0x11, 0x11}, false));
  EXPECT_EQ(99u, read.value);  // left as it was
  EXPECT_EQ(0x2222, read.second);
  EXPECT_EQ(0x1111, read.first);
}

// The reader tells the two stored forms apart by payload length: for two elements, 8 bytes mean
// one word each and 16 bytes mean two words each.
TEST(AiConverters, ObjectHandleStoresIdsAndReadsEitherFormAsIds) {
  Converters c;
  const MemberDescriptor& member = c.Describe(ai::kTypeObjectHandle, sizeof(ai::ObjectRef), 2);
  ai::ObjectRef refs[2] = {{nullptr, 0x1234}, {nullptr, 0}};
  // With null handles the ids are what is written, one word per element; an id of 0 still takes
  // its four bytes, so the element count is kept.
  EXPECT_EQ((std::vector<u8>{0x34, 0x12, 0, 0, 0, 0, 0, 0}), c.Write(member, refs, 2, false));
  // One word per element.
  ai::ObjectRef read[2] = {{nullptr, 0}, {nullptr, 0}};
  ASSERT_TRUE(c.Read(member, read, 2, {1, 0, 0, 0, 2, 0, 0, 0}, false));
  EXPECT_EQ(1u, read[0].id);
  EXPECT_EQ(2u, read[1].id);
  // Two words per element: the first is taken as an id, nothing is dereferenced.
  ASSERT_TRUE(c.Read(member, read, 2, {0xEF, 0xBE, 0xAD, 0xDE, 9, 9, 9, 9, 5, 0, 0, 0, 9, 9, 9, 9}, false));
  // A stored word that looks like a pointer is kept as a plain number, and the handle remains
  // null.
  EXPECT_EQ(0xDEADBEEFu, read[0].id);
  EXPECT_EQ(nullptr, read[0].handle);
  EXPECT_EQ(5u, read[1].id);
  // Four bytes for two elements match neither form, so the read is refused instead of filling the
  // first element alone.
  EXPECT_FALSE(c.Read(member, read, 2, {1, 0, 0, 0}, false));
}

// --- Reflected classes -----------------------------------------------------------------------

struct Registry {
  Registry() {
    services.SetRegistrator(&registry);
    ai::RegisterAiValueConverters(services);
    ai::RegisterAiClasses(registry);
  }
  // Writes the object as a class chunk and reads it back into out.
  bool RoundTrip(void* in, void* out, u32 classId, bool swap = false) {
    GrowableMemoryStream stream;
    ChunkWriter writer(&stream, swap);
    if (!services.WriteObject(in, writer, classId, reflx::kContainerSingle, 0xFF)) return false;
    // Copied out because the stream is local; tests search these bytes for a particular member id.
    written.assign(stream.Data(), stream.Data() + stream.GetSize());
    // Writing leaves the stream at its end, so it has to go back before the header can be read.
    stream.Seek(0);
    ChunkReader reader(&stream, swap);
    ChunkHeader header{};
    // ReadObject expects the reader to stand behind the object's header and takes that header as
    // an argument.
    reader.ReadChunkHeader(&header);
    return services.ReadObject(out, reader, header, 0xFF, nullptr);
  }
  reflx::ClassRegistrator registry;
  reflx::IdentifiableServices services;
  std::vector<u8> written;
};

// Files refer to classes by id, so each constant must equal the 32-bit hash of the registered
// name; a renamed class would no longer be found.
TEST(AiClasses, IdsAreTheNameHashesAndRegisteringTwiceChangesNothing) {
  Registry r;
  const struct {
    const char* name;
    u32 id;
  } classes[] = {{"ai::Trigger", ai::Trigger::kClassId},           {"ai::TextureRef", ai::TextureRef::kClassId},
                 {"ai::MaterialRef", ai::MaterialRef::kClassId},   {"data::EnumRef", data::EnumRef::kClassId},
                 {"data::Enum", data::Enum::kClassId},             {"data::Enum::Member", data::Enum::Member::kClassId}};
  for (const auto& k : classes) {
    EXPECT_EQ(k.id, ScriptNameHash(k.name, 32)) << k.name;
    const reflx::ClassDescription* d = r.registry.FindClassDescription(k.id);
    ASSERT_NE(nullptr, d) << k.name;
    EXPECT_STREQ(k.name, d->name);
  }
  reflx::ClassDescription* trigger = r.registry.FindClassDescription(ai::Trigger::kClassId);
  // Marks the description with a false size. Had the second registration filled it in anew, the 1
  // would be gone.
  trigger->size = 1;
  ai::RegisterAiClasses(r.registry);
  EXPECT_EQ(1u, trigger->size);
}

// Construction puts in one member, "Default" with value 0. Reading has to replace it and not
// append to it, which the count of 2 after the round trip proves.
TEST(AiClasses, NewEnumHoldsDefaultAndEnumsRoundTripWithTheirNames) {
  Registry r;
  data::Enum e;
  data::Enum::Construct(&e);
  ASSERT_EQ(1u, e.Count());
  EXPECT_EQ(0, e.At(0).m_value);
  EXPECT_STREQ("Default", e.At(0).m_coderName);

  // Two members written, read into a fresh enumeration (whose default member goes).
  data::Enum::Destruct(&e);
  // The members and their names come from the engine allocator because the enumeration owns them
  // from here until its Destruct.
  auto* members = static_cast<data::Enum::Member*>(mem::AllocatorAlloc(2 * sizeof(data::Enum::Member), 8));
  const char* names[2] = {"Walk", "Run"};
  for (u32 i = 0; i < 2; ++i) {
    members[i].m_value = i == 0 ? 3 : 7;
    // Eight bytes hold either name with its terminator; "Walk" needs five.
    members[i].m_coderName = static_cast<char*>(mem::AllocatorAlloc(8, 8));
    std::strcpy(members[i].m_coderName, names[i]);
  }
  e.m_members = {members, 2, 2};
  e.m_lastIndex = 1;
  e.m_sourceFile = 0x42;
  // Both byte orders read into a freshly constructed enumeration, so each pass again starts from
  // the default member.
  for (bool swap : {false, true}) {
    data::Enum out;
    data::Enum::Construct(&out);
    ASSERT_TRUE(r.RoundTrip(&e, &out, data::Enum::kClassId, swap));
    ASSERT_EQ(2u, out.Count());
    EXPECT_EQ(3, out.At(0).m_value);
    EXPECT_STREQ("Walk", out.At(0).m_coderName);
    EXPECT_STREQ("Run", out.At(1).m_coderName);
    EXPECT_EQ(1, out.m_lastIndex);
    EXPECT_EQ(0x42u, out.m_sourceFile);
    data::Enum::Destruct(&out);
  }
  data::Enum::Destruct(&e);
}

s32 g_Answer = 0;
std::vector<ai::TypedReference> g_Calls;
// The entry called by a trigger's operation. It finds the trigger through the argument, reads one
// parameter byte and adds it to g_Answer, so the result shows both that the call arrived and which
// byte was read.
s32 RecordCall(void* instance, const ai::TypedReference& argument) {
  EXPECT_EQ(nullptr, instance);  // the target has no instance
  g_Calls.push_back(argument);
  auto* trigger = static_cast<ai::Trigger*>(argument.data);
  u8 first = 0;
  // Moves the parameter stream on by one, so a second Execute would get the next byte unless the
  // stream were rewound.
  trigger->ParameterReader()->Stream()->Read(&first, 1);
  return g_Answer + first;
}

// m_objInstance is written as an extra leaf by the class's serializer, while the other ids are
// ordinary members. Without a published engine service reading still succeeds, but Execute answers
// kUnbound.
TEST(AiClasses, TriggerKeepsItsInstanceLeafAndStaysUnboundWithoutTheEngine) {
  Registry r;
  ai::Trigger in;
  in.m_operationId = 0x11;
  in.m_obj = 0x22;
  in.m_classId = 0x33;
  in.m_objInstance = 0xC0FFEE;
  for (bool swap : {false, true}) {
    ai::Trigger out;
    ASSERT_TRUE(r.RoundTrip(&in, &out, ai::Trigger::kClassId, swap));
    EXPECT_EQ(0x11u, out.m_operationId);
    EXPECT_EQ(0x22u, out.m_obj);
    EXPECT_EQ(0x33u, out.m_classId);
    EXPECT_EQ(reflx::kNoClass, out.m_paramId);
    EXPECT_EQ(0xC0FFEEu, out.m_objInstance);
    EXPECT_EQ(ai::Trigger::kUnbound, out.Execute());  // no AI engine service: never bound
    // The leaf's id: the name hash H of "m_objInstance" and the type word 0x00400406;
    // big-endian streams store the type word first, each word's bytes reversed.
    const u32 h = ScriptNameHash("m_objInstance", 32);
    const std::vector<u8> id = swap ? std::vector<u8>{0x00, 0x40, 0x04, 0x06, u8(h >> 24), u8(h >> 16), u8(h >> 8), u8(h)}
                                    : std::vector<u8>{u8(h), u8(h >> 8), u8(h >> 16), u8(h >> 24), 0x06, 0x04, 0x40, 0x00};
    // Searched for anywhere in the bytes, so the test does not depend on where the leaf lies among
    // the members.
    EXPECT_NE(r.written.end(), std::search(r.written.begin(), r.written.end(), id.begin(), id.end())) << swap;
  }
  // Without the leaf the resolved object stays as construction left it.
  r.registry.FindClassDescription(ai::Trigger::kClassId)->serializer = nullptr;
  // The source still holds 0xC0FFEE, so the 0 read back shows that the value travels through the
  // serializer just removed and through nothing else.
  ai::Trigger out;
  ASSERT_TRUE(r.RoundTrip(&in, &out, ai::Trigger::kClassId));
  EXPECT_EQ(0u, out.m_objInstance);
}

// Execute needs an operation with an entry, a target and a buffer that is not empty. With no
// binding at all it answers kUnbound; when one of the others is lacking it answers kNotCallable.
TEST(AiClasses, TriggerExecuteCallsTheBoundOperationOverItsParameterBytes) {
  ai::Trigger trigger;
  EXPECT_EQ(ai::Trigger::kUnbound, trigger.Execute());
  // A target without a model instance will do: the operation is still called, with a null
  // instance.
  AiNativeModifier target;
  const ai::Operation operation{0x77, &RecordCall};
  trigger.Bind(&operation, &target);
  EXPECT_EQ(ai::Trigger::kNotCallable, trigger.Execute());  // empty buffer
  trigger.m_fileBuffer.data = mem::AllocatorAlloc(2, 8);
  static_cast<u8*>(trigger.m_fileBuffer.data)[0] = 5;
  // Count and capacity are both set by hand; the count is what makes the buffer no longer empty.
  trigger.m_fileBuffer.count = trigger.m_fileBuffer.capacity = 2;
  g_Calls.clear();
  g_Answer = 10;
  // 10 from g_Answer plus the first parameter byte, 5. The second byte was never set and must not
  // be reached.
  EXPECT_EQ(15, trigger.Execute());
  EXPECT_EQ(15, trigger.Execute());  // the parameter stream is rewound each time
  ASSERT_EQ(2u, g_Calls.size());
  EXPECT_EQ(&trigger, g_Calls[0].data);
  EXPECT_EQ(ai::Trigger::kClassId, g_Calls[0].classId);
  EXPECT_EQ(1u, g_Calls[0].kind);
  // Binding again replaces operation and target together, so each refusal below differs from the
  // working binding in one point.
  trigger.Bind(&operation, nullptr);
  EXPECT_EQ(ai::Trigger::kNotCallable, trigger.Execute());  // no target
  const ai::Operation noEntry{0x77, nullptr};
  trigger.Bind(&noEntry, &target);
  EXPECT_EQ(ai::Trigger::kNotCallable, trigger.Execute());
}

// The class manager and the identifiable services published, as engine creation leaves them.
struct PublishedRegistry : Registry {
  PublishedRegistry() {
    com::PublishObject(com::ClassManager::s_ClassRecord, &classes, "com::ClassManagerInterface");
    com::PublishObject(reflx::IdentifiableServices::s_ClassRecord, &services, "reflx::IdentifiableServicesInterface");
  }
  // Runs before the members are destroyed, so the class records do not go on pointing at dead
  // objects for the next test.
  ~PublishedRegistry() {
    reflx::IdentifiableServices::s_ClassRecord.Unregister();
    com::ClassManager::s_ClassRecord.Unregister();
  }
  // A loader's stored-trigger chunk holding the trigger: a node around the stored object (its
  // root node around the trigger's class chunk), then a word of what follows in the file.
  std::vector<u8> StoredChunk(ai::Trigger& trigger) {
    // Builds two nested nodes around the class chunk. The nodes are ended in the reverse order of
    // their beginning, the inner one first.
    GrowableMemoryStream stream;
    ChunkWriter writer(&stream, false);
    writer.BeginNode(0x5452);
    writer.BeginNode(0x524F4F54);
    services.WriteObject(&trigger, writer, ai::Trigger::kClassId, reflx::kContainerSingle, 0xFF);
    writer.EndNode("root");
    writer.EndNode("trigger");
    // Lies outside the outer node; a reader that takes too much or too little of the chunk will
    // not find 0xF00D next.
    writer.WriteU32(0xF00D);
    return std::vector<u8>(stream.Data(), stream.Data() + stream.GetSize());
  }
  com::ClassManager classes;
};

// Follows one trigger through its life: Read keeps the block without interpreting it, and Rearm
// fills the fields from it as often as asked.
TEST(AiClasses, StoredTriggerIsKeptReadRearmedCopiedAndRetargeted) {
  PublishedRegistry r;
  ai::Trigger in;
  in.m_operationId = 0x11;
  in.m_obj = 0x00200001;
  in.m_classId = 0x33;
  in.m_fileBuffer.data = mem::AllocatorAlloc(3, 8);
  std::memcpy(in.m_fileBuffer.data, "abc", 3);
  in.m_fileBuffer.count = in.m_fileBuffer.capacity = 3;
  std::vector<u8> bytes = r.StoredChunk(in);

  MemoryStream stream(bytes.data(), static_cast<u32>(bytes.size()));
  StreamReader reader(&stream, false);
  ai::Trigger t;
  ASSERT_TRUE(t.Read(reader));
  u32 next = 0;
  ASSERT_EQ(4u, reader.ReadU32(&next));
  EXPECT_EQ(0xF00Du, next) << "the reader stands after the chunk";
  // What is kept leaves out the 16 bytes ahead of the block and the trailing word of 4 bytes.
  EXPECT_EQ(bytes.size() - 16 - 4, t.StoredSize());
  EXPECT_EQ(0u, t.m_operationId) << "kept, not read, on the loading thread";

  // Re-arming reads the kept block, and again later: what changed since is the stored trigger
  // again.
  ASSERT_TRUE(t.Rearm());
  EXPECT_EQ(0x11u, t.m_operationId);
  EXPECT_EQ(0x00200001u, t.m_obj);
  ASSERT_EQ(3u, t.m_fileBuffer.count);
  EXPECT_EQ(0, std::memcmp(t.m_fileBuffer.data, "abc", 3));
  t.m_operationId = 0x99;
  // Changes the parameter bytes in place. That Rearm brings "abc" back shows that the kept block
  // does not share memory with them.
  static_cast<u8*>(t.m_fileBuffer.data)[0] = 'x';
  ASSERT_TRUE(t.Rearm());
  EXPECT_EQ(0x11u, t.m_operationId);
  EXPECT_EQ(0, std::memcmp(t.m_fileBuffer.data, "abc", 3));

  // A copy has its own parameter bytes and block, and re-arms alike.
  ai::Trigger copy;
  ASSERT_TRUE(copy.CopyFrom(t));
  // Separate memory is needed because each trigger frees its own buffer when it is destroyed.
  EXPECT_NE(copy.m_fileBuffer.data, t.m_fileBuffer.data);
  EXPECT_EQ(t.StoredSize(), copy.StoredSize());
  EXPECT_TRUE(copy.Rearm());
  EXPECT_EQ(0x00200001u, copy.m_obj);

  // The trigger's object is replaced; another object leaves it alone.
  auto* oldObject = static_cast<u32*>(mem::AllocatorAlloc(4, 4));
  auto* newObject = static_cast<u32*>(mem::AllocatorAlloc(4, 4));
  t.m_obj = Keel::ToRef32(oldObject);
  // The arguments are the object to look for, then its replacement. The trigger holds oldObject,
  // so looking for newObject changes nothing.
  t.ReplaceObject(newObject, oldObject);
  EXPECT_EQ(Keel::ToRef32(oldObject), t.m_obj);
  t.ReplaceObject(oldObject, newObject);
  EXPECT_EQ(Keel::ToRef32(newObject), t.m_obj);
  mem::AllocatorFree(oldObject);
  mem::AllocatorFree(newObject);
}

// A refused chunk must keep nothing, so that a later Rearm fails too and does not read half a
// block. A zero length is the one case that reads well and still leaves nothing to rearm.
TEST(AiClasses, StoredTriggerChunksThatDoNotFitAreRefused) {
  PublishedRegistry r;
  ai::Trigger in;
  const std::vector<u8> whole = r.StoredChunk(in);
  // Eight bytes of id and a length of 0; the id's value does not matter to the read.
  const std::vector<u8> empty = {1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0};
  std::vector<u8> tooLong = whole;
  // Byte 8 is the low byte of the little-endian length behind the eight id bytes.
  tooLong[8] = 0xF0;  // a length past the stream's end
  // The last case removes eight bytes: the trailing word and the final four bytes of the block, so
  // the length no longer fits.
  const struct {
    const char* what;
    std::vector<u8> bytes;
    bool read;
    u32 kept;
  } cases[] = {
      {"no block", empty, true, 0},
      {"cut in the header", std::vector<u8>(whole.begin(), whole.begin() + 10), false, 0},
      {"block past the end", tooLong, false, 0},
      {"cut in the block", std::vector<u8>(whole.begin(), whole.end() - 8), false, 0},
  };
  for (const auto& c : cases) {
    std::vector<u8> bytes = c.bytes;
    MemoryStream stream(bytes.data(), static_cast<u32>(bytes.size()));
    StreamReader reader(&stream, false);
    ai::Trigger t;
    EXPECT_EQ(c.read, t.Read(reader)) << c.what;
    EXPECT_EQ(c.kept, t.StoredSize()) << c.what;
    EXPECT_FALSE(t.Rearm()) << c.what;
  }
}

}  // namespace
