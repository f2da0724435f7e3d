// The codec in memory against zlib, on the same bytes: decoding a stream of
// this library's format (DecodeChunk in 64 KiB chunks, as extraction does,
// and the 4096-byte piece buffer of scarce memory) against zlib's inflate of
// its level-6 stream of the same source into a 64 KiB buffer, and CRC-32
// against zlib's crc32. The stream is read through the file table from a
// file the page cache holds, as extraction reads an archive; nothing is
// written. Sources: the text and binary items of bench/run's corpus when it
// has made them (or the directory ARQ_BENCH_CORPUS names), else bytes of both
// kinds made here. After the table, one line per source gives the ratios.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/internal_access.h"

namespace {

namespace fs = std::filesystem;

// One benchmark input in its three forms. The source stays in memory, as every decoded byte count
// and throughput figure is measured against its size. The library's stream lives on disk because
// DecodeArq opens it by name on each run, while zlib's is read straight from memory.
struct Sample {
    std::string name;
    std::string source;
    std::string streamPath;  // this library's stream of source, in a file
    uint32_t streamSize = 0;
    std::string zlibStream;  // zlib's level-6 stream of source
};

// A path that cannot be read gives an empty string rather than an error; Prepare takes an empty
// source as the sign to make the bytes itself.
std::string ReadWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void WriteWhole(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        std::fprintf(stderr, "codec_bench: cannot write %s\n", path.c_str());
        std::exit(1);
    }
}

// Ends the process with status 1, so callers need no path for carrying on after a failed step.
[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "codec_bench: %s\n", what.c_str());
    std::exit(1);
}

// Stand-ins when there is no corpus: words and lines for text, a mix of
// small integers, repeats and noise for binary, 8 MiB each.
std::string MadeText() {
    // The draw below takes the generator modulo 15, so that number and the count of words here
    // must change together.
    static const char* const words[] = {"int ",    "return ",  "struct ", "const ", "char* ",
                                        "size_t ", "#define ", "value",   "(void)", ";\n",
                                        " * ",     "the ",     "of ",     "{\n",    "}\n"};
    // A fixed seed makes the same text on every run, so timings from different runs concern the
    // same bytes. The last word may carry the size up to 7 bytes past 8 MiB.
    std::mt19937 random(1);
    std::string text;
    while (text.size() < (8u << 20)) text += words[random() % 15];
    return text;
}

std::string MadeBinary() {
    std::mt19937 random(2);
    std::string bytes;
    // Each round picks one of three kinds of data at random. A round may add nothing, when a
    // repeat is drawn too early, so the loop tests the size and does not count rounds.
    while (bytes.size() < (8u << 20)) {
        switch (random() % 3) {
            case 0:
                for (int i = 0; i < 64; ++i) bytes.push_back(static_cast<char>(random() % 8));
                break;
            case 1:
                // Repeats up to 40 bytes starting 1 to 4000 bytes back; the guard keeps the
                // unsigned subtraction from wrapping below zero. substr stops at the end of the
                // string, so a draw of 0 starts at the last byte and adds 1 byte, and a draw of 39
                // is the first to add all 40.
                if (bytes.size() > 4096)
                    bytes += bytes.substr(bytes.size() - 1 - random() % 4000, 40);
                break;
            default:
                for (int i = 0; i < 16; ++i) bytes.push_back(static_cast<char>(random()));
        }
    }
    return bytes;
}

fs::path WorkDirectory() {
    std::string pattern = (fs::temp_directory_path() / "codec_bench.XXXXXX").string();
    // mkdtemp overwrites the X characters inside the string itself, so after the call pattern
    // holds the name of the directory really made, and that is what is returned.
    if (mkdtemp(pattern.data()) == nullptr) Fail("cannot make a work directory");
    return pattern;
}

