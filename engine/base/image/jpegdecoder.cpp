// The JPEG decoder and encoder over libjpeg. libjpeg reports fatal errors through
// error_exit, which must not return: ours jumps back into the routine that started the
// codec, which then destroys it and sets the error flag.
#include "engine/base/image/jpegdecoder.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

#include "keel/core/debugoutput.h"

namespace {

struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
};

void OnErrorExit(j_common_ptr info) {
  ErrorManager* errors = reinterpret_cast<ErrorManager*>(info->err);
  (*info->err->output_message)(info);
  std::longjmp(errors->jump, 1);
}

[[noreturn]] void Refuse(j_decompress_ptr info, const char* reason) {
  Keel::DebugPrintDefault("JPEG decoder: %s\n", reason);
  std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1);
}

// Huffman coding spends at least one bit on every block of a component in its first
// scan, so data of n bytes cannot describe more than 8n blocks of any component: a
// header claiming more is refused before anything of the image's size is allocated.
// Arithmetic coding has no such floor (a flat picture codes in next to nothing, and the
// decoder reads zeros once the data end), so arithmetic-coded images are held to a floor
// that real pictures clear by far: one bit per 64 blocks beyond an allowance of 64 Ki
// blocks (a 2048 x 2048 picture). Whatever the coding, more than kJpegMaxSamples samples
// are refused: the decoder's buffers and the caller's pixels would be too large.
void CheckDataCoversImage(j_decompress_ptr info, u32 dataSize) {
  const u64 samples = u64(info->image_width) * info->image_height * u64(info->num_components);
  if (samples > kJpegMaxSamples) Refuse(info, "the image is too large");
  u64 largest = 0;
  for (int c = 0; c < info->num_components; ++c) {
    const jpeg_component_info& component = info->comp_info[c];
    const u64 blocks = u64(component.width_in_blocks) * component.height_in_blocks;
    if (blocks > largest) largest = blocks;
  }
  constexpr u64 kArithmeticAllowance = 0x10000;
  constexpr u64 kArithmeticBlocksPerBit = 64;
  const u64 covered = info->arith_code ? u64(dataSize) * 8 * kArithmeticBlocksPerBit : u64(dataSize) * 8;
  if (largest > covered && (!info->arith_code || largest > kArithmeticAllowance))
    Refuse(info, "the image is larger than its data can describe");
}

void OnOutputMessage(j_common_ptr info) {
  char text[JMSG_LENGTH_MAX];
  (*info->err->format_message)(info, text);
  Keel::DebugPrintDefault("JPEG codec: %s\n", text);
}

// Memory source over the caller's block, of its real size.
void OnInitSource(j_decompress_ptr) {}

boolean OnFillInput(j_decompress_ptr info) {
  // Everything was handed over at the start: running dry means the data are cut short.
  ERREXIT(info, JERR_INPUT_EOF);
  return FALSE;
}

void OnSkipInput(j_decompress_ptr info, long count) {
  jpeg_source_mgr* source = info->src;
  if (count <= 0) return;
  if (static_cast<size_t>(count) > source->bytes_in_buffer) {
    OnFillInput(info);
    return;
  }
  source->next_input_byte += count;
  source->bytes_in_buffer -= static_cast<size_t>(count);
}

void OnTermSource(j_decompress_ptr) {}

void SetMemorySource(jpeg_decompress_struct& info, jpeg_source_mgr& source, const u8* data, u32 size) {
  source.next_input_byte = data;
  source.bytes_in_buffer = size;
  source.init_source = OnInitSource;
  source.fill_input_buffer = OnFillInput;
  source.skip_input_data = OnSkipInput;
  source.resync_to_restart = jpeg_resync_to_restart;
  source.term_source = OnTermSource;
  info.src = &source;
}

template <class Codec>
void InstallErrors(Codec& info, ErrorManager& errors) {
  info.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = OnErrorExit;
  errors.base.output_message = OnOutputMessage;
}

}  // namespace

