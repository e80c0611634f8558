// One manager's video recorder: the state shared by the manager, its queue's jobs and the frame
// requests on the message thread, so that whatever outlives the manager finds it stopped.
#pragma once

#include "capture/CaptureTypes.h"

#include <atomic>

namespace pelun::sulvo
{

class VideoSession
{
public:
    std::atomic<bool> active { false }, stopping { false };
};

} // namespace pelun::sulvo
