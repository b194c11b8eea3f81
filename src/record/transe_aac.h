// AAC transcoding of a recording's audio through the stream encoder library.
#pragma once

#include <cstdint>

struct MP4Manager;

namespace vnx::record {

// Creates the recording's encoder on first use: 0 created (now or before), -1 not.
[[nodiscard]] int InitTranseAAC(MP4Manager* mgr);
// The frame's audio as AAC into m_pucAacBuf: 0 with *audio/*audio_len set and the frame head
// rewritten to one AAC part; -1 when there is nothing (yet) or the transcode failed. A null
// frame drains the encoder at the end of the stream.
[[nodiscard]] int Inner_TranseAudioAAC(MP4Manager* mgr, const uint8_t* frame, int32_t frame_len, const uint8_t** audio,
                                       int32_t* audio_len);
// The intake's transcoding step for one frame (after its timing was taken and its header copied
// into m_stSDVFrameHead): when m_bTranseAAC is 1, replaces *audio/*audio_len with the AAC, or
// with none (and no audio parts in the head) when the encoder gave nothing. Frames stored whole
// as private samples keep their audio: it travels with the video bytes. False (with an error
// record) when the frame's audio could not be transcoded and is lost.
bool transe_frame_audio(MP4Manager* mgr, const uint8_t* frame, int32_t frame_len, const uint8_t** audio,
                        int32_t* audio_len);
// Before the file is closed: the AAC the encoder still holds goes into the audio track.
void flush_transe_aac(MP4Manager* mgr);
// End of the recording: frees the output buffer, destroys the encoder and releases the library
// once when this recording created an encoder.
void uninit_transe_aac(MP4Manager* mgr);

}  // namespace vnx::record
