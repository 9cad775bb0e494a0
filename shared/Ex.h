// The one exception of the common library, the PDF library, the PostScript
// interpreter and the converter: where it was raised and why.
#pragma once

#include <exception>
#include <string>

class Ex : public std::exception {
public:
    Ex();
    // `file` is the caller's constant text (normally __FILE__); it is not copied.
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
