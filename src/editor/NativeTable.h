// Every native the page may call, in registration order, with the answer each gives until its
// table is built: the answer the native gives when it lacks arguments, so the page never meets a
// missing name.
#pragma once

#include <array>
#include <string_view>

namespace pelun::sulvo
{

enum class NativeAnswer
{
    own,             // the editor component's own native
    yes, no, none, emptyText, emptyArray, zero,
    savedActsList,   // "[]"
    harmonyState,    // the harmony node's state document, read without changing it
    tempo,           // the context's tempo
    hostInfo,        // {"isPlugin", "isFx"}
    updateObject,    // the update object
    exportSummary,   // {"audioCount": 0, "totalBytes": 0, "missingCount": 0}
    videoRefused,    // {"ok": false, "error"}
    aspectPreset,    // {"ok": false, "width", "height", "hasSaved"}
    captureStatus    // {"videoRecording", "elapsedSec", "width", "height", "hasSaved"}
};

struct NativeTableEntry
{
    std::string_view name;
    NativeAnswer answer;
};

inline constexpr std::array<NativeTableEntry, 85> kNativeTable {{
    { "getHostInfo", NativeAnswer::hostInfo },
    { "getHostPatchState", NativeAnswer::emptyText },
    { "setHostPatchState", NativeAnswer::yes },
    { "getEditorSize", NativeAnswer::own },
    { "resizeEditor", NativeAnswer::own },
    { "setPlaying", NativeAnswer::no },
    { "setBpm", NativeAnswer::tempo },
    { "setSpatialEnabled", NativeAnswer::yes },
    { "setSpatialIntensity", NativeAnswer::yes },
    { "setChord", NativeAnswer::yes },
    { "harmonyGetState", NativeAnswer::harmonyState },
    { "harmonyGenerate", NativeAnswer::harmonyState },
    { "harmonyMutate", NativeAnswer::harmonyState },
    { "harmonyRerollSlot", NativeAnswer::harmonyState },
    { "harmonyDeleteSlot", NativeAnswer::harmonyState },
    { "harmonyToggleLock", NativeAnswer::harmonyState },
    { "harmonyEditSlot", NativeAnswer::harmonyState },
    { "harmonyAuditionSlot", NativeAnswer::harmonyState },
    { "harmonyUpdateConfig", NativeAnswer::harmonyState },
    { "harmonyRestoreState", NativeAnswer::harmonyState },
    { "syncGraph", NativeAnswer::yes },
    { "setParam", NativeAnswer::yes },
    { "applyMorphBatch", NativeAnswer::yes },
    { "getPluginList", NativeAnswer::emptyArray },
    { "scanPlugins", NativeAnswer::yes },
    { "loadPlugin", NativeAnswer::no },
    { "openPluginEditor", NativeAnswer::no },
    { "setPluginParam", NativeAnswer::no },
    { "setPluginMappedParams", NativeAnswer::no },
    { "setPluginParamLearnModule", NativeAnswer::yes },
    { "armMidiCcLearn", NativeAnswer::yes },
    { "cancelMidiCcLearn", NativeAnswer::yes },
    { "setMidiCcMappings", NativeAnswer::yes },
    { "getPluginState", NativeAnswer::emptyText },
    { "auditionPluginChord", NativeAnswer::yes },
    { "triggerMidiNote", NativeAnswer::yes },
    { "triggerTestGuitar", NativeAnswer::yes },
    { "triggerDrumPad", NativeAnswer::yes },
    { "triggerAdsr", NativeAnswer::yes },
    { "compileCustomDsp", NativeAnswer::none },
    { "pickDrumPadSample", NativeAnswer::none },
    { "loadDrumPadSampleBase64", NativeAnswer::none },
    { "clearDrumPadSample", NativeAnswer::yes },
    { "removeDrumPadSampleSlot", NativeAnswer::yes },
    { "pickAudioFileForDeck", NativeAnswer::none },
    { "pickMultipleAudioFilesForDeck", NativeAnswer::emptyArray },
    { "loadAudioPathIntoDeck", NativeAnswer::none },
    { "loadAudioFileBase64ForDeck", NativeAnswer::none },
    { "retriggerDeckTrack", NativeAnswer::yes },
    { "scrubDeckTrack", NativeAnswer::yes },
    { "setTransitionSpeed", NativeAnswer::yes },
    { "setMasterActFade", NativeAnswer::yes },
    { "startRecording", NativeAnswer::yes },
    { "stopRecording", NativeAnswer::zero },
    { "saveRecordingWav", NativeAnswer::none },
    { "saveRescueWav", NativeAnswer::none },
    { "sendRecordingToDeck", NativeAnswer::none },
    { "loadSavedActs", NativeAnswer::savedActsList },
    { "saveSavedActs", NativeAnswer::no },
    { "saveImportedPatches", NativeAnswer::no },
    { "saveFavorites", NativeAnswer::no },
    { "saveGlobalMidiMappings", NativeAnswer::no },
    { "deleteInstalledPack", NativeAnswer::no },
    { "saveLastSession", NativeAnswer::no },
    { "inspectExportBundle", NativeAnswer::exportSummary },
    { "exportActFile", NativeAnswer::no },
    { "importActFile", NativeAnswer::no },
    { "consumePendingExternalSulvo", NativeAnswer::none },
    { "uiReady", NativeAnswer::own },
    { "uiHeartbeat", NativeAnswer::own },
    { "getOsTheme", NativeAnswer::own },
    { "openAudioSettings", NativeAnswer::own },
    { "relaunchApp", NativeAnswer::own },
    { "getHardwareInfo", NativeAnswer::own },
    { "openExternalUrl", NativeAnswer::no },
    { "checkForUpdates", NativeAnswer::none },
    { "startUpdateDownload", NativeAnswer::none },
    { "cancelUpdateDownload", NativeAnswer::yes },
    { "setAutoCheckUpdates", NativeAnswer::updateObject },
    { "captureScreenshot", NativeAnswer::none },
    { "startVideoRecording", NativeAnswer::videoRefused },
    { "stopVideoRecording", NativeAnswer::none },
    { "setWindowAspectPreset", NativeAnswer::aspectPreset },
    { "getCaptureStatus", NativeAnswer::captureStatus },
    { "getUpdateInfo", NativeAnswer::updateObject },
}};

} // namespace pelun::sulvo
