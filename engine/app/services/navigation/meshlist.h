// Reading navigation meshes from an engine stream. StreamArchiveReader is the
// library's archive interface over a StreamReader: booleans are 32-bit words, values
// are read in the stream's byte order (swapped for big-endian data), and a short read
// leaves the value 0 and marks the reader failed; the mesh readers see its failure and
// the bytes it has left. LoadMeshList reads a mesh list:
// a u16 count and a u16 version (3 or later), then the meshes one after the other.
#pragma once

#include "engine/base/containers/array.h"
#include "keel/serialization/serializer.h"
#include "tovar/archive/navrecords.h"

class StreamReader;

class StreamArchiveReader : public Keel::SerializerBase, public Tovar::ArchiveState {
 public:
  explicit StreamArchiveReader(StreamReader& reader);

  bool ReadBool(bool& value);
  bool ReadU8(u8& value);
  bool ReadU16(u16& value);
  bool ReadU32(u32& value);
  // Two 32-bit words; on big-endian streams both are swapped and their order exchanged.
  bool ReadU64(u64& value);
  // The 64-bit read under the name the mesh format uses for its data words.
  bool Data(u64& value) { return ReadU64(value); }
  // True once a read came short (or asked for text, which the format never holds).
  bool Failed() const { return m_Failed; }
  bool HasArchiveFailed() const override { return m_Failed; }
  // The stream's size past its position (0 once failed or without a stream; the largest
  // u64 for a stream that knows no size).
  u64 GetArchiveBytesLeft() const override;

  const char16_t* Serialize(const char16_t* text) override;
  char16_t* Serialize(char16_t* buffer, u32 maxCount) override;
  const char* Serialize(const char* text) override;
  char* Serialize(char* buffer, u32 maxCount) override;
  void Serialize(bool& value) override { ReadBool(value); }
  void Serialize(f64& value) override;
  void Serialize(f32& value) override;
  void Serialize(s64& value) override;
  void Serialize(u64& value) override { ReadU64(value); }
  void Serialize(s32& value) override;
  void Serialize(u32& value) override { ReadU32(value); }
  void Serialize(s16& value) override;
  void Serialize(u16& value) override { ReadU16(value); }
  void Serialize(s8& value) override;
  void Serialize(u8& value) override { ReadU8(value); }
  void Serialize(bool* data, u32 count) override;
  void Serialize(f64* data, u32 count) override;
  void Serialize(f32* data, u32 count) override;
  void Serialize(s64* data, u32 count) override;
  void Serialize(u64* data, u32 count) override;
  void Serialize(s32* data, u32 count) override;
  void Serialize(u32* data, u32 count) override;
  void Serialize(s16* data, u32 count) override;
  void Serialize(u16* data, u32 count) override;
  void Serialize(s8* data, u32 count) override;
  void Serialize(u8* data, u32 count) override;
  void SerializeBytes(void* data, u32 count) override;
  void SetLabel(const char16_t*) override {}
  void SetLabel(const char*) override {}

 private:
  // Reads n bytes (zeroes them on a short read); false when the stream ran out.
  bool ReadRaw(void* destination, u32 n);

  StreamReader& m_Reader;
  bool m_Failed = false;
};

namespace navigation {

// The oldest mesh-list version still read.
constexpr u16 kMeshListVersion = 3;

// Loads every mesh of the list into the navigation library and appends each mesh's
// id to ids (may be null). False when the header is short, the version is older than
// 3, or a mesh does not load (the meshes loaded before it stay loaded).
bool LoadMeshList(StreamReader& reader, Array<u64>* ids);

}  // namespace navigation
