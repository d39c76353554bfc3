// World load requests: the request entry points and load states, the key lists and the
// priority-sorted load list, the choice of worlds to keep, park, relink, destroy and read,
// the loading thread's two steps and the per-frame streaming step. The main-thread chain
// that links and activates what the loading thread read is in worldloadchain.cpp.
#include <new>

#include "engine/base/loa/interface.h"
#include "engine/base/loa/notifyscope.h"
#include "engine/base/memory/allocator.h"
#include "engine/base/big/interface.h"
#include "engine/base/services/qexusermanager.h"
#include "engine/world/gameobject.h"
#include "engine/world/itemslotregistry.h"
#include "engine/world/loadingthread.h"
#include "engine/world/world.h"
#include "engine/world/worldfiles.h"
#include "engine/world/worldmanager.h"
#include "keel/memory/ref32.h"
#include "keel/thread/threadid.h"

namespace {

constexpr u32 kLeafSkipFlags = 0x7C;  // a leaf with any of these is not read
// Values 0 and 1 mark a leaf, 2 and 3 a nested group. The bits above are the group's load
// priority: flags 0x7 is kind 3 with priority 0x7 >> 2 = 1.
constexpr u32 kEntryKindMask = 3;

// Holds the load mutex for a scope.
class LoadLock {
 public:
  // The lock is taken again by a thread that already holds it: NoteLoadState enters it and calls
  // GetLoadState, which enters it and may call IsLoadStepRunning. The mutex has to stay
  // re-entrant.
  explicit LoadLock(WorldManager& manager) : m_Lock(manager.loaderLock) { m_Lock.Enter(); }
  ~LoadLock() { m_Lock.Leave(); }
  LoadLock(const LoadLock&) = delete;
  LoadLock& operator=(const LoadLock&) = delete;

 private:
  Keel::CriticalSection& m_Lock;
};

bool Contains(const Array<u32>& keys, u32 key) { return keys.Find(key) >= 0; }

// A key already listed counts as success; false means only that the append failed.
bool AppendUnique(Array<u32>& keys, u32 key) { return Contains(keys, key) || keys.Append(key); }

void RemoveKey(Array<u32>& keys, u32 key) {
  const s32 at = keys.Find(key);
  if (at >= 0) keys.RemoveN(static_cast<u32>(at), 1);
}

// Clears the target before reading, so the keys must not point into the target array. On a failed
// append the keys copied so far stay in it.
bool CopyKeys(Array<u32>& to, const u32* keys, u32 count) {
  to.Clear();
  for (u32 i = 0; i < count; ++i)
    if (!to.Append(keys[i])) return false;
  return true;
}

// A load set from the keys, in a notification scope so that the loading thread gives the
// engine mutex up while the set's files are read; null for no keys.
LoadSet* SetFromKeys(const Array<u32>& keys) {
  if (keys.Count() == 0) return nullptr;
  loa::NotifyScope scope;
  return LoadSetFromKeys(keys.Data(), keys.Count());
}

void ReplaceSet(LoadSet*& set, const Array<u32>& keys) {
  // The new set is built while the member still holds the old one, because the file reads can give
  // the engine mutex up. No keys build a null set, so this also empties the member.
  LoadSet* built = SetFromKeys(keys);
  delete set;
  set = built;
}

// Leaf keys of a set, its nested groups walked.
bool CollectSetKeys(const LoadSet* set, Array<u32>& out, u32 depth = 0) {
  // A null child or a nesting deeper than the iterator's limit ends that branch without an error;
  // false comes only from a failed append. Unlike CollectWorldsFromSet, this walk keeps leaves
  // with skip flags: a leaf with flags 0x5 is kind 1 and counts as wanted, though 0x5 & 0x7C = 4
  // keeps it from being read.
  if (!set || depth > LoadSetIterator::kMaxDepth) return true;
  for (u32 i = 0; i < set->EntryCount(); ++i) {
    const LoadSetEntry& entry = set->Entry(i);
    const u32 kind = entry.flags & kEntryKindMask;
    if (kind == 0 || kind == 1) {
      if (!AppendUnique(out, entry.key)) return false;
    } else if (!CollectSetKeys(set->Child(i), out, depth + 1)) {
      return false;
    }
  }
  return true;
}

// Without a hook the boot image counts as shown, so it doesn't hold the load state at 1.
bool IsBootImageShown(WorldManager& manager) { return !manager.bootImageShown || manager.bootImageShown(); }

// The loading thread's entry: the reload step while the single-reload word is set.
void LoadingThreadStep() { WorldManager::Get().LoadStep(); }
void LoadingThreadReloadStep() { WorldManager::Get().ReloadStep(); }

bool PreloaderAborted() {
  loa::Interface* loader = loa::GetInterface();
  return loader && loader->IsAborted();
}

// Each new world with its pack mounted: textures, text lists and the sound engine's
// registered objects belong to subsystems that hook in through these mounts.
void WithPackMounted(World* world, void (*work)(World*)) {
  // The work runs even when the pack could not be mounted. Only a successful mount is undone, and
  // UnmountTop takes the top one, so the work must leave the mounts as it found them.
  big::Interface* files = big::GetInterface();
  const bool mounted = files && files->MountPack(world->key, big::kWor);
  if (work) work(world);
  if (mounted) files->UnmountTop();
}

}  // namespace

