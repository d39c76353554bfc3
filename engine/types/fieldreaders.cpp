/*
 * Turns stream bytes into small engine records and manages the life of state-tree resources. The
 * event-track loader and the state-tree factory are file-wide state that has to be set before the
 * first load that needs them. A state-tree file passes through its header, which settles the byte
 * order, then its type word, then the factory's create and read. The finished record leaves
 * through ReleaseLoadedRecord, which shares FreeOwned with the loader's failure path.
 */
#include "engine/types/fieldreaders.h"

#include <cstring>
#include <new>

#include "engine/base/big/interface.h"
#include "engine/base/memory/allocator.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/refusedfile.h"
#include "engine/base/stream/streamreader.h"

namespace {

loa::Loader s_EventTrackLoader = nullptr;
StateTreeFactory s_StateTreeFactory;

// The data-file header's short 0 of a big-endian file.
constexpr u16 kStateTreeBigEndian = 1;

// The stream is deleted here only when there is no file service or the service answers false to
// ReleaseFile. A null stream is accepted, so the failed-open path can call this too.
void CloseStateTreeFile(DataStream* stream) {
  big::Interface* files = big::GetInterface();
  if (stream && (!files || !files->ReleaseFile(stream))) delete stream;
}

}  // namespace

u32 ReadU16Field(StreamReader& reader, u16* out) { return reader.ReadU16(out); }

void* ZeroFirstWord(void* record) {
  const u32 zero = 0;
  std::memcpy(record, &zero, sizeof(zero));
  return record;
}

void SetEventTrackLoader(loa::Loader loader) { s_EventTrackLoader = loader; }
loa::Loader GetEventTrackLoader() { return s_EventTrackLoader; }

bool ReadKeyAndValue(u32 record[2], StreamReader& reader) {
  u32 key = 0, value = 0;
  if (reader.ReadU32(&key) != 4) return false;
  if (loa::Interface* loading = loa::GetInterface()) loading->Request(key, &record[0], s_EventTrackLoader, 0, 1);
  // The value goes through a local, so word 1 changes only once all four bytes have arrived.
  if (reader.ReadU32(&value) != 4) return false;
  record[1] = value;
  return true;
}

void SetStateTreeFactory(const StateTreeFactory& factory) { s_StateTreeFactory = factory; }
const StateTreeFactory& GetStateTreeFactory() { return s_StateTreeFactory; }

void* LoadStateTreeResource(loa::RequestSlot* slot) {
  big::Interface* files = big::GetInterface();
  DataStream* stream = nullptr;
  if (!slot || !files || !files->OpenFile(slot->key, &stream, 0) || !stream) {
    CloseStateTreeFile(stream);
    return nullptr;
  }
  StreamReader reader(stream, false);
  DataFileHeader header;
  StateTreeRecord* record = nullptr;
  u32 type = 0;
  if (header.Read(reader) != DataFileHeader::kSize) {
    SayRefusedFile("state-tree resource", slot->key, "it ends inside its data-file header");
  } else {
    // Only the header tells the byte order, so the reader is set up a second time on the same
    // stream before the type word is read.
    reader.Init(stream, header.Short0() == kStateTreeBigEndian);
    if (reader.ReadU32(&type) != 4) SayRefusedFile("state-tree resource", slot->key, "it ends before its kind");
    else if (s_StateTreeFactory.create && s_StateTreeFactory.read) record = new (std::nothrow) StateTreeRecord{type, nullptr};
  }
  if (record) {
    // The object is stored in the record before read runs, so FreeOwned can release an object
    // whose read stopped halfway.
    record->object = s_StateTreeFactory.create(type);
    if (!record->object || !s_StateTreeFactory.read(record->object, reader, header)) {
      SayRefusedFile("state-tree resource", slot->key,
                     record->object ? "its data is damaged or beyond its size" : "it is of a kind nothing makes");
      FreeOwned(record);
      delete record;
      record = nullptr;
    }
  }
  // Header and stream stay alive up to this point because the factory's read uses both. Success
  // and refusal both pass through here.
  header.FreeRefTable();
  CloseStateTreeFile(stream);
  return record;
}

void FreeOwned(StateTreeRecord* record) {
  if (!record || !record->object) return;
  if (s_StateTreeFactory.release) s_StateTreeFactory.release(record->object);
  record->object = nullptr;
}

void ReleaseLoadedRecord(StateTreeRecord* record) {
  if (!record) return;
  loa::Interface* loading = loa::GetInterface();
  // A false answer means other users remain, so the record must stay whole. With no loading
  // service the call counts as the last use.
  if (loading && !loading->Release(record)) return;
  FreeOwned(record);
  delete record;
}

// The sum is the only sign of a short stream, so callers must compare it: a full header is 2 + 2 +
// 1 + 1 = 6 bytes, or 8 for version 0.
u32 ReadNodeHeader(NodeHeader* header, StreamReader& reader, u32 version) {
  u32 read = reader.ReadU16(&header->first);
  read += reader.ReadU16(&header->second);
  read += reader.Read(&header->byte, 1);
  read += reader.Read(&header->flags, 1);
  if (version == 0) read += reader.Skip(2);
  // The mask 0xF9 keeps all bits but 0x02 and 0x04, so stored flags of 0x07 become 0x01.
  if (version <= 58) header->flags &= 0xF9;
  return read;
}
