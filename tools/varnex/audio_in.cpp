// Audio input for `varnex pack`: raw G.711, ADTS AAC, WAV with IMA ADPCM blocks.
#include "audio_in.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "varnex/varnex.h"

namespace vnx::tool {

namespace {

// Folds only A to Z, so the result does not depend on the locale and the bytes of a UTF-8 name
// pass through unchanged.
std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return s;
}

// Builds the value byte by byte, so neither the host's byte order nor the alignment of p matters.
// The caller must have checked that two bytes are there.
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
// The top byte is widened to unsigned before its shift, because a value of 0x80 or more shifted by
// 24 would not fit in an int.
std::uint32_t le32(const std::uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// G.711 has one byte per sample, so a unit's byte offset is also its first sample. 1000 bytes in
// chunks of 320 give sizes 320, 320, 320 and 40, starting at 0, 320, 640 and 960.
bool cut_g711(AudioSource* a, std::size_t chunk, std::uint32_t rate, std::string* error) {
  // The subtracted 4 is the size of the 00 01 L 00 prefix, so that chunk and prefix together stay
  // within 65535 bytes. A chunk of 0 would also keep the loop below from moving on.
  if (chunk == 0 || chunk > 0xFFFF - 4) {
    *error = "the audio frame size must be between 1 and 65531 bytes";
    return false;
  }
  if (rate == 0) {
    *error = "the audio sample rate must be above 0";
    return false;
  }
  a->sample_rate = rate;
  a->channels = 1;
  a->prefixed = true;
  for (std::size_t off = 0; off < a->data.size(); off += chunk) {
    const std::size_t n = std::min(chunk, a->data.size() - off);
    a->units.push_back({off, n, off});
  }
  a->total_samples = a->data.size();
  return true;
}

// Steps from header to header by each frame's own length, with no search for a lost sync: one bad
// or cut frame refuses the whole file. The units keep their ADTS headers.
bool cut_adts(AudioSource* a, std::string* error) {
  static const std::uint32_t kRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                           22050, 16000, 12000, 11025, 8000,  7350};
  const auto& d = a->data;
  std::size_t off = 0;
  std::uint64_t samples = 0;
  while (off < d.size()) {
    // The size test comes first because the lines below read up to d[off + 6]. The mask 0xF6
    // checks the rest of the sync word and the two layer bits but ignores the version and CRC
    // bits, so 0xF1 and 0xF9 both pass.
    if (d.size() - off < 7 || d[off] != 0xFF || (d[off + 1] & 0xF6) != 0xF0) {
      *error = "the audio is not an ADTS stream (no frame header at byte " + std::to_string(off) + ")";
      return false;
    }
    const bool crc = (d[off + 1] & 1) == 0;
    const unsigned rate_index = (d[off + 2] >> 2) & 0x0F;
    const unsigned channels = ((d[off + 2] & 1) << 2) | (d[off + 3] >> 6);
    // The 13-bit frame length lies across three bytes (2 + 8 + 3 bits) and includes the header.
    // Low bits 0, then 0x2E and 0x7F, give 0 + 368 + 3 = 371 bytes.
    const std::size_t len = ((d[off + 3] & 3u) << 11) | (d[off + 4] << 3) | (d[off + 5] >> 5);
    const unsigned blocks = (d[off + 6] & 3u) + 1;
    // The table ends at index 12, so 13 to 15 are refused before the lookup. The lower bound on
    // len, 9 with a CRC and 7 without, also makes sure that off moves forward.
    if (rate_index >= 13 || len < (crc ? 9u : 7u) || len > d.size() - off) {
      *error = "the ADTS frame at byte " + std::to_string(off) + " is damaged or cut short";
      return false;
    }
    const std::uint32_t rate = kRates[rate_index];
    // A rate of 0 means that no frame has been seen yet: load_audio resets the struct and the
    // table holds no 0. Later frames must match the first.
    if (a->sample_rate == 0) {
      a->sample_rate = rate;
      a->channels = static_cast<std::uint8_t>(channels);
    } else if (a->sample_rate != rate || a->channels != channels) {
      *error = "the ADTS stream changes its sample rate or channel count";
      return false;
    }
    a->units.push_back({off, len, samples});
    // The header stores the number of raw data blocks minus one, and each block counts as 1024
    // samples.
    samples += 1024ull * blocks;
    off += len;
  }
  a->total_samples = samples;
  a->prefixed = false;
  if (a->units.empty()) {
    *error = "the audio file is empty";
    return false;
  }
  return true;
}

// Walks the RIFF chunks and stops at the data chunk, so fmt has to come before it. Other chunks
// are stepped over by their length.
bool cut_wav_adpcm(AudioSource* a, std::string* error) {
  const auto& d = a->data;
  if (d.size() < 12 || std::memcmp(d.data(), "RIFF", 4) != 0 || std::memcmp(d.data() + 8, "WAVE", 4) != 0) {
    *error = "the audio file is not a WAV file";
    return false;
  }
  std::size_t off = 12, data_off = 0, data_len = 0;
  std::uint16_t format = 0, channels = 0, block = 0, per_block = 0;
  std::uint32_t rate = 0;
  bool have_fmt = false, have_data = false;
  while (off <= d.size() && d.size() - off >= 8) {  // a padded last chunk may step past the end
    const std::uint32_t len = le32(d.data() + off + 4);
    const std::size_t body = off + 8;
    const std::uint64_t avail = d.size() - body;
    if (std::memcmp(d.data() + off, "fmt ", 4) == 0) {
      if (len < 16 || len > avail) break;
      format = le16(d.data() + body);
      channels = le16(d.data() + body + 2);
      rate = le32(d.data() + body + 4);
      block = le16(d.data() + body + 12);
      // The samples-per-block field exists only in the longer fmt form. Without it per_block stays
      // 0 and is worked out from the block size further down.
      if (len >= 20) per_block = le16(d.data() + body + 18);
      have_fmt = true;
    } else if (std::memcmp(d.data() + off, "data", 4) == 0) {
      data_off = body;
      data_len = len > avail ? static_cast<std::size_t>(avail) : len;  // a writer may leave 0 or too much
      have_data = true;
      break;
    }
    if (len > avail) break;
    // RIFF pads chunks to an even length without counting the pad byte in len, so a 5-byte body
    // moves off by 6.
    off = body + len + (len & 1);
  }
  if (!have_fmt || !have_data) {
    *error = "the WAV file has no complete fmt and data chunks";
    return false;
  }
  if (format != 0x11) {
    *error = "the WAV file does not hold IMA ADPCM (adpcm_ima_wav) audio";
    return false;
  }
  if (channels != 1) {
    *error = "only mono IMA ADPCM is supported";
    return false;
  }
  // A block must be longer than its own 4-byte header and must leave room for the 4-byte prefix
  // within 65535 bytes.
  if (block <= 4 || block > 0xFFFF - 4 || rate == 0) {
    *error = "the WAV file's block size or sample rate is not usable";
    return false;
  }
  // A mono block's header holds one sample and every later byte holds two: 1024 bytes give 1020 *
  // 2 + 1 = 2041 samples.
  if (per_block == 0) per_block = static_cast<std::uint16_t>((block - 4) * 2 + 1);
  a->sample_rate = rate;
  a->channels = 1;
  a->prefixed = true;
  std::uint64_t samples = 0;
  for (std::size_t o = 0; o < data_len; o += block) {
    const std::size_t n = std::min<std::size_t>(block, data_len - o);
    a->units.push_back({data_off + o, n, samples});
    // A short last block is counted by its real size, so 104 bytes add 201 samples. One with no
    // more than a header still becomes a unit but adds none.
    samples += n == block ? per_block : (n > 4 ? (n - 4) * 2 + 1 : 0);
  }
  a->total_samples = samples;
  if (a->units.empty()) {
    *error = "the WAV file holds no audio";
    return false;
  }
  return true;
}

}  // namespace