void JpegReadInfo(JpegImage& image) {
  jpeg_decompress_struct info;
  ErrorManager errors;
  jpeg_source_mgr source;
  std::memset(&info, 0, sizeof(info));
  InstallErrors(info, errors);
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&info);
    image.error = 1;
    return;
  }
  jpeg_create_decompress(&info);
  SetMemorySource(info, source, image.data, image.data ? image.dataSize : 0);
  jpeg_read_header(&info, TRUE);
  CheckDataCoversImage(&info, image.dataSize);
  jpeg_start_decompress(&info);
  image.width = info.output_width;
  image.height = info.output_height;
  image.components = info.output_components;
  jpeg_destroy_decompress(&info);
  image.error = 0;
}

void JpegRead(JpegImage& image) {
  jpeg_decompress_struct info;
  ErrorManager errors;
  jpeg_source_mgr source;
  std::memset(&info, 0, sizeof(info));
  InstallErrors(info, errors);
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&info);
    image.error = 1;
    return;
  }
  jpeg_create_decompress(&info);
  SetMemorySource(info, source, image.data, image.data ? image.dataSize : 0);
  jpeg_read_header(&info, TRUE);
  CheckDataCoversImage(&info, image.dataSize);
  jpeg_start_decompress(&info);
  image.width = info.output_width;
  image.height = info.output_height;
  image.components = info.output_components;
  {
    const u64 rowBytes = u64(info.output_width) * info.output_components;
    if (!image.pixels || rowBytes * info.output_height > image.pixelsSize) ERREXIT(&info, JERR_BUFFER_SIZE);
    // The row buffer lives in the decompressor's pool, so an error jump cannot leak it.
    JSAMPARRAY row = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                               static_cast<JDIMENSION>(rowBytes), 1);
    while (info.output_scanline < info.output_height) {
      const u64 y = info.output_scanline;
      if (jpeg_read_scanlines(&info, row, 1) != 1) ERREXIT(&info, JERR_INPUT_EOF);
      std::memcpy(image.pixels + y * rowBytes, row[0], rowBytes);
    }
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  image.error = 0;
}

namespace {

// Memory destination over the caller's block of its real size: a full block is an error.
void OnInitDestination(j_compress_ptr) {}

boolean OnDestinationFull(j_compress_ptr info) {
  ERREXIT(info, JERR_BUFFER_SIZE);
  return FALSE;
}

void OnTermDestination(j_compress_ptr) {}

}  // namespace

JpegDctChoice JpegWriteDctChoice(u32 width) {
  if (width <= 320) return JpegDctChoice::kDefault;
  return width <= 2000 ? JpegDctChoice::kFastInteger : JpegDctChoice::kAccurateInteger;
}

void JpegWrite(JpegImage& image) {
  jpeg_compress_struct info;
  ErrorManager errors;
  jpeg_destination_mgr destination;
  std::memset(&info, 0, sizeof(info));
  InstallErrors(info, errors);
  image.compressedSize = 0;
  if (setjmp(errors.jump)) {
    jpeg_destroy_compress(&info);
    image.error = 1;
    return;
  }
  jpeg_create_compress(&info);
  destination.next_output_byte = image.output;
  destination.free_in_buffer = image.output ? image.dataSize : 0;
  destination.init_destination = OnInitDestination;
  destination.empty_output_buffer = OnDestinationFull;
  destination.term_destination = OnTermDestination;
  info.dest = &destination;
  info.image_width = image.width;
  info.image_height = image.height;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  info.arith_code = image.arithmetic;
  info.CCIR601_sampling = image.ccir601;
  info.smoothing_factor = image.smoothing;
  info.optimize_coding = TRUE;
  info.data_precision = 8;
  switch (JpegWriteDctChoice(image.width)) {
    case JpegDctChoice::kDefault: break;
    case JpegDctChoice::kFastInteger: info.dct_method = JDCT_IFAST; break;
    case JpegDctChoice::kAccurateInteger: info.dct_method = JDCT_ISLOW; break;
  }
  jpeg_set_quality(&info, image.quality, TRUE);
  jpeg_default_colorspace(&info);
  const u64 rowBytes = u64(image.width) * 3;
  if (!image.pixels || rowBytes * image.height > image.pixelsSize) ERREXIT(&info, JERR_BUFFER_SIZE);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = image.pixels + info.next_scanline * rowBytes;
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  image.compressedSize = image.dataSize - static_cast<u32>(destination.free_in_buffer);
  jpeg_destroy_compress(&info);
  image.error = 0;
}
