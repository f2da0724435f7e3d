// A build-time packer for the sample product: puts every file of the current
// directory into a new archive through the library's session interface.
// Usage: pack_sample ARCHIVE (run inside the directory to pack).
#include <arq.h>

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: pack_sample ARCHIVE\n");
        return 2;
    }
    std::string path = argv[1];
    std::remove(path.c_str());
    std::vector<char> name(path.begin(), path.end());
    name.push_back('\0');
    arq::ArqInit();
    int16_t result = arq::ArqOpen(name.data(), 0);
    if (result == arq::ARQ_OK) result = arq::ArqAddFileJob("*.*");
    if (result == arq::ARQ_OK) result = arq::ArqExecute();
    int16_t closed = arq::ArqClose();
    arq::ArqShutdown();
    if (result == arq::ARQ_OK) result = closed;
    if (result != arq::ARQ_OK) {
        std::fprintf(stderr, "pack_sample: packing into %s failed (result %d)\n", argv[1], result);
        return 1;
    }
    return 0;
}
