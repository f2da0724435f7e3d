// Reproducible adds: the newest time an add may store, from --mtime or from
// SOURCE_DATE_EPOCH, and the plan put into the order and the times that make
// two adds of one tree give the same archive, whatever the files' times on
// disk and the order the directories list them in. arq and arq-sfx share it.
#ifndef ARQ_TOOL_REPRODUCIBLE_H
#define ARQ_TOOL_REPRODUCIBLE_H

#include <cstdint>
#include <string>

#include "tree_walk.h"

namespace arqtool {

struct NewestTime {
    bool on = false;
    uint32_t seconds = 0;  // since 1970-01-01 00:00:00 UTC
};

// A time as --mtime takes it: seconds since the epoch (digits only), or a
// UTC date YYYY-MM-DD, optionally followed by THH:MM:SS. False, with why,
// for anything else or a time an archive cannot carry (after 2106-02-07).
bool ParseNewestTime(const std::string& text, uint32_t& seconds, std::string& why);

// The time given with --mtime when there is one, else SOURCE_DATE_EPOCH when
// it is set (whole seconds since the epoch); off when neither is. False, with
// the message, when the variable is set to anything else (empty too).
bool ChooseNewestTime(const NewestTime& option, NewestTime& chosen, std::string& error);

// The plan in stored-name byte order ('/' between components, as the
// archive holds them), each newer time clamped to newest.
void MakeReproducible(AddPlan& plan, uint32_t newest);

}  // namespace arqtool

#endif
