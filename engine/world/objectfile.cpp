// Object files: one game object's flags, ranks, sectors, transform and father link,
// and the requests for its modifiers.
#include <cstdint>
#include <new>

#include "engine/base/memory/allocator.h"
#include "engine/base/stream/datafile.h"
#include "engine/world/enginetypetable.h"
#include "engine/world/gameobject.h"
#include "engine/world/modifier.h"
#include "engine/world/world.h"
#include "engine/world/worldfilecursor.h"
#include "engine/world/worldfiles.h"
#include "engine/world/worldformat.h"
#include "keel/memory/ref32.h"

// Turns a stored object record into a live GameObject. LoadObjectFile opens the file of the slot's
// key, creates the object and gives it its key and world, then hands it to ReadObjectFile. That
// checks the header, lets ReadObjectPayload fill the fields in file order, and asks each
// referenced type's prototype to load a modifier into the object's list. The payload must come
// first, because the references are read from the header only once the fields are known to be
// complete. A failed read deletes the object, so callers get a whole object or null.
static_assert(worldfile::kModifierHeaderMagic == Modifier::kHeaderMagic, "one common-header magic");

namespace {

using worldfile::Cursor;

// The sector exception table: count 16-bit sector numbers.
bool ReadSectorExceptions(GameObject* object, Cursor& in, u32 count) {
  // Tested before the old table is freed, so a count larger than the remaining data leaves the
  // object's present table untouched.
  if (!in.Fits(count, 2)) return in.Fail();
  if (object->sectorExceptions) mem::AllocatorFree(object->sectorExceptions);
  object->sectorExceptions = static_cast<s16*>(mem::AllocatorAlloc(count * sizeof(s16), 4));
  if (!object->sectorExceptions) return in.Fail();
  // The cast loses nothing: the caller reads the count from one byte and does not call for zero,
  // so it lies between 1 and 255.
  object->sectorExceptionCount = static_cast<u8>(count);
  for (u32 i = 0; i < count; ++i) object->sectorExceptions[i] = static_cast<s16>(in.U16());
  return in.Ok();
}

bool ReadObjectPayload(GameObject* object, Cursor& in, u32 version) {
  // Below 10 the header's version is replaced by one stored in the payload. With header version 9
  // and a first word of 11, the rest is read as version 11 and no key word is consumed; a first
  // word of 8 consumes one more.
  if (version < 10) {
    version = in.U32();
    if (version < 10) in.U32();  // a key, not used
    if (!in.Ok() || version > worldfile::kObjectVersion) return in.Fail();
  }
  object->controlFlags = in.U32();
  object->customBits = object->initialCustomBits = in.U32();
  in.Skip(4 + 1);
  // Each later version adds fields, so the order of these reads is the format. Version 7 reads the
  // render class and the query mask, then goes on to the ranks, and initialListBits keeps its
  // earlier value.
  if (version < 6) {
    in.Skip(4);
    object->renderClass = worldfile::kNoRenderClass;
  } else {
    object->renderClass = in.U8();
    if (version >= 7) object->sectorQueryMask = in.U8();
    if (version >= 8) {
      const u32 exceptions = in.U8();
      if (exceptions && !ReadSectorExceptions(object, in, exceptions)) return false;
    }
    if (version >= 9) object->initialListBits = in.U16();
  }
  in.Skip(version >= 1 ? 12 : 8);
  object->applyRank = in.U8();
  object->renderRank = in.U8();
  if (version <= 10) in.Skip(2);
  if (version > 2) in.Skip(8);
  if (version > 3) in.Skip(4);
  if (version >= 12)
    in.Skip(1);
  else
    object->controlFlags &= ~worldfile::kCtlClearedBefore12;
  if (version > 1)
    for (u16& s : object->sectors) s = in.U16();
  in.Skip(worldfile::kObjectSkippedBlock);
  ObjectTransform t;
  if (!in.Ok() || in.Remaining() < sizeof(ObjectTransform) ||
      ReadObjectTransform(in.Reader(), &t, "M") != sizeof(ObjectTransform))
    return in.Fail();
  // The world's loading offset is added once the father is resolved (PostLoadResolve).
  if (!object->ReallocTransforms(&t)) return in.Fail();
  if (!in.Ok() || !object->ReadLink(in.Reader()) || !in.Check()) return in.Fail();
  in.U32();  // the stored modifier count: the list is sized for the references instead
  return in.Ok();
}

}  // namespace

bool ReadObjectFile(GameObject* object, StreamReader& reader, DataFileHeader& header) {
  static const u32 kObjectType = ResourceTypeTable::FindTag(ResourceTag("OBJ_"));
  if (header.Check(kObjectType) != DataFileHeader::kValid) {
    worldfile::Refuse("object", object->key, "empty, of another type or of a newer version");
    return false;
  }
  // Everything but the two parity bits is dropped, so state from an earlier life of the object
  // does not survive the read.
  object->statusFlags &= GameObject::kStApplyParity | GameObject::kStUpdateParity;
  Cursor in(reader, header.Position() + DataFileHeader::kSize + header.PayloadSize());
  if (!ReadObjectPayload(object, in, header.Version())) {
    worldfile::Refuse("object", object->key, "counts beyond the data, or data ends early");
    return false;
  }

  // Every reference that is not skipped may take a slot.
  u32 wanted = 0;
  for (u32 i = 0; i < header.RefCount(); ++i)
    if (!(header.Refs()[i].state & worldfile::kRefSkipped)) ++wanted;
  // Any earlier modifiers go before the new array is stored, since the pointer and the capacity
  // are overwritten below.
  object->DestroyModifiers();
  if (wanted) {
    object->modifiers = static_cast<Modifier**>(mem::AllocatorAlloc(wanted * sizeof(Modifier*), 8));
    if (!object->modifiers) return false;
    for (u32 i = 0; i < wanted; ++i) object->modifiers[i] = nullptr;
    object->modifierCapacity = wanted;
  }
  // Advances only when a request is accepted, so a refused one leaves its slot to the next
  // reference. With four wanted and one refused, the count ends at 3 and the capacity stays 4. The
  // array has its full size beforehand, so slot addresses given to RequestLoad do not move in this
  // loop.
  u32 next = 0;
  for (u32 i = 0; i < header.RefCount() && next < wanted; ++i) {
    const ResourceRef& ref = header.Refs()[i];
    if (ref.state & worldfile::kRefSkipped) continue;
    Modifier* prototype = EngineTypeTable::GetPrototype(ref.object & worldfile::kRefTypeMask);
    if (prototype && prototype->RequestLoad(object, ref.key, reinterpret_cast<void**>(&object->modifiers[next]),
                                            reinterpret_cast<void*>(static_cast<uintptr_t>(object->key))))
      ++next;
  }
  object->modifierCount = next;
  return true;
}

void* LoadObjectFile(loa::RequestSlot* slot) {
  StreamReader reader;
  DataFileHeader header(false);
  DataStream* stream = slot ? worldfile::OpenFile(slot->key, reader, header) : nullptr;
  if (!stream) return nullptr;
  auto* object = new GameObject;
  if (!object) {
    worldfile::CloseFile(stream);
    return nullptr;
  }
  object->key = slot->key;
  World* world = static_cast<World*>(Keel::FromRef32(slot->userValue));
  object->world = world;
  const bool read = ReadObjectFile(object, reader, header);
  worldfile::CloseFile(stream);
  if (!read) {
    delete object;
    return nullptr;
  }
  // Done only after a successful read, so the world is never handed an object that is about to be
  // deleted.
  if (world) world->StoreLoadedObject(slot->output, object);
  return object;
}
