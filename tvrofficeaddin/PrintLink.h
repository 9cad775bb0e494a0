// The link marker: a tiny control placed at a hyperlink before printing,
// which draws the link-marker record into the print job.
#pragma once

#include "ControlBase.h"
#include "DispatchImpl.h"
#include "LinkMarkerRecord.h"
#include "TvrOfficeAddin.h"

// The link the next marker takes, set by the inserting code right before it
// creates the control. A marker created without one takes none.
void setPendingLink(const addin::LinkTarget& link);
void clearPendingLink();

// How markers deliver records: as text drawn on the page, or as a
// PostScript pass-through escape.
enum class LinkMarkerMode { undecided, text, escape };
LinkMarkerMode linkMarkerMode();
// Replaces the mode (undecided: decide again); for tests.
void setLinkMarkerMode(LinkMarkerMode mode);

class CQuiremillPrintLink : public DispatchImpl<IQuiremillPrintLink, &IID_IQuiremillPrintLink>, public ControlBase {
public:
    CQuiremillPrintLink();

    void* findInterface(REFIID iid);

    STDMETHODIMP get_width(float* value) override;
    STDMETHODIMP put_width(float value) override;

    HRESULT onDraw(HDC dc, const RECT& bounds) override;

    // IUnknown is the ComObject's; both bases route there.
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override = 0;
    STDMETHODIMP_(ULONG) AddRef() override = 0;
    STDMETHODIMP_(ULONG) Release() override = 0;

    long instance() const { return instance_; }
    const addin::LinkTarget& link() const { return link_; }

    static HRESULT create(IUnknown* outer, REFIID iid, void** out);

private:
    long instance_;
    addin::LinkTarget link_;
};
