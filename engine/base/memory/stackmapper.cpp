/*
 * Writes a text report of numbered call stacks and supplies the class record through which the
 * mapper is created. MapStack adds nothing to m_Stacks, so the loop in WriteReport finds it empty
 * and the report ends after its headings.
 */
#include "engine/base/memory/stackmapper.h"

#include <cstdio>
#include <ctime>
#include <new>

namespace trace {

com::ClassRecord StackMapper::s_ClassRecord = {"trace::StackMapper", &StackMapper::Create, sizeof(StackMapper),
                                               nullptr, nullptr, nullptr};
namespace {
com::ClassRecordLink s_StackMapperLink(StackMapper::s_ClassRecord);
}  // namespace

com::Interface* StackMapper::Create(void* memory) {
  // Caller memory is used in place; null selects a heap object instead.
  return memory ? new (memory) StackMapper() : new StackMapper();
}

// Stacks are not captured in this program: nothing is recorded.
s32 StackMapper::MapStack(const CallStack&) { return -1; }

u32 StackMapper::WriteReport(const char* path) {
  std::FILE* f = path ? std::fopen(path, "w") : nullptr;
  if (!f) return 0;
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  // If localtime returns null, t stays zeroed and the stamp reads "Sun 01 00 00:00:00 1900".
  if (const std::tm* local = std::localtime(&now)) t = *local;

  std::fputs(";------------------------------------------------\nSTACKS LIST\n", f);
  std::fputs(";------------------------------------------------\n\n", f);
  std::fputs(";Format\n1\n", f);
  std::fprintf(f, ";Time stamp\n%s %02d %02d %02d:%02d:%02d %4d\n\n", kDays[t.tm_wday % 7], t.tm_mon + 1, t.tm_mday,
               t.tm_hour, t.tm_min, t.tm_sec, t.tm_year + 1900);
  std::fputs(";StackID\tCallers stack list\n", f);
  for (const auto& [stack, id] : m_Stacks) {
    std::fprintf(f, "%8d:\t", id);
    for (void* address : stack) std::fprintf(f, "%8p\t", address);
    std::fputs("\n", f);
  }
  std::fclose(f);
  return 1;
}

}  // namespace trace
