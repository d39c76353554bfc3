// Small containers of the runtime: an array of counted texts and a buffered byte reader.
#pragma once

#include "keel/core/types.h"
#include "wisp/runtime/sharedstring.h"

namespace Wisp {

// Counted texts in one heap array for an owner; each element holds one reference.
class StringPairArray {
 public:
  explicit StringPairArray(HeapOwner* owner = nullptr) : m_Owner(owner) {}
  ~StringPairArray();
  StringPairArray(const StringPairArray&) = delete;
  StringPairArray& operator=(const StringPairArray&) = delete;

  // Adds a copy (one more reference to its buffer). A full array grows to 1.5 times its
  // capacity. The source may be one of the array's own elements. False on no memory.
  bool Append(const SharedString& text);
  // Grows to the larger of 1.5 times the capacity and the size, or to exactly the size.
  bool Reserve(u32 size, bool exact);
  // Releases every element's buffer; the capacity stays.
  void Clear();

  u32 Count() const { return m_Count; }
  u32 Capacity() const { return m_Capacity; }
  const SharedString& operator[](u32 index) const { return m_Elements[index]; }

 private:
  HeapOwner* m_Owner;
  u32 m_Capacity = 0;
  u32 m_Count = 0;
  SharedString* m_Elements = nullptr;
};

// A buffered reader: reads take bytes from the buffer and go through the refill when it
// runs dry; taking the last available byte refills at once. Each read answers the bytes
// delivered, fewer than asked only when the source has ended.
class ByteReader {
 public:
  virtual ~ByteReader() = default;

  u32 Read(void* out, u32 count);
  u32 Read8(u8& value) { return Read(&value, 1); }
  u32 Read16(u16& value) { return Read(&value, 2); }
  u32 Read32(u32& value) { return Read(&value, 4); }
  u32 Skip(u32 count);
  u32 Available() const { return m_Available; }

 protected:
  // Points m_Current and m_Available at the next bytes of the source (0 when it has ended).
  virtual void Refill() = 0;

  const u8* m_Current = nullptr;
  u32 m_Available = 0;

 private:
  u32 Slow(u8* out, u32 count);
};

}  // namespace Wisp
