/*
 * Answers for a key through whichever service is published at the time of the call. The vector
 * form of ReadFileOfKey rests on the placing form: its placer sizes the vector, and the result and
 * size that come back select the failure text.
 */
#include "engine/base/big/fileofkey.h"

#include "engine/base/big/interface.h"
#include "engine/base/stream/datastream.h"

namespace big {

char** GetFileNameOfKey(u32 key, char** name) {
  Interface* files = GetInterface();
  return files ? files->GetFileName(key, name) : name;
}

bool ReadFileOfKey(u32 key, PlaceFile place, void* context, u32* size) {
  *size = 0;
  Interface* files = GetInterface();
  DataStream* stream = nullptr;
  if (!files || !files->OpenFile(key, &stream, 0) || !stream) return false;
  *size = stream->GetSize();
  void* room = place(*size, context);
  // A null room fails before the stream is touched, and an empty file with room succeeds without a
  // seek or read.
  const bool whole = room && (*size == 0 || (stream->Seek(0) && stream->Read(room, *size) == *size));
  files->ReleaseFile(stream);
  return whole;
}

std::vector<u8> ReadFileOfKey(u32 key, const char** why) {
  std::vector<u8> bytes;
  u32 size = 0;
  const auto place = [](u32 n, void* context) -> void* {
    auto* into = static_cast<std::vector<u8>*>(context);
    into->resize(n);
    // An empty file reads into no room: any answer but null will do.
    return n ? into->data() : context;
  };
  const bool whole = ReadFileOfKey(key, place, &bytes, &size);
  if (!whole) bytes.clear();
  // The order matters: a failed read with size 0 means the file was never opened, as the placer
  // above answers non-null for an empty one. A 5-byte file cut short has size 5 and gets the third
  // text.
  if (why)
    *why = !GetInterface()     ? "no file service"
           : !whole && !size   ? "no file of this key in the data"
           : !whole            ? "it could not be read whole"
           : bytes.empty()     ? "it is empty"
                               : "";
  return bytes;
}

}  // namespace big
