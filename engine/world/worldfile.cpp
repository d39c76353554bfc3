// World files: the World record a world file gives, its sector table and sector
// ownership, and the requests for its world-level modifiers and objects.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <new>

#include "contrib/rx3/sources/rx3_renderparams.h"
#include "engine/base/big/interface.h"
#include "engine/base/big/refserializer.h"
#include "engine/base/services/qexusermanager.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/refusedfile.h"
#include "engine/world/enginetypetable.h"
#include "engine/world/gameobject.h"
#include "engine/world/modifier.h"
#include "engine/world/world.h"
#include "engine/world/worldfilecursor.h"
#include "engine/world/worldfiles.h"
#include "engine/world/worldformat.h"
#include "engine/world/worldmanager.h"
#include "keel/core/debugoutput.h"
#include "keel/memory/ref32.h"

namespace worldfile {

// Turns a world file into a World and requests the modifiers and objects it names. LoadWorldFile
// drives the work: it opens the file, has the payload read through a bounded Cursor, sizes the
// world's pointer slots and then issues the load requests. The Cursor keeps its first failure, so
// the readers run several reads and test once before trusting a count or index. The loading offset
// must be in the World before its sector table is read, and the slot arrays must have their final
// size before requests receive addresses inside them. The World methods also publish sector
// ownership to the WorldManager and move loaded references into object slots.
void Refuse(const char* what, u32 key, const char* why) { SayRefusedFile(what, key, why); }

u32 RefusedCount() { return RefusedFileCount(); }
u32 LastRefusedKey() { return LastRefusedFileKey(); }

// The big-file service gets the first chance to take the stream back; it is deleted here only when
// there is no service or ReleaseFile declines it. A null stream is ignored, so failure paths can
// call this without a test.
void CloseFile(DataStream* stream) {
  big::Interface* files = big::GetInterface();
  if (stream && (!files || !files->ReleaseFile(stream))) delete stream;
}

DataStream* OpenFile(u32 key, StreamReader& reader, DataFileHeader& header, const char* what) {
  big::Interface* files = big::GetInterface();
  DataStream* stream = nullptr;
  // A zero key fails before the service is asked. CloseFile still runs on this path because
  // OpenFile may have set the stream and reported failure.
  if (!key || !files || !files->OpenFile(key, &stream, 0) || !stream) {
    CloseFile(stream);
    return nullptr;
  }
  // The header is read without swapping because its own short 0 decides the byte order; the reader
  // is then set up again with the swap flag for the payload.
  reader.Init(stream, false);
  if (header.Read(reader) != DataFileHeader::kSize) {
    // A file that is there but holds no whole header is damaged, and said so.
    const u32 size = stream->GetSize();
    char why[96];
    if (size == 0)
      std::snprintf(why, sizeof(why), "it is empty");
    else
      std::snprintf(why, sizeof(why), "its %u bytes hold no whole data-file header", size);
    SayRefusedFile(what ? what : "data file", key, why);
    CloseFile(stream);
    return nullptr;
  }
  reader.Init(stream, header.Short0() == kBigEndianMark);
  return stream;
}

}  // namespace worldfile

