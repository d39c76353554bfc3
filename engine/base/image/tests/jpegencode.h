// Encodes pixels with libjpeg, for the image tests and the fuzz seed writer: rows of
// RGB or grey bytes in, a whole JPEG file out.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

#include "keel/core/types.h"

namespace ImageTest {

// The defaults favour exact colours over size; a test changes only the options it is about.
struct JpegOptions {
  int quality = 100;
  bool arithmetic = false;
  bool progressive = false;
  bool fullChroma = true;  // no chroma subsampling
  unsigned restartInterval = 0;
};

inline std::vector<u8> EncodeJpeg(const std::vector<u8>& pixels, u32 width, u32 height, int components,
                                  const JpegOptions& options = {}) {
  jpeg_compress_struct info;
  jpeg_error_mgr errors;
  // The standard handler ends the process on a fatal error, so callers get no failure result to
  // check.
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* out = nullptr;
  unsigned long outSize = 0;
  // With a null buffer and size 0 the library allocates the output itself and leaves it to the
  // caller to free.
  jpeg_mem_dest(&info, &out, &outSize);
  info.image_width = width;
  info.image_height = height;
  info.input_components = components;
  info.in_color_space = components == 3 ? JCS_RGB : JCS_GRAYSCALE;
  // The defaults depend on the colour space set above and overwrite quality, sampling and coding
  // settings, so the options have to be applied after this call.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, options.quality, TRUE);
  info.arith_code = options.arithmetic;
  info.restart_interval = options.restartInterval;
  if (options.fullChroma)
    for (int c = 0; c < info.num_components; ++c) info.comp_info[c].h_samp_factor = info.comp_info[c].v_samp_factor = 1;
  if (options.progressive) jpeg_simple_progression(&info);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < height) {
    // jpeg_write_scanlines advances next_scanline, which picks the row and ends the loop.
    JSAMPROW row = const_cast<JSAMPROW>(pixels.data() + size_t(info.next_scanline) * width * components);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  std::vector<u8> result(out, out + outSize);
  jpeg_destroy_compress(&info);
  std::free(out);
  return result;
}

}  // namespace ImageTest
