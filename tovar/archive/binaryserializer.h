// Binary archives of the navigation library: BinarySerializer writes each value's bytes
// and ignores labels and objects; arrays are a 32-bit count, then the elements.
// MemoryBinarySerializer does it over a memory buffer, the bytes of multi-byte values
// reversed when swapping is on. The link checksum writes its key through one (a caller's
// buffer, little-endian, 1-byte bools); the engine's navigation data uses 4-byte bools;
// the growing form owns its buffer and widens it as it writes.
//
// Every access is checked against the capacity: a value that does not fit is neither
// written nor read (a read gives 0) and marks the serializer failed, and so does an array
// whose count in the archive exceeds the elements the caller passed. One thread at a time.
#pragma once

#include "keel/serialization/serializer.h"

namespace Tovar {

class BinarySerializer : public Keel::Serializer {
 public:
  // Writing, version 0.
  BinarySerializer();

  // Text is not part of the binary records: answered as given, nothing moves.
  const char16_t* Serialize(const char16_t* text) override { return text; }
  char16_t* Serialize(char16_t* buffer, u32) override { return buffer; }
  const char* Serialize(const char* text) override { return text; }
  char* Serialize(char* buffer, u32) override { return buffer; }
  using Keel::Serializer::Serialize;

  void Serialize(bool* data, u32 count) override { SerializeArray(data, count); }
  void Serialize(f64* data, u32 count) override { SerializeArray(data, count); }
  void Serialize(f32* data, u32 count) override { SerializeArray(data, count); }
  void Serialize(s64* data, u32 count) override { SerializeArray(data, count); }
  void Serialize(u64* data, u32 count) override { SerializeArray(data, count); }
  void Serialize(s32* data, u32 count) override { SerializeArray(data, count); }
  void Serialize(u32* data, u32 count) override { SerializeArray(data, count); }
  void Serialize(s16* data, u32 count) override { SerializeArray(data, count); }
  void Serialize(u16* data, u32 count) override { SerializeArray(data, count); }
  void Serialize(s8* data, u32 count) override { SerializeArray(data, count); }
  void Serialize(u8* data, u32 count) override { SerializeArray(data, count); }
  void SerializeBytes(void*, u32) override {}

  void SetLabel(const char16_t*) override {}
  void SetLabel(const char*) override {}
  void SetKey(u32, u32) override {}
  u32 FindKey(u32 key) override { return key; }
  bool HasKey(u32) override { return false; }
  void AddKey(u32) override {}
  Keel::MemInterface* GetAllocator() override { return nullptr; }

  // True once a value or an array did not fit.
  bool Failed() const { return m_Failed; }

 protected:
  void MarkFailed() { m_Failed = true; }

 private:
  // The count (from the archive when reading), then each element. A read count above the
  // caller's count reads no element and fails.
  template <class T>
  void SerializeArray(T* data, u32 count) {
    u32 n = count;
    Serialize(n);
    if (mode == MODE_INPUT && n > count) {
      MarkFailed();
      return;
    }
    for (u32 i = 0; i < n; ++i) Serialize(data[i]);
  }

  bool m_Failed = false;
};

class MemoryBinarySerializer : public BinarySerializer {
 public:
  // Over the caller's buffer of capacity bytes; mode MODE_INPUT or MODE_OUTPUT; boolBytes 1 or 4.
  MemoryBinarySerializer(void* buffer, u32 capacity, u32 mode, bool swap = false, u32 boolBytes = 1);
  // Writing into a buffer of its own that grows as needed (library memory, Container).
  explicit MemoryBinarySerializer(u32 initialCapacity, bool swap = false, u32 boolBytes = 1);
  ~MemoryBinarySerializer() override;
  MemoryBinarySerializer(const MemoryBinarySerializer&) = delete;
  MemoryBinarySerializer& operator=(const MemoryBinarySerializer&) = delete;

  void Serialize(bool& value) override;
  void Serialize(f64& value) override { Value(&value, 8); }
  void Serialize(f32& value) override { Value(&value, 4); }
  void Serialize(s64& value) override { Value(&value, 8); }
  void Serialize(u64& value) override { Value(&value, 8); }
  void Serialize(s32& value) override { Value(&value, 4); }
  void Serialize(u32& value) override { Value(&value, 4); }
  void Serialize(s16& value) override { Value(&value, 2); }
  void Serialize(u16& value) override { Value(&value, 2); }
  void Serialize(s8& value) override { Value(&value, 1); }
  void Serialize(u8& value) override { Value(&value, 1); }
  using BinarySerializer::Serialize;

  const u8* GetBuffer() const { return m_Buffer; }
  // Bytes written or read so far.
  u32 GetOffset() const { return static_cast<u32>(m_Cursor - m_Buffer); }
  u32 GetCapacity() const { return m_Capacity; }

 private:
  // Copies n bytes between the value and the cursor (reversed when swapping), then advances.
  void Value(void* value, u32 n);
  bool Grow(u32 needed);

  u8* m_Buffer;
  u8* m_Cursor;
  u32 m_Capacity;
  u8 m_Swap;
  u8 m_BoolBytes;
  bool m_Owned = false;
};

}  // namespace Tovar
