// Pixel-buffer operations over 32-bit pixels (24-bit where the name says so).
// Destination and source may be the same buffer unless said otherwise.
#pragma once

#include "keel/core/types.h"

// Per-channel floor((a + b) / 2) of two 32-bit pixels, without carries between channels.
u32 ImagePixelAverage(u32 a, u32 b);

// Three bytes to four per pixel with 255 appended, from the end backwards (in place on a
// buffer sized for the result).
void ImageExpand24To32(u8* destination, const u8* source, u32 count);
void ImageExpand24To32Rows(u8* destination, const u8* source, u32 width, u32 height);
void ImageStrip32To24(u8* destination, const u8* source, u32 width, u32 height);
void ImageStrip32To24Swapped(u8* destination, const u8* source, u32 width, u32 height);
// The packing names the photo album and the image savers use: bytes 0, 1, 2 of each pixel in
// order (Swapped: 2, 1, 0); the destination may be the source.
inline void ImagePack32To24(u8* destination, const u8* source, u32 width, u32 height) {
  ImageStrip32To24(destination, source, width, height);
}
inline void ImagePack32To24Swapped(u8* destination, const u8* source, u32 width, u32 height) {
  ImageStrip32To24Swapped(destination, source, width, height);
}
// Source width and height; the result has half the width (or height).
void ImageHalveWidth(const u8* source, u8* destination, u32 width, u32 height);
void ImageHalveHeight(const u8* source, u8* destination, u32 width, u32 height);
void ImageFlipVertical(u8* destination, const u8* source, u32 width, u32 height);
// Rows of any byte width in reverse order; in place when both buffers are the same.
void ImageFlipRows(u8* destination, const u8* source, u64 rowBytes, u32 height);
// The in-place forms the JPEG callers name: packed RGB to RGBA with alpha 255 (the buffer
// has room for 4 bytes per pixel), and RGB rows in reverse order.
inline void RgbToRgba(u8* pixels, u32 width, u32 height) { ImageExpand24To32Rows(pixels, pixels, width, height); }
inline void FlipRowsRgb(u8* pixels, u32 width, u32 height) { ImageFlipRows(pixels, pixels, u64(width) * 3, height); }
// Nearest-neighbour scaling; false when the in-place copy cannot be had.
bool ImageScaleNearest(u8* destination, u32 width, u32 height, const u8* source, u32 sourceWidth,
                       u32 sourceHeight);
// Area-averaging resampler over all four channels. False when a temporary buffer cannot be had.
bool ImageResample(u8* destination, u32 width, u32 height, const u8* source, u32 sourceWidth,
                   u32 sourceHeight);
// ImageResample inside one buffer that holds max(width, sourceWidth) x max(height,
// sourceHeight) pixels; source is that buffer.
bool ImageResampleInPlace(u32* buffer, u32 width, u32 height, const u32* source, u32 sourceWidth,
                          u32 sourceHeight);
