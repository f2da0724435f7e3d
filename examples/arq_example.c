/* A program on the archive library, in C: lists an archive, extracts it, or
 * adds files to it (making it when missing).
 *
 *   arq_example list ARCHIVE
 *   arq_example extract ARCHIVE DIRECTORY
 *   arq_example add ARCHIVE FILE...
 *
 * Build it against an installed library with
 *   cc arq_example.c $(pkg-config --cflags --libs arq)
 * or through CMake: find_package(Arq) and target_link_libraries(... arq::arq). */
#include <arq.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void PrintEntry(const ArqEntryInfo* entry, void* context) {
    unsigned* count = (unsigned*)context;
    ++*count;
    printf("%10lu %10lu %s %s%s\n", (unsigned long)entry->originalSize,
           (unsigned long)entry->compressedSize, entry->method == 1 ? "stored    " : "compressed",
           entry->scrambled ? "*" : "", entry->name);
}

static void ReportProgress(const ArqProgress* progress, void* context) {
    (void)context;
    if (progress->event == ARQ_EVENT_ENTRY_DONE)
        printf("%s %s\n", progress->kind == ARQ_KIND_ADD ? "added" : "extracted", progress->name);
    else if (progress->event == ARQ_EVENT_ENTRY_FAILED)
        fprintf(stderr, "arq_example: %s: %s\n", progress->name, ArqResultName(progress->result));
}

static int Fail(const char* what, int16_t code) {
    fprintf(stderr, "arq_example: %s: %s\n", what, ArqResultName(code));
    return 1;
}

int main(int argc, char** argv) {
    if (argc < 3 || (strcmp(argv[1], "list") != 0 && strcmp(argv[1], "extract") != 0 &&
                     strcmp(argv[1], "add") != 0)) {
        fprintf(stderr,
                "usage: arq_example list ARCHIVE | extract ARCHIVE DIRECTORY | add ARCHIVE "
                "FILE...\n(library %s)\n",
                ArqVersion());
        return 2;
    }
    const char* command = argv[1];
    int adding = strcmp(command, "add") == 0;
    int extracting = strcmp(command, "extract") == 0;
    if (extracting && argc != 4) return Fail("extract needs a directory", ARQ_BAD_ARGUMENT);

    ArqInit();
    int16_t status = ArqOpen(argv[2], adding ? 0 : ARQ_OPEN_READ_ONLY);
    if (status != ARQ_OK) {
        ArqShutdown();
        return Fail(argv[2], status);
    }
    ArqSetProgressHook(ReportProgress, NULL);
    if (strcmp(command, "list") == 0) {
        unsigned count = 0;
        status = ArqListEntries(PrintEntry, &count);
        printf("%u %s\n", count, count == 1 ? "entry" : "entries");
    } else {
        if (extracting) {
            status = ArqAddJob("*.*", argv[3]);
        } else {
            /* A file that is not there is named: ARQ_NO_SUCH_FILE. */
            for (int i = 3; i < argc && status == ARQ_OK; ++i) {
                status = ArqAddFileJob(argv[i]);
                if (status != ARQ_OK) fprintf(stderr, "%s: %s\n", argv[i], ArqResultName(status));
            }
        }
        if (status == ARQ_OK) status = ArqExecute();
    }
    /* Closing commits what an add wrote: its answer counts too. */
    int16_t closed = ArqClose();
    if (status == ARQ_OK) status = closed;
    ArqShutdown();
    return status == ARQ_OK ? 0 : Fail(command, status);
}
