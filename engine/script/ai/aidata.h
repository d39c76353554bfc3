// The engine-side reflected types of AI data and the value converters of the AI basic
// types. A trigger is a stored call of a model operation; texture, material and
// enumeration references name resources by key; an enumeration is a list of
// {value, coder name}. Each class registers with the reflection registry under the name
// hash of its name; members are stored by id, so offsets and sizes are this build's own.
// The converters read and write the AI basic types (codes 40, 41, 48-54, 64-73, 80-87)
// member by member, checking every stored length against the member's chunk. Main thread,
// like the reflection services.
#pragma once

#include "engine/base/reflx/reflection.h"
#include "keel/core/types.h"

class AiNativeModifier;
class ChunkWriter;
class ObjectHandle;
class StreamReader;

namespace reflx {
class ClassRegistrator;
class IdentifiableServices;
}  // namespace reflx

namespace ai {

// Basic type codes the AI converters add to the reflection services.
enum : u32 {
  kTypeObjectHandle = 40,  // {shared object handle, id}
  kTypeWordPair = 41,      // {32-bit value, two 16-bit words}
  kTypeVector3 = 48,       // three 32-bit words
  kTypeCurveKey = 49,      // {resolved pointer, key}
  kTypeBlockKey = 50,      // {resolved pointer, key}
  kTypeText = 51,          // owned text
  kTypeWideText = 52,      // owned UTF-16 text
  kTypeVector4 = 53,       // four 32-bit words
  kTypeMatrix = 54,        // sixteen 32-bit words
};

// A typed reference handed to a model operation.
struct TypedReference {
  void* data;
  u32 size;
  u32 classId;
  u32 kind;
};

// A model operation as binding resolves it: its name hash and its entry, called with the
// reflected part of the model instance (or null) and the argument.
struct Operation {
  using Entry = s32 (*)(void* instance, const TypedReference& argument);
  u32 id;
  Entry entry;
};

// Element of code 40: a game object's weak-reference block and the object's id (its key).
struct ObjectRef {
  ObjectHandle* handle;
  u32 id;
};

// Element of code 41.
struct WordPair {
  u32 value;
  u16 first;
  u16 second;
};
static_assert(sizeof(WordPair) == 8, "a word pair is two 32-bit words");

// Element of codes 49 and 50: a key and what it resolves to.
struct KeyRef {
  void* resolved;
  u32 key;
};

// Element of codes 64-73 and 80-87: an object that stores itself.
class SelfSerialising {
 public:
  virtual ~SelfSerialising() = default;
  // Writes the object's payload; flags are the member's flag byte.
  virtual void Write(ChunkWriter& writer, u32 flags) = 0;
  // Reads at most bytes of payload; false when the payload is malformed.
  virtual bool Read(ChunkReader& reader, u32 bytes) = 0;
};

// Installs the writers and readers of the AI basic types.
void RegisterAiValueConverters(reflx::IdentifiableServices& services);

// A stored call of a model operation: the reflected words first, then the run-time part.
// A trigger is created zeroed by arrays of the reflection services as well as by its
// constructor: every run-time part is null in both. Standard layout, so that objects
// embedding one can describe it with offsetof.
class Trigger {
 public:
  static constexpr u32 kClassId = 0x334E832Au;  // "ai::Trigger"
  static constexpr s32 kUnbound = -2;
  static constexpr s32 kNotCallable = -1;

  Trigger();
  ~Trigger();
  Trigger(const Trigger&) = delete;
  Trigger& operator=(const Trigger&) = delete;

  // Registers the class, its members and its hooks; nothing when already registered.
  static void Register(reflx::ClassRegistrator& registry);
  static void Construct(void* object);
  static void Destruct(void* object);

  // kUnbound without a resolved operation; kNotCallable when the parameter bytes are
  // empty or the entry or the target is missing; else what the operation answers. The
  // parameter reader stands at the start of the parameter bytes during the call.
  s32 Execute();
  // The same, handing the operation the given argument in place of the trigger (a parameter
  // block the caller fills, as callbacks hand their data).
  s32 Execute(const TypedReference& argument);
  // Resolves the trigger (what binding through the AI engine service does).
  void Bind(const Operation* operation, AiNativeModifier* target);
  // The reader over the parameter bytes, or null outside a call.
  StreamReader* ParameterReader() const { return m_reader; }

