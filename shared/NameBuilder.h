// How a printed job's output path is made from the printer's options and the
// document name. Portable: the Win32 side (SetFilename) supplies the options,
// the file system and the random numbers through NamingSource, so the same
// rules run in the wide (WCHAR) and the narrow (system code page) build.
#pragma once

#include <cstddef>
#include <type_traits>
#include <string>

namespace naming {

template <class Ch>
using Text = std::basic_string<Ch>;

// Digits, ASCII letters, ".$%`-@{}~!#()&_^" and blank; 192 to 255 only where
// characters are wider than a byte (the narrow build replaces every byte above 127).
template <class Ch>
bool isFilenameChar(Ch ch) {
    unsigned long c = static_cast<unsigned long>(static_cast<typename std::make_unsigned<Ch>::type>(ch));
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
    if (sizeof(Ch) > 1 && c >= 192 && c <= 255) return true;
    for (const char* p = ".$%`-@{}~!#()&_^ "; *p; ++p)
        if (c == static_cast<unsigned char>(*p)) return true;
    return false;
}

template <class Ch>
int hexDigit(Ch ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

// "+" is a blank, "%XX" the character of that hexadecimal code when it may
// stand in a file name (else "_"); "%%" keeps the first "%". A "%" without two
// hexadecimal digits after it is kept as it is.
template <class Ch>
Text<Ch> unescapeName(const Ch* text) {
    Text<Ch> out;
    if (!text) return out;
    for (const Ch* p = text; *p; ++p) {
        if (*p == '+') {
            out += static_cast<Ch>(' ');
        } else if (*p == '%' && p[1] && p[1] != '%' && p[2]) {
            int hi = hexDigit(p[1]), lo = hexDigit(p[2]);
            if (hi < 0 || lo < 0) {
                out += *p;
                continue;
            }
            Ch decoded = static_cast<Ch>(hi * 16 + lo);
            out += isFilenameChar(decoded) ? decoded : static_cast<Ch>('_');
            p += 2;
        } else {
            out += *p;
        }
    }
    return out;
}

template <class Ch>
bool isPathSeparator(Ch c) { return c == '\\' || c == '/'; }

// Cuts a path longer than 260 characters to at most 259: drive, directory
// (or a lone "\" when even drive, directory and extension leave no room), as
// much of the file name as fits, and the extension.
template <class Ch>
void shortenPath(Text<Ch>& path) {
    const std::size_t kMax = 259;
    if (path.size() <= 260) return;
    std::size_t pos = 0;
    Text<Ch> drive;
    if (path.size() >= 2 && path[1] == ':') {
        drive = path.substr(0, 2);
        pos = 2;
    }
    std::size_t lastSep = Text<Ch>::npos;
    for (std::size_t i = pos; i < path.size(); ++i)
        if (isPathSeparator(path[i])) lastSep = i;
    Text<Ch> dir = lastSep == Text<Ch>::npos ? Text<Ch>() : path.substr(pos, lastSep + 1 - pos);
    Text<Ch> file = lastSep == Text<Ch>::npos ? path.substr(pos) : path.substr(lastSep + 1);
    Text<Ch> ext;
    std::size_t dot = file.rfind(static_cast<Ch>('.'));
    if (dot != Text<Ch>::npos) {
        ext = file.substr(dot);
        file.erase(dot);
    }
    Text<Ch> out = drive;
    if (drive.size() + dir.size() + ext.size() < 258)
        out += dir;
    else
        out += static_cast<Ch>('\\');
    std::size_t used = out.size() + ext.size();
    if (used < kMax) out += file.substr(0, kMax - used);
    out += ext;
    if (out.size() > kMax) out.erase(kMax);  // an extension too long for any room
    path = out;
}

template <class Ch>
Text<Ch> fromAscii(const char* s) {
    Text<Ch> out;
    while (*s) out += static_cast<Ch>(static_cast<unsigned char>(*s++));
    return out;
}

// Leading decimal number of an option text, the way the option store reads it.
template <class Ch>
long leadingNumber(const Text<Ch>& t) {
    std::size_t i = 0;
    bool neg = false;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) neg = t[i++] == '-';
    long v = 0;
    for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) {
        v = v * 10 + (t[i] - '0');
        if (v > 0x7fffffffL) v = 0x7fffffffL;
    }
    return neg ? -v : v;
}

// What the naming needs from its surroundings.
template <class Ch>
class NamingSource {
public:
    virtual ~NamingSource() = default;
    // The printer option `name`; false when absent.
    virtual bool option(const char* name, Text<Ch>& value) const = 0;
    virtual bool fileExists(const Text<Ch>& path) const = 0;
    // The first line of a text file (at most 520 bytes, from the system code
    // page); false when the file cannot be opened.
    virtual bool readFirstLine(const Text<Ch>& path, Text<Ch>& line) const = 0;
    // The folder a new printer key gets as its save folder.
    virtual Text<Ch> appDataFolder() const = 0;
    virtual void seedRandom() = 0;
    virtual unsigned nextRandom() = 0;
};

template <class Ch>
class NameBuilder {
public:
    using String = Text<Ch>;
    static const std::size_t kSaveDirLen = 520;
    static const std::size_t kSaveFilenameLen = 520;
    static const std::size_t kExtensionLen = 20;

    explicit NameBuilder(NamingSource<Ch>& source) : src_(source) {}

