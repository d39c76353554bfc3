// The one line a loader writes when it refuses a data file it found: what the file was to be,
// its key and why ("[Loading] light file $k00A00001 refused: of another type"). The world's
// loaders and the renderer's resource loaders say it alike, so that a damaged file is never
// dropped without a word.
#pragma once

#include "keel/core/types.h"

void SayRefusedFile(const char* what, u32 key, const char* why);

// The reason for a data-file header that DataFileHeader::Check refused (its result, not kValid).
const char* RefusedHeaderReason(u32 checkResult);
