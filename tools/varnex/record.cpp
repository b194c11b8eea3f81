// varnex record: a private stream file into an MP4 file through the real-time recording calls.
#include <cstdio>
#include <cstring>

#include "cli.h"
#include "privstream/privstream.h"
#include "varnex/varnex.h"

// This tool's recordings are bulk jobs that can be run again: the library may
// gather their bytes into large writes (a killed run loses at most those).
extern "C" {
extern __attribute__((visibility("default"))) const int vnx_host_bulk_recording;
const int vnx_host_bulk_recording = 1;
}

namespace vnx::tool {

namespace ps = vnx::privstream;

namespace {

const char* write_result_text(int r) {
  switch (r) {
    case MP4_RES_DECRYPT_FAILED: return "the frame could not be decrypted with this key";
    case MP4_RES_CODEC_CHANGED: return "the video coding changed after the first parameter sets";
    case MP4_RES_HEIGHT_CHANGED: return "the picture size changed";
    default: return "the recording refused the frame";
  }
}

bool set_int(void* h, int cmd, std::int32_t v) { return MP4_SetFunctionConfig(h, cmd, &v, sizeof v) == 0; }

}  // namespace

int run_record(const Args& args) {
  const std::string& in = args.positional[0];
  const std::string& out = args.positional[1];
  std::string key;
  if (const int rc = get_key(args, &key); rc != kExitOk) return rc;

  ps::Reader reader;
  if (const ps::Status s = reader.open(in); s != ps::Status::kOk) {
    error(args, "cannot read " + in + ": " + ps::status_text(s));
    return kExitFailed;
  }
  void* rec = MP4Rt_Open(out.c_str());
  if (rec == nullptr) {
    error(args, "cannot create " + out);
    return kExitFailed;
  }
  bool setup_ok = true;
  const SDVFileHead head = reader.head();
  if (head.Mode == MP4_MODE_H264 || head.Mode == MP4_MODE_H265) {
    if (MP4Rt_SetStreamAttribute(rec, &head) != 0) warn(args, "the stream head of " + in + " was not accepted");
  }
  if (args.has("hvc1")) setup_ok &= MP4Rt_SetHevcCodecTag(rec, HEVC_ENCODE_TYPE_HVC1) == 0;
  if (args.has("no-audio")) setup_ok &= set_int(rec, MP4_CMD_WRITE_AUDIO, 0);
  if (args.has("aac")) setup_ok &= set_int(rec, MP4_CMD_AUDIO_TRANSE_AAC, 1);
  if (args.has("finish-every")) setup_ok &= set_int(rec, MP4_CMD_REPAIRFILE, 1);
  if (!key.empty()) {
    setup_ok &= MP4_SetFunctionConfig(rec, MP4_CMD_DECRYPT_KEY, key.data(), static_cast<std::int32_t>(key.size())) == 0;
  }
  if (!setup_ok) {
    MP4Rt_Close(rec);
    error(args, "the recording refused its settings");
    return kExitFailed;
  }

  std::uint64_t written = 0, skipped = 0, held = 0, failed = 0, frames = 0;
  std::string first_failure;
  ps::FrameView view;
  ps::Status s;
  Progress progress(args, "recording", reader.file_size());
  while ((s = reader.next(&view)) == ps::Status::kOk) {
    ++frames;
    const bool marker = view.header.u32FrameNO == 0 && (ps::is_prerecord(view.header) || ps::is_virtual(view.bytes));
    const int r = MP4Rt_Write(rec, view.bytes.data(), static_cast<std::int32_t>(view.bytes.size()), 0);
    if (r == 0) {
      (marker ? skipped : written) += 1;
    } else if (r == MP4_RES_PARAM_SETS_INCOMPLETE) {
      ++held;  // dropped until the parameter sets and a key frame have arrived
    } else {
      ++failed;
      if (first_failure.empty()) {
        first_failure = "frame " + std::to_string(view.header.u32FrameNO) + " (time stamp " +
                        std::to_string(view.header.u32TimeStamp) + " ms): " + write_result_text(r) +
                        " (result " + std::to_string(r) + ")";
      }
    }
    progress.update(reader.position());
  }
  progress.finish();
  const std::uint64_t stopped_at = reader.position();
  MP4Rt_Close(rec);

  bool ok = true;
  if (s != ps::Status::kEnd) {
    error(args, in + ": " + ps::status_text(s) + " at byte " + std::to_string(stopped_at) +
                    "; the frames before it were recorded");
    ok = false;
  }
  if (failed > 0) {
    error(args, std::to_string(failed) + " frame(s) failed; the first: " + first_failure);
    ok = false;
  }
  if (args.has("json")) {
    std::printf("{\"input\":\"%s\",\"output\":\"%s\",\"frames\":%llu,\"written\":%llu,\"skipped\":%llu,"
                "\"held_back\":%llu,\"failed\":%llu,\"complete\":%s}\n",
                json_text(in).c_str(), json_text(out).c_str(), static_cast<unsigned long long>(frames),
                static_cast<unsigned long long>(written), static_cast<unsigned long long>(skipped),
                static_cast<unsigned long long>(held), static_cast<unsigned long long>(failed),
                s == ps::Status::kEnd ? "true" : "false");
  } else if (!args.has("quiet")) {
    std::printf("%s: %llu frames written, %llu skipped (marker frames), %llu held back (before the "
                "parameter sets), %llu failed\n",
                out.c_str(), static_cast<unsigned long long>(written), static_cast<unsigned long long>(skipped),
                static_cast<unsigned long long>(held), static_cast<unsigned long long>(failed));
  }
  return ok ? kExitOk : kExitFailed;
}

const Command kRecordCommand = {
    "record",
    "record a private stream file to MP4 through the real-time recording calls",
    "[options] INPUT OUTPUT",
    "INPUT is a private stream file (as varnex pack writes it); every frame goes through\n"
    "MP4Rt_Write into the MP4 file OUTPUT. Exit status 1 when a frame failed or the input is damaged\n"
    "(the frames before the fault are kept).",
    {
        {"key", "TEXT", "decryption key of encrypted frames"},
        {"key-file", "FILE", "the same, with the key in the first line of FILE"},
        {"hvc1", nullptr, "tag H.265 video hvc1 instead of hev1"},
        {"no-audio", nullptr, "write no audio track"},
        {"aac", nullptr, "transcode the audio to AAC (through libZQStreamEnc.so)"},
        {"finish-every", nullptr, "finish the file every few seconds, so an interrupted recording stays readable"},
        {"json", nullptr, "print the summary as one JSON object"},
        {"quiet", nullptr, "print nothing on success"},
    },
    2,
    run_record,
};

}  // namespace vnx::tool
