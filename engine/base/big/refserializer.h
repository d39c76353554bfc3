// Reading a stored reference to another resource: the 32-bit key goes into a reference
// record {key, state, object}; the loader that reads it requests the resource itself
// (ReadRefAndRequest does both in the order every loader follows).
#pragma once

#include "engine/base/loa/interface.h"
#include "keel/core/types.h"

class DataFileHeader;
class StreamReader;
struct ResourceRef;

// The key of no resource: a reference that holds it refers to nothing and it is never requested.
constexpr u32 NullResourceKey = 0;
// The key textures, curves and post-process settings use for "no resource"; never requested either.
constexpr u32 InvalidResourceKey = 0x00010000;

namespace big {

// Reference record states: before the read, and after it (key read, object not resolved).
constexpr u32 kRefStateUnread = 0x10000001;
constexpr u32 kRefStateRead = 0x10000000;

// The pair a loader builds for each reference it reads: the file header of the resource
// being loaded (not consulted) and the record to fill.
struct RefSerializer {
  DataFileHeader* header;
  ResourceRef* ref;
};

// The record's object becomes null and its state 0x10000000 (key read, not resolved);
// the key is read in the reader's byte order. A null record skips the 4 bytes. The label
// names the field. The bytes read.
u32 ReadRef(StreamReader& reader, const RefSerializer& serializer, const char* label);

// The loaders' pattern around ReadRef: the record starts as {null key, 0x10000001, null}, the
// key is read, and a key other than NullResourceKey and InvalidResourceKey is requested from
// the published loading service into slot with the loader callback (user value 0, flag 1).
// Any other key requests nothing and leaves the slot as the caller set it. The bytes read.
u32 ReadRefAndRequest(StreamReader& reader, DataFileHeader* header, ResourceRef& ref, u32* slot,
                      loa::Loader loader, const char* label);

}  // namespace big
