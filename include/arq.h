/* The archive library's session interface, for C and C++: the one header a
 * program on the library includes (C++ code of this project includes
 * <arq.hpp>, which adds the names to namespace arq). A session opens one
 * archive, queues jobs, runs them in one pass over the archive and closes
 * again. Every operation returns a result code; none throws.
 *
 * Calling rules:
 *  - One session per process at a time, used from one thread: the library
 *    keeps its session, its file table and its codec state in the process.
 *    A second ArqOpen before ArqClose answers ARQ_ALREADY_OPEN.
 *  - Order: ArqInit, ArqOpen, any number of jobs and settings, ArqExecute,
 *    ArqClose, ArqShutdown. ArqListEntries runs on an open session instead
 *    of (or before) ArqExecute.
 *  - No call writes a string the caller passes (ArqStoredName fills the
 *    buffer it is given for that). ArqOpen works on its own copy of the
 *    archive name, adding ARQ_DEFAULT_EXTENSION there when the name has no
 *    extension; a string literal will do.
 *  - Host paths (the archive, a destination, the temporary directory, files
 *    to add) are used as spelled, never upper-cased. On a host whose names
 *    keep case each component is matched against its directory ignoring
 *    case: an existing entry of another case is found, two entries that
 *    differ in case alone make the name fail (never a guess). What the
 *    library makes (a new archive, a destination's directories) takes the
 *    caller's spelling.
 *  - Strings are NUL-terminated, in the host's narrow encoding. Hooks and
 *    visitors must not call back into the library (ArqRequestAbort alone
 *    may be called from anywhere).
 */
#ifndef ARQ_H
#define ARQ_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

/* The library's version; ArqVersion() says which one a program runs on. */
#define ARQ_VERSION_MAJOR 1
#define ARQ_VERSION_MINOR 0
#define ARQ_VERSION_PATCH 0
#define ARQ_VERSION_STRING "1.0.0"

/* Enumerations with the storage of their C++ underlying type in both
 * languages: in C the type name is the integer type and the values are
 * constants of an enumeration of their own, so structures have one layout. */
#ifdef __cplusplus
#define ARQ_ENUM(name, type) enum name : type
#define ARQ_VALUES(type) enum : type
#else
#define ARQ_ENUM(name, type) \
    typedef type name;       \
    enum name##Values
#define ARQ_VALUES(type) enum
#endif

/* Limits of the format and of the library's path buffers. What does not fit
 * is refused with ARQ_BAD_ARGUMENT, never cut. A stored name is limited by
 * the format; paths on disk as far as the host allows them: on Windows 2000
 * and 1985 bytes (the platform layer hands long paths to the system in its
 * long form, past the classic 260 characters), elsewhere PATH_MAX (4096 bytes
 * with the NUL). */
