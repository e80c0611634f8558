// SHA-512 against the standard vectors, whole and in pieces.
#include "update/Sha512.h"

#include <gtest/gtest.h>

#include <string>

namespace pelun
{
namespace
{

// The message is a std::string so that a row can build a million characters; its length comes with
// it.
struct DigestCase { std::string message; const char* digest; };

class Sha512Vectors : public ::testing::TestWithParam<DigestCase> {};

TEST_P (Sha512Vectors, MatchTheStandardDigestsWholeAndInPieces)
{
    const auto& [message, digest] = GetParam();
    EXPECT_EQ (Sha512::ofBytes (message.data(), message.size()), digest);

    // Piece sizes that cross the 128-byte block boundary at odd places.
    Sha512 pieces;
    size_t at = 0;
    // The steps are 1, 4, 13, 40, 121 and so on, and the last piece is cut to what is left: "abc"
    // goes in as 1 and 2 bytes. The empty message skips the loop, so finishing without any update
    // is covered too.
    for (size_t step = 1; at < message.size(); step = step * 3 + 1)
    {
        const auto n = std::min (step, message.size() - at);
        pieces.update (message.data() + at, n);
        at += n;
    }
    EXPECT_EQ (pieces.finishHex(), digest);
}

// The third message has 112 bytes, too many for padding and the 16-byte length to fit in the same
// block. Tests are named by index, since the messages would not do as names.
INSTANTIATE_TEST_SUITE_P (Fips, Sha512Vectors, ::testing::Values (
    DigestCase { "", "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e" },
    DigestCase { "abc", "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f" },
    DigestCase { "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
                 "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909" },
    DigestCase { std::string (1000000, 'a'), "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b" }),
    [] (const auto& info) { return "Vector" + std::to_string (info.index); });

TEST (Sha512, AFinishedHashGivesNothingMore)
{
    Sha512 hash;
    hash.update ("abc", 3);
    // 64 digest bytes give 128 hex digits. Finishing again must return an empty string, not a
    // second digest.
    EXPECT_EQ (hash.finishHex().length(), 128);
    EXPECT_TRUE (hash.finishHex().isEmpty());
}

} // namespace
} // namespace pelun