  // A loader's stored-trigger chunk: an 8-byte id, the length word (one more word when it is
  // negative), then length & 0x7FFFFFFF bytes of block, the trigger stored as an object (a root
  // chunk around the trigger's class chunk, always little-endian). The block is only kept:
  // reading it binds the trigger to its source, which needs the main thread and the loaded
  // world, so Rearm reads it. A chunk without a block keeps nothing. False on a short chunk or
  // a block longer than the stream has left (nothing is kept then). Any thread.
  bool Read(StreamReader& reader);
  // Reads the kept block into the trigger (its words and parameter bytes), which binds it to
  // its source through the AI engine service: after the world is loaded, once the objects the
  // trigger names exist, and again on each re-initialisation. A block that does not read leaves
  // what it read. False when nothing is kept or the block does not read. Main thread.
  bool Rearm();
  // The trigger's object oldObject becomes newObject, bound anew.
  void ReplaceObject(void* oldObject, void* newObject);
  // The other's stored words, parameter bytes, kept block and binding; false when memory runs
  // out (the trigger then keeps what was copied).
  bool CopyFrom(const Trigger& other);
  u32 StoredSize() const { return m_storedSize; }

  // Reflected.
  u32 m_operationId = 0;  // name hash of the operation
  u32 m_obj = 0;          // reference of the target object; 0 means the AI universe
  u32 m_classId;          // class id of the model that owns the operation
  u32 m_paramId;          // class id of the parameter block, kNoClass for none
  reflx::GrowableArray m_fileBuffer = {nullptr, 0, 0};  // the stored parameter block

  // Run time.
  const Operation* m_operation = nullptr;
  AiNativeModifier* m_target = nullptr;
  u32 m_objInstance = 0;  // also the "m_objInstance" leaf
  struct Parameters;
  Parameters* m_params = nullptr;  // the stream and reader over m_fileBuffer, made on first call
  StreamReader* m_reader = nullptr;
  void* m_paramObject = nullptr;  // owned, of class m_paramId
  u8* m_storedBlock = nullptr;    // the kept block of Read, from the engine allocator
  u32 m_storedSize = 0;
};

struct TextureRef {
  static constexpr u32 kClassId = 0x852C984Eu;  // "ai::TextureRef"
  static void Register(reflx::ClassRegistrator& registry);
  u32 m_key;
};

struct MaterialRef {
  static constexpr u32 kClassId = 0x70CE4424u;  // "ai::MaterialRef"
  static void Register(reflx::ClassRegistrator& registry);
  u32 m_key;
  void* m_material;  // resolved, not stored
};

}  // namespace ai

namespace data {

struct EnumRef {
  static constexpr u32 kClassId = 0x6E64E0F4u;  // "data::EnumRef"
  static void Register(reflx::ClassRegistrator& registry);
  s32 m_value;
  u32 m_enumKey;
};

// An enumeration: members {value, owned coder name}; new ones hold {0, "Default"}.
struct Enum {
  static constexpr u32 kClassId = 0xEB53B8C2u;  // "data::Enum"
  struct Member {
    static constexpr u32 kClassId = 0x95783F49u;  // "data::Enum::Member"
    s32 m_value;
    char* m_coderName;  // from the engine allocator
  };
  // Registers data::Enum and data::Enum::Member.
  static void Register(reflx::ClassRegistrator& registry);
  static void Construct(void* object);
  static void Destruct(void* object);

  u32 Count() const { return m_members.count; }
  const Member& At(u32 index) const { return static_cast<const Member*>(m_members.data)[index]; }

  reflx::GrowableArray m_members;
  s32 m_lastIndex;
  u32 m_sourceFile;
};

}  // namespace data

namespace ai {
// Registers every class above (ai::Manager's start-up does it).
void RegisterAiClasses(reflx::ClassRegistrator& registry);
}  // namespace ai
