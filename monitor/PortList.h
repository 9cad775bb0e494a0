// The port monitor's ports as registry keys: their numbering, their listing
// as PORT_INFO_1 and PORT_INFO_2 records, their removal, and the state of an
// open port. Portable: the Win32 side (PortMonitor.cpp) supplies the registry
// through MonitorRegistry, so the same rules run in the wide (WCHAR) NT build
// and the narrow 9x build, and natively in the tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace portmon {

template <class Ch>
using Text = std::basic_string<Ch>;

// The system's error codes the operations report, by their numbers.
enum : std::uint32_t {
    kErrorFileNotFound = 2,
    kErrorInvalidHandle = 6,
    kErrorNotEnoughMemory = 8,
    kErrorInvalidParameter = 87,
    kErrorInsufficientBuffer = 122,
    kErrorInvalidLevel = 124,
    kErrorAlreadyExists = 183,
    kErrorUnknownPort = 1796,
    kRegdbKeyMissing = 0x80040152,
};

const int kMaxPortNumber = 99;
// The monitor root, the port name and printer name of an open port and a
// port's description, each with its terminator.
const std::size_t kRootChars = 256;
const std::size_t kPortNameChars = 64;
const std::size_t kPrinterNameChars = 256;
const std::size_t kDescriptionChars = 64;
const std::uint32_t kPortTypeWrite = 1;
// The first buffer a subkey name is read into (the 9x build's names were
// half as long); longer names get a larger one, up to any length the
// registry allows.
template <class Ch>
constexpr std::size_t firstNameChars() { return sizeof(Ch) > 1 ? 128 : 64; }
const std::size_t kMaxNameChars = 32768;

template <class Ch>
Text<Ch> ascii(const char* s) {
    Text<Ch> out;
    while (*s) out += static_cast<Ch>(static_cast<unsigned char>(*s++));
    return out;
}

template <class Ch>
Text<Ch> monitorName() { return ascii<Ch>("PDF Port Monitor"); }

template <class Ch>
Text<Ch> portsKeyName() { return ascii<Ch>("Ports"); }

// "PDFPORT<n>:"
template <class Ch>
Text<Ch> portName(int n) { return ascii<Ch>(("PDFPORT" + std::to_string(n) + ":").c_str()); }

// The key of port n relative to the monitor root: "%s\PDFPORT%d:" with "Ports".
template <class Ch>
Text<Ch> portKeyPath(int n) { return portsKeyName<Ch>() + static_cast<Ch>('\\') + portName<Ch>(n); }

// The number of a name the monitor itself would make, else 0.
template <class Ch>
int numberOfPortName(const Ch* name) {
    if (!name) return 0;
    for (int n = 1; n <= kMaxPortNumber; ++n)
        if (portName<Ch>(n) == name) return n;
    return 0;
}

template <class Ch>
std::size_t textLength(const Ch* s) {
    std::size_t n = 0;
    while (s && s[n]) ++n;
    return n;
}

// A local call: no server name, or an empty one.
template <class Ch>
bool isLocal(const Ch* server) { return !server || !*server; }

// Copies `text` into a field of `room` characters, cut to fit, always terminated.
template <class Ch>
void copyField(Ch* field, std::size_t room, const Ch* text) {
    if (room == 0) return;
    std::size_t n = textLength(text);
    if (n > room - 1) n = room - 1;
    for (std::size_t i = 0; i < n; ++i) field[i] = text[i];
    field[n] = 0;
}

// The registry as the monitor uses it. Keys are opaque; a null key is none.
template <class Ch>
class MonitorRegistry {
public:
    using Key = void*;
    enum class Access { Read, Full };
    enum class Created { New, Existing, Failed };
    enum class Listed { Ok, MoreData, NoMore, Failed };

    virtual ~MonitorRegistry() = default;
    // `path` below `parent`, or below HKEY_LOCAL_MACHINE for a null parent;
    // null with the registry's error in `error` when it cannot be opened.
    virtual Key open(Key parent, const Text<Ch>& path, Access access, std::uint32_t* error) = 0;
    // Creates `path` below `parent` (non-volatile, full access) and closes it
    // at once; the registry's error in `error` when it fails.
    virtual Created create(Key parent, const Text<Ch>& path, std::uint32_t* error) = 0;
    // The name of subkey `index` when it has fewer than `room` characters.
    virtual Listed subkeyName(Key key, std::uint32_t index, std::size_t room, Text<Ch>& name) = 0;
    // The REG_SZ value `value` of subkey `subkey`, whole; false when the key
    // or the value is missing or of another type.
    virtual bool readString(Key key, const Text<Ch>& subkey, const Text<Ch>& value, Text<Ch>& out) = 0;
    // Deletes subkey `name`: 0, or the registry's error.
    virtual std::uint32_t deleteSubkey(Key key, const Text<Ch>& name) = 0;
    virtual void close(Key key) = 0;
};