namespace {

using worldfile::Cursor;

// Reads the counted list into a 64-entry list, zero-filling the rest.
bool ReadSectorList(Cursor& in, u32* list, const char* label) {
  const u32 count = in.U32();
  if (!in.Ok()) return false;
  // The limit is tested before a word is stored, since list has room for kSectorListSize entries.
  // A count of 3 reads three words and zeroes entries 3 to 63; a count of 65 fails with the list
  // untouched.
  if (count > worldfile::kSectorListSize || !in.Fits(count, 4)) return in.Fail();
  in.Words(list, count, label);
  for (u32 i = count; i < worldfile::kSectorListSize; ++i) list[i] = 0;
  return in.Ok();
}

// s.extraKind must already be set, because it decides whether words follow in the stream. The two
// switches let older table versions leave words out: with a switch off, nothing is consumed
// whatever extraKind says.
void ReadExtraWords(Cursor& in, SectorRecord& s, bool three, bool fourth) {
  if (three && s.extraKind == worldfile::kExtraThree)
    for (u32 i = 0; i < 3; ++i) s.extra[i] = in.U32();
  if (fourth && s.extraKind == worldfile::kExtraFourth) s.extra[3] = in.U32();
}

// Consumes 40 bytes: three 12-byte vectors and 4 bytes that are passed over. An oriented box's
// matrix follows and is read by the caller.
void ReadBox(Cursor& in, SectorRecord& s) {
  s.bounds.box.minimum = in.Vec3("_data.t_Min");
  s.bounds.box.maximum = in.Vec3("_data.t_Max");
  s.bounds.box.centre = in.Vec3("_data.t_Center");
  in.Skip(4);
}

// The offset moves just the vertices; the raw block and the three words are kept as stored.
void ReadPortal(Cursor& in, PortalRecord& p, const mth::Vector3& offset) {
  in.Bytes(p.raw, worldfile::kPortalRawSize);
  p.words[0] = in.U32();
  p.words[1] = in.U32();
  p.last = in.U32();
  for (mth::Vector3& v : p.vertices) v = in.Vec3("mpt_Portals[j].at_Vertex[k]") + offset;
}

// The smallest stored sector of a numbered table: number, name, flags, three bytes,
// scalar, two list counts and the smallest bounds (eight points or a box and 4 bytes).
constexpr u32 kMinNumberedSector = 2 + 64 + 4 + 3 + 4 + 4 + 4 + 40;
// The raw block, three words (12 bytes) and four 12-byte vertices, 124 bytes in all. It is used to
// test a portal count against the remaining data before any portal is read.
constexpr u32 kPortalSize = 64 + 12 + 48;

// Each stored sector carries its own index into world.sectors, so the table may be sparse and in
// any order; a repeated number overwrites the earlier record. Positions are shifted by the world's
// loading offset as they are read.
bool ReadNumberedTable(World& world, Cursor& in) {
  const mth::Vector3 d = world.loadingOffset;
  const u32 n = in.U32();
  if (!in.Ok()) return false;
  // The smallest record is 125 bytes, so with 1000 bytes left a count of 9 is refused before
  // sectors are created. Larger records are still caught by the later reads.
  if (!in.Fits(n, kMinNumberedSector)) return in.Fail();
  if (n && !world.CreateSectors()) return in.Fail();
  for (u32 k = 0; k < n && in.Ok(); ++k) {
    const u16 number = in.U16();
    // The number indexes world.sectors directly, so it is checked before the record is touched. Ok
    // is tested too, because a failed read returns 0, which would pass as a valid sector.
    if (!in.Ok() || number >= worldfile::kSectorCount) return in.Fail();
    SectorRecord& s = world.sectors[number];
    in.Bytes(s.name, worldfile::kSectorNameSize);
    s.flags = in.U32();
    s.auxByte = in.U8();
    s.extraKind = in.U8();
    s.boundsKind = in.U8();
    s.scalar = in.F32();
    ReadExtraWords(in, s, true, true);
    if (!ReadSectorList(in, s.listA, "listA") || !ReadSectorList(in, s.listB, "listB")) return false;
    switch (s.boundsKind) {
      case worldfile::kBoundsBox:
      case worldfile::kBoundsOrientedBox:
        ReadBox(in, s);
        // Minimum and maximum are relative to the centre (kind 0) or to the matrix (kind 2):
        // only the centre or the matrix translation moves.
        if (s.boundsKind == worldfile::kBoundsOrientedBox) {
          in.Mat44(&s.bounds.box.orientedBox, "pt_Sec->getOOBox().at_Matrix");
          // Row 3 of the matrix holds the translation; the rotation rows stay as they are.
          for (int c = 0; c < 3; ++c) s.bounds.box.orientedBox.m[3][c] += (&d.x)[c];
        } else {
          s.bounds.box.centre = s.bounds.box.centre + d;
        }
        break;
      case worldfile::kBoundsPoints:
        for (mth::Vector3& p : s.bounds.points) p = in.Vec3("point") + d;
        break;
      default:
        // The size of an unknown layout can't be known, so the following sectors could not be
        // found; the whole table is refused.
        return in.Fail();  // a layout this reader does not know
    }
  }
  const u32 portals = in.U32();
  if (!in.Ok()) return false;
  if (portals > worldfile::kPortalCount || !in.Fits(portals, kPortalSize)) return in.Fail();
  world.portalCount = portals;
  if (!portals) return true;
  // The array is allocated at full capacity and reused if present, so a later read never needs to
  // grow it. portalCount says how many entries are valid.
  if (!world.portals) world.portals = new (std::nothrow) PortalRecord[worldfile::kPortalCount]();
  if (!world.portals) return in.Fail();
  for (u32 j = 0; j < portals && in.Ok(); ++j) ReadPortal(in, world.portals[j], d);
  return in.Ok();
}

// Here a sector's index is its position in the table, and the version decides which fields exist:
// version 7 adds two bytes, 8 the bounds kind, 9 and 10 the extra words, 11 the scalar. A wrong
// version test shifts every later field. Positions are kept as stored, without the loading offset.
bool ReadOrderedTable(World& world, Cursor& in, u32 version) {
  if (!world.CreateSectors()) return in.Fail();
  if (!world.portals) world.portals = new (std::nothrow) PortalRecord[worldfile::kPortalCount]();
  if (!world.portals) return in.Fail();
  if (version == 3) in.Skip(4);
  u32 n = in.U32();
  if (n > worldfile::kSectorCount) n = worldfile::kSectorCount;
  const mth::Vector3 none = {0.0f, 0.0f, 0.0f};
  for (u32 k = 0; k < n && in.Ok(); ++k) {
    SectorRecord& s = world.sectors[k];
    in.Bytes(s.name, worldfile::kSectorNameSize);
    s.flags = in.U32();
    if (version >= 7) {
      s.auxByte = in.U8();
      s.extraKind = in.U8();
    }
    if (version >= 8) s.boundsKind = in.U8();
    s.scalar = version >= 11 ? in.F32() : worldfile::kDefaultSectorScalar;
    ReadExtraWords(in, s, version >= 9, version >= 10);
    if (!ReadSectorList(in, s.listA, "listA") || !ReadSectorList(in, s.listB, "listB")) return false;
    // Version 1 has 4 bytes to pass over here and later versions have 8.
    if (version > 1) in.Skip(4);
    in.Skip(4);
    if (version > 4) {
      // Versions 5 to 7 store no bounds kind, so they are read as plain boxes. From version 8 on,
      // any kind other than points is also read as a box, with a matrix added for the oriented
      // kind.
      if (version >= 8 && s.boundsKind == worldfile::kBoundsPoints) {
        for (mth::Vector3& p : s.bounds.points) p = in.Vec3("point");
      } else {
        ReadBox(in, s);
        if (version >= 8 && s.boundsKind == worldfile::kBoundsOrientedBox)
          in.Mat44(&s.bounds.box.orientedBox, "pt_Sec->getOOBox().at_Matrix");
      }
    }
    if (version > 5) {
      // Each sector's portals replace the previous sector's.
      const u32 portals = in.U32();
      if (!in.Ok()) return false;
      if (portals > worldfile::kPortalCount || !in.Fits(portals, kPortalSize)) return in.Fail();
      world.portalCount = portals;
      for (u32 j = 0; j < portals && in.Ok(); ++j) ReadPortal(in, world.portals[j], none);
    }
  }
  return in.Ok();
}

// The context word is a 32-bit reference to the caller's vector, which is copied, so the world
// keeps no pointer to it.
mth::Vector3 OffsetOf(u32 context) {
  const auto* offset = static_cast<const mth::Vector3*>(Keel::FromRef32(context));
  return offset ? *offset : mth::Vector3{0.0f, 0.0f, 0.0f};
}

// The sub-version records and everything after the render settings up to the modifier
// list key; S is the sub-version.
bool SkipSubVersionRecords(Cursor& in, u32 subVersion) {
  // Sub-version 0 stores nothing here. Sub-version 1 is a count and fixed-size records; from 2 on
  // there is a leading word, then a count of records that each hold their own block count, so they
  // have to be walked one by one.
  if (subVersion == 0) return true;
  if (subVersion >= 2) in.U32();
  const u32 count = in.U32();
  if (!in.Ok()) return false;
  if (subVersion == 1) {
    if (!in.Fits(count, worldfile::kSubVersion1RecordSize)) return in.Fail();
    // Fits has compared the product in 64 bits with the bytes left, so this 32-bit product can't
    // wrap.
    return in.Skip(count * worldfile::kSubVersion1RecordSize);
  }
  if (!in.Fits(count, 4 + worldfile::kSubVersion2RecordTail)) return in.Fail();
  for (u32 i = 0; i < count && in.Ok(); ++i) {
    const u32 blocks = in.U32();
    if (!in.Ok() || !in.Fits(blocks, worldfile::kSubVersion2BlockSize)) return in.Fail();
    in.Skip(blocks * worldfile::kSubVersion2BlockSize + worldfile::kSubVersion2RecordTail);
  }
  return in.Ok();
}

// Steps 1 to 7 of the payload; the modifier-list key through listKey.
bool ReadWorldPayload(World& world, Cursor& in, DataFileHeader& header, u32* listKey, const char** why) {
  const u32 version = header.Version();
  u32 subVersion = 2;
  if (version <= 1) {
    subVersion = 0;
    // Versions 0 and 1 always give up this word. If it is the magic, a sub-version and a 4-byte
    // reference follow; otherwise the word is dropped and the sub-version stays 0. Version 2 and
    // later store none of this and count as sub-version 2.
    if (in.U32() == worldfile::kSubVersionMagic) {
      subVersion = in.U32();
      ResourceRef unused = {0, 0, 0};
      if (in.Ok() && (in.Remaining() < 4 || big::ReadRef(in.Reader(), {&header, &unused},
                                                           "big::RefSerializer(&fileHeader, tmpRef)") != 4))
        in.Fail();
    }
  }
  // The views go into local copies first, so a file that ends among them changes neither the world
  // nor the running views.
  WorldView views[worldfile::kWorldViewCount];
  for (WorldView& v : views)
    if (in.Ok() && !v.Read(in.Reader())) in.Fail();
  // The views read through the reader itself, outside the cursor's bounds, so Check has to catch a
  // read that ran past the payload.
  if (!in.Check()) return false;
  if (version >= 2) {
    for (u32 i = 0; i < worldfile::kWorldViewCount; ++i) world.views[i] = views[i];
  } else {
    // Old files set the running views, and only when the world is read synchronously.
    if (WorldManager::Get().GetLoadState() == 0) {
      for (u32 i = 0; i < worldfile::kWorldViewCount; ++i) {
        WorldView* target = WorldManager::Get().GetView(i);
        target->camera.SetMatrix(views[i].camera.GetMatrix());
        // The clamped value is stored first and then handed to the camera, so the view and its
        // camera agree.
        target->fieldOfView = WorldView::ClampFieldOfView(views[i].fieldOfView);
        target->camera.SetFieldOfView(target->fieldOfView);
      }
    }
  }
  u32 settingsVersion = 0;
  world.renderParams->Load(in.Reader(), &settingsVersion);
  if (!in.Check()) {
    *why = "damaged render settings";
    return in.Fail();
  }
  // The version reported by the render settings tells whether a sector table follows; at 0 the
  // next bytes already belong to the sub-version records. The table is read with a cursor bounded
  // by the stream, so Check then applies the payload's end.
  if (settingsVersion != 0 && (!world.ReadSectorTable(in.Reader()) || !in.Check())) {
    *why = "bad sector table";
    return in.Fail();
  }
  if (!SkipSubVersionRecords(in, subVersion)) return false;
  *listKey = in.U32();
  in.Skip(worldfile::kAfterModifierListSkip);
  const u32 extra = in.U16();
  // The stored number is one less than the records present: 0 still means one record and 4 means
  // five.
  if (!in.Ok() || !in.Fits(u64(extra) + 1, worldfile::kExtraRecordSize)) return in.Fail();
  in.Skip((extra + 1) * worldfile::kExtraRecordSize);
  if (version >= worldfile::kTailVersion) in.Skip(worldfile::kVersion3Tail);
  return in.Ok();
}

// The reference table of the world-level modifier list (empty without the file).
bool ReadModifierList(u32 key, DataFileHeader& list) {
  StreamReader reader;
  // The stream can be closed at once because only the references held by the header are used
  // afterwards. An unopened list returns false, which the caller treats as no modifiers rather
  // than as a failed world.
  DataStream* stream = worldfile::OpenFile(key, reader, list);
  worldfile::CloseFile(stream);
  return stream != nullptr;
}

}  // namespace

