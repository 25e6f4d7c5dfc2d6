/*
 * Converts the lifespan payloads between bytes and values, and cuts joined streams back into
 * single writes. The binary functions go through putLe and getLe, which place bytes by shifting,
 * so neither host byte order nor struct padding affects the layout. The decoders check the length
 * first, because getLe does not, and fill a local before touching the caller's object. The
 * splitters keep nothing between calls, so a write cut off at the end of one stream is not joined
 * to the next.
 */
#include "tools/sim/lifespan_payloads.h"

#include <cctype>

namespace sim {
namespace {

void putLe(std::string& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

uint64_t getLe(const std::string& in, size_t offset, int bytes) {
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) {
        // Going through unsigned char keeps bytes of 0x80 and above from sign-extending over the
        // higher bytes.
        value |= static_cast<uint64_t>(static_cast<unsigned char>(in[offset + static_cast<size_t>(i)])) << (8 * i);
    }
    return value;
}

bool isCommandDigit(char c) { return c == '2' || c == '3' || c == '4'; }

// Length of the timestamp at the start of digits: the longest prefix that is a
// whole second while everything after it is one-byte commands.
size_t timestampLength(const std::string& digits) {
    // Tries the longest prefix first: 720003 fails at length 6 (ends in 003) and fits at 5, since
    // 72000 ends in 000 and the 3 left over is a command. If nothing fits, all digits count as the
    // timestamp.
    for (size_t len = digits.size(); len >= 4; --len) {
        if (digits.compare(len - 3, 3, "000") != 0) continue;
        bool restAreCommands = true;
        for (size_t i = len; i < digits.size(); ++i) restAreCommands = restAreCommands && isCommandDigit(digits[i]);
        if (restAreCommands) return len;
    }
    return digits.size();
}

}  // namespace

std::string encodeReserved(const ReservedRecord& r) {
    std::string out;
    // This order is the layout: it must match the offsets in decodeReserved, 7 * 8 = 56 bytes.
    for (uint64_t v : {r.checkTag, r.activationTime, r.totalDamageFromActivation, r.totalDamageToday,
                       r.totalDamageThisMonth, r.lastDailyUpdateTime, r.lastMonthlyUpdateTime}) {
        putLe(out, v, 8);
    }
    return out;
}

bool decodeReserved(const std::string& bytes, ReservedRecord& record) {
    if (bytes.size() < kReservedBytes) return false;
    ReservedRecord r;
    r.checkTag = getLe(bytes, 0, 8);
    r.activationTime = getLe(bytes, 8, 8);
    r.totalDamageFromActivation = getLe(bytes, 16, 8);
    r.totalDamageToday = getLe(bytes, 24, 8);
    r.totalDamageThisMonth = getLe(bytes, 32, 8);
    r.lastDailyUpdateTime = getLe(bytes, 40, 8);
    r.lastMonthlyUpdateTime = getLe(bytes, 48, 8);
    record = r;
    return true;
}

std::string encodeTimeSpec(const std::vector<int32_t>& blocks) {
    std::string out;
    out.reserve(kTimeSpecBytes);
    for (int i = 0; i < kTimeSpecBlocks; ++i) {
        // Short input is padded with 0, not with the no-data mark -1, and blocks beyond 576 are
        // dropped.
        int32_t v = static_cast<size_t>(i) < blocks.size() ? blocks[static_cast<size_t>(i)] : 0;
        putLe(out, static_cast<uint32_t>(v), 4);
    }
    return out;
}

bool decodeTimeSpec(const std::string& bytes, std::vector<int32_t>& blocks) {
    if (bytes.size() < kTimeSpecBytes) return false;
    std::vector<int32_t> out(kTimeSpecBlocks);
    for (int i = 0; i < kTimeSpecBlocks; ++i) {
        out[static_cast<size_t>(i)] =
            static_cast<int32_t>(static_cast<uint32_t>(getLe(bytes, static_cast<size_t>(i) * 4, 4)));
    }
    blocks.swap(out);
    return true;
}

std::vector<std::string> splitParamCommands(const std::string& stream) {
    std::vector<std::string> commands;
    std::string unknown;
    // Called before each recognised command, so unknown text keeps its place in the order.
    auto flushUnknown = [&]() {
        if (!unknown.empty()) commands.push_back(unknown);
        unknown.clear();
    };
    size_t pos = 0;
    while (pos < stream.size()) {
        // Example: "3tn,7200024" gives "3", "tn,72000", "2" and "4".
        if (stream.compare(pos, 3, "tn,") == 0) {
            flushUnknown();
            size_t start = pos + 3;
            size_t end = start;
            if (end < stream.size() && stream[end] == '-') ++end;
            while (end < stream.size() && isdigit(static_cast<unsigned char>(stream[end]))) ++end;
            // A minus sign is counted apart because timestampLength expects digits only.
            size_t signLen = (start < stream.size() && stream[start] == '-') ? 1 : 0;
            size_t len = signLen + timestampLength(stream.substr(start + signLen, end - start - signLen));
            commands.push_back(stream.substr(pos, 3 + len));
            // Moves past the timestamp alone, so the digits behind it are read again as commands.
            pos = start + len;
        } else if (isCommandDigit(stream[pos])) {
            flushUnknown();
            commands.push_back(std::string(1, stream[pos]));
            ++pos;
        } else {
            unknown.push_back(stream[pos]);
            ++pos;
        }
    }
    flushUnknown();
    return commands;
}

std::vector<std::string> splitAtPrefixes(const std::string& stream, const std::vector<std::string>& prefixes) {
    std::vector<std::string> parts;
    auto prefixAt = [&](size_t pos) {
        for (const std::string& p : prefixes) {
            if (!p.empty() && stream.compare(pos, p.size(), p) == 0) return true;
        }
        return false;
    };
    size_t start = 0;
    // Starts at 1 because a prefix at 0 opens the first part and would otherwise cut off an empty
    // one. Nothing is dropped: the parts joined give the stream again.
    for (size_t pos = 1; pos < stream.size(); ++pos) {
        if (prefixAt(pos)) {
            parts.push_back(stream.substr(start, pos - start));
            start = pos;
        }
    }
    if (start < stream.size()) parts.push_back(stream.substr(start));
    return parts;
}

}  // namespace sim
