/* Reading an archive from memory with an archive reader object, in C: the
 * whole file is loaded first (it could as well be data built into the
 * program or received over a network), then walked entry by entry.
 *
 *   reader_example [-c] [-p PASSWORD] ARCHIVE
 *
 * Lists each entry as "SIZE NAME" once its data has been read and its CRC
 * checked, or with -c writes the entries' data to standard output instead.
 * A failure prints the reader's own message and ends with status 1. */
#include <arq.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

/* The file's bytes in a malloc'ed buffer; null when it cannot be read. */
static unsigned char* LoadFile(const char* path, size_t* size) {
    FILE* file = fopen(path, "rb");
    unsigned char* bytes = NULL;
    size_t used = 0, room = 0;
    if (file == NULL) return NULL;
    for (;;) {
        if (used == room) {
            unsigned char* larger = realloc(bytes, room = room * 2 + 65536);
            if (larger == NULL) break;
            bytes = larger;
        }
        size_t got = fread(bytes + used, 1, room - used, file);
        used += got;
        if (got == 0) break;
    }
    if (ferror(file)) {
        free(bytes);
        bytes = NULL;
    }
    fclose(file);
    *size = used;
    return bytes;
}

int main(int argc, char** argv) {
    int dataOut = 0;
    const char* password = NULL;
    int at = 1;
    for (; at < argc && argv[at][0] == '-'; ++at) {
        if (strcmp(argv[at], "-c") == 0) {
            dataOut = 1;
        } else if (strcmp(argv[at], "-p") == 0 && at + 1 < argc) {
            password = argv[++at];
        } else {
            break;
        }
    }
    if (at + 1 != argc) {
        fprintf(stderr, "usage: reader_example [-c] [-p PASSWORD] ARCHIVE\n");
        return 2;
    }
#ifdef _WIN32
    /* The data go out as they are, never with line ends translated. */
    if (dataOut) _setmode(_fileno(stdout), _O_BINARY);
#endif
    size_t size = 0;
    unsigned char* archive = LoadFile(argv[at], &size);
    if (archive == NULL) {
        fprintf(stderr, "reader_example: cannot read %s\n", argv[at]);
        return 1;
    }

    /* The reader's messages name the archive as the options say. */
    ArqReaderOptions options = {NULL, argv[at]};
    ArqArchiveReader* reader = NULL;
    int16_t result = ArqReaderOpenMemory(&reader, archive, size, &options);
    if (result == ARQ_OK && password != NULL) result = ArqReaderSetPassword(reader, password);
    ArqReaderEntry entry;
    while (result == ARQ_OK && (result = ArqReaderNext(reader, &entry)) == ARQ_OK) {
        unsigned long total = 0;
        unsigned char buffer[16384];
        size_t got = 0;
        /* Read until a call gives nothing: the one that gave the last bytes
         * has checked the CRC. */
        while ((result = ArqReaderRead(reader, buffer, sizeof buffer, &got)) == ARQ_OK && got > 0) {
            total += (unsigned long)got;
            if (dataOut) fwrite(buffer, 1, got, stdout);
        }
        if (result == ARQ_OK && !dataOut) printf("%lu %s\n", total, entry.name);
    }
    int status = 0;
    if (result != ARQ_END_OF_ARCHIVE) {
        fflush(stdout);
        fprintf(stderr, "reader_example: %s (%s)\n",
                reader != NULL ? ArqReaderLastErrorMessage(reader) : "no memory",
                ArqResultName(result));
        status = 1;
    }
    ArqReaderClose(reader);
    free(archive);
    return status;
}
