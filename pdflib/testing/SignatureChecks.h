// What tools no one here wrote say of a signed file: poppler's pdfsig, and
// openssl's CMS verification over the bytes the /ByteRange names.
#pragma once

#include "testing/OutsideTools.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

// One signature of a file: its byte range, the DER SignedData (the
// placeholder's zeros after it left off) and the bytes it signs.
struct SignedPart {
    long range[4] = {0, 0, 0, 0};
    std::string der;
    std::string content;
};

inline int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The DER value's own length (tag, length octets and contents).
inline size_t derLength(const std::string& der) {
    if (der.size() < 2) return der.size();
    unsigned char first = (unsigned char)der[1];
    if (first < 0x80) return std::min(der.size(), size_t(2 + first));
    size_t octets = first & 0x7F, n = 0;
    for (size_t i = 0; i < octets && 2 + i < der.size(); ++i) n = n << 8 | (unsigned char)der[2 + i];
    return std::min(der.size(), 2 + octets + n);
}

// Every filled /ByteRange of the file, in file order.
inline std::vector<SignedPart> signedParts(const std::string& file) {
    std::vector<SignedPart> parts;
    size_t at = 0;
    while ((at = file.find("/ByteRange", at)) != std::string::npos) {
        at += 10;
        size_t open = file.find('[', at);
        if (open == std::string::npos) break;
        SignedPart p;
        const char* s = file.c_str() + open + 1;
        char* end = nullptr;
        bool ok = true;
        for (long& v : p.range) {
            v = std::strtol(s, &end, 10);
            if (end == s) ok = false;
            s = end;
        }
        if (!ok) continue;
        size_t from = size_t(p.range[1]) + 1, to = size_t(p.range[2]) - 1;
        if (p.range[1] <= 0 || to > file.size() || from > to) continue;
        for (size_t i = from; i + 1 < to; i += 2)
            p.der += char(hexDigit(file[i]) << 4 | hexDigit(file[i + 1]));
        p.der.resize(derLength(p.der));
        p.content = file.substr(size_t(p.range[0]), size_t(p.range[1])) +
                    file.substr(size_t(p.range[2]), size_t(p.range[3]));
        parts.push_back(p);
    }
    return parts;
}

// openssl's verdict on the signature and its signer's certificate, the
// certificate (PEM) being the trusted root.
inline ::testing::AssertionResult opensslVerifies(const SignedPart& part, const std::string& certPem) {
    static int counter = 0;
    std::string base = scratchDir() + "/verify" + std::to_string(++counter);
    writeBytesTo(base + ".der", part.der);
    writeBytesTo(base + ".bin", part.content);
    ToolRun run = runTool("openssl cms -verify -binary -inform DER -in '" + base + ".der' -content '" + base +
                          ".bin' -CAfile '" + certPem + "' -purpose any -out /dev/null");
    if (run.status == 0 && run.output.find("Verification successful") != std::string::npos)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "openssl cms -verify gave " << run.status << ":\n" << run.output;
}

// What pdfsig says of each signature of the file.
struct PdfsigSignature {
    bool valid = false;        // "Signature is Valid."
    bool wholeFile = false;    // "Total document signed"
    std::string signerName;    // "Signer Certificate Common Name: "
    std::string text;
};

inline std::vector<PdfsigSignature> pdfsigReport(const std::string& path, std::string* output,
                                                 const std::string& options = "") {
    ToolRun run = runTool("pdfsig -nocert " + options + " '" + path + "'");
    *output = run.output;
    std::vector<PdfsigSignature> found;
    size_t at = 0;
    while ((at = run.output.find("Signature #", at)) != std::string::npos) {
        size_t next = run.output.find("Signature #", at + 1);
        PdfsigSignature s;
        s.text = run.output.substr(at, next == std::string::npos ? std::string::npos : next - at);
        s.valid = s.text.find("Signature Validation: Signature is Valid.") != std::string::npos;
        s.wholeFile = s.text.find("Total document signed") != std::string::npos &&
                      s.text.find("Not total document signed") == std::string::npos;
        size_t name = s.text.find("Signer Certificate Common Name: ");
        if (name != std::string::npos) {
            name += 32;
            s.signerName = s.text.substr(name, s.text.find('\n', name) - name);
        }
        found.push_back(s);
        if (next == std::string::npos) break;
        at = next;
    }
    return found;
}
