// The system code page through iconv.
#include <iconv.h>

#include <cerrno>

#include "wisp/port/codepages.h"
#include "wisp/runtime/encodings.h"
#include "wisp/runtime/memory.h"

namespace Wisp::HostApi {

// Converts Windows-1252 text to UTF-8 through iconv into a context block that the caller receives;
// failures return null, freeing the block if it was already allocated. The code is only
// range-checked: each accepted value converts from CP1252. Installing registers this converter as
// the code page conversion, and removing clears it.
char* ConvertCodePageText(Context* context, void*, const char* text, u32 code, bool) {
  if (!text || code < kEncodingHostFirst || code > kEncodingHostDefault) return nullptr;
  const u32 length = StrLen(text);
  // Every Windows-1252 character takes at most 3 bytes of UTF-8.
  const u64 capacity = u64(length) * 3 + 1;
  if (capacity > 0x7FFFFFFF) return nullptr;
  auto* out = static_cast<char*>(Context::AllocBlock(context, static_cast<u32>(capacity)));
  if (!out) return nullptr;
  iconv_t converter = iconv_open("UTF-8", "CP1252");
  if (converter == reinterpret_cast<iconv_t>(-1)) {
    Context::Free(context, out);
    return nullptr;
  }
  char* in = const_cast<char*>(text);
  size_t inLeft = length;
  char* at = out;
  size_t outLeft = capacity - 1;
  bool failed = false;
  while (inLeft) {
    // iconv advances both pointers and counts itself, so after an error the input pointer stands
    // on the refused byte and the loop can resume behind it.
    if (iconv(converter, &in, &inLeft, &at, &outLeft) != static_cast<size_t>(-1)) break;
    if (errno != EILSEQ && errno != EINVAL) {
      failed = true;
      break;
    }
    // The five bytes Windows-1252 leaves undefined become U+0081 and its like.
    const u8 b = static_cast<u8>(*in);
    *at++ = static_cast<char>(0xC0 | (b >> 6));
    *at++ = static_cast<char>(0x80 | (b & 0x3F));
    // Byte 0x81 was written as 0xC2 0x81, without iconv, so its two bytes are deducted here.
    outLeft -= 2;
    ++in;
    --inLeft;
  }
  iconv_close(converter);
  if (failed) {
    Context::Free(context, out);
    return nullptr;
  }
  *at = 0;
  return out;
}

void InstallCodePageConversion() { SetCodePageConversion(&ConvertCodePageText); }
void RemoveCodePageConversion() { SetCodePageConversion(nullptr); }

}  // namespace Wisp::HostApi
