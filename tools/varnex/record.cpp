// varnex record: a private stream file into an MP4 file through the real-time recording calls.
#include <cstdio>
#include <cstring>

#include "cli.h"
#include "frame_ahead.h"
#include "mp4_shape.h"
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

bool set_int(void* h, int cmd, std::int32_t v) { return MP4_SetFunctionConfig(h, cmd, &v, sizeof v) == 0; }

}  // namespace

int run_record(const Args& args) {
  const std::string& out = args.positional[1];
  vnx::SecretBytes key;
  if (const int rc = get_key(args, &key); rc != kExitOk) return rc;
  if (const int rc = refuse_same_file(args, {args.positional[0]}, {out}); rc != kExitOk) return rc;
  Input input;
  if (const int rc = open_input(args, false, &input); rc != kExitOk) return rc;
  const std::string& in = input.name();

  ps::Reader reader;
  // Interrupted while a FIFO waits for its writer, or while the first frames arrive: the
  // recording below still ends properly.
  catch_interrupts("the recording " + out + " has no movie box yet: 'varnex repair " + out +
                   " REPAIRED.mp4' rebuilds it");
  if (const ps::Status s = reader.open(input.path()); s != ps::Status::kOk) {
    const std::string text = s == ps::Status::kIoError ? reason(errno) : ps::status_text(s);
    return fail(args, in, "cannot read " + in + ": " + text);
  }
  // The first frame before the output is made: a file that is no private stream leaves none.
  ps::FrameView view;
  ps::Status s = reader.next(&view);
  if (s != ps::Status::kOk && !interrupted()) {
    const std::string text = s == ps::Status::kIoError ? reason(errno) : ps::status_text(s);
    if (s == ps::Status::kEnd) return fail(args, in, in + " holds no frame that could be recorded");
    return fail(args, in,
                "cannot record " + in + ": not a private stream file (" + text + " at byte " +
                    std::to_string(reader.position()) + ")");
  }
  void* rec = MP4Rt_Open(out.c_str());
  if (rec == nullptr) return fail(args, out, "cannot create " + out + ": " + reason(errno));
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
    // The recording keeps its own copy; ours is wiped when `key` goes.
    setup_ok &= MP4_SetFunctionConfig(rec, MP4_CMD_DECRYPT_KEY, const_cast<std::uint8_t*>(key.data()),
                                      static_cast<std::int32_t>(key.size())) == 0;
    key.clear();
  }
  if (!setup_ok) {
    MP4Rt_Close(rec);
    return fail(args, out, "the recording refused its settings");
  }

  std::uint64_t written = 0, skipped = 0, held = 0, failed = 0, frames = 0;
  std::string first_failure;
  Progress progress(args, "recording", reader.file_size());
  FrameAhead source(reader);
  for (; s == ps::Status::kOk && !interrupted(); s = source.next(&view)) {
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
                        std::to_string(view.header.u32TimeStamp) + " ms): " + varnex_result_text(r) + " (result " +
                        std::to_string(r) + ")";
      }
    }
    progress.update(source.position());
    // A file is read ahead on a thread once the first frame is written (its view is the
    // reader's till then); a pipe is read here, where an interrupt is seen between frames.
    if (!reader.streaming()) source.start();
  }
  const bool stopped = interrupted();
  const int read_errno = source.read_errno();
  const std::uint64_t stopped_at = source.position();
  source.stop();
  if (!stopped && s == ps::Status::kEnd && failed == 0) {
    progress.complete();
  } else {
    progress.finish();
  }
  MP4Rt_Close(rec);
  release_interrupts();
  // MP4Rt_Close cannot say that it failed (a last block of samples or the movie box that could
  // not be written): the file shows it, an unfinished recording without its movie box.
  const std::string unfinished = written > 0 ? unfinished_reason(out) : std::string();

  bool ok = true;
  std::string failure;
  if (stopped) {
    report_interrupted(args, written, out);
    failure = "interrupted";
    ok = false;
  } else if (s != ps::Status::kEnd) {
    failure = in + ": " + (s == ps::Status::kIoError ? reason(read_errno) : std::string(ps::status_text(s))) +
              " at byte " + std::to_string(stopped_at) + "; the frames before it were recorded";
    error(args, failure);
    ok = false;
  }
  if (failed > 0) {
    failure = std::to_string(failed) + " frame(s) failed; the first: " + first_failure;
    error(args, failure);
    ok = false;
  }
  if (!unfinished.empty()) {
    failure = "the recording " + out + " could not be finished: " + unfinished;
    error(args, failure);
    ok = false;
  }
  if (ok && written == 0) {
    failure = in + " holds no frame that could be recorded";
    error(args, failure);
    ok = false;
  }
  if (args.has("json")) {
    std::string j = "{\"input\":\"" + json_text(in) + "\",\"output\":\"" + json_text(out) +
                    "\",\"frames\":" + std::to_string(frames) + ",\"written\":" + std::to_string(written) +
                    ",\"skipped\":" + std::to_string(skipped) + ",\"held_back\":" + std::to_string(held) +
                    ",\"failed\":" + std::to_string(failed) +
                    ",\"complete\":" + (s == ps::Status::kEnd && !stopped ? "true" : "false");
    if (!ok) j += ",\"error\":\"" + json_text(failure) + "\",\"file\":\"" + json_text(in) + "\"";
    std::printf("%s}\n", j.c_str());
  } else if (!args.has("quiet")) {
    std::printf(
        "%s: %llu frames written, %llu skipped (marker frames), %llu held back (before the "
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
    "INPUT is a private stream file (as varnex pack writes it), a pipe or FIFO ('-': standard\n"
    "input); every frame goes through MP4Rt_Write into the MP4 file OUTPUT. Exit status 1 when a\n"
    "frame failed, the input is damaged (the frames before the fault are kept) or no frame was\n"
    "written. Ctrl-C (SIGINT) or SIGTERM stops taking frames and finishes OUTPUT; a second one\n"
    "ends at once.",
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
