/*
 * Posts an envelope by running the curl program and splits what it prints into the body and the
 * HTTP status.
 */
#include "SoapClient.h"

#include "OutsideTools.h"

#include <cstdio>
#include <cstdlib>

int curlPost(int port, const std::string& envelope, std::string* body, int* status) {
    static int counter = 0;
    std::string path = scratchDir() + "/envelope" + std::to_string(++counter) + ".xml";
    writeBytesTo(path, envelope);
    // The status code on a line of its own after the body.
    ToolRun run = runTool("curl -s -S --max-time 30 -H 'Content-Type: text/xml; charset=utf-8' -H 'SOAPAction: \"\"'"
                          " --data-binary @" + std::string(path) + " -w '\\n%{http_code}' http://127.0.0.1:" +
                          std::to_string(port) + "/");
    std::remove(path.c_str());
    std::string out = run.output;
    // Only the last line is the status: "<a/>\n200" gives the body "<a/>" and 200, while output
    // without a newline gives status 0 and is all taken as the body.
    size_t last = out.rfind('\n');
    if (status) *status = last == std::string::npos ? 0 : std::atoi(out.c_str() + last + 1);
    if (body) *body = last == std::string::npos ? out : out.substr(0, last);
    return run.status;
}
