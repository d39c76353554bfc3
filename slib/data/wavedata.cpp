/*
 * Reads a wave record's header chunks and delivers its sample data through a decoder, whole or
 * block by block. Load walks the chunks, taken from the sound headers in memory when they serve
 * the key and from the wave's own file otherwise, and stops at the data chunk with the format, the
 * cues and a decoder in place. The data is fetched later: LoadAll decodes it once into a buffer,
 * ReadBlock decodes a piece per call, and both open the file when needed. ReadRaw supplies stored
 * bytes, from the data cache first and then from the open file.
 */
#include "slib/data/wavedata.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "engine/base/big/interface.h"
#include "engine/base/memory/allocator.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/refusedfile.h"
#include "engine/base/stream/streamreader.h"
#include "slib/core/slibengine.h"
#include "slib/core/soundheaders.h"
#include "slib/data/decoder.h"

namespace SLib {

namespace {

constexpr u32 FourCc(const char (&text)[5]) { return ResourceTag(text); }
constexpr u32 kRiff = FourCc("RIFF");
constexpr u32 kWave = FourCc("WAVE");
constexpr u32 kQsfx = FourCc("Qsfx");
constexpr u32 kFmt = FourCc("fmt ");
constexpr u32 kFact = FourCc("fact");
constexpr u32 kCue = FourCc("cue ");
constexpr u32 kList = FourCc("LIST");
constexpr u32 kAdtl = FourCc("adtl");
constexpr u32 kLabl = FourCc("labl");
constexpr u32 kLtxt = FourCc("ltxt");
constexpr u32 kData = FourCc("data");

constexpr u16 kTagExtensible = 0xFFFE;
constexpr u32 kFmtMinimum = 14;
// Bytes of one stored cue point: id, position and four words not kept.
constexpr u32 kCueRecordSize = 24;
constexpr u32 kWaveBigEndianMark = 1;
constexpr u32 kBufferAlignment = 64;

// Passing here does not make a format playable: the data chunk still needs a decoder for the tag.
bool IsAcceptedTag(u32 tag) {
  switch (tag) {
    case 1:
    case 0x166:
    case 0x3157:
    case 0x5050:
    case 0x5051:
    case 0x5052:
    case 0x5053: return true;
    default: return false;
  }
}

// The running position of the chunk walk over a reader: every read must deliver all its
// bytes, and each one counts. Words not kept and skipped bytes are read into scratch space:
// streams answer a null-destination read differently (a pack entry read on demand moves by
// the count and answers 0), so only a real read tells whether the bytes were there.
struct ChunkReader {
  StreamReader& reader;
  // Counts from the end of the data-file header, so offsets taken from it need that header's size
  // added before a seek in the file.
  u32 position = 0;

