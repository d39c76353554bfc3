/*
 * Gathers the levels, pans and channel positions of a sound during a frame and turns them into
 * levels for the outputs, the speakers and the aux sends. Callers write to the outputs of the
 * whole sound or to one record per channel, and the level and pan queries combine the two when
 * asked. Levels are sums in millibels that EndFrame resets, so contributions have to be made again
 * for each frame. What is heard, muted or panned is kept as flag bits shifted by the output
 * number. The channel records are one array owned by the sound.
 */
#include "slib/objects/audiblesound.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "slib/core/outputdevices.h"
#include "slib/core/slibengine.h"

namespace SLib {

namespace {

constexpr MicroOutput kSilentOutput = {AudibleSound::kSilence, 0.0f, 0.0f};

void SilenceOutputs(MicroOutput* outputs) {
  for (u32 i = 0; i < AudibleSound::kMicroOutputs; ++i) outputs[i] = kSilentOutput;
}

}  // namespace

AudibleSound::AudibleSound() { SilenceOutputs(microOutputs); }

AudibleSound::~AudibleSound() { std::free(channelRecords); }

void AudibleSound::UpdateTransform(EngineBase* engine) {
  SoundObject::UpdateTransform(engine);
  for (u32 c = 0; c < channelRecordCount; ++c) {
    ChannelRecord& record = channelRecords[c];
    // A pending position takes effect here, so the channel does not move in the middle of a frame.
    // kOwnPosition stays set.
    if (!(record.flags & ChannelRecord::kNextPosition)) continue;
    std::memcpy(record.position, record.nextPosition, sizeof(record.position));
    record.flags &= ~ChannelRecord::kNextPosition;
  }
}

void AudibleSound::EndFrame() {
  SoundObject::EndFrame();
  // Leaves output 0 alone marked as heard; the other outputs are silent until something marks them
  // again. Mutes and pans set during the frame end here too.
  microFlags = kMicroHeard;
  std::memset(microOutputs, 0, sizeof(microOutputs));
  for (u32 c = 0; c < channelRecordCount; ++c) {
    // The levels become 0 and not silence, because AddSendVolume adds to them. Clearing the flags
    // is what keeps an untouched channel out of the sums.
    std::memset(channelRecords[c].outputs, 0, sizeof(channelRecords[c].outputs));
    channelRecords[c].microFlags = 0;
  }
  std::memset(auxSendAccum, 0, sizeof(auxSendAccum));
}

void AudibleSound::FrameUpdate(EngineBase* engine) {
  SoundObject::FrameUpdate(engine);
  // Taken after the base class's update and used for all sends. With a base of -300, an
  // accumulated -200 and an own level of -600 a send gets -1100, or -500 if its flag bit (0x40000
  // for send 0, 0x20000 for send 1) cuts the own level out.
  const s32 own = MicroLevel(0);
  for (u32 i = 0; i < kAuxSends; ++i)
    auxSendLevel[i] = auxSendBase[i] + auxSendAccum[i] + ((flags & (0x40000u >> i)) ? 0 : own);
}

void AudibleSound::Release() {
  SoundObject::Release();
  std::free(channelRecords);
  // The null pointer keeps the destructor from freeing the array again, and the count of 0 makes
  // the channel setters return early.
  channelRecords = nullptr;
  channelRecordCount = 0;
}

// Builds the new array before the old one is freed, so a failed allocation returns false and
// leaves the records as they were. A count of 0 drops the array and succeeds. Growing from 2 to 4
// with keep copies the first two records and leaves the others silent.
bool AudibleSound::ResizeChannelRecords(u32 count, bool keep) {
  ChannelRecord* records = nullptr;
  if (count) {
    records = static_cast<ChannelRecord*>(std::calloc(count, sizeof(ChannelRecord)));
    if (!records) return false;
    for (u32 c = 0; c < count; ++c) SilenceOutputs(records[c].outputs);
    if (keep && channelRecords)
      std::memcpy(records, channelRecords, (count < channelRecordCount ? count : channelRecordCount) * sizeof(ChannelRecord));
  }
  std::free(channelRecords);
  channelRecords = records;
  channelRecordCount = count;
  return true;
}

void AudibleSound::AddSendVolume(u32 output, u32 channel, s32 millibels) {
  if (output >= kMicroOutputs || channel >= channelRecordCount) return;
  ChannelRecord& record = channelRecords[channel];
  // Without this bit OutputLevel would ignore the level added here.
  record.microFlags |= kMicroHeard << output;
  record.outputs[output].level += millibels;
}

void AudibleSound::SetChannelPosition(u32 channel, const mth::Vector3& position) {
  if (channel >= channelRecordCount) return;
  ChannelRecord& record = channelRecords[channel];
  record.nextPosition[0] = position.x;
  record.nextPosition[1] = position.y;
  record.nextPosition[2] = position.z;
  // The position waits for the next UpdateTransform; of several calls before it the last one wins.
  record.flags |= ChannelRecord::kNextPosition | ChannelRecord::kOwnPosition;
}

// The value is stored as given, whereas the setters for single channels limit theirs to -1 to 1.
void AudibleSound::SetPanX(u32 output, f32 value) {
  if (output >= kMicroOutputs) return;
  microFlags |= kMicroPanX << output;
  microOutputs[output].panX = value;
}

void AudibleSound::SetPanY(u32 output, f32 value) {
  if (output >= kMicroOutputs) return;
  microFlags |= kMicroPanY << output;
  microOutputs[output].panY = value;
}

namespace {

f32 ChannelPanValue(f32 value) {
  // Comparisons with NaN are false, so it would pass through the limits below unchanged.
  if (std::isnan(value)) return -1.0f;
  return value < -1.0f ? -1.0f : value > 1.0f ? 1.0f : value;
}

}  // namespace

void AudibleSound::SetChannelPanX(u32 output, u32 channel, f32 value) {
  if (output >= kMicroOutputs || channel >= channelRecordCount) return;
  ChannelRecord& record = channelRecords[channel];
  record.microFlags |= kMicroPanX << output;
  record.outputs[output].panX = ChannelPanValue(value);
}

void AudibleSound::SetChannelPanY(u32 output, u32 channel, f32 value) {
  if (output >= kMicroOutputs || channel >= channelRecordCount) return;
  ChannelRecord& record = channelRecords[channel];
  record.microFlags |= kMicroPanY << output;
  record.outputs[output].panY = ChannelPanValue(value);
}

void AudibleSound::CopySendsFrom(const AudibleSound& other) {
  microFlags = other.microFlags;
  std::memcpy(microOutputs, other.microOutputs, sizeof(microOutputs));
  // The old records need not be kept, since they are overwritten next. If the allocation fails,
  // only the outputs of the whole sound have been copied. A sound with more records than the other
  // keeps its surplus ones unchanged.
  if (other.channelRecordCount > channelRecordCount && !ResizeChannelRecords(other.channelRecordCount, false)) return;
  if (other.channelRecordCount)
    std::memcpy(channelRecords, other.channelRecords, other.channelRecordCount * sizeof(ChannelRecord));
}

void AudibleSound::MuteMicro(u32 output) {
  if (output >= kMicroOutputs) return;
  microFlags |= kMicroMuted << output;
  // A sound with a single channel is muted through its own flags alone.
  if (channels > 1)
    for (u32 c = 0; c < channelRecordCount; ++c) channelRecords[c].microFlags |= kMicroMuted << output;
}

void AudibleSound::UnmuteMicro(u32 output) {
  if (output >= kMicroOutputs) return;
  microFlags &= ~(kMicroMuted << output);
  if (channels > 1)
    for (u32 c = 0; c < channelRecordCount; ++c) channelRecords[c].microFlags &= ~(kMicroMuted << output);
}

s32 AudibleSound::MicroLevel(u32 output) const {
  if (output >= kMicroOutputs || DeviceMuted(output)) return kSilence;
  // Both bits are tested at once: the result equals the heard bit only if the output is heard and
  // not muted.
  if ((microFlags & ((kMicroMuted | kMicroHeard) << output)) != (kMicroHeard << output)) return kSilence;
  return microOutputs[output].level + volumeOffset + baseVolume;
}

// Adds the channel's level to that of the sound: -300 for the output, -600 of base volume and -100
// for the channel give -1000. An output the sound does not hear starts from kSilence and still
// takes the other terms, unlike in MicroLevel. The sum is not clamped.
s32 AudibleSound::OutputLevel(u32 output, u32 channel) const {
  if (output >= kMicroOutputs || DeviceMuted(output)) return kSilence;
  const u32 heard = (kMicroMuted | kMicroHeard) << output;
  s32 level = (microFlags & heard) == (kMicroHeard << output) ? microOutputs[output].level : kSilence;
  level += volumeOffset + baseVolume;
  if (channel < channelRecordCount && (channelRecords[channel].microFlags & heard) == (kMicroHeard << output))
    level += channelRecords[channel].outputs[output].level;
  return level;
}

// Takes the most specific pan that was set: the channel's for this output, the channel's for
// output 0, the sound's for this output, then the sound's for output 0. An output out of range
// counts as 0.
f32 AudibleSound::Pan(u32 output, u32 channel) const {
  if (output >= kMicroOutputs) output = 0;
  if (channel < channelRecordCount) {
    const ChannelRecord& record = channelRecords[channel];
    if (record.microFlags & (kMicroPanX << output)) return record.outputs[output].panX;
    if (record.microFlags & kMicroPanX) return record.outputs[0].panX;
  }
  return (microFlags & (kMicroPanX << output)) ? microOutputs[output].panX : microOutputs[0].panX;
}

f32 AudibleSound::Depth(u32 output, u32 channel) const {
  if (output >= kMicroOutputs) output = 0;
  if (channel < channelRecordCount) {
    const ChannelRecord& record = channelRecords[channel];
    if (record.microFlags & (kMicroPanY << output)) return record.outputs[output].panY;
    if (record.microFlags & kMicroPanY) return record.outputs[0].panY;
  }
  return (microFlags & (kMicroPanY << output)) ? microOutputs[output].panY : microOutputs[0].panY;
}

void AudibleSound::SpeakerLevels(u32 channel, s32* out) const {
  // Silence goes in first, so the array is filled even on the early return or without devices.
  for (u32 s = 0; s < OutputDevice::kSlots; ++s) out[s] = kSilence;
  if (DeviceMuted(0) || (microFlags & (kMicroMuted | kMicroHeard)) != kMicroHeard) return;
  if (const OutputDeviceSet* devices = Devices())
    devices->RecordPanLevels(OutputDeviceSet::kMain, out, Pan(0, channel), Depth(0, channel));
}

const OutputDeviceSet* AudibleSound::Devices() {
  const EngineBase* engine = GetEngine();
  return engine ? engine->GetOutputDevices() : nullptr;
}

// Without an engine or its devices nothing counts as muted, so levels can still be computed.
bool AudibleSound::DeviceMuted(u32 output) {
  const OutputDeviceSet* devices = Devices();
  return devices && devices->IsMuted(output);
}

}  // namespace SLib
