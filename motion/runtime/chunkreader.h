// The physics chunk stream and its reader. A stream is a flat run of chunks, each
// {u16 key, u16 0xECD7, u32 total size with the 8-byte header, payload}, all values
// little-endian and unaligned. Objects name each other through 8-byte references
// {u16 type code, u16 0x73CB, u32 index into the reader's object table}; a reference
// to an object read later is kept as a fix-up and filled when the object is known.
//
// Every read of a payload value is bounded by the payload of the chunk the last
// search found: a value or a counted run that does not fit sets the failed flag and
// reads nothing (the reader answers zeros), so a damaged stream can never make a
// reader look past its chunk.
#pragma once

#include "keel/core/types.h"
#include "motion/runtime/arrays.h"

namespace Motion {

class SharedObject;

// The type codes of the reader's object table.
namespace TypeCode {
inline constexpr u16 kRoot = 0x9FB3;
inline constexpr u16 kWorld = 0x9FB4;
inline constexpr u16 kBodyGroup = 0x9FB5;
inline constexpr u16 kBody = 0x9FB6;
inline constexpr u16 kShape = 0x9FB7;
inline constexpr u16 kMaterial = 0x9FB8;
inline constexpr u16 kJoint = 0x9FB9;
inline constexpr u16 kIsland = 0x9FBA;
inline constexpr u16 kContactPair = 0x9FBB;
inline constexpr u16 kTriangleMesh = 0x9FBC;
}  // namespace TypeCode

// The framing constants of the stream.
inline constexpr u16 kChunkTag = 0xECD7;
inline constexpr u16 kReferenceTag = 0x73CB;
inline constexpr u32 kNullReference = 0xFFFFEEEE;
inline constexpr u32 kChunkHeaderBytes = 8;
inline constexpr u32 kReferenceBytes = 8;

class ChunkReader {
 public:
  // One entry of the object table: the object as it was registered, and its shared
  // base when it is a material or a triangle mesh (what a counted reference counts).
  struct Entry {
    void* object;
    SharedObject* shared;
    u32 typeCode;
    u32 reserved;
  };
  // A reference to an object not registered yet: the slot it fills.
  struct Fixup {
    void* slot;  // address of a pointer
    u32 index;
    u16 typeCode;
    u8 counted;
    u8 reserved;
  };

  // Opens the reader over size bytes at data (the bytes stay the caller's).
  ChunkReader(const void* data, u32 size);
  // Closes the reader when it is open, then frees its two arrays.
  ~ChunkReader();
  ChunkReader(const ChunkReader&) = delete;
  ChunkReader& operator=(const ChunkReader&) = delete;

  // Appends the object to the object table; its index is its position. A table that
  // cannot grow sets the failed flag.
  void Register(void* object, u16 typeCode, SharedObject* shared = nullptr);

  // Looks for the chunk with the key among the next count chunks from the next-chunk
  // position. Found with at least minimum payload bytes: the cursor moves to its payload,
  // the next search starts after it, true. Not found: false, failed only when required,
  // positions unchanged. Bad framing or a short payload: failed, false.
  bool FindChunk(u16 key, u32 minimum, u32 count, bool required);
  // The same for a string chunk (text, one NUL, nothing after it); the cursor points to
  // the text.
  bool FindStringChunk(u16 key, u32 count, bool required);

  // Reads a reference at the cursor into *slot. False, failed untouched, for a wrong tag
  // or type code (the slot is left alone) or a reference that does not fit the payload
  // (that one sets failed). The null index clears the slot; an index past the table is
  // kept as a fix-up.
  template <class T>
  bool ReadReference(T** slot, u16 typeCode) {
    return ReadReferenceInto(slot, typeCode, false);
  }
  // The same, counting one more hold on the object when it is stored; no null index.
  template <class T>
  bool ReadCountedReference(T** slot, u16 typeCode) {
    return ReadReferenceInto(slot, typeCode, true);
  }

