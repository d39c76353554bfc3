/*
 * Walks a byte stream of chunks, reads bounded payload values and turns stored indices into object
 * pointers. A successful search sets cursor, nextChunk and payloadEnd together, and later reads
 * are checked against payloadEnd. Objects must be registered in the order the stream's indices
 * count them; references to later ones wait as fix-ups until ResolveFixups or Close. Nothing here
 * clears the failed flag, so it can be tested once after many reads.
 */
#include "motion/runtime/chunkreader.h"

#include <cstring>

#include "motion/runtime/sharedobject.h"

namespace Motion {

namespace {

u32 LoadU32(const unsigned char* at) {
  u32 value;
  std::memcpy(&value, at, sizeof(value));
  return value;
}

// Copying the bytes avoids writing a typed pointer through an unrelated pointer type.
void StorePointer(void* slot, void* object) { std::memcpy(slot, &object, sizeof(object)); }

}  // namespace

ChunkReader::ChunkReader(const void* bytes, u32 byteCount)
    : data(static_cast<const unsigned char*>(bytes)),
      size(byteCount),
      cursor(data),
      nextChunk(data),
      payloadEnd(data) {}

ChunkReader::~ChunkReader() {
  if (data) Close();
  objects.Free();
  fixups.Free();
}

void ChunkReader::Register(void* object, u16 typeCode, SharedObject* shared) {
  if (!objects.Append(Entry{object, shared, typeCode, 0})) failed = 1;
}

const unsigned char* ChunkReader::Search(u16 key, u32 count, bool* badFraming) {
  *badFraming = false;
  if (!data) return nullptr;
  const unsigned char* end = data + size;
  const unsigned char* at = nextChunk;
  for (u32 examined = 0; examined < count; ++examined) {
    // Fewer than 8 bytes left counts as the end of the stream, not as bad framing.
    if (static_cast<u64>(end - at) < kChunkHeaderBytes) return nullptr;
    const u32 tag = LoadU32(at);
    const u32 total = LoadU32(at + 4);
    // A total of at least 8 makes the walk advance, and one within the remaining bytes keeps it
    // inside the stream. For key 0x2C02 the tag word reads 0xECD72C02.
    if ((tag >> 16) != kChunkTag || total < kChunkHeaderBytes || total > static_cast<u64>(end - at)) {
      failed = 1;
      *badFraming = true;
      return nullptr;
    }
    if ((tag & 0xFFFF) == key) return at;
    at += total;
  }
  return nullptr;
}

bool ChunkReader::FindChunk(u16 key, u32 minimum, u32 count, bool required) {
  bool badFraming;
  const unsigned char* chunk = Search(key, count, &badFraming);
  if (badFraming || !chunk) {
    if (required) failed = 1;
    payloadEnd = cursor;  // nothing is read until a chunk is found
    return false;
  }
  const u32 total = LoadU32(chunk + 4);
  // The sum is taken in 64 bits so that a large minimum cannot wrap; a minimum of 16 needs a total
  // of 24.
  if (total < static_cast<u64>(minimum) + kChunkHeaderBytes) {
    failed = 1;
    payloadEnd = cursor;
    return false;
  }
  cursor = chunk + kChunkHeaderBytes;
  // Chunks skipped on the way now lie behind nextChunk, so later searches cannot find them.
  nextChunk = chunk + total;
  payloadEnd = nextChunk;
  return true;
}

bool ChunkReader::FindStringChunk(u16 key, u32 count, bool required) {
  bool badFraming;
  const unsigned char* chunk = Search(key, count, &badFraming);
  if (badFraming || !chunk) {
    if (required) failed = 1;
    payloadEnd = cursor;  // nothing is read until a chunk is found
    return false;
  }
  const u32 total = LoadU32(chunk + 4);
  const unsigned char* text = chunk + kChunkHeaderBytes;
  // Search has ensured a total of at least 8, so this cannot underflow. The text "abc" has payload
  // 4 and total 12, with its NUL at offset 11.
  const u32 payload = total - kChunkHeaderBytes;
  // The text ends at the first NUL, which must be the chunk's last byte.
  if (payload == 0 || chunk[total - 1] != 0 || std::memchr(text, 0, payload) != chunk + total - 1) {
    failed = 1;
    payloadEnd = cursor;
    return false;
  }
  cursor = text;
  nextChunk = chunk + total;
  payloadEnd = nextChunk;
  return true;
}

bool ChunkReader::ReadReferenceInto(void* slot, u16 typeCode, bool counted) {
  if (!CountFits(1, kReferenceBytes)) return false;
  const u32 tag = LoadU32(cursor);
  cursor += 4;
  if ((tag >> 16) != kReferenceTag || (tag & 0xFFFF) != typeCode) return false;
  const u32 index = LoadU32(cursor);
  cursor += 4;
  if (!counted && index == kNullReference) {
    StorePointer(slot, nullptr);
    return true;
  }
  if (index < objects.count) {
    const Entry& entry = objects[index];
    if (entry.typeCode != typeCode || (counted && !entry.shared)) return false;
    if (counted) entry.shared->refCount.fetch_add(1, std::memory_order_relaxed);
    StorePointer(slot, entry.object);
    return true;
  }
  // This succeeds with the slot still unwritten, so the slot's address must stay valid until the
  // fix-up is resolved.
  if (!fixups.Append(Fixup{slot, index, typeCode, static_cast<u8>(counted ? 1 : 0), 0})) {
    failed = 1;
    return false;
  }
  return true;
}

// The cursor passes all 8 bytes even when the tag or type is wrong. Null is returned for a null
// index as well, so only isNull separates that case from a bad reference.
const ChunkReader::Entry* ChunkReader::ReadKnownReference(u16 typeCode, bool* isNull) {
  if (isNull) *isNull = false;
  if (!CountFits(1, kReferenceBytes)) return nullptr;
  const u32 tag = LoadU32(cursor);
  const u32 index = LoadU32(cursor + 4);
  cursor += kReferenceBytes;
  if ((tag >> 16) != kReferenceTag || (tag & 0xFFFF) != typeCode) return nullptr;
  if (index == kNullReference) {
    if (isNull) *isNull = true;
    return nullptr;
  }
  if (index >= objects.count) return nullptr;
  const Entry& entry = objects[index];
  return entry.typeCode == typeCode ? &entry : nullptr;
}

// Resolved entries leave the list, so calling this again after more objects are registered does
// not count a hold twice. If only the second of three stays unresolved, it moves to position 0 and
// the count becomes 1.
bool ChunkReader::ResolveFixups() {
  u32 kept = 0;
  for (u32 i = 0; i < fixups.count; ++i) {
    const Fixup fixup = fixups[i];
    bool resolved = false;
    if (fixup.index < objects.count) {
      const Entry& entry = objects[fixup.index];
      if (entry.typeCode == fixup.typeCode && (!fixup.counted || entry.shared)) {
        if (fixup.counted) entry.shared->refCount.fetch_add(1, std::memory_order_relaxed);
        StorePointer(fixup.slot, entry.object);
        resolved = true;
      }
    }
    if (!resolved) {
      StorePointer(fixup.slot, nullptr);
      fixups[kept++] = fixup;  // kept in their order, in place
    }
  }
  fixups.count = kept;
  return kept == 0;
}

// Pending slots are written here, also when the destructor closes the reader, so whatever contains
// them must still be alive.
void ChunkReader::Close() {
  ResolveFixups();
  data = nullptr;
  size = 0;
  cursor = nullptr;
  nextChunk = nullptr;
  payloadEnd = nullptr;
  objects.count = 0;
  fixups.count = 0;
}

bool ChunkReader::CountFits(u64 count, u64 elementBytes) {
  // Both factors are below 2^32, so the product cannot wrap.
  if (count * elementBytes <= PayloadLeft()) return true;
  // Nothing more of this chunk is read.
  failed = 1;
  // With 2 bytes left, a failed 4-byte read uses them up, and a following 1-byte read fails too.
  // The next search is unaffected because it starts at nextChunk.
  cursor = payloadEnd;
  return false;
}

bool ChunkReader::ReadBytes(void* out, u32 n) {
  if (!CountFits(n, 1)) return false;
  // A zero-length read succeeds without calling memcpy, which must not be given null pointers even
  // for no bytes.
  if (n) std::memcpy(out, cursor, n);
  cursor += n;
  return true;
}

bool ChunkReader::Skip(u32 n) {
  if (!CountFits(n, 1)) return false;
  cursor += n;
  return true;
}

}  // namespace Motion
