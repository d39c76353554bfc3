// Feeds arbitrary bytes to the sound descriptor reader as a descriptor's data file (header,
// tagged record, reference table). A record that reads is also its own parent when it names
// one (read once more from the same bytes), then it is resolved, requested, its inserts sized
// and cloned, and everything is unloaded. With QEX_FUZZ_SEEDS=<folder> set, a few well-formed
// records go there first.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/base/big/interface.h"
#include "engine/base/loa/tests/nullpreloader.h"
#include "engine/base/stream/datastream.h"
#include "fuzz/modifierfile_seeds.h"
#include "keel/memory/ref32.h"
#include "slib/core/slibengine.h"
#include "slib/data/insertrecords.h"
#include "slib/data/sounddescriptor.h"
#include "tools/pack/soundwriter.h"

namespace {

// Serves the input as the record of every key.
class InputFiles final : public big::Interface {
 public:
  u32 GetInterfaceVersion() const override { return 1; }
  com::ClassRecord* GetClassRecord() const override { return nullptr; }
  bool OpenFile(u32, DataStream** stream, u32) override {
    *stream = new MemoryStream(const_cast<uint8_t*>(data), static_cast<u32>(size));
    return true;
  }
  const uint8_t* data = nullptr;
  size_t size = 0;
};
InputFiles g_Files;

// Queues requests; a flush loads the first descriptor asked for (the parent) and answers
// nothing for the rest (waves, curves, further parents).
class ParentOnceLoading final : public NullPreloader {
 public:
  struct Pending {
    u32 key;
    u32* output;
    loa::Loader loader;
    u32 kind;
  };
  s32 Request(u32 key, u32* output, loa::Loader loader, u32 kind, u32) override {
    if (output) *output = 0;
    if (key) queue.push_back({key, output, loader, kind});
    return 0;
  }
  void Flush() override {
    for (size_t i = 0; i < queue.size(); ++i) {
      const Pending p = queue[i];
      if (p.kind != 3 || parentLoaded || !p.output) continue;
      parentLoaded = true;
      loa::RequestSlot slot{p.key, p.kind, p.output, p.loader};
      *p.output = Keel::ToRef32(p.loader(&slot));
    }
    queue.clear();
  }
  u32 RequestMark() override { return static_cast<u32>(queue.size()); }
  void Withdraw(u32 mark) override {
    if (mark < queue.size()) queue.resize(mark);
  }
  std::vector<Pending> queue;
  bool parentLoaded = false;
};
ParentOnceLoading g_Loading;

void FreeDescriptor(SLib::SoundDescriptor* descriptor) {
  if (!descriptor) return;
  descriptor->Unload();
  delete descriptor;
}

unsigned Exercise() {
  g_Loading.queue.clear();
  g_Loading.parentLoaded = false;
  auto* child = static_cast<SLib::SoundDescriptor*>(SLib::CreateSoundData(3));
  if (!child) return 0;
  if (!SLib::LoadSoundData(child, 1)) {
    g_Loading.queue.clear();
    delete child;
    return 0;
  }
  g_Loading.Flush();
  // Without an engine the unload gives nothing back: the parent is freed here.
  SLib::SoundDescriptor* parent = child->Parent();
  child->Resolve();
  unsigned sum = child->RequestData() + child->InsertCount();
  sum += child->GetFirstWave() != nullptr;
  for (u32 i = 0; i < child->InsertCount(); ++i) {
    sum += child->inserts[i]->MemorySize();
    delete SLib::CloneInsertRecord(child->inserts[i]);
  }
  child->parent = 0;
  FreeDescriptor(child);
  FreeDescriptor(parent);
  return sum;
}

std::vector<std::vector<uint8_t>> Seeds() {
  using namespace pack;
  std::vector<RecordWord> filter{{0}, {2}, {6000}, {120}, {0}, {0}, {50}, {0}};
  std::vector<RecordWord> pan{{0x10000}};
  for (u32 i = 0; i < 2 * 12 + 2 + 8 + 40 + 4; ++i) pan.push_back(FloatWord(0.5f));
  SoundDescriptorDesc rich;
  rich.fields = {DescriptorWord(5, 2), DescriptorWord(6, 2), DescriptorFile(1, 0, 1, 0, 1, 0, 0, 1, 4),
                 DescriptorFile(1, 1, 1, 0, 2, 0, 0, 1, 0), DescriptorWord(7, 1), DescriptorInsert(24, 5, filter),
                 DescriptorInsert(5, 4101, pan), DescriptorWord(19, 7), DescriptorAuxSend(1, 1, AuxSendRecord{}),
                 DescriptorWord(21, 2 | 1u << 16), DescriptorMicroSend(4, -300), DescriptorHalf(22, 0x18)};
  rich.references = {{0x10, 0, 10}, {0x11, 0, 10}};
  SoundDescriptorDesc old;
  old.version = 9;
  old.bigEndian = true;
  std::vector<RecordWord> legacyPan{{0x30000}, {4098}};
  legacyPan.resize(legacyPan.size() + 2 * 12 + 2 + 1 + 8 + 8 * 12);
  old.fields = {DescriptorWord(6, 1), DescriptorFile(23, 0, 0, 0, 1, 0, 0, 1, 0), DescriptorWord(17, 7),
                DescriptorInsert(5, 4098, legacyPan)};
  SoundDescriptorDesc language;
  language.version = 16;
  language.fields = {DescriptorWord(6, 3), DescriptorFile(1, 2, 1, 0, 1, 0, 0, 1, 0), DescriptorWord(7, 7)};
  language.references = {{0x20, 0, 10}, {0x21, 0, 10}, {0x22, 0, 10}};
  return {WriteSoundDescriptor(rich), WriteSoundDescriptor(old), WriteSoundDescriptor(language)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    big::SetInterface(&g_Files);
    loa::SetInterface(&g_Loading);
    if (const char* folder = std::getenv("QEX_FUZZ_SEEDS")) modfuzz::WriteSeeds(folder, Seeds());
    return true;
  }();
  (void)ready;
  g_Files.data = data;
  g_Files.size = size;
  return Exercise() == 0xFFFFFFFFu;
}
