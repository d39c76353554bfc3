// The one line a loader writes when it refuses a data file it found: what the file was to be,
// its key and why ("[Loading] light file $k00A00001 refused: of another type"). The world's
// loaders and the renderer's resource loaders say it alike, so that a damaged file is never
// dropped without a word.
#pragma once

#include "keel/core/types.h"

void SayRefusedFile(const char* what, u32 key, const char* why);

// How many files were refused since start-up, and the key of the last one (0 before any),
// for the program's report. Any thread may refuse a file.
u32 RefusedFileCount();
u32 LastRefusedFileKey();

// The reason for a data-file header that DataFileHeader::Check refused (its result, not kValid).
const char* RefusedHeaderReason(u32 checkResult);
