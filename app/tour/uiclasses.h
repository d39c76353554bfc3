// The UI tour's reports of what the UI movie's player ran: each prints its lines into the ui
// section, over the movie's player under its lock.
#pragma once

#include "keel/core/types.h"

namespace Wisp {
class CoreHandle;
class CorePlayer;
class DisplayList;
class DisplayObject;
class LoadedMovie;
class Player;
class PlayerHandle;
}  // namespace Wisp

namespace tour {

void ReportUiScriptClasses(Wisp::Player& player);
void ReportUiHostClasses(Wisp::LoadedMovie& movie, Wisp::CorePlayer& player);
void ReportUiTextClasses(Wisp::LoadedMovie& movie, Wisp::CorePlayer& player);
u32 CountDisplayObjects(const Wisp::DisplayObject* parent);
void ReportUiTween(Wisp::PlayerHandle* handle, Wisp::LoadedMovie& movie, Wisp::CorePlayer& player);
void ReportUiElements(Wisp::PlayerHandle* handle, Wisp::LoadedMovie& movie, Wisp::CorePlayer& player);
void ReportUiDrawnClip(Wisp::CorePlayer& player, const Wisp::DisplayList* list, Wisp::CoreHandle* core);
void ReportUiTextRenderer(Wisp::CorePlayer& player);
void ReportUiGeom(Wisp::CorePlayer& player);
void ReportUiHolders(Wisp::CorePlayer& player);
void ReportUiSandbox(Wisp::LoadedMovie& movie, Wisp::CorePlayer& player);
void ReportUiMarkup(Wisp::CorePlayer& player);
void ReportUiUrlRequests(Wisp::LoadedMovie& movie, Wisp::CorePlayer& player);
void ReportUiClipRequest(Wisp::LoadedMovie& movie, Wisp::CorePlayer& player);
void ReportUiPortingCalls(Wisp::PlayerHandle* handle, Wisp::LoadedMovie& movie, Wisp::CorePlayer& player);
void ReportUiHostFiles(Wisp::LoadedMovie& movie);

}  // namespace tour
