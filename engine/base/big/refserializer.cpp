/*
 * Turns a stored 32-bit key into a reference record and, when the key names a resource, asks the
 * published loading service for it.
 */
#include "engine/base/big/refserializer.h"

#include "engine/base/containers/resourcerefarray.h"
#include "engine/base/stream/streamreader.h"

namespace big {

u32 ReadRef(StreamReader& reader, const RefSerializer& serializer, const char*) {
  ResourceRef* ref = serializer.ref;
  // The key is still consumed, so the reader stands at the next field.
  if (!ref) return reader.ReadU32(nullptr);
  ref->object = 0;
  ref->state = kRefStateRead;
  return reader.ReadU32(&ref->key);
}

u32 ReadRefAndRequest(StreamReader& reader, DataFileHeader* header, ResourceRef& ref, u32* slot,
                      loa::Loader loader, const char* label) {
  // If the read leaves the key unwritten, the null key set here keeps anything from being
  // requested.
  ref = {NullResourceKey, kRefStateUnread, 0};
  const u32 n = ReadRef(reader, {header, &ref}, label);
  if (ref.key != NullResourceKey && ref.key != InvalidResourceKey)
    if (loa::Interface* service = loa::GetInterface()) service->Request(ref.key, slot, loader, 0, 1);
  return n;
}

}  // namespace big
