// The video SDK's decoding calls, served by libavformat and libavcodec. A video is opened
// by file name; its handle tells the size, the frame count and the rate, and each decode
// writes one frame into the frame buffers as planes of 8-bit samples: Y at full size, Cr
// and Cb at half size (rounded up) and, for videos with an alpha plane opened with
// BINKALPHA, A at full size. The buffers are the SDK's own unless the caller opens with
// BINKNOFRAMEBUFFERS and registers its own (BinkGetFrameBuffersInfo says what to
// allocate, BinkRegisterFrameBuffers hands the memory over).
//
// Frame numbers are 1-based. After BinkOpen the next frame is 1; BinkDoFrame decodes the
// next frame into the buffer after the one last decoded into; BinkNextFrame moves on.
// Threads: one handle is used by one thread at a time; handles are independent.
#pragma once

#include "keel/core/types.h"

namespace pvideo {

// Open flags.
constexpr u32 BINKNOFRAMEBUFFERS = 0x00000400;  // the caller allocates and registers the buffers
constexpr u32 BINKALPHA = 0x00100000;           // decode the alpha plane when the video has one
constexpr u32 BINKFILEHANDLE = 0x00800000;      // the name is a file handle
constexpr u32 BINKIOPROCESSOR = 0x02000000;     // reads go through the I/O function set before
constexpr u32 BINKFROMMEMORY = 0x04000000;      // the name is the file in memory
constexpr u32 BINKNOTHREADEDIO = 0x08000000;    // no background reads

constexpr u32 BINKMAXFRAMEBUFFERS = 2;

// One plane of a frame buffer: allocate it (set by BinkGetFrameBuffersInfo), its memory
// and the bytes between its rows.
struct BINKPLANE {
  s32 Allocate;
  void* Buffer;
  u32 BufferPitch;
};

struct BINKFRAMEPLANESET {
  BINKPLANE YPlane;
  BINKPLANE cRPlane;
  BINKPLANE cBPlane;
  BINKPLANE APlane;
};

struct BINKFRAMEBUFFERS {
  s32 TotalFrames;  // buffers in use, at most BINKMAXFRAMEBUFFERS
  u32 YABufferWidth;
  u32 YABufferHeight;
  u32 cRcBBufferWidth;
  u32 cRcBBufferHeight;
  u32 FrameNum;  // the buffer the last frame was decoded into
  BINKFRAMEPLANESET Frames[BINKMAXFRAMEBUFFERS];
};

struct BINKDECODER;

struct BINK {
  u32 Width;
  u32 Height;
  u32 Frames;        // frame count
  u32 FrameNum;      // the next frame to decode, from 1
  u32 LastFrameNum;  // the frame last decoded, 0 before the first
  u32 FrameRate;     // frames per FrameRateDiv seconds
  u32 FrameRateDiv;
  u32 ReadError;     // non-zero once reading or decoding failed
  u32 OpenFlags;
  BINKFRAMEBUFFERS* FrameBuffers;
  BINKDECODER* Decoder;  // the stand-in's own state
};
using HBINK = BINK*;

// Opens a video file by name. Null when the file does not open, holds no video the
// decoders know, has a size of 0 or above 16384, or frames not in 4:2:0 planes; and for
// the open kinds not served yet (file handle, I/O function, memory). The text of the last
// failure is kept (BinkGetError).
HBINK BinkOpen(const char* name, u32 flags);
// Frees the handle and its own buffers. Null does nothing.
void BinkClose(HBINK bink);
// Fills the description: the buffer count, the plane sizes and which planes to allocate.
void BinkGetFrameBuffersInfo(HBINK bink, BINKFRAMEBUFFERS* buffers);
// Takes the caller's buffers (copied whole); decoding then writes into them.
void BinkRegisterFrameBuffers(HBINK bink, BINKFRAMEBUFFERS* buffers);
// Decodes the next frame into the next buffer; 0 when done, 1 when no frame could be
// decoded (ReadError is then set). A plane without memory is skipped.
s32 BinkDoFrame(HBINK bink);
// Moves to the next frame (wraps to 1 after the last).
void BinkNextFrame(HBINK bink);
// The text of the last failure of this thread ("" when none).
const char* BinkGetError();

}  // namespace pvideo
