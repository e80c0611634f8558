// Pack archives built in the test, a data folder to install them into, and a record of every file
// around it so that a test can tell what an installation touched.
#pragma once

#include "library/Packs.h"
#include "support/AudioFixtures.h"
#include "support/JsonHelpers.h"
#include "support/RawZipWriter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace pelun::sulvo::test
{

/** Entry name and content of an ordinary archive. */
using ArchiveEntries = std::vector<std::pair<juce::String, std::string>>;

/** An ordinary archive, as JUCE's builder writes it (documents deflated, samples stored). */
inline juce::MemoryBlock zipOf (const ArchiveEntries& entries)
{
    juce::ZipFile::Builder builder;
    for (const auto& [name, content] : entries)
        builder.addEntry (new juce::MemoryInputStream (content.data(), content.size(), true),
                          name.endsWithIgnoreCase (".wav") ? 0 : 6, name, juce::Time (2025, 0, 1, 0, 0));
    juce::MemoryOutputStream out;
    builder.writeToStream (out, nullptr);
    return out.getMemoryBlock();
}

/** A JSON value as text, for readable failures. */
inline std::string textOf (const juce::var& value) { return value.toString().toStdString(); }

/** A patch with one deck whose tracks name these files. */
inline std::string deckPatch (const std::vector<std::string>& filePaths, const std::string& extraKeys = {})
{
    std::string tracks;
    for (const auto& path : filePaths)
        tracks += (tracks.empty() ? "" : ",") + std::string ("{\"filePath\":\"") + path + "\"}";
    return "{" + extraKeys + (extraKeys.empty() ? "" : ",")
         + "\"modules\":[{\"type\":\"poly\"},{\"type\":\"player\",\"tracks\":[" + tracks + "]}]}";
}

/** Every file and link below a folder: relative path to content (or link target). */
inline std::map<std::string, std::string> treeOf (const juce::File& folder)
{
    namespace fs = std::filesystem;
    std::map<std::string, std::string> tree;
    const fs::path root (folder.getFullPathName().toStdString());
    std::error_code error;
    for (fs::recursive_directory_iterator it (root, error), end; it != end; it.increment (error))
    {
        const auto relative = fs::relative (it->path(), root).string();
        if (it->is_symlink())
            tree[relative] = "link to " + fs::read_symlink (it->path()).string();
        else if (it->is_regular_file())
        {
            juce::MemoryBlock bytes;
            juce::File (juce::String::fromUTF8 (it->path().c_str())).loadFileAsData (bytes);
            tree[relative] = bytes.toString().toStdString() + "#" + std::to_string (bytes.getSize());
        }
        else
            tree[relative] = "folder";
    }
    return tree;
}

/** The tree with everything below one folder (given relative to the root) left out. */
inline std::map<std::string, std::string> treeWithout (std::map<std::string, std::string> tree, const std::string& prefix)
{
    std::erase_if (tree, [&] (const auto& item) { return item.first == prefix || item.first.rfind (prefix + "/", 0) == 0; });
    return tree;
}

/** A data folder with its "Packs", neighbours an installation must never touch, and the archives. */
class PackInstallFixture : public ::testing::Test
{
protected:
    PackInstallFixture()
    {
        temp.write ("data/Samples/keep.wav", block ("KEEP"));
        temp.write ("data/SavedPatches.json", block ("[]"));
        temp.write ("outside/secret.txt", block ("SECRET"));
    }

    static juce::MemoryBlock block (const std::string& text) { return { text.data(), text.size() }; }

    juce::File archive (const juce::String& fileName, const juce::MemoryBlock& bytes) const
    {
        return temp.write ("archives/" + fileName, bytes);
    }

    bool install (const juce::File& archiveFile, juce::int64 nowMs = 1000, const ArchiveLimits& limits = {})
    {
        pending = "stale";
        return loadSulvoPackFromDisk (archiveFile, packs, pending, nowMs, limits).imported;
    }

    juce::File pack (const juce::String& slug) const { return packs.getChildFile (slug); }

    juce::var packResult() const { return juce::JSON::parse (pending); }

    TemporaryFolder temp;
    const juce::File packs = temp.root.getChildFile ("data/Packs");
    juce::String pending;
};

} // namespace pelun::sulvo::test
