# JUCE 7.0.5's VST3 and LV2 wrappers, made safe for the audio thread. Every plug-in of the project
# (ours and the test fixtures) compiles the patched copy:
# - VST3: the channel mapping of each bus was copied, with its vector, for every bus of every block
#   (an operator new and a delete per block). It is taken by reference.
# - VST3: a block longer than the prepared maximum was copied into scratch channels that hold only
#   that maximum, corrupting the heap. Such a block now runs as pieces that fit.
# - LV2: the audio buffer was resized to each block's length, reallocating whenever a block was
#   longer than the one before. It keeps its prepared length, and a longer block runs in pieces.
include (SulvoJucePatch)

sulvo_patch_juce_module (juce_audio_plugin_client
    ADOPT juce_audio_processors/format_types/juce_VST3Common.h AS VST3/juce_VST3Common.h

    FILE VST3/juce_VST3Common.h
    REPLACE [=[            const auto mapping = map[busIndex];]=]
    WITH    [=[            const auto& mapping = map[busIndex];]=]

    FILE VST3/juce_VST3_Wrapper.cpp
    REPLACE [=[#include <juce_audio_processors/format_types/juce_VST3Common.h>]=]
    WITH    [=[#include "juce_VST3Common.h"]=]

    REPLACE [=[
            if      (processSetup.symbolicSampleSize == Vst::kSample32) processAudio<float>  (data);
            else if (processSetup.symbolicSampleSize == Vst::kSample64) processAudio<double> (data);]=]
    WITH    [=[
            if      (processSetup.symbolicSampleSize == Vst::kSample32) processAudioInPieces<float>  (data);
            else if (processSetup.symbolicSampleSize == Vst::kSample64) processAudioInPieces<double> (data);]=]

    REPLACE [=[
    //==============================================================================
    template <typename FloatType>
    void processAudio (Vst::ProcessData& data)
    {]=]
    WITH    [=[
    //==============================================================================
    // The host's channel pointers of one piece of a long block, moved on to the piece's start, in
    // storage made with the component: cutting a block into pieces allocates nothing.
    struct PieceBuses
    {
        static constexpr int32 maxBuses = 16, maxChannels = 128;

        static bool fits (const Vst::ProcessData& data) noexcept
        {
            int32 total = 0;
            const auto count = [&total] (const Vst::AudioBusBuffers* buses, int32 num)
            {
                if (num < 0 || num > maxBuses || (num > 0 && buses == nullptr))
                    return false;

                for (int32 i = 0; i < num; ++i)
                {
                    if (buses[i].numChannels < 0 || buses[i].numChannels > maxChannels - total)
                        return false;

                    total += buses[i].numChannels;
                }

                return true;
            };

            return count (data.inputs, data.numInputs) && count (data.outputs, data.numOutputs);
        }

        template <typename FloatType>
        void slice (Vst::ProcessData& whole, Vst::ProcessData& piece, int start, int length) noexcept
        {
            int32 next = 0;
            auto** storage = channelStorage (detail::Tag<FloatType>{});

            const auto sliceBuses = [&] (Vst::AudioBusBuffers* from, int32 num, Vst::AudioBusBuffers* to)
            {
                for (int32 i = 0; i < num; ++i)
                {
                    to[i] = from[i];
                    auto** source = getAudioBusPointer (detail::Tag<FloatType>{}, from[i]);

                    if (source == nullptr)
                        continue;

                    auto** moved = storage + next;

                    for (int32 c = 0; c < from[i].numChannels; ++c)
                        moved[c] = source[c] != nullptr ? source[c] + start : nullptr;

                    getAudioBusPointer (detail::Tag<FloatType>{}, to[i]) = moved;
                    next += from[i].numChannels;
                }
            };

            piece = whole;
            piece.numSamples = length;
            sliceBuses (whole.inputs, whole.numInputs, inputs);
            sliceBuses (whole.outputs, whole.numOutputs, outputs);
            piece.inputs  = whole.numInputs  > 0 ? inputs  : whole.inputs;
            piece.outputs = whole.numOutputs > 0 ? outputs : whole.outputs;
        }

    private:
        float**  channelStorage (detail::Tag<float>)  noexcept { return channels32; }
        double** channelStorage (detail::Tag<double>) noexcept { return channels64; }

        Vst::AudioBusBuffers inputs[maxBuses] {}, outputs[maxBuses] {};
        float* channels32[maxChannels] {};
        double* channels64[maxChannels] {};
    };

    template <typename FloatType>
    static void clearHostOutputs (Vst::ProcessData& data) noexcept
    {
        if (data.outputs == nullptr || data.numSamples <= 0)
            return;

        for (int32 i = 0; i < data.numOutputs; ++i)
            if (auto** channels = getAudioBusPointer (detail::Tag<FloatType>{}, data.outputs[i]))
                for (int32 c = 0; c < data.outputs[i].numChannels; ++c)
                    if (channels[c] != nullptr)
                        FloatVectorOperations::clear (channels[c], (size_t) data.numSamples);
    }

    // A host may send a block longer than the maximum it prepared, although VST3 forbids it. The
    // scratch channels hold only that maximum, so such a block runs as consecutive pieces that
    // fit, each with its share of the MIDI and the play position moved on to its start. A block
    // whose buses would not fit the piece storage is silent.
    template <typename FloatType>
    void processAudioInPieces (Vst::ProcessData& data)
    {
        if (data.numSamples <= preparedPieceLength)
        {
            processAudio<FloatType> (data);
            return;
        }

        if (! PieceBuses::fits (data))
        {
            clearHostOutputs<FloatType> (data);
            midiBuffer.clear();
            return;
        }

        const auto wholeContext = processContext;
        blockMidiIn.clear();
        blockMidiIn.addEvents (midiBuffer, 0, -1, 0);
        blockMidiOut.clear();
        Vst::ProcessData piece {};

        for (int start = 0; start < (int) data.numSamples; start += preparedPieceLength)
        {
            const auto length = jmin (preparedPieceLength, (int) data.numSamples - start);
            pieceBuses.slice<FloatType> (data, piece, start, length);
            midiBuffer.clear();
            midiBuffer.addEvents (blockMidiIn, start, length, -start);
            movePlayPosition (wholeContext, start);
            processAudio<FloatType> (piece);
            blockMidiOut.addEvents (midiBuffer, 0, length, start);
        }

        midiBuffer.clear();
        midiBuffer.addEvents (blockMidiOut, 0, -1, 0);
        processContext = wholeContext;
    }

    void movePlayPosition (const Vst::ProcessContext& whole, int offset) noexcept
    {
        processContext = whole;

        if ((whole.state & Vst::ProcessContext::kPlaying) == 0)
            return;

        processContext.projectTimeSamples += offset;
        processContext.continousTimeSamples += offset;

        if ((whole.state & Vst::ProcessContext::kProjectTimeMusicValid) != 0
            && (whole.state & Vst::ProcessContext::kTempoValid) != 0 && whole.sampleRate > 0.0)
            processContext.projectTimeMusic += (double) offset / whole.sampleRate * whole.tempo / 60.0;
    }

    template <typename FloatType>
    void processAudio (Vst::ProcessData& data)
    {]=]

    REPLACE [=[
        bufferMapper.updateFromProcessor (p);
        bufferMapper.prepare (bufferSize);
    }]=]
    WITH    [=[
        bufferMapper.updateFromProcessor (p);
        bufferMapper.prepare (bufferSize);

        // The scratch channels hold bufferSize samples; longer blocks run in pieces of this length.
        preparedPieceLength = jmax (1, bufferSize);
        blockMidiIn.ensureSize (pieceMidiReserve);
        blockMidiOut.ensureSize (pieceMidiReserve);
    }]=]

    REPLACE [=[
    MidiBuffer midiBuffer;
    ClientBufferMapper bufferMapper;
]=]
    WITH    [=[
    MidiBuffer midiBuffer;
    ClientBufferMapper bufferMapper;

    // Bytes: about 1800 three-byte events, so a long block's MIDI never grows these on the audio thread.
    static constexpr size_t pieceMidiReserve = 16384;
    int preparedPieceLength = 1;
    PieceBuses pieceBuses;
    MidiBuffer blockMidiIn, blockMidiOut;
]=]

    FILE LV2/juce_LV2_Client.cpp
    REPLACE [=[
        audio.setSize (audio.getNumChannels(), static_cast<int> (numSteps), true, false, true);
]=]
    WITH    [=[
]=]

    REPLACE [=[
        processor->setNonRealtime (ports.isFreeWheeling());

        for (auto i = 0, end = processor->getTotalNumInputChannels(); i < end; ++i)
            audio.copyFrom (i, 0, ports.getBufferForAudioInput (i), audio.getNumSamples());

        jassert (countNaNs (audio) == 0);

        {
            const ScopedLock lock { processor->getCallbackLock() };

            if (processor->isSuspended())
            {
                for (auto i = 0, end = processor->getTotalNumOutputChannels(); i < end; ++i)
                {
                    const auto ptr = ports.getBufferForAudioOutput (i);
                    std::fill (ptr, ptr + numSteps, 0.0f);
                }
            }
            else
            {
                const auto isEnabled = ports.isEnabled();

                if (auto* param = processor->getBypassParameter())
                {
                    param->setValueNotifyingHost (isEnabled ? 0.0f : 1.0f);
                    processor->processBlock (audio, midi);
                }
                else if (isEnabled)
                {
                    processor->processBlock (audio, midi);
                }
                else
                {
                    processor->processBlockBypassed (audio, midi);
                }
            }
        }

        for (auto i = 0, end = processor->getTotalNumOutputChannels(); i < end; ++i)
        {
            const auto src = audio.getReadPointer (i);
            const auto dst = ports.getBufferForAudioOutput (i);

            if (dst != nullptr)
                std::copy (src, src + numSteps, dst);
        }
]=]
    WITH    [=[
        processor->setNonRealtime (ports.isFreeWheeling());
        processInPieces (static_cast<int> (numSteps));
]=]

    REPLACE [=[
    void deactivate() {}
]=]
    WITH    [=[
    void deactivate() {}

    // The audio buffer keeps the length it was prepared with, so no run reallocates it. A longer
    // block (LV2 hosts may send one) runs as consecutive pieces of that length, each with its
    // share of the MIDI; a plug-in prepared without a block length stays silent.
    void processInPieces (int numSteps)
    {
        const auto pieceLength = audio.getNumSamples();

        if (pieceLength <= 0)
        {
            midi.clear();

            for (auto i = 0, end = processor->getTotalNumOutputChannels(); i < end; ++i)
                if (const auto dst = ports.getBufferForAudioOutput (i))
                    std::fill (dst, dst + numSteps, 0.0f);

            return;
        }

        const auto inPieces = numSteps > pieceLength;

        if (inPieces)
        {
            blockMidiIn.clear();
            blockMidiIn.addEvents (midi, 0, -1, 0);
            blockMidiOut.clear();
        }

        for (int start = 0; start < numSteps; start += pieceLength)
        {
            const auto length = jmin (pieceLength, numSteps - start);

            if (inPieces)
            {
                midi.clear();
                midi.addEvents (blockMidiIn, start, length, -start);
            }

            AudioBuffer<float> piece (audio.getArrayOfWritePointers(), audio.getNumChannels(), length);

            for (auto i = 0, end = processor->getTotalNumInputChannels(); i < end; ++i)
            {
                if (const auto src = ports.getBufferForAudioInput (i))
                    piece.copyFrom (i, 0, src + start, length);
                else
                    piece.clear (i, 0, length);
            }

            jassert (countNaNs (piece) == 0);

            {
                const ScopedLock lock { processor->getCallbackLock() };

                if (processor->isSuspended())
                {
                    piece.clear();
                }
                else
                {
                    const auto isEnabled = ports.isEnabled();

                    if (auto* param = processor->getBypassParameter())
                    {
                        param->setValueNotifyingHost (isEnabled ? 0.0f : 1.0f);
                        processor->processBlock (piece, midi);
                    }
                    else if (isEnabled)
                    {
                        processor->processBlock (piece, midi);
                    }
                    else
                    {
                        processor->processBlockBypassed (piece, midi);
                    }
                }
            }

            for (auto i = 0, end = processor->getTotalNumOutputChannels(); i < end; ++i)
            {
                const auto src = piece.getReadPointer (i);

                if (const auto dst = ports.getBufferForAudioOutput (i))
                    std::copy (src, src + length, dst + start);
            }

            if (inPieces)
                blockMidiOut.addEvents (midi, 0, length, start);
        }

        if (inPieces)
        {
            midi.clear();
            midi.addEvents (blockMidiOut, 0, -1, 0);
        }
    }
]=]

    REPLACE [=[
        midi.ensureSize (8192);
        audio.setSize (numChannels, maxBlockSize);
]=]
    WITH    [=[
        midi.ensureSize (8192);
        blockMidiIn.ensureSize (16384);
        blockMidiOut.ensureSize (16384);
        audio.setSize (numChannels, jmax (0, maxBlockSize));
]=]

    REPLACE [=[
    MidiBuffer midi;
    AudioBuffer<float> audio;
]=]
    WITH    [=[
    MidiBuffer midi, blockMidiIn, blockMidiOut;
    AudioBuffer<float> audio;
]=])
