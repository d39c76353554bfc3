/*
 * Restores the saved display and language choice and gives scripts a thin layer over the graphics
 * device, the renderer, the world views and the main window. Constructing
 * CommandLineImplementation runs LoadGlobalSettings, which fills the global screen settings either
 * from saved records or from defaults. DisplayImplementation keeps no state of its own: its
 * methods look up the device or view on each call and do nothing, or answer 0, when the device is
 * absent or the view index is out of range.
 */
#include "engine/app/displayservice.h"

#include <cstring>
#include <new>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "engine/app/engineoptions.h"
#include "engine/app/services/savegame.h"
#include "engine/grd/grd_device.h"
#include "engine/world/worldmanager.h"
#include "platform/win32/windowcalls.h"

pinput::HWND MainWindow = nullptr;

namespace qexutils {

u32 SavedVoiceLanguage = kLanguageNotSet;
u32 SavedGameLanguage = kLanguageNotSet;

namespace {

// Assembling the word from single bytes works at any address, which matters because records may
// start at any offset. The bytes 00 05 00 00 give 0x500, or 1280.
u32 Word(const u8* record, u32 index) {
  const u8* p = record + index * 4;
  return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24;
}

void ApplyDefaults() {
  FullScreenMode = 1;
  ScreenWidth = 1280;
  ScreenHeight = 720;
  VSyncMode = 0;
  SavedVoiceLanguage = kLanguageNotSet;
  SavedGameLanguage = kLanguageNotSet;
}

}  // namespace

void ApplyGlobalSettings(const u8* buffer, u32 size) {
  if (!buffer || size < kGlobalSettingsRecordSize) return;
  // The search advances one byte at a time, even after a match, so a record needs no alignment. In
  // a 2048-byte buffer the last start tried is 2016, and a later record overwrites the values of
  // an earlier one.
  for (u32 at = 0; at + kGlobalSettingsRecordSize <= size; ++at) {
    const u8* record = buffer + at;
    if (std::memcmp(record, "DMC_", 4) != 0 || Word(record, 1) != 2) continue;
    FullScreenMode = Word(record, 2) != 0 ? 1 : 0;
    ScreenWidth = static_cast<s32>(Word(record, 3));
    ScreenHeight = static_cast<s32>(Word(record, 4));
    SavedVoiceLanguage = Word(record, 5);
    SavedGameLanguage = Word(record, 6);
    VSyncMode = Word(record, 7);
  }
}

void LoadGlobalSettings() {
  auto* service = static_cast<savegame::SaveImplementation*>(savegame::GetInterface());
  u8* buffer = new (std::nothrow) u8[kGlobalSettingsBufferSize];
  savegame::SaveTask* task =
      service && buffer ? service->MakeLoadInPlaceTask(0, "Tarrow_global", buffer, kGlobalSettingsBufferSize, 0)
                        : nullptr;
  // Starting from a failure value sends a missing service, buffer or task to the defaults.
  u32 result = 1;
  if (task) {
    // The new buffer is uninitialised; clearing it keeps leftover bytes from passing for a record
    // after a short load. This must come before Execute, which fills the buffer.
    std::memset(buffer, 0, kGlobalSettingsBufferSize);
    task->Execute();
    result = task->GetResult();
    delete task;
  }
  // A load that succeeds but holds no matching record leaves the settings as they were; the
  // defaults are for a failed load.
  if (result != 0) ApplyDefaults();
  else ApplyGlobalSettings(buffer, kGlobalSettingsBufferSize);
  delete[] buffer;
}

com::ClassRecord CommandLineImplementation::s_ClassRecord = {
    "qexutils::CommandLineImplementation", &CommandLineImplementation::Create, sizeof(CommandLineImplementation),
    nullptr, nullptr, nullptr};
com::ClassRecordLink s_CommandLineLink(CommandLineImplementation::s_ClassRecord);

com::Interface* CommandLineImplementation::Create(void* memory) {
  // Given memory, the object is built in place, so the block must hold at least the size stated in
  // the class record; with null it comes from the heap.
  return memory ? new (memory) CommandLineImplementation() : new CommandLineImplementation();
}

CommandLineImplementation::CommandLineImplementation() { LoadGlobalSettings(); }

com::ClassRecord DisplayImplementation::s_ClassRecord = {
    "qexutils::DisplayImplementation", &DisplayImplementation::Create, sizeof(DisplayImplementation), nullptr,
    nullptr, nullptr};
com::ClassRecordLink s_DisplayLink(DisplayImplementation::s_ClassRecord);

com::Interface* DisplayImplementation::Create(void* memory) {
  return memory ? new (memory) DisplayImplementation() : new DisplayImplementation();
}

f32 DisplayImplementation::GetDisplayValueA() {
  GRD_Device* device = GRD_GetDevice();
  return device ? device->GetDisplayValues().GetValueA() : 0.0f;
}

u8 DisplayImplementation::SetDisplayState(s32 state) {
  GRD_Device* device = GRD_GetDevice();
  return device ? device->GetDisplayValues().SetState(state) : 0;
}

void DisplayImplementation::SetRenderMaskLow(u32 view, u32 setBits, u32 mask) {
  if (view >= WorldManager::kViewCount) return;
  WorldView* v = WorldManager::Get().GetView(view);
  // Bits in setBits are set even when mask does not name them: 12 with mask 4 and setBits 1
  // becomes 8, then 9.
  v->renderMaskLow = (v->renderMaskLow & ~mask) | setBits;
}

void DisplayImplementation::SetRenderMaskHigh(u32 view, u32 setBits, u32 mask) {
  if (view >= WorldManager::kViewCount) return;
  WorldView* v = WorldManager::Get().GetView(view);
  v->renderMaskHigh = (v->renderMaskHigh & ~mask) | setBits;
}

f32 DisplayImplementation::GetDisplayValueB() {
  GRD_Device* device = GRD_GetDevice();
  return device ? device->GetDisplayValues().GetValueB() : 0.0f;
}

void DisplayImplementation::SetDisplayValue(f32 value) {
  if (GRD_Device* device = GRD_GetDevice()) device->GetDisplayValues().SetValueA(value);
}

void DisplayImplementation::ListDisplayModes(Array<DisplayModeEntry>* modes) {
  if (!modes) return;
  const u32 count = RX3_Renderer::GetDisplayModeCount();
  for (u32 i = 0; i < count; ++i) {
    GRD_DisplayMode mode;
    if (!RX3_Renderer::GetDisplayMode(i, &mode)) continue;
    if (mode.refreshRate != 60 || mode.bitsPerPixel != 32 || mode.height < 720 || mode.width < 1280) continue;
    if (modes->Count() != 0) {
      // Only the last entry is compared, so equal sizes are merged when they follow one another.
      // The array is not cleared first, so an entry the caller left in it counts too.
      const DisplayModeEntry& last = (*modes)[modes->Count() - 1];
      if (last.width == mode.width && last.height == mode.height) continue;
    }
    // The stored index is the renderer's own mode number, not the position in this filtered list.
    modes->Append({i, mode.width, mode.height});
  }
}

u32 DisplayImplementation::GetLargestModeWidth() {
  u32 width = 0, height = 0;
  GRD_GetBestDisplayMode(&width, &height);
  return width;
}

u32 DisplayImplementation::GetLargestModeHeight() {
  u32 width = 0, height = 0;
  GRD_GetBestDisplayMode(&width, &height);
  return height;
}

void DisplayImplementation::CloseMainWindow() {
  if (MainWindow) pwin32::PostMessageA(MainWindow, pwin32::WM_CLOSE, 0, 0);
}

void DisplayImplementation::SetViewEnabled(u32 view, u8 enabled) {
  if (view >= WorldManager::kViewCount) return;
  WorldManager::Get().GetView(view)->enabled = enabled != 0 ? 1 : 0;
}

}  // namespace qexutils
