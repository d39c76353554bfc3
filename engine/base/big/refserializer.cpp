#include "engine/base/big/refserializer.h"

#include "engine/base/containers/resourcerefarray.h"
#include "engine/base/stream/streamreader.h"

namespace big {

u32 ReadRef(StreamReader& reader, const RefSerializer& serializer, const char*) {
  ResourceRef* ref = serializer.ref;
  if (!ref) return reader.ReadU32(nullptr);
  ref->object = 0;
  ref->state = 0x10000000;
  return reader.ReadU32(&ref->key);
}

}  // namespace big
