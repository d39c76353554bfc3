// Feeds arbitrary bytes to the designer-data loaders as the file of one key, with an owner
// object in place: the first byte picks the loader (0 the design stock, ".dst"; 1 the
// mailbox, ".msg"; 2 the replication settings, ".rep"; 3 the group, ".igr"), the rest is the
// whole data file, whose
// header says its byte order. A loaded design stock resolves its object keys, answers its
// fields through the DST_ library and is duplicated and destroyed again; a loaded mailbox
// takes, ages and gives back messages; loaded replication settings are reinitialised,
// duplicated and destroyed; a loaded group resolves, answers the GRP_ library and is
// duplicated and destroyed. With QEX_FUZZ_SEEDS=<folder> set, files written by the pack tool
// (every reader's versions, both byte orders) go there first.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/script/scriptmodel.h"
#include "engine/types/dst/dstlibrary.h"
#include "engine/types/dst/dstmodifier.h"
#include "engine/types/grp/grplibrary.h"
#include "engine/types/grp/grpmodifier.h"
#include "engine/types/mssg/mssglibrary.h"
#include "engine/types/mssg/mssgmodifier.h"
#include "engine/types/rep/repmodifier.h"
#include "engine/world/enginetypetable.h"
#include "engine/world/gameobject.h"
#include "engine/world/worldmanager.h"
#include "fuzz/modifierfile_seeds.h"
#include "tools/pack/worldsource.h"

