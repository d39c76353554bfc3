// The XML serializers: every object is an element and every value an empty
// element carrying its text in a "Data" attribute. The output class writes the
// document; the input class loads it whole into a node tree at Open and walks it
// value by value. Both keep the text serializers' value text forms.
#pragma once

#include "keel/serialization/textserializer.h"
#include "keel/serialization/xmlreader.h"
#include "keel/string/keelbasicstring.h"

namespace Keel {

class XmlSerializerOut : public TextSerializerOut {
 public:
  explicit XmlSerializerOut(MemInterface* allocator = nullptr);
  ~XmlSerializerOut() override;

  bool Open(const char* fileName, u32 mode) override;
  void Close() override;
  void BeginObject() override;
  void EndObject() override;

  void BeginValue(const char* typeName) override;
  void EndValue() override;
  void BeginArray(const char* typeName) override;
  void EndArray() override;
  void WriteWideStringValue(const char16_t* text, u32 count) override;
  void WriteStringValue(const char* text, u32 count) override;

 private:
  struct LabelPair {
    const char* narrow;
    const char16_t* wide;
  };
  // The tag to write for the current label, or the fallback when no label is set
  // or the label is not a name the reader takes (reported); answers its length.
  u32 TagName(char* out, const char* fallback);
  bool Push(const LabelPair& pair);
  void WriteTagOfPair(const LabelPair& pair);
  void FinishFile();

  LabelPair* m_Labels = nullptr;
  u32 m_LabelCount = 0;
  u32 m_LabelCapacity = 0;
};

class XmlSerializerIn : public TextSerializerIn {
 public:
  static constexpr u32 kDefaultWideCount = 140;

  explicit XmlSerializerIn(MemInterface* allocator = nullptr);
  ~XmlSerializerIn() override;

  bool Open(const char* fileName, u32 mode) override;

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

  // Inherit the string slots, which call the reading operations below.
  using TextSerializerIn::Serialize;

  void SetLabel(const char16_t* label) override;
  void SetLabel(const char* label) override;
  void BeginObject() override;
  void EndObject() override;

  char16_t* ReadWideStringValue(char16_t* buffer, u32 maxCount) override;
  char* ReadStringValue(char* buffer, u32 maxCount) override;

  const XmlNode* GetCurrentNode() const { return m_currentXmlNode; }

 private:
  // The current node's "Data" text; moves on to the next sibling.
  String TakeValue();
  template <class T>
  void ReadScalar(T& value);
  template <class T>
  void ReadArray(T* data, u32 count);

  String m_StringTag;
  XmlReader m_Document;
  XmlNode* m_currentXmlNode = nullptr;
  // Levels of objects entered that hold no nodes: their values read as empty.
  u32 m_EmptyLevels = 0;
};

}  // namespace Keel
