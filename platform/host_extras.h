// What the POSIX backends ask the system for beyond files and names: random
// bytes, and where the running program's own file is. Linux answers both by
// its own calls (getrandom, /proc/self/exe) where the build uses them
// (ARQ_LINUX_EXTRAS); elsewhere /dev/urandom and the name the program was
// started by answer instead. Shared by the file, window and console backends.
#ifndef ARQ_PLATFORM_HOST_EXTRAS_H
#define ARQ_PLATFORM_HOST_EXTRAS_H

#include <cstddef>

namespace arq::posix {

// Fills buffer with size bytes of the system's random source: getrandom
// where the build uses it, else /dev/urandom, read only when what opens there
// is the character device (never a file or a link planted in a root that has
// no /dev). False when neither answers.
bool RandomBytes(void* buffer, size_t size);

// The absolute path, links resolved, of the program that argv0 started, as
// the system's exec would have found it: argv0 itself when it holds a '/'
// (relative to the current directory), else the first regular file that the
// search list (PATH's form, an empty entry meaning ".") holds under that name
// and that may be executed. False when none is found or it does not fit.
bool FindStartedProgram(const char* argv0, const char* searchList, char* path, size_t size);

// Notes the name the program was started by (argv[0]), before anything
// changes the current directory, for StartedProgramPath where the system
// cannot say itself.
void NoteStartedAs(const char* argv0);

// The running program's own file: /proc/self/exe where the build uses it and
// it answers, else what NoteStartedAs found. False when neither knows.
bool StartedProgramPath(char* path, size_t size);

}  // namespace arq::posix

#endif