#ifdef _WIN32
#define ARQ_HOST_FULL_PATH 2000
#define ARQ_HOST_DIRECTORY_PATH 1985 /* room for a temporary name inside */
#else
#define ARQ_HOST_FULL_PATH 4095
#define ARQ_HOST_DIRECTORY_PATH 4080 /* room for a temporary name inside */
#endif
#ifdef __cplusplus
inline constexpr size_t ARQ_MAX_NAME_LENGTH = 254;  // a stored entry name
// A full path: archive, target, file added.
inline constexpr size_t ARQ_MAX_FULL_PATH = ARQ_HOST_FULL_PATH;
// A directory: one made, searched by a job, extracted into, or the archive's.
inline constexpr size_t ARQ_MAX_DIRECTORY_PATH = ARQ_HOST_DIRECTORY_PATH;
inline constexpr uint32_t ARQ_HEADER_SIZE = 41;        // an entry header without its name
inline constexpr uint32_t ARQ_MAX_ARCHIVE_SIZE = 0x7FFFFFFF;  // archives stay below 2 GiB
inline constexpr uint64_t ARQ_MAX_ENTRY_SIZE = 0xFFFFFFFF;    // entry sizes are 32-bit
// ArqOpen adds this to an archive name without an extension.
inline constexpr const char* ARQ_DEFAULT_EXTENSION = ".arq";
#else
#define ARQ_MAX_NAME_LENGTH ((size_t)254)
#define ARQ_MAX_FULL_PATH ((size_t)ARQ_HOST_FULL_PATH)
#define ARQ_MAX_DIRECTORY_PATH ((size_t)ARQ_HOST_DIRECTORY_PATH)
#define ARQ_HEADER_SIZE ((uint32_t)41)
#define ARQ_MAX_ARCHIVE_SIZE ((uint32_t)0x7FFFFFFF)
#define ARQ_MAX_ENTRY_SIZE ((uint64_t)0xFFFFFFFF)
#define ARQ_DEFAULT_EXTENSION ".arq"
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes: 0 for success, negative otherwise. ArqResultName names them. */
ARQ_VALUES(int16_t){
    ARQ_OK = 0,
    ARQ_FAILED = -1,
    ARQ_NO_MEMORY = -3,
    ARQ_BAD_ARCHIVE = -5,
    ARQ_BAD_HEADER = -6,
    ARQ_CRC_ERROR = -7,
    ARQ_FILE_ERROR = -8,
    ARQ_BAD_VERSION = -9,
    ARQ_END_OF_ARCHIVE = -10,
    ARQ_ALREADY_OPEN = -11,
    ARQ_READ_ERROR = -12,
    ARQ_WRITE_ERROR = -13,
    ARQ_BAD_ARGUMENT = -14,
    ARQ_TEMP_FILE_ERROR = -15,
    ARQ_TOO_MANY_FILES = -17,
    ARQ_ABORTED = -30,
    ARQ_INCOMPLETE_WRITE = -31,
    ARQ_NOT_HANDLED = -32,
    ARQ_NOT_ENOUGH_SPACE = -33,
    /* A writable ArqOpen found the archive held by another process's writable
     * session (and ARQ_OPEN_WAIT was not given). */
    ARQ_ARCHIVE_BUSY = -34,
    /* An extract job that keeps existing files or replaces only older ones
     * found no regular file at the target (a directory, a link, a device):
     * the entry fails, and a link there is never followed. */
    ARQ_NOT_A_FILE = -35,
    /* ArqAddFileJob of a pattern without wildcards that finds no file an add
     * would take (none of that name, or only a hidden one without
     * ARQ_OPEN_HIDDEN); nothing is queued. A pattern with wildcards that
     * finds nothing is queued and adds nothing. */
    ARQ_NO_SUCH_FILE = -36,
};

/* Entries an extract job refuses for what their headers say: the entry
 * fails with one of these (its name in the event), nothing is written for
 * it, and the pass goes on with the next entry. What a name is checked for
 * is the part extraction writes: every component with stored directories,
 * the file-name part without. */
ARQ_VALUES(int16_t){
    ARQ_NAME_OUTSIDE = -40,      /* a ".." component (or one of dots and blanks with two
                                  * dots or more): it leads outside the destination */
    ARQ_NAME_ABSOLUTE = -41,     /* the name starts at a root ('\') */
    ARQ_NAME_DRIVE = -42,        /* the name holds a ':' (a drive, or on Windows a stream) */
    ARQ_NAME_DEVICE = -43,       /* a component the host opens as a device (on Windows CON,
                                  * NUL, COM1, ... in any directory; elsewhere none) */
    ARQ_NAME_CONTROL = -44,      /* a control character (bytes 1 to 31, 127) */
    ARQ_NAME_THROUGH_LINK = -45, /* a directory on the way below the destination is a
                                  * symbolic link */
    ARQ_NAME_EMPTY_PART = -46,   /* an empty component, or one of "." and blanks only */
    ARQ_SIZE_MISMATCH = -47,     /* a stored entry whose two sizes differ */
};

