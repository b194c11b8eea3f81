// Parameter sets and ADTS headers of FFmpeg-made clips, judged by ffprobe.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "mp4v2/mp4v2.h"
#include "play/track_codec.h"
#include "stream/adts.h"
#include "stream/nal.h"
#include "stream/sps.h"
#include "stream/start_codes.h"
#include "test_paths.h"

using Bytes = std::vector<uint8_t>;

namespace {

// A file that cannot be opened yields an empty vector rather than an error, so callers assert that
// the result is not empty before they use it.
Bytes slurp(const std::string& name) {
  std::ifstream in(vnx::test::fixture(name), std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// ffprobe's view of the first video or audio stream as key=value lines.
std::map<std::string, std::string> probe(const std::string& name, const char* entries) {
  std::string out;
  // The default writer with nw=1 drops the section wrappers, leaving bare key=value lines, and
  // count_packets is what makes nb_read_packets available.
  const std::string cmd =
      "ffprobe -v error -select_streams 0 -count_packets -show_entries stream=" + std::string(entries) +
      ",nb_read_packets -of default=nw=1 '" + vnx::test::fixture(name).string() + "'";
  // A failed run is recorded but does not stop here, because ASSERT needs a function returning
  // void. Missing keys then read as empty strings in the caller, where std::stoul throws and ends
  // the test.
  EXPECT_EQ(vnx::test::run(cmd, &out), 0) << cmd;
  std::map<std::string, std::string> kv;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    // Splits at the first equals sign, so a value may itself contain one; lines without the sign
    // are skipped.
    const auto eq = line.find('=');
    if (eq != std::string::npos) kv[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return kv;
}

// Maps ffprobe's profile name to the profile_idc stored in the SPS. Both Baseline names share 66,
// since only constraint flags tell them apart. An unlisted name gives 0, so a clip of another
// profile fails the comparison until it is added here.
uint32_t h264_profile_number(const std::string& name) {
  if (name == "Baseline" || name == "Constrained Baseline") return 66;
  if (name == "Main") return 77;
  if (name == "High") return 100;
  return 0;
}

// Scans with both the fast and the reference scanner and requires the same units from each, then
// returns the fast result. Offsets count from the start of d.
std::vector<vnx::NalEntry> units_of(const Bytes& d, vnx::NalCodec codec) {
  // Each unit costs at least a three-byte start code, so size / 3 entries are enough; the extra
  // one keeps the buffer non-empty for tiny input. Seven bytes 00 00 01 00 00 01 65 hold two units
  // and get 7 / 3 + 1 = 3 entries.
  std::vector<vnx::NalEntry> fast(d.size() / 3 + 1), ref(d.size() / 3 + 1);
  const size_t n = vnx::find_nal_units(d.data(), d.size(), codec, fast.data(), fast.size());
  const size_t nr = vnx::find_nal_units_reference(d.data(), d.size(), codec, ref.data(), ref.size());
  EXPECT_EQ(n, nr);
  fast.resize(n);
  // The counts may differ, since EXPECT lets the code go on, so the loop is bounded by both.
  for (size_t i = 0; i < n && i < nr; ++i) {
    EXPECT_EQ(fast[i].offset, ref[i].offset);
    EXPECT_EQ(fast[i].size, ref[i].size);
    EXPECT_EQ(fast[i].type, ref[i].type);
  }
  return fast;
}

}  // namespace

TEST(FixtureH264, SpsGivesCodedSizeProfileAndLevelAsFfprobe) {
  for (const char* name : {"h264_baseline.h264", "h264_main_bframes.h264", "h264_high.h264", "h264_720p.h264",
                           "h264_1080p.h264", "h264_two_slices.h264", "h264_180.h264"}) {
    SCOPED_TRACE(name);
    const Bytes d = slurp(name);
    ASSERT_FALSE(d.empty());
    auto ff = probe(name, "profile,level,width,height");
    const uint8_t* sps = nullptr;
    uint32_t len = 0;
    ASSERT_EQ(vnx::find_sps(vnx::kModeH264, d.data(), d.size(), &sps, &len), 0);
    vnx::H264SpsSize size;
    // The reader takes its length in bits; widening before the multiplication keeps a large byte
    // count from wrapping at 32 bits.
    ASSERT_EQ(vnx::read_h264_sps(&size, sps, uint64_t{len} * 8), 0);
    const uint32_t w = std::stoul(ff["width"]), h = std::stoul(ff["height"]);
    // The parser reports whole macroblocks without cropping, while ffprobe reports the cropped
    // size, so the latter is rounded up to 16. A height of 180 becomes 195 / 16 * 16 = 192.
    EXPECT_EQ(size.width, (w + 15) / 16 * 16);
    EXPECT_EQ(size.height, (h + 15) / 16 * 16);  // 1080 gives 1088
    EXPECT_EQ(size.profile, h264_profile_number(ff["profile"]));
    EXPECT_GE(size.max_num_ref_frames, 1u);
    vnx::H264ProfileLevel pl;
    ASSERT_EQ(vnx::h264_profile_level(sps, len, &pl), 0);
    EXPECT_EQ(pl.profile_idc, size.profile);
    EXPECT_EQ(pl.level_idc, std::stoul(ff["level"]));

    int qw = 0, qh = 0;
    EXPECT_EQ(vnx::query_resolution(vnx::kModeH264, d.data(), d.size(), &qw, &qh), 0);
    EXPECT_EQ(qw, static_cast<int>(size.width));
    EXPECT_EQ(qh, static_cast<int>(size.height));

    const auto units = units_of(d, vnx::NalCodec::kH264);
    EXPECT_EQ(vnx::probe_h264(d.data(), d.size()), 1);
    EXPECT_EQ(vnx::probe_h265(d.data(), d.size()), 0);
    EXPECT_EQ(vnx::probe_h264_units(d.data(), d.size(), units.data(), units.size()), 1);
    size_t pictures = 0;
    // Types 1 and 5 are slices of non-IDR and IDR pictures. This counts slices, not pictures,
    // which is why the clip with two slices per picture expects twice its packet count.
    for (const auto& u : units) pictures += (u.type == 1 || u.type == 5);
    const auto packets = std::stoul(ff["nb_read_packets"]);
    EXPECT_EQ(pictures, packets * (std::string(name) == "h264_two_slices.h264" ? 2 : 1));
  }
}

TEST(FixtureH264, The1080pStreamReports1920x1088) {
  const Bytes d = slurp("h264_1080p.h264");
  int w = 0, h = 0;
  ASSERT_EQ(vnx::query_resolution(vnx::kModeH264Alt, d.data(), d.size(), &w, &h), 0);
  EXPECT_EQ(w, 1920);
  EXPECT_EQ(h, 1088);
}

TEST(FixtureH265, VpsAndSpsGiveSizeAndProfileTierLevelAsFfprobe) {
  for (const char* name : {"h265_main.h265", "h265_nobframes.h265", "h265_cra.h265"}) {
    SCOPED_TRACE(name);
    const Bytes d = slurp(name);
    ASSERT_FALSE(d.empty());
    auto ff = probe(name, "profile,level,width,height");
    const auto units = units_of(d, vnx::NalCodec::kH265);
    const vnx::NalEntry* vps = nullptr;
    const vnx::NalEntry* sps = nullptr;
    // Keeps the first VPS and the first SPS. The pointers refer into units, which must stay
    // unchanged while they are used.
    for (const auto& u : units) {
      if (u.type == vnx::kH265NalVps && !vps) vps = &u;
      if (u.type == vnx::kH265NalSps && !sps) sps = &u;
    }
    ASSERT_TRUE(vps && sps);
    vnx::HevcProfileTierLevel vptl;
    ASSERT_EQ(vnx::hevc_vps_profile_tier_level(d.data() + vps->offset, vps->size, &vptl), 0);
    vnx::HevcSpsInfo info;
    ASSERT_EQ(vnx::hevc_sps_info(d.data() + sps->offset, sps->size, &info), 0);
    // No rounding here, unlike H.264: the parser leaves the conformance window unapplied, so
    // equality holds only for clips whose coded size is the displayed size.
    EXPECT_EQ(info.width, std::stoi(ff["width"]));
    EXPECT_EQ(info.height, std::stoi(ff["height"]));
    EXPECT_EQ(info.chroma_format_idc, 1u);
    EXPECT_EQ(info.bit_depth_luma, 8u);
    EXPECT_EQ(info.ptl.profile_idc, 1);  // Main
    EXPECT_EQ(ff["profile"], "Main");
    // Both sides hold the raw level_idc, thirty times the level, so level 3.1 is 93.
    EXPECT_EQ(info.ptl.level_idc, std::stoul(ff["level"]));
    // The general profile, tier and level are stored in both parameter sets, and the two parsers
    // must extract identical bytes.
    EXPECT_EQ(0, memcmp(info.ptl.bytes, vptl.bytes, sizeof vptl.bytes));
    int w = 0, h = 0;
    EXPECT_EQ(vnx::query_resolution(vnx::kModeH265, d.data(), d.size(), &w, &h), 0);
    EXPECT_EQ(w, info.width);
    EXPECT_EQ(h, info.height);
    EXPECT_EQ(vnx::probe_h265(d.data(), d.size()), 1);
    EXPECT_EQ(vnx::probe_h264(d.data(), d.size()), 0);
    EXPECT_EQ(vnx::probe_h265_units(d.data(), d.size(), units.data(), units.size()), 1);
  }
}

TEST(FixtureAac, HeadersGiveRateChannelsConfigAndFrameCountAsFfprobe) {
  for (const char* name : {"audio_44k_stereo.aac", "audio_16k_mono.aac"}) {
    SCOPED_TRACE(name);
    const Bytes d = slurp(name);
    ASSERT_FALSE(d.empty());
    auto ff = probe(name, "sample_rate,channels");
    EXPECT_EQ(vnx::Inner_GetAacAudioSample(d.data(), static_cast<int>(d.size())), std::stoi(ff["sample_rate"]));
    vnx::S_AdtsHead head;
    ASSERT_EQ(vnx::Inner_AnalyzeAdtsHead(&head, d.data(), static_cast<int>(d.size())), 0);
    // The configuration number equals the channel count for mono and stereo, but not for every
    // value: 7 stands for eight channels.
    EXPECT_EQ(head.channel_configuration, std::stoul(ff["channels"]));
    uint8_t asc[2];
    ASSERT_EQ(vnx::Inner_GetAacSpecificConfig(&head, asc, 2), 0);
    // The two bytes pack five bits of object type, four of frequency index and four of channel
    // configuration. For 44.1 kHz stereo (index 4, configuration 2) they are 0x12 0x10, and the
    // index straddles the byte boundary.
    EXPECT_EQ(asc[0] >> 3, 2);  // AAC LC
    EXPECT_EQ(((asc[0] & 7) << 1) | (asc[1] >> 7), head.sampling_frequency_index);
    EXPECT_EQ((asc[1] >> 3) & 0xF, head.channel_configuration);
    const int packets = std::stoi(ff["nb_read_packets"]);
    // Preset to true so that the check below passes only if the call has cleared it.
    bool truncated = true;
    // Counting stops at 101 frames, so a clip of 300 packets must give 101.
    EXPECT_EQ(vnx::count_adts_frames(d.data(), static_cast<int>(d.size()), &truncated), packets > 101 ? 101 : packets);
    EXPECT_FALSE(truncated);
  }
}

TEST(FixtureMp4, TrackCodecFollowsTheSampleEntry) {
  const struct {
    const char* name;
    int codec;
  } cases[] = {{"mp4_h264.mp4", vnx::play::kTrackCodecH264},
               {"mp4_h264_avc3.mp4", vnx::play::kTrackCodecH264},
               {"mp4_hevc_hev1.mp4", vnx::play::kTrackCodecH265},
               {"mp4_hevc_hvc1.mp4", vnx::play::kTrackCodecH265}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MP4FileHandle f = MP4Read(vnx::test::fixture(c.name).c_str());
    ASSERT_NE(f, nullptr);
    const MP4TrackId track = MP4FindTrackId(f, 0, MP4_VIDEO_TRACK_TYPE, 0);
    int codec = 0;
    // EXPECT rather than ASSERT while the file is open, so that a mismatch still reaches MP4Close.
    EXPECT_EQ(vnx::play::get_track_codec(f, track, &codec), 0);
    EXPECT_EQ(codec, c.codec);
    MP4Close(f, 0);
  }
  // An audio track is no video codec.
  MP4FileHandle f = MP4Read(vnx::test::fixture("mp4_h264_bframes_aac.mp4").c_str());
  ASSERT_NE(f, nullptr);
  // Starts at 0 so that the -1 checked below must have been written by the failing call.
  int codec = 0;
  EXPECT_EQ(vnx::play::get_track_codec(f, MP4FindTrackId(f, 0, MP4_AUDIO_TRACK_TYPE, 0), &codec), -1);
  EXPECT_EQ(codec, -1);
  MP4Close(f, 0);
}