// --- Load state ------------------------------------------------------------------------------

u32 WorldManager::GetLoadState() {
  LoadLock lock(*this);
  // A synchronous request leaves loadRequestActive at 0, so the stored loadState answers for it.
  // For an active one the answer follows currentStep: 2 at StepUnload, 3 in the steps
  // IsLoadStepRunning names, 4 at StepFinish and 1 otherwise. Reload mode reports 1 whatever the
  // step, since streaming links no world.
  if (!loadRequestActive) return loadState;
  if (reloadMode || !IsBootImageShown(*this)) return 1;
  if (currentStep == &WorldManager::StepUnload) return 2;
  if (IsLoadStepRunning()) return 3;
  if (currentStep == &WorldManager::StepFinish) return 4;
  return 1;
}

bool WorldManager::IsLoadStepRunning() {
  LoadLock lock(*this);
  return currentStep == &WorldManager::StepActivateWorldObjects ||
         currentStep == &WorldManager::StepActivatePending || currentStep == &WorldManager::StepSettle ||
         currentStep == &WorldManager::StepPostLoadObjects;
}

void WorldManager::NoteLoadState() {
  if (!loadStateLog) return;
  LoadLock lock(*this);
  const u32 state = GetLoadState();
  // Only changes are logged: states 1, 1, 2, 2 leave the entries 1, 2.
  if (loadStateLog->Count() == 0 || (*loadStateLog)[loadStateLog->Count() - 1] != state) loadStateLog->Append(state);
}

u32 WorldManager::CancelLoad() {
  const u32 state = GetLoadState();
  // This only raises a flag for the running load and returns the state seen before it.
  // SetLoadRequest clears the flag, so a cancel does not carry over to the next request.
  if (state != 0) cancelRequested = 1;
  return state;
}

// --- Requests --------------------------------------------------------------------------------

void WorldManager::SetLoadRequest(const u32* keys, u32 count, u32 async, u32 keepCurrent, u32 requestWorldKey) {
  keepCurrentWorlds = keepCurrent;
  // The old keys must be saved before CopyKeys overwrites them: LoadStep builds previousSet from
  // them when the current worlds are to be kept. As CopyKeys clears requestKeys first, callers
  // must pass keys stored elsewhere, which is why StreamStep copies requestKeys[0] into a local.
  previousRequestKeys.CopyFrom(requestKeys);
  CopyKeys(requestKeys, keys, keys ? count : 0);
  extraKeys.Clear();
  if (requestWorldKey) extraKeys.Append(requestWorldKey);
  cancelRequested = 0;
  loadRequestActive = async;
}

