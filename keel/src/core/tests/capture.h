// Test helper: captures assertion reports instead of trapping.
#pragma once

#include <string>
#include <vector>

#include "keel/core/assert.h"

namespace KeelTest {

struct Report {
  std::string condition, message, file;
  unsigned line;
};

class AssertCapture {
 public:
  // The list is emptied first, so a capture never shows reports from an earlier one. The old
  // handler is read before the new one goes in, because the destructor has to put it back.
  AssertCapture() {
    Reports().clear();
    m_Previous = Keel::GetAssertHandler();
    Keel::SetAssertHandler(&Handler, false);
  }
  ~AssertCapture() { Keel::SetAssertHandler(m_Previous, false); }
  // One list serves every instance, since the static Handler gets no object to write to. A nested
  // capture therefore empties the outer one's list.
  static std::vector<Report>& Reports() {
    static std::vector<Report> r;
    return r;
  }
  const std::vector<Report>& reports() const { return Reports(); }

 private:
  // Null texts become empty strings here, because a std::string must not be built from a null
  // pointer.
  static Keel::u64 Handler(const char* c, const char* m, const char* f, Keel::u32 l, void*) {
    Reports().push_back({c ? c : "", m ? m : "", f ? f : "", l});
    return 0;
  }
  Keel::AssertHandler m_Previous;
};

}  // namespace KeelTest
