/*
 * Runs one file dialog at a time: open() stores the caller's answer and shows the dialog, and
 * finish() passes it the choice. The stored answer is moved out before it is called, so a second
 * finish() finds nothing, and an answer that calls open() from there is not taken for one being
 * replaced. The chooser implementation tags each launch with a number that dismiss() moves on.
 */
#include "editor/FileDialogService.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace pelun::sulvo
{

void FileDialogService::open (FileDialogRequest request, FileDialogAnswer answer)
{
    if (auto previous = std::exchange (pending, nullptr))
    {
        dismiss();
        previous ({});
    }
    pending = std::move (answer);
    show (request);
}

void FileDialogService::finish (const juce::Array<juce::File>& chosen)
{
    if (auto answer = std::exchange (pending, nullptr))
        answer (chosen);
}

//==============================================================================================
JuceFileDialogService::JuceFileDialogService() : shownNumber (std::make_shared<int> (0)) {}

JuceFileDialogService::~JuceFileDialogService()
{
    dismiss();
}

void JuceFileDialogService::dismiss()
{
    // A chooser launched while the number was 0 captured 0; after this step its late callback
    // reads 1, sees the mismatch and drops the result.
    ++*shownNumber;
    chooser.reset();
}

void JuceFileDialogService::show (const FileDialogRequest& request)
{
    chooser = std::make_unique<juce::FileChooser> (request.title, request.start, request.filter);

    using Flags = juce::FileBrowserComponent::FileChooserFlags;
    int flags = Flags::canSelectFiles;
    switch (request.mode)
    {
        case FileDialogRequest::Mode::openOne:  flags |= Flags::openMode; break;
        case FileDialogRequest::Mode::openMany: flags |= Flags::openMode | Flags::canSelectMultipleItems; break;
        case FileDialogRequest::Mode::save:     flags |= Flags::saveMode | Flags::warnAboutOverwriting; break;
    }

    // The weak number outlives the service: a callback that arrives after it, or for a dismissed
    // chooser, finds no number or another one and does nothing.
    std::weak_ptr<int> number = shownNumber;
    chooser->launchAsync (flags, [this, number, mine = *shownNumber] (const juce::FileChooser& fc)
    {
        const auto current = number.lock();
        if (current != nullptr && *current == mine)
            finish (fc.getResults());
    });
}

} // namespace pelun::sulvo
