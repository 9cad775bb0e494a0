#include "FileOperators.h"

#include "CompositeOperators.h"
#include "Ex.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

bool isCurrentInput(const FileObject* file) { return file->data()->kind == FileData::CurrentInput; }

// Puts a read's operands back and leaves the operator on the execution
// stack, so that the next buffer continues the read before any token.
void suspendRead(Interpreter& in, NameObject* op, Operand<FileObject>& file, Operand<StringObject>& string) {
    in.operandStack.push(file.release());
    in.operandStack.push(string.release());
    in.executionStack.push(op);
    in.suspend = true;
}

// The value of every byte as a hexadecimal digit, -1 for the others.
struct HexDigits {
    signed char value[256];
    HexDigits() {
        for (int c = 0; c < 256; ++c)
            value[c] = static_cast<signed char>(c >= '0' && c <= '9'   ? c - '0'
                                                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                                       : -1);
    }
};
const HexDigits kHex;

// Reads the input's hexadecimal digits in pairs into `held` until it holds
// n bytes, skipping everything else; an odd digit at the end of the input
// waits in `high` (-1 for none). Images come as megabytes of these, so the
// buffer is read in place, two digits at a time where they stand together.
void readHexDigits(Parser& parser, size_t n, std::string& held, int& high) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(parser.cursor());
    const unsigned char* end = reinterpret_cast<const unsigned char*>(parser.limit());
    size_t have = held.size();
    if (have >= n || p >= end) return;
    held.resize(n);
    char* out = &held[0] + have;
    char* const outEnd = &held[0] + n;
    while (out < outEnd && p < end) {
        if (high < 0 && end - p >= 2) {
            int a = kHex.value[p[0]], b = kHex.value[p[1]];
            if ((a | b) >= 0) {
                *out++ = static_cast<char>(a << 4 | b);
                p += 2;
                continue;
            }
        }
        int v = kHex.value[*p++];
        if (v < 0) continue;
        if (high < 0) {
            high = v;
        } else {
            *out++ = static_cast<char>(high << 4 | v);
            high = -1;
        }
    }
    held.resize(static_cast<size_t>(out - &held[0]));
    parser.skipTo(reinterpret_cast<const char*>(p));
}

// A completed read: the new string, then whether input remains.
void pushReadResult(Interpreter& in, std::string bytes) {
    in.operandStack.push(newStringObject(in.spaces, std::move(bytes)));
    in.operandStack.push(new BooleanObject(!in.parser->atEnd()));
}

// A completed readstring or readhexstring: as PostScript, the bytes are read
// into the operand string (a getinterval of another string fills that
// one), and the new string holds them too. A literal kept encoded has no
// bytes of its own to fill.
void pushReadResult(Interpreter& in, StringObject* operand, std::string bytes) {
    if (!bytes.empty() && operand->data()->decodeFilters.empty()) std::memcpy(operand->writable(), bytes.data(), std::min(bytes.size(), operand->size()));
    in.operandStack.push(newStringObject(in.spaces, std::move(bytes)));
    in.operandStack.push(new BooleanObject(!in.parser->atEnd()));
}

}  // namespace

void CurrentfileOperator::execute(Interpreter& in) {
    in.operandStack.push(new FileObject(in.spaces.current, new FileData()));
    Parser& parser = *in.parser;
    if (!parser.atEnd()) {
        char c = parser.peekChar();
        if (c == '\n' || c == '\r' || c == ' ' || c == '\t' || c == '\f') parser.skipChar();
    }
}

void ReadOperator::execute(Interpreter& in) {
    Operand<FileObject> file(static_cast<FileObject*>(in.operandStack.popTyped(ps_file, "read operator")));
    if (!isCurrentInput(file.get())) throw Ex("FileObject.cpp", 83, "Read not supported on this file type");
    if (in.parser->atEnd())
        throw Ex("FileObject.cpp", 76, "Progam attempting to read char when insufficient current file is loaded");
    unsigned char c = static_cast<unsigned char>(in.parser->nextChar());
    if (c == 0) {
        in.operandStack.push(new BooleanObject(false));
        return;
    }
    in.operandStack.push(new IntegerObject(c));
    in.operandStack.push(new BooleanObject(true));
}

