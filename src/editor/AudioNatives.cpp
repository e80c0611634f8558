// The page's audio natives: drum pad samples, deck files and tracks, the transition time, the act
// fade, and the master recording with its WAV files and its hand-over to a deck track.
#include "editor/AudioUploads.h"
#include "editor/NativeArgs.h"
#include "editor/SulvoMainComponent.h"
#include "engine/SulvoEngine.h"
#include "io/AtomicFileWriter.h"
#include "io/FileNames.h"
#include "io/PlatformFolders.h"
#include "library/LibraryFolders.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace pelun::sulvo
{

namespace
{
// Each native reads its arguments by position, passes the work to the engine and reports through
// its completion, either at once or, for the pickers and savers, when a file dialog closes. The
// dialog natives share one path, askForFiles, which turns the chosen files into the page's answer.
// Audio sent as Base64 text is decoded first; for a deck track it is also kept as a file in the
// samples folder, with loading from memory as the fallback. A picker, loader or saver that cannot
// do its work answers with an empty value rather than an error.
constexpr const char* kAudioDialogFilter = "*.wav;*.aiff;*.aif;*.mp3;*.flac;*.ogg";
// Pads count from 0, so this bound gives ten of them, 0 to 9.
constexpr int kLastDrumPad = 9;
// Anything shorter is no audio file of any format the engine reads.
constexpr size_t kMinUploadBytes = 32;
constexpr float kMaxTransitionMs = 3000.0f;

/** Standard Base64 (JUCE's MemoryBlock::fromBase64Encoding reads a format of its own); nothing
    when the text does not decode or is too short to be audio. */
std::optional<juce::MemoryBlock> decodeAudioUpload (const juce::String& base64)
{
    juce::MemoryOutputStream out;
    // The size is tested on the decoded bytes, not on the text: 31 bytes are refused and 32 pass.
    // The callers then see bad text and a too-short upload as the same empty result.
    if (! juce::Base64::convertFromBase64 (out, base64) || out.getDataSize() < kMinUploadBytes)
        return std::nullopt;
    return out.getMemoryBlock();
}

/** The page's file name without folders or extension, as samples are shown. */
juce::String audioBaseName (const juce::String& fileName)
{
    // Without a "/" the whole text is kept. "kits/kick.808.wav" becomes "kick.808.wav" and then
    // "kick.808", since only the last dot counts; ".wav" becomes empty, so a caller that shows the
    // name needs a fallback.
    const auto last = fileName.fromLastOccurrenceOf ("/", false, false);
    return last.containsChar ('.') ? last.upToLastOccurrenceOf (".", false, false) : last;
}

// An empty path tells the page that the track plays from memory and has no file to be loaded from
// again.
juce::var audioFileAnswer (const juce::String& name, const juce::String& path)
{
    // The object is reference counted, and the var made from it below takes over its lifetime, so
    // it is not deleted here.
    auto* o = new juce::DynamicObject();
    o->setProperty ("name", name);
    o->setProperty ("path", path);
    return juce::var (o);
}

/** A chosen file that vanished before the load is no choice. */
juce::File firstExistingChoice (const juce::Array<juce::File>& chosen)
{
    // The emptiness test has to come first, as there is no element 0 to look at otherwise. The
    // default File returned for "no choice" is what the callers compare against.
    return ! chosen.isEmpty() && chosen.getReference (0).existsAsFile() ? chosen.getReference (0) : juce::File();
}
} // namespace

std::uint64_t uploadContentHash (const void* data, size_t numBytes) noexcept
{
    constexpr std::uint64_t start = 0x14650fb0739d0383ull, prime = 0x100000001b3ull;
    constexpr size_t hashedBytes = 4096;
    // Mixing in the size first makes two uploads with the same opening bytes but different lengths
    // start from different values.
    auto hash = (std::uint64_t) numBytes ^ start;
    // Unsigned bytes keep values from 128 up from being sign-extended, which would flip the upper
    // bits of the hash as well.
    const auto* bytes = static_cast<const unsigned char*> (data);
    // A shorter upload ends the loop at its own last byte, and one of zero bytes never reads the
    // data pointer. Changing the step or the byte limit would give known uploads new names, so
    // files already stored would no longer be found.
    for (size_t i = 0; i < std::min (numBytes, hashedBytes); ++i)
        hash = (hash ^ bytes[i]) * prime;
    // The result stays non-negative when uploadContentName casts it to a signed 64-bit number.
    return hash & ~(std::uint64_t (1) << 63);
}

juce::String uploadContentName (const juce::MemoryBlock& bytes, const juce::String& fileName)
{
    // The page's file name is part of the result, so the same bytes sent under two different legal
    // names are stored twice.
    return juce::String::toHexString ((juce::int64) uploadContentHash (bytes.getData(), bytes.getSize())) + "-"
         + safeFileName (fileName);
}

SulvoMainComponent::NativeEntries SulvoMainComponent::audioNatives()
{
    // The page's name and the method are paired by hand, so a method can be renamed without
    // changing what the page calls. Static storage lets the returned entries refer to this table
    // after the call has ended.
    static constexpr NativeEntry natives[] {
        { "pickDrumPadSample", &SulvoMainComponent::pickDrumPadSample, idAt (0) },
        { "loadDrumPadSampleBase64", &SulvoMainComponent::loadDrumPadSampleBase64, idAt (0) },
        { "clearDrumPadSample", &SulvoMainComponent::clearDrumPadSample, idAt (0) },
        { "removeDrumPadSampleSlot", &SulvoMainComponent::removeDrumPadSampleSlot, idAt (0) },
        { "pickAudioFileForDeck", &SulvoMainComponent::pickAudioFileForDeck, idAt (0) | idAt (1) },
        { "pickMultipleAudioFilesForDeck", &SulvoMainComponent::pickMultipleAudioFilesForDeck },
        { "loadAudioPathIntoDeck", &SulvoMainComponent::loadAudioPathIntoDeck, idAt (0) | idAt (1) },
        { "loadAudioFileBase64ForDeck", &SulvoMainComponent::loadAudioFileBase64ForDeck, idAt (0) | idAt (1) },
        { "retriggerDeckTrack", &SulvoMainComponent::retriggerDeckTrack, idAt (0) | idAt (1) },
        { "scrubDeckTrack", &SulvoMainComponent::scrubDeckTrack, idAt (0) | idAt (1) },
        { "setTransitionSpeed", &SulvoMainComponent::setTransitionSpeed },
        { "setMasterActFade", &SulvoMainComponent::setMasterActFade },
        { "startRecording", &SulvoMainComponent::startRecording },
        { "stopRecording", &SulvoMainComponent::stopRecording },
        { "saveRecordingWav", &SulvoMainComponent::saveRecordingWav },
        { "saveRescueWav", &SulvoMainComponent::saveRescueWav },
        { "sendRecordingToDeck", &SulvoMainComponent::sendRecordingToDeck, idAt (0) | idAt (1) },
    };
    return natives;
}

// The answer function only returns the value for the page and must not complete the call itself,
// since that happens here once it returns. It has to cope with an empty list of files.
void SulvoMainComponent::askForFiles (FileDialogRequest request, const NativeCompletion& done,
                                      std::function<juce::var (SulvoMainComponent&, const juce::Array<juce::File>&)> answer)
{
    // The page's call stays open until the dialog closes; by then the component may be gone.
    fileChooser->open (std::move (request), [safe = SafePointer<SulvoMainComponent> (this), done, answer = std::move (answer)]
                                            (const juce::Array<juce::File>& chosen)
    {
        // The completion runs even when the component is gone, with an empty value, so the page's
        // call does not stay open. The engine is reached only through self for the same reason.
        auto* self = safe.getComponent();
        done (self != nullptr ? answer (*self, chosen) : juce::var());
    });
}

//==============================================================================================
void SulvoMainComponent::pickDrumPadSample (const NativeArgs& args, const NativeCompletion& done)
{
    if (! args.has (1))
    {
        done ({});
        return;
    }
    const auto moduleId = args.getText (0);
    // Pad 12 becomes 9 and -1 becomes 0. The dialog title counts from 1, so pad 9 is shown as
    // track 10.
    const auto pad = std::clamp (args.getInt (1), 0, kLastDrumPad);
    askForFiles ({ FileDialogRequest::Mode::openOne, "Load One-Shot Sample for Track " + juce::String (pad + 1),
                   userFolder (UserFolder::music), kAudioDialogFilter },
                 done, [moduleId, pad] (SulvoMainComponent& self, const juce::Array<juce::File>& chosen) -> juce::var
    {
        const auto file = firstExistingChoice (chosen);
        // No choice, a vanished file and a file the engine refuses all give the page the same
        // empty answer.
        if (file == juce::File() || ! self.engine->loadSampleIntoDrumPad (moduleId, pad, file))
            return {};
        return file.getFileNameWithoutExtension();
    });
}

void SulvoMainComponent::loadDrumPadSampleBase64 (const NativeArgs& args, const NativeCompletion& done)
{
    // The upload is argument 3, so its presence also covers the module, pad and file name before
    // it. Nothing is decoded when it is absent.
    const auto bytes = args.has (3) ? decodeAudioUpload (args.getText (3)) : std::nullopt;
    if (! bytes)
    {
        done ({});
        return;
    }
    const auto fileName = args.getText (2);
    if (! engine->loadSampleFromMemoryIntoDrumPad (args.getText (0), std::clamp (args.getInt (1), 0, kLastDrumPad), *bytes, fileName))
    {
        done ({});
        return;
    }
    // The engine has already been given the full file name; this shorter one is only for the page.
    // A name such as ".wav" leaves nothing, hence the fallback.
    const auto name = audioBaseName (fileName);
    done (name.isEmpty() ? juce::String ("Sample") : name);
}

void SulvoMainComponent::clearDrumPadSample (const NativeArgs& args, const NativeCompletion& done)
{
    if (args.has (1))
        engine->clearDrumPadSample (args.getText (0), args.getInt (1));
    // True says that the call was handled, not that a sample was cleared: it is also the answer
    // when arguments are missing.
    done (true);
}

void SulvoMainComponent::removeDrumPadSampleSlot (const NativeArgs& args, const NativeCompletion& done)
{
    if (args.has (1))
        engine->removeDrumPadSampleSlot (args.getText (0), args.getInt (1));
    done (true);
}

//==============================================================================================
void SulvoMainComponent::pickAudioFileForDeck (const NativeArgs& args, const NativeCompletion& done)
{
    if (! args.has (1))
    {
        done ({});
        return;
    }
    // The ids are copied into the callback because it runs after this method has returned.
    askForFiles ({ FileDialogRequest::Mode::openOne, "Replace Audio File on Track", userFolder (UserFolder::music), kAudioDialogFilter },
                 done, [moduleId = args.getText (0), trackId = args.getText (1)]
                       (SulvoMainComponent& self, const juce::Array<juce::File>& chosen) -> juce::var
    {
        const auto file = firstExistingChoice (chosen);
        // The track is loaded from where the file already lies, with no copy into the samples
        // folder, and the answer carries that path.
        if (file == juce::File() || ! self.engine->loadAudioFileIntoDeck (moduleId, trackId, file))
            return {};
        return audioFileAnswer (file.getFileName(), file.getFullPathName());
    });
}

void SulvoMainComponent::pickMultipleAudioFilesForDeck (const NativeArgs&, const NativeCompletion& done)
{
    askForFiles ({ FileDialogRequest::Mode::openMany, "Add Audio Files to Audio Deck (select one or more)",
                   userFolder (UserFolder::music), kAudioDialogFilter },
                 done, [] (SulvoMainComponent&, const juce::Array<juce::File>& chosen) -> juce::var
    {
        // This picker loads nothing into the engine. It lists the files that still exist, and
        // answers with an empty list, not an empty value, when there are none.
        juce::Array<juce::var> files;
        for (const auto& file : chosen)
            if (file.existsAsFile())
                files.add (audioFileAnswer (file.getFileName(), file.getFullPathName()));
        return files;
    });
}

void SulvoMainComponent::loadAudioPathIntoDeck (const NativeArgs& args, const NativeCompletion& done)
{
    // The path is only ever decoded as audio: nothing of the file reaches the page but its name.
    const auto path = args.getText (2);
    // A relative path is refused because it would depend on the process's working directory.
    if (! args.has (2) || ! juce::File::isAbsolutePath (path))
    {
        done ({});
        return;
    }
    const juce::File file (path);
    // The existence test turns away folders and missing files before the engine is asked. The
    // answer is the bare name, as the page supplied the path itself.
    done (file.existsAsFile() && engine->loadAudioFileIntoDeck (args.getText (0), args.getText (1), file)
              ? juce::var (file.getFileName()) : juce::var());
}

void SulvoMainComponent::loadAudioFileBase64ForDeck (const NativeArgs& args, const NativeCompletion& done)
{
    const auto bytes = args.has (3) ? decodeAudioUpload (args.getText (3)) : std::nullopt;
    if (! bytes)
    {
        done ({});
        return;
    }
    const auto moduleId = args.getText (0), trackId = args.getText (1);
    const auto name = args.getText (2).isEmpty() ? juce::String ("Sample.wav") : args.getText (2);

    // A target of the upload's size is taken to hold it already. A write that fails leaves the
    // target as it was, so the track plays from memory rather than from a stale or partial file.
    const auto target = resolveSamplesDir (true).getChildFile (uploadContentName (*bytes, name));
    // Evaluated anew at each call, because the line below needs the state of the disk both before
    // and after the write.
    const auto sizeMatches = [&] { return target.existsAsFile() && target.getSize() == (juce::int64) bytes->getSize(); };
    // A match on the first test skips the write altogether. After a write, success alone is not
    // enough: the file must also be there at full size.
    const bool onDisk = sizeMatches() || (writeFileAtomically (target, bytes->getData(), bytes->getSize()).wasOk() && sizeMatches());

    // The file is tried first so that the page gets a path. If it is not on disk, or the engine
    // will not load it from there, the same bytes are tried from memory and the path is empty;
    // only when both fail is the answer empty.
    if (onDisk && engine->loadAudioFileIntoDeck (moduleId, trackId, target))
        done (audioFileAnswer (name, target.getFullPathName()));
    else if (engine->loadAudioFromMemoryIntoDeck (moduleId, trackId, *bytes, name))
        done (audioFileAnswer (name, {}));
    else
        done ({});
}

void SulvoMainComponent::retriggerDeckTrack (const NativeArgs& args, const NativeCompletion& done)
{
    if (args.has (1))
        engine->retriggerDeckTrack (args.getText (0), args.getText (1));
    done (true);
}

void SulvoMainComponent::scrubDeckTrack (const NativeArgs& args, const NativeCompletion& done)
{
    // The position is argument 2; without it the track is left where it is.
    if (args.has (2))
        engine->scrubDeckTrack (args.getText (0), args.getText (1), args.getFloat (2));
    done (true);
}

//==============================================================================================
void SulvoMainComponent::setTransitionSpeed (const NativeArgs& args, const NativeCompletion& done)
{
    // Clamping keeps NaN, which every node's glide and the reverb's fade length would then read.
    const auto ms = args.getFloat (0);
    // 5000 becomes 3000 and -20 becomes 0, but an infinite value is ignored rather than clamped,
    // and the earlier time stays in force.
    if (args.has (0) && std::isfinite (ms))
        engine->getContext().transitionMs.store (std::clamp (ms, 0.0f, kMaxTransitionMs));
    done (true);
}

void SulvoMainComponent::setMasterActFade (const NativeArgs& args, const NativeCompletion& done)
{
    // Both values are needed; with only one, the current fade is left alone.
    if (args.has (1))
        engine->setMasterActFade (args.getFloat (0), args.getFloat (1));
    done (true);
}

//==============================================================================================
void SulvoMainComponent::startRecording (const NativeArgs&, const NativeCompletion& done)
{
    engine->startRecording();
    done (true);
}

void SulvoMainComponent::stopRecording (const NativeArgs&, const NativeCompletion& done)
{
    // The engine's own result goes to the page, unlike the fixed true of startRecording.
    done (engine->stopRecording());
}

// The member pointer picks which audio is written, so both savers share the dialog and the answer.
// The engine is asked to write only once the dialog has closed, not when the page makes the call.
void SulvoMainComponent::saveMasterWav (const NativeArgs& args, const NativeCompletion& done, const char* title,
                                        const char* defaultName, bool (SulvoEngine::*save) (const juce::File&) const)
{
    const auto suggested = suggestedFileName (args.getText (0), defaultName, ".wav");
    askForFiles ({ FileDialogRequest::Mode::save, title, userFolder (UserFolder::desktop).getChildFile (suggested), "*.wav" },
                 done, [save] (SulvoMainComponent& self, const juce::Array<juce::File>& chosen) -> juce::var
    {
        // Only an empty list is tested here, not whether the file exists: a save target is usually
        // new.
        if (chosen.isEmpty() || ! (self.engine->*save) (chosen.getReference (0)))
            return {};
        return chosen.getReference (0).getFileName();
    });
}

void SulvoMainComponent::saveRecordingWav (const NativeArgs& args, const NativeCompletion& done)
{
    saveMasterWav (args, done, "Save 24-bit Stereo WAV Recording", "sulvo-recording.wav", &SulvoEngine::saveLastRecordingToWav);
}

void SulvoMainComponent::saveRescueWav (const NativeArgs& args, const NativeCompletion& done)
{
    saveMasterWav (args, done, "Save 30s Retrospective Rescue WAV", "sulvo-rescue-30s.wav", &SulvoEngine::saveRetrospectiveToWav);
}

void SulvoMainComponent::sendRecordingToDeck (const NativeArgs& args, const NativeCompletion& done)
{
    // The name argument must be present but may be empty, in which case the default name below is
    // used.
    if (! args.has (2))
    {
        done ({});
        return;
    }
    const auto moduleId = args.getText (0), trackId = args.getText (1);
    const auto name = args.getText (2).isEmpty() ? juce::String ("sulvo-rec.wav") : args.getText (2);

    // The extension is taken off and put back so that a number can go before it when the name is
    // taken. An earlier take is therefore kept, whereas an upload with a known name reuses its
    // file.
    const auto target = resolveSamplesDir (true).getNonexistentChildFile (safeFileName (audioBaseName (name)), ".wav");
    // The load is tried only after a successful write, so this is true only when the track really
    // plays from the file.
    const bool onDisk = engine->saveLastRecordingToWav (target) && engine->loadAudioFileIntoDeck (moduleId, trackId, target);
    // Without a file the track still gets the take, from memory.
    auto* answer = new juce::DynamicObject();
    // The take is sent from memory only when the file route failed; otherwise the track would be
    // loaded twice. Failure of both shows as a false "ok" in an answer that still has its name and
    // path.
    answer->setProperty ("ok", onDisk || engine->sendLastRecordingToAudioDeck (moduleId, trackId, name));
    answer->setProperty ("name", name);
    // The path stays empty when the track was not loaded from the file, even if the file itself
    // was written.
    answer->setProperty ("path", onDisk ? target.getFullPathName() : juce::String());
    done (juce::var (answer));
}

} // namespace pelun::sulvo