// Compresses the source with this library's compressor through the file
// table into a file of the work directory.
void CompressWithArq(Sample& sample, const fs::path& work) {
    using namespace arq;
    // The compressor reads through a table handle, so the source has to exist as a file for a
    // moment; the Sample keeps its own copy in memory.
    const fs::path sourcePath = work / (sample.name + ".src");
    WriteWhole(sourcePath, sample.source);
    sample.streamPath = (work / (sample.name + ".arq")).string();
    int16_t in = FileOpen(sourcePath.c_str(), OPEN_READ);
    int16_t out = FileOpen(sample.streamPath.c_str(), OPEN_WRITE | OPEN_CREATE);
    if (in < 0 || out < 0) Fail("cannot open the work files");
    Encoder* encoder = CreateEncoder();
    if (encoder == nullptr) Fail("no memory for an encoder");
    encoder->blocks.output.unpackable = false;
    // Must agree with the scrambling setting DecodeArq gives its decoder, or the stream would not
    // be read the way it was written.
    encoder->blocks.output.scrambling = false;
    EntryRecord entry{};
    entry.status = EntryStatus::CarryOn;
    // Success needs both the return code and the unpackable flag, which was cleared above. The
    // result is worked out here because the flag sits inside the encoder, which the next statement
    // destroys.
    const bool compressed =
        CompressEntry(*encoder, ByteSource{ReadFromFile, HandleContext(in)},
                      ByteSink{WriteToFile, HandleContext(out)}, &entry) == ARQ_OK &&
        !encoder->blocks.output.unpackable;
    DestroyEncoder(encoder);
    if (!compressed) Fail(sample.name + " does not compress");
    FileClose(in);
    // The close of the output is checked because a failed flush shows up only there, as
    // ARQ_WRITE_ERROR; an incomplete stream would otherwise be found only when decoding.
    if (FileClose(out) != ARQ_OK) Fail("cannot write the stream");
    fs::remove(sourcePath);
    // DecodeArq passes this on as the decoder's compressedCount, so it has to be the size of the
    // stream just written.
    sample.streamSize = entry.compressedSize;
}

void CompressWithZlib(Sample& sample) {
    // size works both ways: compress2 takes it as the room available, here zlib's worst case for
    // this length, and leaves the real stream length in it. The second resize cuts the unused
    // tail, since InflateZlib feeds the whole string to inflate.
    uLongf size = compressBound(static_cast<uLong>(sample.source.size()));
    sample.zlibStream.resize(size);
    if (compress2(reinterpret_cast<Bytef*>(sample.zlibStream.data()), &size,
                  reinterpret_cast<const Bytef*>(sample.source.data()),
                  static_cast<uLong>(sample.source.size()), 6) != Z_OK)
        Fail("zlib cannot compress " + sample.name);
    sample.zlibStream.resize(size);
}

// Decodes the whole stream in calls of pieceSize bytes (WINDOW_SIZE: the
// piece buffer that is the window) and hands each to check, if given.
template <typename Check>
void DecodeArq(const Sample& sample, std::vector<uint8_t>& buffer, uint32_t pieceSize,
               Check check) {
    using namespace arq;
    // Opening, DecodeStart, ReleaseDecoder and closing all happen inside the call, so the
    // benchmarks time them along with the decoding.
    int16_t in = FileOpen(sample.streamPath.c_str(), OPEN_READ);
    if (in < 0) Fail("cannot open " + sample.streamPath);
    Decoder d{};
    d.input.handle = in;
    d.input.compressedCount = sample.streamSize;
    d.input.crc = 0xFFFFFFFFu;
    d.input.scrambling = false;
    const bool pieces = pieceSize == WINDOW_SIZE;
    // Callers reuse one buffer for many runs. Clearing the window part makes each decode start
    // from the same state instead of from the tail of the previous one.
    std::memset(buffer.data(), 0, WINDOW_SIZE);
    if (DecodeStart(d) != ARQ_OK) Fail("DecodeStart");
    // In piece mode the output lands in the window at the start of the buffer, so WINDOW_SIZE
    // bytes are enough. Otherwise the window comes first and the output follows it, and the buffer
    // must hold WINDOW_SIZE + pieceSize bytes.
    const uint8_t* output = pieces ? buffer.data() : buffer.data() + WINDOW_SIZE;
    uint32_t done = 0;
    const auto total = static_cast<uint32_t>(sample.source.size());
    while (done < total) {
        // The last call asks only for what is left: a source of 8 MiB and 3 bytes in 64 KiB chunks
        // takes 128 full calls and one of 3 bytes. An empty source makes no call at all.
        uint32_t count = total - done < pieceSize ? total - done : pieceSize;
        // DecodePiece takes a 16-bit count, which a piece of the window's size fits; a 64 KiB
        // chunk would become 0 in that cast, so it goes through DecodeChunk.
        if (pieces)
            DecodePiece(d, static_cast<uint16_t>(count), buffer.data());
        else
            DecodeChunk(d, count, buffer.data());
        // Tested before the bytes are handed on, so check never sees the output of a failed call.
        if (d.input.decodeError) Fail("the stream of " + sample.name + " does not decode");
        check(output, done, count);
        done += count;
    }
    ReleaseDecoder(d);
    FileClose(in);
}

