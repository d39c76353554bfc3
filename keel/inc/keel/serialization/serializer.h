// The library's archive interface: one object that either writes (output) or
// reads (input) a tree of objects holding labelled, typed values. A routine that
// saves and loads a structure calls the same operations in the same order in both
// directions, passing references to its own variables.
#pragma once

#include "keel/core/types.h"
#include "keel/pattern/map.h"
#include "keel/string/keelbasicstring.h"

namespace Keel {

class MemInterface;

class Serializer {
 public:
  enum Mode : u32 { MODE_INPUT = 0, MODE_OUTPUT = 1 };

  virtual ~Serializer() = default;

  virtual bool Open(const char* /*fileName*/, u32 /*mode*/) { return false; }
  virtual void Close() {}

  // Strings answer the buffer that holds the text. An input serializer given no
  // buffer (null, maximum count 0xFFFFFFFF) answers a new buffer from its allocator,
  // which the caller frees through MemFree.
  virtual const char16_t* Serialize(const char16_t* text) = 0;
  virtual char16_t* Serialize(char16_t* buffer, u32 maxCount) = 0;
  virtual const char* Serialize(const char* text) = 0;
  virtual char* Serialize(char* buffer, u32 maxCount) = 0;

  virtual void Serialize(bool& value) = 0;
  virtual void Serialize(f64& value) = 0;
  virtual void Serialize(f32& value) = 0;
  virtual void Serialize(s64& value) = 0;
  virtual void Serialize(u64& value) = 0;
  virtual void Serialize(s32& value) = 0;
  virtual void Serialize(u32& value) = 0;
  virtual void Serialize(s16& value) = 0;
  virtual void Serialize(u16& value) = 0;
  virtual void Serialize(s8& value) = 0;
  virtual void Serialize(u8& value) = 0;

  virtual void Serialize(bool* data, u32 count) = 0;
  virtual void Serialize(f64* data, u32 count) = 0;
  virtual void Serialize(f32* data, u32 count) = 0;
  virtual void Serialize(s64* data, u32 count) = 0;
  virtual void Serialize(u64* data, u32 count) = 0;
  virtual void Serialize(s32* data, u32 count) = 0;
  virtual void Serialize(u32* data, u32 count) = 0;
  virtual void Serialize(s16* data, u32 count) = 0;
  virtual void Serialize(u16* data, u32 count) = 0;
  virtual void Serialize(s8* data, u32 count) = 0;
  virtual void Serialize(u8* data, u32 count) = 0;

  virtual void SerializeBytes(void* data, u32 count) = 0;

  // Names the next value or object. Output serializers keep the caller's pointer.
  virtual void SetLabel(const char16_t* label) = 0;
  virtual void SetLabel(const char* label) = 0;

  virtual void BeginObject() {}
  virtual void EndObject() {}

  virtual void SetKey(u32 key, u32 value) = 0;
  virtual u32 FindKey(u32 key) = 0;
  virtual bool HasKey(u32 key) = 0;
  virtual void AddKey(u32 key) = 0;
  virtual MemInterface* GetAllocator() = 0;

  u32 mode = MODE_INPUT;
  u8 majorVersion = 0;
  u32 minorVersion = 0;
};

// The key table and allocator shared by every library serializer.
class SerializerBase : public Serializer {
 public:
  // A null allocator means the library's default allocator.
  explicit SerializerBase(MemInterface* allocator = nullptr);

  void SetKey(u32 key, u32 value) override;
  // 0 for a missing key (a stored 0 looks the same).
  u32 FindKey(u32 key) override;
  bool HasKey(u32 key) override;
  // When absent: output stores 0, input stores the key itself.
  void AddKey(u32 key) override;
  MemInterface* GetAllocator() override { return m_allocator; }

 protected:
  MemInterface* m_allocator;
  Map<u32> m_keys;
};

// The minor version that output serializers copy at construction (0 at start).
void SetSerializerMinorVersion(u32 version);
u32 GetSerializerMinorVersion();

// Serializes a string field; formats of major version 2 and older hold each
// string in an object of its own.
void SerializeString(Serializer& serializer, String& string);

}  // namespace Keel
