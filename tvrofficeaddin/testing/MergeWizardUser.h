// The user of the viewer's mail merge windows, which the viewer shows in its
// own process while the add-in's calls into it wait: on a thread of its own,
// until stop(), it answers the wizard's first screen (test mode off, the
// rest as shown), types the e-mail settings on the second and starts the
// merge, notes the progress window and reads and closes the result window.
#pragma once

#include "Handles.h"

#include <windows.h>

#include <string>

class MergeWizardUser {
public:
    // What the user types on the e-mail settings screen (texts in the ANSI
    // code page); the route is SMTP.
    struct Settings {
        std::string subject, body, server, from, user, password;
    };
    explicit MergeWizardUser(const Settings& settings);
    ~MergeWizardUser();
    MergeWizardUser(const MergeWizardUser&) = delete;
    MergeWizardUser& operator=(const MergeWizardUser&) = delete;
    // Ends the thread; what it saw may be read after it.
    void stop();

    // What the user saw.
    std::string fieldShown;    // the recipient field the first screen chose
    bool testModeShown = false;
    std::string saveButton;    // the settings screen's button
    bool progressSeen = false;
    std::string result;        // the result window's text
    std::string seen;          // each window handled, a line each

    // The progress window of another process, or null.
    static HWND progressWindow();

private:
    static DWORD WINAPI run(LPVOID self);
    void loop();
    Settings settings_;
    ScopedHandle stop_;
    ScopedHandle thread_;
};