void ReadstringOperator::execute(Interpreter& in) {
    Operand<StringObject> string(static_cast<StringObject*>(in.operandStack.popTyped(ps_string, "readstring")));
    Operand<FileObject> file(static_cast<FileObject*>(in.operandStack.popTyped(ps_file, "readstring")));
    FileData* data = file->data();
    if (data->kind == FileData::Filter) {
        // A filter hands over its whole base string, still encoded, with the
        // names of the filters that decode it.
        StringObject* result = newStringObject(in.spaces, std::string());
        in.operandStack.push(result);
        std::vector<std::string>& filters = result->data()->decodeFilters;
        PostscriptObject* base = file.get();
        while (base->type == ps_file && static_cast<FileObject*>(base)->data()->kind == FileData::Filter) {
            FileData* link = static_cast<FileObject*>(base)->data();
            if (link->filterName != "SubFileDecode") filters.push_back(link->filterName);
            base = link->source;
        }
        if (base->type != ps_string) throw Ex("FileOperators.cpp", 226, "Expected base object to be string");
        const StringData* baseData = static_cast<StringObject*>(base)->data();
        for (const std::string& filter : baseData->decodeFilters) filters.insert(filters.begin(), filter);
        std::string bytes = static_cast<StringObject*>(base)->text();
        bool append = string->refCount > 1 && !string->isInterval();
        chargeMemory(in, static_cast<int64_t>(bytes.size()) * (append ? 2 : 1));
        result->bodyBytes() += bytes;
        if (append) string->bodyBytes() += bytes;
        in.operandStack.push(new BooleanObject(true));
        return;
    }
    if (!isCurrentInput(file.get())) throw Ex("FileOperators.cpp", 146, "Only supports readstring from currentfile");
    // Every byte is kept, white space included: image samples are binary.
    size_t n = string->size();
    Parser& parser = *in.parser;
    while (held.size() < n) {
        if (parser.atEnd()) {
            suspendRead(in, this, file, string);
            return;
        }
        held += parser.nextChar();
    }
    std::string bytes;
    bytes.swap(held);
    pushReadResult(in, string.get(), std::move(bytes));
}

void ReadhexstringOperator::execute(Interpreter& in) {
    Operand<StringObject> string(static_cast<StringObject*>(in.operandStack.popTyped(ps_string, "readhexstring")));
    Operand<FileObject> file(static_cast<FileObject*>(in.operandStack.popTyped(ps_file, "readhexstring")));
    if (!isCurrentInput(file.get()))
        throw Ex("FileOperators.cpp", 340, "Only supports readhexstring from currentfile");
    size_t n = string->size();
    readHexDigits(*in.parser, n, held, pendingHigh);
    if (held.size() < n) {
        suspendRead(in, this, file, string);
        return;
    }
    std::string bytes;
    bytes.swap(held);
    pushReadResult(in, string.get(), std::move(bytes));
}

// A line that crosses buffers is collected whole; its line end (a line
// feed, a carriage return, or both) is consumed.
void ReadlineOperator::execute(Interpreter& in) {
    Operand<StringObject> string(static_cast<StringObject*>(in.operandStack.popTyped(ps_string, "readline")));
    Operand<FileObject> file(static_cast<FileObject*>(in.operandStack.popTyped(ps_file, "readline")));
    if (!isCurrentInput(file.get())) throw Ex("FileOperators.cpp", 264, "Only supports readline from currentfile");
    Parser& parser = *in.parser;
    for (;;) {
        if (parser.atEnd()) {
            suspendRead(in, this, file, string);
            return;
        }
        char c = parser.nextChar();
        if (c == '\n') break;
        if (c == '\r') {
            if (!parser.atEnd() && parser.peekChar() == '\n') parser.skipChar();
            break;
        }
        held += c;
    }
    std::string line;
    line.swap(held);
    // Held here once; any other count is another holder.
    if (string->refCount > 1 && !string->isInterval()) {
        chargeMemory(in, static_cast<int64_t>(line.size()));
        string->bodyBytes() += line;
    }
    pushReadResult(in, std::move(line));
}

void FilterOperator::execute(Interpreter& in) {
    Operand<NameObject> name(static_cast<NameObject*>(in.operandStack.popTyped(ps_name, "filter operator")));
    bool subFile = name->text == "SubFileDecode";
    Operand<StringObject> eodString(
        subFile ? static_cast<StringObject*>(in.operandStack.popTyped(ps_string, "SubFileDecode EODString param"))
                : nullptr);
    Operand<IntegerObject> eodCount(
        subFile ? static_cast<IntegerObject*>(in.operandStack.popTyped(ps_integer, "SubFileDecode EODCount param"))
                : nullptr);
    if (subFile && (eodString->size() != 0 || eodCount->value != 0))
        throw Ex("FileOperators.cpp", 101, "Unsupported SubFileDecode EOD params");
    Operand<PostscriptObject> source(in.operandStack.pop());
    if (source->type == ps_array) {
        // A procedure source runs first; its other operands follow it as
        // literals, so that they land above its result, and filter runs
        // again on them.
        in.executionStack.push(this);
        in.executionStack.push(name.release());
        if (subFile) {
            in.executionStack.push(eodString.release());
            in.executionStack.push(eodCount.release());
        }
        ArrayObject* procedure = static_cast<ArrayObject*>(source.get());
        procedure->executable = true;
        procedure->position = 0;
        in.executionStack.push(source.release());
    } else if (source->type == ps_string || source->type == ps_file) {
        in.operandStack.push(new FileObject(in.spaces.current, new FileData(source.get(), name->text)));
    } else {
        throw Ex("FileOperators.cpp", 124, "SubFileDecode expected string or proc param");
    }
}
