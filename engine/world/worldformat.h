// The stored forms of the world's files, shared by the engine's readers and the data
// tool's writers: load-set files ("WOG_"), world files ("WOR_"), world-level modifier
// lists ("WOL_"), object files ("OBJ_") and sector tables. Every file starts with the
// 32-byte data-file header and ends with its 12-byte reference table {key, state, word};
// the payload's 16- and 32-bit values are in the file's byte order (header short 0 equal
// to 1: big-endian), the header and the reference table are always little-endian.
#pragma once

#include "keel/core/types.h"

namespace worldfile {

// --- Common ------------------------------------------------------------------------------
// A reference whose state has this bit is skipped (world objects, object modifiers).
constexpr u32 kRefSkipped = 0x10000000;
// The engine-type index of a modifier reference: the low 16 bits of its third word.
constexpr u32 kRefTypeMask = 0xFFFF;
// The first word of the current common modifier header (Modifier::kHeaderMagic).
constexpr u32 kModifierHeaderMagic = 0xC0DEC0DE;
// Header short 0 of a big-endian file.
constexpr u16 kBigEndianMark = 1;

// --- Load sets -----------------------------------------------------------------------------
// Reference-table entries {key, second word, flags}; from version 2 the payload holds a
// count and that many {key, offset x, y, z} records.
constexpr u32 kLoadSetOffsetsVersion = 2;
constexpr u32 kLoadSetOffsetRecordSize = 16;
// An entry is a group (a nested load set) when no bit of 0x7C is set and its low two bits
// are 2 or 3; every other entry is a world.
constexpr u32 kEntryKindMask = 0x7C;
constexpr u32 kEntryGroupMask = 0x3;
inline bool IsGroupEntry(u32 flags) {
  return (flags & kEntryKindMask) == 0 && ((flags & kEntryGroupMask) == 2 || (flags & kEntryGroupMask) == 3);
}
// The flags LoadSetFromKeys gives its entries.
constexpr u32 kGroupEntryFlags = 3;

// --- World files ---------------------------------------------------------------------------
// Versions 0 and 1 may carry a sub-version after this word; 2 and later have sub-version 2.
constexpr u32 kSubVersionMagic = 0xC0DEC0DE;
constexpr u32 kWorldViewCount = 4;
// Sub-version 1 records: 12 + 12 + 4 + 4 bytes. From sub-version 2 each record is a word
// n, n blocks of 12 bytes and 16 more bytes.
constexpr u32 kSubVersion1RecordSize = 32;
constexpr u32 kSubVersion2BlockSize = 12;
constexpr u32 kSubVersion2RecordTail = 16;
// After the modifier-list key.
constexpr u32 kAfterModifierListSkip = 4;
// A 16-bit count n, then n + 1 records of this size.
constexpr u32 kExtraRecordSize = 76;
// From version 3 the payload ends with this many skipped bytes.
constexpr u32 kVersion3Tail = 4;
constexpr u32 kTailVersion = 3;

// --- Object files --------------------------------------------------------------------------
constexpr u32 kObjectVersion = 12;
constexpr u32 kObjectSectorCount = 8;
constexpr u32 kObjectSkippedBlock = 64;  // before the transform
constexpr u8 kNoRenderClass = 255;       // files before version 6
constexpr u32 kCtlClearedBefore12 = 0x8000000;

// --- Sector tables -------------------------------------------------------------------------
constexpr u32 kSectorCount = 256;
constexpr u32 kPortalCount = 256;
constexpr u32 kSectorListSize = 64;
constexpr u32 kSectorNameSize = 64;
constexpr u32 kPortalRawSize = 64;
// From this version each sector carries its number and the table is moved by the world's
// loading offset; older tables list the sectors in order.
constexpr u32 kNumberedSectorsVersion = 12;
constexpr f32 kDefaultSectorScalar = 10.0f;
// Bounds kinds: 0 a box (minimum, maximum, centre), 1 eight points, 2 a box and an
// oriented-box matrix.
constexpr u8 kBoundsBox = 0;
constexpr u8 kBoundsPoints = 1;
constexpr u8 kBoundsOrientedBox = 2;
// Extra kinds: 1 three extra words (1 to 3), 2 one (word 4).
constexpr u8 kExtraThree = 1;
constexpr u8 kExtraFourth = 2;

}  // namespace worldfile