// --- World -------------------------------------------------------------------------------

bool World::ReadSectorTable(StreamReader& reader) {
  // An end of 0 bounds this cursor by the stream's size. Its failure isn't seen by the caller's
  // cursor, so the return value has to carry it.
  Cursor in(reader, 0);
  const u32 version = in.U32();
  if (!in.Ok()) return false;
  const bool ok = version >= worldfile::kNumberedSectorsVersion ? ReadNumberedTable(*this, in)
                                                                  : ReadOrderedTable(*this, in, version);
  if (!ok) worldfile::Refuse("sector table of world", key, "counts or numbers out of range, or data ends early");
  return ok;
}

// Where two worlds own the same sector number, the last one to claim it holds the entry.
void World::ClaimSectors() {
  WorldManager& manager = WorldManager::Get();
  if (sectors) {
    for (u32 i = 0; i < kSectorCount; ++i)
      if (sectors[i].flags & SectorRecord::kFlagOwned) manager.sectorTable[i] = this;
  }
  // Entry 0 is cleared after the loop, so it ends up without a world even if this world's sector 0
  // has the owned flag.
  manager.sectorTable[0] = nullptr;
  manager.sectorTableChanged = 1;
}

// An entry is cleared only while it still points to this world, so a world that claimed the sector
// later keeps it.
void World::ReleaseSectors() {
  WorldManager& manager = WorldManager::Get();
  if (sectors) {
    for (u32 i = 0; i < kSectorCount; ++i)
      if ((sectors[i].flags & SectorRecord::kFlagOwned) && manager.sectorTable[i] == this)
        manager.sectorTable[i] = nullptr;
  }
  manager.sectorTableChanged = 1;
}