  bool U32(u32* value) {
    u32 unused = 0;
    if (reader.ReadU32(value ? value : &unused) != 4) return false;
    position += 4;
    return true;
  }
  bool U16(u16* value) {
    u16 unused = 0;
    if (reader.ReadU16(value ? value : &unused) != 2) return false;
    position += 2;
    return true;
  }
  bool Bytes(void* destination, u32 count) {
    if (reader.Read(destination, count) != count) return false;
    position += count;
    return true;
  }
  // Goes in pieces of at most 256 bytes, 600 being 256 + 256 + 88, so a false size from the file
  // allocates nothing and ends at the first short read.
  bool Skip(u32 count) {
    u8 scratch[256];
    while (count) {
      const u32 step = count < sizeof(scratch) ? count : static_cast<u32>(sizeof(scratch));
      if (!Bytes(scratch, step)) return false;
      count -= step;
    }
    return true;
  }
};

// A label's code (its leading letters, at most four, lower-cased) and number (the digits
// right after them, at most four).
void ParseLabel(const char* text, CuePoint& cue) {
  u32 i = 0;
  for (; i < 4; ++i) {
    const char c = text[i];
    if (c >= 'A' && c <= 'Z')
      cue.labelCode[i] = static_cast<char>(c - 'A' + 'a');
    else if (c >= 'a' && c <= 'z')
      cue.labelCode[i] = c;
    else
      break;
  }
  u32 number = 0;
  // Goes on where the letters stopped: "Loop12" gives 12, while "Sustain" has an "a" there and
  // gives 0. The text's closing zero ends both loops.
  for (u32 digits = 0; digits < 4 && text[i] >= '0' && text[i] <= '9'; ++digits, ++i)
    number = number * 10 + static_cast<u32>(text[i] - '0');
  cue.labelNumber = number;
}

}  // namespace

WaveData::~WaveData() {
  delete[] cues;
  delete[] cueOrder;
  mem::AllocatorFree(buffer);
  delete decoder;
  CloseFile();
}

bool WaveData::Load(u32 recordKey) {
  key = recordKey;
  big::Interface* files = big::GetInterface();
  const u8* header = nullptr;
  u32 headerSize = 0;
  const bool fromHeaders = files && files->UsesSoundHeaders() && FindSoundHeader(recordKey, &header, &headerSize);
  // Read only: nothing writes through the headers stream.
  MemoryStream headerStream(fromHeaders ? const_cast<u8*>(header) : nullptr, fromHeaders ? headerSize : 0);
  DataStream* stream = &headerStream;
  bool opened = false;
  if (!fromHeaders) {
    if (!files || !files->OpenFile(recordKey, &stream, kOpenMode) || !stream) return false;
    opened = true;
  }
  StreamReader reader(stream, false);
  DataFileHeader fileHeader(true);
  bool read = false;
  const u32 fileSize = stream->GetSize();
  if (fileHeader.Read(reader) == DataFileHeader::kSize) {
    if (fileHeader.Tag() == ResourceTag("SND_")) {
      reader.Init(stream, fileHeader.Short0() == kWaveBigEndianMark);
      read = ReadChunks(reader);
      if (!read)
        NoteRefusalReason("its wave header is damaged or does not end within %u of its %u bytes", kHeaderLimit,
                          fileSize);
    } else {
      NoteFileOfAnotherType(fileHeader.Tag(), ResourceTag("SND_"), "sound data", "wave file");
    }
  } else {
    NoteRefusalReason("it holds %u bytes, fewer than a data-file header", fileSize);
  }
  if (!read) SayRefusedFile("wave file", recordKey, TakeRefusalReason("it is damaged"));
  fileHeader.FreeRefTable();
  // The file is released even after a good walk; OpenFile opens it again when data is wanted.
  if (opened) files->ReleaseFile(stream);
  return read;
}

// One flat walk in two phases. Until fmt is read, RIFF, Qsfx and fmt count and anything else is
// skipped, a cue chunk included; after it fact, cue, LIST, labl, ltxt and data count. Success
// comes at the data chunk alone, so a file that ends without one fails on the next id read.
bool WaveData::ReadChunks(StreamReader& stream) {
  ChunkReader in{stream};
  bool formatRead = false;
  for (;;) {
    // An odd-sized chunk is followed by a pad byte: 21 bytes from position 20 end at 41, and the
    // next id is at 42.
    if ((in.position & 1) && !in.Skip(1)) return false;
    if (in.position > kHeaderLimit) return false;
    u32 id = 0, size = 0;
    if (!in.U32(&id) || !in.U32(&size)) return false;
    const u32 start = in.position;
    if (!formatRead) {
      if (id == kRiff) {
        u32 form = 0;
        if (!in.U32(&form) || form != kWave) return false;
      } else if (id == kQsfx) {
        // Version 0 holds three words, version 1 four; a chunk shorter than its version says
        // is refused, never read past.
        u32 version = 0;
        if (size < 4 || !in.U32(&version)) return false;
        if (version <= 1) {
          const u32 words = version == 0 ? 3 : 4;
          if (size < words * 4) return false;
          u32 value = 0;
          // Of version 0's 12 bytes the second word is dropped and the third kept as settings[2];
          // a higher version is skipped whole and leaves the settings as they were.
          if (!in.U32(nullptr) || !in.U32(&value)) return false;
          settings[2] = value;
          if (version == 1) {
            if (!in.U32(&value)) return false;
            settings[3] = value;
          }
        }
        if (!in.Skip(size - (in.position - start))) return false;
      } else if (id == kFmt) {
        if (size < kFmtMinimum) return false;
        u16 tag = 0, channelCount = 0;
        u32 rate = 0;
        if (!in.U16(&tag) || !in.U16(&channelCount) || !in.U32(&rate) || !in.Skip(4 + 2)) return false;
        // Buffer sizes, seeks and durations divide by both.
        if (channelCount == 0 || rate == 0) return false;
        formatTag = tag;
        channels = channelCount;
        sampleRate = rate;
        if (channels > 1) layoutFlags |= kLayoutMultiChannel;
        if (tag == kTagExtensible) {
          u32 data1 = 0;
          u16 data2 = 0, data3 = 0;
          u8 data4[8];
          static constexpr u8 kSubFormatTail[8] = {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
          // After the first 14 bytes come 6 skipped, the 4 of the channel mask and the 16 of the
          // sub-format, 40 in all.
          if (size < kFmtMinimum + 6 + 4 + 16) return false;
          if (!in.Skip(6) || !in.U32(&mu32_ChannelMask) || !in.U32(&data1) || !in.U16(&data2) || !in.U16(&data3) ||
              !in.Bytes(data4, sizeof(data4)))
            return false;
          static constexpr u32 kSubFormats[] = {0x1, 0x3157, 0x5050, 0x5052, 0x166, 0x5051, 0x5053};
          const bool known = std::find(std::begin(kSubFormats), std::end(kSubFormats), data1) != std::end(kSubFormats);
          if (!known || data2 != 0 || data3 != 0x10 || std::memcmp(data4, kSubFormatTail, sizeof(data4)) != 0)
            return false;
          formatTag = static_cast<u16>(data1);
        } else if (!IsAcceptedTag(tag)) {
          return false;
        }
        if (!in.Skip(size - (in.position - start))) return false;
        formatRead = true;
      } else if (!in.Skip(size)) {
        return false;
      }
      continue;
    }
    if (id == kFact && size >= 8) {
      if (!in.U32(&mu32_SampleCount) || !in.U32(nullptr) || !in.Skip(size - 8)) return false;
    } else if (id == kCue) {
      u32 count = 0;
      if (size < 4 || !in.U32(&count)) return false;
      // A count the chunk cannot hold is refused before anything is allocated.
      if (count > (size - 4) / kCueRecordSize) return false;
      // A second cue chunk replaces the first. The count stays 0 until all records are in, so it
      // never covers a half-read array.
      delete[] cues;
      delete[] cueOrder;
      cueOrder = nullptr;
      cueCount = 0;
      cues = count ? new (std::nothrow) CuePoint[count]() : nullptr;
      if (count && !cues) return false;
      for (u32 i = 0; i < count; ++i)
        if (!in.U32(&cues[i].id) || !in.U32(&cues[i].position) || !in.Skip(16)) return false;
      cueCount = count;
      if (!in.Skip(size - (in.position - start))) return false;
    } else if (id == kList) {
      u32 type = 0;
      if (size < 4 || !in.U32(&type)) return false;
      // An "adtl" list's sub-chunks follow in this same walk.
      if (type != kAdtl && !in.Skip(size - 4)) return false;
    } else if (id == kLabl || id == kLtxt) {
      u32 name = 0;
      if (!cueCount || size < 4 || !in.U32(&name)) return false;
      CuePoint* cue = nullptr;
      for (u32 i = 0; i < cueCount && !cue; ++i)
        if (cues[i].id == name) cue = &cues[i];
      if (!cue) return false;
      if (id == kLabl) {
        // The text up to its zero, read within the chunk and at most 1024 bytes.
        char text[kLabelLimit + 1] = {};
        // The zeroed array is one byte longer than the limit, so the text ends in a zero even when
        // all the room is filled.
        const u32 room = std::min(size - 4, kLabelLimit);
        u32 length = 0;
        while (length < room) {
          if (!in.Bytes(&text[length], 1)) return false;
          if (text[length++] == 0) break;
        }
        // ParseLabel writes just the letters it finds, so an earlier label's code must go first:
        // "ab" after "loop" would leave "abop".
        std::memset(cue->labelCode, 0, sizeof(cue->labelCode));
        ParseLabel(text, *cue);
      } else if (size < 8 || !in.U32(nullptr)) {
        return false;
      }
      if (!in.Skip(size - (in.position - start))) return false;
    } else if (id == kData) {
      // Set before the decoder exists, because its check and setup may use and change these
      // values; the Vorbis decoder takes 4 bytes off the size.
      dataSize = size;
      dataOffset = in.position;
      fileKey = key;
      decoder = CreateSoundDecoder(formatTag, this);
      if (!decoder) return false;
      if (!decoder->CheckHeader(stream)) {
        delete decoder;
        decoder = nullptr;
        return false;
      }
      decoder->FinishSetup();
      if (cueCount) {
        // Indices of 32 bits: a chunk may hold more cues than 16 bits can name.
        cueOrder = new (std::nothrow) u32[cueCount];
        if (!cueOrder) return false;
        for (u32 i = 0; i < cueCount; ++i) cueOrder[i] = i;
        // Cues at 900, 40, 500 and 40 give the order 1, 3, 2, 0: the stable sort keeps equal
        // positions as the file had them.
        std::stable_sort(cueOrder, cueOrder + cueCount,
                         [this](u32 a, u32 b) { return cues[a].position < cues[b].position; });
      }
      decodedSize = decoder->DecodedSize();
      return true;
    } else if (!in.Skip(size)) {
      return false;
    }
  }
}

// ---- Data.

bool WaveData::OpenFile() {
  if (fileOpen) return true;
  big::Interface* files = big::GetInterface();
  if (!files || !files->OpenFile(fileKey, &fileStream, kOpenMode) || !fileStream) {
    fileStream = nullptr;
    return false;
  }
  fileOpen = 1;
  fileSize = dataSize;
  return true;
}

void WaveData::CloseFile() {
  if (!fileOpen) return;
  if (big::Interface* files = big::GetInterface()) files->ReleaseFile(fileStream);
  fileStream = nullptr;
  fileOpen = 0;
}

u32 WaveData::ReadRaw(void* destination, u32 offset, u32 count) {
  // An offset at or past the end leaves the destination untouched; a read that starts inside is
  // clipped to the data and the rest zeroed.
  if (!destination || !count || offset >= dataSize) return 0;
  const u32 wanted = std::min(count, dataSize - offset);
  u32 read = ReadCached(*this, destination, offset, wanted);
  // Continues after the cached part: with dataOffset 100, offset 50 and 20 bytes from the cache,
  // the seek goes to the header size + 170.
  if (read < wanted && fileOpen && fileStream->Seek(DataFileHeader::kSize + dataOffset + offset + read))
    read += fileStream->Read(static_cast<u8*>(destination) + read, wanted - read);
  // What did not arrive reads as silence.
  if (read < count) std::memset(static_cast<u8*>(destination) + read, 0, count - read);
  return read;
}

void* WaveData::LoadAll(u32* size, bool interleaved) {
  // Runs once: after either outcome the state has left kNotLoaded, so a failure is not tried
  // again.
  if (decoder && loadState == kNotLoaded) {
    u32 plane = 0;
    if (!buffer) {
      decodedSize = decoder->DecodedSize();
      // Rounds each channel's share up to the alignment, 1000 bytes becoming 1024; the mask works
      // because 64 is a power of two.
      plane = (decodedSize / channels + (kBufferAlignment - 1)) & ~(kBufferAlignment - 1);
      const u64 bytes = static_cast<u64>(plane) * channels;
      buffer = bytes && bytes <= 0xFFFFFFFFu
                   ? static_cast<u8*>(mem::AllocatorAlloc(static_cast<u32>(bytes), kBufferAlignment))
                   : nullptr;
      bufferSize = buffer ? static_cast<u32>(bytes) : 0;
      if (buffer && (layoutFlags & kLayoutMultiChannel)) layoutFlags |= kLayoutBuffered;
    } else {
      plane = bufferSize / channels;
    }
    if (!fileOpen) OpenFile();
    // Needs the file itself; a cached head, enough for ReadBlock, is not the whole wave.
    if (decodedSize && buffer && fileOpen) {
      bufferBytes = decoder->Read(0, buffer, decodedSize, interleaved, plane);
      loadState = bufferBytes == decodedSize ? kLoaded : kLoadFailed;
      // The wave read whole is what plays: one cut short plays nothing, and says so.
      if (loadState == kLoadFailed) {
        char why[96];
        std::snprintf(why, sizeof(why), "its data ends after %u of its %u decoded bytes; it plays nothing", bufferBytes,
                      decodedSize);
        SayRefusedFile("wave file", key, why);
      }
      decoder->SetFlags(SoundDecoder::kLoaded, 0);
      CloseFile();
    } else {
      loadState = kLoadFailed;
    }
  }
  if (size) *size = loadState == kLoaded ? decodedSize : 0;
  // The buffer is returned even after a failed load; the size of 0 is what tells.
  return buffer;
}

u32 WaveData::ReadBlock(void* destination, u32 position, u32 byteCount, bool cacheOnly, bool planar, u32 stride) {
  if (!decoder) return 0;
  const EngineBase* engine = GetEngine();
  // The caller's cache-only wish is dropped while the low four bits of the engine's state word are
  // 4.
  const bool cacheFlag = cacheOnly && !(engine && (engine->GetStateWord() & 0xF) == 4);
  if (cacheFlag) decoder->SetFlags(SoundDecoder::kCacheOnly, 0);
  u32 produced = 0;
  // A head held by the data cache plays while the file cannot be opened.
  if (fileOpen || OpenFile() || HasCachedHead()) {
    if (!planar) stride = byteCount / channels;
    produced = decoder->Read(position, destination, byteCount, !planar, stride);
  }
  // The flag stays on the decoder between calls, so it must come off or the next read would be
  // cache-only too.
  if (cacheFlag) decoder->SetFlags(0, SoundDecoder::kCacheOnly);
  return produced;
}

bool WaveData::HasCachedHead() {
  u8 probe = 0;
  return ReadCached(*this, &probe, 0, 1) == 1;
}

// The last arguments take other roles in ReadBlock: urgent becomes cacheOnly, countGiven asks for
// planes and count is their stride.
u32 WaveData::Read(void* destination, u32 offset, u32 byteCount, bool urgent, bool countGiven, u32 count) {
  return ReadBlock(destination, offset, byteCount, urgent, countGiven, countGiven ? count : byteCount / channels);
}

}  // namespace SLib
