/*
 * Adapts the engine's stream reader to the navigation library's archive interface and loads a list
 * of navigation meshes through it. LoadMeshList reads a small header, then lets the mesh manager
 * pull each mesh from the same stream. A failed read sets m_Failed, after which the archive leaves
 * the stream alone and its reads give zeros.
 */
#include "engine/app/services/navigation/meshlist.h"

#include <cstring>

#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"
#include "tovar/navmeshmanager.h"
#include "tovar/tovar.h"

// The archive only ever reads, so the mode is set once here.
StreamArchiveReader::StreamArchiveReader(StreamReader& reader) : m_Reader(reader) { mode = MODE_INPUT; }

u64 StreamArchiveReader::GetArchiveBytesLeft() const {
  DataStream* stream = m_Reader.Stream();
  if (m_Failed || !stream) return 0;
  // A stream that knows no size (0) bounds nothing: its reads fail at its end instead.
  const u32 size = stream->GetSize();
  if (size == 0) return ~0ull;
  const u32 at = stream->Tell();
  // At position 40 of 100 bytes, 60 are left; a position past the end gives 0 instead of wrapping
  // to a huge unsigned number.
  return size > at ? size - at : 0;
}

bool StreamArchiveReader::ReadRaw(void* destination, u32 n) {
  DataStream* stream = m_Reader.Stream();
  if (m_Failed || !stream || stream->Read(destination, n) != n) {
    // Clears the whole destination, so a short read never leaves a partly filled value behind.
    std::memset(destination, 0, n);
    m_Failed = true;
    return false;
  }
  return true;
}

// A bool takes four bytes in the stream, and any non-zero word counts as true.
bool StreamArchiveReader::ReadBool(bool& value) {
  u32 word = 0;
  const bool ok = ReadU32(word);
  value = word != 0;
  return ok;
}

bool StreamArchiveReader::ReadU8(u8& value) { return ReadRaw(&value, 1); }

bool StreamArchiveReader::ReadU16(u16& value) {
  if (!ReadRaw(&value, 2)) return false;
  // ReadRaw delivers the bytes as stored, so the swap happens here: 0x1234 becomes 0x3412. The
  // 32-bit and 64-bit reads leave this to StreamReader.
  if (m_Reader.Swap()) value = __builtin_bswap16(value);
  return true;
}

bool StreamArchiveReader::ReadU32(u32& value) {
  value = 0;
  // StreamReader answers the number of bytes read; anything but 4 fails the archive.
  if (m_Failed || !m_Reader.Stream() || m_Reader.ReadU32(&value) != 4) {
    value = 0;
    m_Failed = true;
  }
  return !m_Failed;
}

// StreamReader reverses all eight bytes of a big-endian value: the same as swapping
// both 32-bit words and exchanging them.
bool StreamArchiveReader::ReadU64(u64& value) {
  value = 0;
  if (m_Failed || !m_Reader.Stream() || m_Reader.ReadU64(&value) != 8) {
    value = 0;
    m_Failed = true;
  }
  return !m_Failed;
}

// The four string forms are not supported: each fails the archive, so that a caller cannot carry
// on with data read from the wrong place.
const char16_t* StreamArchiveReader::Serialize(const char16_t*) {
  m_Failed = true;
  return nullptr;
}
char16_t* StreamArchiveReader::Serialize(char16_t*, u32) {
  m_Failed = true;
  return nullptr;
}
const char* StreamArchiveReader::Serialize(const char*) {
  m_Failed = true;
  return nullptr;
}
char* StreamArchiveReader::Serialize(char*, u32) {
  m_Failed = true;
  return nullptr;
}

namespace {
// Reads the unsigned value of the same width and takes its bits.
template <class T, class Bits>
void ReadBits(StreamArchiveReader& reader, bool (StreamArchiveReader::*read)(Bits&), T& value) {
  static_assert(sizeof(T) == sizeof(Bits), "same width");
  // The result of the read is not needed: a failed read leaves bits at 0, so the value becomes
  // zero and m_Failed tells the caller.
  Bits bits = 0;
  (reader.*read)(bits);
  // Copies the bit pattern; a conversion would turn the word 0x3F800000 into a large float instead
  // of 1.0.
  std::memcpy(&value, &bits, sizeof(T));
}
}  // namespace

