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
// BinkDoFrameAsync does the same on one of eight decode threads (BinkStartAsyncThread);
// BinkDoFrameAsyncWait finishes it and only then are the handle's members updated.
// Threads: one handle is used by one thread at a time; handles are independent.
//
// Sound is not played: the sound calls are only recorded (BinkStandInRecordCalls).
#pragma once

#include <string>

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
struct BINK;

// The I/O record of a custom reader (BINKIOPROCESSOR): the open function set with BinkSetIO
// fills the callbacks and may keep its state in iodata. Offsets are from the file's start;
// a negative offset reads on from where the last read ended. Reads answer the bytes read.
// ReadHeader serves the reads made while the file is opened, ReadFrame those made while a
// frame is decoded (on a decode thread for BinkDoFrameAsync); Close ends the reader. The
// other callbacks are kept for the caller's use; the stand-in does not call them.
struct BINKIO {
  u32 (*ReadHeader)(BINKIO* io, s64 offset, void* destination, u32 size);
  u32 (*ReadFrame)(BINKIO* io, u32 frame, s64 offset, void* destination, u32 size);
  u32 (*GetBufferSize)(BINKIO* io, u32 size);
  void (*SetInfo)(BINKIO* io, void* buffer, u32 size, u32 fileSize, u32 simulate);
  u32 (*Idle)(BINKIO* io);
  void (*Close)(BINKIO* io);
  s32 (*BGControl)(BINKIO* io, u32 control);
  BINK* bink;
  u32 ReadError;  // set by the callbacks when a read failed; the handle's ReadError follows
  u32 BufferSize;  // from BinkSetIOSize
  alignas(8) u8 iodata[128];
};
// Fills the record for the handle; 0 when the file cannot be read.
using BINKIOOPEN = s32 (*)(BINKIO* io, const char* name, u32 flags);

// Allocation hooks of the SDK's own frame buffers; null restores malloc and free.
using BINKMEMALLOC = void* (*)(u32 bytes);
using BINKMEMFREE = void (*)(void* memory);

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

// Opens a video: by file name; with BINKFILEHANDLE the name is a POSIX descriptor (cast),
// read with pread; with BINKIOPROCESSOR through the I/O open function set before (it gets
// the name as is). Null when the file does not open, holds no video the decoders know, has
// a size of 0 or above 16384, or frames not in 4:2:0 planes; and for BINKFROMMEMORY, not
// served. The text of the last failure is kept (BinkGetError).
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

// ---- process-wide settings
void BinkSetMemory(BINKMEMALLOC allocate, BINKMEMFREE free);
// The I/O open function of the next BINKIOPROCESSOR opens (null: none).
void BinkSetIO(BINKIOOPEN open);
// The read buffer size of the next opens' custom readers (512 bytes to 1 MiB; below 512
// the default of 32 KiB), also handed to their I/O records.
void BinkSetIOSize(u32 bytes);

// ---- sound (recorded only)
using BINKSNDSYSOPEN = s32 (*)(Keel::uptr parameter);
// Calls the open function with the parameter; answers what it answers.
s32 BinkSetSoundSystem(BINKSNDSYSOPEN open, Keel::uptr parameter);
// The XAudio2 sound system's open function: answers 1.
s32 BinkOpenXAudio2(Keel::uptr parameter);
// The sound tracks of the next opens (at most 16 kept).
void BinkSetSoundTrack(u32 count, const u32* tracks);
void BinkSetSpeakerVolumes(HBINK bink, u32 track, const u32* speakers, const s32* volumes, u32 count);

// ---- asynchronous decoding
constexpr s32 BINKMAXASYNCTHREADS = 8;
// Starts decode thread 0 .. 7 (1, or 0 when it cannot start); a running one answers 1.
s32 BinkStartAsyncThread(s32 thread, const void* parameter);
// Asks the thread to end; the frames queued and not begun fail (ReadError).
s32 BinkRequestStopAsyncThread(s32 thread);
// Waits until the thread has ended (1; 0 when it was not running).
s32 BinkWaitStopAsyncThread(s32 thread);
// Queues the decode of the next frame (FrameNum) on the thread; 1 when queued, 0 when the
// thread does not run, a frame is already in flight or FrameNum is past the end. The
// whole frame is decoded on the first thread given.
s32 BinkDoFrameAsync(HBINK bink, u32 thread, u32 secondThread);
// Waits up to the microseconds (-1: no limit) for the frame in flight; 1 when none is in
// flight any more (the handle's members then tell its result), 0 on a time-out.
s32 BinkDoFrameAsyncWait(HBINK bink, s32 microseconds);

// ---- position and pacing
// The next frame becomes `frame` (clamped to 1 .. Frames), decoded exactly whatever the
// flags; the pacing restarts from it. Waits for a frame in flight first.
void BinkGoto(HBINK bink, u32 frame, s32 flags);
// Stops (non-zero) or restarts the pacing clock.
void BinkPause(HBINK bink, s32 pause);
// 1 while the next frame is not due yet by the file's rate, 0 when it is.
s32 BinkWait(HBINK bink);
// 1 when the frame after the next one is already due (the caller is behind).
s32 BinkShouldSkip(HBINK bink);
void BinkSetWillLoop(HBINK bink, s32 loop);

// Copies the frame last decoded to 32-bit pixels (bytes B, G, R, A) at (x, y) of the
// destination, clipped to its pitch and height. Surface types other than BINKSURFACE32
// (the flags' low four bits) are refused (1); 0 when copied.
constexpr u32 BINKSURFACE32 = 3;
constexpr u32 BINKCOPYALL = 0x80000000;
s32 BinkCopyToBuffer(HBINK bink, void* destination, s32 pitch, u32 height, u32 x, u32 y, u32 flags);

// ---- test controls of the stand-in
// While held, the decode threads begin no frame, so waits time out.
void BinkStandInHoldDecodes(bool hold);
// The pacing clock in microseconds; null restores the steady clock.
void BinkStandInSetClock(u64 (*microseconds)());
// Records every call above as a line of text (off by default; switching clears).
void BinkStandInRecordCalls(bool on);
// The recorded lines since the last take, each ending in a line feed.
std::string BinkStandInTakeCalls();

}  // namespace pvideo
