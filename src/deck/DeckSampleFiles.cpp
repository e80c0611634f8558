/*
 * Turns the path text stored on a track into a full file name: an absolute path passes through on
 * its text alone, with no test that the file exists, while a factory name costs a look on disk in
 * each folder until one holds it.
 */
#include "deck/DeckSampleFiles.h"

#include "io/PlatformFolders.h"


namespace pelun::sulvo
{

std::vector<juce::File> factorySampleFolders()
{
    std::vector<juce::File> folders;
    for (const auto& data : systemDataFolders())
        folders.push_back (data.getChildFile ("Pelun Audio/Sulvo/FactorySamples"));
    folders.push_back (userLibraryFolder().getChildFile ("FactorySamples"));
    const auto bundle = bundleResourceFolders (getCurrentModuleBinaryFile(), "FactorySamples");
    folders.insert (folders.end(), bundle.begin(), bundle.end());
    return folders;
}

bool isFactorySampleReference (const juce::String& path)
{
    return path.startsWithIgnoreCase ("factory:");
}

juce::String resolveSulvoSampleFile (const juce::String& path)
{
    if (! isFactorySampleReference (path))
        return path.startsWithChar ('/') ? path : juce::String();

    // 8 is the length of "factory:", so "factory: kick.wav" leaves "kick.wav" once the space is
    // trimmed.
    const auto name = path.substring (8).trim();
    if (name.isEmpty() || name.contains ("..") || name.containsChar ('/') || name.containsChar ('\\'))
        return {};
    for (const auto& folder : factorySampleFolders())
        if (const auto file = folder.getChildFile (name); file.existsAsFile())
            return file.getFullPathName();
    return {};
}

} // namespace pelun::sulvo
