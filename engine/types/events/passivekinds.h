// The passive event-track kinds, which carry data and trigger nothing: comments (kind 11, a
// 128-byte text and a colour a key) and markers (kind 16, keys without data: not even their
// header is stored, so every marker key stays at time 0). A set holding a marker track is
// marked by its loader.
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

using CommentTrack = EventKeyTrack<CommentKey>;
using MarkerTrack = EventKeyTrack<MarkerKey>;

// Registers the comment and marker kinds into the kind table.
void RegisterPassiveEventKinds();
