// The engine's JPEG decoder over libjpeg. Decoder errors come back as the error
// flag of the descriptor; they never end the process.
#pragma once

#include "keel/core/types.h"

struct JpegImage {
  u8* pixels = nullptr;       // destination of JpegRead
  u32 width = 0;
  u32 height = 0;
  const u8* data = nullptr;   // compressed data
  u8 arithmetic = 0;
  u8 ccir601 = 0;
  s32 smoothing = 0;
  s32 quality = 0;
  s32 error = 0;              // 1 after a decoder error
  s32 components = 0;
  u32 compressedSize = 0;
  u32 dataSize = 0;           // bytes available at data
  u64 pixelsSize = 0;         // bytes available at pixels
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
