// Sends one message with a 20 MB PDF to the server on 127.0.0.1:PORT, RUNS
// times, and prints the best time of one send (reading the file, building
// the MIME text, the SMTP dialogue). bench/smtp_send_bench.py runs it under
// Wine beside Python's smtplib sending the same message to the same server.
//   mail_send_bench PORT PDF-PATH RUNS
#include "SmtpProtocol.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: mail_send_bench PORT PDF-PATH RUNS\n");
        return 2;
    }
    mail::EmailInfo info;
    info.codePage = CP_UTF8;
    info.smtpServer = std::string("127.0.0.1:") + argv[1];
    info.smtpFrom = "sender@example.test";
    info.smtpUser = "sender";
    info.smtpPassword = " pa ss ";
    info.toList = {"bench@example.test"};
    info.subject = "Rechnung f\xc3\xbcr M\xc3\xa4rz \xe2\x80\x93 1.234,56 \xe2\x82\xac";
    for (int i = 0; i < 20; ++i) info.body += "Gr\xc3\xbc\xc3\x9f\x65 aus K\xc3\xb6ln\r\n";
    info.pdfPath = toTString(argv[2]);
    info.attachmentName = TEXT("report.pdf");
    LARGE_INTEGER freq;
    QueryPerformanceFrequency(&freq);
    double best = -1;
    for (int i = 0, runs = std::atoi(argv[3]); i < runs; ++i) {
        LARGE_INTEGER a, b;
        QueryPerformanceCounter(&a);
        TString error;
        if (!mail::sendWithSmtp(info, &error)) {
            std::fprintf(stderr, "send failed: %s\n", fromTString(error.c_str()).c_str());
            return 1;
        }
        QueryPerformanceCounter(&b);
        double s = double(b.QuadPart - a.QuadPart) / double(freq.QuadPart);
        if (best < 0 || s < best) best = s;
    }
    std::printf("%.6f\n", best);
    return 0;
}