bool WorldManager::StartAsyncLoad() {
  {
    LoadLock lock(*this);
    // With no current step GetLoadState answers 1 for the new request instead of the state of the
    // last load's final step.
    currentStep = nullptr;
    loadingEvent.Set();
  }
  if (!loadStep) InstallLoadSteps();
  NoteLoadState();
  LoadingThread::StartOrWake();
  return true;
}

bool WorldManager::RequestWorldLoad(const u32* keys, u32 count, u32 async, u32 keepCurrent, u32 requestWorldKey) {
  // A request is refused while another load runs. For an async request, true means only that the
  // load was started, not that the worlds were read.
  if (GetLoadState() != 0 || !keys || count == 0) return false;
  SetLoadRequest(keys, count, async, keepCurrent, requestWorldKey);
  return async ? StartAsyncLoad() : LoadNow();
}

bool WorldManager::RequestWorldLoadOne(u32 key, u32 async, u32 keepCurrent, u32 requestWorldKey) {
  if (GetLoadState() != 0) return false;
  SetLoadRequest(&key, 1, async, keepCurrent, requestWorldKey);
  return async ? StartAsyncLoad() : LoadNow();
}

void WorldManager::RebuildLoadList() {
  // Requested keys get priority 0, nested groups the one in their flags. The list is not cleared
  // here, so keys already in it are merged.
  for (u32 i = 0; i < requestKeys.Count(); ++i) AddToLoadList(requestKeys[i], 0);
  AddNestedToLoadList(currentSet, 0);
  // The list is sorted, so the first non-zero priority marks the end of the urgent part:
  // priorities 0, 0, 1, 2 give 2. If all are zero, the count of the whole list stands.
  firstPriorityCount = loadList.Count();
  for (u32 i = 0; i < loadPriorities.Count(); ++i) {
    if (loadPriorities[i] != 0) {
      firstPriorityCount = i;
      break;
    }
  }
}

bool WorldManager::LoadNow() {
  ReplaceSet(currentSet, requestKeys);
  if (!currentSet || !currentSet->HasEntries()) return false;
  RebuildLoadList();
  // Streaming starts right behind the urgent part. LoadStep stores one less, which makes
  // StreamStep run its clean-up pass first; a synchronous load skips that pass.
  nextLoadIndex = firstPriorityCount;
  if (!reloadMode && !UnloadUnwantedWorlds(false, currentSet, keepCurrentWorlds ? previousSet : nullptr))
    return false;
  if (!PrepareWorldLoad(currentSet)) return false;
  RequestWorldFiles();
  AdoptLoadedWorlds();
  // Taken once before the loop, because Link grows the world table. With 2 worlds and 1 new one
  // the base is 3: relinked worlds go to slots 3, 4 and so on, and Link fills slot 2 with null,
  // leaving it free for the new world.
  const u32 base = worlds.Count() + newWorlds.Count();
  for (u32 i = 0; i < relinkWorlds.Count(); ++i) static_cast<World*>(relinkWorlds[i])->Link(base + i);
  relinkWorlds.Free();
  ProcessDirtyObjects();
  FinishLoadSynchronously(false);
  return true;
}

// --- Key lists -------------------------------------------------------------------------------

bool WorldManager::AddCacheKeys(const u32* keys, u32 count) {
  bool added = false;
  for (u32 i = 0; keys && i < count; ++i) {
    if (Contains(cacheKeys, keys[i])) continue;
    // The append stands on the left of the || so that it runs even after an earlier key was added.
    // The result tells whether at least one key was new.
    added = cacheKeys.Append(keys[i]) || added;
  }
  return added;
}

bool WorldManager::RemoveCacheKeys(const u32* keys, u32 count) {
  for (u32 i = 0; keys && i < count; ++i) RemoveKey(cacheKeys, keys[i]);
  return true;
}

