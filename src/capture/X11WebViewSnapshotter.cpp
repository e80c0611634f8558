// The web view's pixels read back from the X server, over the framework's own connection so that
// the window's last paints are on the server before the read. Compiled on its own: the X headers
// define macros (None, Status, Bool) that other files of the folder must not see.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "capture/WebViewSnapshotter.h"

#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <bit>

namespace pelun::sulvo
{
namespace
{
/** One channel of a pixel through its mask, as 8 bits. */
juce::uint8 channel (unsigned long pixel, unsigned long mask) noexcept
{
    if (mask == 0)
        return 0;
    const auto shift = std::countr_zero (mask);
    const auto maximum = mask >> shift;
    return (juce::uint8) (((pixel & mask) >> shift) * 255u / maximum);
}

/** The server's picture as an opaque ARGB image: a straight copy of each row for the usual 24-bit
    visual in 32-bit pixels, a per-pixel read through the masks for any other. */
juce::Image toImage (XImage& x)
{
    juce::Image out (juce::Image::ARGB, x.width, x.height, false);
    juce::Image::BitmapData pixels (out, juce::Image::BitmapData::writeOnly);
    const bool direct = x.bits_per_pixel == 32 && x.red_mask == 0xff0000 && x.green_mask == 0xff00
                     && x.blue_mask == 0xff && x.byte_order == (std::endian::native == std::endian::little ? LSBFirst : MSBFirst);
    for (int row = 0; row < x.height; ++row)
    {
        auto* line = reinterpret_cast<juce::uint32*> (pixels.getLinePointer (row));
        if (direct)
        {
            const auto* source = reinterpret_cast<const juce::uint32*> (x.data + (size_t) row * (size_t) x.bytes_per_line);
            for (int column = 0; column < x.width; ++column)
                line[column] = source[column] | 0xff000000u;
            continue;
        }
        for (int column = 0; column < x.width; ++column)
        {
            const auto p = XGetPixel (&x, column, row);
            line[column] = juce::PixelARGB (255, channel (p, x.red_mask), channel (p, x.green_mask), channel (p, x.blue_mask))
                               .getNativeARGB();
        }
    }
    return out;
}

class X11WebViewSnapshotter final : public WebViewSnapshotter
{
public:
    explicit X11WebViewSnapshotter (bool useSharedMemory) : sharedUsable (useSharedMemory) {}
    ~X11WebViewSnapshotter() override { releaseShared(); }

    std::optional<double> windowScale (juce::Component& view) override
    {
        if (view.getPeer() == nullptr)
            return std::nullopt;
        if (const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (view.getScreenBounds()))
            return display->scale;
        return view.getPeer()->getPlatformScaleFactor();
    }

    juce::Image snapshot (juce::Component& view, juce::Rectangle<float> area, bool afterScreenUpdates) override
    {
        auto* peer = view.getPeer();
        auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
        if (peer == nullptr || system == nullptr || system->getDisplay() == nullptr)
            return {};
        if (afterScreenUpdates)
            peer->performAnyPendingRepaintsNow();

        auto* display = system->getDisplay();
        const auto window = (::Window) (juce::pointer_sized_uint) peer->getNativeHandle();
        juce::XWindowSystemUtilities::ScopedXLock xLock;

        XWindowAttributes attributes {};
        if (XGetWindowAttributes (display, window, &attributes) == 0 || attributes.map_state != IsViewable)
            return {};

        // The view's area in the window's pixels, kept inside the window: the server refuses a
        // read that leaves it.
        const auto scale = (float) peer->getPlatformScaleFactor();
        const auto inWindow = (peer->getComponent().getLocalArea (&view, area) * scale).getSmallestIntegerContainer();
        const auto grab = inWindow.getIntersection ({ 0, 0, attributes.width, attributes.height });
        if (grab.isEmpty())
            return {};

        if (sharedUsable)
            if (auto* image = sharedImage (display, attributes, grab.getWidth(), grab.getHeight()))
            {
                if (XShmGetImage (display, window, image, grab.getX(), grab.getY(), AllPlanes))
                    return toImage (*image);
                // A server on another machine has no shared memory with us: read plainly from now on.
                sharedUsable = false;
                releaseShared();
            }

        auto* plain = XGetImage (display, window, grab.getX(), grab.getY(), (unsigned) grab.getWidth(),
                                 (unsigned) grab.getHeight(), AllPlanes, ZPixmap);
        if (plain == nullptr)
            return {};
        auto result = toImage (*plain);
        XDestroyImage (plain);
        return result;
    }

private:
    /** A shared-memory picture of w × h in the window's visual, made anew only when the size or
        visual changes (video frames reuse one). */
    XImage* sharedImage (::Display* display, const XWindowAttributes& attributes, int w, int h)
    {
        if (shared != nullptr && shared->width == w && shared->height == h && sharedVisual == attributes.visual
            && sharedDepth == attributes.depth)
            return shared;
        releaseShared();
        if (! XShmQueryExtension (display))
        {
            sharedUsable = false;
            return nullptr;
        }

        shared = XShmCreateImage (display, attributes.visual, (unsigned) attributes.depth, ZPixmap, nullptr, &segment,
                                  (unsigned) w, (unsigned) h);
        if (shared == nullptr)
            return nullptr;
        segment.shmid = ::shmget (IPC_PRIVATE, (size_t) shared->bytes_per_line * (size_t) shared->height, IPC_CREAT | 0600);
        if (segment.shmid < 0)
        {
            XDestroyImage (shared);
            shared = nullptr;
            return nullptr;
        }
        segment.shmaddr = shared->data = static_cast<char*> (::shmat (segment.shmid, nullptr, 0));
        segment.readOnly = False;
        const bool attached = segment.shmaddr != reinterpret_cast<char*> (-1) && XShmAttach (display, &segment);
        XSync (display, False);
        // Marked for removal at once: the segment goes when both sides have let go, also when this
        // process dies without cleaning up.
        ::shmctl (segment.shmid, IPC_RMID, nullptr);
        if (! attached)
        {
            if (segment.shmaddr != reinterpret_cast<char*> (-1))
                ::shmdt (segment.shmaddr);
            shared->data = nullptr;
            XDestroyImage (shared);
            shared = nullptr;
            return nullptr;
        }
        attachedDisplay = display;
        sharedVisual = attributes.visual;
        sharedDepth = attributes.depth;
        return shared;
    }

    void releaseShared()
    {
        if (shared == nullptr)
            return;
        // The framework's connection may already be gone at shutdown; the server then detached
        // the segment itself.
        if (auto* system = juce::XWindowSystem::getInstanceWithoutCreating(); system != nullptr && system->getDisplay() == attachedDisplay)
        {
            juce::XWindowSystemUtilities::ScopedXLock xLock;
            XShmDetach (attachedDisplay, &segment);
            XSync (attachedDisplay, False);
        }
        ::shmdt (segment.shmaddr);
        shared->data = nullptr;
        XDestroyImage (shared);
        shared = nullptr;
        attachedDisplay = nullptr;
    }

    XShmSegmentInfo segment {};
    XImage* shared = nullptr;
    ::Display* attachedDisplay = nullptr;
    Visual* sharedVisual = nullptr;
    int sharedDepth = 0;
    bool sharedUsable;
};
} // namespace

std::unique_ptr<WebViewSnapshotter> makeX11Snapshotter (bool useSharedMemory)
{
    return std::make_unique<X11WebViewSnapshotter> (useSharedMemory);
}

} // namespace pelun::sulvo
