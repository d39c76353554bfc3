/*
 * Builds an empty sound data object for a kind, fills it from a resource key and later lets its
 * wave go. The caller creates the object first and then loads it. Kind 10 gets its own WaveData,
 * which the object keeps; the other kinds open the data file, check its type tag and pass the rest
 * to their own Read. Both the cache and the release queue are reached through the engine, which
 * may be absent.
 */
#include "slib/data/sounddata.h"

#include <cstdio>
#include <new>

#include "engine/base/big/interface.h"
#include "engine/base/loa/interface.h"
#include "engine/base/math/curve.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/refusedfile.h"
#include "engine/base/stream/streamreader.h"
#include "keel/memory/ref32.h"
#include "slib/core/slibengine.h"
#include "slib/data/clusterdata.h"
#include "slib/data/configdata.h"
#include "slib/data/containerdata.h"
#include "slib/data/decoder.h"
#include "slib/data/mixdata.h"
#include "slib/data/sounddescriptor.h"

namespace SLib {

namespace {

constexpr u32 kSoundBigEndianMark = 1;
constexpr u32 kSoundDataTag = ResourceTag("SND_");

}  // namespace

void SoundData::Unload() { ReleaseWave(); }

void SoundData::ReleaseWave() {
  if (!data) return;
  WaveData* wave = data;
  // The pointer is cleared before anything else is called, so a second call, such as the
  // destructor's after Unload, returns at once.
  data = nullptr;
  EngineBase* engine = GetEngine();
  // The cache has to drop the wave before it is queued or deleted, or it could keep a pointer to
  // freed memory. Without a queue the wave is deleted here.
  if (DataCache* cache = engine ? engine->GetDataCache() : nullptr) cache->ForgetWave(wave);
  if (ReleaseQueue* queue = engine ? engine->GetReleaseQueue() : nullptr) queue->DeferRelease(wave);
  else delete wave;
}

// ---- Waves.

u32 WaveFileData::RequestData() {
  if (flags & kRequested) return 0;
  // Marked before the checks below, so an absent or streamed wave also counts as requested, and a
  // repeated call answers 0 even if the first one answered 1.
  flags |= kRequested;
  if (!data || (data->Flags() & WaveData::kStreamed)) return 0;
  u32 size = 0;
  data->GetData(&size);
  loadedSize = size;
  return data->loadState == WaveData::kLoaded ? 1 : 0;
}

// ---- Creation and loading.

SoundData* CreateSoundData(u32 kind) {
  switch (kind) {
    case 3: return new (std::nothrow) SoundDescriptor();
    case 4: return new (std::nothrow) BlankData();
    case 5: return new (std::nothrow) MixData();
    case 6: return new (std::nothrow) MicroConfigData();
    case 7: return new (std::nothrow) ContainerData();
    case 8: return new (std::nothrow) SoundVariablesData();
    case 9: return new (std::nothrow) CategoryData();
    case 10: return new (std::nothrow) WaveFileData();
    case 11: return new (std::nothrow) ClusterData();
    case 12: return new (std::nothrow) EmulatedData();
    case 13: return new (std::nothrow) PropagationConfigData();
    default: return nullptr;
  }
}

const char* SoundDataKindName(u32 kind) {
  static const char* const kNames[] = {"sound descriptor",   "blank data",        "mix definition",
                                       "micro configuration", "container list",    "sound variables file",
                                       "category file",       "wave file",         "cluster definition",
                                       "emulated-sound data", "propagation configuration"};
  // Kind 3 takes entry 0 and kind 13 entry 10, so the names must stay in kind order.
  return kind >= 3 && kind <= 13 ? kNames[kind - 3] : "sound data";
}

u32 LoadSoundData(SoundData* data, u32 key) {
  if (!data) return 0;
  data->key = key;
  ClearRefusalReason();
  if (data->kind == 10) {
    auto* wave = new (std::nothrow) WaveData();
    if (!wave) return 0;
    if (!wave->Load(key)) {
      delete wave;
      return 0;
    }
    // The object takes ownership only after a successful load; a wave that failed was deleted
    // above and the object's pointer left as it was.
    data->data = wave;
    if (wave->Flags() & WaveData::kStreamed)
      wave->decoder->SetFlags(SoundDecoder::kSerialise, SoundDecoder::kInMemory);
    else
      wave->decoder->SetFlags(SoundDecoder::kInMemory, 0);
    return 1;
  }
  big::Interface* files = big::GetInterface();
  DataStream* stream = nullptr;
  if (!files || !files->OpenFile(key, &stream, WaveData::kOpenMode) || !stream) return 0;
  const u32 fileSize = stream->GetSize();
  StreamReader reader(stream, false);
  DataFileHeader header;
  u32 result = 1;
  if (header.Read(reader) == DataFileHeader::kSize) {
    if (header.Tag() != kSoundDataTag) {
      // Every sound record is a file of the sound-data type: a file of another type under the
      // key (another resource's key given in its place) is never read as one.
      NoteFileOfAnotherType(header.Tag(), kSoundDataTag, "sound data", SoundDataKindName(data->kind));
      result = 0;
    } else {
      // The header was read with swapping off; its first short now chooses the byte order for the
      // record.
      reader.Init(stream, header.Short0() == kSoundBigEndianMark);
      result = data->Read(reader, header);
    }
    if (!result) {
      char otherwise[96];
      std::snprintf(otherwise, sizeof(otherwise), "its record is damaged or runs past the file's %u bytes", fileSize);
      SayRefusedFile(SoundDataKindName(data->kind), key, TakeRefusalReason(otherwise));
    }
  }
  // The reference table is freed only now because Read is handed the header; refused files pass
  // through this cleanup too.
  header.FreeRefTable();
  files->ReleaseFile(stream);
  return result;
}

void RequestCurveResource(u32 key, u32* destination) {
  if (loa::Interface* loading = loa::GetInterface())
    loading->Request(key, destination, &LoadCurveReference, 0, 0);
}

s32 FindVariantIndex(const u8* list, u32 count, u32 value) {
  // A null list gives -1, and the first of several equal bytes wins. Only the low byte counts:
  // 0x107 matches an entry of 7.
  for (u32 i = 0; list && i < count; ++i)
    if (list[i] == static_cast<u8>(value)) return static_cast<s32>(i);
  return -1;
}

}  // namespace SLib
