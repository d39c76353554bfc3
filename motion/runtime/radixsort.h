// The broad phase's record sort: a least-significant-digit radix sort of 16-byte
// records by their 64-bit key, as eight stable counting passes of one key byte each.
// The broad phase sorts its pair lists with it (pass 0 from the list into a temporary
// array, pass 1 back, and so on, so that the sorted records end in the list).
#pragma once

#include "keel/core/types.h"

namespace Motion {

// An 8-byte payload the sort copies unchanged (a pair list puts the index of the pair
// record there), then the key.
struct alignas(16) RadixSortRecord {
  u64 payload;
  u64 key;
};
static_assert(sizeof(RadixSortRecord) == 16, "a sort record is 16 bytes");

// One stable counting pass: the count records of source go to destination ordered by
// one byte of the key (RadixPass0 bits 0-7, ..., RadixPass7 bits 56-63), equal bytes in
// source order. The two arrays must not overlap; a count of 0 writes nothing. keyWord is
// handed on to the key reader, which does not use it.
void RadixPass0(RadixSortRecord* destination, const RadixSortRecord* source, u32 count, u32 keyWord);
void RadixPass1(RadixSortRecord* destination, const RadixSortRecord* source, u32 count, u32 keyWord);
void RadixPass2(RadixSortRecord* destination, const RadixSortRecord* source, u32 count, u32 keyWord);
void RadixPass3(RadixSortRecord* destination, const RadixSortRecord* source, u32 count, u32 keyWord);
void RadixPass4(RadixSortRecord* destination, const RadixSortRecord* source, u32 count, u32 keyWord);
void RadixPass5(RadixSortRecord* destination, const RadixSortRecord* source, u32 count, u32 keyWord);
void RadixPass6(RadixSortRecord* destination, const RadixSortRecord* source, u32 count, u32 keyWord);
void RadixPass7(RadixSortRecord* destination, const RadixSortRecord* source, u32 count, u32 keyWord);

// Sorts count records by key, stably, with the eight passes alternating between records
// and a temporary array of count records: the caller's when temporary is not null, else
// one of the routine's own (on the stack up to 2048 bytes, else from the library
// allocator, freed before it returns). False, with the records unchanged, when that
// temporary array could not be allocated.
bool RadixSort(RadixSortRecord* records, u32 count, RadixSortRecord* temporary);

}  // namespace Motion
