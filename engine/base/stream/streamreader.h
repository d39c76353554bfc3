// The reader every resource loader reads through: a stream, a byte-swap flag (true
// for big-endian data) and an optional read scope around header reads.
#pragma once

#include "keel/core/types.h"

class DataStream;

// Bracket around a header read: Begin(1) before, End() after.
class ReadScope {
 public:
  virtual ~ReadScope() = default;
  virtual void Begin(u32 kind) = 0;
  virtual void End() = 0;
};

class StreamReader {
 public:
  StreamReader() = default;
  StreamReader(DataStream* stream, bool swap) { Init(stream, swap); }

  void Init(DataStream* stream, bool swap) {
    m_Stream = stream;
    m_Swap = swap;
    m_Scope = nullptr;
  }
  // The same as Init; the sound engine and the object loaders call it by this name.
  void Init2(DataStream* stream, bool swap) { Init(stream, swap); }

  DataStream* Stream() const { return m_Stream; }
  bool Swap() const { return m_Swap; }
  // The bytes the stream holds beyond its position (0 without a stream); loaders check
  // stored counts against it before they allocate or read.
  u32 BytesLeft() const;
  ReadScope* Scope() const { return m_Scope; }
  void SetScope(ReadScope* scope) { m_Scope = scope; }

  // Reads 2 bytes, reversed when the swap flag is set; a null destination skips them.
  // Returns the stream's count.
  u32 ReadU16(u16* destination);
  // Reads 4 bytes, reversed when the swap flag is set; a null destination skips them.
  // Returns the stream's count.
  u32 ReadU32(u32* destination);
  // Reads 8 bytes, all eight reversed when the swap flag is set; a null destination
  // skips them. Returns the stream's count.
  u32 ReadU64(u64* destination);
  // The typed reads with the stored field's label, which names the field and changes nothing.
  u32 ReadU16(u16* destination, const char*) { return ReadU16(destination); }
  u32 ReadU32(u32* destination, const char*) { return ReadU32(destination); }
  // A 32-bit float, its bytes reversed like a word's when the swap flag is set; a null
  // destination skips it. Returns the stream's count.
  u32 ReadF32(f32* destination, const char* label);
  // n bytes as stored (never swapped); a null buffer skips them. Returns the stream's count.
  u32 Read(void* buffer, u32 n);
  u32 Skip(u32 n) { return Read(nullptr, n); }
  // A u32 length n (swapped like every word), then n bytes of text. When n is below
  // size the n bytes are read and terminated; otherwise size bytes are read, the rest is
  // skipped and the last byte of the buffer becomes 0. A short stream leaves the text
  // cut where the stream ended, still terminated. The label only names the field.
  // Returns the bytes consumed (the 4 length bytes included).
  u32 ReadString(char* buffer, u32 size, const char* label);

 private:
  DataStream* m_Stream = nullptr;
  bool m_Swap = false;
  ReadScope* m_Scope = nullptr;
};

inline u32 ReadU32(StreamReader& reader, u32* destination) { return reader.ReadU32(destination); }

inline u32 ByteSwap32(u32 v) { return __builtin_bswap32(v); }
inline u64 ByteSwap64(u64 v) { return __builtin_bswap64(v); }
