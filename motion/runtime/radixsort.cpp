/*
 * Sorts records by ascending 64-bit key, one byte per pass from the lowest to the highest. Each
 * pass is a stable counting sort into the other buffer, so the order made by lower bytes survives
 * among equal higher bytes. The passes must run in sequence, and their even number brings the
 * result back into the caller's array.
 */
#include "motion/runtime/radixsort.h"

#include "motion/runtime/tempbuffer.h"

namespace Motion {

namespace {

template <u32 Shift>
void RadixPassOnByte(RadixSortRecord* destination, const RadixSortRecord* source, u32 count) {
  if (count == 0) return;
  // Counts, then their exclusive prefix sums: the first position of each byte value.
  u32 position[256] = {};
  for (u32 i = 0; i < count; ++i) ++position[(source[i].key >> Shift) & 0xFF];
  u32 start = 0;
  // Bucket sizes 2, 0, 3 become starts 0, 2, 2.
  for (u32& bucket : position) {
    const u32 size = bucket;
    bucket = start;
    start += size;
  }
  // Walking forwards keeps records with equal bytes in order, which the next pass relies on. Keys
  // 0x0201, 0x0102, 0x0101 become 0x0201, 0x0101, 0x0102 after the lowest byte and are sorted
  // after the next. The two arrays must not overlap.
  for (u32 i = 0; i < count; ++i) destination[position[(source[i].key >> Shift) & 0xFF]++] = source[i];
}

}  // namespace

void RadixPass0(RadixSortRecord* destination, const RadixSortRecord* source, u32 count, u32) {
  RadixPassOnByte<0>(destination, source, count);
}
void RadixPass1(RadixSortRecord* destination, const RadixSortRecord* source, u32 count, u32) {
  RadixPassOnByte<8>(destination, source, count);
}
void RadixPass2(RadixSortRecord* destination, const RadixSortRecord* source, u32 count, u32) {
  RadixPassOnByte<16>(destination, source, count);
}
void RadixPass3(RadixSortRecord* destination, const RadixSortRecord* source, u32 count, u32) {
  RadixPassOnByte<24>(destination, source, count);
}
void RadixPass4(RadixSortRecord* destination, const RadixSortRecord* source, u32 count, u32) {
  RadixPassOnByte<32>(destination, source, count);
}
void RadixPass5(RadixSortRecord* destination, const RadixSortRecord* source, u32 count, u32) {
  RadixPassOnByte<40>(destination, source, count);
}
void RadixPass6(RadixSortRecord* destination, const RadixSortRecord* source, u32 count, u32) {
  RadixPassOnByte<48>(destination, source, count);
}
void RadixPass7(RadixSortRecord* destination, const RadixSortRecord* source, u32 count, u32) {
  RadixPassOnByte<56>(destination, source, count);
}

// A caller's temporary array must hold count records. A false answer comes before the first pass,
// so the records are unchanged.
bool RadixSort(RadixSortRecord* records, u32 count, RadixSortRecord* temporary) {
  if (count < 2) return true;
  // Past this count the temporary array's byte size does not fit in 32 bits.
  if (!temporary && count > (0xFFFFFFFFu - 16) / sizeof(RadixSortRecord)) return false;
  TempBuffer own(temporary ? 0 : count * static_cast<u32>(sizeof(RadixSortRecord)));
  if (!temporary) temporary = static_cast<RadixSortRecord*>(own.Payload());
  if (!temporary) return false;
  RadixPass0(temporary, records, count, 0);
  RadixPass1(records, temporary, count, 0);
  RadixPass2(temporary, records, count, 0);
  RadixPass3(records, temporary, count, 0);
  RadixPass4(temporary, records, count, 0);
  RadixPass5(records, temporary, count, 0);
  RadixPass6(temporary, records, count, 0);
  RadixPass7(records, temporary, count, 0);
  return true;
}

}  // namespace Motion
