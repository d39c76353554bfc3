#include "slib/services/soundbank.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "engine/base/big/interface.h"
#include "engine/base/loa/interface.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/refusedfile.h"
#include "engine/base/stream/streamreader.h"
#include "slib/core/slibengine.h"
#include "slib/data/sounddata.h"
#include "slib/data/wavedata.h"

namespace SLib {

namespace {

constexpr u16 kBankBigEndianMark = 1;
constexpr u32 kBankTag = ResourceTag("SNK_");

}  // namespace

bool SoundBankResource::Merge(const SoundBankResource& source, u32 mode) {
  if (itemCount < source.itemCount) return false;
  if (IsMerged()) Unmerge();
  u32* merged = new (std::nothrow) u32[itemCount];
  if (!merged) return false;
  if (itemCount) std::memcpy(merged, items, itemCount * sizeof(u32));
  for (u32 i = 0; i < source.itemCount; ++i) {
    const u32 item = source.items ? source.items[i] : 0;
    if (!item) continue;
    if ((mode & kMergeReplace) || !merged[i]) merged[i] = item;
  }
  savedItems = items;
  items = merged;
  mergeFlags |= mode & (kMergeReplace | kMergePersistent);
  // The merged array holds a use of each of its items, whichever bank it came from.
  if (loa::Interface* loading = loa::GetInterface())
    for (u32 i = 0; i < itemCount; ++i)
      if (void* item = Keel::FromRef32(items[i])) loading->AddRef(item);
  return true;
}

void SoundBankResource::Unmerge() {
  if (!IsMerged()) return;
  if (EngineBase* engine = GetEngine())
    for (u32 i = 0; i < itemCount; ++i)
      if (SoundData* item = Item(i)) engine->ReleaseResource(item);
  delete[] items;
  items = savedItems;
  savedItems = nullptr;
  mergeFlags &= ~(kMergeReplace | kMergePersistent);
}

void SoundBankResource::Reinit() {
  if (IsMerged() && !(mergeFlags & kMergePersistent)) Unmerge();
}

void* LoadSoundBankResource(loa::RequestSlot* slot) {
  big::Interface* files = big::GetInterface();
  DataStream* stream = nullptr;
  if (!slot || !files || !files->OpenFile(slot->key, &stream, WaveData::kOpenMode) || !stream) return nullptr;
  StreamReader reader(stream, false);
  DataFileHeader header;
  SoundBankResource* bank = nullptr;
  u32 version = 1;
  const u32 fileSize = stream->GetSize();
  if (header.Read(reader) != DataFileHeader::kSize) {
    NoteRefusalReason("it holds %u bytes, fewer than a data-file header", fileSize);
  } else if (header.Tag() != kBankTag) {
    // Another resource's file under the bank's key: its references are no bank's items.
    NoteFileOfAnotherType(header.Tag(), kBankTag, "bank data", "sound bank");
  } else {
    reader.Init(stream, header.Short0() == kBankBigEndianMark);
    // The version is checked before any item is requested: a request writes into the item
    // array later, so a bank refused after its requests would leave them writing into freed
    // memory.
    if (reader.ReadU32(&version) != 4) {
      version = 1;
      NoteRefusalReason("it ends before its version");
    } else if (version != 0) {
      NoteRefusalReason("its version is %u; only version 0 is read", version);
    }
  }
  const u32 count = header.Refs().Count();
  if (version != 0) SayRefusedFile("sound bank", slot->key, TakeRefusalReason("it is damaged"));
  if (version == 0) {
    bank = new (std::nothrow) SoundBankResource();
    if (bank && count) {
      bank->items = new (std::nothrow) u32[count]();
      if (!bank->items) {
        delete bank;
        bank = nullptr;
      }
    }
  }
  if (bank) {
    bank->itemCount = count;
    for (u32 i = 0; i < count; ++i) {
      const ResourceRef& reference = header.Refs()[i];
      if (!(reference.state & SoundBankResource::kRefNotRequested) && reference.key != 0)
        RequestSoundResource(&reference.key, &bank->items[i], reference.object);
    }
    for (u32 i = 0; i < count; ++i) reader.Skip(SoundBankResource::kItemRecordSize);
    // An item record stands beside each reference: a payload of another size is a damaged
    // bank, kept with the items its references name.
    const u64 expected = 4 + static_cast<u64>(count) * SoundBankResource::kItemRecordSize;
    if (header.PayloadSize() != expected) {
      char why[128];
      std::snprintf(why, sizeof(why), "its payload of %u bytes is not the %llu its %u item(s) take; the items are kept",
                    header.PayloadSize(), static_cast<unsigned long long>(expected), count);
      SayPartlyReadFile("sound bank", slot->key, why);
    }
  }
  header.FreeRefTable();
  files->ReleaseFile(stream);
  return bank;
}

}  // namespace SLib
