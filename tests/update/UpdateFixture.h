// A service against the scripted loopback server, with its own data folder.
#pragma once

#include "ScriptedServer.h"
#include "editor/EditorFixtures.h"
#include "support/MessagePump.h"
#include "support/ScopedFileSizeLimit.h"
#include "update/UpdateService.h"

#include <gtest/gtest.h>

#include <optional>

namespace pelun::test
{

// Gives each update test a scripted loopback server, a temporary data folder and helpers that tie
// a service to both. settings() builds its values anew from the same server and folder, so a
// service, the state file helper and a later service in one test agree on address and path.
// Replies and state files have to be in place before the service that reads them is created or
// asked. Check callbacks arrive through the message loop, which checkNow pumps while it waits.
inline constexpr const char* kVersionPath = "/v1/version";

using sulvo::test::ScopedFileSizeLimit;

/** Runs everything already posted to the message thread. */
inline void drainMessages()
{
    bool reached = false;
    // Posted behind whatever is already queued, so once the flag is set the earlier messages have
    // run. Tests use this to show that a callback did not come.
    juce::MessageManager::callAsync ([&reached] { reached = true; });
    sulvo::test::pumpMessagesUntil ([&] { return reached; });
}

class UpdateFixture : public ::testing::Test
{
protected:
    UpdateSettings settings (bool automatic = false) const
    {
        UpdateSettings s;
        s.apiBase = server.url();
        s.downloadPage = "https://dl.test/page";
        s.defaultDmgUrl = server.url ("/default.dmg");
        s.defaultPkgUrl = server.url ("/default.pkg");
        s.dataFolder = folder.root.getChildFile ("Pelun").getChildFile ("Sulvo");
        s.automaticChecks = automatic;
        s.plainHttpAllowed = true;   // the loopback server speaks plain http
        return s;
    }

    void answer (const std::string& body, ScriptedReply::Framing framing = ScriptedReply::Framing::fixed)
    {
        ScriptedReply reply;
        reply.body = body;
        reply.framing = framing;
        server.script (kVersionPath, reply);
    }

    juce::File stateFile() const { return settings().dataFolder.getChildFile ("update_state_v1.json"); }

    juce::File writeStateFile (const juce::String& text) const
    {
        const auto file = stateFile();
        // The two nested folders may not exist yet under the temporary root, and writing the text
        // does not create them.
        file.getParentDirectory().createDirectory();
        file.replaceWithText (text);
        return file;
    }

    /** Runs a check and waits for its callback. */
    static UpdateCheckResult checkNow (UpdateService& service)
    {
        // Empty means "not called back yet", which a failed result could not express. The lambda
        // refers to this local, so the function must not return before the callback has run.
        std::optional<UpdateCheckResult> got;
        service.checkForUpdatesNowAsync ([&got] (const UpdateCheckResult& r) { got = r; });
        sulvo::test::pumpMessagesUntil ([&] { return got.has_value(); });
        return *got;
    }

    juce::String unreachableText() const
    {
        // The text holds the host alone, without scheme or port, so it fits any loopback server
        // whatever its port.
        return "Could not reach 127.0.0.1. Check your internet or host firewall settings.";
    }

    ScriptedServer server;
    sulvo::test::TempFolder folder;
};

} // namespace pelun::test
