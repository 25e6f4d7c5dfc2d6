/*
 * Plays the device's thermal zones and lifespan nodes from memory. A path leads to a Node, whose
 * kind selects the behaviour and whose index selects the zone or output; open copies both into a
 * descriptor slot, and reads and writes then work from that slot. Output nodes keep their last
 * value and a write count. Day payloads are stored under the midnight last named through the
 * parameter node, so that write must come first, and driverDays later turns them into blocks.
 */
#include "tools/offline/replay_device.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <fcntl.h>

#include "lifespan/day_payload.h"
#include "platform/paths.h"

namespace replay {
namespace {

// Descriptors of the replay never collide with the process's own, so a stray
// close through the wrong backend cannot hit a real file.
constexpr int kFirstFd = 100000;

// "/a/b" gives "/a"; "/a" and a name without a slash both give "/", which is where the loop in
// addNode ends.
std::string parentOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace

// Position i in `zoneTypes` is the zone's number in its path and also its index in zoneTypeText,
// zoneTemps and zoneText, so these must stay the same length and in the same order.
ReplayDevice::ReplayDevice(const std::vector<std::string>& zoneTypes) {
    addNode(platform::kThermalDir, Kind::Directory, 0);
    // Creates an empty listing, so that listing the thermal directory succeeds even with no zones.
    directories[platform::kThermalDir];
    for (size_t i = 0; i < zoneTypes.size(); ++i) {
        std::string zoneDir = std::string(platform::kThermalZonePrefix) + std::to_string(i);
        addNode(zoneDir, Kind::Directory, i);
        // Listings hold bare names, so only the part after the last slash is kept.
        directories[platform::kThermalDir].push_back(zoneDir.substr(zoneDir.rfind('/') + 1));
        directories[zoneDir] = {"type", "temp"};
        addNode(zoneDir + "/type", Kind::ZoneType, i);
        addNode(zoneDir + "/temp", Kind::ZoneTemp, i);
        zoneTypeText.push_back(zoneTypes[i] + "\n");
    }
    zoneTemps.assign(zoneTypes.size(), 0);
    zoneText.resize(zoneTypes.size());
    addNode(platform::kLifespanParamNode, Kind::Param, 0);
    addNode(platform::kLifespanTimeSpecNode, Kind::TimeSpec, 0);
    addNode(platform::kLifespanReservedNode, Kind::Reserved, 0);
    // Runs after addNode for both paths, because HotNode takes a copy of the node as it is now.
    for (const char* hot : {platform::kLifespanParamNode, platform::kLifespanTimeSpecNode}) {
        hotNodes.push_back(HotNode{hot, nodes[hot]});
    }
}

void ReplayDevice::addNode(const std::string& path, Kind kind, size_t index) {
    nodes[path] = Node{kind, index};
    // Parents exist as directories, as they would on the device.
    for (std::string dir = parentOf(path); dir != "/" && nodes.count(dir) == 0; dir = parentOf(dir)) {
        nodes[dir] = Node{Kind::Directory, 0};
    }
}

// The index is taken before outputs and outputWrites grow, so it names the entries appended below;
// the two must grow together. A path that already exists keeps its kind and its recorded writes.
void ReplayDevice::addOutputNode(const std::string& path) {
    auto it = nodes.find(path);
    if (it != nodes.end()) return;
    addNode(path, Kind::Output, outputs.size());
    hotNodes.push_back(HotNode{path, nodes[path]});
    outputs.emplace_back();
    outputWrites.push_back(0);
}

// Looks through the hot nodes first and then the full table, and returns null for an unknown path.
// The pointer may refer into hotNodes, so do not keep it across addOutputNode, which can move
// them.
const ReplayDevice::Node* ReplayDevice::findNode(const char* path) const {
    // Passes write the same nodes in the same order: try the one after the last
    // found first.
    for (size_t n = 0; n < hotNodes.size(); ++n) {
        // The remainder wraps the search around, which also covers a nextHot that stands just past
        // the last entry.
        size_t i = (nextHot + n) % hotNodes.size();
        const std::string& hot = hotNodes[i].path;
        // Equal characters over the whole length of `hot` prove that `path` is at least that long,
        // so the next character can be read. It must be the terminator, or "/a/b" would also match
        // "/a/bc".
        if (strncmp(hot.c_str(), path, hot.size()) == 0 && path[hot.size()] == '\0') {
            nextHot = i + 1;
            return &hotNodes[i].node;
        }
    }
    auto it = nodes.find(path);
    return it != nodes.end() ? &it->second : nullptr;
}

std::vector<DriverDay> ReplayDevice::driverDays() const {
    std::vector<DriverDay> out;
    for (const DriverPayload& payload : days) {
        DriverDay day;
        day.midnightMs = payload.midnightMs;
        std::vector<uint8_t> encoded;
        const std::vector<uint8_t>* bytes = &payload.bytes;
        // A set encoder means that the day came through writeEncoded: `source` holds its data and
        // `bytes` is empty, so the payload is produced only now.
        if (payload.encode != nullptr) {
            encoded.resize(kDayPayloadSize);
            payload.encode(payload.source.data(), payload.source.size(), encoded.data(), encoded.size());
            bytes = &encoded;
        }
        // Each block takes four bytes, so byte 8 starts block 2. Leftover bytes that do not fill a
        // block are ignored.
        for (size_t i = 0; i + 4 <= bytes->size(); i += 4) {
            day.blocks.push_back(dayPayloadBlock(bytes->data(), static_cast<int>(i / 4)));
        }
        out.push_back(std::move(day));
    }
    return out;
}

// Gives an empty string for a path that is not an output node. The reference is to the stored
// text, so copy it if it must outlast later writes or added nodes.
const std::string& ReplayDevice::lastWrite(const std::string& path) const {
    static const std::string none;
    auto it = nodes.find(path);
    if (it == nodes.end() || it->second.kind != Kind::Output) return none;
    const OutputWrite& out = outputs[it->second.index];
    // writeNumber stores only the integer; it becomes text here on first request, and clearing the
    // flag lets later calls reuse it.
    if (out.numberPending) {
        char text[kNumberTextMax];
        out.text.assign(text, formatInt(out.number, text));
        out.numberPending = false;
    }
    return out.text;
}

uint64_t ReplayDevice::writeCount(const std::string& path) const {
    auto it = nodes.find(path);
    if (it == nodes.end() || it->second.kind != Kind::Output) return 0;
    return outputWrites[it->second.index];
}

// Maps a descriptor to its slot, or to null when it is out of range or closed. The range test
// comes before the cast, which would turn a negative difference into a huge index. The pointer
// must not be kept across open, which may move the slots.
ReplayDevice::OpenFile* ReplayDevice::file(int fd) {
    if (fd < kFirstFd || static_cast<size_t>(fd - kFirstFd) >= openFiles.size()) return nullptr;
    OpenFile& f = openFiles[static_cast<size_t>(fd - kFirstFd)];
    return f.used ? &f : nullptr;
}

int ReplayDevice::open(const char* path, int flags) {
    const Node* found = findNode(path);
    if (found == nullptr) {
        errno = ENOENT;
        return -1;
    }
    const Node& node = *found;
    const int access = flags & O_ACCMODE;
    // O_RDWR counts as both readable and writable, so zone files refuse it for the writing and the
    // write-only nodes for the reading. Only the reserved node accepts it.
    const bool writable = access != O_RDONLY;
    const bool readable = access != O_WRONLY;
    bool allowed = true;
    switch (node.kind) {
        case Kind::Directory: allowed = false; break;
        case Kind::ZoneType:
        case Kind::ZoneTemp: allowed = !writable; break;
        case Kind::Param:
        case Kind::TimeSpec:
        case Kind::Output: allowed = !readable; break;
        case Kind::Reserved: allowed = true; break;
    }
    if (!allowed) {
        errno = node.kind == Kind::Directory ? EISDIR : EACCES;
        return -1;
    }
    // The zone files stay open for good; nodes are opened and closed around one write.
    size_t slot = freeHint < openFiles.size() && !openFiles[freeHint].used ? freeHint : 0;
    while (slot < openFiles.size() && openFiles[slot].used) ++slot;
    // The search starts at 0 unless the hinted slot is free, so reaching the end means that all
    // slots are in use.
    if (slot == openFiles.size()) openFiles.emplace_back();
    freeHint = slot + 1;
    OpenFile& f = openFiles[slot];
    f.used = true;
    f.kind = node.kind;
    f.index = node.index;
    f.offset = 0;
    f.writable = writable;
    return kFirstFd + static_cast<int>(slot);
}

// Copies from `offset` without moving the descriptor's own position; read does that afterwards,
// and pread leaves it alone.
ssize_t ReplayDevice::readNode(const OpenFile& f, void* buf, size_t len, int64_t offset) {
    const char* data = nullptr;
    size_t size = 0;
    switch (f.kind) {
        case Kind::ZoneTemp: {
            // An unreadable zone fails as a read, not as an open, so its descriptor works again
            // once a temperature is set.
            if (zoneTemps[f.index] == platform::kNumberUnreadable) {
                errno = EIO;
                return -1;
            }
            ZoneTextView view = zoneTextOf(f.index);
            data = view.data;
            size = view.size;
            break;
        }
        case Kind::ZoneType:
            data = zoneTypeText[f.index].data();
            size = zoneTypeText[f.index].size();
            break;
        case Kind::Reserved:
            data = reinterpret_cast<const char*>(reserved.data());
            size = reserved.size();
            break;
        default: errno = EBADF; return -1;
    }
    if (offset < 0) {
        errno = EINVAL;
        return -1;
    }
    // Returns 0 at or past the end, the usual sign of end of file. Otherwise the copy is cut to
    // what is left: with "45000" and its newline, offset 4 and room for 10 bytes give 2.
    if (static_cast<uint64_t>(offset) >= size) return 0;
    size_t n = size - static_cast<size_t>(offset);
    if (n > len) n = len;
    memcpy(buf, data + offset, n);
    return static_cast<ssize_t>(n);
}

ZoneTextView ReplayDevice::zoneTextOf(size_t zone) {
    ZoneText& t = zoneText[zone];
    // A length of 0 means that the text has not been made for the current temperature. Code that
    // changes zoneTemps must reset the length too, or text reads would keep returning the old
    // value.
    if (t.len == 0) {
        t.len = formatInt(zoneTemps[zone], t.text);
        t.text[t.len++] = '\n';
    }
    return ZoneTextView{t.text, t.len};
}

ssize_t ReplayDevice::read(int fd, void* buf, size_t len) {
    OpenFile* f = file(fd);
    if (f == nullptr) {
        errno = EBADF;
        return -1;
    }
    ssize_t n = readNode(*f, buf, len, f->offset);
    // An error or end of file leaves the position where it was.
    if (n > 0) f->offset += n;
    return n;
}

ssize_t ReplayDevice::pread(int fd, void* buf, size_t len, int64_t offset) {
    OpenFile* f = file(fd);
    if (f == nullptr) {
        errno = EBADF;
        return -1;
    }
    return readNode(*f, buf, len, offset);
}

ssize_t ReplayDevice::writeNode(OpenFile& f, const void* buf, size_t len, int64_t offset) {
    if (!f.writable) {
        errno = EBADF;
        return -1;
    }
    const char* text = static_cast<const char*>(buf);
    switch (f.kind) {
        case Kind::Output:
            outputs[f.index].text.assign(text, len);
            // Without this, lastWrite would replace the new text with a number from an earlier
            // writeNumber.
            outputs[f.index].numberPending = false;
            ++outputWrites[f.index];
            return static_cast<ssize_t>(len);
        case Kind::Param:
            params.emplace_back(text, len);
            // Text such as "tn,1700000000000" names the day that following payloads belong to. The
            // number is parsed from the stored copy, which has the terminator strtoll needs and
            // `buf` may lack.
            if (len > 3 && memcmp(text, "tn,", 3) == 0) {
                namedMidnightMs = strtoll(params.back().c_str() + 3, nullptr, 10);
                dayNamed = true;
            }
            return static_cast<ssize_t>(len);
        case Kind::TimeSpec: {
            DriverPayload* day = dayPayloadFor(f, len, offset);
            if (day == nullptr) return -1;
            const uint8_t* bytes = static_cast<const uint8_t*>(buf);
            day->bytes.assign(bytes, bytes + len);
            // Marks `bytes` as the valid form, in case the same day was stored through
            // writeEncoded before.
            day->encode = nullptr;
            return static_cast<ssize_t>(len);
        }
        case Kind::Reserved: {
            // The reserved area has a fixed size. A write that starts inside it is shortened at
            // its end, so with 4 bytes left a write of 8 returns 4; one that starts at or past the
            // end fails.
            if (offset < 0 || static_cast<uint64_t>(offset) >= reserved.size()) {
                errno = ENOSPC;
                return -1;
            }
            size_t n = reserved.size() - static_cast<size_t>(offset);
            if (n > len) n = len;
            memcpy(reserved.data() + offset, buf, n);
            ++reservedWriteCount;
            return static_cast<ssize_t>(n);
        }
        default: errno = EBADF; return -1;
    }
}

// Checks a payload write and returns the entry to fill, adding one for a new day. Both the plain
// and the encoded path go through here, so they accept the same writes. EBADF stands for the wrong
// descriptor, EINVAL for a wrong offset or length or for no day named yet.
DriverPayload* ReplayDevice::dayPayloadFor(const OpenFile& f, size_t len, int64_t offset) {
    // The driver takes whole days at offset 0 for the day named last.
    if (f.kind != Kind::TimeSpec || !f.writable || offset != 0 || len != kDayPayloadSize || !dayNamed) {
        errno = f.kind != Kind::TimeSpec || !f.writable ? EBADF : EINVAL;
        return nullptr;
    }
    // A day named again (accounting came back to it after a change of zone)
    // continues its own entry, so blocks.csv lists each day once.
    for (auto it = days.rbegin(); it != days.rend(); ++it) {
        if (it->midnightMs == namedMidnightMs) return &*it;
    }
    days.emplace_back();
    days.back().midnightMs = namedMidnightMs;
    return &days.back();
}

ssize_t ReplayDevice::write(int fd, const void* buf, size_t len) {
    OpenFile* f = file(fd);
    if (f == nullptr) {
        errno = EBADF;
        return -1;
    }
    ssize_t n = writeNode(*f, buf, len, f->offset);
    // Moves past what was written. For the time node this means that a second whole day on the
    // same descriptor needs a seek back to 0, as dayPayloadFor accepts no other offset.
    if (n > 0) f->offset += n;
    return n;
}

ssize_t ReplayDevice::pwrite(int fd, const void* buf, size_t len, int64_t offset) {
    OpenFile* f = file(fd);
    if (f == nullptr) {
        errno = EBADF;
        return -1;
    }
    return writeNode(*f, buf, len, offset);
}

int64_t ReplayDevice::lseek(int fd, int64_t offset, int whence) {
    OpenFile* f = file(fd);
    if (f == nullptr) {
        errno = EBADF;
        return -1;
    }
    // Only absolute positions are supported. One past the end is accepted here and shows up in the
    // next read or write.
    if (whence != SEEK_SET || offset < 0) {
        errno = EINVAL;
        return -1;
    }
    f->offset = offset;
    return offset;
}

int ReplayDevice::close(int fd) {
    OpenFile* f = file(fd);
    if (f == nullptr) {
        errno = EBADF;
        return -1;
    }
    f->used = false;
    size_t slot = static_cast<size_t>(fd - kFirstFd);
    // Keeps the hint low: with slots 0 to 2 open, a node opened in slot 3 sets the hint to 4 and
    // closing it returns the hint to 3, so the next open takes that slot without a scan.
    if (slot < freeHint) freeHint = slot;
    return 0;
}

// Gives the temperature without going through text: 1 with `value` set, 0 when the descriptor is
// not a zone temperature, -1 with errno set on failure. The position is neither used nor moved.
int ReplayDevice::readNumber(int fd, long long& value) {
    OpenFile* f = file(fd);
    if (f == nullptr) {
        errno = EBADF;
        return -1;
    }
    if (f->kind != Kind::ZoneTemp) return 0;
    if (zoneTemps[f->index] == platform::kNumberUnreadable) {
        errno = EIO;
        return -1;
    }
    value = zoneTemps[f->index];
    return 1;
}

// Gives direct access to a zone's stored temperature, or null for other descriptors. No error can
// be reported this way, so the reader has to compare the value with kNumberUnreadable itself.
const int* ReplayDevice::numberSlot(int fd) {
    OpenFile* f = file(fd);
    // The slots never move: the zones are fixed at construction.
    return f != nullptr && f->kind == Kind::ZoneTemp ? &zoneTemps[f->index] : nullptr;
}

// The result is an index into `outputs` for writeNumber, not a descriptor, and needs no close.
int ReplayDevice::numberNode(const char* path) {
    const Node* node = findNode(path);
    return node != nullptr && node->kind == Kind::Output ? static_cast<int>(node->index) : -1;
}

int ReplayDevice::writeNumber(int node, int value) {
    if (node < 0 || static_cast<size_t>(node) >= outputs.size()) {
        errno = EBADF;
        // Errors come back as the negated code here, not as -1 like in the other calls.
        return -EBADF;
    }
    OutputWrite& out = outputs[static_cast<size_t>(node)];
    // Only the integer is stored, which keeps frequent writes cheap; lastWrite turns it into text
    // when asked.
    out.number = value;
    out.numberPending = true;
    ++outputWrites[static_cast<size_t>(node)];
    // The length of the text the write would have had.
    const uint64_t magnitude = value < 0 ? 0 - static_cast<int64_t>(value) : static_cast<uint64_t>(value);
    int digits = 1;
    // For -125 the bounds 10 and 100 bring the count to 3, and the sign makes it 4.
    for (uint64_t bound = 10; bound <= magnitude; bound *= 10) ++digits;
    return digits + (value < 0 ? 1 : 0);
}

ssize_t ReplayDevice::writeEncoded(int fd, const void* source, size_t sourceLen, size_t len, Encoder encode) {
    OpenFile* f = file(fd);
    if (f == nullptr) {
        errno = EBADF;
        return -1;
    }
    // Only day payloads are worth deferring; for other kinds the base class handles the write.
    if (f->kind != Kind::TimeSpec) return FileBackend::writeEncoded(fd, source, sourceLen, len, encode);
    DriverPayload* day = dayPayloadFor(*f, len, f->offset);
    if (day == nullptr) return -1;
    const uint8_t* bytes = static_cast<const uint8_t*>(source);
    // The source is copied, so the caller may reuse its buffer at once. The encoder runs later, in
    // driverDays, and must still be valid then.
    day->source.assign(bytes, bytes + sourceLen);
    day->encode = encode;
    day->bytes.clear();
    // Advances by the encoded length, not by sourceLen, so the position matches that of a plain
    // write of the same day.
    f->offset += static_cast<int64_t>(len);
    return static_cast<ssize_t>(len);
}

bool ReplayDevice::exists(const char* path) { return nodes.count(path) != 0; }

bool ReplayDevice::listDir(const char* path, std::vector<std::string>& names) {
    auto it = directories.find(path);
    if (it == directories.end()) {
        // A known path without a listing gives ENOTDIR, an unknown one ENOENT.
        errno = nodes.count(path) != 0 ? ENOTDIR : ENOENT;
        return false;
    }
    // Appends to `names`; entries already there are kept.
    names.insert(names.end(), it->second.begin(), it->second.end());
    return true;
}

}  // namespace replay
