// Where the page's audio uploads are kept: one file per content in the library's "Samples" folder.
#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace pelun::sulvo
{

/** A 64-bit hash of an upload: its size XORed into a fixed start, then FNV-1a steps over at most
    its first 4096 bytes, with the top bit cleared. It looks at the start only, so that a long file
    is named without reading it whole; uploads that agree there and in size share a name. */
std::uint64_t uploadContentHash (const void* data, size_t numBytes) noexcept;

/** The upload's file name in "Samples": the hash in lower-case hexadecimal, "-", and the page's
    file name made legal. */
juce::String uploadContentName (const juce::MemoryBlock& bytes, const juce::String& fileName);

} // namespace pelun::sulvo
