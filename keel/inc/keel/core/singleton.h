// Published singleton pointers of the core library and their accessor.
//
// Each library singleton class carries a published pointer with three states:
// null before start-up, the object while the library runs, and all ones after
// its shutdown step. KEEL_GOBJ(Class) reports misuse and returns the pointer as is.
#pragma once

#include "keel/core/assert.h"

namespace Keel {

template <class T>
inline T* RetiredPointer() {
  return reinterpret_cast<T*>(~uptr(0));
}

namespace detail {
template <class T>
inline T* CheckSingleton(T* p, const char* retiredCondition, const char* header, u32 line) {
  if (p == RetiredPointer<T>())
    AssertFailed(retiredCondition, "Keel called after it was shutdown", header, line);
  else if (p == nullptr)
    AssertFailed("pRef != 0", "Keel called before it is initialized", header, line);
  return p;
}
}  // namespace detail

}  // namespace Keel

// Inside a singleton class: its published pointer and the header its reports name.
#define KEEL_DECLARE_SINGLETON(Class, headerName)            \
 public:                                                     \
  static Class* s_Instance;                                  \
  static constexpr const char* kSingletonHeader = headerName; \
  static constexpr ::Keel::u32 kSingletonLine = __LINE__

#define KEEL_DEFINE_SINGLETON(Class) Class* Class::s_Instance = nullptr

#define KEEL_GOBJ(Class)                                                                        \
  (::Keel::detail::CheckSingleton<::Keel::Class>(::Keel::Class::s_Instance, "pRef != (" #Class "*)-1", \
                                                 ::Keel::Class::kSingletonHeader,             \
                                                 ::Keel::Class::kSingletonLine))

// Publishing and retiring, used by the start-up and shutdown steps.
#define KEEL_PUBLISH(Class, obj) (::Keel::Class::s_Instance = (obj))
#define KEEL_RETIRE(Class) (::Keel::Class::s_Instance = ::Keel::RetiredPointer<::Keel::Class>())
#define KEEL_IS_LIVE(Class) \
  (::Keel::Class::s_Instance != nullptr && ::Keel::Class::s_Instance != ::Keel::RetiredPointer<::Keel::Class>())
