// Word as its print road reaches it: the stand-in host's application with a
// fixture document active, its selection, its options and active printer,
// and a print command that prints the chosen pages for real through the
// stand-in driver (StandInPrint.h). Every call lands in the host's transcript.
#pragma once

#include "OfficeHost.h"
#include "StandInPrint.h"
#include "WordFixture.h"

#include <functional>
#include <memory>

class WordPrintHost {
public:
    WordPrintHost(OfficeHost& host, const WordFixture& fixture, WordDocumentStandIn::ControlMaker maker);

    WordDocumentStandIn& document() { return *document_; }
    ScriptedObject* documentObject() const;
    // What the last PrintOut printed (pages with their texts).
    const std::vector<PrintRequest>& printed() const { return printed_; }
    // The print command's result; false: PrintOut fails as a COM error.
    std::function<bool(const PrintRequest&)> printCommand;
    // Documents.Open fails from now on.
    void failOpen(bool fails) { *openFails_ = fails; }
    int opened() const { return *opened_; }

private:
    OfficeHost& host_;
    std::unique_ptr<WordDocumentStandIn> document_;
    ScopedComPtr<ScriptedObject> selection_;
    std::vector<PrintRequest> printed_;
    std::shared_ptr<bool> openFails_ = std::make_shared<bool>(false);
    std::shared_ptr<int> opened_ = std::make_shared<int>(0);
};