/* Open flags of ArqOpen; other bits are ignored. */
ARQ_VALUES(uint16_t){
    /* Entries keep their stored directories: extraction recreates them below
     * the destination, added files are stored under their path relative to
     * the current directory, and a pattern without a directory part selects
     * entries by the file-name part of their names. Despite its name it
     * walks no subdirectories: an add job reads the one directory its
     * pattern names. */
    ARQ_OPEN_RECURSE = 0x01,
    ARQ_OPEN_READ_ONLY = 0x10, /* read the archive only; add and delete jobs are refused */
    /* Added files keep the paths the walk gave, a drive and leading dots or
     * backslashes included (with ARQ_OPEN_RECURSE: their relative paths). */
    ARQ_OPEN_KEEP_PATHS = 0x20,
    /* A writable session holds the archive's lock from ArqOpen to ArqClose, so
     * two writers never rewrite one archive at once. With this flag ArqOpen
     * waits for another process's writable session to end; without it, it
     * answers ARQ_ARCHIVE_BUSY at once. Read-only sessions take no lock. */
    ARQ_OPEN_WAIT = 0x40,
    /* The name is opened exactly as given, without ARQ_DEFAULT_EXTENSION
     * even when it has no extension: for an archive file that exists under
     * such a name. */
    ARQ_OPEN_AS_NAMED = 0x80,
    /* Names keep their letter case. Added files become case-keeping entries
     * (host system 3) named in their own spelling, by the path the walk took
     * (a link under its own name, not its target's); the add job's directory
     * is looked up as given, exactly, and so are the files it finds. Names of
     * case-keeping entries are compared exactly with each other (an add
     * replaces only the entry of exactly its name; patterns select them
     * exactly), and extraction looks them up exactly on disk, so README and
     * readme are two files. Entries of other hosts (upper-case names) are
     * still matched and extracted ignoring case. Patterns keep the case given. */
    ARQ_OPEN_KEEP_CASE = 0x100,
    /* Extraction names the files of upper-case entries (other hosts than 3)
     * in lower case, looked up exactly on disk. */
    ARQ_OPEN_LOWER_CASE = 0x200,
    /* Add jobs also find files the directory search marks hidden (names
     * beginning with '.'), which they otherwise leave out. */
    ARQ_OPEN_HIDDEN = 0x400,
};

/* The name of a result code ("ARQ_CRC_ERROR"), "ARQ_UNKNOWN" for any other
 * number. Needs no session; the text is static. */
const char* ArqResultName(int16_t code);

/* The version of the library the program is linked with, as
 * ARQ_VERSION_STRING spells it. */
const char* ArqVersion(void);

/* The session. name: see the calling rules above. */
void ArqInit(void);
int16_t ArqOpen(const char* name, uint16_t flags);
int16_t ArqAddJob(const char* pattern, const char* destination); /* extract matching entries */
int16_t ArqExecute(void);
int16_t ArqClose(void);
int16_t ArqShutdown(void);

/* Asks the running pass to stop at its next chunk: ArqExecute and
 * ArqListEntries then answer ARQ_ABORTED, a writable session commits
 * nothing (the archive stays as it was, a new one without entries is
 * removed, and ArqClose answers ARQ_ABORTED when the pass had changed it), temporary files are removed, and a file
 * being extracted keeps its old contents. It only sets a lock-free flag, so
 * a signal handler may call it, as may another thread or a hook. ArqInit and
 * ArqOpen clear the request: it stops the session it came in, not a later one. */
void ArqRequestAbort(void);

/* True when ArqOpen takes name as it is: its last '.' neither starts the
 * name nor follows a '.' or '\'. Otherwise ArqOpen adds ARQ_DEFAULT_EXTENSION
 * (unless ARQ_OPEN_AS_NAMED is given). */
bool ArqHasExtension(const char* name);

/* True when name (a file name without a directory) is one this system's
 * programs give their temporary files: "CX" and five digits or "~" and eight
 * digits, then ".$$$". Add jobs never take such a file: it is what an
 * interrupted run left behind. Needs no session. */
bool ArqIsTemporaryName(const char* name);

/* The stored name an add job gives the file it finds at path, under the open
 * flags (ARQ_OPEN_RECURSE, ARQ_OPEN_KEEP_PATHS, ARQ_OPEN_KEEP_CASE) of its
 * session; firstPath is the first file the same job finds (null: path
 * itself), which fixes the directory that recursive names are relative to.
 * Written into name (size bytes) in local form, upper case unless
 * ARQ_OPEN_KEEP_CASE is given (then named from the path as spelled, a link
 * under its own name); ARQ_BAD_ARGUMENT when it is longer than
 * ARQ_MAX_NAME_LENGTH or does not fit. Needs no session. */
int16_t ArqStoredName(const char* path, const char* firstPath, uint16_t flags, char* name,
                      size_t size);

/* Asked for every file an add job's walk finds (path as the walk gives it,
 * the job's directory part followed by the file's own name) before anything
 * is done with it: false passes the file over without a trace, as if the walk
 * had not found it. Null (the start) takes every file. Kept until changed
 * again or ArqShutdown; it must not call back into the library. */
typedef bool (*ArqAddFilter)(const char* path, void* context);
void ArqSetAddFilter(ArqAddFilter filter, void* context);

/* Writing side and settings the session keeps until ArqClose / ArqShutdown. */
/* Add the files the pattern finds on disk; ARQ_NO_SUCH_FILE when a pattern
 * without wildcards finds none. */
