/*
 * Holds what the serializers share: a process-wide minor version, a table from key to value, and
 * the reading and writing of String objects. The table stores unsigned keys in a map with signed
 * keys, so each access casts the same way. SerializeString relies on the serializer's mode and
 * major version.
 */
#include "keel/serialization/serializer.h"

#include <cstring>

namespace Keel {

namespace {
u32 g_MinorVersion = 0;
}

void SetSerializerMinorVersion(u32 version) { g_MinorVersion = version; }
u32 GetSerializerMinorVersion() { return g_MinorVersion; }

SerializerBase::SerializerBase(MemInterface* allocator)
    : m_allocator(allocator ? allocator : DefaultAllocator()), m_keys(m_allocator) {}

// Looks for the key first because the map accepts duplicates. A key such as 0xFFFFFFF0 is stored
// as -16.
void SerializerBase::SetKey(u32 key, u32 value) {
  const s32 k = static_cast<s32>(key);
  MapBase::Node* node = m_keys.Find(k);
  if (node == m_keys.End()) node = m_keys.Insert(k, 0);
  if (node != m_keys.End()) Map<u32>::Value(node) = value;
}

// An absent key answers 0, just like a stored 0; HasKey tells them apart.
u32 SerializerBase::FindKey(u32 key) {
  MapBase::Node* node = m_keys.Find(static_cast<s32>(key));
  return node == m_keys.End() ? 0 : Map<u32>::Value(node);
}

bool SerializerBase::HasKey(u32 key) { return m_keys.Find(static_cast<s32>(key)) != m_keys.End(); }

// A new key starts as 0 on output and as itself on input; a present key keeps its value.
void SerializerBase::AddKey(u32 key) {
  if (!HasKey(key)) SetKey(key, mode == MODE_OUTPUT ? 0 : key);
}

void SerializeString(Serializer& serializer, String& string) {
  const bool ownObject = serializer.majorVersion < 3;
  if (ownObject) serializer.BeginObject();
  if (serializer.mode == Serializer::MODE_OUTPUT) {
    // Output only reads the characters.
    serializer.Serialize(const_cast<char*>(string.CStr()), string.Length());
  } else {
    // Emptied first, so a read that returns null leaves an empty string.
    string.Set(nullptr, 0);
    // A null buffer makes the serializer allocate the text, which is released below through the
    // same allocator.
    char* text = serializer.Serialize(static_cast<char*>(nullptr), 0xFFFFFFFFu);
    if (text) {
      string.Assign(text, static_cast<u32>(std::strlen(text)));
      MemFree(MEM_TAG_FREE, text, serializer.GetAllocator());
    }
  }
  if (ownObject) serializer.EndObject();
}

}  // namespace Keel
