// Field readers and release helpers shared by the engine types' loaders and the animation
// state-tree data: a 16-bit field, a record's first word cleared, a resource key requested as
// an event track with a value after it, the state-tree resource loader with its records
// {type, object}, and the header of an animation graph node. Animation owns the state-tree
// objects and the event tracks: it installs the state-tree factory and the event-track loader
// (SetStateTreeFactory, SetEventTrackLoader); until then a state-tree file loads nothing and a
// key is requested with no loader. Main thread or the loading thread, as the loaders run.
#pragma once

#include "engine/base/loa/interface.h"
#include "keel/core/types.h"

class DataFileHeader;
class StreamReader;

// Reads two bytes, swapped when the reader swaps. The stream's count (2 when read).
u32 ReadU16Field(StreamReader& reader, u16* out);

// Stores 0 in the record's first 32-bit word and answers the record.
void* ZeroFirstWord(void* record);

// The loader of track sets (type "TRE_"); null until animation installs it.
void SetEventTrackLoader(loa::Loader loader);
loa::Loader GetEventTrackLoader();

// Reads a u32 resource key and requests it with the event-track loader into word 0 of the
// record (the loaded track's 32-bit reference arrives there), then a u32 value into word 1.
// False when the stream ended first (the record's words then unchanged).
bool ReadKeyAndValue(u32 record[2], StreamReader& reader);

// The state-tree factory that animation installs: create makes the object of a stored type
// (null for a type it does not know), read fills it from the stream after the data-file
// header and the type word (false when the data is refused), release frees it.
struct StateTreeFactory {
  void* (*create)(u32 type) = nullptr;
  bool (*read)(void* object, StreamReader& reader, DataFileHeader& header) = nullptr;
  void (*release)(void* object) = nullptr;
};
void SetStateTreeFactory(const StateTreeFactory& factory);
const StateTreeFactory& GetStateTreeFactory();

// A loaded state-tree resource.
struct StateTreeRecord {
  u32 type;
  void* object;
};

// The loader callback of state-tree resources: opens the slot's key through the file service,
// reads the data-file header and a u32 type, makes the object through the factory and lets it
// read itself. Null when the file does not open, is too short, no factory makes the type or the
// object refuses the data (nothing is kept then).
void* LoadStateTreeResource(loa::RequestSlot* slot);
// Drops one use through the loading service; at the last use, frees the record's object and the
// record. Null is ignored.
void ReleaseLoadedRecord(StateTreeRecord* record);
// Frees the record's object through the factory's release when it has one, and clears it.
void FreeOwned(StateTreeRecord* record);

// The header of an animation graph node.
struct NodeHeader {
  u16 first;
  u16 second;
  u8 byte;
  u8 flags;
};
// Reads u16, u16, one byte and the flags byte (u16 values swapped when the reader swaps); version
// 0 skips two more bytes; up to version 58 flag bits 1 and 2 are cleared. The bytes consumed.
u32 ReadNodeHeader(NodeHeader* header, StreamReader& reader, u32 version);
