/*
 * Manages the output records and turns a position on the x and y axes into one level per speaker.
 * The constructor creates the records with fixed starting modes, ChooseLayout fits them to the
 * device's channels, and FrameUpdate refreshes the levels of records 2 and up from the host's
 * input devices. RecordPanLevels blends table values by the record's mode and places them through
 * its speaker map. Levels are logarithmic, so adding two of them multiplies their gains.
 */
#include "slib/core/outputdevices.h"

#include <cmath>
#include <new>

#include "engine/base/loa/interface.h"
#include "engine/base/math/curve.h"
#include "engine/base/memory/allocator.h"
#include "keel/memory/ref32.h"
#include "slib/core/host.h"
#include "slib/core/levels.h"
#include "slib/core/settings.h"
#include "slib/data/sounddata.h"

namespace SLib {

namespace {

constexpr s32 kSilentLevel = -10000;

struct PanTables {
  s32 p[256];
  s32 s[256];
  s32 c[256];
  PanTables() {
    // The loop stops at 254 because entry 255 would take the logarithm of zero. The law keeps
    // total power constant: the two shares, 1 - k/255 and k/255, add up to 1.
    for (u32 k = 0; k < 255; ++k) p[k] = static_cast<s32>(std::lround(1000.0 * std::log10(1.0 - k / 255.0)));
    p[255] = kSilentLevel;
    for (u32 k = 0; k < 256; ++k)
      s[k] = k < 127 ? static_cast<s32>(std::lround(1000.0 * std::log10(1.0 - k / 127.0))) : kSilentLevel;
    c[0] = kSilentLevel;
    for (u32 k = 1; k < 128; ++k) c[k] = static_cast<s32>(std::lround(1000.0 * std::log10(k / 127.0)));
    // The centre table mirrors around the middle: entries 127 and 128 are both 0, and both ends
    // are silent.
    for (u32 j = 0; j < 128; ++j) c[128 + j] = c[127 - j];
  }
};

const PanTables& Tables() {
  static const PanTables tables;
  return tables;
}

s32 Round(f32 value) { return static_cast<s32>(std::lround(value)); }

// The table index and fraction of a position 0 ... 255.
void IndexOf(f32 position, s32& index, f32& fraction) {
  // Subtracting a half before rounding finds the entry below the position: 127.5 gives index 127
  // and fraction 0.5. The limit of 254 keeps index + 1 inside the tables, so 255 becomes index 254
  // with fraction 1.
  index = static_cast<s32>(std::lround(position - 0.5f));
  if (index < 0) index = 0;
  if (index > 254) index = 254;
  fraction = position - static_cast<f32>(index);
  if (fraction < 0.0f) fraction = 0.0f;
  if (fraction > 1.0f) fraction = 1.0f;
}

// The two-way law: the levels of the low side (left, behind) and the high side.
void Pair(f32 position, s32& low, s32& high) {
  const s32* p = Tables().p;
  s32 i;
  f32 f;
  IndexOf(position, i, f);
  low = Round(static_cast<f32>(p[i]) + static_cast<f32>(p[i + 1] - p[i]) * f);
  // The high side reads the same table from the other end, at 255 minus the position. At 127.5
  // both sides blend -299 and -303 into -301, which is half the power each.
  high = Round(static_cast<f32>(p[254 - i]) + static_cast<f32>(p[255 - i] - p[254 - i]) * (1.0f - f));
}

// The three-way law: low side, centre, high side.
void Triple(f32 position, s32& low, s32& centre, s32& high) {
  const PanTables& t = Tables();
  s32 i;
  f32 f;
  IndexOf(position, i, f);
  low = Round(static_cast<f32>(t.s[i]) + static_cast<f32>(t.s[i + 1] - t.s[i]) * f);
  // At 127.5 the side table is already silent while the centre is at 0, so the whole signal goes
  // to the centre.
  centre = Round(static_cast<f32>(t.c[i]) + static_cast<f32>(t.c[i + 1] - t.c[i]) * f);
  high = Round(static_cast<f32>(t.s[254 - i]) + static_cast<f32>(t.s[255 - i] - t.s[254 - i]) * (1.0f - f));
}

// Speaker maps of modes 1 to 5.
constexpr u32 kMaps[5][OutputDevice::kSlots] = {
    {0, 8, 8, 8, 8, 8, 8, 8}, {0, 1, 8, 8, 8, 8, 8, 8}, {0, 1, 8, 3, 4, 8, 8, 8},
    {0, 1, 2, 3, 4, 8, 8, 8}, {0, 1, 2, 3, 4, 5, 6, 8},
};
// Each number counts the mapped speakers in the matching row of kMaps, so the two tables must
// change together.
constexpr u32 kModeSpeakers[5] = {1, 2, 4, 5, 7};

}  // namespace

s32 PanTableP(u32 k) { return k < 256 ? Tables().p[k] : kSilentLevel; }
s32 PanTableS(u32 k) { return k < 256 ? Tables().s[k] : kSilentLevel; }
s32 PanTableC(u32 k) { return k < 256 ? Tables().c[k] : kSilentLevel; }

void OutputDevice::SetMode(u32 newMode) {
  // An unknown mode leaves the record's mode and map as they were.
  if (newMode < 1 || newMode > 5) return;
  mode = newMode;
  for (u32 s = 0; s < kSlots; ++s) speakerMap[s] = kMaps[newMode - 1][s];
}

OutputDeviceSet::OutputDeviceSet() : curveKey(kInvalidKey) {
  struct Initial {
    u32 outputIndex, maxChannels, mode, muted;
  };
  static constexpr Initial kInitial[kRecords] = {{0, 8, 2, 0}, {0, 1, 1, 1}, {1, 2, 2, 0},
                                                 {2, 2, 2, 0}, {3, 1, 1, 0}, {4, 1, 1, 0}};
  records = static_cast<OutputDevice**>(mem::AllocatorAlloc(kRecords * sizeof(OutputDevice*), 8));
  if (!records) {
    count = 0;
    return;
  }
  for (u32 i = 0; i < kRecords; ++i) {
    OutputDevice* record = new (std::nothrow) OutputDevice();
    records[i] = record;
    // A failed allocation leaves a null entry in the table, so code that fetches a record has to
    // test it.
    if (!record) continue;
    record->outputIndex = kInitial[i].outputIndex;
    record->maxChannels = kInitial[i].maxChannels;
    record->SetMode(kInitial[i].mode);
    record->muted = kInitial[i].muted;
  }
}

OutputDeviceSet::~OutputDeviceSet() {
  if (curve) mth::Curve::Release(curve);
  for (u32 i = 0; records && i < count; ++i) delete records[i];
  mem::AllocatorFree(records);
}

void OutputDeviceSet::ChooseLayout(u32 deviceChannels, u32 maxChannels) {
  const u32 n = deviceChannels < maxChannels ? deviceChannels : maxChannels;
  // Per n: the main mode and whether the low-frequency record takes mode 1 (else it is muted).
  static constexpr u32 kMainMode[9] = {5, 1, 2, 2, 3, 4, 4, 5, 5};
  static constexpr bool kLowFrequencyTaken[9] = {true, false, false, true, false, false, true, false, true};
  // Six usable channels give main mode 4 with the low-frequency record in use. Counts above 8
  // share row 0, which selects mode 5.
  const u32 row = n <= 8 ? n : 0;
  // The main record keeps its present mode when it cannot hold all speakers of the chosen one.
  if (OutputDevice* main = Record(kMain); main && main->maxChannels >= kModeSpeakers[kMainMode[row] - 1])
    main->SetMode(kMainMode[row]);
  if (OutputDevice* low = Record(kLowFrequency)) {
    if (kLowFrequencyTaken[row]) low->SetMode(1);
    else low->muted = 1;
  }
}

void OutputDeviceSet::FrameUpdate() {
  const Host& host = GetHost();
  bool used[kRecords] = {};
  // Kind 0 fills records 2 and 3, kind 1 fills 4 and 5, in the order the host lists the devices.
  u32 next[2] = {2, 4};
  const u32 devices = host.inputDeviceCount ? host.inputDeviceCount() : 0;
  for (u32 i = 0; i < devices; ++i) {
    const s32 kind = host.inputDeviceKind ? host.inputDeviceKind(i) : -1;
    if (kind != 0 && kind != 1) continue;
    const u32 index = next[kind];
    if (index > static_cast<u32>(kind) * 2 + 3) continue;  // two devices per kind
    ++next[kind];
    // The record counts as used even if its property cannot be read, so it then keeps its last
    // level instead of being reset below.
    used[index] = true;
    f32 value = 0.0f;
    OutputDevice* record = Record(index);
    if (record && host.inputDeviceProperty && host.inputDeviceProperty(i, kLevelProperty, &value))
      record->level = GainToMillibels(curve ? curve->Evaluate(value) : value);
  }
  for (u32 index = 2; index < kRecords; ++index)
    if (OutputDevice* record = Record(index); record && !used[index])
      record->level = curve ? GainToMillibels(curve->Evaluate(0.0f)) : kSilentLevel;
}

void OutputDeviceSet::SetAutoSwitchCurve(u32 key) {
  if (key == curveKey) return;
  if (curve) mth::Curve::Release(curve);
  curveKey = key;
  if (key == kInvalidKey) return;
  u32 reference = 0;
  RequestCurveResource(key, &reference);
  if (loa::Interface* loading = loa::GetInterface()) loading->Flush();
  // The pointer is taken once, after the flush, and FrameUpdate evaluates it without looking at
  // the reference again.
  curve = static_cast<mth::Curve*>(Keel::FromRef32(reference));
}

void OutputDeviceSet::RecordPanLevels(u32 record, s32* out, f32 x, f32 y) const {
  const OutputDevice* device = Record(record);
  // A missing or muted record leaves the output array untouched, so the caller has to fill it
  // beforehand.
  if (!device || device->muted) return;
  s32 level[OutputDevice::kSlots];
  for (s32& l : level) l = kSilentLevel;
  // Positions from -1 to 1 become 0 to 255, with the centre at 127.5.
  const f32 a = (x + 1.0f) * 127.5f;
  const f32 b = (y + 1.0f) * 127.5f;
  s32 l, r, l3, c3, r3, rear, side, front;
  switch (device->mode) {
    case 1:
      level[0] = 0;
      break;
    case 2:
      Pair(a, level[0], level[1]);
      break;
    case 3:
      Pair(a, l, r);
      Pair(b, rear, front);
      // At the centre each speaker gets -301 - 301 = -602, a quarter of the power. Sums can fall
      // below the silent level, down to -20000 in the opposite corner.
      level[0] = front + l;
      level[1] = front + r;
      level[3] = rear + l;
      level[4] = rear + r;
      break;
    case 4:
    case 5:
      Triple(a, l3, c3, r3);
      if (device->mode == 4) {
        Pair(b, rear, front);
      } else {
        Triple(b, rear, side, front);
      }
      level[0] = front + l3;
      level[1] = front + r3;
      level[2] = front + c3;
      // Rear and side speakers have no centre, so left and right are worked out again with the
      // two-way law.
      Pair(a, l, r);
      level[3] = rear + l;
      level[4] = rear + r;
      if (device->mode == 5) {
        level[5] = side + l;
        level[6] = side + r;
      }
      break;
    default:
      break;
  }
  // Slots mapped to no channel are dropped, and output entries that no slot maps to keep their
  // earlier value.
  for (u32 s = 0; s < OutputDevice::kSlots; ++s)
    if (device->speakerMap[s] < OutputDevice::kNoChannel) out[device->speakerMap[s]] = level[s];
}

}  // namespace SLib
