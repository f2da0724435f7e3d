// Fuzz target for the PE reader and writer that arq-sfx and arq use on a
// possibly hostile launcher: the input is a whole executable, held in a
// buffer of its exact size so that any read past it is caught. Whatever the
// bytes, every view the reader hands out lies inside them, the ways of
// finding the payload agree, and a write it accepts gives an image whose
// payload, other resources and checksum read back as they must and that a
// second write leaves as it is.
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "tools/sfx/payload_location.h"
#include "tools/sfx/pe_resources.h"

namespace {

using arq::fuzzing::Require;
using namespace arq::sfx;
using Bytes = std::span<const uint8_t>;

bool Inside(Bytes whole, Bytes part) {
    if (part.empty()) return true;
    const auto begin = reinterpret_cast<uintptr_t>(whole.data());
    const auto at = reinterpret_cast<uintptr_t>(part.data());
    return at >= begin && at - begin <= whole.size() && part.size() <= whole.size() - (at - begin);
}

bool IsPayload(const Resource& r) {
    return !r.type.named && r.type.id == 256 && !r.name.named && r.name.id == 100;
}

uint32_t Get32(Bytes b, size_t at) {
    return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
           (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// The checksum written the long way, from the headers of an image the writer
// made: every 16-bit word summed at once, the carries folded in at the end.
uint32_t ReferenceChecksum(Bytes image, size_t field) {
    uint64_t sum = 0;
    for (size_t i = 0; i < image.size(); i += 2) {
        uint32_t word = image[i] | (i + 1 < image.size() ? image[i + 1] << 8 : 0);
        if (i >= field && i < field + 4) word = 0;
        sum += word;
    }
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint32_t>(sum + image.size());
}

// The resources other than the payload, owned, to compare across a write.
struct Kept {
    ResourceKey type, name;
    uint32_t language, codepage;
    std::vector<uint8_t> data;
    friend bool operator==(const Kept&, const Kept&) = default;
};
std::vector<Kept> Others(const ResourceList& list) {
    std::vector<Kept> kept;
    for (const Resource& r : list.resources) {
        if (!IsPayload(r))
            kept.push_back(
                {r.type, r.name, r.language, r.codepage, {r.data.begin(), r.data.end()}});
    }
    return kept;
}

void CheckWritten(const ResourceList& before, Bytes payload, const std::vector<uint8_t>& out) {
    const ResourceList after = ReadResources(out);
    Require(after.status == PeStatus::kOk, "the written image does not read back");
    const PayloadView found = FindPayload(out);
    Require(found.status == PeStatus::kOk, "the written payload is not found");
    Require(found.bytes.size() == payload.size() &&
                std::equal(payload.begin(), payload.end(), found.bytes.begin()),
            "the written payload reads back otherwise");
    Require(Others(after) == Others(before), "a write changed another resource");
    size_t payloads = 0;
    for (const Resource& r : after.resources) payloads += IsPayload(r);
    Require(payloads == 1, "the written image holds more than one payload");
    const PayloadPlace place = LocatePayload(out);
    Require(place.form == PayloadForm::kResource &&
                place.offset == static_cast<uint64_t>(found.bytes.data() - out.data()) &&
                place.size == payload.size(),
            "LocatePayload misses the written payload");

    const PeChecksum sum = ComputeChecksum(out);
    Require(sum.status == PeStatus::kOk && sum.at + 4 <= out.size(), "no checksum field");
    Require(Get32(out, sum.at) == sum.value, "the written checksum is not the computed one");
    Require(sum.value == ReferenceChecksum(out, sum.at), "the checksum is computed wrongly");
    Require(CheckUnsigned(out) == PeStatus::kOk, "the written image counts as signed");

    const PeImage again = WritePayload(out, payload);
    Require(again.status == PeStatus::kOk && again.bytes == out,
            "writing the same payload again changed the image");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A copy of the exact size: the fuzzer's own buffer may be larger.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[size == 0 ? 1 : size]);
    if (size != 0) std::memcpy(copy.get(), data, size);
    const Bytes image(copy.get(), size);

    const ResourceList list = ReadResources(image);
    for (const Resource& r : list.resources)
        Require(Inside(image, r.data), "a resource's data lies outside the image");
    const PayloadView payload = FindPayload(image);
    Require(Inside(image, payload.bytes), "the payload lies outside the image");
    if (list.status != PeStatus::kOk) {
        Require(payload.status == list.status, "FindPayload and ReadResources disagree");
    } else {
        const Resource* first = nullptr;
        for (const Resource& r : list.resources) {
            if (IsPayload(r) && (first == nullptr || r.language < first->language)) first = &r;
        }
        Require(first == nullptr ? payload.status == PeStatus::kNoPayload
                                 : payload.status == PeStatus::kOk &&
                                       payload.bytes.data() == first->data.data() &&
                                       payload.bytes.size() == first->data.size() &&
                                       payload.language == first->language,
                "FindPayload does not return the lowest language's payload");
    }
    const PayloadPlace place = LocatePayload(image);
    Require(place.offset <= size && place.size <= size - place.offset,
            "LocatePayload names bytes outside the file");
    if (IsWindowsExecutable(image)) {
        Require(payload.status == PeStatus::kOk ? place.form == PayloadForm::kResource
                                                : place.form == PayloadForm::kNone,
                "LocatePayload and FindPayload disagree");
    }
    (void)CarriesLauncherMark(image);
    (void)ComputeChecksum(image);
    const PeStatus unsigned_status = CheckUnsigned(image);

    // A payload of the input's own first bytes, up to 200: empty, odd-sized
    // and page-crossing sizes all occur.
    const Bytes new_payload = image.first(size < 200 ? size : 200);
    const PeImage out = WritePayload(image, new_payload);
    if (out.status == PeStatus::kOk) {
        Require(list.status == PeStatus::kOk && unsigned_status == PeStatus::kOk,
                "an image that does not read, or is signed, was written");
        CheckWritten(list, new_payload, out.bytes);
    } else {
        Require(out.bytes.empty(), "a refused write returned bytes");
        if (unsigned_status == PeStatus::kSigned && list.status == PeStatus::kOk)
            Require(out.status == PeStatus::kSigned,
                    "a signed image was refused for another reason");
    }
    return 0;
}
