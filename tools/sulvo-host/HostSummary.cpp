/*
 * Turns a finished render's figures into either a rounded text line or a JSON object with the
 * unrounded values. Both builders share the small helpers for levels, length and plug-in messages,
 * so the two forms agree. Nothing is printed here; the caller gets the text or the value back.
 */
#include "HostSummary.h"

#include <cmath>
#include <limits>

namespace pelun::sulvo::host
{
namespace
{
double decibels (double level)
{
    // Full scale 1.0 is 0 dB and 0.5 is about -6.02. Zero is caught before the logarithm and given
    // as minus infinity, which both callers test for with isfinite.
    return level > 0.0 ? 20.0 * std::log10 (level) : -std::numeric_limits<double>::infinity();
}

juce::String decibelText (double level)
{
    const auto db = decibels (level);
    return (std::isfinite (db) ? juce::String (db, 1) : juce::String ("-inf")) + " dBFS";
}

/** JSON has no infinity: the level of silence is null. */
juce::var decibelValue (double level)
{
    const auto db = decibels (level);
    return std::isfinite (db) ? juce::var (db) : juce::var();
}

double renderedSeconds (const RenderSummary& summary)
{
    // Needs a summary filled by a render: a default one has the rate 0. 384000 frames at 48000 Hz
    // give 8 s.
    return (double) summary.frames / summary.sampleRate;
}

juce::var objectOf (const std::map<juce::String, juce::String>& texts)
{
    // The returned var takes over the reference-counted object. An empty map gives an empty
    // object, not null, so a script finds the key's value in one form.
    auto* object = new juce::DynamicObject();
    for (const auto& [id, text] : texts)
        object->setProperty (id, text);
    return juce::var (object);
}

// Each entry brings its own leading separator, so the result can be appended directly and an empty
// map adds nothing.
juce::String pluginTexts (const std::map<juce::String, juce::String>& texts, const char* kind)
{
    juce::String line;
    for (const auto& [id, text] : texts)
        line << "; plugin " << id << " " << kind << ": " << text;
    return line;
}
} // namespace

juce::String summaryLine (const juce::File& output, const RenderSummary& summary)
{
    return output.getFullPathName() + ": " + juce::String (renderedSeconds (summary), 2) + " s at "
         + juce::String ((int) summary.sampleRate) + " Hz, peak " + juce::String (summary.peak, 4)
         + " (" + decibelText (summary.peak) + "), RMS " + juce::String (summary.rms, 4)
         + " (" + decibelText (summary.rms) + "), " + juce::String (summary.speed, 1)
         + "x real time, wall " + juce::String (summary.wallSeconds, 3) + " s, CPU "
         + juce::String (summary.cpuSeconds, 3) + " s"
         + pluginTexts (summary.pluginErrors, "error") + pluginTexts (summary.pluginNotices, "notice");
}

juce::var summaryJson (const juce::File& output, const RenderSummary& summary)
{
    juce::Array<juce::var> unbuilt;
    for (const auto& type : summary.unbuiltTypes)
        unbuilt.add (type);

    auto* object = new juce::DynamicObject();
    // Takes ownership at once; the raw pointer is used on only to fill the object.
    const juce::var json (object);
    object->setProperty ("output", output.getFullPathName());
    object->setProperty ("frames", summary.frames);
    object->setProperty ("sampleRate", (int) summary.sampleRate);
    object->setProperty ("seconds", renderedSeconds (summary));
    object->setProperty ("peak", (double) summary.peak);
    object->setProperty ("peakDbfs", decibelValue (summary.peak));
    object->setProperty ("rms", summary.rms);
    object->setProperty ("rmsDbfs", decibelValue (summary.rms));
    object->setProperty ("speed", summary.speed);
    object->setProperty ("wallSeconds", summary.wallSeconds);
    object->setProperty ("cpuSeconds", summary.cpuSeconds);
    object->setProperty ("unbuiltTypes", unbuilt);
    object->setProperty ("midiOutNotes", summary.midiOutNotes);
    object->setProperty ("pluginErrors", objectOf (summary.pluginErrors));
    object->setProperty ("pluginNotices", objectOf (summary.pluginNotices));
    return json;
}

} // namespace pelun::sulvo::host