int16_t ArqAddFileJob(const char* pattern);
int16_t ArqAddDeleteJob(const char* pattern);       /* drop matching entries from the archive */
int16_t ArqAddTestJob(const char* pattern);         /* decode matching entries, check their CRC */
int16_t ArqSetPassword(const char* password);       /* null or empty: no password */
int16_t ArqSetTempDirectory(const char* directory); /* null: beside the archive */
/* Threads that compress added files: 0 (the start) for one for each
 * processor the process may run on (its affinity), 1 for the calling
 * thread alone. Whatever the count, the
 * archive is the same byte for byte and progress is reported in the same
 * order. Kept until changed again. */
int16_t ArqSetThreads(uint16_t count);

/* Adding the files a caller decided on. A front end that walks a tree itself
 * hands the library each file it chose, with the name to store it under and
 * which file it saw there; the execute pass adds exactly those, in that
 * order, at the place of the first listed file among the session's jobs, and
 * replaces old entries of those names as add jobs do. Each file is opened
 * from its directory's handle (one open per run of files of one directory),
 * never through a symbolic link at its own name unless ARQ_ADD_FOLLOW_LINK
 * is given, and only while it is still a regular file of the id the caller
 * saw: anything else is left out unread and reported as
 * ARQ_EVENT_ENTRY_SKIPPED with ARQ_SKIP_CHANGED (the pass goes on and may
 * commit). Progress events name the file by path as given. */
typedef struct ArqFileId {
    uint64_t device; /* on Windows the volume's serial number */
    uint64_t inode;  /* on Windows the file index */
} ArqFileId;

ARQ_VALUES(uint16_t){
    ARQ_ADD_FOLLOW_LINK = 0x01, /* the file's own name may be a link to it */
};

/* path: the file, looked up exactly as spelled ('\' or '/' between
 * components, relative to the current directory or absolute). storedName:
 * its entry name in local form ('\' between components): refused with
 * ARQ_BAD_ARGUMENT when empty, longer than ARQ_MAX_NAME_LENGTH, holding '/',
 * not upper case in a session without ARQ_OPEN_KEEP_CASE, not relative and
 * free of "." and ".." components (unless ARQ_OPEN_KEEP_PATHS), holding a
 * directory without ARQ_OPEN_RECURSE or ARQ_OPEN_KEEP_PATHS, or taken by a
 * file listed before. seen: the file's id when the caller looked (null: the
 * file found then is taken). ARQ_OK; ARQ_BAD_ARCHIVE without a session
 * ready for jobs; ARQ_BAD_ARGUMENT also for a read-only session, a null or
 * too long path; ARQ_NO_MEMORY. */
int16_t ArqAddListedFile(const char* path, const char* storedName, const ArqFileId* seen,
                         uint16_t flags);

/* The numbers an entry header carries in its method and host fields (of
 * ArqEntryInfo and ArqProgress). A case-keeping host's names are compared
 * exactly; every other host's names are upper case and compared ignoring
 * case. Entries this library writes name their host as ARQ_HOST_THIS, or as
 * ARQ_HOST_CASE_KEEPING in a session with ARQ_OPEN_KEEP_CASE. */
ARQ_VALUES(uint16_t){
    ARQ_METHOD_STORED = 1,     /* the data as it was */
    ARQ_METHOD_COMPRESSED = 2, /* the data through the codec */
};
ARQ_VALUES(uint16_t){
    ARQ_HOST_CASE_KEEPING = 3,
    ARQ_HOST_THIS = 10,
};

/* One entry header, as a listing sees it. */
typedef struct ArqEntryInfo {
    const char* name; /* stored name in local form ('\' between components) */
    uint32_t originalSize;
    uint32_t compressedSize;
    uint32_t entryCrc;
    uint32_t fileTime; /* seconds since 1970, UTC */
    uint16_t fileMode;
    uint16_t method; /* ARQ_METHOD_STORED or ARQ_METHOD_COMPRESSED */
    uint16_t hostSystem;
    uint16_t versionNeeded;
    bool scrambled;
} ArqEntryInfo;

/* Hands every entry header of the open session's archive to visit, in archive
 * order. Returns ARQ_OK when the walk reached the end marker, otherwise the code
 * that ended it (ARQ_BAD_HEADER, ARQ_BAD_VERSION, ARQ_BAD_ARCHIVE, ...).
 * The visitor must not call back into the library. */
typedef void (*ArqEntryVisitor)(const ArqEntryInfo* entry, void* context);
int16_t ArqListEntries(ArqEntryVisitor visit, void* context);

