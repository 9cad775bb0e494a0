// The one exception of the common library, the PDF library, the PostScript
// interpreter and the converter: where it was raised and why.
//
// The file name and line number in a message are that message's stable code,
// not a source position: they are part of the text users and support see
// ("[PageDict.cpp:40] ..."), so they stay as given when code moves, and many
// do not match the source by design. Give new messages a code of their own
// and never renumber existing ones.
#pragma once

#include <exception>
#include <string>

class Ex : public std::exception {
public:
    Ex();
    // `file` is the message code's constant text; it is not copied.
    Ex(const char* file, int line, std::string message);
    Ex(const Ex&) = default;
    Ex& operator=(const Ex&) = default;

    // "[%s:%d] %s" with the file's name after its last '\' or '/', then a
    // line feed unless the message already ends with one.
    const char* message() const;
    const char* what() const noexcept override { return message(); }

    const char* file() const { return file_; }
    int line() const { return line_; }
    const std::string& text() const { return msg_; }

private:
    const char* file_;
    int line_;
    std::string msg_;
    mutable std::string full_;
};

// The file name after the last path separator, or the whole text.
const char* baseFileName(const char* path);
