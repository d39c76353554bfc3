// The contact records a body keeps: its contact events (which other body it began or
// stopped touching) and its contact details (how it touches one other body). The body
// owns them and destroys them with their virtual destructors; the contact services
// build them from the library's pairs and reports.
#pragma once

#include "keel/core/types.h"

namespace physics {

class Body;

class ContactEvent {
 public:
  // The library pair states, and a pair whose other body went.
  static constexpr s32 kBegin = 0;
  static constexpr s32 kEnd = 2;
  static constexpr s32 kOtherGone = 3;
  static constexpr s32 kEmpty = -1;

  virtual ~ContactEvent() = default;

  s32 kind = kEmpty;
  Body* a = nullptr;  // the body that keeps the event
  Body* b = nullptr;
};

class ContactDetail {
 public:
  virtual ~ContactDetail() = default;
};

}  // namespace physics