// Inflates the whole zlib stream, refilling the same buffer on each turn and giving check the
// bytes with their offset in the source, just as DecodeArq does.
template <typename Check>
void InflateZlib(const Sample& sample, std::vector<uint8_t>& buffer, Check check) {
    // Zeroed fields make zlib use its own default allocator and start with no input; the input is
    // attached after inflateInit.
    z_stream z{};
    if (inflateInit(&z) != Z_OK) Fail("inflateInit");
    // zlib declares next_in without const unless told otherwise, but inflate only reads from it.
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(sample.zlibStream.data()));
    z.avail_in = static_cast<uInt>(sample.zlibStream.size());
    size_t done = 0;
    int status = Z_OK;
    // Z_OK means there is more to do; the end of the stream and any error both leave the loop.
    // They are told apart afterwards, where the total length must match too.
    while (status == Z_OK) {
        z.next_out = buffer.data();
        z.avail_out = static_cast<uInt>(buffer.size());
        status = inflate(&z, Z_NO_FLUSH);
        size_t count = buffer.size() - z.avail_out;
        check(buffer.data(), done, count);
        done += count;
    }
    inflateEnd(&z);
    if (status != Z_STREAM_END || done != sample.source.size()) Fail("zlib inflate");
}

// The one list shared by Prepare, Register, the reporter and main. Registered benchmarks keep
// pointers to its elements, so it must not grow or shrink once Register has run.
std::vector<Sample>& Samples() {
    static std::vector<Sample> samples;
    return samples;
}

void Prepare() {
    // The environment variable wins over the path of the same name that the build defines as a
    // macro.
    const char* given = std::getenv("ARQ_BENCH_CORPUS");
    fs::path corpus = given != nullptr ? fs::path(given) : fs::path(ARQ_BENCH_CORPUS);
    std::vector<std::pair<std::string, fs::path>> files;
    // The first directory holding both files is taken, so text and binary come from the same
    // profile. The empty name stands for the corpus directory itself.
    for (const char* profile : {"full", "quick", ""}) {
        fs::path dir = corpus / profile;
        if (fs::is_regular_file(dir / "text.txt") && fs::is_regular_file(dir / "binary.bin")) {
            files = {{"text", dir / "text.txt"}, {"binary", dir / "binary.bin"}};
            break;
        }
    }
    const fs::path work = WorkDirectory();
    for (const std::string name : {"text", "binary"}) {
        Sample sample;
        sample.name = name;
        for (const auto& [which, path] : files)
            if (which == name) sample.source = ReadWhole(path);
        // Covers a missing corpus as well as a file that is empty or could not be read, so no
        // benchmark gets an empty source.
        if (sample.source.empty()) sample.source = name == "text" ? MadeText() : MadeBinary();
        CompressWithArq(sample, work);
        CompressWithZlib(sample);
        Samples().push_back(std::move(sample));
    }
    std::printf("sources: %s\n", files.empty() ? "made here (no corpus found)"
                                               : files[0].second.parent_path().c_str());
    // Both decoders give the source back, and both CRCs agree, before anything is timed.
    std::vector<uint8_t> buffer(arq::WINDOW_SIZE + arq::IO_BLOCK_SIZE);
    for (const Sample& s : Samples()) {
        // Compares each piece at its own offset, so no second buffer of the source's size is
        // needed.
        auto same = [&s](const uint8_t* bytes, size_t at, size_t count) {
            if (std::memcmp(bytes, s.source.data() + at, count) != 0)
                Fail(s.name + ": decoded bytes differ from the source");
        };
        DecodeArq(s, buffer, arq::IO_BLOCK_SIZE, same);
        DecodeArq(s, buffer, arq::WINDOW_SIZE, same);
        std::vector<uint8_t> out(arq::IO_BLOCK_SIZE);
        InflateZlib(s, out, same);
        // The library's update takes and returns the raw register, so the all-ones start and the
        // final inversion are done here; zlib's crc32 does both itself.
        uint32_t ours = ~arq::CrcUpdateBuffer(0xFFFFFFFFu, s.source.data(),
                                              static_cast<uint32_t>(s.source.size()));
        uLong theirs = crc32(0, reinterpret_cast<const Bytef*>(s.source.data()),
                             static_cast<uInt>(s.source.size()));
        if (ours != theirs) Fail(s.name + ": the CRCs differ");
        std::printf("%-7s %10zu bytes; arq stream %10u bytes, zlib -6 stream %10zu bytes\n",
                    s.name.c_str(), s.source.size(), s.streamSize, s.zlibStream.size());
    }
    // Shows the sizes before the long timed part begins, even when stdout is a file or pipe and
    // therefore buffered.
    std::fflush(stdout);
}

