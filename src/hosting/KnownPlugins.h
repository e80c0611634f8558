// The plug-ins the manager knows and the files it will not examine again, read and written as
// JUCE's known-plug-in list XML, filled in time linear in its size.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <limits>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace pelun::sulvo
{

/** Keeps descriptions and a blacklist as juce::KnownPluginList does (a duplicate, by file or
    identifier and ids, replaces its twin where it stands; the newest come first; the same XML),
    but finds duplicates by key: JUCE's list compares each new description with every one it holds
    and inserts it at the front, so a cache of n entries cost it n² steps. Not locked: its owner
    guards it. */
class KnownPlugins
{
public:
    int getNumTypes() const noexcept { return (int) types.size(); }

    /** Newest first, as JUCE's list orders them. */
    juce::Array<juce::PluginDescription> getTypes() const;

    /** The first description (in list order) of that file or identifier; empty when none. */
    std::unique_ptr<juce::PluginDescription> getTypeForFile (const juce::String& fileOrIdentifier) const;

    /** Adds the description, or replaces its duplicate in place; true when it was new. */
    bool addType (const juce::PluginDescription& description);

    const juce::StringArray& getBlacklistedFiles() const noexcept { return blacklist; }
    bool isBlacklisted (const juce::String& fileOrIdentifier) const;
    void addToBlacklist (const juce::String& fileOrIdentifier);

    void clear();

    /** "KNOWNPLUGINS": one "PLUGIN" per description in list order, then one "BLACKLISTED" per
        blacklisted file. */
    std::unique_ptr<juce::XmlElement> createXml() const;

    /** Replaces the list with what a "KNOWNPLUGINS" element holds (any other element empties it);
        children that are no description are skipped. New descriptions beyond maxTypes are left
        out; duplicates of those taken still replace them. */
    void recreateFromXml (const juce::XmlElement& xml, int maxTypes = std::numeric_limits<int>::max());

private:
    static std::string duplicateKey (const juce::PluginDescription& d);

    std::vector<juce::PluginDescription> types;                // oldest first
    std::unordered_map<std::string, std::size_t> byDuplicateKey;
    std::unordered_map<std::string, std::size_t> byFile;       // the newest with that file
    juce::StringArray blacklist;
    std::unordered_set<std::string> blacklisted;
};

} // namespace pelun::sulvo
