// Bounded reads of the renderer's texture and font files over a StreamReader: each read
// answers false, and leaves its destination as it was, when the stream ends first; the
// byte order follows the reader's swap flag.
#pragma once

#include <cstring>

#include "engine/base/math/streamread.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"

class RX3_FileReader {
 public:
  explicit RX3_FileReader(StreamReader& reader) : m_Reader(reader), m_Stream(reader.Stream()) {}

  bool Swap() const { return m_Reader.Swap(); }
  u32 Tell() const { return m_Stream->Tell(); }
  // Bytes from the position to the end of the stream.
  u32 Remaining() const {
    const u32 size = m_Stream->GetSize();
    const u32 position = m_Stream->Tell();
    return position < size ? size - position : 0;
  }

  bool Bytes(void* destination, u32 count) {
    if (count > Remaining()) return false;
    return m_Stream->Read(destination, count) == count;
  }
  bool Skip(u32 count) { return count <= Remaining() && m_Stream->Read(nullptr, count) == count; }
  bool U8(u8* value) { return Bytes(value, 1); }
  bool U16(u16* value) { return Remaining() >= 2 && m_Reader.ReadU16(value) == 2; }
  bool U32(u32* value) { return Remaining() >= 4 && m_Reader.ReadU32(value) == 4; }
  // A u32 stored big-endian whatever the reader's byte order.
  bool U32BigEndian(u32* value) {
    u8 b[4];
    if (!Bytes(b, 4)) return false;
    *value = (u32(b[0]) << 24) | (u32(b[1]) << 16) | (u32(b[2]) << 8) | u32(b[3]);
    return true;
  }
  bool F32(f32* value) {
    u32 bits;
    if (!U32(&bits)) return false;
    std::memcpy(value, &bits, 4);
    return true;
  }
  // Four floats, all or none.
  bool Vector4(f32* values) { return Remaining() >= 16 && ReadVector4(m_Reader, values, "vector") == 16; }

 private:
  StreamReader& m_Reader;
  DataStream* m_Stream;
};
