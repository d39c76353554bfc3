/*
 * Carries a material set from the thread that builds it to the thread that draws, as a queued
 * record. PostInstall queues the set, material index and object; later the record is run by
 * Execute, dropped by CancelObject or handed to Discard. The queued record stands for a hold on
 * the set, so a path that does not install the set has to release it. AsInstall is the shared
 * check that a record really is an install.
 */
#include "contrib/rx3/sources/materials/rx3_materialanimexecutor.h"

#include "contrib/rx3/sources/materials/rx3_materialset.h"
#include "contrib/rx3/sources/materials/rx3_multimaterial.h"
#include "contrib/rx3/sources/rx3_visibility.h"

namespace {

RX3_MaterialAnimExecutor::InstallRecord* AsInstall(CommandRecord* record) {
  auto* install = reinterpret_cast<RX3_MaterialAnimExecutor::InstallRecord*>(record);
  // The id and kind pick the record type; the length must cover the whole InstallRecord before
  // set, index and object may be read from it.
  if (!install || install->header.id != RX3_MaterialAnimExecutor::kInstallInstanceSet ||
      install->header.kind != RX3_MaterialAnimExecutor::kKindSet || install->header.length < sizeof(*install))
    return nullptr;
  return install;
}

// Matches the executor's install records for one object.
class ObjectRecords : public CommandRecordVisitor {
 public:
  bool Matches(CommandRecord* record, void* context) override {
    // The target is compared first, because an id and kind have this meaning only for records
    // addressed to this executor.
    if (record->target.Get() != &RX3_MaterialAnimExecutor::Get()) return false;
    RX3_MaterialAnimExecutor::InstallRecord* install = AsInstall(record);
    if (!install || install->object.Get() != static_cast<RX3_SceneObject*>(context)) return false;
    // Returning true drops the record, so the set it held is released here and the pending count
    // goes down by one. A record that does not match must leave both alone.
    RX3_MaterialSet::Release(install->set.Get());
    RX3_MaterialAnimExecutor::Get().PendingCountWord()->fetch_sub(1);
    return true;
  }
};

}  // namespace

RX3_MaterialAnimExecutor& RX3_MaterialAnimExecutor::Get() {
  // Records hold their target as a 32-bit reference, so the executor lives in the engine
  // arena: made once, at first use, and kept until the process ends.
  static RX3_MaterialAnimExecutor* executor = new RX3_MaterialAnimExecutor();
  return *executor;
}

bool RX3_MaterialAnimExecutor::PostInstall(RX3_MaterialSet* set, u32 index, RX3_SceneObject* object) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  if (!renderer || !set || !object) return false;
  InstallRecord record = {};
  record.header.target = this;
  record.header.id = kInstallInstanceSet;
  record.header.kind = kKindSet;
  record.header.dataOffset = sizeof(RX3_Renderer::CommandHeader);
  record.header.length = sizeof(record);
  record.set = set;
  record.index = index;
  record.object = object;
  return renderer->PushCommand(reinterpret_cast<CommandRecord*>(&record)) != nullptr;
}

void RX3_MaterialAnimExecutor::CancelObject(RX3_SceneObject* object) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  if (!renderer || !object) return;
  ObjectRecords visitor;
  renderer->VisitObjectCommands(&visitor, object);
}

u32 RX3_MaterialAnimExecutor::Execute(CommandRecord* record) {
  InstallRecord* install = AsInstall(record);
  if (!install) return 0;
  RX3_MaterialSet* set = install->set.Get();
  RX3_SceneObject* object = install->object.Get();
  // A record without a set still answers 1: it was recognised, there is just nothing to install.
  if (!set) return 1;
  if (!object) {
    RX3_MaterialSet::Release(set);
    return 1;
  }
  // The instance list is made on the first install for an object; later installs reuse it, each at
  // its own material index.
  RX3_MaterialInstanceList* instances = object->GetMaterialInstances();
  if (!instances) {
    instances = new RX3_MaterialInstanceList(nullptr);
    object->SetMaterialInstances(instances);
  }
  instances->Install(set, install->index);
  return 1;
}

void RX3_MaterialAnimExecutor::Discard(CommandRecord* record) {
  if (InstallRecord* install = AsInstall(record)) RX3_MaterialSet::Release(install->set.Get());
}
