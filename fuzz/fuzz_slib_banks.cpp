// Feeds arbitrary bytes to the sound bank loader as a whole bank file (header, payload and
// reference table) in both byte orders of its payload; a loaded bank is then merged with a
// two-item bank in the mode the first input byte picks, reinitialised and unmerged. Items are
// requested from a loading service that answers nothing. With QEX_FUZZ_SEEDS=<folder> set, a
// few well-formed bank files, written by the pack tool's bank writer, go there first.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/base/big/interface.h"
#include "engine/base/loa/tests/nullpreloader.h"
#include "engine/base/stream/datastream.h"
#include "fuzz/modifierfile_seeds.h"
#include "slib/services/soundbank.h"
#include "tools/pack/soundwriter.h"

namespace {

NullPreloader g_BankLoading;

// The input as the one file there is.
class InputFile final : public big::Interface {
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

InputFile g_Input;

std::vector<uint8_t> BankSeed(bool big, u32 version, u32 items) {
  pack::SoundBankDesc bank;
  bank.version = version;
  bank.bigEndian = big;
  for (u32 i = 0; i < items; ++i) bank.items.push_back({0x100 + i, i == 1 ? 0x10000000u : 0u, i == 2 ? 10u : 3u});
  return pack::WriteSoundBank(bank);
}

unsigned Exercise(const uint8_t* data, size_t size) {
  g_Input.data = data;
  g_Input.size = size;
  loa::RequestSlot slot{1, 0, nullptr, &SLib::LoadSoundBankResource};
  auto* bank = static_cast<SLib::SoundBankResource*>(SLib::LoadSoundBankResource(&slot));
  if (!bank) return 0;
  unsigned sum = bank->itemCount;
  // Stand-in references: merges copy and count them, never follow them.
  for (u32 i = 0; i < bank->itemCount; ++i) bank->items[i] = i & 1 ? 0 : 0x1000 + 16 * i;
  u32 sourceItems[2] = {0x2000, 0};
  SLib::SoundBankResource source;
  source.itemCount = 2;
  source.items = sourceItems;
  const u32 mode = size ? data[0] & (SLib::SoundBankResource::kMergeReplace | SLib::SoundBankResource::kMergePersistent) : 0;
  if (bank->Merge(source, mode)) sum += bank->items[0] + bank->mergeFlags;
  bank->Reinit();
  bank->Unmerge();
  source.items = nullptr;
  delete[] bank->items;
  delete[] bank->savedItems;
  delete bank;
  return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    loa::SetInterface(&g_BankLoading);
    big::SetInterface(&g_Input);
    if (const char* folder = std::getenv("QEX_FUZZ_SEEDS"))
      modfuzz::WriteSeeds(folder, {BankSeed(false, 0, 3), BankSeed(true, 0, 4), BankSeed(false, 1, 2),
                                   BankSeed(false, 0, 0)});
    return true;
  }();
  (void)ready;
  return Exercise(data, size) == 0xFFFFFFFFu;
}
