// Web links from the page: which addresses open, and how they reach the desktop's opener.
#include "MainComponentRig.h"

namespace pelun::sulvo::test
{
namespace
{

struct LinkCase
{
    const char* name;
    std::optional<juce::String> address;   // none: the page passes no argument
    const char* opened;                    // what reaches the opener; "" when nothing opens
};

// GoogleTest finds this through the namespace of LinkCase and prints the case's name; without it,
// a failure would show the struct's raw bytes.
void PrintTo (const LinkCase& c, std::ostream* os) { *os << c.name; }

class LinkNatives : public ::testing::TestWithParam<LinkCase> {};

// The answer tells the page whether the address was opened, so it must agree with what reached the
// launcher.
TEST_P (LinkNatives, OnlyPlainWebAddressesOpenAsOneArgumentWithoutAShell)
{
    const auto& c = GetParam();
    MainComponentRig rig;
    juce::Array<juce::var> args;
    // Without an address the list stays empty, which is a different call from one that passes an
    // empty text.
    if (c.address)
        args.add (*c.address);

    const bool opens = *c.opened != 0;
    EXPECT_EQ (rig.answerOf ("openExternalUrl", args), juce::var (opens));
    if (! opens)
    {
        EXPECT_TRUE (rig.launcher.argvs.empty());
        return;
    }
    ASSERT_EQ (rig.launcher.argvs.size(), 1u);
    // The whole argument list is compared: the address must arrive as one element after the
    // program's name, trimmed but otherwise unchanged.
    EXPECT_EQ (rig.launcher.argvs[0], (juce::StringArray { "xdg-open", c.opened }));
}

INSTANTIATE_TEST_SUITE_P (Addresses, LinkNatives, ::testing::Values (
    LinkCase { "SecureUpperCaseTrimmed", juce::String ("  HTTPS://EXAMPLE.ORG/x  "), "HTTPS://EXAMPLE.ORG/x" },
    LinkCase { "PlainHttpWithQuery", juce::String ("http://example.org/a?b=1&c=%20#top"), "http://example.org/a?b=1&c=%20#top" },
    LinkCase { "Mail", juce::String ("mailto:someone@example.org"), "" },
    LinkCase { "LocalFile", juce::String ("file:///etc/passwd"), "" },
    LinkCase { "SchemeLater", juce::String ("javascript:alert('https://x')"), "" },
    LinkCase { "Empty", juce::String(), "" },
    LinkCase { "NoArgument", std::nullopt, "" },
    LinkCase { "CommandSubstitution", juce::String ("https://example.org/$(touch /tmp/owned)"), "" },
    LinkCase { "Backticks", juce::String ("https://example.org/`id`"), "" },
    LinkCase { "DoubleQuote", juce::String ("https://example.org/\"; id; \""), "" },
    LinkCase { "SingleQuote", juce::String ("https://example.org/'x'"), "" },
    LinkCase { "InnerSpace", juce::String ("https://example.org/a b"), "" },
    LinkCase { "Newline", juce::String ("https://example.org/a\nid"), "" },
    LinkCase { "Tab", juce::String ("https://example.org/a\tb"), "" }),
    [] (const auto& info) { return std::string (info.param.name); });

// The array holds an address that would open as plain text, so it is the type of the argument that
// refuses it.
TEST (LinkNativesArguments, ANonTextArgumentOpensNothing)
{
    MainComponentRig rig;
    for (const auto& value : { juce::var (42), juce::var (true), juce::var (juce::Array<juce::var> { "https://example.org" }) })
        EXPECT_EQ (rig.answerOf ("openExternalUrl", { value }), juce::var (false));
    // The launcher gathers the calls of all three values, so one check at the end covers them.
    EXPECT_TRUE (rig.launcher.argvs.empty());
}

} // namespace
} // namespace pelun::sulvo::test