namespace {

// Each loader run stores its input under this one key and builds its request slot from the same
// key, so the loader is asked for exactly the bytes just assigned. The seed builders pass it to
// the pack tool too.
constexpr u32 kLogicFuzzKey = 0x00300150;
// These four values are the first byte of an input as well as the switch labels, so renumbering
// them would send already saved inputs to a different loader.
constexpr uint8_t kDstReader = 0;
constexpr uint8_t kMssgReader = 1;
constexpr uint8_t kRepReader = 2;
constexpr uint8_t kGrpReader = 3;

FakeBigFiles g_LogicFiles;
// Made once and shared by all inputs; nothing here deletes it. The exercises therefore destroy
// what they load and copy, or modifiers would pile up on it from one input to the next.
GameObject* g_LogicOwner = nullptr;

// Runs once per process, before the seeds are written and before the first load. The owner is
// created last, when the pools, the type table and the file interface are in place.
void SetUpLogicOnce() {
  WorldManager::Get().CreatePools();
  EngineTypeTable::Build();
  big::SetInterface(&g_LogicFiles);
  g_LogicOwner = new GameObject;
  g_LogicOwner->ReallocTransforms(nullptr);
}

// Builds a design stock as pack-tool text and compiles it. The head goes in right after the type
// line, so it can carry the version and byte-order lines. The values follow as perKind * 3 words
// and then as many floats.
std::vector<uint8_t> PackedDst(const std::string& head, u32 perKind) {
  std::string description = "modifier\ntag DST\ntype 1\n" + head;
  // The first word of the last third is an object key, the others hold their own index. With
  // perKind 3 the words are 0 to 5, 0x00200001, 7 and 8.
  for (u32 i = 0; i < perKind * 3; ++i) description += "word " + std::to_string(i == 2 * perKind ? 0x00200001 : i) + "\n";
  // Steps of a quarter keep the values distinct and exact in binary: perKind 5 gives 0 to 3.5.
  for (u32 i = 0; i < perKind * 3; ++i) description += "float " + std::to_string(i * 0.25f) + "\n";
  std::vector<pack::PackFile> out;
  std::string error;
  // A description that doesn't compile, or that yields no file, gives an empty vector; the error
  // text is dropped.
  if (!pack::CompileWorldSource(description, "0x00300150_d.wtx", kLogicFuzzKey, out, &error) || out.empty()) return {};
  return out[0].data;
}

std::vector<uint8_t> Packed(const std::string& description) {
  std::vector<pack::PackFile> out;
  std::string error;
  if (!pack::CompileWorldSource(description, "0x00300150_l.wtx", kLogicFuzzKey, out, &error) || out.empty()) return {};
  return out[0].data;
}

// The payload is the same for each version: two words, a byte and 18 zero words. Only the version
// number and the byte order differ between these seeds.
std::vector<uint8_t> PackedRep(u32 version, const std::string& order) {
  std::string description = "modifier\ntag REP\ntype 45\nversion " + std::to_string(version) + "\n" + order;
  description += "word 3\nword 7\nbyte 2\n";
  for (u32 i = 0; i < 18; ++i) description += "word 0\n";
  return Packed(description);
}

// The payload is 25 words, 8 written out and 17 zeros, with two different object keys as the third
// and seventh.
std::vector<uint8_t> PackedGrp(u32 version, const std::string& order) {
  std::string description = "modifier\ntag GRP\ntype 4\nversion " + std::to_string(version) + "\n" + order;
  description += "word 0\nword 3\nword 0x00200001\nword 0\nword 0\nword 0\nword 0x00200002\nword 0\n";
  for (u32 i = 0; i < 17; ++i) description += "word 0\n";
  return Packed(description);
}

// The selector given with each file has to be the one whose loader reads that type, since the
// entry point strips the first byte and dispatches on it.
void WriteLogicSeeds(const std::string& folder) {
  modfuzz::WriteSeeds(folder, {
                                  modfuzz::SelectedSeed(kDstReader, PackedDst("", 5)),
                                  modfuzz::SelectedSeed(kDstReader, PackedDst("bigendian\n", 5)),
                                  modfuzz::SelectedSeed(kDstReader, PackedDst("version 0\n", 3)),
                                  modfuzz::SelectedSeed(kDstReader, PackedDst("version 0\nbigendian\n", 3)),
                                  modfuzz::SelectedSeed(kMssgReader, Packed("modifier\ntag MSSG\ntype 2\nversion 0\n")),
                                  modfuzz::SelectedSeed(kMssgReader,
                                                        Packed("modifier\ntag MSSG\ntype 2\nversion 0\nbigendian\n")),
                                  modfuzz::SelectedSeed(kRepReader, PackedRep(5, "")),
                                  modfuzz::SelectedSeed(kRepReader, PackedRep(7, "bigendian\n")),
                                  modfuzz::SelectedSeed(kRepReader, PackedRep(9, "")),
                                  modfuzz::SelectedSeed(kRepReader, PackedRep(9, "bigendian\n")),
                                  modfuzz::SelectedSeed(kGrpReader, PackedGrp(1, "")),
                                  modfuzz::SelectedSeed(kGrpReader, PackedGrp(2, "bigendian\n")),
                              });
}

void ExerciseDst(const uint8_t* data, size_t size) {
  // Replaces the bytes of the previous input. The rest may be empty, when the input was only a
  // selector byte, and the loader then gets a file of no bytes.
  g_LogicFiles.files[kLogicFuzzKey].assign(data, data + size);
  loa::RequestSlot slot = {kLogicFuzzKey, Keel::ToRef32(g_LogicOwner), nullptr, &LoadDstObject};
  auto* dst = static_cast<DstModifier*>(LoadDstObject(&slot));
  if (!dst) return;
  // Resolving comes first, so the library calls below see the object keys after resolution.
  dst->PostLoadResolve();
  ScriptStock stock{};
  // The stock that was read is written straight back, which runs both directions on values taken
  // from the file.
  DST_GetStock(dst, &stock);
  DST_SetStock(dst, &stock);
  mth::Vector3 v{};
  DST_GetVec5(dst, &v);
  (void)DST_GetObj1(dst);
  (void)DST_GetFloat3(dst);
  // Reports a change from whatever object 1 currently is to the owner, so the arguments follow the
  // loaded data.
  dst->OnHierarchyChanged(DST_GetObj1(dst), g_LogicOwner);
  // Duplicate may return null. A copy is destroyed before its source, so it goes while the
  // original still exists.
  if (Modifier* copy = dst->Duplicate(g_LogicOwner, 0, nullptr)) copy->Destroy(1);
  dst->Destroy(1);
}

void ExerciseMssg(const uint8_t* data, size_t size) {
  g_LogicFiles.files[kLogicFuzzKey].assign(data, data + size);
  loa::RequestSlot slot = {kLogicFuzzKey, Keel::ToRef32(g_LogicOwner), nullptr, &LoadMssgObject};
  auto* mssg = static_cast<MssgModifier*>(LoadMssgObject(&slot));
  if (!mssg) return;
  MssgMessage message{};
  // A nonzero lifetime gives Apply something to age between the pushes and the read.
  message.lifetime = 0.5f;
  MSSG_Push(mssg, &message, 0);
  MSSG_Push(mssg, &message, 1);
  mssg->Apply();
  // Reuses the local message as the destination; both pushes are done by then.
  MSSG_Read(mssg, 1, &message);
  (void)MSSG_ReadSender(mssg, 0);
  MSSG_Delete(mssg, 0);
  if (Modifier* copy = mssg->Duplicate(g_LogicOwner, 0, nullptr)) copy->Destroy(1);
  mssg->Destroy(1);
}

void ExerciseRep(const uint8_t* data, size_t size) {
  g_LogicFiles.files[kLogicFuzzKey].assign(data, data + size);
  loa::RequestSlot slot = {kLogicFuzzKey, Keel::ToRef32(g_LogicOwner), nullptr, &LoadRepObject};
  auto* rep = static_cast<RepModifier*>(LoadRepObject(&slot));
  if (!rep) return;
  rep->Reinit();
  if (Modifier* copy = rep->Duplicate(g_LogicOwner, 0, nullptr)) copy->Destroy(1);
  rep->Destroy(1);
}

void ExerciseGrp(const uint8_t* data, size_t size) {
  g_LogicFiles.files[kLogicFuzzKey].assign(data, data + size);
  loa::RequestSlot slot = {kLogicFuzzKey, Keel::ToRef32(g_LogicOwner), nullptr, &LoadGrpObject};
  auto* group = static_cast<GrpTypeModifier*>(LoadGrpObject(&slot));
  if (!group) return;
  // The rank asked for next equals the object count, for example 3 in a group of 3, which tests
  // the upper edge of the rank range.
  group->PostLoadResolve();
  (void)group->TypeFlags();
  (void)GRP_ObjGetByRank(group, GRP_ObjGetCount(group));
  if (Modifier* copy = group->Duplicate(g_LogicOwner, 0, nullptr)) copy->Destroy(1);
  group->Destroy(1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The comma expression makes the setup part of a static's initialisation, so it runs on the
  // first call only.
  static bool ready = (SetUpLogicOnce(), true);
  (void)ready;
  // Stands before the size check, so the seeds are written even when the first input is empty.
  static const bool seeded = [] {
    if (const char* folder = std::getenv("QEX_FUZZ_SEEDS")) WriteLogicSeeds(folder);
    return true;
  }();
  (void)seeded;
  // Without a first byte there is no selector to read, and size - 1 below would wrap round to a
  // huge length.
  if (size < 1) return 0;
  // The whole byte is compared, with no modulo: 0 to 3 pick a loader, and 4 to 255 do nothing.
  switch (data[0]) {
    case kDstReader:
      ExerciseDst(data + 1, size - 1);
      break;
    case kMssgReader:
      ExerciseMssg(data + 1, size - 1);
      break;
    case kRepReader:
      ExerciseRep(data + 1, size - 1);
      break;
    case kGrpReader:
      ExerciseGrp(data + 1, size - 1);
      break;
    default:
      break;
  }
  // Zero tells libFuzzer that the input may join the corpus, whether or not anything loaded.
  return 0;
}