void WorldManager::AddToLoadList(u32 key, u32 priority) {
  const s32 at = loadList.Find(key);
  if (at >= 0) {
    // A lower number is more urgent. A key already listed moves only if the new priority is lower;
    // otherwise its place stays.
    if (loadPriorities[static_cast<u32>(at)] <= priority) return;
    loadList.RemoveN(static_cast<u32>(at), 1);
    loadPriorities.RemoveN(static_cast<u32>(at), 1);
  }
  // Inserting behind equal priorities keeps the order in which keys were added: a key of priority
  // 1 goes to index 2 of 0, 0, 2.
  u32 position = 0;
  while (position < loadList.Count() && loadPriorities[position] <= priority) ++position;
  if (!loadList.InsertN(position, 1, key)) return;
  // loadList and loadPriorities are parallel arrays, so if the second insert fails the first is
  // taken back.
  if (!loadPriorities.InsertN(position, 1, static_cast<u8>(priority))) loadList.RemoveN(position, 1);
}

void WorldManager::AddNestedToLoadList(const LoadSet* set, u32 depth) {
  if (!set || depth > LoadSetIterator::kMaxDepth) return;
  for (u32 i = 0; i < set->EntryCount(); ++i) {
    const LoadSetEntry& entry = set->Entry(i);
    const u32 kind = entry.flags & kEntryKindMask;
    if (kind != 2 && kind != 3) continue;
    AddToLoadList(entry.key, entry.flags >> 2);
    AddNestedToLoadList(set->Child(i), depth + 1);
  }
}

bool WorldManager::RemoveFromKeepList(u32 key) {
  const s32 at = keepKeys.Find(key);
  if (at < 0) return false;
  keepKeys.RemoveN(static_cast<u32>(at), 1);
  return true;
}

u32 WorldManager::GetRequestKey(u32 index) const { return index < requestKeys.Count() ? requestKeys[index] : 0; }

// --- Selection -------------------------------------------------------------------------------

bool WorldManager::SelectWorlds(bool force) {
  if (reloadMode) return PrepareWorldLoad(currentSet);
  // Unloading comes first because it parks worlds that PrepareWorldLoad may then pick for
  // relinking. PrepareWorldLoad stands left of the && so that it runs even when unloading failed.
  const bool unloaded = UnloadUnwantedWorlds(force, currentSet, keepCurrentWorlds ? previousSet : nullptr);
  return PrepareWorldLoad(currentSet) && unloaded;
}

bool WorldManager::UnloadUnwantedWorlds(bool force, LoadSet* wanted, LoadSet* previous) {
  Array<u32> wantedKeys, previousKeys, cacheLeafKeys, keepLeafKeys;
  for (Array<u32>* keys : {&wantedKeys, &previousKeys, &cacheLeafKeys, &keepLeafKeys}) keys->Reserve(15);
  // All four key lists are collected before any world is touched, so a failure here leaves the
  // worlds as they were.
  if (!CollectSetKeys(wanted, wantedKeys) || !CollectSetKeys(previous, previousKeys) ||
      !CollectSetKeys(cacheSet, cacheLeafKeys) || !CollectSetKeys(keepSet, keepLeafKeys))
    return false;
  const auto parkable = [&](u32 key) { return Contains(cacheLeafKeys, key) || Contains(keepLeafKeys, key); };

  PointerArray park, destroy;
  for (u32 i = 0; i < worlds.Count();) {
    auto* world = static_cast<World*>(worlds[i]);
    bool stays;
    {
      LoadLock lock(*this);
      // Without force and outside StepUnload no world stays, not even a wanted one: each is parked
      // if the cache or keep set names it, and destroyed otherwise.
      const bool selecting = force || currentStep == &WorldManager::StepUnload;
      stays = world && ((selecting && Contains(wantedKeys, world->key)) ||
                        (previous && selecting && Contains(previousKeys, world->key)));
    }
    if (stays || !world) {
      ++i;
      continue;
    }
    // Another world may now stand at index i, so the index does not advance. currentWorld is
    // cleared before the world can be destroyed, and a replacement is chosen at the end.
    worlds.RemoveSwap(i);
    if (currentWorld == world) currentWorld = nullptr;
    (parkable(world->key) ? park : destroy).Append(world);
  }
  for (u32 i = 0; i < parkedWorlds.Count();) {
    auto* world = static_cast<World*>(parkedWorlds[i]);
    if (parkable(world->key)) {
      ++i;
      continue;
    }
    // A parked world stays loaded only as long as the cache or keep set names it.
    parkedWorlds.RemoveOrdered(i);
    destroy.Append(world);
  }
  for (u32 i = 0; i < destroy.Count(); ++i) static_cast<World*>(destroy[i])->Destroy(false);
  {
    loa::NotifyScope scope;
    for (u32 i = 0; i < park.Count(); ++i) {
      auto* world = static_cast<World*>(park[i]);
      world->Unlink();
      parkedWorlds.Append(world);
    }
  }
  SweepObjects(force);
  if (worlds.Count() && !currentWorld) {
    // The last non-null world in the table becomes the current one.
    for (u32 i = worlds.Count(); i-- > 0;) {
      if (worlds[i]) {
        currentWorld = static_cast<World*>(worlds[i]);
        break;
      }
    }
  }
  return true;
}

