// The editor of both plug-ins: shows the page in the web view, answers its natives, sends it
// events, draws the splash until it is ready and reloads it when its heartbeat stops.
#pragma once

#include "capture/CaptureManager.h"
#include "editor/DefaultLookAndFeelScope.h"
#include "editor/FileDialogService.h"
#include "editor/HostPageLink.h"
#include "editor/NativeTable.h"
#include "editor/PageResources.h"
#include "editor/PelunObsidianLookAndFeel.h"
#include "editor/WebViewFactory.h"
#include "library/Packs.h"
#include "patch/PatchDescriptors.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace pelun { class UpdateService; }

namespace pelun::sulvo
{

class NativeArgs;
class PluginHostManager;
class ProcessLauncher;
class SulvoEngine;

/** What the component reaches outside itself, replaceable for tests. Every empty entry takes the
    product's own: the process's web-view factory, the desktop's dark mode and showing state, the
    framework's millisecond clock, the engine's update service and plug-in host manager, the
    framework's file chooser, the system launcher, the running plug-in binary and the capture
    manager's own (its launcher, when empty, is this launcher). */
struct MainComponentSeams
{
    WebViewFactory webViewFactory;
    std::function<bool()> isDarkMode;
    std::function<double()> nowMs;
    std::function<bool (const juce::Component&)> isShowing;
    std::function<pelun::UpdateService&()> updateService;
    std::function<PluginHostManager&()> pluginHostManager;
    std::unique_ptr<FileDialogService> fileDialogs;
    ProcessLauncher* launcher = nullptr;
    juce::File moduleBinary;
    CaptureSeams capture;
};

class SulvoMainComponent final : public juce::Component,
                                 public juce::Timer,
                                 public juce::DarkModeSettingListener,
                                 public HostPageLink
{
public:
    static constexpr int kInitialWidth = 1320, kInitialHeight = 840;
    // The editor's size limits: the shell clamps every size into them, the page's requests too.
    static constexpr int kMinWidth = 960, kMinHeight = 620, kMaxWidth = 3840, kMaxHeight = 2160;

    static constexpr double kTimerHz = 60.0;
    static constexpr double kSplashMs = 3500.0;
    static constexpr double kHeartbeatLimitMs = 6500.0;

    SulvoMainComponent (SulvoEngine* engine, bool isPlugin, bool isFx, MainComponentSeams seams = {});
    ~SulvoMainComponent() override;

    /** The shell's resize: clamps and resizes the editor. Empty until the shell sets it. */
    std::function<void (int width, int height)> onResizeRequested;

    /** The editor's current size; this component's own size while unset. */
    std::function<juce::Point<int>()> getHostEditorSize;

    void notifyHostStateChanged() override;
    void notifyHostParamChanged (const juce::String& paramId, float value) override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;
    void darkModeSettingChanged() override;

    std::optional<BridgeResource> serveResource (const juce::String& path) { return resources.serveResource (path); }
    juce::File resolveUiDirectory() const { return resources.resolveUiDirectory(); }

    /** The update object the timer sends and "getUpdateInfo" answers. */
    static juce::var buildUpdateInfoVar (const pelun::UpdateService& service);

    // The page's patch decoders, kept under the names the host-state restore knows.
    static std::vector<ModuleDesc> parseModules (const juce::var& modules);
    static std::vector<CableDesc> parseCables (const juce::var& cables);
    static ChordState parseChord (const juce::var& chord);

    /** The page's view; null when the platform could not make one. */
    BridgeWebView* getWebView() const noexcept { return browser.get(); }

    bool isPageReady() const noexcept { return pageReady; }

    /** Imports a patch or pack file into the pending import document; true when it holds
        something afterwards (FileNatives.cpp). */
    bool loadSulvoFileFromDisk (const juce::File& file);

    /** The same import, with the reason when the file was refused for what it holds. */
    ImportOutcome importSulvoFile (const juce::File& file);

    /** A patch file handed to the editor from outside: imported, then announced to the page with
        "externalSulvoOpened" at once when it can take it, else by the timer. False, changing
        nothing else, when the import fails. The plug-ins never call it. */
    bool openExternalSulvoFile (const juce::File& file);
    bool isSplashDone() const noexcept { return splashDone; }

    using Native = void (SulvoMainComponent::*) (const NativeArgs&, const NativeCompletion&);
    struct NativeEntry
    {
        std::string_view name;
        Native native;
        unsigned idArgs = 0;   // where its module and track ids are (idAt): bounded before it runs
    };
    using NativeEntries = std::span<const NativeEntry>;

    /** Every built native table: the editor's own and one per group of natives, each defined in a
        file of its own. Every name of the page table is built by exactly one of them. */
    static std::span<const NativeEntries> builtNativeTables();

private:
    static NativeEntries ownNatives();

    BridgeOptions makeBridgeOptions();
    NativeFunction makeNative (std::string_view name);
    void installEngineCallbacks();
    void clearEngineCallbacks();
    void loadLogo();
    void emitEvent (const juce::Identifier& name, const juce::var& payload);

    bool isDark() const { return seams.isDarkMode(); }
    double now() const { return seams.nowMs(); }
    pelun::UpdateService& updates() const { return seams.updateService(); }

    // The eight natives of the editor itself.
    void getEditorSize (const NativeArgs&, const NativeCompletion&);
    void resizeEditor (const NativeArgs&, const NativeCompletion&);
    void uiReady (const NativeArgs&, const NativeCompletion&);
    void uiHeartbeat (const NativeArgs&, const NativeCompletion&);
    void getOsTheme (const NativeArgs&, const NativeCompletion&);
    void openAudioSettings (const NativeArgs&, const NativeCompletion&);
    void relaunchApp (const NativeArgs&, const NativeCompletion&);
    void getHardwareInfo (const NativeArgs&, const NativeCompletion&);

    // Patch, transport, tempo, spatial settings, chord, graph and parameters (TransportNatives.cpp).
    static NativeEntries transportNatives();
    void getHostInfo (const NativeArgs&, const NativeCompletion&);
    void getHostPatchState (const NativeArgs&, const NativeCompletion&);
    void setHostPatchState (const NativeArgs&, const NativeCompletion&);
    void setPlaying (const NativeArgs&, const NativeCompletion&);
    void setBpm (const NativeArgs&, const NativeCompletion&);
    void setSpatialEnabled (const NativeArgs&, const NativeCompletion&);
    void setSpatialIntensity (const NativeArgs&, const NativeCompletion&);
    void setChord (const NativeArgs&, const NativeCompletion&);
    void syncGraph (const NativeArgs&, const NativeCompletion&);
    void setParam (const NativeArgs&, const NativeCompletion&);
    void applyMorphBatch (const NativeArgs&, const NativeCompletion&);

    // The harmony engine's commands (HarmonyNatives.cpp); each answers the state document, void
    // without a harmony node.
    static NativeEntries harmonyNatives();
    void harmonyGetState (const NativeArgs&, const NativeCompletion&);
    void harmonyGenerate (const NativeArgs&, const NativeCompletion&);
    void harmonyMutate (const NativeArgs&, const NativeCompletion&);
    void harmonyRerollSlot (const NativeArgs&, const NativeCompletion&);
    void harmonyDeleteSlot (const NativeArgs&, const NativeCompletion&);
    void harmonyToggleLock (const NativeArgs&, const NativeCompletion&);
    void harmonyEditSlot (const NativeArgs&, const NativeCompletion&);
    void harmonyAuditionSlot (const NativeArgs&, const NativeCompletion&);
    void harmonyUpdateConfig (const NativeArgs&, const NativeCompletion&);
    void harmonyRestoreState (const NativeArgs&, const NativeCompletion&);

    // The library's natives (LibraryNatives.cpp): the page's documents and the installed packs.
    static NativeEntries libraryNatives();
    void loadSavedActs (const NativeArgs&, const NativeCompletion&);
    void saveSavedActs (const NativeArgs&, const NativeCompletion&);
    void saveImportedPatches (const NativeArgs&, const NativeCompletion&);
    void saveFavorites (const NativeArgs&, const NativeCompletion&);
    void saveGlobalMidiMappings (const NativeArgs&, const NativeCompletion&);
    void saveLastSession (const NativeArgs&, const NativeCompletion&);
    void deleteInstalledPack (const NativeArgs&, const NativeCompletion&);

    // Patch files (FileNatives.cpp): export with the deck's audio, import, and the pending file
    // opened from outside.
    static NativeEntries fileNatives();
    void inspectExportBundle (const NativeArgs&, const NativeCompletion&);
    void exportActFile (const NativeArgs&, const NativeCompletion&);
    void importActFile (const NativeArgs&, const NativeCompletion&);
    void consumePendingExternalSulvo (const NativeArgs&, const NativeCompletion&);
    bool canOpenAsAudio (const juce::File& file) const;
    void announcePendingExternalFile();

    // Hosted plug-ins, controller learn and mappings, notes and triggers from the page, and custom
    // DSP scripts (PluginNatives.cpp).
    static NativeEntries pluginNatives();
    void getPluginList (const NativeArgs&, const NativeCompletion&);
    void scanPlugins (const NativeArgs&, const NativeCompletion&);
    void loadPlugin (const NativeArgs&, const NativeCompletion&);
    void openPluginEditor (const NativeArgs&, const NativeCompletion&);
    void setPluginParam (const NativeArgs&, const NativeCompletion&);
    void setPluginMappedParams (const NativeArgs&, const NativeCompletion&);
    void setPluginParamLearnModule (const NativeArgs&, const NativeCompletion&);
    void armMidiCcLearn (const NativeArgs&, const NativeCompletion&);
    void cancelMidiCcLearn (const NativeArgs&, const NativeCompletion&);
    void setMidiCcMappings (const NativeArgs&, const NativeCompletion&);
    void getPluginState (const NativeArgs&, const NativeCompletion&);
    void auditionPluginChord (const NativeArgs&, const NativeCompletion&);
    void triggerMidiNote (const NativeArgs&, const NativeCompletion&);
    void triggerTestGuitar (const NativeArgs&, const NativeCompletion&);
    void triggerDrumPad (const NativeArgs&, const NativeCompletion&);
    void triggerAdsr (const NativeArgs&, const NativeCompletion&);
    void compileCustomDsp (const NativeArgs&, const NativeCompletion&);

    // The audio natives (AudioNatives.cpp): pad samples, deck files and tracks, the transition
    // time, the act fade and the master recording.
    static NativeEntries audioNatives();
    void pickDrumPadSample (const NativeArgs&, const NativeCompletion&);
    void loadDrumPadSampleBase64 (const NativeArgs&, const NativeCompletion&);
    void clearDrumPadSample (const NativeArgs&, const NativeCompletion&);
    void removeDrumPadSampleSlot (const NativeArgs&, const NativeCompletion&);
    void pickAudioFileForDeck (const NativeArgs&, const NativeCompletion&);
    void pickMultipleAudioFilesForDeck (const NativeArgs&, const NativeCompletion&);
    void loadAudioPathIntoDeck (const NativeArgs&, const NativeCompletion&);
    void loadAudioFileBase64ForDeck (const NativeArgs&, const NativeCompletion&);
    void retriggerDeckTrack (const NativeArgs&, const NativeCompletion&);
    void scrubDeckTrack (const NativeArgs&, const NativeCompletion&);
    void setTransitionSpeed (const NativeArgs&, const NativeCompletion&);
    void setMasterActFade (const NativeArgs&, const NativeCompletion&);
    void startRecording (const NativeArgs&, const NativeCompletion&);
    void stopRecording (const NativeArgs&, const NativeCompletion&);
    void saveRecordingWav (const NativeArgs&, const NativeCompletion&);
    void saveRescueWav (const NativeArgs&, const NativeCompletion&);
    void sendRecordingToDeck (const NativeArgs&, const NativeCompletion&);
    /** Opens the one file dialog; when it closes, answer turns the choice into the page's answer
        while this component still exists, and the page hears undefined otherwise. */
    void askForFiles (FileDialogRequest request, const NativeCompletion& done,
                      std::function<juce::var (SulvoMainComponent&, const juce::Array<juce::File>&)> answer);
    void saveMasterWav (const NativeArgs&, const NativeCompletion&, const char* title, const char* defaultName,
                        bool (SulvoEngine::*save) (const juce::File&) const);

    // Web links and the update service (UpdateNatives.cpp).
    static NativeEntries updateNatives();
    void openExternalUrl (const NativeArgs&, const NativeCompletion&);
    void checkForUpdates (const NativeArgs&, const NativeCompletion&);
    void startUpdateDownload (const NativeArgs&, const NativeCompletion&);
    void cancelUpdateDownload (const NativeArgs&, const NativeCompletion&);
    void setAutoCheckUpdates (const NativeArgs&, const NativeCompletion&);
    void getUpdateInfo (const NativeArgs&, const NativeCompletion&);

    // Screenshots, videos and window shapes for recording (CaptureNatives.cpp).
    static NativeEntries captureNatives();
    void captureScreenshot (const NativeArgs&, const NativeCompletion&);
    void startVideoRecording (const NativeArgs&, const NativeCompletion&);
    void stopVideoRecording (const NativeArgs&, const NativeCompletion&);
    void setWindowAspectPreset (const NativeArgs&, const NativeCompletion&);
    void getCaptureStatus (const NativeArgs&, const NativeCompletion&);
    /** Asks where a finished capture goes and puts its temporary file there (removed in every
        case); answers the page with the capture's size, a video's length and the outcome. */
    void saveCaptureThroughDialog (const CaptureResult& capture, FileDialogRequest request, bool isVideo,
                                   const NativeCompletion& done);

    MainComponentSeams seams;

    PelunObsidianLookAndFeel lookAndFeel;
    // On Linux the framework draws its own menus and file dialogs as windows without a parent,
    // which only the default look reaches.
    DefaultLookAndFeelScope defaultLookAndFeel { lookAndFeel };

    SulvoEngine* const engine;   // the processor's, which outlives this editor
    const bool isPlugin, isFx;
    CaptureManager captureManager;
    std::unique_ptr<BridgeWebView> browser;
    std::unique_ptr<FileDialogService> fileChooser;
    PageResourceProvider resources;   // holds the pending import document
    juce::String pendingExternalFileName;
    bool hasPendingExternalFile = false;
    bool externalFileAnnounced = false;
    juce::int64 lastUpdateRevision = 0;
    double lastTimerMs = 0.0;
    double lastHeartbeatMs = 0.0;
    double lastReloadMs = 0.0;
    double createdMs = 0.0;
    bool pageReady = false;
    bool splashDone = false;
    int timerTicks = 0;
    juce::Image logoImage;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SulvoMainComponent)
};

} // namespace pelun::sulvo
