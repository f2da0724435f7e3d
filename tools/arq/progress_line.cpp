// Formatting the progress line. Sizes are binary (KiB, MiB), three figures
// at most, so the line keeps its width while it is redrawn.
#include "progress_line.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>

namespace arqtool {

namespace {

// Before this much time the rate says little.
constexpr double RATE_AFTER_SECONDS = 1.0;
// Room an entry's name must have to be shown at all.
constexpr size_t MIN_NAME_COLUMNS = 8;

// The length of the UTF-8 sequence a lead byte opens (1 for a stray byte).
size_t SequenceLength(unsigned char lead) {
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;
}

// The end of text that fits into columns, from a character's start.
std::string Tail(const std::string& text, size_t columns) {
    size_t start = text.size();
    size_t used = 0;
    for (size_t i = text.size(); i > 0;) {
        size_t lead = i - 1;
        while (lead > 0 && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) --lead;
        size_t length = SequenceLength(static_cast<unsigned char>(text[lead]));
        size_t width = length >= 3 ? 2 : 1;
        if (used + width > columns) break;
        used += width;
        start = lead;
        i = lead;
    }
    return text.substr(start);
}

}  // namespace

std::string SizeText(uint64_t bytes) {
    if (bytes < 1024) return std::to_string(bytes) + " B";
    static const char* const UNITS[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    double value = static_cast<double>(bytes) / 1024;
    size_t unit = 0;
    while (value >= 1000 && unit + 1 < std::size(UNITS)) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    if (value < 99.95)
        std::snprintf(text, sizeof text, "%.1f %s", value, UNITS[unit]);
    else
        std::snprintf(text, sizeof text, "%.0f %s", value, UNITS[unit]);
    return text;
}

std::string DurationText(uint64_t seconds) {
    char text[40];
    if (seconds < 3600)
        std::snprintf(text, sizeof text, "%" PRIu64 ":%02" PRIu64, seconds / 60, seconds % 60);
    else
        std::snprintf(text, sizeof text, "%" PRIu64 ":%02" PRIu64 ":%02" PRIu64, seconds / 3600,
                      seconds / 60 % 60, seconds % 60);
    return text;
}

size_t ShownColumns(const std::string& text) {
    size_t columns = 0;
    for (size_t i = 0; i < text.size();) {
        size_t length = SequenceLength(static_cast<unsigned char>(text[i]));
        columns += length >= 3 ? 2 : 1;
        i += std::min(length, text.size() - i);
    }
    return columns;
}

std::string FormatProgressLine(const ProgressFigures& figures, size_t columns) {
    const bool known = figures.total > 0;
    const uint64_t done = known ? std::min(figures.done, figures.total) : figures.done;
    const bool timed = figures.seconds >= RATE_AFTER_SECONDS;
    const double rate = timed ? static_cast<double>(figures.done) / figures.seconds : 0;
    std::string line;
    if (known) {
        char percent[8];
        std::snprintf(percent, sizeof percent, "%3d%% ",
                      static_cast<int>(done * 100 / figures.total));
        line += percent;
        line += SizeText(done) + " of " + SizeText(figures.total);
    } else {
        line += SizeText(done);
    }
    line += ", " + (timed ? SizeText(static_cast<uint64_t>(rate)) : std::string("--")) + "/s";
    if (known) {
        std::string left = "--:--";
        if (timed && rate > 0)
            left = DurationText(
                static_cast<uint64_t>(std::ceil(static_cast<double>(figures.total - done) / rate)));
        line += ", " + left + " left";
    }
    // One column stays free: a line that fills the last one wraps on some
    // terminals.
    const size_t room = columns > 0 ? columns - 1 : 0;
    if (line.size() > room) return line.substr(0, room);
    if (figures.entry.empty() || room - line.size() < 2 + MIN_NAME_COLUMNS) return line;
    const size_t nameRoom = room - line.size() - 2;
    std::string name = figures.entry;
    if (ShownColumns(name) > nameRoom) name = "..." + Tail(name, nameRoom - 3);
    return line + "  " + name;
}

}  // namespace arqtool
