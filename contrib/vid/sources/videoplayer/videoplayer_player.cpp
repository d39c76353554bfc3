/*
 * Resolves extract times and takes the queued extracts through opening, decoding, showing and
 * ending. Update has EnsureOpen open the current extract, compares the frame due with the previous
 * one to decode or seek, and lets PresentFrame pass on a matching picture. A reached end is only
 * noted in m_EndReached; the next unpaused Update has Finish act on it. In the ring, the first
 * m_Count - m_Remaining extracts from m_Head are finished and the current one follows. Playback
 * releases no slots, so the owner must call FlushQueue before a full queue accepts more.
 */
#include "contrib/vid/sources/videoplayer/videoplayer_player.h"

#include <new>

namespace videoplayer {

namespace {

// Toward zero, held inside the 32-bit range (NaN gives 0).
s32 TruncateFrame(double x) {
  // NaN is the only value unequal to itself. It and the out-of-range values are handled first
  // because converting them to s32 is undefined.
  if (!(x == x)) return 0;
  if (x >= 2147483647.0) return 0x7FFFFFFF;
  if (x <= -2147483648.0) return -0x7FFFFFFF - 1;
  return static_cast<s32>(x);
}

double Clamp(double x, double low, double high) {
  if (x < low) return low;
  return x > high ? high : x;
}

const char* NameOf(const Extract* extract) {
  File* file = extract->request.file;
  const char* name = file ? file->GetName() : nullptr;
  return name ? name : "";
}

}  // namespace

// ---- Extract

void Extract::ResetState() {
  // The assignment below overwrites the whole object, request included.
  const ExtractRequest kept = request;
  *this = Extract();
  request = kept;
}

void Extract::Reset() { *this = Extract(); }

void Extract::Resolve(const VideoInfo& videoInfo, Clock* clock) {
  // info and duration come first because the conversions below read them. For 100 frames at 25 per
  // second duration is 4.0, and a requested start of -50 becomes (50 + 0.5) / 25 = 2.02 seconds
  // with startFrame 50.
  info = videoInfo;
  Log("Width=%i; Height=%i; Frame nb=%i; FPS=%f; Freq=%f; Channel nb=%i", static_cast<s32>(info.width),
      static_cast<s32>(info.height), info.frameCount, info.frameRate, info.soundFrequency, info.soundChannelCount);
  duration = info.frameRate > 0.0 ? info.frameCount / info.frameRate : 0.0;
  start = request.start >= 0.0 ? request.start : ConvertFrameToTime(TruncateFrame(-request.start));
  length = request.length >= 0.0 ? request.length : ConvertFrameToTime(TruncateFrame(-request.length));
  if (length == 0.0) length = duration;
  if (request.timelineStart >= 0.0) timelineStart = request.timelineStart;
  else timelineStart = clock ? clock->GetTime() : 0.0;
  timelineLength = request.timelineLength >= 0.0 ? request.timelineLength
                                                  : ConvertFrameToTime(TruncateFrame(-request.timelineLength));
  if (timelineLength == 0.0) timelineLength = duration;
  startFrame = ConvertToFrame(request.start);
  frameCount = ConvertToFrame(request.length);
  if (frameCount == 0) frameCount = info.frameCount;
}

double Extract::CheckTime(double time) const { return Clamp(time, 0.0, duration); }

s32 Extract::CheckFrame(s32 frame) const {
  // The upper bound goes first: a frame count of 0 gives -1 here, which the next line lifts to 0.
  if (frame >= info.frameCount) frame = info.frameCount - 1;
  return frame < 0 ? 0 : frame;
}

s32 Extract::ConvertTimeToFrame(double time) const {
  if (!(info.frameRate > 0.0)) return 0;
  // With 100 frames at 25 per second, time 4.0 gives 100, which CheckFrame brings back to the last
  // frame, 99.
  return CheckFrame(TruncateFrame(info.frameRate * CheckTime(time)));
}

double Extract::ConvertFrameToTime(s32 frame) const {
  if (!(info.frameRate > 0.0)) return 0.0;
  const s32 checked = CheckFrame(frame);
  // The half aims at the middle of the frame, so rounding cannot drop the time into the frame
  // before. Frame 10 at 25 per second gives 0.42, and 25 * 0.42 = 10.5 truncates to 10 again.
  const double time = (checked + 0.5) / info.frameRate;
  const s32 back = TruncateFrame(info.frameRate * time);
  if (back != checked)
    ReportError("Bad conversion: frame %i is converted to time %f which converts back to frame %i.", checked, time,
                back);
  return time;
}

s32 Extract::ConvertToFrame(double x) const { return x >= 0.0 ? ConvertTimeToFrame(x) : TruncateFrame(-x); }

double Extract::ConvertToTime(double x) const { return x >= 0.0 ? x : ConvertFrameToTime(TruncateFrame(-x)); }

double Extract::ClockToVideoTime(double clockTime) const {
  // With start 10, length 4, timelineStart 100 and timelineLength 8, clock time 102 is fraction
  // 0.25 and gives video time 11. Outside the timeline the fraction is clamped, so the time rests
  // at the segment's start or end.
  const double fraction = timelineLength > 0.0 ? Clamp((clockTime - timelineStart) / timelineLength, 0.0, 1.0) : 0.0;
  return Clamp(start + fraction * length, 0.0, duration);
}

double Extract::VideoTimeToClock(double videoTime) const {
  // The inverse mapping: with the same numbers, video time 11 gives fraction 0.25 and clock time
  // 102.
  const double fraction = length > 0.0 ? Clamp((CheckTime(videoTime) - start) / length, 0.0, 1.0) : 0.0;
  return timelineStart + fraction * timelineLength;
}

double Extract::GetTimelineProgress(double clockTime) const {
  // Left unclamped so that a time before the timeline stays negative and Update can test for 1.0
  // or more.
  if (timelineLength > 0.0) return (clockTime - timelineStart) / timelineLength;
  return clockTime >= timelineStart ? 1.0 : -1.0;
}

// ---- Player: object and queue

void* Player::operator new(std::size_t size) noexcept {
  // Because operator new is noexcept, a null result makes the new expression yield null without
  // running the constructor.
  return Allocate(size, 0, "Sources\\VideoPlayer_Player", "videoplayer::Player::operator new", 17);
}

void Player::operator delete(void* block) noexcept { Free(block); }

Player::~Player() { DestroyQueue(); }

void Player::UpdateCurrent() {
  m_Current = GetExtractPosition(m_CurrentIndex) >= 0 ? &m_Slots[m_CurrentIndex] : nullptr;
}

Extract* Player::GetExtract(s32 handle) const {
  return GetExtractPosition(handle) >= 0 ? &m_Slots[handle] : nullptr;
}

bool Player::SetQueueCapacity(s32 capacity) {
  ClearQueue();
  if (capacity <= 0) {
    ReportError("Invalid queue capacity. Using default.");
    capacity = kDefaultQueueCapacity;
  }
  Free(m_Slots);
  m_Slots = nullptr;
  m_Capacity = 0;
  void* memory = Allocate(static_cast<std::size_t>(capacity) * sizeof(Extract), 0);
  if (!memory) return false;
  m_Slots = static_cast<Extract*>(memory);
  // The hook gives raw memory, so each slot is constructed in place before m_Capacity makes it
  // reachable.
  for (s32 i = 0; i < capacity; ++i) new (&m_Slots[i]) Extract();
  m_Capacity = capacity;
  return true;
}

s32 Player::QueueExtract(const ExtractRequest& request) {
  if (!m_Slots && !SetQueueCapacity(kDefaultQueueCapacity)) return -1;
  if (m_Count == m_Capacity) {
    ReportError("Queue is full.");
    return -1;
  }
  // With capacity 8, head 6 and 3 queued, the slot is 9 % 8 = 1. Only its request needs filling:
  // construction or FlushQueue left the rest at its defaults.
  const s32 slot = (m_Head + m_Count) % m_Capacity;
  m_Slots[slot].request = request;
  ++m_Count;
  ++m_Remaining;
  // In an empty queue m_CurrentIndex equals m_Head, so the first extract queued becomes the
  // current one.
  UpdateCurrent();
  return slot;
}

void Player::EmptyQueue() {
  // With nothing remaining, FlushQueue counts every extract as finished and releases them all.
  // Callers check m_Slots first, since the next line divides by m_Capacity.
  m_Remaining = 0;
  m_CurrentIndex = (m_Head + m_Count) % m_Capacity;
  FlushQueue();
  m_Count = m_Remaining = m_Head = m_CurrentIndex = 0;
  m_Current = nullptr;
}

void Player::ClearQueue() {
  if (!m_Slots) return;
  // Closes the current decoder while it still exists; the flush may release it.
  ResetCurrent();
  EmptyQueue();
}

void Player::DestroyQueue() {
  if (!m_Slots) return;
  // A decoder the caller lent outlives the slots: an open extract is closed and no decoder
  // keeps pointing into the memory freed below. Owned decoders are released by the flush.
  for (s32 i = 0; i < m_Count; ++i) {
    Extract& extract = m_Slots[(m_Head + i) % m_Capacity];
    Decoder* decoder = extract.request.decoder;
    if (!decoder) continue;
    if (extract.open) decoder->Close();
    extract.open = 0;
    if (decoder->m_Extract == &extract) decoder->m_Extract = nullptr;
  }
  m_Current = nullptr;
  EmptyQueue();
  Free(m_Slots);
  m_Slots = nullptr;
  m_Capacity = 0;
}

void Player::FlushQueue() {
  if (!m_Slots) return;
  // With 5 queued and 3 remaining, 2 slots are released and the head advances by 2. The other
  // extracts do not move, so their handles and m_Current stay valid.
  const s32 finished = m_Count - m_Remaining;
  for (s32 i = 0; i < finished; ++i) {
    Extract& extract = m_Slots[(m_Head + i) % m_Capacity];
    // Each flagged slot releases its object, so of several requests sharing a decoder or file only
    // one may own it.
    if (extract.request.ownsDecoder) ReleaseObject(extract.request.decoder);
    if (extract.request.ownsFile) ReleaseObject(extract.request.file);
    extract.Reset();
  }
  // The extracts from the current one on stay queued: remaining does not change.
  m_Head = (m_Head + finished) % m_Capacity;
  m_Count -= finished;
}

s32 Player::GetExtractHandle(s32 position) const {
  if (!m_Slots || position < 0 || position >= m_Count) return -1;
  return (m_Head + position) % m_Capacity;
}

s32 Player::GetExtractPosition(s32 handle) const {
  if (!m_Slots || handle < 0 || handle >= m_Capacity) return -1;
  // With capacity 8 and head 6, handle 1 gives -5, which wraps to position 3.
  s32 position = handle - m_Head;
  if (position < 0) position += m_Capacity;
  return position < m_Count ? position : -1;
}

// ---- Player: playback control

void Player::Play() { m_Playing = 1; }

void Player::Stop() {
  // Must precede Rewind, which makes the head extract current and would leave the playing one
  // open.
  ResetCurrent();
  m_Playing = 0;
  Rewind();
}

void Player::Rewind() {
  // Finished extracts still in the ring become due again; flushed ones are gone.
  m_Remaining = m_Count;
  m_CurrentIndex = m_Head;
  for (s32 i = 0; i < m_Count; ++i) {
    Extract& extract = m_Slots[(m_Head + i) % m_Capacity];
    extract.finished = 0;
    extract.failed = 0;
  }
  UpdateCurrent();
}

void Player::Pause(bool on) {
  if (on) ++m_PauseCount;
  else if (m_PauseCount > 0) --m_PauseCount;
  if (m_Clock) m_Clock->Pause(on);
}

void Player::SetPauseCount(s32 count) {
  if (count < 0) return;
  m_PauseCount = count;
  if (m_Clock) m_Clock->SetPauseCount(count);
}

void Player::SetClock(Clock* clock) {
  m_Clock = clock;
  if (clock) {
    // Read before Sync, which resets the clock and then gives it this time back.
    m_ClockTime = clock->GetTime();
    clock->Sync(m_Playing != 0, m_PauseCount, m_ClockTime);
  } else {
    m_ClockTime = 0.0;
  }
}

void Player::SetRenderer(Renderer* renderer) {
  if (m_Renderer) m_Renderer->Reset();
  m_Renderer = renderer;
  if (renderer && IsCurrentOpen()) m_Current->request.decoder->SetupFrameBuffers(renderer);
}

bool Player::IsFinished() const {
  if (m_Remaining > 1) return false;
  return m_Current ? m_Current->finished != 0 : true;
}

// ---- Player: opening and closing the current extract

void Player::CloseExtract(Extract* extract) {
  if (Decoder* decoder = extract->request.decoder) {
    decoder->Close();
    decoder->m_Extract = nullptr;
  }
  extract->open = 0;
  if (m_Renderer) m_Renderer->Reset();
  // Without a clock, this makes the first Update after reopening show the starting frame instead
  // of stepping past it.
  m_FrameShown = 0;
}

bool Player::Abort() {
  if (!m_Current) return false;
  // Lets OpenCurrent report a failing open once, although a paused player retries it at each
  // Update.
  const bool failedBefore = m_Current->failed != 0;
  m_Current->failed = 1;
  CloseExtract(m_Current);
  return failedBefore;
}

void Player::CloseCurrent() {
  if (m_Current) CloseExtract(m_Current);
}

void Player::ResetCurrent() {
  if (!m_Current) return;
  CloseExtract(m_Current);
  m_Current->ResetState();
}

bool Player::OpenCurrent(bool resume) {
  Extract* extract = m_Current;
  if (extract->open) return true;
  extract->tried = 1;
  Decoder* decoder = extract->request.decoder;
  // Set before Open, which works on this extract and resolves the start time read below.
  decoder->m_Extract = extract;
  if (!decoder->Open(m_Clock)) {
    if (!Abort()) ReportError("Cannot open video %s.", NameOf(extract));
    return false;
  }
  extract->open = 1;
  extract->openedOnce = 1;
  extract->failed = 0;
  const double target = resume ? m_CurrentTime : extract->start;
  m_PreviousTime = m_CurrentTime = 0.0;
  // Seek calls Goto only when the frame changes. From 0, a target in frame 0 leaves the newly
  // opened decoder alone, while resuming at frame 40 makes it jump.
  m_PreviousFrame = m_CurrentFrame = 0;
  if (!Seek(target, false)) {
    CloseCurrent();
    return false;
  }
  if (m_Renderer && !decoder->SetupFrameBuffers(m_Renderer)) {
    CloseCurrent();
    return false;
  }
  return true;
}

void Player::PauseAtStart() {
  if (!m_Current->request.pauseAtStart) return;
  ++m_PauseCount;
  if (m_Clock) m_Clock->Pause(true);
}

bool Player::StartCurrent() {
  if (m_Clock) m_Clock->Run();
  PauseAtStart();
  return OpenCurrent(false);
}

bool Player::EnsureOpen() {
  if (!m_Current) return false;
  if (m_Current->open) return true;
  // An extract tried before resumes at m_CurrentTime and does not repeat its pause at the start.
  const bool opened = m_Current->tried ? OpenCurrent(true) : StartCurrent();
  if (!opened && m_PauseCount <= 0) Finish();
  // The result of the open is not enough: Finish may have moved on and opened the next extract.
  return IsCurrentOpen();
}

// ---- Player: seeking, the frame step and the end of an extract

bool Player::Seek(double x, bool quick) {
  Extract* extract = m_Current;
  if (!extract) return false;
  extract->finished = 0;
  extract->failed = 0;
  m_PreviousTime = m_CurrentTime;
  m_PreviousFrame = m_CurrentFrame;
  m_EndReached = 0;
  m_CurrentTime = extract->ConvertToTime(x);
  m_CurrentFrame = extract->ConvertToFrame(x);
  if (m_Clock) {
    // The clock has to move as well, or the next Update would derive the old position from it.
    m_ClockTime = extract->VideoTimeToClock(m_CurrentTime);
    m_Clock->SetTime(m_ClockTime);
  }
  if (m_CurrentFrame != m_PreviousFrame && !SeekDecoder(quick)) {
    Abort();
    return false;
  }
  return true;
}

bool Player::SeekDecoder(bool quick) {
  if (m_CurrentFrame == m_PreviousFrame) return true;
  if (m_Current->request.decoder->Goto(m_CurrentFrame, quick)) return true;
  ReportError("Cannot seek from frame %i to frame %i.", m_PreviousFrame, m_CurrentFrame);
  return false;
}

bool Player::PresentFrame() {
  if (!m_Renderer) return false;
  Decoder* decoder = m_Current->request.decoder;
  // Keeping the old picture counts as success, because false makes Update abort the extract.
  if (!decoder->HasNewFrame() && m_Renderer->IsBusy()) return true;
  if (!decoder->AcknowledgeFrame(m_Renderer)) return false;
  if (decoder->GetCurrentFrame() != m_CurrentFrame) return true;
  m_Renderer->ShowFrame(decoder->GetFrameBufferIndex());
  ++m_FramesShown;
  return true;
}

void Player::Update() {
  if (!m_Playing || !EnsureOpen()) return;
  // The end was noted by an earlier Update, so that step was presented before Finish can close the
  // extract.
  if (m_PauseCount <= 0 && m_EndReached) {
    if (Finish() || !IsCurrentOpen()) return;
  }
  Extract* extract = m_Current;
  Decoder* decoder = extract->request.decoder;
  decoder->SetPause(m_PauseCount > 0);
  m_PreviousTime = m_CurrentTime;
  m_PreviousFrame = m_CurrentFrame;
  if (m_Clock) {
    m_ClockTime = m_Clock->GetTime();
    m_CurrentTime = extract->ClockToVideoTime(m_ClockTime);
    m_CurrentFrame = extract->ConvertTimeToFrame(m_CurrentTime);
  } else {
    // The first step after opening stays on the starting frame, and a paused player stays where it
    // is.
    const s32 step = m_FrameShown && m_PauseCount <= 0 ? 1 : 0;
    m_CurrentFrame = extract->CheckFrame(m_CurrentFrame + step);
    m_CurrentTime = extract->ConvertFrameToTime(m_CurrentFrame);
  }

  bool moved = true;
  if (m_CurrentFrame >= m_PreviousFrame) {
    // With the threshold at 16, a gap of 16 frames is decoded through and 17 jumps. Going back up
    // to 16 frames leaves the decoder alone; PresentFrame shows nothing new until its frame
    // matches again.
    if (m_CurrentFrame - m_PreviousFrame > m_ForwardSeekThreshold) {
      Log("Seek forward.");
      moved = SeekDecoder(true);
    } else {
      moved = decoder->DecodeTo(m_CurrentFrame);
    }
  } else if (m_PreviousFrame - m_CurrentFrame > m_BackwardSeekThreshold) {
    Log("Seek backward.");
    moved = SeekDecoder(true);
  }
  if (!moved || !PresentFrame()) {
    Abort();
    return;
  }

  if (m_Clock) {
    if (extract->GetTimelineProgress(m_ClockTime) >= 1.0) m_EndReached = 1;
  } else if (m_CurrentFrame >= extract->startFrame + extract->frameCount - 1) {
    // With startFrame 10 and frameCount 5, the frames are 10 to 14 and the end is reached at 14.
    m_EndReached = 1;
  }
  m_FrameShown = 1;
  // Cleared after a complete step, so a later failure to open is reported again.
  extract->failed = 0;
}

bool Player::Finish() {
  if (!m_Current) return true;
  for (;;) {
    if (m_PauseCount > 0) return false;
    Extract* extract = m_Current;
    // Finish can run again for an extract that already ended; this keeps the message and the end
    // action from repeating.
    const bool finishedBefore = extract->finished != 0;
    if (!finishedBefore) {
      if (extract->failed) ReportError("Video finished with error: %s", NameOf(extract));
      else Log("Video finished normaly: %s", NameOf(extract));
      extract->finished = 1;
    }
    switch (extract->request.endAction) {
      case kEndStop:
        if (!finishedBefore) Stop();
        return true;
      case kEndHold:
        if (!finishedBefore) {
          ++m_PauseCount;
          if (m_Clock) m_Clock->Pause(true);
        }
        return false;
      case kEndLoop:
        // Seek clears finished and m_EndReached and sets the clock back to the timeline's start.
        if (!finishedBefore) Seek(extract->start, false);
        return false;
      default:
        // The last extract stays current. If another is queued later, the next Finish passes this
        // test and moves on.
        if (m_Remaining <= 1) return true;
        CloseExtract(extract);
        extract->ResetState();
        // m_Count stays as it is: the slot keeps its decoder and file until FlushQueue.
        --m_Remaining;
        m_CurrentIndex = (m_CurrentIndex + 1) % m_Capacity;
        break;
    }
    UpdateCurrent();
    if (m_Clock) m_Clock->Run();
    PauseAtStart();
    if (OpenCurrent(false)) return false;
    // An extract that failed to open while paused stays current, and EnsureOpen retries it.
    // Unpaused, the loop ends it as failed and applies its end action.
    if (m_PauseCount > 0) return false;
  }
}

}  // namespace videoplayer
