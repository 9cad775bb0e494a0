// The Office host stand-in: an application object of Word, Excel,
// PowerPoint or Outlook as the add-in reaches it through IDispatch, with the
// command bars the add-in builds, that loads add-ins the way the hosts do
// (the Addins keys, then the add-in life cycle) and keeps a transcript of
// every call. It answers; the add-in decides.
#pragma once

#include "testing/ScriptedObject.h"

#include <memory>
#include <string>
#include <vector>

enum class HostKind { word, excel, powerpoint, outlook };

const char* hostKeyName(HostKind kind);  // "Word", "Excel", "PowerPoint", "Outlook"

// One command-bar control as the host keeps it.
struct BarControl {
    ScopedComPtr<ScriptedObject> object;
    int type() const;
    std::string caption() const;
};

class OfficeHost {
public:
    explicit OfficeHost(HostKind kind);
    ~OfficeHost();
    OfficeHost(const OfficeHost&) = delete;
    OfficeHost& operator=(const OfficeHost&) = delete;

    HostKind kind() const { return kind_; }
    Transcript& transcript() { return transcript_; }
    ScriptedObject* application() const { return app_.get(); }

    // Loads every add-in the host's Addins keys (per-user, then machine)
    // name with LoadBehavior 3: OnConnection, then OnStartupComplete. The
    // number loaded; failures are in the transcript.
    int start();
    // OnBeginShutdown and OnDisconnection (0: host shutdown, 1: the user
    // unloaded the add-ins), then releases them. The bars stay, as a
    // host's do between runs.
    void stop(int removeMode = 0);

    // The bars and their controls, read without going through the add-in.
    std::vector<std::string> barNames() const;
    // The controls of a bar, or of a popup found by a path of captions.
    std::vector<BarControl> controls(const std::vector<std::string>& path) const;
    // A text picture of one bar: one line per control, "type caption",
    // indented by depth.
    std::string describeBar(const std::string& name) const;
    // Clicks the button found by its path of captions (the first element is
    // the bar); false when there is none.
    bool click(const std::vector<std::string>& path);
    // Word's DocumentChange event.
    void fireDocumentChange();
    // Empties the bars of the host, as a fresh profile has.
    void resetBars();

    // Makes PasteFace fail, as it does for a picture the host cannot take.
    void setPasteFaceFails(bool fails) { *pasteFails_ = fails; }

    // The host registered as a running automation object of its ProgID,
    // for drivers that attach to it (GetActiveObject); undone on destruction.
    bool registerRunning();

private:
    ScopedComPtr<ScriptedObject> makeBars();
    ScopedComPtr<ScriptedObject> makeBar(const std::string& name);
    ScopedComPtr<ScriptedObject> findControl(const std::vector<std::string>& path) const;

    HostKind kind_;
    Transcript transcript_;
    ScopedComPtr<ScriptedObject> app_;
    ScopedComPtr<ScriptedObject> bars_;
    std::vector<ScopedComPtr<IDispatch>> addins_;
    DWORD running_ = 0;
    std::shared_ptr<bool> pasteFails_ = std::make_shared<bool>(false);
};