    // The free output path for `docName` into `out` (at most length - 1
    // characters). False when a taken name has no extension to replace.
    bool setOutputFilename(const Ch* docName, String& out, std::size_t length) {
        int action = static_cast<int>(intOption("SaveFilenameAction", 0));
        makeFilename(docName, out, length, action);
        src_.seedRandom();
        // A name cut to the length can come out the same each time: the
        // number of tries is bounded so that naming cannot hang.
        for (int tries = 0; !out.empty() && src_.fileExists(out); ++tries) {
            std::size_t dot = extensionDot(out);
            if (dot == String::npos || tries >= 1000) return false;
            String tail = fromAscii<Ch>(("." + std::to_string(src_.nextRandom()) + ".pdf").c_str());
            out.erase(dot);
            out += tail;
            if (length > 0 && out.size() > length - 1) out.erase(length - 1);
        }
        return true;
    }

    bool makeFilename(const Ch* docName, String& out, std::size_t length, int action) {
        trim_ = static_cast<Ch>(intOption("TrimNameChar", 45));
        String ext;
        extension_ = src_.option("DefaultExtension", ext) && ext.size() < kExtensionLen ? ext
                                                                                          : fromAscii<Ch>(".pdf");
        String dir;
        src_.option("DefaultSaveDir", dir);
        if (dir.size() >= kSaveDirLen) dir.erase(kSaveDirLen - 1);
        saveDir_ = dir;
        saveFilename_ = getDefaultSaveFilename();

        String directory;
        bool named = true;
        switch (action) {
        case 0:
        case 2:
        case 3:
            directory = getSaveDir(length);
            out = directory;
            if (docName) nameFromDocName(docName, out, length > out.size() ? length - out.size() : 0);
            break;
        case 1:
            directory = getSaveDir(length > saveFilename_.size() ? length - saveFilename_.size() : 0);
            out = directory + saveFilename_;
            break;
        case 4: {
            // Without a save folder the name would land in the spooler's
            // current folder: use the folder a new printer key gets.
            if (saveDir_.empty()) saveDir_ = src_.appDataFolder();
            std::size_t room = 10 + extension_.size();
            directory = getSaveDir(length > room ? length - room : 0);
            for (int i = 0; i < 11; ++i) {
                out = directory + fromAscii<Ch>(std::to_string(src_.nextRandom()).c_str()) + extension_;
                if (!src_.fileExists(out)) break;
            }
            break;
        }
        default:
            named = false;
            break;
        }
        if (named) {
            // Only the name is decoded: the configured folder stays as it is
            // ("C:\a+b\" is a real folder).
            std::size_t keep = directory.size() <= out.size() ? directory.size() : out.size();
            out = out.substr(0, keep) + unescapeName(out.c_str() + keep);
        }
        if (length > 0 && out.size() > length - 1) out.erase(length - 1);
        shortenPath(out);
        return true;
    }

    String getSaveDir(std::size_t length) const {
        String dir = saveDir_;
        if (dir.empty()) return dir;
        if (length == 0 || dir.size() >= length - 1) dir = fromAscii<Ch>("C:\\");
        if (!isPathSeparator(dir.back())) dir += static_cast<Ch>('\\');
        return dir;
    }

    // Appends the name made from the document name (within `remaining`
    // characters with the terminator) to `out`.
    void nameFromDocName(const Ch* docName, String& out, std::size_t remaining) const {
        const Ch* start = docName;
        for (const Ch* p = docName; *p; ++p)
            if (*p == trim_) {
                start = p + 1;
                while (*start == ' ') ++start;
                break;
            }
        String rest(start);
        long room = static_cast<long>(remaining) - static_cast<long>(extension_.size());
        String name;
        if (static_cast<long>(rest.size()) < room)
            name = rest;
        else if (room > 1)
            name = rest.substr(0, static_cast<std::size_t>(room - 1));
        std::size_t len = name.size();
        for (std::size_t i = len; i-- > 1;)
            if (name[i] == '.') {
                if (len - i - 1 <= 3) name.erase(i);
                break;
            }
        name += extension_;
        for (std::size_t i = 0; i < len && i < name.size(); ++i)
            if (!isFilenameChar(name[i])) name[i] = static_cast<Ch>('_');
        out += name;
    }

    // `DefaultSaveFilename`; "@path" names a text file whose first line is the name.
    String getDefaultSaveFilename() const {
        String value;
        src_.option("DefaultSaveFilename", value);
        if (value.size() >= kSaveFilenameLen) value.erase(kSaveFilenameLen - 1);
        if (value.empty() || value[0] != '@') return value;
        String line;
        if (!src_.readFirstLine(value.substr(1), line)) return value;
        while (!line.empty() && (line.back() == '\t' || line.back() == '\n' || line.back() == '\r' ||
                                 line.back() == ' '))
            line.pop_back();
        return line;
    }

    Ch trimChar() const { return trim_; }
    const String& extension() const { return extension_; }
    const String& saveDir() const { return saveDir_; }
    const String& saveFilename() const { return saveFilename_; }

private:
    long intOption(const char* name, long absent) const {
        String v;
        return src_.option(name, v) ? leadingNumber(v) : absent;
    }

    // The "." that starts the file name's last extension.
    static std::size_t extensionDot(const String& path) {
        for (std::size_t i = path.size(); i-- > 0;) {
            if (isPathSeparator(path[i])) return String::npos;
            if (path[i] == '.') return i;
        }
        return String::npos;
    }

    NamingSource<Ch>& src_;
    Ch trim_ = static_cast<Ch>(45);
    String saveFilename_;
    String extension_;
    String saveDir_;
};

}  // namespace naming
