// Listing output. Text: size, stored size, ratio, method, local date and
// time, CRC and name, then a total line. JSON: the same fields with the time
// in UTC, plus whether the walk reached the end of the archive.
#include "list_format.h"

#include <arq.hpp>

#include <cinttypes>
#include <ctime>

#include "paths.h"
#include "platform/console_services.h"

namespace arqtool {

namespace {

// The result is the share saved, not the share kept, in tenths of a percent: 1000 bytes stored as
// 250 give 750, shown as "75.0%". An entry that grew gets a minus: 300 stored as 400 gives -333,
// shown as "-33.3%".
std::string Ratio(uint64_t original, uint64_t stored) {
    // An empty entry, or the total of an empty listing, would divide by zero below.
    if (original == 0) return "0.0%";
    // Both sizes turn signed before the subtraction, since an unsigned difference would wrap when
    // the stored size is the larger one. The division cuts toward zero, so a saving of 0.19% shows
    // as 0.1%.
    int64_t permille = (static_cast<int64_t>(original) - static_cast<int64_t>(stored)) * 1000 /
                       static_cast<int64_t>(original);
    // The sign is printed apart from the digits: -3 split by / and % would give 0 and -3, with the
    // minus after the point.
    int64_t magnitude = permille < 0 ? -permille : permille;
    char text[32];
    std::snprintf(text, sizeof text, "%s%" PRId64 ".%" PRId64 "%%", permille < 0 ? "-" : "",
                  magnitude / 10, magnitude % 10);
    return text;
}

std::string LocalTime(uint32_t seconds) {
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm parts{};
    char text[32];
    // The row is still printed when the time cannot be converted. UtcTime returns an empty string
    // instead, and the JSON entry keeps the raw seconds in mtime.
    if (!arq::console::LocalTimeOf(t, &parts)) return "(bad time)";
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &parts);
    return text;
}

std::string UtcTime(uint32_t seconds) {
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm parts{};
    char text[32];
    if (!arq::console::UtcTimeOf(t, &parts)) return "";
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

// Length of a valid UTF-8 sequence starting at text[i], 0 when not valid.
size_t Utf8Length(const std::string& text, size_t i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    size_t length = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
    // The length has to fit before the loop reads the bytes that follow; a sequence cut off by the
    // end of the text is not valid.
    if (length == 0 || i + length > text.size()) return 0;
    for (size_t k = 1; k < length; ++k)
        if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 0;
    return length;
}

}  // namespace

// A number without a word of its own still gets a text, "method 7" for 7, so such an entry is
// listed like the others.
std::string MethodName(uint16_t method) {
    if (method == arq::ARQ_METHOD_STORED) return "stored";
    if (method == arq::ARQ_METHOD_COMPRESSED) return "compressed";
    // Built by appending: prepending a literal to a temporary string makes
    // g++ 12 at -O3 see an overlapping copy that cannot happen (-Wrestrict).
    std::string name = "method ";
    name += std::to_string(method);
    return name;
}

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        char escape[8];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (size_t length = Utf8Length(text, i); length != 0) {
            out.append(text, i, length);
            // The loop's own ++i takes the last step past the sequence.
            i += length - 1;
        } else {
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        }
    }
    return out + "\"";
}

