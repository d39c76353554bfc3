#include "engine/base/stream/refusedfile.h"

#include "engine/base/stream/datafile.h"
#include "keel/core/debugoutput.h"

void SayRefusedFile(const char* what, u32 key, const char* why) {
  Keel::DebugPrintDefault("[Loading] %s $k%08X refused: %s\n", what, key, why);
}

const char* RefusedHeaderReason(u32 checkResult) {
  switch (checkResult) {
    case DataFileHeader::kEmpty: return "it is empty";
    case DataFileHeader::kWrongType: return "it is a file of another type";
    case DataFileHeader::kTooNew: return "it is of a newer version";
    default: return "its header is damaged";
  }
}
