/*
 * Turns a data-file stream into a GmatLibrary and answers lookups by id from it. A load goes from
 * the big-file service through the header check to the record reader, which gives each record its
 * own physics material before counting it. The count therefore covers the records that own
 * something, and GmatFree relies on it. One static default record is shared by all libraries and
 * answers the misses of Find. A finished library is dropped through the loading service, or freed
 * directly by a holder whose use is already gone.
 */
#include "engine/types/physics/gmat/gmatlibrary.h"

#include <new>

#include "engine/base/big/interface.h"
#include "engine/base/loa/interface.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/refusedfile.h"
#include "engine/base/stream/streamreader.h"
#include "engine/types/physics/gmat/physicsmaterial.h"
#include "engine/types/physicsinterface.h"

namespace {

// Find hands out this record's address, so SetDefaultMaterial changes its material in place and
// pointers obtained earlier see the new one.
GmatRecord s_GmatDefault = {GmatLibrary::kDefaultId, 0, 0, 0, 0, 0.0f, 0.0f, 0, {}, 1.0f, 0.0f};

// The data-file header's short 0 of a big-endian file.
constexpr u16 kGmatBigEndian = 1;
// What a record takes in the file: id and two factors, the four game words, the physics
// values, a 64-byte name and 8 more bytes; versions 0 and 1 hold 8 + 36 more bytes of
// fields no longer read.
constexpr u32 kGmatRecordBytes = 12 + 16 + 12 + 64 + 8;
// The sums are 112 bytes for version 2 and 156 for versions 0 and 1. They must match what
// ReadGmatRecord reads and skips, or each record is taken for a short one.
constexpr u32 kGmatOldRecordBytes = kGmatRecordBytes + 8 + 36;

// The service is asked to take the stream back first; it is deleted here when there is no service
// or ReleaseFile answers false.
void CloseGmatFile(DataStream* stream) {
  big::Interface* files = big::GetInterface();
  if (stream && (!files || !files->ReleaseFile(stream))) delete stream;
}

// The record's physics material, made through the service; null without one. The flags
// travel through the service's float argument, which keeps only 24 bits: the exact word
// is set afterwards.
physics::Material* GmatMaterial(const GmatRecord& record) {
  physics::Interface* service = physics::g_Interface;
  physics::Material* material = service ? service->CreateMaterial("", record.physicsFriction,
                                                                  record.physicsRestitution,
                                                                  static_cast<f32>(record.physicsFlags))
                                        : nullptr;
  // As an f32, 0x80000001 rounds to 0x80000000, so without this call the low bit would be lost.
  if (material) material->SetFlags(record.physicsFlags);
  return material;
}

// The reference is cleared before the release, so the record never names a material that is gone
// and a second call does nothing. With the service already shut down, the wrapper is released
// directly.
void GmatReleaseMaterial(GmatRecord& record) {
  physics::Material* material = record.physicsMaterial;
  record.physicsMaterial = nullptr;
  if (!material) return;
  if (physics::g_Interface)
    physics::g_Interface->ReleaseMaterial(material);
  else
    physics::ReleaseMaterial(material);
}

void GmatFree(GmatLibrary* library) {
  // Just the counted records are visited. An empty library has null records, which delete[]
  // accepts.
  for (u32 i = 0; i < library->count; ++i) GmatReleaseMaterial(library->records[i]);
  delete[] library->records;
  delete library;
}

// One record in the file's order; false when the stream ends inside it.
bool ReadGmatRecord(StreamReader& reader, u32 version, GmatRecord& r) {
  // The calls run on after a short read; their byte counts are added up and the total is compared
  // once at the end.
  u32 read = reader.ReadU32(&r.id);
  read += reader.ReadF32(&r.tangentialSpeedFactor, "tangential speed factor");
  read += reader.ReadF32(&r.restitution, "restitution");
  if (version <= 1) read += reader.Skip(8);
  read += reader.ReadU32(&r.soundValue);
  read += reader.ReadU32(&r.parameter1);
  read += reader.ReadU32(&r.parameter2);
  read += reader.ReadU32(&r.crossableMask);
  if (version <= 1) {
    read += reader.Skip(8);
    read += reader.ReadF32(&r.physicsFriction, "physics friction");
    read += reader.ReadF32(&r.physicsRestitution, "physics restitution");
    read += reader.Skip(8 + 12);
    read += reader.ReadU32(&r.physicsFlags);
    read += reader.Skip(8);
  } else {
    read += reader.ReadF32(&r.physicsFriction, "physics friction");
    read += reader.ReadF32(&r.physicsRestitution, "physics restitution");
    read += reader.ReadU32(&r.physicsFlags);
  }
  read += reader.Skip(64 + 8);
  // Version 0 has the two factors' bytes but not their meaning: they are read to keep the position
  // right, then replaced with the default record's values.
  if (version == 0) {
    r.tangentialSpeedFactor = 1.0f;
    r.restitution = 0.0f;
  }
  return read == (version <= 1 ? kGmatOldRecordBytes : kGmatRecordBytes);
}

// The records after the header; null when the file is short.
GmatLibrary* ReadGmatRecords(StreamReader& reader, DataStream& stream, u32 version, u32 key) {
  u32 count = 0;
  // Versions 0 and 1 have four more bytes after the count, which must be skipped for the first
  // record to start in the right place.
  if (reader.ReadU32(&count) != 4 || (version <= 1 && reader.Skip(4) != 4)) {
    SayRefusedFile("game material library", key, "it ends before its record count");
    return nullptr;
  }
  const u32 size = stream.GetSize();
  const u32 at = stream.Tell();
  // The comparison keeps the unsigned subtraction from wrapping when the position is at or past
  // the end.
  const u64 left = size > at ? size - at : 0;
  // The product is taken in 64 bits: a count of 0xFFFFFFFF needs 481036337040 bytes. Checking it
  // against the rest of the file before allocating keeps a wrong count from asking for a huge
  // array.
  const u64 needed = static_cast<u64>(count) * (version <= 1 ? kGmatOldRecordBytes : kGmatRecordBytes);
  if (needed > left) {
    SayRefusedFile("game material library", key, "its records run past the end of the file");
    return nullptr;
  }
  auto* library = new (std::nothrow) GmatLibrary;
  if (!library) return nullptr;
  // A count of 0 is a valid file: records stays null and Find answers the default record.
  if (count) {
    library->records = new (std::nothrow) GmatRecord[count]();
    if (!library->records) {
      delete library;
      return nullptr;
    }
  }
  for (u32 i = 0; i < count; ++i) {
    GmatRecord& record = library->records[i];
    if (!ReadGmatRecord(reader, version, record)) {
      GmatFree(library);
      SayRefusedFile("game material library", key, "its records run past the end of the file");
      return nullptr;
    }
    record.physicsMaterial = GmatMaterial(record);
    // The count grows after the record has its material. When record 2 fails to read, count is 2
    // and GmatFree releases the materials of records 0 and 1.
    library->count = i + 1;
  }
  return library;
}

}  // namespace

