// Lists an archive through the installed library: one line per entry, its
// stored name and size, then the walk's result code.
#include <arq.hpp>

#include <cstdio>
#include <string>
#include <vector>

namespace {

void PrintEntry(const arq::ArqEntryInfo* entry, void*) {
    std::printf("%s %u\n", entry->name, static_cast<unsigned>(entry->originalSize));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: list_entries ARCHIVE\n");
        return 2;
    }
    // ArqOpen upper-cases the name in place: it gets a copy of its own.
    std::string path = argv[1];
    std::vector<char> name(path.begin(), path.end());
    name.push_back('\0');
    arq::ArqInit();
    int16_t status = arq::ArqOpen(name.data(), arq::ARQ_OPEN_READ_ONLY);
    if (status == arq::ARQ_OK) {
        status = arq::ArqListEntries(PrintEntry, nullptr);
        arq::ArqClose();
    }
    arq::ArqShutdown();
    std::printf("result %d\n", status);
    return status == arq::ARQ_OK ? 0 : 1;
}