// An operation's result: its BOOL and the last error it sets (0: none set).
struct Outcome {
    bool ok;
    std::uint32_t error;
};

// The spooler's port records, laid out as PORT_INFO_1 and PORT_INFO_2.
template <class Ch>
struct PortInfo1 {
    Ch* pName;
};
template <class Ch>
struct PortInfo2 {
    Ch* pPortName;
    Ch* pMonitorName;
    Ch* pDescription;
    std::uint32_t fPortType;
    std::uint32_t Reserved;
};

template <class Ch>
struct Port {
    Text<Ch> name;
    Text<Ch> description;
};

// Every subkey of "Ports" as a port, read in one pass so that sizing and
// packing see the same list; false when the key cannot be opened.
template <class Ch>
bool readPorts(MonitorRegistry<Ch>& reg, const Text<Ch>& root, bool descriptions, std::vector<Port<Ch>>& out) {
    out.clear();
    std::uint32_t error = 0;
    typename MonitorRegistry<Ch>::Key ports =
        reg.open(nullptr, root + static_cast<Ch>('\\') + portsKeyName<Ch>(), MonitorRegistry<Ch>::Access::Read, &error);
    if (!ports) return false;
    std::size_t room = firstNameChars<Ch>();
    for (std::uint32_t index = 0;;) {
        Port<Ch> port;
        typename MonitorRegistry<Ch>::Listed r = reg.subkeyName(ports, index, room, port.name);
        if (r == MonitorRegistry<Ch>::Listed::MoreData && room < kMaxNameChars) {
            room *= 2;
            continue;
        }
        if (r != MonitorRegistry<Ch>::Listed::Ok) break;
        if (descriptions && reg.readString(ports, port.name, ascii<Ch>("Description"), port.description)) {
            std::size_t end = port.description.find(static_cast<Ch>(0));
            if (end != Text<Ch>::npos) port.description.erase(end);
            if (port.description.size() > kDescriptionChars - 1) port.description.erase(kDescriptionChars - 1);
        }
        out.push_back(port);
        ++index;
    }
    reg.close(ports);
    return true;
}

template <class Ch>
std::uint64_t recordBytes(std::uint32_t level, const Port<Ch>& port) {
    std::uint64_t chars = port.name.size() + 1;
    if (level == 1) return sizeof(PortInfo1<Ch>) + chars * sizeof(Ch);
    chars += monitorName<Ch>().size() + 1 + port.description.size() + 1;
    return sizeof(PortInfo2<Ch>) + chars * sizeof(Ch);
}

// EnumPorts: the ports as records at `level` in `buf` (`cb` bytes): the
// records from the start, their strings from the end downwards.
template <class Ch>
Outcome enumPorts(MonitorRegistry<Ch>& reg, const Text<Ch>& root, const Ch* server, std::uint32_t level,
                  unsigned char* buf, std::uint32_t cb, std::uint32_t* needed, std::uint32_t* count) {
    if (!needed || !count) return {false, kErrorInvalidParameter};
    *needed = 0;
    *count = 0;
    if (!isLocal(server)) return {false, 0};
    if (level != 1 && level != 2) return {false, kErrorInvalidLevel};
    std::vector<Port<Ch>> ports;
    if (!readPorts(reg, root, level == 2, ports)) return {true, 0};

    std::uint64_t total = 0;
    for (const Port<Ch>& p : ports) total += recordBytes(level, p);
    *needed = total > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(total);
    // No ports need no buffer.
    if (total > 0xFFFFFFFFu || (total > 0 && (!buf || cb < total))) return {false, kErrorInsufficientBuffer};

    unsigned char* records = buf;
    unsigned char* strings = buf + cb;
    // Below the previous string: its address for the record.
    auto place = [&](const Text<Ch>& s) {
        std::size_t bytes = (s.size() + 1) * sizeof(Ch);
        strings -= bytes;
        std::memcpy(strings, s.c_str(), bytes);
        return reinterpret_cast<Ch*>(strings);
    };
    const Text<Ch> monitor = monitorName<Ch>();
    for (const Port<Ch>& p : ports) {
        if (level == 1) {
            PortInfo1<Ch> info = {place(p.name)};
            std::memcpy(records, &info, sizeof info);
            records += sizeof info;
        } else {
            PortInfo2<Ch> info = {};
            info.pPortName = place(p.name);
            info.pMonitorName = place(monitor);
            info.pDescription = place(p.description);
            info.fPortType = kPortTypeWrite;
            info.Reserved = 0;
            std::memcpy(records, &info, sizeof info);
            records += sizeof info;
        }
    }
    *count = static_cast<std::uint32_t>(ports.size());
    return {true, 0};
}