bool WorldManager::CollectWorldsFromSet(LoadSet* set, PointerArray* loadedList) {
  if (!set) return true;
  LoadSetIterator* it = set->CreateIterator();
  if (!it) return false;
  loa::Interface* loader = loa::GetInterface();
  for (; it->HasMore(); it->Advance()) {
    const LoadSetEntry* entry = it->Current();
    if (!entry || (entry->flags & kLeafSkipFlags) || entry->key == 0) continue;
    auto* loaded = loader ? static_cast<World*>(loader->ObjectOf(entry->key)) : nullptr;
    if (loaded) {
      // A world that was read but has not been through its post-load phases is queued for
      // ReloadStep, once.
      if (!loaded->postLoadDone && reloadWorlds.Find(loaded) < 0) reloadWorlds.Append(loaded);
      if (loadedList) {
        loaded->loadingOffset = it->CurrentOffset();
        loadedList->Append(loaded);
      }
      continue;
    }
    const WorldLoadRecord record{entry->key, it->CurrentOffset()};
    if (reloadMode) {
      // Reload mode reads one world per request: the first unread leaf goes to worldsToLoad and
      // the others wait in pendingWorlds. Three unread leaves give one record and two pending
      // ones, which StreamStep requests on later calls.
      bool listed = worldsToLoad.Count() && worldsToLoad[0].key == entry->key;
      for (u32 i = 0; !listed && i < pendingWorlds.Count(); ++i) listed = pendingWorlds[i].key == entry->key;
      if (listed) continue;
      if (worldsToLoad.Count())
        pendingWorlds.Append({entry->key, {0.0f, 0.0f, 0.0f}});
      else
        worldsToLoad.Append(record);
    } else {
      // A key listed twice in the set is read once, with the offset of its first entry.
      bool listed = false;
      for (u32 i = 0; !listed && i < worldsToLoad.Count(); ++i) listed = worldsToLoad[i].key == entry->key;
      if (!listed) worldsToLoad.Append(record);
    }
  }
  delete it;
  return true;
}

bool WorldManager::PrepareWorldLoad(LoadSet* set) {
  worldsToLoad.Clear();
  relinkWorlds.Free();
  newWorlds.Free();
  bool collected = true;
  if (reloadMode) {
    loadCounts[1] = 0;
    loadCounts[3] = 0;
    // Worlds still pending go first, one per call; the cache set is walked again only when none
    // are left. The set passed in is not used in reload mode.
    if (pendingWorlds.Count()) {
      worldsToLoad.Append(pendingWorlds[0]);
      pendingWorlds.RemoveN(0, 1);
    } else if (cacheSet) {
      collected = CollectWorldsFromSet(cacheSet, nullptr);
    }
  } else {
    PointerArray loaded;
    collected = CollectWorldsFromSet(set, &loaded);
    loadCounts[1] = worldsToLoad.Count();
    // Of the wanted worlds already in memory, only the parked ones need linking. They leave
    // parkedWorlds here, so a world is never in both lists.
    for (u32 i = 0; i < loaded.Count(); ++i) {
      for (u32 p = 0; p < parkedWorlds.Count(); ++p) {
        if (parkedWorlds[p] != loaded[i]) continue;
        relinkWorlds.Append(loaded[i]);
        parkedWorlds.RemoveOrdered(p);
        break;
      }
    }
    loadCounts[3] = relinkWorlds.Count();
  }
  // Entry 1 counts the reads of a normal load and entry 2 those of a reload: with three worlds to
  // read, a normal load gives 3 and 0. In reload mode entry 1 is 0, so entry 2 takes the whole
  // count.
  loadCounts[2] = worldsToLoad.Count() - loadCounts[1];
  return collected;
}

