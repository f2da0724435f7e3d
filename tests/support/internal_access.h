// The one way tests and fuzz targets reach the library's internals: it opens
// the guard that every internal header checks, then includes them all, so a
// test sees the same declarations the library was built with.
#ifndef ARQ_TESTS_SUPPORT_INTERNAL_ACCESS_H
#define ARQ_TESTS_SUPPORT_INTERNAL_ACCESS_H

#define ARQ_INTERNAL_ACCESS 1

// clang-format off
#include "base/bounded_string.h"
#include "base/entry_record.h"
#include "base/file_helpers.h"
#include "base/file_table.h"
#include "base/internal.h"
#include "base/mem.h"
#include "base/state_reset.h"
#include "base/switches.h"
#include "codec/common/codec_constants.h"
#include "codec/common/crc32.h"
#include "codec/common/scrambler.h"
#include "codec/decode/bit_input.h"
#include "codec/decode/decode_tables.h"
#include "codec/decode/lz_decoder.h"
#include "codec/encode/block_encoder.h"
#include "codec/encode/code_builder.h"
#include "codec/encode/compressor.h"
#include "codec/encode/match_finder.h"
#include "archive/common/entry_header.h"
#include "archive/common/password_check.h"
#include "archive/common/progress_events.h"
#include "archive/common/wildcard.h"
#include "archive/objects/reader_checks.h"
#include "archive/read/entry_extract.h"
#include "archive/write/entry_naming.h"
#include "archive/write/entry_pool.h"
#include "archive/write/walker.h"
#include "archive/write/writing_side.h"
#include "archive/session/session.h"
// clang-format on

#endif
