// Screenshots and videos of the editor, as far as this build has them: nothing is captured yet,
// so every capture answers its failure and the master output is dropped.
#pragma once

namespace pelun::sulvo
{

class CaptureManager
{
public:
    /** Takes a master block for a running video. Audio thread: it keeps nothing while no video
        records, which is always here. */
    void pushStereoAudio (const float*, const float*, int) noexcept {}

    bool isVideoRecording() const noexcept { return false; }
    bool hasSavedWindowBounds() const noexcept { return false; }
};

} // namespace pelun::sulvo
