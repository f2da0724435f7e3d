// Paths a user types name exactly one file: "Notes" is not "NOTES". The
// host layer looks names up ignoring case unless told otherwise (the way of
// the library's upper-case entries), so every platform call of the tools on a
// path the user gave runs while one of these lives.
#ifndef ARQ_TOOL_EXACT_LOOKUPS_H
#define ARQ_TOOL_EXACT_LOOKUPS_H

#include "platform/platform.h"

namespace arqtool {

class ExactLookups {
  public:
    ExactLookups() : previous_(arq::PlatSetNameCase(arq::PlatNameCase::Exact)) {}
    ~ExactLookups() { arq::PlatSetNameCase(previous_); }
    ExactLookups(const ExactLookups&) = delete;
    ExactLookups& operator=(const ExactLookups&) = delete;

  private:
    arq::PlatNameCase previous_;
};

}  // namespace arqtool

#endif
