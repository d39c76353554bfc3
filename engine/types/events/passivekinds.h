// The passive event-track kinds, which carry data and trigger nothing: comments (kind 11, a
// 128-byte text and a colour a key), markers (kind 16) and data keys (kind 5, 14 words and an
// easing curve that only code fills). Marker and data keys are stored without anything: not even
// their header, so every such key stays at time 0. A set holding a marker track is marked by its
// loader; data tracks advance with the continuous ones.
#pragma once

#include "engine/anim/events/eventtrack.h"

class CommentKey : public EventKey {
 public:
  static constexpr u32 kKind = 11;
  static constexpr u32 kTextBytes = 128;
  static constexpr u32 kDefaultColor = 0x00AAAAFF;
  // Flags and delta, the text, the colour and a word nothing reads.
  static constexpr u32 kLeastBytes = EventKey::kLeastBytes + kTextBytes + 8;

  CommentKey();
  // The text is kept zero-terminated whatever the file holds.
  bool Load(worldfile::Cursor& stream, const DataFileHeader& header, u32& runningTime, u32 setVersion) override;

  char text[kTextBytes];
  u32 color = kDefaultColor;
};

class MarkerKey : public EventKey {
 public:
  static constexpr u32 kKind = 16;
  static constexpr u32 kLeastBytes = 0;
  bool Load(worldfile::Cursor&, const DataFileHeader&, u32&, u32) override { return true; }
};

class DataKey : public EventKey {
 public:
  static constexpr u32 kKind = 5;
  static constexpr u32 kWords = 14;
  static constexpr u32 kLeastBytes = 0;
  bool Load(worldfile::Cursor&, const DataFileHeader&, u32&, u32) override { return true; }
  // Destroys the curve.
  void Release() override { SetCurve(nullptr); }
  mth::Curve* GetCurve() const override { return curve; }
  void SetCurve(mth::Curve* c) override;

  u32 data[kWords] = {};
  mth::Curve* curve = nullptr;
};

using CommentTrack = EventKeyTrack<CommentKey>;
using MarkerTrack = EventKeyTrack<MarkerKey>;
using DataTrack = EventKeyTrack<DataKey>;

// Registers the comment, marker and data kinds into the kind table.
void RegisterPassiveEventKinds();