/* Progress of an execute pass, reported entry by entry. The enumerations
 * are laid out by hand: the formatter does not read ARQ_ENUM as one. */
/* clang-format off */
ARQ_ENUM(ArqProgressEvent, uint16_t){
    ARQ_EVENT_ENTRY_DONE = 1,    /* an entry was extracted, tested, added or copied */
    ARQ_EVENT_ENTRY_SKIPPED = 2, /* passed over; reason says why */
    ARQ_EVENT_ENTRY_FAILED = 3,  /* result holds the failure */
    ARQ_EVENT_BYTES = 4,         /* bytesDone of the current entry so far
                                  * (entries of 64 KiB or more, every 64 KiB and
                                  * at the end; for an add, the bytes read) */
    ARQ_EVENT_WALK_END = 5,      /* result: ARQ_END_OF_ARCHIVE or what ended the scan */
};

ARQ_ENUM(ArqSkipReason, uint16_t){
    ARQ_SKIP_NONE = 0,
    ARQ_SKIP_READ_ONLY_TARGET = 1,
    ARQ_SKIP_WRONG_PASSWORD = 2,
    ARQ_SKIP_CANNOT_OPEN = 3, /* a file an add job found could not be opened */
    ARQ_SKIP_EXISTS = 4,      /* ARQ_EXTRACT_KEEP_EXISTING: a file is there */
    ARQ_SKIP_NOT_NEWER = 5,   /* ARQ_EXTRACT_NEWER: the file there is not older */
    ARQ_SKIP_CHANGED = 6,     /* a listed file is no longer the file its caller saw */
};

ARQ_ENUM(ArqJobKind, uint16_t){
    ARQ_KIND_EXTRACT = 1,
    ARQ_KIND_TEST = 2,
    ARQ_KIND_ADD = 3,
    ARQ_KIND_DELETE = 4,
    ARQ_KIND_COPY = 5,
};

/* clang-format on */

typedef struct ArqProgress {
    ArqProgressEvent event;
    ArqJobKind kind;
    const char* name; /* entry name (or file path for an add) */
    int16_t result;
    ArqSkipReason reason;
    uint32_t bytesDone;
    uint32_t bytesTotal;
    uint16_t method;
    uint32_t originalSize;
    uint32_t compressedSize;
} ArqProgress;

/* The hook runs during ArqExecute; it must not call back into the library. */
typedef void (*ArqProgressHook)(const ArqProgress* progress, void* context);
void ArqSetProgressHook(ArqProgressHook hook, void* context);

/* Reading an archive from something the caller holds open (a window of a
 * file, memory, a pipe it has buffered), instead of by name.
 *   read: up to count bytes into buffer at the reader's position; the bytes
 *         read, 0 at its end, (size_t)-1 on a failure.
 *   seek: to offset from the archive's start (0 .. size); 0, or -1.
 *   size: the archive's length in bytes, at most ARQ_MAX_ARCHIVE_SIZE; the
 *         library never reads past it.
 * The library reads only through the reader, and only between
 * ArqOpenReader and ArqClose. It seeks anywhere in 0 .. size: to the start
 * for every walk (a listing and an execute pass each start there), forward
 * over the data of entries it does not take, and back to an entry's data
 * after one it could not write. It asks for a seek only when the next read
 * is not where the last one ended. A reader that fails, ends before size or
 * answers more than it was asked comes back as ARQ_READ_ERROR (or
 * ARQ_BAD_HEADER / ARQ_FILE_ERROR where the walk stood), never more.
 * flags must hold ARQ_OPEN_READ_ONLY (else ARQ_BAD_ARGUMENT, as for a reader
 * without both calls or larger than an archive can be); the others are
 * those of ArqOpen. shownName names the archive for the caller's own
 * purposes; it is copied, and may be null. Everything else (ArqListEntries,
 * jobs, ArqExecute, ArqClose) is as after ArqOpen; nothing is ever removed
 * or written. */
typedef struct ArqReader {
    size_t (*read)(void* context, void* buffer, size_t count);
    int (*seek)(void* context, uint32_t offset);
    uint32_t size;
    void* context;
} ArqReader;
int16_t ArqOpenReader(const ArqReader* reader, const char* shownName, uint16_t flags);

/* Extraction settings: what an extract job does where a file is already
 * there, and a sink that takes the entries' bytes instead of files. Both are
 * kept from the call until ArqClose, ArqInit or ArqShutdown, which return
 * them to the start (replace, no sink); they apply to the extract jobs of
 * the next ArqExecute, never to test jobs. */
