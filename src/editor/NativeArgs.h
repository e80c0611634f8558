// Reads a native's arguments by position, with the conversions every native shares.
#pragma once

#include <juce_core/juce_core.h>

namespace pelun::sulvo
{

/** Module and track ids are short texts of the page's making ("poly-3", "t2"). A longer one names
    nothing and is never kept or echoed: at the door of a native it reads as an empty id. */
inline constexpr int kMaxIdBytes = 256;

/** Argument positions that hold a module or track id, as a bit mask: idAt (0) | idAt (1). */
constexpr unsigned idAt (int index) noexcept { return 1u << index; }

/** The page's argument list. An argument beyond its end is absent and reads as void: false, 0 or
    an empty text. Numbers become integers by truncation toward zero; texts become numbers by their
    leading number; huge and non-finite numbers are clamped first, so no conversion is undefined. */
class NativeArgs
{
public:
    explicit NativeArgs (const juce::Array<juce::var>& argsToRead) noexcept : args (argsToRead) {}

    int size() const noexcept { return args.size(); }

    /** True when the page passed at least index + 1 arguments (a null counts as passed). */
    bool has (int index) const noexcept { return index >= 0 && index < args.size(); }

    /** The argument itself, void when absent. */
    const juce::var& get (int index) const noexcept;

    bool getBool (int index) const;
    int getInt (int index) const;
    double getDouble (int index) const;
    float getFloat (int index) const;

    /** The framework's text form of the argument; empty when absent. */
    juce::String getText (int index) const;

    /** The arguments with every id at idPositions longer than kMaxIdBytes made empty. */
    static juce::Array<juce::var> withIdsBounded (const juce::Array<juce::var>& args, unsigned idPositions);

    static bool toBool (const juce::var& v);
    static int toInt (const juce::var& v);
    static double toDouble (const juce::var& v);
    static float toFloat (const juce::var& v);

private:
    const juce::Array<juce::var>& args;
};

/** An answer object with its keys in the order given: the page reads some answers' keys in order. */
inline juce::var makeObject (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    auto* o = new juce::DynamicObject();
    for (const auto& [key, value] : properties)
        o->setProperty (key, value);
    return juce::var (o);
}

} // namespace pelun::sulvo
