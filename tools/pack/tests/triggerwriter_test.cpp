// Trigger blocks as the pack tool writes them read back into the engine's trigger, with the ids
// of the names a description gives.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/base/reflx/classregistrator.h"
#include "engine/base/reflx/identifiableservices.h"
#include "engine/base/stream/chunkstream.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/scriptnamehash.h"
#include "engine/script/ai/aidata.h"
#include "tools/pack/triggerwriter.h"

namespace triggerwriter {

// Writes a block with the pack tool and reads it with the engine's own reader, so the two sides
// must agree on the layout.
TEST(TriggerWriter, ABlockReadsBackIntoTheEnginesTrigger) {
  reflx::ClassRegistrator registry;
  reflx::IdentifiableServices services;
  services.SetRegistrator(&registry);
  // The converters and classes must be registered before the read, which finds the trigger's class
  // by its id through these services.
  ai::RegisterAiValueConverters(services);
  ai::RegisterAiClasses(registry);
  for (const bool withParameters : {false, true}) {
    SCOPED_TRACE(withParameters ? "with parameter bytes" : "without parameter bytes");
    pack::TriggerSource source;
    source.classId = pack::TriggerNameId("SampleModel");
    source.operationId = pack::TriggerNameId("0x1234");
    source.object = 0x00200007;
    if (withParameters) source.parameters = {1, 2, 3};
    std::vector<u8> block = pack::TriggerBlock(source);
    MemoryStream stream(block.data(), static_cast<u32>(block.size()));
    ChunkReader reader(&stream, false);
    ChunkHeader header{};
    // The object header comes first in the block and has to be consumed before the object's fields
    // can be read.
    ASSERT_TRUE(reader.ReadStoredObjectHeader(&header, static_cast<u32>(block.size())));
    ai::Trigger trigger;
    ASSERT_TRUE(services.ReadObjectAs(&trigger, ai::Trigger::kClassId, reader, header, 0xFF, nullptr));
    EXPECT_EQ(ScriptNameHash("SampleModel", 32), trigger.m_classId);
    EXPECT_EQ(0x1234u, trigger.m_operationId) << "a number is the id itself";
    EXPECT_EQ(0x00200007u, trigger.m_obj);
    // An assertion, so that the comparison of 3 bytes below runs only when the engine read that
    // many.
    ASSERT_EQ(source.parameters.size(), trigger.m_fileBuffer.count);
    if (withParameters) {
      EXPECT_EQ(0, std::memcmp(trigger.m_fileBuffer.data, source.parameters.data(), 3));
    }
  }
  EXPECT_EQ(ai::Trigger::kClassId, pack::TriggerNameId("ai::Trigger")) << "names hash as class ids do";
}

// Parsing starts at word 1, so "x" stands for whatever statement word comes before the trigger. An
// object left out gives 0, numbers may be decimal or hexadecimal, and 256 is the first value too
// large for a parameter byte.
TEST(TriggerWriter, TheWordsAreAClassAnOperationAnOptionalObjectKeyAndParameterBytes) {
  const struct {
    std::vector<std::string> words;
    bool good;
    u32 object;
    std::vector<u8> parameters;
    const char* why;
  } cases[] = {
      {{"x", "Model", "Run"}, true, 0, {}, ""},
      {{"x", "Model", "Run", "0x00200001"}, true, 0x00200001, {}, ""},
      {{"x", "Model", "Run", "1", "2", "0xFF"}, true, 1, {2, 0xFF}, ""},
      {{"x", "Model"}, false, 0, {}, "a trigger is CLASS OPERATION [OBJECT [BYTE...]]"},
      {{"x", "Model", "Run", "there"}, false, 0, {}, "a trigger's object is a key: there"},
      {{"x", "Model", "Run", "1", "256"}, false, 0, {}, "a trigger's parameter bytes are numbers below 256: 256"},
      {{"x", "Model", "Run", "1", "b"}, false, 0, {}, "a trigger's parameter bytes are numbers below 256: b"},
  };
  for (const auto& c : cases) {
    pack::TriggerSource out;
    std::string why;
    EXPECT_EQ(c.good, pack::ParseTriggerWords(c.words, 1, &out, &why)) << c.words.size();
    // A successful parse must leave the reason empty, which is why the good rows hold an empty
    // string.
    EXPECT_EQ(c.why, why);
    // After a refusal the contents of out are not checked, so callers should not rely on them.
    if (c.good) {
      EXPECT_EQ(ScriptNameHash("Model", 32), out.classId);
      EXPECT_EQ(ScriptNameHash("Run", 32), out.operationId);
      EXPECT_EQ(c.object, out.object);
      EXPECT_EQ(c.parameters, out.parameters);
    }
  }
}

}  // namespace triggerwriter
