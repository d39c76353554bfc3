/*
 * Drives the Bink decoder over small real videos whose frames are solid colours, so one sample
 * from a plane tells which frame a buffer holds. A file type feeds it the video, PlaneRenderer
 * lends it plane memory and reads the samples back, and the SDK's recorded call log shows which
 * calls were made and in what order. The direct tests go through OpenOn, SetupFrameBuffers,
 * DecodeTo or Goto, then Shows, and close the decoder before the renderer frees the planes. The
 * last one leaves those steps to a Player with a fake clock.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "contrib/vid/sources/videoplayer/tests/videoplayer_fakes.h"
#include "contrib/vid/sources/videoplayer/bink/videoplayer_decoder_bink_base.h"
#include "contrib/vid/sources/videoplayer/videoplayer_file_buffered.h"
#include "platform/video/bink.h"
#include "platform/video/tests/videotestencode.h"

namespace vpbink {
namespace {

using namespace videoplayer;
using videotest::SolidColour;

// Frame k of the test videos: a colour of its own.
SolidColour DecoderBinkColour(int k) {
  // Each channel moves by its own step, so neighbouring frames differ in all four: frame 5 is 45,
  // 75, 185, 220. The alpha runs out first, at 4 for frame 41, so longer videos would wrap around
  // in the byte casts.
  return {static_cast<unsigned char>(20 + 5 * k), static_cast<unsigned char>(60 + 3 * k),
          static_cast<unsigned char>(200 - 3 * k), static_cast<unsigned char>(250 - 6 * k)};
}

// A buffered file over a video in memory, read through a small buffer. The decoder reads
// it through its I/O open function (kind 2), which reads through the file itself.
class MemoryVideoFile : public File_Buffered {
 public:
  explicit MemoryVideoFile(std::vector<u8> content) : bytes(std::move(content)) {}
  // Closed here, not left to the base class: once this destructor has ended, virtual calls no
  // longer reach the overrides of this class.
  ~MemoryVideoFile() override { Close(); }
  bool RawOpen(u64* size) override {
    *size = bytes.size();
    raw = 0;
    return true;
  }
  void RawClose() override {}
  bool RawSeek(u64 position) override {
    raw = position;
    return true;
  }
  bool RawRead(void* buffer, u32 count, s32* bytesRead) override {
    if (failReads.load()) return false;
    // At or past the end n is 0 and the read still succeeds, so the end of the file is no error.
    // With 1000 bytes, raw at 900 and a count of 1024, n is 100.
    const u64 n = raw < bytes.size() ? std::min<u64>(count, bytes.size() - raw) : 0;
    std::memcpy(buffer, bytes.data() + raw, n);
    raw += n;
    *bytesRead = static_cast<s32>(n);
    return true;
  }
  bool CreateBuffer(BufferDescription* description) override {
    // The buffer belongs to this object, so FreeBuffer has nothing to release.
    memory.assign(1024, 0);
    *description = {64, 1024, memory.data()};
    return true;
  }
  void FreeBuffer(BufferDescription*) override {}
  const char* GetName() override { return "memory.mkv"; }
  // OpenIO gets this pointer back as its name argument and casts it straight to File*, so the File
  // base has to sit at the start of the object.
  void* GetHandle() override { return this; }
  void GetBinkIO(BinkIODescriptor* descriptor) override {
    descriptor->kind = 2;
    descriptor->ioOpen = reinterpret_cast<void*>(&OpenIO);
  }

  static u32 ReadAt(pvideo::BINKIO* io, s64 offset, void* destination, u32 size) {
    File* file = *reinterpret_cast<File**>(io->iodata);
    // A negative offset means no seek: the read goes on from where the last one ended.
    if (offset >= 0) file->Seek(static_cast<u64>(offset));
    u32 got = 0;
    // Only a failed Read raises the record's error; a short one just returns fewer bytes than
    // asked.
    if (!file->Read(destination, size, &got)) io->ReadError = 1;
    return got;
  }
  static u32 ReadFrame(pvideo::BINKIO* io, u32, s64 offset, void* destination, u32 size) {
    return ReadAt(io, offset, destination, size);
  }
  static s32 OpenIO(pvideo::BINKIO* io, const char* name, u32) {
    File* file = reinterpret_cast<File*>(const_cast<char*>(name));
    // The record's iodata holds nothing but the File pointer, which ReadAt takes out again on
    // every read. The file is borrowed and must outlive the open video.
    std::memcpy(io->iodata, &file, sizeof(file));
    io->ReadHeader = &ReadAt;
    io->ReadFrame = &ReadFrame;
    return 1;
  }

  std::vector<u8> bytes, memory;
  u64 raw = 0;
  // Atomic because a test sets it while a decode thread of the SDK may be inside RawRead.
  std::atomic<bool> failReads{false};
};

// A file whose I/O kind and handle the test chooses.
class KindFile : public vptest::FakeFile {
 public:
  // With ioOpen left null, a file of kind 2 names no open function, which the decoder must refuse.
  KindFile(s32 fileKind, void* fileHandle, void* ioOpen = nullptr) : kind(fileKind), handle(fileHandle), io(ioOpen) {}
  void* GetHandle() override { return handle; }
  void GetBinkIO(BinkIODescriptor* descriptor) override {
    descriptor->kind = kind;
    descriptor->ioOpen = io;
  }
  s32 kind;
  void* handle;
  void* io;
};

// A renderer with real plane memory (pitch: the width rounded up to 16, plus 16), freed on
// Reset; records its calls and the first luma sample of every frame it is shown.
class PlaneRenderer : public Renderer {
 public:
  // The pitch is always wider than the picture, so code that takes the width for the row step
  // writes to the wrong place: width 64 gives 80, width 32 gives 48.
  static u32 PitchOf(u32 width) { return ((width + 15) & ~15u) + 16; }
  bool Configure(u32 width, u32 height, s32 layout, s32) override {
    calls.push_back("Configure " + std::to_string(width) + "x" + std::to_string(height) + " " +
                    std::to_string(layout));
    return true;
  }
  bool AllocatePlane(void** buffer, u32* pitch, s32 index, s32 plane, u32 width, u32 height) override {
    calls.push_back("Plane " + std::to_string(index) + " " + std::to_string(plane) + " " + std::to_string(width) +
                    "x" + std::to_string(height));
    // The count is raised before the comparison, so refuseAt 3 refuses the third plane and 0
    // refuses none.
    if (++planeCalls == refuseAt) return false;
    std::vector<u8>& memory = planes[index & 1][plane & 3];
    memory.assign(static_cast<size_t>(PitchOf(width)) * height, 0);
    *buffer = memory.data();
    *pitch = PitchOf(width);
    return true;
  }
  void Reset() override {
    calls.push_back("Reset");
    // Swapping with an empty vector really frees the memory, where clear would keep the capacity.
    // The decoder writes into these planes, so it has to be closed first.
    for (auto& set : planes)
      for (auto& plane : set) std::vector<u8>().swap(plane);
  }
  void ShowFrame(s32 index) override {
    shown.push_back(index);
    // Sampled at once, since the two buffers are used in turn and a later frame overwrites this
    // one.
    shownLuma.push_back(Sample(index, 0));
  }
  bool IsBusy() override { return false; }
  // The sample at the end of the plane's last row, or -1 without memory.
  int Sample(s32 index, s32 plane) const {
    const std::vector<u8>& memory = planes[index & 1][plane & 3];
    // Skips the 16 padding bytes of the last row, which lands on the last pixel when the width is
    // a multiple of 16. For 64x48 the plane has 3840 bytes and index 3823 is row 47, column 63.
    return memory.empty() ? -1 : memory[memory.size() - 17];
  }

  std::vector<u8> planes[2][4];
  std::vector<std::string> calls;
  std::vector<s32> shown;
  std::vector<int> shownLuma;
  int planeCalls = 0, refuseAt = 0;
};

// Videos of 40 frames at 25 per second, 64 x 48, with and without alpha.
class DecoderBinkTest : public vptest::HookedTest {
 protected:
  static void SetUpTestSuite() {
    std::vector<SolidColour> colours;
    for (int k = 0; k < 40; ++k) colours.push_back(DecoderBinkColour(k));
    for (int alpha = 0; alpha < 2; ++alpha) {
      // The process id in the name keeps test processes that run at the same time from overwriting
      // each other's videos. Index 0 is the video without alpha, index 1 the one with it.
      s_Paths[alpha] = (std::filesystem::temp_directory_path() /
                        ("decoderbink_" + std::to_string(::getpid()) + (alpha ? "_a.mkv" : ".mkv")))
                           .string();
      ASSERT_TRUE(videotest::WriteSolidVideo(s_Paths[alpha], 64, 48, colours, alpha != 0, 25));
      std::ifstream in(s_Paths[alpha], std::ios::binary);
      s_Bytes[alpha].assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  static void TearDownTestSuite() {
    for (const std::string& path : s_Paths) std::filesystem::remove(path);
  }
  void SetUp() override {
    HookedTest::SetUp();
    pvideo::BinkSetIOSize(512);  // small reads, so that frames are read while decoding
    pvideo::BinkStandInRecordCalls(true);
  }
  void TearDown() override {
    // These settings belong to the SDK, not to the fixture, and would carry over into the next
    // test.
    pvideo::BinkStandInRecordCalls(false);
    pvideo::BinkStandInHoldDecodes(false);
    pvideo::BinkSetIOSize(0);
    HookedTest::TearDown();
  }
  // Opens the decoder on the file for a fresh extract.
  bool OpenOn(Decoder_Bink_Base& decoder, File& file, Extract& extract) {
    extract.Reset();
    extract.request.file = &file;
    // The decoder writes the video's size, rate and frame count through this pointer, so the
    // extract must stay alive while the decoder is open.
    decoder.m_Extract = &extract;
    return decoder.Open(nullptr);
  }
  // After DecodeTo or Goto: acknowledges and checks the current frame and its planes.
  ::testing::AssertionResult Shows(Decoder_Bink_Base& decoder, PlaneRenderer& renderer, s32 frame) {
    if (!decoder.HasNewFrame()) return ::testing::AssertionFailure() << "no new frame";
    decoder.AcknowledgeFrame(&renderer);
    if (decoder.GetCurrentFrame() != frame)
      return ::testing::AssertionFailure() << "current frame " << decoder.GetCurrentFrame();
    const s32 index = decoder.GetFrameBufferIndex();
    const SolidColour c = DecoderBinkColour(frame);
    const int samples[3] = {renderer.Sample(index, 0), renderer.Sample(index, 1), renderer.Sample(index, 2)};
    // Compared without tolerance, so the encoder has to keep solid colours exact. Alpha is left to
    // the test that opens the alpha video.
    if (samples[0] != c.y || samples[1] != c.cb || samples[2] != c.cr)
      return ::testing::AssertionFailure() << "buffer " << index << " holds " << samples[0] << " " << samples[1]
                                           << " " << samples[2];
    return ::testing::AssertionSuccess();
  }
  static std::string s_Paths[2];
  static std::vector<u8> s_Bytes[2];
};
std::string DecoderBinkTest::s_Paths[2];
std::vector<u8> DecoderBinkTest::s_Bytes[2];

TEST_F(DecoderBinkTest, OpenChoosesTheFlagsByTheFilesIOKind) {
  const int fd = ::open(s_Paths[0].c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  MemoryVideoFile memory(s_Bytes[0]);
  KindFile byHandle(1, reinterpret_cast<void*>(static_cast<intptr_t>(fd)));
  KindFile byName(7, const_cast<char*>(s_Paths[0].c_str()));
  KindFile inMemory(3, s_Bytes[0].data());
  KindFile noFunction(2, &memory);
  // The four flag words share 0x08100400. The descriptor handle adds 0x00800000, the I/O function
  // 0x02000000 and the memory block 0x04000000; the name adds nothing.
  const struct {
    File* file;
    bool opens;
    const char* calls;  // the SDK calls from the open on
  } cases[] = {
      {&byHandle, true, "BinkSetSoundTrack 4: 0 1 2 3\nBinkOpen 0x08900400\n"},
      {&memory, true, "BinkSetIO\nBinkSetSoundTrack 4: 0 1 2 3\nBinkOpen 0x0A100400\n"},
      {&inMemory, false, "BinkSetSoundTrack 4: 0 1 2 3\nBinkOpen 0x0C100400\n"},
      {&byName, true, "BinkSetSoundTrack 4: 0 1 2 3\nBinkOpen 0x08100400\n"},
      {&noFunction, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.calls);
    Decoder_Bink_Base decoder;
    Extract extract;
    // Empties the log, so what follows holds only the calls of this open.
    pvideo::BinkStandInTakeCalls();
    EXPECT_EQ(OpenOn(decoder, *c.file, extract), c.opens);
    const std::string calls = pvideo::BinkStandInTakeCalls();
    const size_t memoryHooks = calls.find("BinkSetMemory\n");
    // Expected in the refused cases too: the memory hooks are set before the decoder finds the I/O
    // function missing.
    ASSERT_NE(memoryHooks, std::string::npos);
    // 14 is the length of "BinkSetMemory\n". Only as many characters as the case lists are
    // compared, so calls logged after BinkOpen don't matter.
    EXPECT_EQ(calls.substr(memoryHooks + 14, std::strlen(c.calls)), c.calls);
    EXPECT_EQ(c.file->IsOpen(), c.opens);
    EXPECT_EQ(decoder.GetHandle() != nullptr, c.opens);
    if (c.opens) {
      EXPECT_EQ(extract.info.width, 64u);
      EXPECT_EQ(extract.info.height, 48u);
      EXPECT_EQ(extract.info.frameCount, 40);
      EXPECT_DOUBLE_EQ(extract.info.frameRate, 25.0);
      EXPECT_EQ(extract.info.soundFrequency, 0.0);
      EXPECT_EQ(extract.frameCount, 40);
    }
    // Also runs after a refused open, where Close must cope with having no SDK handle.
    decoder.Close();
    EXPECT_FALSE(c.file->IsOpen());
  }
  ::close(fd);
}

// Two buffers of three planes make 6 requests, with alpha 2 x 4 = 8. A refusal ends the requests
// at once, and nothing is registered with the SDK.
TEST_F(DecoderBinkTest, FrameBuffersComeFromTheRendererPlaneByPlane) {
  const struct {
    int alpha;
    int refuseAt;
    bool threadSet;
    const char* configure;
    int planes;  // AllocatePlane calls
  } cases[] = {{0, 0, true, "Configure 64x48 5", 6},
               {1, 0, false, "Configure 64x48 6", 8},
               {1, 3, true, "Configure 64x48 6", 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.alpha << " " << c.refuseAt);
    MemoryVideoFile file(s_Bytes[c.alpha]);
    Decoder_Bink_Base decoder;
    Extract extract;
    if (c.threadSet) decoder.SetThread(1);
    ASSERT_TRUE(OpenOn(decoder, file, extract));
    PlaneRenderer renderer;
    renderer.refuseAt = c.refuseAt;
    pvideo::BinkStandInTakeCalls();
    // Cleared after the open, so the message about the default thread has to come from
    // SetupFrameBuffers.
    logger.messages.clear();
    EXPECT_EQ(decoder.SetupFrameBuffers(&renderer), c.refuseAt == 0);
    ASSERT_EQ(renderer.calls.size(), size_t(c.planes + 1));
    EXPECT_EQ(renderer.calls[0], c.configure);
    // Plane 2 is asked for before plane 1, while Shows reads plane 1 as cb and plane 2 as cr.
    const std::vector<std::string> order = {"Plane 0 0 64x48", "Plane 0 2 32x24", "Plane 0 1 32x24",
                                            "Plane 0 3 64x48"};
    for (size_t i = 1; i < 4 && i < renderer.calls.size(); ++i) EXPECT_EQ(renderer.calls[i], order[i - 1]);
    const std::string calls = pvideo::BinkStandInTakeCalls();
    EXPECT_EQ(calls.find("BinkRegisterFrameBuffers") != std::string::npos, c.refuseAt == 0) << calls;
    EXPECT_EQ(logger.Has("SetDecoderAffinity() not called before opening the decoder, defaulted to thread 0.", 1),
              !c.threadSet);
    EXPECT_EQ(decoder.GetThread(), c.threadSet ? 1 : 0);
    if (c.refuseAt == 0) {
      // SetupFrameBuffers already starts the first decode, on the chosen thread; DecodeTo(0) then
      // collects it.
      EXPECT_NE(calls.find(c.threadSet ? "BinkDoFrameAsync 1 1" : "BinkDoFrameAsync 0 0"), std::string::npos);
      EXPECT_TRUE(decoder.DecodeTo(0));
      EXPECT_TRUE(Shows(decoder, renderer, 0));
      if (c.alpha) {
        EXPECT_EQ(renderer.Sample(decoder.GetFrameBufferIndex(), 3), DecoderBinkColour(0).a);
      }
    }
    decoder.Close();
    renderer.Reset();
  }
}

TEST_F(DecoderBinkTest, DecodeToGotoPauseAndHeldDecodes) {
  MemoryVideoFile file(s_Bytes[0]);
  Decoder_Bink_Base decoder;
  Extract extract;
  decoder.SetThread(1);
  ASSERT_TRUE(OpenOn(decoder, file, extract));
  PlaneRenderer renderer;
  ASSERT_TRUE(decoder.SetupFrameBuffers(&renderer));
  // The step from 2 to 5 checks that frames in between are passed over and only the target is left
  // to show.
  for (s32 frame : {0, 1, 2, 5, 6}) {
    ASSERT_TRUE(decoder.DecodeTo(frame));
    EXPECT_TRUE(Shows(decoder, renderer, frame)) << frame;
  }

  pvideo::BinkStandInTakeCalls();
  ASSERT_TRUE(decoder.Goto(20, true));
  // rfind from position 0 tests how the log begins: the decode in flight is waited for before the
  // jump, and a new one starts after it. The SDK counts frames from 1, so frame 20 becomes 21.
  EXPECT_EQ(pvideo::BinkStandInTakeCalls().rfind("BinkDoFrameAsyncWait -1\nBinkGoto 21 1\nBinkDoFrameAsync 1 1\n", 0),
            0u);
  EXPECT_TRUE(Shows(decoder, renderer, 20));
  ASSERT_TRUE(decoder.Goto(3, false));
  EXPECT_NE(pvideo::BinkStandInTakeCalls().find("BinkGoto 4 0\n"), std::string::npos);
  EXPECT_TRUE(Shows(decoder, renderer, 3));

  // A pause request reaches the SDK at the next decode step, once.
  decoder.SetPause(true);
  EXPECT_EQ(pvideo::BinkStandInTakeCalls(), "");
  // The pause does not hold DecodeTo back: frames 4 and 5 still arrive while it is on.
  ASSERT_TRUE(decoder.DecodeTo(4));
  EXPECT_TRUE(Shows(decoder, renderer, 4));
  ASSERT_TRUE(decoder.DecodeTo(5));
  EXPECT_TRUE(Shows(decoder, renderer, 5));
  decoder.SetPause(false);
  ASSERT_TRUE(decoder.DecodeTo(6));
  EXPECT_TRUE(Shows(decoder, renderer, 6));
  const std::string pauses = pvideo::BinkStandInTakeCalls();
  EXPECT_NE(pauses.find("BinkPause 1\n"), std::string::npos);
  // The first and last match being the same place proves a single BinkPause 1 over two decode
  // steps.
  EXPECT_EQ(pauses.find("BinkPause 1\n"), pauses.rfind("BinkPause 1\n"));
  EXPECT_NE(pauses.find("BinkPause 0\n"), std::string::npos);

  // While decodes are held the wait times out: true, no new frame, and a retry later.
  pvideo::BinkStandInHoldDecodes(true);
  EXPECT_TRUE(decoder.DecodeTo(9));
  // True from DecodeTo only means no error, so callers must ask HasNewFrame before they use a
  // frame.
  EXPECT_FALSE(decoder.HasNewFrame());
  pvideo::BinkStandInHoldDecodes(false);
  ASSERT_TRUE(decoder.DecodeTo(9));
  EXPECT_TRUE(Shows(decoder, renderer, 9));

  // Past the last frame nothing more comes: the call ends without a new frame.
  ASSERT_TRUE(decoder.DecodeTo(39));
  EXPECT_TRUE(Shows(decoder, renderer, 39));
  EXPECT_TRUE(decoder.DecodeTo(45));
  EXPECT_FALSE(decoder.HasNewFrame());
  decoder.Close();
  renderer.Reset();
}

TEST_F(DecoderBinkTest, AReadErrorFailsTheDecode) {
  MemoryVideoFile file(s_Bytes[0]);
  Decoder_Bink_Base decoder;
  Extract extract;
  decoder.SetThread(1);
  ASSERT_TRUE(OpenOn(decoder, file, extract));
  PlaneRenderer renderer;
  ASSERT_TRUE(decoder.SetupFrameBuffers(&renderer));
  ASSERT_TRUE(decoder.DecodeTo(0));
  file.failReads = true;
  bool failed = false;
  // Data read before the switch may still yield some frames, so the first failure can come at any
  // frame; the loop ends there.
  for (s32 frame = 1; frame < 40 && !failed; ++frame) failed = !decoder.DecodeTo(frame);
  EXPECT_TRUE(failed);
  int reports = 0;
  for (const vptest::Message& m : logger.messages)
    reports += m.level == 1 && m.text.rfind("Cannot decode the frame ", 0) == 0 ? 1 : 0;
  EXPECT_EQ(reports, 1);
  EXPECT_TRUE(file.HasError());
  decoder.Close();
  renderer.Reset();
}

// What happens once per process is seen only in a process of its own (a suite named
// *FreshProcessTest runs each case alone: cmake/QexTestEntries.cmake); thread 5 is no other
// test's.
class DecoderBinkFreshProcessTest : public DecoderBinkTest {};

TEST_F(DecoderBinkFreshProcessTest, EachDecodeThreadStartsOncePerProcess) {
  Decoder_Bink_Base first, second;
  first.SetThread(5);
  second.SetThread(5);
  second.SetThread(5);
  const std::string calls = pvideo::BinkStandInTakeCalls();
  // The whole log is compared, so neither the constructors nor the repeated SetThread calls may
  // add an SDK call.
  EXPECT_EQ(calls, "BinkStartAsyncThread 5\n");
}

TEST_F(DecoderBinkTest, APlayerPlaysTheVideoThroughTheDecoderInOrder) {
  MemoryVideoFile file(s_Bytes[0]);
  Decoder* created = CreateBinkDecoder();
  ASSERT_NE(created, nullptr);
  ASSERT_EQ(allocator.blocks.size(), 1u);
  EXPECT_EQ(allocator.blocks[0].file, "Sources\\VideoPlayer_Decoder_Bink_Base");
  EXPECT_EQ(allocator.blocks[0].line, 315);
  auto* decoder = static_cast<Decoder_Bink_Base*>(created);
  EXPECT_EQ(decoder->GetThread(), -1);
  EXPECT_EQ(decoder->GetCurrentFrame(), -1);
  decoder->SetThread(2);
  {
    // The renderer and clock are declared before the player, so they outlive it; the file outside
    // the block outlives all three.
    PlaneRenderer renderer;
    vptest::FakeClock clock;
    Player player;
    player.SetRenderer(&renderer);
    player.SetClock(&clock);
    ExtractRequest request;
    request.decoder = decoder;
    request.file = &file;
    // The player releases the decoder, so the test never deletes it and must not touch the pointer
    // after this block.
    request.ownsDecoder = 1;
    ASSERT_GE(player.QueueExtract(request), 0);
    player.Play();
    std::vector<s32> frames;
    for (s32 k = 0; k < 40; ++k) {
      // The middle of frame k's time, clear of rounding at the edges: frame 10 lasts from 0.40 to
      // 0.44 and the clock reads 0.42.
      clock.time = (k + 0.5) / 25.0;
      const size_t before = renderer.shown.size();
      // Decoding runs on another thread, so an update may come back with nothing to show. The
      // limit turns a frame that never arrives into a failure instead of a hang.
      for (int tries = 0; tries < 200 && renderer.shown.size() == before; ++tries) player.Update();
      ASSERT_EQ(renderer.shown.size(), before + 1) << k;
      EXPECT_EQ(renderer.shownLuma.back(), DecoderBinkColour(k).y) << k;
      frames.push_back(decoder->GetCurrentFrame());
    }
    for (s32 k = 0; k < 40; ++k) EXPECT_EQ(frames[k], k);
    player.Stop();
    // Stop closes the decoder but does not free it yet, so its reset state can still be read here.
    EXPECT_EQ(decoder->GetCurrentFrame(), -1);
    EXPECT_EQ(decoder->GetLastDecodedFrame(), -1);
    EXPECT_EQ(decoder->GetHandle(), nullptr);
    EXPECT_FALSE(file.IsOpen());
  }
  EXPECT_TRUE(allocator.blocks.empty());  // the player released the decoder
}

}  // namespace
}  // namespace vpbink