ARQ_VALUES(uint16_t){
    /* An existing file is replaced (the start); a read-only one is passed
     * over with ARQ_SKIP_READ_ONLY_TARGET. */
    ARQ_EXTRACT_REPLACE = 0,
    /* An existing file is never replaced: the entry is passed over with
     * ARQ_SKIP_EXISTS, its data not even decoded. This holds against a file
     * that appears at the target while the entry is being decoded, too. */
    ARQ_EXTRACT_KEEP_EXISTING = 1,
    /* An existing file is replaced only when the entry's time is later than
     * the file's modification time; otherwise the entry is passed over with
     * ARQ_SKIP_NOT_NEWER. */
    ARQ_EXTRACT_NEWER = 2,
};
/* In both modes other than replace, a target that is not a regular file
 * (a directory, a symbolic link) fails its entry with ARQ_NOT_A_FILE.
 * ARQ_BAD_ARGUMENT for a mode neither listed above nor ARQ_EXTRACT_OVERWRITE
 * (below) (the mode stays). */
int16_t ArqSetExtractMode(uint16_t mode);

/* With a sink set, extract jobs write no file at all (no directory, no
 * temporary file, the extract mode unused): each selected entry's bytes go to
 * sink as they are decoded, in archive order and in pieces of up to 64 KiB,
 * name being the stored name (as progress events give it). An empty entry
 * gives no call. The CRC is known only once the last piece has gone out, so
 * an entry that fails its check (ARQ_CRC_ERROR) or whose data is damaged
 * has already handed over some or all of its bytes: the failure is reported
 * afterwards, as that entry's ARQ_EVENT_ENTRY_FAILED. A sink that answers
 * false stops the pass: the entry fails with ARQ_WRITE_ERROR and ArqExecute
 * ends with it. Entries whose stored names extraction refuses are refused
 * here too. Null (the start) writes files. The sink must not call back into
 * the library; data lives only during the call. */
typedef bool (*ArqDataSink)(const char* name, const void* data, size_t size, void* context);
void ArqSetExtractSink(ArqDataSink sink, void* context);

/* Shell-style patterns, an open flag of ArqOpen. Without it patterns are
 * classic: a single forward scan in which a '*' or '+' ('+': one or more
 * characters) is resolved at the first occurrence of what follows it ("*.TXT"
 * misses "A.B.TXT"), "*.*" is a lone '*', '\' separates directories, and an
 * extract or test job without wildcards takes only its first entry.
 * With it, extract, test and delete jobs select entries the way a shell
 * matches names: '*' is any run of characters ('/' included), '?' any one,
 * "[...]" one of a class (ranges "a-z", negated by a leading '!' or '^', a
 * ']' first in it is a member), and '\' takes the next character as itself;
 * every other character, '+' and '.' included, is itself. '/' separates
 * directories in such a pattern and matches the '\' of a stored name; a
 * leading drive, "/" and "./" are dropped. A pattern with a '/' is matched
 * against the whole stored name, one without against the file-name part
 * (with ARQ_OPEN_RECURSE) or the whole name, as classic patterns are. Every
 * job takes every entry it matches that no earlier job took. Letter case is
 * compared as without the flag. An open class or a trailing '\' is refused
 * with ARQ_BAD_ARGUMENT when the job is queued. An add job's walk keeps the
 * classic matcher and its syntax check. */
ARQ_VALUES(uint16_t){
    ARQ_OPEN_SHELL_PATTERNS = 0x2000,
};

/* Like ArqListEntries, but hands over only the entries the queued extract,
 * test and delete jobs select, by the rules ArqExecute follows (the first job
 * in queue order whose pattern matches takes an entry; a classic job without
 * wildcards takes its first entry only). Only headers are read and nothing is
 * decoded or written; the jobs stay queued as they were. ARQ_BAD_ARCHIVE
 * without a session ready to execute, ARQ_NO_MEMORY, or what ArqListEntries
 * answers. The visitor must not call back into the library. */
int16_t ArqListSelected(ArqEntryVisitor visit, void* context);

