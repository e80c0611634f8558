// sulvo-scan: examines one plug-in in a process of its own, so that a plug-in that crashes or
// hangs while it is examined cannot take the host down. Prints the plug-in's descriptions between
// two markers and exits with 0.
#include "hosting/ScanOutput.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace
{
constexpr const char* usage = "usage: sulvo-scan --scan-plugin FORMAT FILE-OR-IDENTIFIER\n"
                              "  FORMAT: VST3 or LV2\n";

std::unique_ptr<juce::AudioPluginFormat> makeFormat (const juce::String& name)
{
    if (name == "VST3")
        return std::make_unique<juce::VST3PluginFormat>();
    if (name == "LV2")
        return std::make_unique<juce::LV2PluginFormat>();
    return {};
}

/** Ends at once: the examined plug-in's own clean-up (threads, static destructors, unloading)
    must not change the answer or hang the scan. */
[[noreturn]] void finish (int code)
{
    std::fflush (stderr);
    std::_Exit (std::fflush (stdout) == 0 ? code : 1);
}

[[noreturn]] void scan (const juce::String& formatName, const juce::String& fileOrIdentifier)
{
    const auto format = makeFormat (formatName);
    if (format == nullptr)
    {
        std::cerr << "sulvo-scan: unknown format '" << formatName << "'\n" << usage;
        finish (2);
    }

    juce::OwnedArray<juce::PluginDescription> found;
    format->findAllTypesForFile (found, fileOrIdentifier);
    if (found.isEmpty())
    {
        std::cerr << "sulvo-scan: no plug-in found in '" << fileOrIdentifier << "'\n";
        finish (1);
    }

    const auto text = pelun::sulvo::formatScanOutput (found);
    std::fwrite (text.toRawUTF8(), 1, text.getNumBytesAsUTF8(), stdout);
    finish (0);
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 4 || juce::String (argv[1]) != "--scan-plugin")
    {
        std::cerr << usage;
        return 2;
    }

    // VST3 plug-ins are examined on the message thread, as in a host.
    const juce::ScopedJuceInitialiser_GUI juce;
    scan (juce::String::fromUTF8 (argv[2]), juce::String::fromUTF8 (argv[3]));
}
