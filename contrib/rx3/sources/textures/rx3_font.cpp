/*
 * Builds a font record from the data file of a key. LoadFontReference opens the file, reads its
 * header, works out where the payload ends and lets Load fill the letter table from the stream up
 * to that position. The marked and the old form share ReadLetter for their records, so they differ
 * only in how the payload starts.
 */
#include "contrib/rx3/sources/textures/rx3_font.h"

#include <cstring>
#include <new>

#include "contrib/rx3/sources/textures/rx3_filereader.h"
#include "engine/base/big/interface.h"
#include "engine/base/loa/interface.h"
#include "engine/base/memory/allocator.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"

namespace {

// Reads the four coordinates of a letter record into the table; a code outside the table is
// read and dropped. False when the record is cut.
bool ReadLetter(RX3_FileReader& in, RX3_Font& font, u16 code) {
  f32 rect[4];
  if (!in.Vector4(rect)) return false;
  // The rectangle is read before the code is tested, so a dropped record still moves the stream on
  // to the next one.
  if (code < RX3_Font::kLetterCount) {
    RX3_Font::Letter& letter = font.at_Letters[code];
    letter.u[0] = rect[0];
    letter.u[1] = rect[1];
    letter.v[0] = rect[2];
    letter.v[1] = rect[3];
  }
  return true;
}

}  // namespace

RX3_Font::RX3_Font() : spare(0), f32_SX(1.0f), f32_SY(1.0f) { std::memset(at_Letters, 0, sizeof(at_Letters)); }

void RX3_Font::Load(StreamReader& reader, u32 end) {
  RX3_FileReader in(reader);
  u16 first = 0;
  if (in.Tell() >= end || !in.U16(&first)) return;
  // In the old form this word is already the code of the first letter, so ReadLetter goes on with
  // its rectangle and nothing has to be read again.
  if (first == kMarker) {
    u16 format = 0;
    f32 sx = 1.0f, sy = 1.0f;
    if (!in.U16(&format) || !in.F32(&sx) || !in.F32(&sy)) return;
    f32_SX = sx;
    f32_SY = sy;
  } else if (!ReadLetter(in, *this, first)) {
    return;
  }
  while (in.Tell() < end) {
    u16 code = 0;
    if (!in.U16(&code) || !ReadLetter(in, *this, code)) return;
  }
}

RX3_Font* LoadFontReference(u32 key) {
  big::Interface* files = big::GetInterface();
  DataStream* stream = nullptr;
  if (!files || !files->OpenFile(key, &stream, 0) || !stream) return nullptr;
  StreamReader reader(stream, false);
  DataFileHeader header(false);
  const bool read = header.Read(reader) == DataFileHeader::kSize;
  void* memory = mem::AllocatorAlloc(sizeof(RX3_Font), 16);
  RX3_Font* font = memory ? new (memory) RX3_Font : nullptr;
  // A header that cannot be read also gives the default record; null is left for a file that does
  // not open or memory that runs out.
  if (font && read && header.PayloadSize() != 0) {
    // The letter records end with the payload; the reference table, when there is one, follows it.
    const u64 end = static_cast<u64>(stream->Tell()) + header.PayloadSize();
    // The sum is made in 64 bits so that a large payload size cannot wrap; an end past the file
    // becomes the stream's size.
    font->Load(reader, end < stream->GetSize() ? static_cast<u32>(end) : stream->GetSize());
  }
  header.FreeRefTable();
  files->ReleaseFile(stream);
  return font;
}

void* RX3_FontLoader(loa::RequestSlot* slot) { return slot ? LoadFontReference(slot->key) : nullptr; }

void RX3_FreeFont(RX3_Font* font) {
  if (font) mem::AllocatorFree(font);
}