// --- The loading thread's steps -------------------------------------------------------------

void WorldManager::InstallLoadSteps() {
  WorldManager& manager = Get();
  manager.loadStep = &LoadingThreadStep;
  manager.alternativeLoadStep = &LoadingThreadReloadStep;
}

// The loading thread's run loop registers the error handler that lets the main thread
// run while an error raised here waits for its answer.
void WorldManager::LoadStep() {
  if (requestKeys.Count()) {
    ReplaceSet(currentSet, requestKeys);
    if (PreloaderAborted()) return;
    // Streaming requests come through here too. They find the list filled and leave it and its
    // position alone; only an empty list is built anew.
    if (loadList.Count() == 0) {
      RebuildLoadList();
      // The urgent keys are read by this request, so they join the cache keys and the streaming
      // step passes over them.
      for (u32 i = 0; i < firstPriorityCount; ++i) AppendUnique(cacheKeys, loadList[i]);
      nextLoadIndex = firstPriorityCount - 1;
    }
  }
  if (keepCurrentWorlds && previousRequestKeys.Count()) ReplaceSet(previousSet, previousRequestKeys);
  if (cacheKeys.Count()) ReplaceSet(cacheSet, cacheKeys); else ReleaseSet(cacheSet);
  if (keepKeys.Count()) ReplaceSet(keepSet, keepKeys); else ReleaseSet(keepSet);

  SetNextStep(&WorldManager::StepUnloadRenderer);
  {
    loa::NotifyScope scope;
    // The loader lock is given up for the wait and taken back afterwards. By the time the event
    // lets this thread go on, PrepareWorldLoad must have filled worldsToLoad, which
    // RequestWorldFiles reads next.
    UnlockLoader();
    loadingEvent.Wait(0xFFFFFFFFu);
    LockLoader();
  }
  if (!PreloaderAborted()) {
    RequestWorldFiles();
    if (!reloadMode) {
      if (!PreloaderAborted()) {
        // The post-load phases and the hook read pendingWorldSlots, so they must run before
        // AdoptLoadedWorlds empties it.
        RegisterNewWorlds();
        ItemSlotRegistry::ResetAll();
        for (u32 i = 0; i < pendingWorldSlots.Count(); ++i)
          if (auto* world = static_cast<World*>(Keel::FromRef32(pendingWorldSlots[i])))
            WithPackMounted(world, newWorldHook);
      }
    } else {
      // In reload mode the post-load phases are put off: the worlds are queued, and ReloadStep
      // takes one per run.
      for (u32 i = 0; i < pendingWorldSlots.Count(); ++i)
        if (auto* world = static_cast<World*>(Keel::FromRef32(pendingWorldSlots[i])))
          if (reloadWorlds.Find(world) < 0) reloadWorlds.Append(world);
    }
    AdoptLoadedWorlds();
    if (extraKeys.Count()) {
      ReplaceSet(extraKeySet, extraKeys);
    }
  }
  {
    LoadLock lock(*this);
    // Outside reload mode this moves the reported state from 1 to 2 once the boot image is shown.
    // Step and event change under one lock; after an abort the event is left set, so a wait on it
    // does not block.
    currentStep = &WorldManager::StepUnload;
    if (PreloaderAborted())
      loadingEvent.Set();
    else
      loadingEvent.Reset();
  }
  NoteLoadState();
}

