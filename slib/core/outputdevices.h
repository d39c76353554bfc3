// Where sound comes out: six output-device records (the main speakers, the low-frequency
// channel and two outputs of each of two kinds of input device), each with a speaker layout, a
// level and a mute flag. Start chooses the main layout from the device's channel count; each
// frame the input devices' outputs follow the devices' levels. The pan laws turn a position
// between the speakers (x from -1 left to 1 right, y from -1 behind to 1 in front) into one
// level per speaker of a layout. Main thread.
#pragma once

#include "keel/core/types.h"

namespace mth {
struct Curve;
}

namespace SLib {

struct OutputDevice {
  static constexpr u32 kNoChannel = 8;
  // Layout slots: 0 front left, 1 front right, 2 centre, 3 rear left, 4 rear right, 5 side
  // left, 6 side right.
  static constexpr u32 kSlots = 8;

  // The layout of mode 1 to 5: its speaker map.
  void SetMode(u32 newMode);

  u32 maxChannels = 0;
  u32 mode = 0;
  u32 speakerMap[kSlots] = {kNoChannel, kNoChannel, kNoChannel, kNoChannel,
                            kNoChannel, kNoChannel, kNoChannel, kNoChannel};
  u32 deviceState = 0;
  s32 level = 0;
  u32 muted = 0;
  u32 outputIndex = 0;
};

class OutputDeviceSet {
 public:
  static constexpr u32 kRecords = 6;
  static constexpr u32 kMain = 0;
  static constexpr u32 kLowFrequency = 1;
  // The input-device property that carries an output's level (a gain).
  static constexpr u32 kLevelProperty = 17;

  OutputDeviceSet();
  ~OutputDeviceSet();
  OutputDeviceSet(const OutputDeviceSet&) = delete;
  OutputDeviceSet& operator=(const OutputDeviceSet&) = delete;

  // The main layout from the smaller of the device's channels and the maximum asked for.
  void ChooseLayout(u32 deviceChannels, u32 maxChannels);
  // The levels of records 2 to 5 from the input devices (kind 0: records 2 and 3, kind 1:
  // records 4 and 5), through the automatic switch curve when one is set; records no device
  // took follow the curve at 0 (silence without a curve).
  void FrameUpdate();
  // Loads the curve of the key (nothing when it is the current one; none for the invalid key).
  void SetAutoSwitchCurve(u32 key);
  // Fills out (indexed by output channel, eight entries) with the record's speaker levels for
  // the position; a muted record leaves out as it is.
  void RecordPanLevels(u32 record, s32* out, f32 x, f32 y) const;

  OutputDevice* Record(u32 index) const { return index < count ? records[index] : nullptr; }
  bool IsMuted(u32 index) const { return index < count && records[index] && records[index]->muted; }
  const mth::Curve* GetAutoSwitchCurve() const { return curve; }

  u32 count = kRecords;
  OutputDevice** records = nullptr;
  mth::Curve* curve = nullptr;
  u32 curveKey;
};

// The pan-law tables (256 entries each, millibels): P the two-way square-root law, S the
// three-way side law and C the three-way centre law.
s32 PanTableP(u32 k);
s32 PanTableS(u32 k);
s32 PanTableC(u32 k);

}  // namespace SLib