/* What the extract jobs queued would take, told before anything is written:
 * the entries the next ArqExecute would extract and the sum of the sizes
 * their headers claim. The headers are walked and each entry is given to a
 * job as the pass gives it (patterns, queue order, a job without wildcards
 * done after its first entry); entries whose names extraction refuses, stored
 * ones whose two sizes differ and scrambled ones the session's password does
 * not open are left out. Nothing
 * is decoded, nothing written, and the session stays ready for ArqExecute.
 * ARQ_OK, or the code that ended the walk (the totals then cover the entries
 * before it); ARQ_BAD_ARGUMENT for a null plan; ARQ_BAD_ARCHIVE without a
 * session ready for jobs; ARQ_NO_MEMORY. */
typedef struct ArqExtractPlan {
    uint32_t entries;
    uint64_t totalBytes;
} ArqExtractPlan;
int16_t ArqPlanExtraction(ArqExtractPlan* plan);

/* With ARQ_EXTRACT_OVERWRITE, an extract job replaces an existing file even
 * when it is read-only (the new file keeps the entry's own mode); the other
 * modes pass a read-only file they would replace over with
 * ARQ_SKIP_READ_ONLY_TARGET (one they keep is kept, as any other). */
ARQ_VALUES(uint16_t){
    ARQ_EXTRACT_OVERWRITE = 3,
};

/* Reproducible archives. While on, every entry an add writes carries no
 * time after newestTime (seconds since 1970: a newer file is stored with
 * newestTime, an older one keeps its own) and owner and group ids of 0, so
 * that what is stored depends on the files' names, bytes and modes alone;
 * the order of the entries is the caller's (the order it lists them in).
 * The end marker then carries zeros rather than the values of the last
 * entry the pass handled. Entries an add keeps from the archive are copied
 * as they are. Kept until changed again (ArqShutdown keeps it). */
int16_t ArqSetReproducible(bool on, uint32_t newestTime);

/* Archive readers: objects that read one archive each, beside the session
 * and independent of it. Any number may be open at once; each is used by
 * one thread at a time, and readers on different threads need no lock: a
 * reader keeps all its state (its source, its decoder, its password, its
 * memory, its last error) in itself and touches nothing of the session, the
 * file table or the library's allocation hook.
 *
 * A reader walks the archive from its start: ArqReaderNext gives the next
 * entry's header, ArqReaderRead that entry's data, decoded, in the caller's
 * pieces. Data not read is passed over (by a seek where the source has one,
 * else by reading it), so a source that reads only forward does. */
typedef struct ArqArchiveReader ArqArchiveReader;

/* Memory of a reader's own: null calls (or a null allocator) take the C
 * library's malloc and free. allocate answers null when it refuses. */
typedef struct ArqAllocator {
    void* (*allocate)(void* context, size_t size);
    void (*release)(void* context, void* block); /* never called with null */
    void* context;
} ArqAllocator;

typedef struct ArqReaderOptions {
    const ArqAllocator* allocator; /* copied; null: malloc and free */
    /* Names the archive in the reader's error messages (copied); null: the
     * path for a file, else "archive in memory", "archive from callbacks" or
     * "archive stream". */
    const char* shownName;
} ArqReaderOptions;

/* A caller's source, read from its position at the open onwards.
 *   read: up to count bytes into buffer; the bytes read, 0 at the end,
 *         (size_t)-1 on a failure. More than count is a failure too.
 *   seek: to offset bytes after where the archive starts; 0, or -1. Null for
 *         a source that only reads forward (a pipe): data not asked for is
 *         read and dropped. A seek is asked for only forward, over data. */
typedef struct ArqReaderCallbacks {
    size_t (*read)(void* context, void* buffer, size_t count);
    int (*seek)(void* context, uint64_t offset);
    void* context;
} ArqReaderCallbacks;

/* Opening. Each sets *reader; when it fails after the reader was made, the
 * reader is there all the same, holding the failure for the accessors below,
 * and must be closed; only ARQ_NO_MEMORY for the reader itself (or
 * ARQ_BAD_ARGUMENT for a null reader pointer) leaves *reader null. The open
 * reads nothing yet.
 *  - File: path is the host's own path, used exactly as given: no case
 *    change, no extension added, no drive prefix dropped. Not a regular
 *    file: ARQ_FILE_ERROR. The reader closes it.
 *  - Memory: size bytes at data, not copied: they must stay unchanged until
 *    ArqReaderClose.
 *  - Callbacks: copied; what context points at must live until the close.
 *  - Stdio: the archive starts at the stream's position; the stream (open
 *    in binary mode) is positioned by fseek where it can be, else read
 *    forward only. The caller closes it, after ArqReaderClose. */
int16_t ArqReaderOpenFile(ArqArchiveReader** reader, const char* path,
                          const ArqReaderOptions* options);