void WorldManager::ReloadStep() {
  if (reloadWorlds.Count()) {
    auto* world = static_cast<World*>(reloadWorlds[0]);
    // The phases must run in this order, with the world's pack mounted. The world leaves the queue
    // only after its hook has run.
    WithPackMounted(world, [](World* w) {
      w->PostLoadResolve();
      w->PostLoadInit();
      w->PostLoadLink();
    });
    ItemSlotRegistry::ResetAll();
    WithPackMounted(world, newWorldHook);
    reloadWorlds.RemoveOrdered(0);
  }
  synchronousLoad = 0;
  SetNextStep(&WorldManager::StepUnload);
}

// --- Streaming -------------------------------------------------------------------------------

void WorldManager::RequestAgain(u32 key) {
  if (GetLoadState() != 0) return;
  SetLoadRequest(&key, 1, 1, 1, 0);
  StartAsyncLoad();
}

void WorldManager::StreamStep() {
  if (loadList.Count() == 0 || requestKeys.Count() == 0) return;
  const u32 first = requestKeys[0];
  // Each call does at most one piece of work, in a fixed order: a pending read, a post-load pass,
  // the clean-up after the urgent part, then the next key. Returning after each spreads the load
  // over many frames.
  if (pendingWorlds.Count()) {
    reloadMode = 1;
    RequestAgain(first);
    return;
  }
  if (reloadWorlds.Count()) {
    reloadMode = 1;
    synchronousLoad = 1;
    RequestAgain(first);
    return;
  }
  // True on the first pass after LoadStep built the list. Cache and keep keys left from earlier
  // requests and not in the new list are dropped, so their worlds lose their claim to stay parked.
  if (nextLoadIndex == firstPriorityCount - 1) {
    for (u32 i = 0; i < loadList.Count(); ++i)
      if (loadPriorities[i] == 0) RemoveKey(keepKeys, loadList[i]);
    nextLoadIndex = firstPriorityCount;
    for (u32 i = 0; i < cacheKeys.Count();)
      if (Contains(loadList, cacheKeys[i])) ++i; else cacheKeys.RemoveN(i, 1);
    for (u32 i = 0; i < keepKeys.Count();)
      if (Contains(loadList, keepKeys[i])) ++i; else keepKeys.RemoveN(i, 1);
    if (restartPending) {
      restartPending = 0;
      reloadMode = 0;
      if (GetLoadState() == 0 && restartCount && loadList.Count()) {
        // A restart asks again for the head of the list: with restartCount 3 and five keys, the
        // first three.
        const u32 count = restartCount < loadList.Count() ? restartCount : loadList.Count();
        Array<u32> keys;
        if (keys.Resize(count)) {
          for (u32 i = 0; i < count; ++i) keys[i] = loadList[i];
          RequestWorldLoad(keys.Data(), count, 1, 1, 0);
        }
      }
    }
    return;
  }
  // The list is used up. Emptying it makes later calls return at once until LoadStep builds a new
  // one.
  if (nextLoadIndex >= loadList.Count()) {
    keepKeys.Clear();
    loadList.Clear();
    loadPriorities.Clear();
    nextLoadIndex = 0;
    return;
  }
  const u32 key = loadList[nextLoadIndex];
  if (Contains(cacheKeys, key)) {
    ++nextLoadIndex;
    return;
  }
  // Adding the key to the cache keys is what gets it read: LoadStep rebuilds cacheSet from them,
  // and PrepareWorldLoad collects the unread worlds of that set.
  cacheKeys.Append(key);
  RemoveKey(keepKeys, key);
  ++nextLoadIndex;
  reloadMode = 1;
  RequestAgain(first);
}

void WorldManager::ResetStreaming() {
  if (pendingWorlds.Count() || reloadWorlds.Count()) {
    u32 from = 0, to = firstPriorityCount;
    // Picks the keys whose work was cut short. With two urgent keys and nextLoadIndex 4, only
    // index 3 was in progress; with nextLoadIndex 2 or less, indexes 0 and 1 are taken.
    if (nextLoadIndex > firstPriorityCount && nextLoadIndex > 0) {
      from = nextLoadIndex - 1;
      to = nextLoadIndex;
    }
    for (u32 i = from; i < to && i < loadList.Count(); ++i) {
      // Moving a key from the cache to the keep list lets its world stay parked, while StreamStep
      // no longer passes over the key and will ask for it again.
      AppendUnique(keepKeys, loadList[i]);
      RemoveKey(cacheKeys, loadList[i]);
    }
    pendingWorlds.Clear();
    reloadWorlds.Free();
  }
  loadList.Clear();
  loadPriorities.Clear();
  nextLoadIndex = 0;
  restartPending = requestKeys.Count() ? 1 : 0;
  if (restartPending) reloadMode = 1;
}