void StreamArchiveReader::Serialize(f64& value) { ReadBits(*this, &StreamArchiveReader::ReadU64, value); }
void StreamArchiveReader::Serialize(f32& value) { ReadBits(*this, &StreamArchiveReader::ReadU32, value); }
void StreamArchiveReader::Serialize(s64& value) { ReadBits(*this, &StreamArchiveReader::ReadU64, value); }
void StreamArchiveReader::Serialize(s32& value) { ReadBits(*this, &StreamArchiveReader::ReadU32, value); }
void StreamArchiveReader::Serialize(s16& value) { ReadBits(*this, &StreamArchiveReader::ReadU16, value); }
void StreamArchiveReader::Serialize(s8& value) { ReadBits(*this, &StreamArchiveReader::ReadU8, value); }

namespace {
template <class T>
void ReadEach(StreamArchiveReader& reader, T* data, u32 count) {
  // Goes element by element so that each one gets its own byte swap. It stops at the first
  // failure: that element is zeroed and the ones after it keep their old contents.
  for (u32 i = 0; i < count && !reader.Failed(); ++i) reader.Serialize(data[i]);
}
}  // namespace

void StreamArchiveReader::Serialize(bool* data, u32 count) { ReadEach(*this, data, count); }
void StreamArchiveReader::Serialize(f64* data, u32 count) { ReadEach(*this, data, count); }
void StreamArchiveReader::Serialize(f32* data, u32 count) { ReadEach(*this, data, count); }
void StreamArchiveReader::Serialize(s64* data, u32 count) { ReadEach(*this, data, count); }
void StreamArchiveReader::Serialize(u64* data, u32 count) { ReadEach(*this, data, count); }
void StreamArchiveReader::Serialize(s32* data, u32 count) { ReadEach(*this, data, count); }
void StreamArchiveReader::Serialize(u32* data, u32 count) { ReadEach(*this, data, count); }
void StreamArchiveReader::Serialize(s16* data, u32 count) { ReadEach(*this, data, count); }
void StreamArchiveReader::Serialize(u16* data, u32 count) { ReadEach(*this, data, count); }
void StreamArchiveReader::Serialize(s8* data, u32 count) { ReadEach(*this, data, count); }
void StreamArchiveReader::Serialize(u8* data, u32 count) { ReadEach(*this, data, count); }

// Raw bytes, never swapped.
void StreamArchiveReader::SerializeBytes(void* data, u32 count) { ReadRaw(data, count); }

namespace navigation {

bool LoadMeshList(StreamReader& reader, Array<u64>* ids) {
  StreamArchiveReader header(reader);
  u16 count = 0;
  u16 version = 0;
  // The header is two 16-bit values, the mesh count and then the version; reading them in the
  // other order would mix them up.
  if (!header.ReadU16(count) || !header.ReadU16(version)) return false;
  // Refuses older lists; newer versions are accepted.
  if (version < kMeshListVersion) return false;
  Tovar::NavMeshManager* manager = Tovar::GetNavMeshManager();
  if (!manager) return false;
  for (u32 i = 0; i < count; ++i) {
    // Each mesh gets a new archive with a clear failure flag, but all share the reader's stream,
    // so each starts where the one before it stopped.
    StreamArchiveReader archive(reader);
    // Each mesh joins its tile (stitched to the meshes of the tiles beside it), is active,
    // and links its border edges (when it keeps them) to the meshes loaded before it.
    const u64 id = manager->CreateNavMesh(archive, true, true, true, false);
    // Stops at the first mesh that cannot be made. Those created before it stay in the manager,
    // and ids, when given, already names them.
    if (id == Tovar::kNoMeshId) return false;
    if (ids) ids->Append(id);
  }
  return true;
}

}  // namespace navigation
