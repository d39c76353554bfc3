#include "engine/app/fileofkey.h"

#include "engine/base/big/interface.h"

char** GetFileNameOfKey(u32 key, char** name) {
  big::Interface* files = big::GetInterface();
  return files ? files->GetFileName(key, name) : name;
}