const GmatRecord& GmatLibrary::DefaultRecord() { return s_GmatDefault; }

void GmatLibrary::SetDefaultMaterial(physics::Material* material) { s_GmatDefault.physicsMaterial = material; }

const GmatRecord* GmatLibrary::Find(const GmatLibrary* library, u32 id) {
  // The default id is answered before the search, so a stored record with that id is never
  // returned.
  if (!library || !library->records || id == kDefaultId) return &s_GmatDefault;
  const GmatRecord* base = library->records;
  u32 n = library->count;
  while (n) {
    if (n == 1) return base->id == id ? base : &s_GmatDefault;
    // The probe is the middle, or the lower of the two middles: index 2 of 5, index 1 of 4. For id
    // 4 among 3, 9 and 0xFFFFFFFF the probe at 1 finds 9, n becomes 1, and the one record left is
    // 3, so the default is returned.
    const u32 probe = (n % 2 == 0) ? n / 2 - 1 : n / 2;
    if (base[probe].id == id) return &base[probe];
    if (base[probe].id > id) {
      n = probe;
    } else {
      base += probe + 1;
      n -= probe + 1;
    }
  }
  return &s_GmatDefault;
}

u32 GmatFileType() {
  // Looked up on the first call and kept for the rest of the run.
  static const u32 kType = ResourceTypeTable::FindTag(ResourceTag("GML_"));
  return kType;
}

GmatLibrary* LoadGmatLibrary(u32 key) {
  big::Interface* files = big::GetInterface();
  DataStream* stream = nullptr;
  if (!files || !files->OpenFile(key, &stream, 0) || !stream) {
    // A failed open may still have set the stream, so it is closed here too.
    CloseGmatFile(stream);
    return nullptr;
  }
  StreamReader reader(stream, false);
  DataFileHeader header(true);
  GmatLibrary* library = nullptr;
  if (header.Read(reader) != DataFileHeader::kSize) {
    SayRefusedFile("game material library", key, "it ends inside its data-file header");
  } else if (const u32 check = header.Check(GmatFileType()); check != DataFileHeader::kValid) {
    SayRefusedFile("game material library", key, RefusedHeaderReason(check));
  } else {
    // The header is read first with the reader's initial setting; its short 0 then gives the byte
    // order for the count and the records.
    reader.Init(stream, header.Short0() == kGmatBigEndian);
    library = ReadGmatRecords(reader, *stream, header.Version(), key);
  }
  // Refused files come through here as well, so the reference table and the stream are given back
  // on each path after the open.
  header.FreeRefTable();
  CloseGmatFile(stream);
  return library;
}

// The slot's key is a u32, so this calls the overload above and not itself.
void* LoadGmatLibrary(loa::RequestSlot* slot) { return slot ? LoadGmatLibrary(slot->key) : nullptr; }

namespace physics {

void ReleaseMaterialLibrary(GmatLibrary* library) {
  if (!library) return;
  loa::Interface* loading = loa::GetInterface();
  // False from the loading service means other uses remain and the library must stay. Without that
  // service the library is freed at once.
  if (loading && !loading->Release(library)) return;
  GmatFree(library);
}

void FreeMaterialLibrary(GmatLibrary* library) {
  if (library) GmatFree(library);
}

}  // namespace physics
