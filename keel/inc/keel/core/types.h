// Fixed-width types and basic macros of the core library.
#pragma once

#include <cstddef>
#include <cstdint>

#define KEEL_NS Keel

namespace Keel {

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;
using s8 = std::int8_t;
using s16 = std::int16_t;
using s32 = std::int32_t;
using s64 = std::int64_t;
using f32 = float;
using f64 = double;
using uptr = std::uintptr_t;

}  // namespace Keel

// Same names at global scope for engine code.
using Keel::f32;
using Keel::f64;
using Keel::s16;
using Keel::s32;
using Keel::s64;
using Keel::s8;
using Keel::u16;
using Keel::u32;
using Keel::u64;
using Keel::u8;

#define KEEL_PTR_TO_ADDR(p) (reinterpret_cast<::Keel::uptr>(p))
#define KEEL_ARRAY_COUNT(a) (sizeof(a) / sizeof((a)[0]))
