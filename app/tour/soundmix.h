// The sound tour's mixes and players, which the sound section reports.
#pragma once

namespace SLib {
class Engine;
}

namespace tour {

// The scene mix and micro configuration are requested with the sample descriptor, before the
// world load, and given back after the report.
void RequestSampleMixes();
void ReleaseSampleMixes();
void ReportSampleMixes();
void ReportPlayedMix(SLib::Engine& sound);
void ReportVoicesPlaying(SLib::Engine& sound);
void ReportScriptSounds();
void ReportZonePlayer();
void ReportSampleLinker();

}  // namespace tour
