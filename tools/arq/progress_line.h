// The progress line a pass shows on a terminal, as text: how far the pass
// is, how fast it goes, how long it has left and the entry in hand, cut to
// the terminal's width. Pure functions; the display decides when to draw.
#ifndef ARQ_TOOL_PROGRESS_LINE_H
#define ARQ_TOOL_PROGRESS_LINE_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace arqtool {

struct ProgressFigures {
    std::string entry;   // the entry in hand, escaped as names are shown
    uint64_t done = 0;   // bytes of the pass's entries done so far
    uint64_t total = 0;  // bytes of all of them; 0 when not known
    double seconds = 0;  // since the pass began
};

// A byte count for people: "1023 B", "1.5 KiB", "512 KiB", "12.3 MiB".
std::string SizeText(uint64_t bytes);

// A duration in whole seconds: "0:07", "12:05", "1:02:03".
std::string DurationText(uint64_t seconds);

// How many terminal columns text takes at most: one for each ASCII or
// two-byte character, two for a longer one (which may be a wide one).
size_t ShownColumns(const std::string& text);

// " 42% 12.3 MiB of 29.1 MiB, 4.1 MiB/s, 0:04 left  docs/manual.txt": the
// share done and the time left only with a known total, the rate and the
// time left only after the first second (before it they say "--"). The
// line stays below columns (so a terminal never wraps it): a long entry
// keeps the end of its name after "...", and is left out when there is no
// room for a few characters of it.
std::string FormatProgressLine(const ProgressFigures& figures, size_t columns);

}  // namespace arqtool

#endif
