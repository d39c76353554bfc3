// The event kinds whose keys start something (script snippets, animation switches and clips,
// dialogue lines, nested sets) registered in one call; sounds, script events and the passive
// kinds register on their own.
#pragma once

void RegisterStartEventKinds();