// Names are built as work/source/variant. RatioReporter::Finalize looks the results up under the
// same strings, so a renamed variant has to be changed there too or its ratio line disappears.
void Register() {
    for (Sample& sample : Samples()) {
        Sample* s = &sample;
        const auto bytes = static_cast<int64_t>(s->source.size());
        benchmark::RegisterBenchmark(
            ("decode/" + s->name + "/arq").c_str(),
            [s, bytes](benchmark::State& state) {
                // Allocated outside the timed loop, so the cost of making and zeroing the buffer
                // does not count.
                std::vector<uint8_t> buffer(arq::WINDOW_SIZE + arq::IO_BLOCK_SIZE);
                for (auto _ : state) {
                    DecodeArq(*s, buffer, arq::IO_BLOCK_SIZE,
                              [](const uint8_t*, size_t, size_t) {});
                    benchmark::DoNotOptimize(buffer.data());
                    benchmark::ClobberMemory();
                }
                // Throughput counts source bytes, not compressed ones, so the two formats compare
                // fairly although their streams differ in size.
                state.SetBytesProcessed(state.iterations() * bytes);
            })
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("decode/" + s->name + "/arq-4096-pieces").c_str(),
                                     [s, bytes](benchmark::State& state) {
                                         // Only the window's size, since in piece mode the window
                                         // is also the output.
                                         std::vector<uint8_t> buffer(arq::WINDOW_SIZE);
                                         for (auto _ : state) {
                                             DecodeArq(*s, buffer, arq::WINDOW_SIZE,
                                                       [](const uint8_t*, size_t, size_t) {});
                                             benchmark::DoNotOptimize(buffer.data());
                                             benchmark::ClobberMemory();
                                         }
                                         state.SetBytesProcessed(state.iterations() * bytes);
                                     })
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("decode/" + s->name + "/zlib-inflate").c_str(),
                                     [s, bytes](benchmark::State& state) {
                                         std::vector<uint8_t> buffer(arq::IO_BLOCK_SIZE);
                                         for (auto _ : state) {
                                             InflateZlib(*s, buffer,
                                                         [](const uint8_t*, size_t, size_t) {});
                                             benchmark::DoNotOptimize(buffer.data());
                                             benchmark::ClobberMemory();
                                         }
                                         state.SetBytesProcessed(state.iterations() * bytes);
                                     })
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(
            ("crc32/" + s->name + "/arq").c_str(),
            [s, bytes](benchmark::State& state) {
                for (auto _ : state)
                    benchmark::DoNotOptimize(arq::CrcUpdateBuffer(
                        0xFFFFFFFFu, s->source.data(), static_cast<uint32_t>(s->source.size())));
                state.SetBytesProcessed(state.iterations() * bytes);
            })
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("crc32/" + s->name + "/zlib").c_str(), [s, bytes](
                                                                                 benchmark::State&
                                                                                     state) {
            for (auto _ : state)
                benchmark::DoNotOptimize(crc32(0, reinterpret_cast<const Bytef*>(s->source.data()),
                                               static_cast<uInt>(s->source.size())));
            state.SetBytesProcessed(state.iterations() * bytes);
        })->Unit(benchmark::kMillisecond);
    }
}

// The console table, then for each work and source this library's time over
// zlib's: below 1 the library is faster.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    // Colours only on a terminal: bench/run keeps the output as text.
    RatioReporter() : ConsoleReporter(isatty(fileno(stdout)) ? OO_Defaults : OO_Tabular) {}

    // Prints as usual, then remembers each benchmark's time by name. Aggregates and failed runs
    // are passed over, and with repetitions the last one replaces those before it.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                seconds_[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    // Runs after the last benchmark, when both sides of each ratio have been recorded.
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n%-32s %12s %12s %10s\n", "work/source", "arq ms", "zlib ms", "arq/zlib");
        for (const Sample& s : Samples()) {
            PrintRatio("decode/" + s.name, "/arq", "/zlib-inflate");
            PrintRatio("decode/" + s.name, "/arq-4096-pieces", "/zlib-inflate");
            PrintRatio("crc32/" + s.name, "/arq", "/zlib");
        }
    }

  private:
    void PrintRatio(const std::string& work, const std::string& ours, const std::string& theirs) {
        auto a = seconds_.find(work + ours);
        auto b = seconds_.find(work + theirs);
        // A benchmark left out by a filter has no entry, so its line is skipped, as is a division
        // by zero. With 12 ms against zlib's 16 ms the line ends in 0.75.
        if (a == seconds_.end() || b == seconds_.end() || b->second == 0) return;
        std::printf("%-32s %12.2f %12.2f %10.2f\n", (work + ours).c_str(), a->second, b->second,
                    a->second / b->second);
    }

    // Holds milliseconds, despite the name: the adjusted time comes in the unit each benchmark was
    // registered with.
    std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Initialize has removed the flags it knows, so anything left is a mistake; stopping here
    // comes before the costly preparation.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Prepare();
    Register();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // Must wait until the benchmarks are over, because each decode opens its stream file again.
    // Both samples share one work directory, so the second pass finds it gone; the error code
    // overload keeps a failed removal from throwing.
    for (const Sample& s : Samples()) {
        std::error_code ignored;
        fs::remove_all(fs::path(s.streamPath).parent_path(), ignored);
    }
    return 0;
}
