// The line-oriented serializers: the output class writes one line per value
// (label, " = ", value) and a bracketed, indented header line for each nested
// object; the input class reads such a file back value by value. They are the
// bases of the XML serializers, which keep their value text forms.
#pragma once

#include "keel/core/types.h"
#include "keel/serialization/serializer.h"
#include "keel/stream/stdstream.h"

namespace Keel {

class TextSerializerOut : public SerializerBase {
 public:
  explicit TextSerializerOut(MemInterface* allocator = nullptr);
  ~TextSerializerOut() override;

  bool Open(const char* fileName, u32 mode) override;
  void Close() override;

  const char16_t* Serialize(const char16_t* text) override;
  char16_t* Serialize(char16_t* buffer, u32 maxCount) override;
  const char* Serialize(const char* text) override;
  char* Serialize(char* buffer, u32 maxCount) override;

  void Serialize(bool& value) override;
  void Serialize(f64& value) override;
  void Serialize(f32& value) override;
  void Serialize(s64& value) override;
  void Serialize(u64& value) override;
  void Serialize(s32& value) override;
  void Serialize(u32& value) override;
  void Serialize(s16& value) override;
  void Serialize(u16& value) override;
  void Serialize(s8& value) override;
  void Serialize(u8& value) override;

  void Serialize(bool* data, u32 count) override;
  void Serialize(f64* data, u32 count) override;
  void Serialize(f32* data, u32 count) override;
  void Serialize(s64* data, u32 count) override;
  void Serialize(u64* data, u32 count) override;
  void Serialize(s32* data, u32 count) override;
  void Serialize(u32* data, u32 count) override;
  void Serialize(s16* data, u32 count) override;
  void Serialize(u16* data, u32 count) override;
  void Serialize(s8* data, u32 count) override;
  void Serialize(u8* data, u32 count) override;
  void SerializeBytes(void* data, u32 count) override;

  void SetLabel(const char16_t* label) override;
  void SetLabel(const char* label) override;
  void BeginObject() override;
  void EndObject() override;

  virtual void BeginValue(const char* typeName);
  virtual void EndValue();
  virtual void BeginArray(const char* typeName);
  virtual void EndArray();
  virtual void WriteIndent();
  virtual void WriteWideStringValue(const char16_t* text, u32 count);
  virtual void WriteStringValue(const char* text, u32 count);

 protected:
  static constexpr u32 kTabSize = 2;
  // The label to write (narrow, or the low bytes of the wide one), at most 255 characters.
  u32 CopyLabel(char* out) const;
  void WriteSpaces(u32 count);
  template <class T>
  void WriteScalar(const char* typeName, const T& value);
  template <class T>
  void WriteArray(const char* typeName, const T* data, u32 count);

  const char* m_pLabelA = nullptr;
  const char16_t* m_pLabelW = nullptr;
  StdOutputStream m_Stream;
  s32 m_Depth = -1;
  u32 m_CurrentTab = 0;
  // First character of the 6-bit code of wide strings.
  char m_WideCodeOffset = 33;
};

class TextSerializerIn : public SerializerBase {
 public:
  static constexpr u32 kLineSize = 512;
  // Room of a wide string read without a caller buffer.
  static constexpr u32 kDefaultWideCount = 280;

  explicit TextSerializerIn(MemInterface* allocator = nullptr);
  ~TextSerializerIn() override;

  bool Open(const char* fileName, u32 mode) override;
  void Close() override;

  const char16_t* Serialize(const char16_t* text) override;
  char16_t* Serialize(char16_t* buffer, u32 maxCount) override;
  const char* Serialize(const char* text) override;
  char* Serialize(char* buffer, u32 maxCount) override;

  void Serialize(bool& value) override;
  void Serialize(f64& value) override;
  void Serialize(f32& value) override;
  void Serialize(s64& value) override;
  void Serialize(u64& value) override;
  void Serialize(s32& value) override;
  void Serialize(u32& value) override;
  void Serialize(s16& value) override;
  void Serialize(u16& value) override;
  void Serialize(s8& value) override;
  void Serialize(u8& value) override;

  void Serialize(bool* data, u32 count) override;
  void Serialize(f64* data, u32 count) override;
  void Serialize(f32* data, u32 count) override;
  void Serialize(s64* data, u32 count) override;
  void Serialize(u64* data, u32 count) override;
  void Serialize(s32* data, u32 count) override;
  void Serialize(u32* data, u32 count) override;
  void Serialize(s16* data, u32 count) override;
  void Serialize(u16* data, u32 count) override;
  void Serialize(s8* data, u32 count) override;
  void Serialize(u8* data, u32 count) override;
  void SerializeBytes(void* data, u32 count) override;

  void SetLabel(const char16_t*) override {}
  void SetLabel(const char*) override {}
  void BeginObject() override;
  void EndObject() override;

  // Without a buffer (null, any count) a new one from the allocator is answered.
  virtual char16_t* ReadWideStringValue(char16_t* buffer, u32 maxCount);
  virtual char* ReadStringValue(char* buffer, u32 maxCount);
  virtual void SeekValue();
  virtual void SkipNumber();

 protected:
  // One character from the stream; false at its end.
  bool ReadChar(u8& c);
  void ReadLine();
  void ReadRawLine();
  void SkipToNumber(bool real);
  bool AtLineEnd() const { return m_ReadPos >= m_LineLength || static_cast<u8>(m_InputBuffer[m_ReadPos]) < ' '; }
  template <class T>
  void ReadScalar(T& value);
  template <class T>
  void ReadArray(T* data, u32 count);
  template <class T>
  void ReadElement(T& value);
  // Decodes a wide string read through ReadStringValue with the given code offset.
  char16_t* ReadWideWith(char16_t* buffer, u32 maxCount, char offset, u32 defaultCount);

  char m_InputBuffer[kLineSize] = {};
  u32 m_ReadPos = 0;
  u32 m_LineLength = 0;
  StdInputStream m_Stream;
  s32 m_Depth = -1;
  s32 m_Pending = -1;  // a character read ahead and given back
};

}  // namespace Keel
