/*
 * Builds an exception's text on demand: message() rewrites the object's cached string on each
 * call, so a pointer from an earlier call on that object must not be kept.
 */
#include "Ex.h"

#include "Format.h"

#include <cstring>

Ex::Ex() : file_(""), line_(0) {}

Ex::Ex(const char* file, int line, std::string message)
    : file_(file ? file : ""), line_(line), msg_(std::move(message)) {}

const char* baseFileName(const char* path) {
    const char* base = path;
    for (const char* p = path; *p; ++p)
        if (*p == '\\' || *p == '/') base = p + 1;
    return base;
}

const char* Ex::message() const {
    full_ = "[";
    full_ += baseFileName(file_);
    full_ += ":" + std::to_string(line_) + "] " + msg_;
    if (full_.empty() || full_.back() != '\n') full_ += '\n';
    return full_.c_str();
}
