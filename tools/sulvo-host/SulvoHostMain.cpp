// sulvo-host: drives the Sulvo processor as a DAW does and renders a patch to a WAV file.
#include "HostRender.h"
#include "HostSummary.h"
#include "hosting/PluginHostManager.h"
#include "plugin/MessageQueueDrain.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <iostream>

namespace pelun::sulvo::host
{
namespace
{
// The ranges and defaults are plain text here, so a change to the limits or to RenderOptions has
// to be repeated by hand.
constexpr const char* usage =
    "usage: sulvo-host render PATCH.json -o OUT.wav [--fx] [--vst3 BUNDLE.vst3] [--input IN.wav]\n"
    "                         [--midi FILE.mid] [--seconds S] [--rate HZ] [--block N] [--bpm T] [--stopped]\n"
    "                         [--record REC.wav] [--rescue RESCUE.wav] [--midi-out OUT.mid] [--json]\n"
    "  --fx        the effect build (Sulvo FX) instead of the instrument\n"
    "  --vst3      load a built VST3 bundle instead of the linked processor\n"
    "  --input     audio for the plug-in's input (resampled to the render rate)\n"
    "  --midi      a standard MIDI file, played as host MIDI\n"
    "  --seconds   length; default: the input's length, or 8\n"
    "  --rate      sample rate, 22050..192000 (default 48000)\n"
    "  --block     block size, 1..8192 (default 512)\n"
    "  --bpm       host tempo, 30..300 (default 120)\n"
    "  --stopped   the host transport does not play\n"
    "  --record    also record the master output over the whole render, as the page's recording\n"
    "              does, and save it as a 24-bit WAV (needs a \"master\" module; not with --vst3)\n"
    "  --rescue    after the render, save the master output's last 30 seconds (not with --vst3)\n"
    "  --midi-out  save the plug-in's MIDI output as a standard MIDI file (960 ticks a beat)\n"
    "  --json      print the summary as one JSON object instead of a line of text\n"
    "       sulvo-host scan\n"
    "  scans the installed VST3 and LV2 plug-ins into the plug-in list of the user library\n"
    "  (under SULVO_DATA_DIR when set), which renders of patches with plug-in modules use\n";

// Marks a mistake in the command line, which run() answers with exit code 2 where other HostErrors
// give 1.
struct UsageError : HostError
{
    using HostError::HostError;
};

// Accepts lo and hi themselves; the error quotes the text as typed, along with the allowed range.
double numberArgument (const juce::String& option, const juce::String& text, double lo, double hi, const char* what)
{
    const auto trimmed = text.trim();
    const auto value = trimmed.getDoubleValue();
    // getDoubleValue reads a leading number and ignores what follows, so "12abc" would pass as 12
    // without the character check. That check also stops "nan" and "inf", while "1e999" falls to
    // the finite and range tests.
    if (trimmed.isEmpty() || ! trimmed.containsOnly ("0123456789.+-eE") || ! std::isfinite (value) || value < lo || value > hi)
        throw UsageError ("unsupported " + juce::String (what) + " '" + text + "' for " + option + " (allowed: "
                          + juce::String (lo) + ".." + juce::String (hi) + ")");
    return value;
}

struct RenderCommand
{
    RenderOptions options;
    bool json = false;   // the summary as one JSON object
};

// Reads all arguments in one pass and checks combinations afterwards, so the order of options does
// not matter and a repeated option's last value wins. args must not be empty, which run() ensures.
RenderCommand parseArguments (const juce::StringArray& args)
{
    if (args[0] != "render")
        throw UsageError ("unknown command '" + args[0] + "' (the commands are 'render' and 'scan'; --help shows the options)");

    RenderCommand command;
    auto& options = command.options;
    bool havePatch = false, haveOutput = false;
    const auto cwd = juce::File::getCurrentWorkingDirectory();

    for (int i = 1; i < args.size(); ++i)
    {
        // A reference to the option's own text: it still names the option in messages after
        // value() has advanced i.
        const auto& arg = args[i];
        // Takes the next argument whatever it looks like and moves i past it. In "--seconds --fx"
        // the length is therefore "--fx", which numberArgument refuses.
        const auto value = [&]() -> juce::String
        {
            if (i + 1 >= args.size())
                throw UsageError (arg + " needs a value");
            return args[++i];
        };

        // getChildFile returns an absolute path unchanged and resolves a relative one against the
        // working directory.
        if (arg == "-o" || arg == "--output")   { options.output = cwd.getChildFile (value()); haveOutput = true; }
        else if (arg == "--fx")                  options.effect = true;
        else if (arg == "--vst3")                options.vst3Bundle = cwd.getChildFile (value());
        else if (arg == "--input")               options.input = cwd.getChildFile (value());
        else if (arg == "--midi")                options.midi = cwd.getChildFile (value());
        else if (arg == "--seconds")             options.seconds = numberArgument (arg, value(), 0.001, kMaxSeconds, "length");
        else if (arg == "--rate")                options.sampleRate = numberArgument (arg, value(), kMinRate, kMaxRate, "sample rate");
        else if (arg == "--block")               options.blockSize = (int) numberArgument (arg, value(), 1, kMaxBlock, "block size");
        else if (arg == "--bpm")                 options.bpm = numberArgument (arg, value(), kMinBpm, kMaxBpm, "tempo");
        else if (arg == "--stopped")             options.stopped = true;
        else if (arg == "--json")                command.json = true;
        else if (arg == "--record")              options.recording = cwd.getChildFile (value());
        else if (arg == "--rescue")              options.rescue = cwd.getChildFile (value());
        else if (arg == "--midi-out")            options.midiOut = cwd.getChildFile (value());
        else if (arg.startsWith ("-"))           throw UsageError ("unknown option " + arg);
        else if (! havePatch)                    { options.patch = cwd.getChildFile (arg); havePatch = true; }
        else                                     throw UsageError ("more than one patch: " + arg);
    }

    if (! havePatch)
        throw UsageError ("no patch given");
    if (! haveOutput)
        throw UsageError ("no output given (-o OUT.wav)");
    // The recorder is reached through the linked processor's engine, which a loaded bundle does
    // not offer.
    if (options.vst3Bundle != juce::File() && (options.recording != juce::File() || options.rescue != juce::File()))
        throw UsageError ("--record and --rescue need the linked processor: leave out --vst3");
    // The summary shows the rate as an int, so 44100.5 is refused here instead of being cut to
    // 44100 there.
    if (std::floor (options.sampleRate) != options.sampleRate)
        throw UsageError ("unsupported sample rate " + juce::String (options.sampleRate) + ": use whole hertz");
    return command;
}

/** Errors are one line, whatever a library's message looks like. */
juce::String oneLine (const char* message)
{
    // Each line break or tab becomes one space, so "a\nb" turns into "a b".
    return juce::String::fromUTF8 (message).replaceCharacters ("\r\n\t", "   ").trim();
}

/** Runs a plug-in scan with the scanner beside this program and waits for its end. */
int scanPlugins()
{
    // The callback refers to finished, a local variable, so this method must not return before the
    // scan reports its end.
    PluginHostManager manager;
    bool finished = false;
    manager.scanPluginsAsync ([&finished] (const juce::String& message, int, bool done)
    {
        std::cout << "sulvo-host: " << message << std::endl;
        // Once true it stays true, even if a later message arrives with done false.
        finished = finished || done;
    }, false);

    // With false the call waits for the next message, so this loop needs no sleep of its own.
    while (! finished)
        juce::dispatchNextMessageOnSystemQueue (false);

    std::cout << "sulvo-host: plug-in list: " << manager.getCacheFile().getFullPathName() << std::endl;
    return 0;
}

// Returns the process's exit code: 0 for success or requested help, 1 for a failed render, 2 for a
// wrong command line.
int run (const juce::StringArray& args)
{
    // Help is looked for in every position before anything is parsed, so "render p.json --help"
    // prints the usage and renders nothing.
    if (args.isEmpty() || args.contains ("--help") || args.contains ("-h"))
    {
        std::cout << usage;
        return args.isEmpty() ? 2 : 0;
    }

    if (args[0] == "scan")
    {
        if (args.size() > 1)
        {
            std::cerr << "sulvo-host: scan takes no arguments" << std::endl;
            return 2;
        }
        return scanPlugins();
    }

    // The handlers go from the most derived type to the base. With HostError first, a UsageError
    // would be caught there and end with 1 instead of 2.
    try
    {
        const auto command = parseArguments (args);
        const auto summary = renderPatch (command.options);
        // Standard output carries just the result; the remarks below go to standard error, so a
        // script can parse the JSON directly.
        if (command.json)
            std::cout << juce::JSON::toString (summaryJson (command.options.output, summary), true) << std::endl;
        else
            std::cout << "sulvo-host: " << summaryLine (command.options.output, summary) << std::endl;
        if (summary.recordingCutShort)
            std::cerr << "sulvo-host: the recording reached its longest length and stopped growing" << std::endl;
        if (! summary.unbuiltTypes.isEmpty())
            std::cerr << "sulvo-host: module types not built yet, their modules play nothing: "
                      << summary.unbuiltTypes.joinIntoString (", ") << std::endl;
        return 0;
    }
    catch (const UsageError& e)
    {
        std::cerr << "sulvo-host: " << oneLine (e.what()) << std::endl;
        return 2;
    }
    catch (const HostError& e)
    {
        std::cerr << "sulvo-host: " << oneLine (e.what()) << std::endl;
        return 1;
    }
    catch (const std::exception& e)
    {
        std::cerr << "sulvo-host: failed: " << oneLine (e.what()) << std::endl;
        return 1;
    }
}
} // namespace
} // namespace pelun::sulvo::host

int main (int argc, char** argv)
{
    // Leaves out the program's name, so args[0] is the command.
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    // Must exist before run() and outlive it: the scan and the render both dispatch JUCE messages
    // on this thread, which needs the message manager it sets up.
    const juce::ScopedJuceInitialiser_GUI juce;
    return pelun::sulvo::host::run (args);
}
