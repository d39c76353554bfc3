// The engine's JPEG decoder and encoder over libjpeg. Codec errors come back as the
// error flag of the descriptor; they never end the process.
#pragma once

#include "keel/core/types.h"

struct ImageBuffer;

struct JpegImage {
  u8* pixels = nullptr;       // destination of JpegRead, source of JpegWrite
  u32 width = 0;
  u32 height = 0;
  const u8* data = nullptr;   // compressed data
  u8 arithmetic = 0;
  u8 ccir601 = 0;
  s32 smoothing = 0;
  s32 quality = 0;
  s32 error = 0;              // 1 after a decoder error
  s32 components = 0;
  u32 compressedSize = 0;     // bytes JpegWrite wrote
  u32 dataSize = 0;           // bytes available at data (JpegRead) or at output (JpegWrite)
  u8* output = nullptr;       // destination of JpegWrite
  u64 pixelsSize = 0;         // bytes available at pixels

  // Decodes a whole JPEG file held in memory into the record's pixel buffer (engine
  // allocated, freed with ImageBuffer::Free), rows bottom first, blue-green-red order, with
  // alpha 255 when fourBytes is not 0; width and height set. Grey images give three equal
  // channels. False, with no pixel buffer, for data that is not a decodable 8- or 24-bit
  // image; rows a damaged file does not reach stay 0.
  static bool Decode(const u8* data, u32 length, ImageBuffer& image, u32 fourBytes);
};

// The most samples (width x height x components) an image may have; larger ones are
// refused by both calls below.
constexpr u64 kJpegMaxSamples = u64(1) << 27;

// Reads the header: width, height and component count, error flag 0; or error flag 1.
void JpegReadInfo(JpegImage& image);
// Decodes every scanline, tightly packed (width * components bytes per row), into the
// pixel buffer. On an error the rows decoded so far stay and the error flag is 1; a
// pixel buffer too small for the image is an error before anything is written.
void JpegRead(JpegImage& image);

// The DCT method JpegWrite uses for an image width: the library's default up to 320
// pixels, the fast integer method up to 2000, the accurate integer method above.
enum class JpegDctChoice : u8 { kDefault, kFastInteger, kAccurateInteger };
JpegDctChoice JpegWriteDctChoice(u32 width);

// Compresses width x height RGB pixels (3 bytes each, rows top first, pixelsSize bytes
// at pixels) into output, which has room for dataSize bytes. Takes the arithmetic-coding
// and CCIR601 flags, the smoothing factor and the quality (baseline tables forced) from
// the descriptor; optimised Huffman tables. Sets compressedSize and the error flag 0, or
// the error flag 1 when the library fails, the pixels are too few or the output is full
// (nothing is written past dataSize bytes).
void JpegWrite(JpegImage& image);
