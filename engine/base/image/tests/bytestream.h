// A data stream over a byte vector, for feeding loaders in tests.
#pragma once

#include <cstring>
#include <vector>

#include "engine/base/stream/datastream.h"

class ByteStream : public DataStream {
 public:
  explicit ByteStream(std::vector<u8> bytes) : m_Bytes(std::move(bytes)) {}
  u32 GetCaps() override { return 7; }
  u32 ReadEx(void* d, u32 n, u32) override { return Read(d, n); }
  u32 Read(void* d, u32 n) override {
    // A null destination skips instead, and all or nothing: with 3 bytes left, skipping 5 returns
    // 0 and stays put, while a real read of 5 returns 3.
    if (!d) return SkipBy(static_cast<s32>(n)) ? n : 0;
    // Cannot wrap, since the position never passes the size: each method that moves it checks
    // first.
    const u32 left = GetSize() - m_Pos;
    if (n > left) n = left;
    if (n) std::memcpy(d, m_Bytes.data() + m_Pos, n);
    m_Pos += n;
    return n;
  }
  u32 WriteEx(const void*, u32, u32) override { return 0; }
  u32 Write(const void*, u32) override { return 0; }
  bool SkipBy(s32 delta) override {
    // Widened to 64 bits so that moving back past the start gives a negative sum, which the next
    // line refuses.
    const s64 p = s64(m_Pos) + delta;
    if (p < 0 || p > s64(GetSize())) return false;
    m_Pos = static_cast<u32>(p);
    return true;
  }
  bool Seek(u32 position) override {
    if (position > GetSize()) return false;
    m_Pos = position;
    return true;
  }
  u32 Tell() override { return m_Pos; }
  bool IsEof() override { return m_Pos >= GetSize(); }
  u32 GetSize() override { return static_cast<u32>(m_Bytes.size()); }
  u32 Crc32FromPos(u32) override { return 0; }
  u64 Hash64FromPos(u32) override { return 0; }

 private:
  std::vector<u8> m_Bytes;
  u32 m_Pos = 0;
};
