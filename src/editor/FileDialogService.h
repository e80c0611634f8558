// The open and save dialogs the natives ask the user through: one at a time, a new one replacing
// the one still open.
#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

namespace juce { class FileChooser; }

namespace pelun::sulvo
{

struct FileDialogRequest
{
    enum class Mode { openOne, openMany, save };
    Mode mode = Mode::openOne;
    juce::String title;
    juce::File start;        // folder, or folder/suggested name when saving
    juce::String filter;     // patterns such as "*.wav;*.aiff"
};

/** The chosen files; empty when the dialog was cancelled or replaced. */
using FileDialogAnswer = std::function<void (const juce::Array<juce::File>& chosen)>;

/** Keeps the one open dialog's caller. Implementations only show and dismiss dialogs. */
class FileDialogService
{
public:
    virtual ~FileDialogService() = default;

    /** Opens a dialog and answers once when it closes, on the message thread. A dialog still open
        is dismissed first and its caller answered as cancelled, so every caller hears exactly once. */
    void open (FileDialogRequest request, FileDialogAnswer answer);

    bool isOpen() const noexcept { return pending != nullptr; }

protected:
    /** Shows the dialog; when it closes, the implementation calls finish() with the choice. */
    virtual void show (const FileDialogRequest& request) = 0;

    /** Closes the shown dialog; finish() is not called for it. */
    virtual void dismiss() = 0;

    /** Answers the open dialog's caller; nothing when no dialog is open. */
    void finish (const juce::Array<juce::File>& chosen);

private:
    FileDialogAnswer pending;
};

/** The framework's asynchronous chooser. Destroying the service closes an open dialog without
    answering: its caller is gone with it. */
class JuceFileDialogService final : public FileDialogService
{
public:
    JuceFileDialogService();
    ~JuceFileDialogService() override;

private:
    void show (const FileDialogRequest& request) override;
    void dismiss() override;

    std::unique_ptr<juce::FileChooser> chooser;
    std::shared_ptr<int> shownNumber;   // callbacks of dismissed choosers carry an older number
};

} // namespace pelun::sulvo