// objects and objectRefs are parallel: index i in both is the same object, which
// ResolveLoadedSlots and StoreLoadedObject depend on. Both are freed first, so addresses taken
// from them earlier are no longer valid.
bool World::SizeObjectSlots(u32 count) {
  objects.Free();
  objectRefs.Free();
  if (!objects.Init(sizeof(GameObject*), count, true) || !objectRefs.Init(sizeof(u32), count, true)) return false;
  const GameObject* none = nullptr;
  const u32 zero = 0;
  for (u32 i = 0; i < count; ++i) {
    objects.Append(&none);
    objectRefs.Append(&zero);
  }
  return true;
}

void World::ResolveLoadedSlots() {
  for (u32 i = 0; i < objectRefs.Count() && i < objects.Count(); ++i) {
    auto** slot = static_cast<GameObject**>(objects.At(i));
    const u32 ref = *static_cast<const u32*>(objectRefs.At(i));
    // A slot that is already filled is left alone, and a zero reference means nothing has arrived
    // yet, so this can be called repeatedly.
    if (!*slot && ref) *slot = static_cast<GameObject*>(Keel::FromRef32(ref));
  }
}

// The position of word inside objectRefs gives the object's index: first + 5 stores into objects
// slot 5. A word outside the array, or null, is ignored.
void World::StoreLoadedObject(const u32* word, GameObject* object) {
  if (!word || !objectRefs.Count()) return;
  const auto* first = static_cast<const u32*>(objectRefs.Data());
  if (word < first || word >= first + objectRefs.Count() || word - first >= objects.Count()) return;
  *static_cast<GameObject**>(objects.At(static_cast<u32>(word - first))) = object;
}

