// A bounded reader over a world file's payload: every read and skip fails once the data
// ends or the bound is passed, and the first failure is kept so that a reader checks
// once per record. Counts are tested against the bytes that remain before they are used.
#pragma once

#include <cstring>

#include "engine/base/math/matrix.h"
#include "engine/base/math/streamread.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"

namespace worldfile {

class Cursor {
 public:
  // end: the stream position the payload ends at (the stream's size when 0).
  Cursor(StreamReader& reader, u32 end) : m_Reader(reader) {
    DataStream* s = reader.Stream();
    const u32 size = s->GetSize();
    m_End = end && end < size ? end : size;
  }

  bool Ok() const { return m_Ok; }
  bool Fail() { return m_Ok = false; }
  u32 Remaining() const {
    const u32 at = m_Reader.Stream()->Tell();
    return at < m_End ? m_End - at : 0;
  }
  // After a read through the reader itself: fails when it went past the end.
  bool Check() {
    if (m_Reader.Stream()->Tell() > m_End) Fail();
    return m_Ok;
  }
  // True when count records of size bytes fit in what remains.
  bool Fits(u64 count, u32 size) const { return count * size <= Remaining(); }
  StreamReader& Reader() { return m_Reader; }

  bool Skip(u32 n) {
    if (!m_Ok || n > Remaining()) return Fail();
    return n == 0 || m_Reader.Stream()->Skip(n) || Fail();
  }
  bool Bytes(void* destination, u32 n) {
    if (!m_Ok || n > Remaining()) return Fail();
    return m_Reader.Stream()->Read(destination, n) == n || Fail();
  }
  u8 U8() {
    u8 v = 0;
    Bytes(&v, 1);
    return v;
  }
  u16 U16() {
    u16 v = 0;
    if (m_Ok && (Remaining() < 2 || m_Reader.ReadU16(&v) != 2)) Fail();
    return m_Ok ? v : 0;
  }
  u32 U32() {
    u32 v = 0;
    if (m_Ok && (Remaining() < 4 || m_Reader.ReadU32(&v) != 4)) Fail();
    return m_Ok ? v : 0;
  }
  f32 F32() {
    const u32 bits = U32();
    f32 f;
    std::memcpy(&f, &bits, 4);
    return f;
  }
  mth::Vector3 Vec3(const char* label) {
    mth::Vector3 v = {0.0f, 0.0f, 0.0f};
    if (m_Ok && (Remaining() < 12 || ReadVector3(m_Reader, &v, label) != 12)) Fail();
    return v;
  }
  void Mat44(mth::Matrix44* m, const char* label) {
    if (m_Ok && (Remaining() < 64 || ReadMatrix44(m_Reader, m, label) != 64)) Fail();
  }
  // count words (count already checked by the caller) into destination.
  void Words(u32* destination, u32 count, const char* label) {
    if (m_Ok && (!Fits(count, 4) || ReadU32Array(m_Reader, destination, count, label) != count * 4)) Fail();
  }

 private:
  StreamReader& m_Reader;
  u32 m_End;
  bool m_Ok = true;
};

// Reports a refused file on the debug output, with its key, and counts it.
void Refuse(const char* what, u32 key, const char* why);
// The files refused since the process started, and the key of the last one (0: none).
u32 RefusedCount();
u32 LastRefusedKey();

// Opens the key through the big-file service and reads its data-file header with the
// reference table; the reader then reads the payload in the file's byte order (header
// short 0 equal to 1: big-endian). Null when the file cannot be opened or is shorter than
// a header (said as a refused file of the kind what names); CloseFile gives the stream back.
DataStream* OpenFile(u32 key, StreamReader& reader, DataFileHeader& header, const char* what = nullptr);
void CloseFile(DataStream* stream);

}  // namespace worldfile