void PrintListText(std::FILE* out, const std::vector<ListedEntry>& entries, bool verbose) {
    // One format for the heading, the rule, the rows and the total, so the
    // columns line up whatever they hold.
    auto row = [&](const std::string& size, const std::string& stored, const std::string& ratio,
                   const std::string& method, const std::string& time, const std::string& crc,
                   const std::string& mode, const std::string& host, const std::string& version,
                   const std::string& name) {
        // The widths are minimums: a longer value is printed whole and pushes the rest of its row
        // to the right. The name comes last, where its length moves no other column.
        std::fprintf(out, "%10s %10s %6s  %-10s %-16s  %-8s  ", size.c_str(), stored.c_str(),
                     ratio.c_str(), method.c_str(), time.c_str(), crc.c_str());
        if (verbose)
            std::fprintf(out, "%-6s %4s %3s  ", mode.c_str(), host.c_str(), version.c_str());
        std::fprintf(out, "%s\n", name.c_str());
    };
    auto dashes = [](int count) { return std::string(static_cast<size_t>(count), '-'); };
    row("Size", "Stored", "Ratio", "Method", "Modified", "CRC-32", "Mode", "Host", "Ver", "Name");
    row(dashes(10), dashes(10), dashes(6), dashes(10), dashes(16), dashes(8), dashes(6), dashes(4),
        dashes(3), dashes(4));
    uint64_t totalOriginal = 0, totalStored = 0;
    bool anyScrambled = false;
    for (const ListedEntry& e : entries) {
        totalOriginal += e.originalSize;
        totalStored += e.compressedSize;
        anyScrambled = anyScrambled || e.scrambled;
        char crc[16], mode[16], version[16];
        std::snprintf(crc, sizeof crc, "%08" PRIx32, e.entryCrc);
        // Octal here but decimal in JSON: mode 0100644 shows as 100644 in this column and as 33188
        // there.
        std::snprintf(mode, sizeof mode, "%06o", static_cast<unsigned>(e.fileMode));
        // The low four bits go after the point and the rest before it: 0x14 shows as 1.4, while
        // JSON gives the plain number 20.
        std::snprintf(version, sizeof version, "%u.%u", static_cast<unsigned>(e.versionNeeded >> 4),
                      static_cast<unsigned>(e.versionNeeded & 0xF));
        std::string name = e.scrambled ? "*" : "";
        name += DisplayName(e.name);
        row(std::to_string(e.originalSize), std::to_string(e.compressedSize),
            Ratio(e.originalSize, e.compressedSize), MethodName(e.method), LocalTime(e.fileTime),
            crc, mode, std::to_string(e.hostSystem), version, name);
    }
    row(dashes(10), dashes(10), dashes(6), "", "", "", "", "", "", dashes(4));
    // The ratio comes from the two sums, not from an average of the rows: 100 stored as 50 and 900
    // stored as 900 make 1000 and 950, so 5.0%.
    row(std::to_string(totalOriginal), std::to_string(totalStored),
        Ratio(totalOriginal, totalStored), "", "", "", "", "", "",
        std::to_string(entries.size()) + (entries.size() == 1 ? " entry" : " entries"));
    if (anyScrambled) std::fprintf(out, "* scrambled: needs the password\n");
}

void PrintListJson(std::FILE* out, const std::string& archive,
                   const std::vector<ListedEntry>& entries, const std::string& error) {
    uint64_t totalOriginal = 0, totalStored = 0;
    std::fprintf(out, "{\n  \"archive\": %s,\n  \"entries\": [", JsonString(archive).c_str());
    for (size_t i = 0; i < entries.size(); ++i) {
        const ListedEntry& e = entries[i];
        totalOriginal += e.originalSize;
        totalStored += e.compressedSize;
        std::fprintf(out,
                     "%s\n    {\"name\": %s, \"size\": %" PRIu32 ", \"compressedSize\": %" PRIu32
                     ", \"ratio\": %s, \"method\": %s, \"time\": %s, \"mtime\": %" PRIu32
                     ", \"crc\": \"%08" PRIx32
                     "\", \"mode\": %u, \"hostSystem\": %u, \"versionNeeded\": %u"
                     ", \"scrambled\": %s}",
                     i == 0 ? "" : ",", JsonString(DisplayName(e.name)).c_str(), e.originalSize,
                     e.compressedSize, JsonString(Ratio(e.originalSize, e.compressedSize)).c_str(),
                     JsonString(MethodName(e.method)).c_str(),
                     JsonString(UtcTime(e.fileTime)).c_str(), e.fileTime, e.entryCrc,
                     static_cast<unsigned>(e.fileMode), static_cast<unsigned>(e.hostSystem),
                     static_cast<unsigned>(e.versionNeeded), e.scrambled ? "true" : "false");
    }
    // With no entries the bracket closes at once, as "[]"; otherwise it goes on a line of its own.
    std::fprintf(out, "%s],\n", entries.empty() ? "" : "\n  ");
    std::fprintf(out,
                 "  \"total\": {\"entries\": %zu, \"size\": %" PRIu64
                 ", \"compressedSize\": %" PRIu64 ", \"ratio\": %s},\n",
                 entries.size(), totalOriginal, totalStored,
                 JsonString(Ratio(totalOriginal, totalStored)).c_str());
    // The entries and totals above are printed even when error is set, so a program has to look at
    // "complete" before it takes them for the whole archive.
    std::fprintf(out, "  \"complete\": %s,\n  \"error\": %s\n}\n", error.empty() ? "true" : "false",
                 error.empty() ? "null" : JsonString(error).c_str());
}

}  // namespace arqtool
