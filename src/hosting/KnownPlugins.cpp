/*
 * Stores plug-in descriptions in a vector, oldest first, with two maps from keys to positions in
 * it. Entries are appended or overwritten in place and removed only by clearing everything, so the
 * stored positions stay valid. The blacklist pairs an array, which keeps the order, with a set,
 * which answers lookups. Loading from XML goes through the same add methods, so duplicates are
 * handled there too.
 */
#include "hosting/KnownPlugins.h"

namespace pelun::sulvo
{

std::string KnownPlugins::duplicateKey (const juce::PluginDescription& d)
{
    // JUCE's isDuplicateOf: file or identifier and both ids. A JUCE string holds no NUL.
    return d.fileOrIdentifier.toStdString() + '\0' + std::to_string (d.deprecatedUid) + '\0' + std::to_string (d.uniqueId);
}

juce::Array<juce::PluginDescription> KnownPlugins::getTypes() const
{
    juce::Array<juce::PluginDescription> newestFirst;
    newestFirst.ensureStorageAllocated ((int) types.size());
    for (auto it = types.rbegin(); it != types.rend(); ++it)
        newestFirst.add (*it);
    return newestFirst;
}

std::unique_ptr<juce::PluginDescription> KnownPlugins::getTypeForFile (const juce::String& fileOrIdentifier) const
{
    const auto found = byFile.find (fileOrIdentifier.toStdString());
    if (found == byFile.end())
        return {};
    return std::make_unique<juce::PluginDescription> (types[found->second]);
}

bool KnownPlugins::addType (const juce::PluginDescription& description)
{
    // The size before push_back is the position the new description will take, so one lookup both
    // tests for a twin and records the index.
    const auto [entry, isNew] = byDuplicateKey.try_emplace (duplicateKey (description), types.size());
    if (! isNew)
    {
        // byFile needs no update, because the file or identifier is part of the matching key.
        types[entry->second] = description;
        return false;
    }
    types.push_back (description);
    byFile.insert_or_assign (description.fileOrIdentifier.toStdString(), types.size() - 1);
    return true;
}

bool KnownPlugins::isBlacklisted (const juce::String& fileOrIdentifier) const
{
    return blacklisted.count (fileOrIdentifier.toStdString()) > 0;
}

void KnownPlugins::addToBlacklist (const juce::String& fileOrIdentifier)
{
    // The set decides, so the array holds no entry twice.
    if (blacklisted.insert (fileOrIdentifier.toStdString()).second)
        blacklist.add (fileOrIdentifier);
}

void KnownPlugins::clear()
{
    types.clear();
    byDuplicateKey.clear();
    byFile.clear();
    blacklist.clear();
    blacklisted.clear();
}

std::unique_ptr<juce::XmlElement> KnownPlugins::createXml() const
{
    // Built back to front: prepending is one step, where appending walks every child before it.
    auto xml = std::make_unique<juce::XmlElement> ("KNOWNPLUGINS");
    // Prepending reverses each loop. With blacklist x, y and types A, B, the children grow as y,
    // then x y, then A x y, then B A x y.
    for (int i = blacklist.size(); --i >= 0;)
    {
        auto entry = std::make_unique<juce::XmlElement> ("BLACKLISTED");
        entry->setAttribute ("id", blacklist[i]);
        // The parent element takes ownership of the released child.
        xml->prependChildElement (entry.release());
    }
    for (const auto& description : types)
        xml->prependChildElement (description.createXml().release());
    return xml;
}

void KnownPlugins::recreateFromXml (const juce::XmlElement& xml, int maxTypes)
{
    clear();
    if (! xml.hasTagName ("KNOWNPLUGINS"))
        return;

    for (const auto* child : xml.getChildIterator())
    {
        if (child->hasTagName ("BLACKLISTED"))
        {
            addToBlacklist (child->getStringAttribute ("id"));
            continue;
        }
        juce::PluginDescription description;
        if (! description.loadFromXml (*child))
            continue;
        // At the limit, known keys still pass: with maxTypes 2, the sequence A, B, C, A leaves out
        // C, and the second A replaces the first.
        if (getNumTypes() < maxTypes || byDuplicateKey.count (duplicateKey (description)) > 0)
            addType (description);
    }
}

} // namespace pelun::sulvo
