// Shared pieces of the page machinery's tests: a page to replay, the
// debugger output, and Ex checks.
#pragma once

#include "Ex.h"
#include "testing/DebugCapture.h"
#include "testing/PageDocs.h"
#include "testing/RecordingTarget.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

// A document with one replay target and its cache.
template <typename Target = RecordingTarget>
struct Replayer {
    TestDoc doc;
    PdfCache<Target> cache;
    Target target;

    explicit Replayer(std::string bytes) : doc(std::move(bytes)), cache(doc.get()), target(&cache) {}

    // The calls of one pass over page i.
    std::string run(int i = 0) {
        target.page = doc->pages[i];
        target.processPage(doc.page(i), false);
        return target.take();
    }
};

inline std::string replayContent(const std::string& content, const std::string& resources = "<< >>",
                                 const std::vector<std::string>& extra = {}) {
    Replayer<> r(contentDoc({content}, resources, extra));
    return r.run();
}

// Runs f, which must throw Ex with that text and line.
inline void expectEx(const std::function<void()>& f, const std::string& text, int line) {
    try {
        f();
        ADD_FAILURE() << "no Ex, expected \"" << text << "\"";
    } catch (const Ex& e) {
        EXPECT_EQ(e.text(), text);
        EXPECT_EQ(e.line(), line) << text;
    }
}