int16_t ArqReaderOpenMemory(ArqArchiveReader** reader, const void* data, size_t size,
                            const ArqReaderOptions* options);
int16_t ArqReaderOpenCallbacks(ArqArchiveReader** reader, const ArqReaderCallbacks* callbacks,
                               const ArqReaderOptions* options);
int16_t ArqReaderOpenStdio(ArqArchiveReader** reader, FILE* stream,
                           const ArqReaderOptions* options);

/* The password scrambled entries are read with (copied; null or empty:
 * none), for every entry whose data is not yet begun. ARQ_NO_MEMORY leaves
 * the old one. */
int16_t ArqReaderSetPassword(ArqArchiveReader* reader, const char* password);

/* One entry header. The strings live until the next ArqReaderNext or the
 * close. */
typedef struct ArqReaderEntry {
    const char* name;       /* '/' between components (a stored '\' too), case as stored */
    const char* storedName; /* the name's bytes exactly as stored */
    uint32_t originalSize;
    uint32_t compressedSize;
    uint32_t entryCrc; /* CRC-32 of the data as stored */
    uint32_t fileTime; /* seconds since 1970, UTC */
    uint16_t fileMode;
    uint16_t method; /* ARQ_METHOD_STORED, ARQ_METHOD_COMPRESSED or another number */
    uint16_t hostSystem;
    uint16_t versionNeeded;
    bool scrambled;
} ArqReaderEntry;

/* The next entry: ARQ_OK with *entry filled; ARQ_END_OF_ARCHIVE at the end
 * marker, at the end of the source after a complete entry, or before zero
 * bytes that fill the rest of it; otherwise what is wrong (ARQ_BAD_HEADER,
 * ARQ_BAD_VERSION, ARQ_READ_ERROR), after which the walk stays ended. The
 * rest of the previous entry's data is passed over first. */
int16_t ArqReaderNext(ArqArchiveReader* reader, ArqReaderEntry* entry);

/* Up to size bytes of the current entry's data, decoded, into buffer; *got
 * receives how many (0 once the entry is done). The call that completes the
 * entry checks its CRC: a mismatch is ARQ_CRC_ERROR from that call (with the
 * last bytes in buffer and counted in *got) and from every later one for the
 * entry. Other failures: ARQ_BAD_ARCHIVE (a damaged stream), ARQ_BAD_HEADER
 * (the data ends before its size, a stored entry with two sizes),
 * ARQ_CRC_ERROR (a method this library cannot unpack), ARQ_NOT_HANDLED (a
 * scrambled entry and no password or a wrong one), ARQ_READ_ERROR,
 * ARQ_NO_MEMORY, ARQ_BAD_ARGUMENT (no entry current). */
int16_t ArqReaderRead(ArqArchiveReader* reader, void* buffer, size_t size, size_t* got);

/* The reader's last failure: its result code (ARQ_OK while none), a
 * sentence saying what failed on which archive or entry, with the system's
 * own text where there is one ("" while none), and the system's error number
 * (errno; 0 where the system said nothing). Null readers answer
 * ARQ_BAD_ARGUMENT, "", 0. */
int16_t ArqReaderLastError(const ArqArchiveReader* reader);
const char* ArqReaderLastErrorMessage(const ArqArchiveReader* reader);
int ArqReaderLastErrorNumber(const ArqArchiveReader* reader);

/* Closes what the reader opened and frees it; null is accepted. */
void ArqReaderClose(ArqArchiveReader* reader);

/* Compression levels. The open flags have no four bits left together, so the
 * level is a setting beside them: ARQ_LEVEL_FASTEST (1) compresses quickest,
 * ARQ_LEVEL_SMALLEST (9) makes the smallest entries, ARQ_LEVEL_DEFAULT (6)
 * is the level without the call; 0 also means the default. Files an add
 * writes after the call are compressed at that level; a level gives the same
 * bytes whatever ArqSetThreads chose. Entries kept from the archive are
 * copied as they are. Any other value: ARQ_BAD_ARGUMENT, the level kept.
 * Kept until changed again. */
ARQ_VALUES(uint16_t){
    ARQ_LEVEL_FASTEST = 1,
    ARQ_LEVEL_DEFAULT = 6,
    ARQ_LEVEL_SMALLEST = 9,
};
int16_t ArqSetLevel(uint16_t level);

#ifdef __cplusplus
}
#endif

#undef ARQ_ENUM
#undef ARQ_VALUES

#endif /* ARQ_H */
