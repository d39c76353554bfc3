// Reading a stored reference to another resource: the 32-bit key goes into a reference
// record {key, state, object}; the loader that reads it requests the resource itself.
#pragma once

#include "keel/core/types.h"

class DataFileHeader;
class StreamReader;
struct ResourceRef;

namespace big {

// The pair a loader builds for each reference it reads: the file header of the resource
// being loaded (not consulted) and the record to fill.
struct RefSerializer {
  DataFileHeader* header;
  ResourceRef* ref;
};

// The record's object becomes null and its state 0x10000000 (key read, not resolved);
// the key is read in the reader's byte order. The label names the field. The bytes read.
u32 ReadRef(StreamReader& reader, const RefSerializer& serializer, const char* label);

}  // namespace big
