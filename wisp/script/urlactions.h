// The URL helpers of the GetURL actions.
#pragma once

#include <string>

namespace Wisp {

// True when the text holds "://" and no "/" after it (a bare scheme and host).
bool UrlHasNoPath(const char* url);
// After leading bytes of 32 or below, the text up to the first ":" is "mailto" in any case.
bool IsMailtoUrl(const char* url);
// Whether a movie of the local-with-file sandbox may send the URL, and the URL it sends:
// "print:" URLs pass unchanged, others lose their query and fragment; a URL that begins
// with "?" or "#" is refused.
bool FilterLocalUrl(const char* url, std::string& out);

}  // namespace Wisp
