#include "engine/app/fileofkey.h"

#include "engine/base/big/interface.h"
#include "engine/base/stream/datastream.h"

char** GetFileNameOfKey(u32 key, char** name) {
  big::Interface* files = big::GetInterface();
  return files ? files->GetFileName(key, name) : name;
}

std::vector<u8> ReadFileOfKey(u32 key) {
  std::vector<u8> bytes;
  big::Interface* files = big::GetInterface();
  DataStream* stream = nullptr;
  if (!files || !files->OpenFile(key, &stream, 0) || !stream) return bytes;
  bytes.resize(stream->GetSize());
  const u32 got = bytes.empty() ? 0 : stream->Read(bytes.data(), static_cast<u32>(bytes.size()));
  files->ReleaseFile(stream);
  if (got != bytes.size()) bytes.clear();
  return bytes;
}
