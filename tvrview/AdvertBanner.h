// The advert banner at the right end of the post-print window's toolbar: a
// static control that cycles through banner bitmaps every 17 seconds and
// opens VaultryUrl when clicked.
#pragma once

#include "Handles.h"
#include "TString.h"
#include "Window.h"

#include <vector>

class AdvertBanner : public Window {
public:
    struct Entry {
        int bitmapId;
        int overlayId;
        COLORREF from, to;
        TString text;
        int seconds;
    };

    AdvertBanner();
    ~AdvertBanner() override;

    // A child of the toolbar, showing the first entry (from a random index).
    bool createBanner(HWND toolbar, int buttonsRight);
    void showNext();
    // Places the banner at the toolbar's right edge, or hides it when the
    // buttons leave no room.
    void layout();

    std::vector<Entry> entries;
    unsigned counter = 0;
    int buttonsRight = 0;
    bool shown = false;
    int width = 0, height = 0;
    // The address a click opens (VaultryUrl or its default).
    TString clickAddress() const;

protected:
    bool processMessage(UINT message, WPARAM wp, LPARAM lp, LRESULT& result) override;

private:
    void paint(const DRAWITEMSTRUCT* item);
    ScopedGdiObj<HBITMAP> bitmap_, overlay_;
    SIZE bitmapSize_ = {}, overlaySize_ = {};
};

// Default for an empty VaultryUrl.
extern const TCHAR kDefaultVaultryUrl[];
