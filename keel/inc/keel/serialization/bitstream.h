// Packs values of 1 to sizeof(T)*8 bits into a caller's buffer of words, most
// significant bit first, and reads them back in the same order. All writing ends
// with Commit before the first Pop. The stream does not own the buffer.
#pragma once

#include "keel/core/assert.h"
#include "keel/core/types.h"

namespace Keel {

template <class T>
class BitStream {
 public:
  static constexpr u32 kWordBits = sizeof(T) * 8;

  BitStream(T* buffer, u32 size) : m_buffer(buffer), m_size(size), m_write(buffer) { m_readIndex.current = buffer; }

  // Appends the low bitCount bits of value; false (nothing changed) when they do not fit.
  bool Push(u64 value, u32 bitCount) {
    if (!CheckBitCount(bitCount)) return false;
    if (m_readOnly) {
      AssertFailed("m_readOnly == False", "", kFile, __LINE__);
      return false;
    }
    const u32 c = m_currentNbOfbitInCache;
    const u64 freeBits = static_cast<u64>(End() - m_write) * kWordBits - c;
    if (freeBits < bitCount) return false;
    value &= Mask(bitCount);
    if (c == 0) {
      m_cache = value;
      if (bitCount == kWordBits) {
        Store(static_cast<T>(m_cache), kWordBits);
        m_cache = 0;
      } else {
        m_currentNbOfbitInCache = bitCount;
      }
    } else if (bitCount < kWordBits - c) {
      m_cache = (m_cache << bitCount) | value;
      m_currentNbOfbitInCache = c + bitCount;
    } else {
      const u32 k = bitCount + c - kWordBits;
      Store(static_cast<T>((m_cache << (kWordBits - c)) | (value >> k)), kWordBits);
      m_cache = value & Mask(k);
      m_currentNbOfbitInCache = k;
    }
    return true;
  }

  // Stores the cached bits as a last, left-aligned word.
  void Commit() {
    if (m_readOnly) {
      AssertFailed("m_readOnly == False", "", kFile, __LINE__);
      return;
    }
    const u32 c = m_currentNbOfbitInCache;
    if (c > 0) Store(static_cast<T>(m_cache << (kWordBits - c)), c);
    m_currentNbOfbitInCache = 0;
    m_cache = 0;
  }

  bool CanRead(u32 bitCount) const {
    if (m_currentNbOfbitInCache != 0) {
      AssertFailed("m_currentNbOfbitInCache == 0", "You have to Commit() stream before reading it.", kFile,
                   __LINE__);
      return false;
    }
    const T* read = m_readIndex.current;
    if (m_write == m_buffer || read >= m_write ||
        (read == m_write - 1 && m_readIndex.currentBitIndex == m_lastWordBits))
      return bitCount == 0;
    const u64 available = static_cast<u64>(m_write - 1 - read) * kWordBits + m_lastWordBits -
                          m_readIndex.currentBitIndex;
    return available >= bitCount;
  }

  // Reads the next bitCount bits into the low bits of out; false (out 0) when they are not there.
  bool Pop(T& out, u32 bitCount) {
    if (!CheckBitCount(bitCount) || !CanRead(bitCount)) {
      out = 0;
      return false;
    }
    const u32 i = m_readIndex.currentBitIndex;
    if (i > 0 && bitCount >= kWordBits - i) {
      const u32 taken = kWordBits - i;
      const u64 high = static_cast<u64>(*m_readIndex.current) & Mask(taken);
      ++m_readIndex.current;
      m_readIndex.currentBitIndex = 0;
      const u32 nextBitsLen = bitCount - taken;
      if (nextBitsLen == 0) {
        out = static_cast<T>(high);
        return true;
      }
      KEEL_ASSERT_TEXT(nextBitsLen <= kWordBits, "nextBitsLen <= sizeof(T)*8", "", kFile);
      out = static_cast<T>((high << nextBitsLen) | TakeFromCurrent(nextBitsLen));
      return true;
    }
    out = static_cast<T>(TakeFromCurrent(bitCount));
    return true;
  }

  T* GetBuffer() const { return m_buffer; }
  // Words stored so far.
  u32 GetStoredSize() const { return static_cast<u32>(m_write - m_buffer); }
  // Valid bits of the last stored word (set by Commit).
  u32 GetLastWordBits() const { return m_lastWordBits; }

 private:
  static constexpr const char* kFile = "inc\\keel/serialization/bitstream";

  struct ReadIndex {
    u32 currentBitIndex = 0;
    const T* current = nullptr;
  };

  static u64 Mask(u32 bits) { return bits >= 64 ? ~u64(0) : (u64(1) << bits) - 1; }
  T* End() const { return m_buffer + m_size; }

  static bool CheckBitCount(u32 bitCount) {
    if (bitCount > kWordBits) {
      AssertFailed("bitCount <= sizeof(T)*8", "", kFile, __LINE__);
      return false;
    }
    if (bitCount == 0) {
      AssertFailed("bitCount != 0", "", kFile, __LINE__);
      return false;
    }
    return true;
  }

  void Store(T word, u32 validBits) {
    if (m_write < End()) *m_write++ = word;
    m_lastWordBits = validBits;
  }

  // bitCount bits of the current word after those already read, right-aligned.
  u64 TakeFromCurrent(u32 bitCount) {
    const u32 i = m_readIndex.currentBitIndex;
    const u64 bits = (static_cast<u64>(*m_readIndex.current) >> (kWordBits - i - bitCount)) & Mask(bitCount);
    m_readIndex.currentBitIndex = i + bitCount;
    KEEL_ASSERT_TEXT(m_readIndex.currentBitIndex <= kWordBits, "m_readIndex.currentBitIndex <= sizeof(T)*8", "",
                     kFile);
    if (m_readIndex.currentBitIndex == kWordBits) {
      ++m_readIndex.current;
      m_readIndex.currentBitIndex = 0;
    }
    return bits;
  }

  T* m_buffer;
  u32 m_size;
  u64 m_cache = 0;
  u32 m_currentNbOfbitInCache = 0;
  bool m_readOnly = false;
  ReadIndex m_readIndex;
  u32 m_lastWordBits = 0;
  T* m_write;
};

}  // namespace Keel
