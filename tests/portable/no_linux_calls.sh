#!/usr/bin/env bash
# A build without Linux's own calls (ARQ_LINUX_EXTRAS off) has none of them in
# its POSIX backends: no call of Linux's alone among the libraries' undefined
# symbols and no path under /proc in their data. A call added without its
# feature check fails here, on Linux, before it fails to build elsewhere.
# Usage: no_linux_calls.sh LIBRARY...
set -euo pipefail
linux_only='^(execveat|getrandom|renameat2|getauxval|sched_getaffinity|__sched_cpucount|memfd_create|statx|syscall|name_to_handle_at|open_by_handle_at|copy_file_range|sendfile|splice|inotify_.*|epoll_.*|signalfd|eventfd|prctl|gettid|unshare|setns)$'
failures=0
for library in "$@"; do
    [ -f "$library" ] || { echo "$library: missing" >&2; exit 2; }
    while read -r symbol; do
        echo "$library: uses $symbol, a call of Linux's alone" >&2
        failures=$((failures + 1))
    done < <(nm -u --format=posix "$library" | awk '{print $1}' | sed 's/@.*//' |
        grep -E "$linux_only" | sort -u)
    if [ -n "$(strings "$library" | grep '/proc/' || true)" ]; then
        echo "$library: names a path under /proc" >&2
        failures=$((failures + 1))
    fi
done
if [ "$failures" -gt 0 ]; then
    echo "no_linux_calls: $failures use(s) of Linux's own interfaces" >&2
    exit 1
fi
echo "no_linux_calls: the backends use POSIX calls only"
