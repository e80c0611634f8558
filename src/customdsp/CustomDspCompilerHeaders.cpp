// The script compiler's header reader: "@name", "@subtitle", "@type" and "@param" comments.
#include "customdsp/CustomDspCompiler.h"

#include "customdsp/CustomDspCompilerParts.h"
#include "customdsp/ScriptText.h"

#include <algorithm>
#include <array>
#include <string>

namespace pelun::sulvo::customdsp
{
namespace
{
// Collects a script's display texts, program kind and knob settings from its "//" comment lines,
// with defaults for whatever is absent. The whole text is walked line by line, so a tag counts
// wherever its line stands, and a later tag overrides what an earlier one set. Names, subtitle and
// knobs are gathered in locals and moved to the result at the end, whereas the program kind is set
// as soon as its line is met.
constexpr std::size_t kMaxNameChars = 32;
constexpr std::size_t kMaxSubtitleChars = 52;
constexpr std::size_t kMaxLabelChars = 12;

// Any other word, an empty one included, means Fx, and the caller still marks the type as
// explicit.
ProgramKind kindFromTypeHeader (std::string_view rest)
{
    const auto t = toLowerAscii (rest);
    if (t == "synth" || t == "instrument" || t == "inst")
        return ProgramKind::Synth;
    if (t == "mod" || t == "cv" || t == "lfo")
        return ProgramKind::Mod;
    if (t == "midi" || t == "seq" || t == "arp")
        return ProgramKind::Midi;
    return ProgramKind::Fx;
}

std::array<ParamMeta, 8> defaultKnobs()
{
    return {{
        { "p1", "PARAM 1", 0.5f }, { "p2", "PARAM 2", 0.5f }, { "p3", "PARAM 3", 0.5f }, { "p4", "MIX", 0.72f },
        { "p5", "PARAM 5", 0.5f }, { "p6", "PARAM 6", 0.5f }, { "p7", "PARAM 7", 0.5f }, { "p8", "PARAM 8", 0.5f },
    }};
}

/** "@param" text after the knob id: a label, quoted or up to the first space, then a value. */
void readKnobHeader (std::string_view afterId, ParamMeta& knob)
{
    std::string_view label, valueText;
    const auto quote = afterId.empty() ? '\0' : afterId.front();
    if (quote == '"' || quote == '\'')
    {
        const auto close = afterId.find (quote, 1);
        // For "Cut off" 40% the closing quote is at index 8, so the label is the 7 characters from
        // index 1 and the value text is 40%.
        if (close != std::string_view::npos)
        {
            label = trimSpace (afterId.substr (1, close - 1));
            valueText = trimSpace (afterId.substr (close + 1));
        }
        else
        {
            valueText = afterId;
        }
    }
    else
    {
        const auto space = afterId.find (' ');
        // Without a space, find returns npos and substr takes the whole text as the label; the
        // value text stays empty and the default value survives.
        label = afterId.substr (0, space);
        if (space != std::string_view::npos)
            valueText = trimSpace (afterId.substr (space + 1));
    }

    if (! valueText.empty())
    {
        const bool percent = valueText.back() == '%';
        if (percent)
            valueText.remove_suffix (1);
        if (const auto read = readLeadingDecimal (valueText))
        {
            auto v = *read;
            // Both "40%" and "40" become 0.4, while "1" stays 1 because plain numbers up to 1.001
            // count as fractions. A percent sign always divides, so "1%" is 0.01.
            if (percent || v > 1.001)
                v *= 0.01;
            knob.defaultVal = static_cast<float> (std::clamp (v, 0.0, 1.0));
        }
    }
    if (! label.empty())
        knob.label = cutToChars (toUpperText (label), kMaxLabelChars);
}
} // namespace

void Compiler::parseMetadataHeaders()
{
    auto knobs = defaultKnobs();
    // At least four knobs are shown. A header for p6 raises the count to 6, and p5 then appears
    // with its defaults.
    std::size_t knobCount = 4;
    std::string name, subtitle;

    const std::string_view all = text;
    // The last line sets start to size + 1, which ends the loop; an empty text is visited once as
    // an empty line.
    for (std::size_t start = 0; start <= all.size();)
    {
        const auto eol = all.find ('\n', start);
        const auto end = eol == std::string_view::npos ? all.size() : eol;
        const auto line = trimSpace (all.substr (start, end - start));
        start = end + 1;

        if (! compiler::startsWith (line, "//"))
            continue;
        const auto rest = trimSpace (line.substr (2));
        if (compiler::startsWith (rest, "@name"))
        {
            name = cutToChars (trimSpace (rest.substr (5)), kMaxNameChars);
        }
        else if (compiler::startsWith (rest, "@subtitle"))
        {
            subtitle = cutToChars (trimSpace (rest.substr (9)), kMaxSubtitleChars);
        }
        else if (compiler::startsWith (rest, "@type"))
        {
            program.kind = kindFromTypeHeader (trimSpace (rest.substr (5)));
            typeExplicit = true;
        }
        else if (compiler::startsWith (rest, "@param"))
        {
            const auto r = trimSpace (rest.substr (6));
            if (r.size() < 2 || r[0] != 'p' || r[1] < '1' || r[1] > '8')
                continue;
            // The test above limits the digit to 1..8, so knob - 1 stays inside the eight-entry
            // array.
            const auto knob = static_cast<std::size_t> (r[1] - '0');
            knobCount = std::max (knobCount, knob);
            readKnobHeader (trimSpace (r.substr (2)), knobs[knob - 1]);
        }
    }

    result.name = name.empty() ? std::string ("Custom Module") : std::move (name);
    result.subtitle = subtitle.empty() ? std::string ("Compiled Native DSP") : std::move (subtitle);
    result.params.assign (knobs.begin(), knobs.begin() + static_cast<std::ptrdiff_t> (knobCount));
}

} // namespace pelun::sulvo::customdsp
