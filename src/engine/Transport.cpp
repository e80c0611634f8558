/*
 * Keeps the musical position, moved either by its own clock or by the host. setPlaying and
 * requestRestart don't move it themselves: they post requests, which startBlock collects in one
 * exchange and answers by going to beat 0. clock only notes how far a block advanced, and the next
 * startBlock applies it, so each block needs startBlock first and clock after. Within startBlock,
 * followHost comes last and can override the result.
 */
#include "engine/Transport.h"

#include <algorithm>
#include <cmath>

namespace pelun::sulvo
{

void Transport::setPlaying (bool shouldPlay)
{
    if (shouldPlay)
    {
        // Play while already playing posts no restart. The request goes out before the flag, so a
        // block that starts after the flag is set finds both.
        if (! context.playing.load())
            requestRestart();
        context.playing.store (true);
    }
    else if (context.playing.exchange (false))
    {
        requests.fetch_or (rewindRequest);
    }
}

void Transport::setBpm (double bpm)
{
    if (std::isfinite (bpm))
        context.bpm.store (std::clamp (bpm, 45.0, 165.0));
}

void Transport::requestRestart() noexcept
{
    requests.fetch_add (restartRequest);
}

void Transport::startBlock (juce::AudioPlayHead* hostPlayHead, double hostRate) noexcept
{
    // A request replaces whatever the clock advanced: the transport starts over at beat 0.
    if (const auto pending = requests.exchange (0); pending != 0)
    {
        playHead.samplePosition.store (0);
        playHead.beatPosition.store (0.0);
        if (const auto restarts = pending / restartRequest; restarts > 0)
            context.transportEpoch.fetch_add (restarts);
    }
    else if (advanceSamples > 0)
    {
        playHead.samplePosition.store (playHead.samplePosition.load() + advanceSamples);
        playHead.beatPosition.store (playHead.beatPosition.load() + advanceBeats);
    }

    if (clockRate > 0.0)
        playHead.sampleRate.store (clockRate);

    // Cleared after a request too, so the dropped advance can't turn up a block later.
    advanceSamples = 0;
    advanceBeats = 0.0;

    if (hostPlayHead != nullptr)
        followHost (*hostPlayHead, hostRate);

    context.blockStartBeat.store (playHead.beatPosition.load());
}

void Transport::followHost (juce::AudioPlayHead& host, double hostRate) noexcept
{
    const auto position = host.getPosition();
    if (! position.hasValue())
        return;

    // 35 becomes 45 and 280 becomes 240, while 320 is ignored.
    if (const auto bpm = position->getBpm(); bpm.hasValue() && *bpm >= 30.0 && *bpm <= 300.0)
        context.bpm.store (std::clamp (*bpm, 45.0, 240.0));

    if (! position->getIsPlaying())
    {
        // Only the host's stop clears playing: the page may start the transport while it is stopped.
        if (hostPlaying.exchange (false))
            context.playing.store (false);
        return;
    }

    // Reacts only to the host's change to playing, so a stop made on the page holds while the host
    // runs on.
    if (! hostPlaying.exchange (true))
        context.playing.store (true);

    const auto ppq = position->getPpqPosition();
    if (! ppq.hasValue())
        return;

    if (hostRate > 0.0)
        playHead.sampleRate.store (hostRate);

    // Host positions are untrusted: non-finite or negative ones read as 0.
    const auto beat = std::isfinite (*ppq) ? std::clamp (*ppq, 0.0, 1.0e12) : 0.0;
    playHead.beatPosition.store (beat);

    const auto samples = position->getTimeInSamples();
    playHead.samplePosition.store (samples.hasValue() && *samples > 0 ? (juce::int64) *samples : 0);
}

void Transport::clock (int numSamples, double sampleRate) noexcept
{
    if (! (sampleRate > 0.0) || numSamples <= 0)
        return;
    if (hosted && hostPlaying.load())
        return;

    clockRate = sampleRate;

    if (context.playing.load())
    {
        advanceSamples += numSamples;
        // 480 samples at 48000 Hz and tempo 120 add 0.01 * 120 / 60 = 0.02 beats.
        advanceBeats += numSamples / sampleRate * transportTempo (context) / 60.0;
    }
}

} // namespace pelun::sulvo