// *kind is left as it was when the word is unknown.
bool parse_audio_kind(const std::string& word, AudioKind* kind) {
  const std::string w = lower(word);
  if (w == "alaw" || w == "a-law" || w == "pcm_alaw")
    *kind = AudioKind::kAlaw;
  else if (w == "mulaw" || w == "ulaw" || w == "u-law" || w == "pcm_mulaw")
    *kind = AudioKind::kMulaw;
  else if (w == "adts" || w == "aac")
    *kind = AudioKind::kAdts;
  else if (w == "adpcm" || w == "adpcm_ima_wav" || w == "wav")
    *kind = AudioKind::kAdpcm;
  else
    return false;
  return true;
}

// Looks only at what follows the last dot. For "a.b/file" that is "b/file", which matches nothing,
// so a dot in a folder name does no harm.
bool audio_kind_from_path(const std::string& path, AudioKind* kind) {
  const auto dot = path.find_last_of('.');
  if (dot == std::string::npos) return false;
  const std::string ext = lower(path.substr(dot + 1));
  if (ext == "alaw" || ext == "al")
    *kind = AudioKind::kAlaw;
  else if (ext == "mulaw" || ext == "ulaw" || ext == "ul")
    *kind = AudioKind::kMulaw;
  else if (ext == "aac" || ext == "adts")
    *kind = AudioKind::kAdts;
  else if (ext == "wav")
    *kind = AudioKind::kAdpcm;
  else
    return false;
  return true;
}

// After a read error *out may still hold the bytes that arrived before it, so callers must go by
// the result.
bool read_file(const std::string& path, std::vector<std::uint8_t>* out, std::string* why) {
  const bool is_stdin = path == "-";
  const int fd = is_stdin ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *why = std::strerror(errno);
    return false;
  }
  out->clear();
  struct stat st {};
  // The size only saves reallocations. The loop reads until end of file, so pipes work as well.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) out->reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t buf[1 << 16];
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *why = std::strerror(errno);
      ok = false;
      break;
    }
    if (n == 0) break;
    out->insert(out->end(), buf, buf + n);
  }
  // Standard input was not opened here, so it is left open.
  if (!is_stdin) ::close(fd);
  return ok;
}

// Clears *out first, since the cutters append to units and take a sample_rate of 0 as "not set".
// g711_bytes and g711_rate are ignored for ADTS and WAV, which carry their own values.
bool load_audio(const std::string& path, AudioKind kind, std::size_t g711_bytes, std::uint32_t g711_rate,
                AudioSource* out, std::string* error) {
  *out = AudioSource{};
  out->kind = kind;
  std::string why;
  if (!read_file(path, &out->data, &why)) {
    *error = "cannot read the audio file " + path + ": " + why;
    return false;
  }
  if (out->data.empty()) {
    *error = "the audio file " + path + " is empty";
    return false;
  }
  switch (kind) {
    case AudioKind::kAlaw: out->acoder = MP4_ACODER_ALAW; return cut_g711(out, g711_bytes, g711_rate, error);
    case AudioKind::kMulaw: out->acoder = MP4_ACODER_ULAW; return cut_g711(out, g711_bytes, g711_rate, error);
    case AudioKind::kAdts: out->acoder = MP4_ACODER_AAC; return cut_adts(out, error);
    case AudioKind::kAdpcm: out->acoder = MP4_ACODER_ADPCM; return cut_wav_adpcm(out, error);
  }
  return false;
}

}  // namespace vnx::tool
