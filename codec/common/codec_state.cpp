// The codec's one process-wide state for the stream being read or written.
// Entry operations preset it before a stream; the bit input and output and
// the decoder work on it through Codec().
#include "codec/common/codec_state.h"

#include "base/state_reset.h"

namespace arq {
namespace {

constexpr CodecState PROGRAM_START = {-1, -1, 0, 0, false, 0, false, {0, 0, 0}, false, 0, 0, 0};

constinit CodecState state = PROGRAM_START;

void ResetCodecState() {
    state = PROGRAM_START;
}

const bool registered = RegisterReset(ResetCodecState);

}  // namespace

CodecState& Codec() {
    return state;
}

}  // namespace arq
