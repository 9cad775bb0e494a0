// The options sheet's security page (document protection of new documents,
// or of the open document) and watermark page, with the text measuring
// that places the watermark.
#pragma once

#include "OptionsPages.h"

#include "Handles.h"

#include <windows.h>

#include <memory>

class AppPdf;

class SecurityPropPage : public OptionsPage {
public:
    SecurityPropPage();
    int save() override;
    // Set by the command that shows the page alone on the open document.
    bool documentMode = false;
    AppPdf* document = nullptr;

protected:
    BOOL onInitDialog() override;
    bool processMessage(UINT message, WPARAM wp, LPARAM lp, LRESULT& result) override;

private:
    struct Shown {
        bool protect = false, openPassword = false, permissionsPassword = false, bits128 = false;
    };
    SecuritySettings& record();
    PdfSecurityHandler* handler() const;
    bool ownerCheck();
    bool locked() const;
    void readControls();
    void updateControls();
    void showControls();
    // Asks for a new password; false when cancelled.
    bool askNew(UINT promptId, TString& entered);
    // Asks until the text equals the password; false when cancelled.
    bool confirm(UINT promptId, const TString& password);
    void passwordCheck(int checkId);
    void passwordButton(int checkId);
    int permissionsFromControls(int keyLength) const;
    SecuritySettings settings_;
    SecuritySettings loaded_;
    Shown shown_;
    TString openPassword_, permissionsPassword_;
    bool confirmOpen_ = false, confirmPermissions_ = false;
    bool signed_ = false;
};

// The post-print window's "Document Security": a sheet of the security page
// alone, in document mode on the open document; 1 when it ended with OK.
INT_PTR runDocumentSecurity(HWND owner);

// The watermark option's text, the content fragment the printer driver
// draws on each page, and what the page shows of it.
struct WatermarkFields {
    TString text;
    int fontSize = 35;
    int grey = 90;
    int style = 1;  // 0 fill, 1 stroke
};
// Whether every character of the text has a code in the fragment's
// encoding (the Windows ANSI encoding's characters).
bool watermarkTextDrawable(const TString& text);
// The fragment for a text of the measured width (in points); characters
// beyond U+00FF as their ANSI code in octal, undrawable ones left out.
TString makeWatermarkFragment(const WatermarkFields& f, double width);
// The style, grey and text read back from a fragment (the font size is kept).
void parseWatermarkFragment(const TString& fragment, WatermarkFields& f);
// The decimal number at the start of the text ("-", digits, "." digits).
double parseWideNumber(const TCHAR* text);

// Text widths with the system's font engine on a device context of its own
// (or one that is given).
class TextMeasure {
public:
    explicit TextMeasure(HDC dc) : dc_(dc) {}
    TextMeasure(const TextMeasure&) = delete;
    TextMeasure& operator=(const TextMeasure&) = delete;
    void setFont(const TCHAR* faceName, int pointSize);
    // The width in points; -1 without a device context.
    double textWidth(const TString& text);

private:
    HDC dc_;
    int scale_ = 1;  // the font's size over the size asked for
    // Declared before the selection, so that the font leaves the context first.
    ScopedGdiObj<HFONT> font_;
    std::unique_ptr<ScopedSelect> selected_;
};
double measureTextWidth(const TCHAR* faceName, int pointSize, const TString& text);

class TextWatermarkPropPage : public OptionsPage {
public:
    TextWatermarkPropPage();
    int save() override;
    static const TCHAR* const kFonts[7];

protected:
    BOOL onInitDialog() override;

private:
    WatermarkFields loaded_;
    int loadedFont_ = 0;
};