// --- World files ------------------------------------------------------------------------------

void WorldManager::RequestWorldFiles() {
  loa::Interface* loader = loa::GetInterface();
  ReleaseOffsets();
  pendingWorldSlots.Clear();
  // The array gets its full size first because the loader is given the addresses of its elements;
  // it must not grow or be cleared before Flush.
  if (!loader || !pendingWorldSlots.Resize(worldsToLoad.Count())) return;
  QexUserManager* users = QexUserManager::Get();
  for (u32 i = 0; i < worldsToLoad.Count(); ++i) {
    pendingWorldSlots[i] = 0;
    if (users) static_cast<QexUserManagerImplementation*>(users)->NotifyWorldLoadRequest(&worldsToLoad[i]);
    // The loader gets a reference to this copy of the offset, so it has to live until Flush has
    // returned. If the allocation fails, a null reference is passed.
    auto* offset = static_cast<mth::Vector3*>(mem::AllocatorAlloc(sizeof(mth::Vector3), 4));
    if (offset) {
      *offset = worldsToLoad[i].offset;
      loadOffsets.Append(offset);
    }
    loader->Request(worldsToLoad[i].key, &pendingWorldSlots[i], &LoadWorldFile, Keel::ToRef32(offset), 0);
  }
  loader->Flush();
  ReleaseOffsets();
  lastReadThread = Keel::CurrentThreadId();
  for (u32 i = 0; i < pendingWorldSlots.Count(); ++i)
    if (auto* world = static_cast<World*>(Keel::FromRef32(pendingWorldSlots[i]))) world->ResolveLoadedSlots();
}

void WorldManager::ReleaseOffsets() {
  for (u32 i = 0; i < loadOffsets.Count(); ++i) mem::AllocatorFree(loadOffsets[i]);
  loadOffsets.Free();
}

void WorldManager::RegisterNewWorlds() {
  PointerArray fresh;
  for (u32 i = 0; i < pendingWorldSlots.Count(); ++i)
    if (auto* world = static_cast<World*>(Keel::FromRef32(pendingWorldSlots[i]))) fresh.Append(world);
  // Each phase runs over all new worlds before the next begins, so a world's later phase can rely
  // on the earlier phase of the others.
  for (u32 i = 0; i < fresh.Count(); ++i) static_cast<World*>(fresh[i])->PostLoadResolve();
  for (u32 i = 0; i < fresh.Count(); ++i) static_cast<World*>(fresh[i])->PostLoadInit();
  for (u32 i = 0; i < fresh.Count(); ++i) static_cast<World*>(fresh[i])->PostLoadLink();
  for (u32 i = 0; i < fresh.Count(); ++i) static_cast<World*>(fresh[i])->ReinitWorldModifiers();
}

void WorldManager::AdoptLoadedWorlds() {
  for (u32 i = 0; i < pendingWorldSlots.Count(); ++i) {
    auto* world = static_cast<World*>(Keel::FromRef32(pendingWorldSlots[i]));
    // The slot is cleared as the world passes to parkedWorlds or newWorlds, so one of those lists
    // now holds it. A null slot is a failed read and is skipped.
    pendingWorldSlots[i] = 0;
    if (!world) continue;
    if (reloadMode) {
      // A cached world stays loaded but out of the running world until a request links it.
      world->flags |= World::kFlagUnlinked;
      if (parkedWorlds.Find(world) < 0) parkedWorlds.Append(world);
    } else {
      newWorlds.Append(world);
    }
  }
  pendingWorldSlots.Clear();
}
