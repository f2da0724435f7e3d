/* The mark every setup launcher carries among its own bytes, so that the
   attach tool tells a launcher of ours from any other program before it makes
   one a setup. The mark is spelt in two halves: the launcher joins them in one
   constant, while a program that looks for the mark keeps them apart (the
   compiler ends each literal with a NUL), so that no tool carries the whole
   mark and passes for a launcher itself. */
#ifndef ARQ_PLATFORM_LAUNCHER_MARK_H
#define ARQ_PLATFORM_LAUNCHER_MARK_H

#define LAUNCHER_MARK_HEAD "ARQ-SETUP-LAUNCHER/"
#define LAUNCHER_MARK_TAIL "RIREVIVO:1"

#endif
