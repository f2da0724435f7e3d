# Which of Linux's own calls the POSIX backends use. With ARQ_LINUX_EXTRAS on
# (the default on Linux) each call is looked for in the system's headers and
# used where it is found; with it off, or where a call is missing, the
# backends take their POSIX way instead (docs/PLATFORM.md says what each one
# gives up). The answers reach the backends as ARQ_HAVE_<CALL>=0/1, and
# ARQ_LINUX_EXTRAS=0/1 tells the tests which guarantees they may check.
include(CheckCXXSourceCompiles)

if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(ARQ_LINUX_EXTRAS_DEFAULT ON)
else()
  set(ARQ_LINUX_EXTRAS_DEFAULT OFF)
endif()
option(ARQ_LINUX_EXTRAS
  "POSIX backends: use Linux's own calls (O_TMPFILE, execveat, getrandom, renameat2, /proc/self) where found"
  ${ARQ_LINUX_EXTRAS_DEFAULT})

# arq_host_check(<name> <headers> <statement>): ARQ_HAVE_<name> is 1 when the
# statement compiles and links with those headers.
function(arq_host_check name headers statement)
  set(source "")
  foreach(header IN LISTS headers)
    string(APPEND source "#include <${header}>\n")
  endforeach()
  string(APPEND source "int main() { ${statement}; return 0; }\n")
  check_cxx_source_compiles("${source}" ARQ_FOUND_${name})
  if(ARQ_FOUND_${name})
    set(ARQ_HAVE_${name} 1 PARENT_SCOPE)
  else()
    set(ARQ_HAVE_${name} 0 PARENT_SCOPE)
  endif()
endfunction()

set(ARQ_EXTRA_CALLS GETRANDOM O_TMPFILE EXECVEAT O_PATH RENAMEAT2 GETAUXVAL SCHED_GETAFFINITY
  PROC_SELF)
if(ARQ_LINUX_EXTRAS AND NOT ARQ_WIN32)
  arq_host_check(GETRANDOM "sys/random.h" "char b[4]; return getrandom(b, 4, GRND_NONBLOCK) == 4")
  arq_host_check(O_TMPFILE "fcntl.h" "return openat(AT_FDCWD, \".\", O_RDWR | O_TMPFILE, 0600)")
  arq_host_check(EXECVEAT "fcntl.h;unistd.h"
    "char* v[] = {nullptr}; return execveat(0, \"\", v, v, AT_EMPTY_PATH)")
  arq_host_check(O_PATH "fcntl.h" "return openat(AT_FDCWD, \".\", O_PATH | O_NOFOLLOW)")
  arq_host_check(RENAMEAT2 "fcntl.h;stdio.h"
    "return renameat2(AT_FDCWD, \"a\", AT_FDCWD, \"b\", RENAME_NOREPLACE)")
  arq_host_check(GETAUXVAL "sys/auxv.h" "return getauxval(AT_EXECFN) != 0")
  arq_host_check(SCHED_GETAFFINITY "sched.h"
    "cpu_set_t s; CPU_ZERO(&s); return sched_getaffinity(0, sizeof s, &s) + CPU_COUNT(&s)")
  # /proc/self (the program's own file, a descriptor's path) is the kernel's,
  # not a call: it is asked for at run time, and only where Linux mounts it.
  set(ARQ_HAVE_PROC_SELF 1)
  set(ARQ_LINUX_EXTRAS_VALUE 1)
else()
  foreach(call IN LISTS ARQ_EXTRA_CALLS)
    set(ARQ_HAVE_${call} 0)
  endforeach()
  set(ARQ_LINUX_EXTRAS_VALUE 0)
endif()
# POSIX calls newer than some systems' C libraries, checked whatever the
# option says.
if(ARQ_WIN32)
  set(ARQ_HAVE_PIPE2 0)
else()
  arq_host_check(PIPE2 "fcntl.h;unistd.h" "int p[2]; return pipe2(p, O_CLOEXEC)")
endif()

set(ARQ_HOST_DEFINITIONS ARQ_LINUX_EXTRAS=${ARQ_LINUX_EXTRAS_VALUE} ARQ_HAVE_PIPE2=${ARQ_HAVE_PIPE2})
foreach(call IN LISTS ARQ_EXTRA_CALLS)
  list(APPEND ARQ_HOST_DEFINITIONS ARQ_HAVE_${call}=${ARQ_HAVE_${call}})
endforeach()
