// Interim bodies so callers link while the analysis is written.
#include "stream/adts.h"
#include "stream/bit_reader.h"
#include "stream/nal.h"
#include "stream/sps.h"
#include "stream/start_codes.h"

namespace vnx {

// Gives each function declared in the stream headers it defines a fixed answer, without reading a
// single stream byte. The results are constants, 0 for some functions and -1 or its unsigned form
// for others, so control goes straight back to the caller. Only the reader constructors and
// read_h264_sps store anything; every other output argument keeps what the caller had in it, so
// initialise such variables before the call.
int Inner_AnalyzeNalu(const uint8_t*, int, int, NalUnit*) { return 0; }
uint32_t Inner_AnalyzeNaluH265(const uint8_t*, uint32_t, uint32_t, NalUnit*) { return 0; }
int probe_h264(const uint8_t*, size_t) { return 0; }
int probe_h265(const uint8_t*, size_t) { return 0; }
int query_resolution(int, const uint8_t*, size_t, int*, int*) { return -1; }
int find_sps(int, const uint8_t*, size_t, const uint8_t**, uint32_t*) { return -1; }
int64_t find_pattern(const uint8_t*, size_t, const uint8_t*, size_t) { return -1; }
size_t remove_emulation_prevention(const uint8_t*, size_t, uint8_t*, size_t) { return 0; }
int get_track_codec(MP4FileHandle, MP4TrackId, int*) { return -1; }

// A count of 0 never exceeds cap, so under the header's contract the caller sees a complete, empty
// list rather than an overflow.
size_t find_nal_units(const uint8_t*, size_t, NalCodec, NalEntry*, size_t) { return 0; }
size_t find_nal_units_reference(const uint8_t*, size_t, NalCodec, NalEntry*, size_t) { return 0; }
int probe_h264_units(const uint8_t*, size_t, const NalEntry*, size_t) { return 0; }
int probe_h265_units(const uint8_t*, size_t, const NalEntry*, size_t) { return 0; }

// saved_ is copied from state_, which works only while state_ is declared first in the class,
// since members are initialised in declaration order.
H264BitReader::H264BitReader(const uint8_t* data, uint64_t) : state_{data, 0, 0, 0}, saved_(state_) {}
uint32_t H264BitReader::read(uint32_t) { return 0; }
uint32_t H264BitReader::peek(uint32_t) { return 0; }
void H264BitReader::skip(uint64_t) {}
uint64_t H264BitReader::bits_left() const { return 0; }
uint64_t H264BitReader::read_ue() { return 0; }
int64_t H264BitReader::read_se() { return 0; }
void H264BitReader::skip_scaling_list(int) {}

// end_ is one past the last byte. size is widened before the multiplication so the bit count
// cannot wrap where size_t has 32 bits; 10 bytes give 80 bits.
HevcBitReader::HevcBitReader(const uint8_t* data, size_t size)
    : start_(data), cur_(data), end_(data + size), bits_left_(uint64_t{size} * 8) {}
uint32_t HevcBitReader::read_bit() { return 0; }
uint32_t HevcBitReader::read(uint32_t) { return 0; }
void HevcBitReader::skip(uint64_t) {}
uint64_t HevcBitReader::read_ue() { return 0; }
int64_t HevcBitReader::read_se() { return 0; }

// Clears *out before returning -1, so out must not be null and a caller never sees stale sizes.
int read_h264_sps(H264SpsSize* out, const uint8_t*, uint64_t) { *out = {}; return -1; }
int h264_profile_level(const uint8_t*, size_t, H264ProfileLevel*) { return -1; }
int read_hevc_sps(HevcBitReader&, HevcSpsInfo*) { return -1; }
int hevc_sps_info(const uint8_t*, size_t, HevcSpsInfo*) { return -1; }
int hevc_vps_profile_tier_level(const uint8_t*, size_t, HevcProfileTierLevel*) { return -1; }

// The return type is unsigned, so a test for a negative result would never be true; compare with
// 0xFFFFFFFF.
uint32_t Inner_GetRealValue(const uint8_t*, uint32_t, uint32_t) { return 0xFFFFFFFFu; }
int Inner_AnalyzeAdtsHead(S_AdtsHead*, const uint8_t*, int) { return -1; }
int Inner_GetAacAudioSample(const uint8_t*, int) { return -1; }
int Inner_GetAacFrameCount(const uint8_t*, int) { return -1; }
int Inner_GetAacSpecificConfig(const S_AdtsHead*, uint8_t*, int) { return -1; }
int adts_frame_span(const S_AdtsHead&, size_t, AdtsFrameSpan*) { return -1; }
int count_adts_frames(const uint8_t*, int, bool*) { return -1; }

}  // namespace vnx
