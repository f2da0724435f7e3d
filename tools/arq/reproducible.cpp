// Reading the newest time an add stores and ordering a plan for
// reproducible archives (reproducible.h).
#include "reproducible.h"

#include <algorithm>
#include <cstdlib>

namespace arqtool {

namespace {

// Settles the newest time an archive may store and applies it to an add plan. The time comes from
// the option's text through ParseNewestTime, or from SOURCE_DATE_EPOCH through ChooseNewestTime
// when the option is off; both end in Digits, which holds values to 32 bits. MakeReproducible then
// caps the files' times and puts them in a fixed order.
constexpr uint64_t LATEST = 0xFFFFFFFFu;

// The text quoted in a message, anything but printable ASCII shown as '?'
// (it is the user's, but may hold what a terminal would act on).
std::string Quoted(const std::string& text) {
    std::string shown = "'";
    for (char c : text) shown += c >= ' ' && c <= '~' ? c : '?';
    return shown + "'";
}

// A stored name as the archive holds it: '/' between components.
std::string ArchiveForm(std::string stored) {
    for (char& c : stored)
        if (c == '\\') c = '/';
    return stored;
}

// Digits only, as many as there are, into value; false past LATEST.
bool Digits(const std::string& text, size_t from, size_t count, uint64_t& value) {
    // A count of 0 passes with value 0, so callers rule out empty text first.
    if (from + count > text.size()) return false;
    value = 0;
    for (size_t i = from; i < from + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + static_cast<uint64_t>(text[i] - '0');
        // Tested after each digit, so the multiplication never overflows 64 bits, however long the
        // text.
        if (value > LATEST) return false;
    }
    return true;
}

bool LeapYear(uint64_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Days from 1970-01-01 to the first of the month.
uint64_t DaysBefore(uint64_t year, uint64_t month) {
    // For March 2000: 10957 days up to the year, 59 for January and February, 1 for the leap day,
    // 11017 in all. month must be 1 to 12.
    constexpr uint64_t CUMULATIVE[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    uint64_t days = 0;
    for (uint64_t y = 1970; y < year; ++y) days += LeapYear(y) ? 366 : 365;
    days += CUMULATIVE[month - 1];
    if (month > 2 && LeapYear(year)) ++days;
    return days;
}

bool ParseDate(const std::string& text, uint64_t& seconds) {
    uint64_t year, month, day, hour = 0, minute = 0, second = 0;
    // The two lengths allowed make every fixed index below valid; a date alone means midnight.
    if (text.size() != 10 && text.size() != 19) return false;
    if (!Digits(text, 0, 4, year) || text[4] != '-' || !Digits(text, 5, 2, month) ||
        text[7] != '-' || !Digits(text, 8, 2, day))
        return false;
    if (text.size() == 19 &&
        (text[10] != 'T' || !Digits(text, 11, 2, hour) || text[13] != ':' ||
         !Digits(text, 14, 2, minute) || text[16] != ':' || !Digits(text, 17, 2, second)))
        return false;
    constexpr uint64_t LENGTHS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1970 || year > 2106 || month < 1 || month > 12 || day < 1 || hour > 23 ||
        minute > 59 || second > 59)
        return false;
    uint64_t length = LENGTHS[month - 1] + (month == 2 && LeapYear(year) ? 1 : 0);
    if (day > length) return false;
    seconds = ((DaysBefore(year, month) + day - 1) * 24 + hour) * 3600 + minute * 60 + second;
    // The year test lets all of 2106 in; this one refuses what lies past LATEST.
    return seconds <= LATEST;
}

}  // namespace

bool ParseNewestTime(const std::string& text, uint32_t& seconds, std::string& why) {
    uint64_t value = 0;
    // Text of digits alone is always seconds, so "20240101" is not a date. Such text can fail just
    // by being too large, which is what its message says.
    bool number = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
    if (number ? Digits(text, 0, text.size(), value) : ParseDate(text, value)) {
        seconds = static_cast<uint32_t>(value);
        return true;
    }
    why = number ? Quoted(text) + " is after 2106-02-07T06:28:15, the last time an archive can hold"
                 : Quoted(text) +
                       " is neither seconds since 1970-01-01 UTC nor a UTC date "
                       "YYYY-MM-DD[THH:MM:SS] from 1970 to 2106-02-07T06:28:15";
    return false;
}

bool ChooseNewestTime(const NewestTime& option, NewestTime& chosen, std::string& error) {
    chosen = option;
    // An option that is on wins, and the variable is not even read. Unlike the option, the
    // variable takes no date, and set but empty it is an error.
    if (option.on) return true;
    const char* epoch = std::getenv("SOURCE_DATE_EPOCH");
    if (epoch == nullptr) return true;
    std::string text = epoch;
    uint64_t value = 0;
    if (text.empty() || !Digits(text, 0, text.size(), value)) {
        error = "SOURCE_DATE_EPOCH is " + Quoted(text) +
                ": it must be a whole number of seconds since 1970-01-01 00:00:00 UTC, from 0 "
                "to 4294967295 (unset it for the files' own times)";
        return false;
    }
    chosen.on = true;
    chosen.seconds = static_cast<uint32_t>(value);
    return true;
}

void MakeReproducible(AddPlan& plan, uint32_t newest) {
    // With newest 1000, a time of 1500 becomes 1000 and one of 700 stays.
    for (PlannedFile& f : plan.files) f.modTime = std::min<int64_t>(f.modTime, newest);
    std::sort(plan.files.begin(), plan.files.end(), [](const PlannedFile& a, const PlannedFile& b) {
        // Compared with '/', "A\B" sorts before "AB"; with the stored '\' it would come after.
        return ArchiveForm(a.stored) < ArchiveForm(b.stored);
    });
}

}  // namespace arqtool
