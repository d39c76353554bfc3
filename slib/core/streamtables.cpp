/*
 * Holds the one shared set of stream tables, their sizing rule and the streaming error reply.
 */
#include "slib/core/streamtables.h"

namespace SLib {

namespace {
StreamTables s_StreamTables;
}  // namespace

StreamTables& GetStreamTables() { return s_StreamTables; }

u32 StreamTableSize(s32 maxStream) {
  if (maxStream <= 0) return 0;
  // Compared before doubling, so a huge count cannot overflow: 49 gives 98, 50 and above give 100.
  return maxStream >= static_cast<s32>(StreamTables::kStreamLimit / 2) ? StreamTables::kStreamLimit
                                                                         : static_cast<u32>(2 * maxStream);
}

u32 StreamErrorHandler::OnError(u32 code, u32) {
  return code == 1 ? error::Interface::kHandled : error::Interface::kCallAgain;
}

}  // namespace SLib
