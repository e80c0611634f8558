// Every native the page may call, in registration order. Each is built by one of the editor
// component's native tables; the page's calls are registered under exactly these names.
#pragma once

#include <array>
#include <string_view>

namespace pelun::sulvo
{

// Fixes which natives are registered and in what order: makeBridgeOptions walks this array from
// front to back and registers each name with the handler makeNative finds for it. That lookup
// compares names exactly, case included, across the built native tables, and the last match wins.
// A name found in no table trips an assertion in debug builds and is otherwise answered with void,
// while a table entry whose name is not listed here is not registered at all. The size in the type
// must follow the list: one name too many does not compile, one too few leaves an empty name at
// the end.
inline constexpr std::array<std::string_view, 85> kNativeNames {
    "getHostInfo", "getHostPatchState", "setHostPatchState", "getEditorSize", "resizeEditor", "setPlaying",
    "setBpm", "setSpatialEnabled", "setSpatialIntensity", "setChord", "harmonyGetState", "harmonyGenerate",
    "harmonyMutate", "harmonyRerollSlot", "harmonyDeleteSlot", "harmonyToggleLock", "harmonyEditSlot",
    "harmonyAuditionSlot", "harmonyUpdateConfig", "harmonyRestoreState", "syncGraph", "setParam",
    "applyMorphBatch", "getPluginList", "scanPlugins", "loadPlugin", "openPluginEditor", "setPluginParam",
    "setPluginMappedParams", "setPluginParamLearnModule", "armMidiCcLearn", "cancelMidiCcLearn",
    "setMidiCcMappings", "getPluginState", "auditionPluginChord", "triggerMidiNote", "triggerTestGuitar",
    "triggerDrumPad", "triggerAdsr", "compileCustomDsp", "pickDrumPadSample", "loadDrumPadSampleBase64",
    "clearDrumPadSample", "removeDrumPadSampleSlot", "pickAudioFileForDeck", "pickMultipleAudioFilesForDeck",
    "loadAudioPathIntoDeck", "loadAudioFileBase64ForDeck", "retriggerDeckTrack", "scrubDeckTrack",
    "setTransitionSpeed", "setMasterActFade", "startRecording", "stopRecording", "saveRecordingWav",
    "saveRescueWav", "sendRecordingToDeck", "loadSavedActs", "saveSavedActs", "saveImportedPatches",
    "saveFavorites", "saveGlobalMidiMappings", "deleteInstalledPack", "saveLastSession", "inspectExportBundle",
    "exportActFile", "importActFile", "consumePendingExternalSulvo", "uiReady", "uiHeartbeat", "getOsTheme",
    "openAudioSettings", "relaunchApp", "getHardwareInfo", "openExternalUrl", "checkForUpdates",
    "startUpdateDownload", "cancelUpdateDownload", "setAutoCheckUpdates", "captureScreenshot",
    "startVideoRecording", "stopVideoRecording", "setWindowAspectPreset", "getCaptureStatus", "getUpdateInfo"
};

} // namespace pelun::sulvo
