/*
 * Turns a trigger's words into bytes in two stages. ParseTriggerWords fills a TriggerSource,
 * hashing names through TriggerNameId; TriggerBlock then copies that into an engine trigger object
 * and serialises it through the engine's reflection services, and TriggerChunk wraps the result.
 * Each block builds its own registry and services, so calls share no state here.
 */
#include "tools/pack/triggerwriter.h"

#include <cstring>

#include "engine/base/reflx/classregistrator.h"
#include "engine/base/reflx/identifiableservices.h"
#include "engine/base/memory/allocator.h"
#include "engine/base/stream/chunkstream.h"
#include "engine/base/stream/growablestream.h"
#include "engine/base/stream/scriptnamehash.h"
#include "engine/script/ai/aidata.h"
#include "tools/pack/sourcetext.h"
#include "tools/pack/trellisgraphwriter.h"

namespace pack {

namespace {

// The root node of a stored object ("ROOT").
constexpr u64 kRootNode = 0x524F4F54;

}  // namespace

std::vector<u8> TriggerBlock(const TriggerSource& source) {
  // The trigger's class as the engine registers it, so that the block is what its reader takes.
  reflx::ClassRegistrator registry;
  reflx::IdentifiableServices services;
  services.SetRegistrator(&registry);
  // Both registrations come before WriteObject, which is handed only the class id and relies on
  // these services to describe the trigger.
  ai::RegisterAiValueConverters(services);
  ai::RegisterAiClasses(registry);

  ai::Trigger trigger;
  trigger.m_classId = source.classId;
  trigger.m_operationId = source.operationId;
  trigger.m_obj = source.object;
  if (!source.parameters.empty()) {
    const u32 size = static_cast<u32>(source.parameters.size());
    trigger.m_fileBuffer.data = mem::AllocatorAlloc(size, 8);
    if (trigger.m_fileBuffer.data) {
      std::memcpy(trigger.m_fileBuffer.data, source.parameters.data(), size);
      trigger.m_fileBuffer.count = trigger.m_fileBuffer.capacity = size;
    }
  }
  GrowableMemoryStream stream;
  ChunkWriter writer(&stream, false);
  writer.BeginNode(kRootNode);
  services.WriteObject(&trigger, writer, ai::Trigger::kClassId, reflx::kContainerSingle, 0xFF);
  writer.EndNode("root");
  // Copied out because the stream is local to this call.
  return std::vector<u8>(stream.Data(), stream.Data() + stream.GetSize());
}

std::vector<u8> TriggerChunk(const TriggerSource& trigger, bool bigEndian) {
  return StoredTriggerChunk(TriggerBlock(trigger), bigEndian);
}

u32 TriggerNameId(const std::string& word) {
  u32 id = 0;
  // The number reading is tried first, so a name that also reads as a number is never hashed.
  return SourceParseU32(word, &id) ? id : ScriptNameHash(word.c_str(), 32);
}

bool ParseTriggerWords(const std::vector<std::string>& words, size_t first, TriggerSource* out, std::string* why) {
  // The test keeps the unsigned subtraction from wrapping when first lies past the end.
  const size_t n = words.size() > first ? words.size() - first : 0;
  if (n < 2) {
    *why = "a trigger is CLASS OPERATION [OBJECT [BYTE...]]";
    return false;
  }
  // From here on out is modified, so a later failure leaves it partly filled.
  out->classId = TriggerNameId(words[first]);
  out->operationId = TriggerNameId(words[first + 1]);
  out->object = 0;
  out->parameters.clear();
  if (n >= 3 && !SourceParseU32(words[first + 2], &out->object)) {
    *why = "a trigger's object is a key: " + words[first + 2];
    return false;
  }
  // Bytes follow the object, so a trigger on the AI universe must spell out its 0 to have
  // parameters: CLASS OPERATION 0 5 gives the single byte 5.
  for (size_t i = first + 3; i < words.size(); ++i) {
    u32 byte = 0;
    if (!SourceParseU32(words[i], &byte) || byte > 0xFF) {
      *why = "a trigger's parameter bytes are numbers below 256: " + words[i];
      return false;
    }
    out->parameters.push_back(static_cast<u8>(byte));
  }
  return true;
}

}  // namespace pack
