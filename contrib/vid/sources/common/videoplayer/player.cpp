/*
 * Turns times into frame numbers and back for one video, and keeps an ordered, fixed-size queue of
 * extracts. QueueExtract appends an entry and returns a handle; MarkExtractFinished later flags it
 * by that handle, and Finish or FlushQueue drops flagged entries. Playing, pausing and seeking
 * change only the player's own state, apart from the pause state passed to the decoder.
 */
#include "contrib/vid/sources/common/videoplayer/player.h"

#include <cmath>
#include <cstdio>

#include "keel/core/debugoutput.h"

namespace videoplayer {

s32 Timeline::CheckFrame(s32 frame) const {
  if (frame >= frameCount) frame = frameCount - 1;
  return frame < 0 ? 0 : frame;
}

f32 Timeline::CheckTime(f32 time) const {
  if (time > duration) time = duration;
  return time < 0.0f ? 0.0f : time;
}

s32 Timeline::ConvertTimeToFrame(f32 time) const {
  if (!(frameRate > 0.0f)) return 0;
  const f32 frames = std::floor(frameRate * CheckTime(time));
  // Written as a negated comparison so that NaN also lands here, before the cast to integer. At 30
  // frames per second, 60 frames and 2 s, the end time gives 60 and becomes frame 59.
  if (!(frames < static_cast<f32>(frameCount))) return CheckFrame(frameCount - 1);
  return CheckFrame(static_cast<s32>(frames));
}

f32 Timeline::ConvertFrameToTime(s32 frame) const {
  if (!(frameRate > 0.0f)) return 0.0f;
  frame = CheckFrame(frame);
  // Aims at the middle of the frame, so float rounding cannot slip into the previous one: frame 3
  // at 30 per second gives 3.5 / 30 = 0.1167 s, which floors back to 3.
  const f32 time = (static_cast<f32>(frame) + 0.5f) / frameRate;
  const s32 back = ConvertTimeToFrame(time);
  if (back != frame)
    Keel::DebugPrintDefault("Bad conversion: frame %i is converted to time %f which converts back to frame %i.\n",
                            frame, static_cast<double>(time), back);
  return time;
}

s32 Timeline::ConvertToFrame(f32 x) const {
  if (x >= 0.0f) return ConvertTimeToFrame(x);
  const f32 frame = std::trunc(-x);
  // Keeps the cast within s32: larger values and NaN become the highest frame number.
  return frame < 2147483520.0f ? static_cast<s32>(frame) : 0x7FFFFFFF;
}

f32 Timeline::ConvertToTime(f32 x) const {
  if (x >= 0.0f) return x;
  const f32 frame = std::trunc(-x);
  return ConvertFrameToTime(frame < 2147483520.0f ? static_cast<s32>(frame) : 0x7FFFFFFF);
}

Player::Player() : m_Queue() {}

void Player::SetTimeline(const Timeline* timeline) {
  m_HasTimeline = timeline != nullptr;
  m_Timeline = timeline ? *timeline : Timeline();
}

void Player::Play() { m_Playing = true; }

void Player::Stop() {
  m_Playing = false;
  m_CurrentFrame = 0;
  m_CurrentTime = 0.0f;
}

void Player::Pause(bool pause) {
  if (pause) ++m_PauseCount;
  else if (m_PauseCount > 0) --m_PauseCount;
  if (m_Decoder) m_Decoder->SetPaused(m_PauseCount > 0);
}

bool Player::IsFinished() const { return !m_HasTimeline || GetRemainingExtractCount() == 0; }

bool Player::Finish() {
  // Stops at the first unfinished extract, so a finished one behind it stays queued.
  while (m_Count > 0 && m_Queue[0].finished) {
    char name[kNameSize];
    std::snprintf(name, sizeof(name), "0x%08X", m_Queue[0].key);
    if (m_Queue[0].error) Keel::DebugPrintDefault("Video finished with error: %s\n", name);
    else Keel::DebugPrintDefault("Video finished normaly: %s\n", name);
    RemoveAt(0);
  }
  return m_Count == 0;
}

bool Player::Seek(f32 x) {
  if (!m_HasTimeline) return false;
  // The frame is derived from the clamped time, so the two agree; Seek(-3) goes through the middle
  // of frame 3.
  m_CurrentTime = m_Timeline.CheckTime(m_Timeline.ConvertToTime(x));
  m_CurrentFrame = m_Timeline.ConvertTimeToFrame(m_CurrentTime);
  return true;
}

s32 Player::QueueExtract(u32 key, s32 a, s32 b, s32 c, s32 d) {
  if (m_Count >= m_Capacity) return -1;
  const s32 handle = m_NextHandle;
  // Wraps from 0x7FFFFFFF to 0, so a handle is never negative and -1 can mean failure.
  m_NextHandle = (m_NextHandle + 1) & 0x7FFFFFFF;
  m_Queue[m_Count++] = {handle, key, {a, b, c, d}, false, false};
  return handle;
}

bool Player::MarkExtractFinished(s32 handle, bool error) {
  const s32 position = GetExtractPosition(handle);
  if (position < 0) return false;
  m_Queue[position].finished = true;
  m_Queue[position].error = error;
  return true;
}

void Player::RemoveAt(s32 position) {
  for (s32 i = position; i + 1 < m_Count; ++i) m_Queue[i] = m_Queue[i + 1];
  --m_Count;
}

void Player::ClearQueue() {
  Stop();
  m_Count = 0;
}

void Player::FlushQueue() {
  s32 kept = 0;
  // Compacts in place and keeps the order; kept never passes i, so no unread entry is overwritten.
  for (s32 i = 0; i < m_Count; ++i)
    if (!m_Queue[i].finished) m_Queue[kept++] = m_Queue[i];
  m_Count = kept;
}

bool Player::SetQueueCapacity(s32 capacity) {
  // Handles given out earlier stop matching, as m_NextHandle is not reset.
  m_Count = 0;
  if (capacity <= 0) {
    Keel::DebugPrintDefault("Invalid queue capacity. Using default.\n");
    capacity = kDefaultQueueCapacity;
  }
  m_Capacity = capacity > kMaxQueueCapacity ? kMaxQueueCapacity : capacity;
  return true;
}

s32 Player::GetFinishedExtractCount() const {
  s32 finished = 0;
  for (s32 i = 0; i < m_Count; ++i) finished += m_Queue[i].finished ? 1 : 0;
  return finished;
}

s32 Player::GetExtractHandle(s32 position) const {
  return position >= 0 && position < m_Count ? m_Queue[position].handle : -1;
}

s32 Player::GetCurrentExtractHandle() const {
  for (s32 i = 0; i < m_Count; ++i)
    if (!m_Queue[i].finished) return m_Queue[i].handle;
  return -1;
}

s32 Player::GetExtractPosition(s32 handle) const {
  for (s32 i = 0; i < m_Count; ++i)
    if (m_Queue[i].handle == handle) return i;
  return -1;
}

}  // namespace videoplayer
