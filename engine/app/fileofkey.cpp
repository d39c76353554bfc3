/*
 * Looks up names and whole files by key through the big-file service, fetching the service anew on
 * each call and coping with its absence.
 */
#include "engine/app/fileofkey.h"

#include "engine/base/big/interface.h"
#include "engine/base/stream/datastream.h"

char** GetFileNameOfKey(u32 key, char** name) {
  big::Interface* files = big::GetInterface();
  return files ? files->GetFileName(key, name) : name;
}

std::vector<u8> ReadFileOfKey(u32 key, const char** why) {
  std::vector<u8> bytes;
  big::Interface* files = big::GetInterface();
  DataStream* stream = nullptr;
  if (!files || !files->OpenFile(key, &stream, 0) || !stream) {
    if (why) *why = files ? "no file of this key in the data" : "no file service";
    return bytes;
  }
  bytes.resize(stream->GetSize());
  const u32 got = bytes.empty() ? 0 : stream->Read(bytes.data(), static_cast<u32>(bytes.size()));
  files->ReleaseFile(stream);
  // The reason must be chosen before the clear below, since an emptied buffer would turn a short
  // read into "it is empty".
  if (why) *why = bytes.empty() ? "it is empty" : got != bytes.size() ? "it could not be read whole" : "";
  if (got != bytes.size()) bytes.clear();
  return bytes;
}
