// Zip archives written byte by byte, for the hostile ones JUCE's builder cannot make: names with NUL
// or absolute paths, headers that lie about sizes, symbolic-link entries, deflate bombs and entries
// that share their data.
#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pelun::sulvo::test
{

struct RawZipEntry
{
    std::string name {};                            // the stored bytes, NUL and all
    std::string data {};                            // the content
    bool deflate = false;
    std::uint64_t zeroBytes = 0;                   // when set, the content is this many zero bytes, deflated as they are made
    std::optional<std::uint32_t> claimedSize {};    // the uncompressed size the headers state; the true one otherwise
    std::optional<std::uint32_t> claimedCompressedSize {};
    std::uint32_t externalAttributes = 0;          // Unix mode in the top 16 bits
    // When set, the entry has no local header or data of its own: its central record points this
    // many bytes past the start of an earlier entry's local header, with that entry's sizes.
    std::optional<std::size_t> dataOf {};
    std::uint32_t bytesInto = 0;

    static constexpr std::uint32_t symbolicLink = 0xA1FFu << 16;
};

/** The archive: local headers and contents in order, the central directory, its end record. */
juce::MemoryBlock rawZip (const std::vector<RawZipEntry>& entries);

} // namespace pelun::sulvo::test