// --- The world file ------------------------------------------------------------------------

bool ReadWorldFile(World* world, StreamReader& reader, DataFileHeader& header, u32* modifierListKey) {
  // The payload ends its stored size after the header, counted from the header's position in the
  // stream, so the reads stop there even when the stream goes on.
  Cursor in(reader, header.Position() + DataFileHeader::kSize + header.PayloadSize());
  const char* why = "counts beyond the data, or data ends early";
  u32 listKey = 0;
  if (!ReadWorldPayload(*world, in, header, &listKey, &why)) {
    worldfile::Refuse("world", world->key, why);
    return false;
  }
  if (modifierListKey) *modifierListKey = listKey;
  return true;
}

void* LoadWorldFile(loa::RequestSlot* slot) {
  StreamReader reader;
  DataFileHeader header(false);
  DataStream* stream = slot ? worldfile::OpenFile(slot->key, reader, header) : nullptr;
  if (!stream) return nullptr;
  World* world = new (std::nothrow) World;
  if (!world) {
    worldfile::CloseFile(stream);
    return nullptr;
  }
  world->key = slot->key;  // named in messages; cleared again when the read fails
  // Set before the read because ReadNumberedTable adds it to sector and portal positions while
  // reading.
  world->loadingOffset = OffsetOf(slot->userValue);
  u32 listKey = 0;
  const bool read = ReadWorldFile(world, reader, header, &listKey);
  worldfile::CloseFile(stream);
  if (!read) {
    delete world;
    return nullptr;
  }

  DataFileHeader list(false);
  const u32 modifierCount = ReadModifierList(listKey, list) ? list.RefCount() : 0;
  u32 objectCount = 0;
  // This test must match the one in the request loop, which takes one slot per reference that is
  // not skipped. With five references and the third skipped, there are four slots and the fourth
  // reference uses slot 2.
  for (u32 i = 0; i < header.RefCount(); ++i)
    if (!(header.Refs()[i].state & worldfile::kRefSkipped)) ++objectCount;
  world->worldModifiers.Free();
  bool sized = world->worldModifiers.Init(sizeof(Modifier*), modifierCount, true);
  const Modifier* none = nullptr;
  for (u32 i = 0; sized && i < modifierCount; ++i) sized = world->worldModifiers.Append(&none) >= 0;
  // This is the last failure that deletes the world. No request has been made yet, so none can
  // hold an address inside it.
  if (!sized || !world->SizeObjectSlots(objectCount)) {
    delete world;
    return nullptr;
  }

  auto* users = static_cast<QexUserManagerImplementation*>(QexUserManager::Get());
  for (u32 i = 0; i < modifierCount; ++i) {
    ResourceRef& ref = list.Refs()[i];
    // The notification gets the reference by non-const pointer and comes before its object and key
    // are used, so any change to it takes effect below.
    if (users) users->NotifyWorldObjectRead(&ref);
    Modifier* prototype = EngineTypeTable::GetPrototype(ref.object & worldfile::kRefTypeMask);
    // A type without a prototype is passed over and its slot stays null, so users of
    // worldModifiers must expect null entries.
    if (prototype)
      prototype->RequestLoad(nullptr, ref.key, static_cast<void**>(world->worldModifiers.At(i)),
                             reinterpret_cast<void*>(static_cast<uintptr_t>(slot->key)));
  }
  loa::Interface* loader = loa::GetInterface();
  u32 next = 0;
  for (u32 i = 0; i < header.RefCount(); ++i) {
    const ResourceRef& ref = header.Refs()[i];
    if (ref.state & worldfile::kRefSkipped) continue;
    // The loader is given the address of this staging word, so objectRefs must not be resized
    // while requests are outstanding. The world goes along as the context, which LoadObjectFile
    // needs.
    u32* word = static_cast<u32*>(world->objectRefs.At(next++));
    if (loader) loader->Request(ref.key, word, &LoadObjectFile, Keel::ToRef32(world), 0);
  }
  return world;
}
