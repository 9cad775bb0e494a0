// The viewer windows' toolbar: 32 by 32 buttons with labels under them from
// three image lists (normal, hot, disabled), at most 20 buttons; and the
// custom buttons a site configures per printer, whose clicks go to a COM
// object named by a ProgID.
#pragma once

#include "TString.h"

#include <commctrl.h>

#include <vector>

class Toolbar {
public:
    static const int kMaxButtons = 20;

    Toolbar() = default;
    virtual ~Toolbar();
    Toolbar(const Toolbar&) = delete;
    Toolbar& operator=(const Toolbar&) = delete;

    HWND create(HWND parent);
    // False (and nothing added) once the table is full.
    bool addButton(const TBBUTTON& button);
    bool addResourceButton(int normalId, int hotId, int disabledId, int commandId, int labelId);
    bool addCheckButton(int normalId, int hotId, int disabledId, int commandId, int labelId, bool checked);
    void addStrings(int stringId);
    int addString(const TString& text);
    bool addImageButton(int imageIndex, const TString& text, int commandId);
    bool addFileImageButton(const TString& path, const TString& text, int commandId);
    // TBN_GETBUTTONINFO(A/W): the stored record of the asked index.
    BOOL getButtonInfo(NMHDR* notification);
    // The three lists into the control.
    void setImageLists();

    HWND window = nullptr;
    int buttonCount = 0;
    int buttonWidth = 32, buttonHeight = 32;
    TBBUTTON buttons[kMaxButtons] = {};
    HIMAGELIST normal = nullptr, hot = nullptr, disabled = nullptr;

private:
    bool addBitmapButton(int normalId, int hotId, int disabledId, int commandId, int labelId, BYTE style, BYTE state);
};

class CustomButtons {
public:
    virtual ~CustomButtons() = default;
    // extraButtons and extraButtonsImageIds split at ","; the number of names.
    int load();
    // Names with an image reference each, up to the toolbar's room: a
    // reference starting with a digit is an image index, any other a
    // bitmap file. Ids 63077 + i. The number added.
    int addToToolbar(Toolbar& toolbar);

    std::vector<TString> names;
    std::vector<TString> images;
};

// The decimal digits at the start of the text (0 when none).
long decimalPrefix(const TString& text);

// Hands a custom button's click to the extraButtonsComHandler object:
// "clicked" (button text, automation object). Failures are reported.
void clickCustomButton(HWND toolbar, int commandId);
