// The one line a loader writes when it refuses a data file it found: what the file was to be,
// its key and why ("[Loading] light file $k00A00001 refused: of another type"). The world's
// loaders and the renderer's resource loaders say it alike, so that a damaged file is never
// dropped without a word.
#pragma once

#include <vector>

#include "keel/core/types.h"

void SayRefusedFile(const char* what, u32 key, const char* why);

// A reader that stops deep inside a record notes why (printf-style, cut at 160 characters) for the
// loader that says the refusal: the note belongs to the calling thread and the next note replaces
// it. TakeRefusalReason answers the note and forgets it, or otherwise when there is none.
void NoteRefusalReason(const char* format, ...) __attribute__((format(printf, 1, 2)));
const char* TakeRefusalReason(const char* otherwise);
// Notes that the file is of another type than the loader reads: "it is a file of type "ANI",
// not the sound data ("SND_") a container list is" (what: what the loader reads, kind: what it
// was to be).
void NoteFileOfAnotherType(u32 foundTag, u32 expectedTag, const char* what, const char* kind);
// Forgets the calling thread's note (a loader calls it before reading, so that an old note of an
// earlier file is never said for this one).
void ClearRefusalReason();

// The line of a file that was read in part, kept with what could be read: "[Loading] sound bank
// $k00510009 read in part: ...". It is not counted as refused (PartlyReadFileCount counts it).
void SayPartlyReadFile(const char* what, u32 key, const char* why);

// The line of a pack the file system could not open, named by its path: "[Files] pack
// Data/Wor_00A00001.lin.bfz refused: ... not a regular file". Counted apart from the files.
void SayRefusedPack(const char* path, const char* why);

// How many files were refused since start-up, and the key of the last one (0 before any),
// for the program's report. Any thread may refuse a file.
u32 RefusedFileCount();
u32 LastRefusedFileKey();
// The keys of the files refused since start-up, in the order they were refused.
std::vector<u32> RefusedFileKeys();
// How many files were read in part, and how many packs (by path, each once) were refused, since
// start-up.
u32 PartlyReadFileCount();
u32 RefusedPackCount();

// The reason for a data-file header that DataFileHeader::Check refused (its result, not kValid).
const char* RefusedHeaderReason(u32 checkResult);