  // Reads a reference that must name an object already in the table, with the type
  // code: its entry, or null (nothing kept for later) for anything else. With isNull
  // given, *isNull tells whether the reference held the null index with the right tag.
  const Entry* ReadKnownReference(u16 typeCode, bool* isNull = nullptr);

  // The body pair and ring links of a listed pair (a contact pair or a joint): chunk
  // 0x2C02 holds the two body references (the ids are taken from the bodies), chunk
  // 0x2C03 four references of the link type, in the order nextFirst, nextSecond,
  // previousFirst, previousSecond. A chunk that is missing keeps what it would have
  // set; required makes that a failure.
  template <class Pair>
  void ReadPairLinks(Pair* pair, u16 linkType, bool required) {
    if (FindChunk(0x2C02, 8, 3, required)) {
      ReadReference(&pair->key.first, TypeCode::kBody);
      ReadReference(&pair->key.second, TypeCode::kBody);
      pair->key.firstId = pair->key.first && pair->key.first->state ? pair->key.first->state->id : 0;
      pair->key.secondId = pair->key.second && pair->key.second->state ? pair->key.second->state->id : 0;
    }
    if (FindChunk(0x2C03, 16, 3, required)) {
      ReadReference(&pair->nextFirst, linkType);
      ReadReference(&pair->nextSecond, linkType);
      ReadReference(&pair->previousFirst, linkType);
      ReadReference(&pair->previousSecond, linkType);
    }
  }

  // Fills every fix-up whose object is now in the table with a matching type code;
  // the others leave their slot null and stay. True when none stayed.
  bool ResolveFixups();
  // Resolves the fix-ups once more (result ignored), forgets the stream and empties
  // both arrays (their storage is kept).
  void Close();

  // Payload values at the cursor, each advancing it. A value that does not fit in the
  // rest of the payload sets failed and answers 0 without moving.
  u8 ReadU8() { return ReadValue<u8>(); }
  u16 ReadU16() { return ReadValue<u16>(); }
  u32 ReadU32() { return ReadValue<u32>(); }
  s32 ReadS32() { return ReadValue<s32>(); }
  f32 ReadF32() { return ReadValue<f32>(); }
  template <class T>
  T ReadValue() {
    T value{};
    ReadBytes(&value, sizeof(value));
    return value;
  }
  // n bytes; false (failed set, nothing copied) when they do not fit.
  bool ReadBytes(void* out, u32 n);
  // Skips n bytes; the same rule.
  bool Skip(u32 n);
  // Bytes between the cursor and the end of the found chunk's payload.
  u32 PayloadLeft() const { return static_cast<u32>(payloadEnd - cursor); }
  // Whether count elements of elementBytes each fit in the rest of the payload,
  // computed in 64 bits; sets failed when they do not.
  bool CountFits(u64 count, u64 elementBytes);
  // Refuses what is being read: sets failed and keeps reason (a lasting text) as the
  // reader's failure reason unless an earlier refusal gave one.
  void Refuse(const char* reason) {
    failed = 1;
    if (!failureReason) failureReason = reason;
  }

  const unsigned char* data;
  u32 size;
  const unsigned char* cursor;
  const unsigned char* nextChunk;
  u8 failed = 0;
  // What the first refusal that named a reason gave (null for none): for the loader to
  // report.
  const char* failureReason = nullptr;
  Array<Entry, u32> objects;
  Array<Fixup, u32> fixups;
  // The end of the payload of the chunk the last search found (the cursor when none).
  const unsigned char* payloadEnd;

 private:
  bool ReadReferenceInto(void* slot, u16 typeCode, bool counted);
  // Walks the chunks from nextChunk; the chunk with the key, or null (failed set on bad
  // framing, *badFraming true then).
  const unsigned char* Search(u16 key, u32 count, bool* badFraming);
};

}  // namespace Motion