// A new key "Ports\PDFPORT<n>:" for the first free n; `number` gets n. A
// `wanted` number is tried first.
template <class Ch>
Outcome addPort(MonitorRegistry<Ch>& reg, const Text<Ch>& root, const Ch* server, int wanted = 0,
                int* number = nullptr) {
    if (number) *number = 0;
    if (!isLocal(server)) return {false, 0};
    std::uint32_t error = 0;
    typename MonitorRegistry<Ch>::Key key = reg.open(nullptr, root, MonitorRegistry<Ch>::Access::Full, &error);
    if (!key) return {false, error ? error : kErrorFileNotFound};
    std::uint32_t failure = 0;
    auto tryNumber = [&](int n) {
        std::uint32_t e = 0;
        typename MonitorRegistry<Ch>::Created c = reg.create(key, portKeyPath<Ch>(n), &e);
        if (c == MonitorRegistry<Ch>::Created::Failed) failure = e ? e : kErrorFileNotFound;
        return c == MonitorRegistry<Ch>::Created::New;
    };
    int made = 0;
    if (wanted >= 1 && wanted <= kMaxPortNumber && tryNumber(wanted)) made = wanted;
    for (int n = 1; !made && n <= kMaxPortNumber; ++n)
        if (n != wanted && tryNumber(n)) made = n;
    reg.close(key);
    if (number) *number = made;
    if (made) return {true, 0};
    // Nothing was created: every number taken, or the registry refused.
    return {false, failure ? failure : kErrorAlreadyExists};
}

// AddPortEx: levels 1 and 2 carry the port name first; a free name of the
// monitor's own form is made as asked, anything else gets the next number.
template <class Ch>
Outcome addPortEx(MonitorRegistry<Ch>& reg, const Text<Ch>& root, const Ch* server, std::uint32_t level,
                  const Ch* requestedName, int* number = nullptr) {
    if (number) *number = 0;
    if (level != 1 && level != 2) return {false, 0};
    return addPort(reg, root, server, numberOfPortName(requestedName), number);
}

// DeletePort: removes the port's key below "Ports".
template <class Ch>
Outcome deletePort(MonitorRegistry<Ch>& reg, const Text<Ch>& root, const Ch* server, const Ch* port) {
    if (!isLocal(server)) return {false, 0};
    std::uint32_t error = 0;
    typename MonitorRegistry<Ch>::Key ports =
        reg.open(nullptr, root + static_cast<Ch>('\\') + portsKeyName<Ch>(), MonitorRegistry<Ch>::Access::Full, &error);
    if (!ports) return {false, kRegdbKeyMissing};
    // An empty name would name "Ports" itself, one with "\" a key inside a port.
    Text<Ch> name = port ? Text<Ch>(port) : Text<Ch>();
    std::uint32_t result = kErrorUnknownPort;
    if (!name.empty() && name.find(static_cast<Ch>('\\')) == Text<Ch>::npos) {
        result = reg.deleteSubkey(ports, name);
        if (result == kErrorFileNotFound) result = kErrorUnknownPort;
    }
    reg.close(ports);
    return {result == 0, result};
}

// The state of one open port, in the order the spooler's handle block holds it.
template <class Ch>
struct PortRecord {
    std::uint32_t started;
    Ch portName[kPortNameChars];
    Ch printerName[kPrinterNameChars];
    std::uint32_t jobId;
};

// OpenPort on a zeroed record.
template <class Ch>
void openRecord(PortRecord<Ch>& r, const Ch* port) {
    copyField(r.portName, kPortNameChars, port);
}

// StartDocPort: the record of the new job, keeping only the port name.
template <class Ch>
void startRecord(PortRecord<Ch>& r, const Ch* printer, std::uint32_t jobId) {
    Ch port[kPortNameChars];
    copyField(port, kPortNameChars, r.portName);
    std::memset(&r, 0, sizeof r);
    copyField(r.portName, kPortNameChars, port);
    copyField(r.printerName, kPrinterNameChars, printer);
    r.jobId = jobId;
    r.started = 1;
}

}  // namespace portmon
