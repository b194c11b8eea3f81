/*
 * libvarnex: private recorder frames <-> MP4.
 *
 * Plain C interface. Results are 32-bit signed integers: 0 success, negative
 * failure (see MP4_RES_*). Handles are opaque; a handle is used by one thread
 * at a time. Memory handed out by the library is released with MP4_Free.
 * Multi-byte fields of the records below are little-endian.
 */
#ifndef VARNEX_VARNEX_H
#define VARNEX_VARNEX_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#if defined(VARNEX_BUILDING)
#define VARNEX_API __declspec(dllexport)
#else
#define VARNEX_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define VARNEX_API __attribute__((visibility("default")))
#else
#define VARNEX_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define VARNEX_VERSION_MAJOR 1
#define VARNEX_VERSION_MINOR 0
#define VARNEX_VERSION_PATCH 0
#define VARNEX_VERSION_STRING "1.0.0"

/* ---- result codes ------------------------------------------------------ */
#define MP4_RES_OK 0
#define MP4_RES_FAIL (-1)
/* the parameter sets are not complete yet: the frame was dropped */
#define MP4_RES_PARAM_SETS_INCOMPLETE (-3)
/* the frame could not be decrypted with the key set */
#define MP4_RES_DECRYPT_FAILED (-100)
/* the video coding changed after the first SPS */
#define MP4_RES_CODEC_CHANGED (-101)
/* the picture height changed while split mode is on */
#define MP4_RES_HEIGHT_CHANGED (-103)
/* the frame's video is in the file but some of its audio could not be
 * written (or was dropped by the AAC encoder): do not send the frame again */
#define MP4_RES_AUDIO_LOST (-4)
/* the frame's video was not written: an earlier video write failed and the
 * writer waits for the next key frame, as at the start of a recording */
#define MP4_RES_VIDEO_DROPPED (-5)
/* the input file is damaged or cut off: what came before the damage was
 * written and counted */
#define MP4_RES_INPUT_DAMAGED (-6)

/* ---- private frame ------------------------------------------------------ */
/* u32FrameID of every private frame: the bytes 00 00 00 02 */
#define MP4_FRAME_ID 0x02000000u

/* u8ACoder values */
#define MP4_ACODER_ALAW 1
#define MP4_ACODER_ULAW 2
#define MP4_ACODER_ADPCM 3
#define MP4_ACODER_AAC 22

/* frame marks */
#define MP4_FRAME_MARK_PRERECORD 30600u      /* with u32FrameNO 0 */
#define MP4_FRAME_MARK_VIRTUAL 0x0123ABCDu   /* u32 at frame length - 8, with u32FrameNO 0 */
#define MP4_FRAME_RESERVED_ENCRYPTED 0xFFF2u /* reader: encrypted, audio separate */
#define MP4_FRAME_RESERVED_ENCRYPTED_AUDIO_IN_VIDEO 0xFF82u

typedef struct S_FrameHeader {
  uint32_t u32FrameID;   /* MP4_FRAME_ID */
  uint32_t u32FrameSize; /* 32 + u32VStreamLen + u16AFrames * u16AFrameSize */
  uint8_t u8FrameType;   /* 0 key frame, else non-key */
  uint8_t u8Pad0[3];
  uint32_t u32FrameNO;   /* 0 marks a pre-record or virtual frame */
  uint32_t u32TimeStamp; /* milliseconds (MP4_Read: the presentation time) */
  uint32_t u32VStreamLen;
  uint16_t u16AFrames;
  uint16_t u16AFrameSize;
  uint8_t u8ACoder; /* MP4_ACODER_* */
  uint8_t u8Pad1;
  uint16_t reserved; /* frame marks */
} S_FrameHeader;

/* ---- stream description (the head of an SDV file) --------------------- */
#define MP4_MODE_H264 21
#define MP4_MODE_H265 23

typedef struct SDVFileHead {
  uint16_t FrameRate;
  uint16_t Width;
  uint16_t Height;
  uint16_t Mode; /* MP4_MODE_H264 or MP4_MODE_H265 */
  uint16_t bAudio;
  uint16_t Year;
  uint16_t Month;
  uint16_t Day;
  uint16_t Hour;
  uint16_t Minute;
  uint16_t Second;
  uint16_t CoverMask;
  char cCovWord[36];
  uint32_t m_uiFrameNoDiff;
  uint32_t TriggerHigh;
  uint32_t TriggerLow;
  uint16_t reserved;
  uint8_t AChannels;
  uint8_t BitsPerSample;
  uint32_t AudioSample;
  uint32_t TotalSize;
  uint32_t FrameCount;
} SDVFileHead;

/* ---- recorded segments -------------------------------------------------- */
#define MP4_LOGIC_SDV_INFO_MAGIC 0x0123ABCEu

/* one record: u32 start, u32 end, seconds since 1970 UTC */
typedef struct TLogicSdvInfo {
  uint32_t uiMagic;
  uint32_t _piCounts;  /* records */
  uint32_t _piInfoLen; /* bytes, 8 per record */
  uint32_t uiPad;
  uint32_t* _pcInfoBuf; /* released with MP4_Free */
} TLogicSdvInfo;

/* ---- application file operations (MP4_CMD_REG_FILE_OPERATE) ------------ */
typedef void* (*MP4_FileOpenFn)(const char* path, const char* mode);
typedef size_t (*MP4_FileReadFn)(void* buf, size_t size, size_t count, void* handle);
typedef int64_t (*MP4_FileTellFn)(void* handle);
typedef int (*MP4_FileSeekFn)(void* handle, int64_t offset, int origin);
typedef int (*MP4_FileCloseFn)(void* handle);
typedef int (*MP4_FileEofFn)(void* handle);

typedef struct S_FileOperate {
  void* pvUnused0;
  MP4_FileOpenFn pfnOpen;
  MP4_FileReadFn pfnRead;
  void* pvUnused3;
  MP4_FileTellFn pfnTell;
  MP4_FileSeekFn pfnSeek;
  MP4_FileCloseFn pfnClose;
  MP4_FileEofFn pfnEof;
} S_FileOperate;

/* ---- file information (MP4_CMD_GET_FILE_INFO) -------------------------- */
typedef struct S_MP4FileInfo {
  uint64_t ulFileSize;
  uint64_t ulDuration; /* video, milliseconds */
  uint32_t uiVBitRate; /* kbit/s */
  uint32_t uiPad;
  double dFrameRate;
  uint32_t uiWidth;
  uint32_t uiHeight;
  uint32_t uiABitRate; /* kbit/s */
  uint32_t uiASampleRate;
} S_MP4FileInfo;

/* ---- file digest request (MP4_CMD_GET_FILE_MD5*) ----------------------- */
#define MP4_MD5_FORM_TEXT 0
#define MP4_MD5_FORM_RAW 1
typedef struct S_MP4FileMD5 {
  char cFilePath[2048];
  uint32_t uiForm;      /* MP4_MD5_FORM_TEXT or raw (any other value) */
  uint8_t ucDigest[36]; /* 16 raw bytes, or 32 hex characters and a NUL */
} S_MP4FileMD5;

/* ---- configuration commands -------------------------------------------- */
/* recording: int32 in pBuf, non-zero keeps SEI units in the video (default 1) */
#define MP4_CMD_USERDATA 0
/* recording: int32, non-zero writes a movie box every few seconds at a key
 * frame, so a recording cut off by a crash stays playable (default 0) */
#define MP4_CMD_REPAIRFILE 1
/* recording: int32, 0 leaves the audio out (default 1) */
#define MP4_CMD_WRITE_AUDIO 2
/* recording: the key bytes, iBufLen long (at most 64 kept); every frame is
 * then decrypted with it (in a copy) before it is written */
#define MP4_CMD_DECRYPT_KEY 3
/* no handle: pBuf itself is an MP4_PreConvertSdvToMp4Fn */
#define MP4_CMD_REG_CONVERT_CALLBACK 4
/* no handle: pBuf itself is the user data handed to that callback */
#define MP4_CMD_REG_CONVERT_CALLBACK_USERDATA 5
/* recording: int32 (1 to 4 bytes), 1 transcodes G.711/ADPCM audio to AAC
 * through libZQStreamEnc.so; -1 for iBufLen 0 */
#define MP4_CMD_AUDIO_TRANSE_AAC 6
/* reader: pBuf receives the file size, a uint64 (first iBufLen bytes, up to 8) */
#define MP4_CMD_GET_FILE_SIZE 7
/* no handle: pBuf is an S_FileOperate (64 bytes), copied and registered */
#define MP4_CMD_REG_FILE_OPERATE 8
/* reader: pBuf receives an S_MP4FileInfo (first iBufLen bytes, up to 48) */
#define MP4_CMD_GET_FILE_INFO 9
/* no handle: pBuf is an S_MP4FileMD5 request, the file read directly */
#define MP4_CMD_GET_FILE_MD5 10
/* no handle: the same, the file read through the registered operations */
#define MP4_CMD_GET_FILE_MD5_BY_FILE_OPERATE 11
/* recording: int32 (1 to 4 bytes), 1 lets a conversion start a new file when
 * the codec or picture size changes; -1 for iBufLen 0 */
#define MP4_CMD_SPLIT_FILE_WITH_VIDEO_PARAM 12

/* conversion callback: called with the new recording handle and the user data */
typedef void (*MP4_PreConvertSdvToMp4Fn)(void* recording, void* userData);

/* ---- values ---------------------------------------------------------------- */
#define HEVC_ENCODE_TYPE_HEV1 0
#define HEVC_ENCODE_TYPE_HVC1 1

#define MP4FORMAT_PRIVATE 1
#define MP4FORMAT_OTHER 2

/* MP4_Seek / MP4_SeekByTime ops */
#define MP4_SEEK_FORWARD 0
#define MP4_SEEK_BACKWARD 1
#define MP4_SEEK_ABSOLUTE 2

/* MP4_OpenEx option value: read through the registered file operations */
#define MP4_OPEN_WITH_FILE_OPERATE 1

/* ---- real-time recording -------------------------------------------------
 * Calling order: MP4Rt_Open; the settings (MP4Rt_SetStreamAttribute,
 * MP4Rt_SetHevcCodecTag, MP4Rt_SetCreationTime, MP4_SetFunctionConfig) before
 * the first frame they are to affect; MP4Rt_Write per frame; MP4Rt_Close.
 * The stream description and the HEVC tag are read when the video track is
 * made, at the first frame with complete parameter sets. */

/* Creates the MP4 file pcMp4FilePath (replacing one that exists) and returns
 * a recording handle, or NULL when the path is NULL, longer than 511 bytes or
 * cannot be created. The handle owns all its buffers; release it with
 * MP4Rt_Close. */
VARNEX_API void* MP4Rt_Open(const char* pcMp4FilePath);

/* Completes the file and releases the handle and everything it owns: the
 * samples are synced to the disk, then the movie box is written and synced,
 * so a power cut at any point leaves a file that plays or can be repaired.
 * A close that cannot complete the file (disk full) says so in the log; the
 * file then stays an unfinished recording for MP4_RepairFile. NULL is
 * ignored. The handle is invalid afterwards. */
VARNEX_API void MP4Rt_Close(void* pvFh);

/* Describes the stream: pvPrivate points to an 88-byte SDVFileHead (frame
 * rate, size, Mode, audio channels/bits/sample rate), copied into the
 * handle; the caller keeps its memory. Optional: without it the size and
 * codec come from the stream itself and the frame rate from the time stamps.
 * Returns 0; -1 for a NULL argument or a Mode other than MP4_MODE_H264 /
 * MP4_MODE_H265 (the handle is then unchanged). */
VARNEX_API int32_t MP4Rt_SetStreamAttribute(void* pvFh, const void* pvPrivate);

/* The sample-entry tag of an H.265 track: HEVC_ENCODE_TYPE_HEV1 ("hev1", the
 * default) or HEVC_ENCODE_TYPE_HVC1 ("hvc1", wanted by some players).
 * H.264 recordings ignore it. Returns 0; -1 for a NULL handle or another
 * value. */
VARNEX_API int32_t MP4Rt_SetHevcCodecTag(void* pvFh, int32_t iType);

/* The creation time written into the movie and track headers, in seconds
 * since 1970-01-01 UTC (the default is the time of MP4Rt_Open). Returns 0;
 * -1 for a NULL handle. */
VARNEX_API int32_t MP4Rt_SetCreationTime(void* pvFh, uint64_t ulTime);

/* Hands over one private frame: pucFrame points to an S_FrameHeader, then
 * u32VStreamLen bytes of Annex B video (H.264 or H.265), then u16AFrames
 * audio parts of u16AFrameSize bytes each (coded as u8ACoder says); iLen is
 * the whole frame's length and must cover what the header declares.
 * ulReserved is ignored (pass 0). The bytes are copied or decrypted into the
 * handle's own buffers; the caller's frame is not kept or changed.
 * Returns 0 when the frame was taken (written, or skipped as a pre-record or
 * virtual marker frame); MP4_RES_PARAM_SETS_INCOMPLETE (-3) while the
 * parameter sets are not complete yet (the frame is dropped: go on with the
 * next); MP4_RES_DECRYPT_FAILED (-100); MP4_RES_CODEC_CHANGED (-101);
 * MP4_RES_HEIGHT_CHANGED (-103) in split mode; -1 for a NULL or reader
 * handle, a wrong u32FrameID or a frame whose lengths do not fit iLen, and
 * when the frame's video sample could not be written (disk full, I/O error).
 * After such a failure the video is held back until the next key frame:
 * each frame dropped until then gives MP4_RES_VIDEO_DROPPED (-5). When the
 * video was written but an audio part could not be, the result is
 * MP4_RES_AUDIO_LOST (-4): the frame must not be sent again. A failure is
 * never reported as 0, and every frame that returned 0 is in the file (or
 * comes back through MP4_RepairFile if the process dies). */
VARNEX_API int32_t MP4Rt_Write(void* pvFh, const uint8_t* pucFrame, int32_t iLen, uint64_t ulReserved);

/* ---- SDV conversion ------------------------------------------------------ */

/* Converts the recorder file pcSdvFilePath (read through the filter library
 * libSievoSDK.so, loaded on first use) into the MP4 file pcMp4FilePath,
 * frame by frame through the recording calls above. The conversion callback
 * registered with MP4_CMD_REG_CONVERT_CALLBACK is called with each new
 * recording handle before its first frame, so it can apply settings. With
 * MP4_CMD_SPLIT_FILE_WITH_VIDEO_PARAM set on that handle, a change of codec
 * or picture size starts a further file named after the first. Returns 0;
 * negative on failure (filter library missing, input unreadable, output not
 * creatable, or a file that could not be finished: its last samples or its
 * movie box not written). Conversions must not run at the same time. */
VARNEX_API int32_t MP4_ConvertSdvToMp4(const char* pcSdvFilePath, const char* pcMp4FilePath);

/* ---- playback ------------------------------------------------------------
 * MP4_Open; MP4_GetMaxPrivateFrameSize for a buffer; MP4_Read per frame
 * until it returns -1; MP4_Seek / MP4_SeekByTime to move; MP4_Close. */

/* Opens an H.264/H.265 MP4 file (the recorders' private kind or any other)
 * for reading as private frames. Returns a reader handle, or NULL when the
 * file cannot be opened, has no H.264/H.265 video track or is damaged (the
 * reason is in the library's log). Release it with MP4_Close. */
VARNEX_API void* MP4_Open(const char* fileName);

/* MP4_Open with an option: pvOption points to an int (at most 4 bytes of
 * uiOptionLen are read; NULL means 0). MP4_OPEN_WITH_FILE_OPERATE reads the
 * file through the operations registered with MP4_CMD_REG_FILE_OPERATE when
 * open, read, seek and close are all registered; any other value, or
 * missing operations, opens the file directly. */
VARNEX_API void* MP4_OpenEx(const char* fileName, const void* pvOption, uint32_t uiOptionLen);

/* Closes the file and releases the reader handle and all it owns. Returns 0;
 * -1 for NULL or a handle that is not a reader's. */
VARNEX_API int32_t MP4_Close(void* pvHandle);

/* Releases memory the library handed out (TLogicSdvInfo._pcInfoBuf, the
 * frame ids of MP4_GetSignInfo). NULL is ignored. */
VARNEX_API void MP4_Free(void* pAddr);

/* Reads the next frame into pucBuf (uiBufLen bytes, owned by the caller) as
 * one private frame: S_FrameHeader, the video in Annex B form (key frames
 * preceded by their parameter sets), then the audio up to the frame's time.
 * The frame's length is u32FrameSize of the header written. Returns 0 for a
 * frame; -1 at the end of the file, for a buffer too small for the frame
 * (use MP4_GetMaxPrivateFrameSize) or a damaged sample. A read passes over at
 * most 4096 damaged samples (64 MiB of them), then returns -1 and the next
 * read goes on after them; a move still works then (at the end it fails), so
 * a backward MP4_SeekByTime by 0 tells a reading stopped early from the end.
 * Frames come in decode order. u32TimeStamp is the frame's presentation time
 * in ms on the movie timeline, rounded down, as FFmpeg presents the file: the
 * sample's decode time plus its composition offset, moved by the track's edit
 * list (leading empty edits delay the track; the first edit with media moves
 * its start there). With B-frames the stamps go back and forth. Pictures
 * before a trimming edit's start are delivered because later ones are decoded
 * from them; they carry their own earlier time, 0 where that is negative, so
 * never more than the first picture shown. The audio is every audio sample at
 * or before the stamp on the same timeline (the audio track's own edit list)
 * not given yet; audio before the audio's start comes with the first frame.
 * Only the first edit with media counts; samples outside it are delivered. */
VARNEX_API int32_t MP4_Read(void* pvHandle, uint8_t* pucBuf, uint32_t uiBufLen);

/* A buffer size in bytes that holds any frame MP4_Read can return from this
 * file, from the largest sample the file holds (with the parameter sets and
 * the audio a frame carries); 0 for NULL or a file without tracks. A video
 * sample above 64 MiB counts as damaged: it is passed over, never returned. */
VARNEX_API uint32_t MP4_GetMaxPrivateFrameSize(void* pvHandle);

/* ---- seeking and times ---------------------------------------------------
 * Moves land on a key frame and the audio follows the video; the next
 * MP4_Read returns that key frame with its parameter sets. iOps is
 * MP4_SEEK_FORWARD, MP4_SEEK_BACKWARD or MP4_SEEK_ABSOLUTE. A failed move
 * leaves the position exactly as it was. Once MP4_Read has passed the last
 * frame, moves fail until MP4_GetVideoSampleIdByTime sets a position.
 * Times are the frames' time stamps (MP4_Read): the movie timeline. A picture
 * is shown from its stamp to the next later stamp; forward and absolute moves
 * land on the first key frame, in decode order, still shown at the target
 * (the one covering it, or the next key frame), backward moves on the last
 * key frame shown at or before it; relative moves count from the stamp of
 * the next frame MP4_Read would return. */

/* Moves by ulFrames frames of 1/25 s: forward to the first key frame at or
 * after the target, backward to the nearest key frame at or before it,
 * absolute from the start of the movie. Returns 0, or -1 (target beyond the
 * track, bad iOps, no audio sample to follow). */
VARNEX_API int32_t MP4_Seek(void* pvHandle, uint64_t ulFrames, int32_t iOps);

/* MP4_Seek by milliseconds. An absolute or forward move lands on the sample
 * covering the target time when it is a key frame, else on the next key
 * frame; a backward move on the nearest key frame at or before it. Returns
 * 0, or -1 (no key frame that late, bad iOps). */
VARNEX_API int32_t MP4_SeekByTime(void* pvHandle, uint64_t ulMilliseconds, int32_t iOps);

/* Moves the video (not the audio) to the sample whose picture is shown at
 * ulMilliseconds, key frame or not, and returns its frame number (the one
 * reading from the start gives it); 0 on failure or a time beyond the track
 * (MP4_Read then fails until the next move). */
VARNEX_API uint32_t MP4_GetVideoSampleIdByTime(void* pvHandle, uint64_t ulMilliseconds);

/* *pulTime = the time stamp of the first video sample (in decode order), in
 * ms. Returns 0; -1 for a NULL argument. */
VARNEX_API int32_t MP4_GetStartSampleTime(void* pvHandle, uint64_t* pulTime);

/* *pulTime = the time stamp of the last video sample (in decode order; its
 * start, not its end), in ms. Returns 0; -1 for a NULL argument. */
VARNEX_API int32_t MP4_GetEndSampleTime(void* pvHandle, uint64_t* pulTime);

/* Kept for callers of the recorders' SDK: checks its arguments only, reads
 * and writes nothing. Returns 0 when all three are non-NULL, else -1. */
VARNEX_API int32_t MP4_GetSdvVirtualFrameData(void* pvHandle, void* pvData, void* pvLen);

/* Kept for callers of the recorders' SDK: checks its arguments only and
 * leaves *puiFrameId untouched. Returns 0 for non-NULL pointers and
 * iPos >= 0, else -1. */
VARNEX_API int32_t MP4_GetSdvFrameIdByPos(void* pvHandle, uint32_t* puiFrameId, int32_t iPos);

/* ---- file head and encryption state -------------------------------------- */

/* Fills the caller's 88-byte *pstHead with a stream description built from
 * the file's tracks and records (frame rate, size, Mode, cover word, frame
 * count, audio), so that the frames of MP4_Read can be stored as a private
 * stream file. Returns 0; -1 for NULL or a file without tracks. */
VARNEX_API int32_t MP4_GetFileHead(void* pvHandle, SDVFileHead* pstHead);

/* *puiStat = 1 when the file holds encrypted private frames, else 0
 * (probed at open). Returns 0; -1 for a NULL argument. */
VARNEX_API int32_t MP4_GetEncryptStat(void* pvHandle, uint32_t* puiStat);

/* ---- inspection ------------------------------------------------------------ */

/* 1 when the file's first box is "ftyp" (any MP4: the recorders' private
 * kind and others), 0 when it is not or cannot be read. */
VARNEX_API int32_t MP4_IsMP4Format(const char* pcFilePath);

/* MP4_IsMP4Format; uiMode 1 reads through the operations registered with
 * MP4_CMD_REG_FILE_OPERATE when open, read, seek and close are all
 * registered. */
VARNEX_API int32_t MP4_IsMP4FormatEx(const char* pcFilePath, uint32_t uiMode);

/* The wall-clock stretches the file covers: fills the caller's *pstInfo with
 * the magic, the record count and a records array (two u32 each: start and
 * end, seconds since 1970 UTC) allocated by the library; release
 * _pcInfoBuf with MP4_Free. A recorder file's own segments are used when it
 * has them, else the start from its file name, else the video length from
 * time 0. Returns 0, or -1 (nothing allocated). */
VARNEX_API int32_t MP4_GetLogicSdvInfo(const char* pcFilePath, TLogicSdvInfo* pstInfo);

/* The frame ids a recorder's sample index marks with sign uiSignKind (1 or
 * 8). *ppuiFrameIds receives an array allocated by the library (release it
 * with MP4_Free) and *puiLen its length in bytes (4 per id). Returns 0; -1
 * for NULL arguments, a file without a sample index, or no marked frame
 * (then *ppuiFrameIds = NULL and *puiLen = 0). Another kind returns 0 and
 * leaves the outputs as they were. The read position does not move. */
VARNEX_API int32_t MP4_GetSignInfo(void* pvHandle, uint32_t uiSignKind, uint32_t** ppuiFrameIds, uint32_t* puiLen);

/* ---- maintenance ----------------------------------------------------------- */

/* Rebuilds the unfinished recording pcSrcFilePath (no movie box, after a
 * crash or power loss) into the new playable file pcDstFilePath. Returns 0,
 * or -1 when it could not be repaired. */
VARNEX_API int32_t MP4_RepairFile(const char* pcSrcFilePath, const char* pcDstFilePath);

/* What MP4_RepairFileEx did, track by track. */
#define MP4_REPAIR_GIVE_BACK_SPACE 1 /* give back the blocks a killed recorder reserved past the end of the source */
#define MP4_REPAIR_CHECK_ONLY 2      /* write nothing, only fill the report (pcDstFilePath may be NULL) */
#define MP4_REPAIR_MAX_TRACKS 8
typedef struct TRepairTrack {
  uint32_t uiTrackId;
  uint32_t uiHandler;    /* 'vide' 0x76696465 or 'soun' 0x736F756E */
  uint32_t uiSamples;    /* in the repaired file */
  uint32_t uiDamaged;    /* found damaged and left out */
  uint64_t ulDurationMs; /* of the samples in the repaired file */
  uint64_t ulListedMs;   /* of those the source's last valid movie box lists: the rest
                            plays only after a repair */
} TRepairTrack;
typedef struct TRepairInfo {
  uint32_t uiTrackCount;
  uint32_t uiReserved;
  TRepairTrack astTracks[MP4_REPAIR_MAX_TRACKS];
  uint64_t ulSourceBytes;
  uint64_t ulUnusedBytes; /* of the source, that held nothing that could be used */
} TRepairInfo;
/* MP4_RepairFile with options and a report (pstInfo may be NULL); the report
 * is filled whenever the source is a recording of this library. 0 when at
 * least one sample was recovered into pcDstFilePath (or, with
 * MP4_REPAIR_CHECK_ONLY, could be), -1 otherwise. */
VARNEX_API int32_t MP4_RepairFileEx(const char* pcSrcFilePath, const char* pcDstFilePath, uint32_t uiOptions,
                                    TRepairInfo* pstInfo);

/* Kept for callers of the recorders' SDK: does nothing and returns 0. */
VARNEX_API int32_t MP4_CopyMP4FileNoAudio(const char* pcSrcFilePath, const char* pcDstFilePath);

/* ---- configuration -----------------------------------------------------------
 * The one entry for settings and small queries, by command (MP4_CMD_*): with
 * a recording handle it sets an option of that recording (0, 1, 2, 3, 6, 12);
 * with a reader handle it answers a query into pBuf (7, 9); with a NULL
 * handle it registers a process-wide callback or file operations, or computes
 * a digest (4, 5, 8, 10, 11). pBuf and iBufLen are the command's buffer and
 * its length (see each command); the caller owns pBuf, and the library
 * copies what it keeps. Returns 0 (7 and 9: the file-size query's result);
 * -1 for a NULL buffer, an unknown command, a command for the other handle
 * kind, or a failed query. Register before recordings, conversions and
 * reads start: registrations are not locked. */
VARNEX_API int32_t MP4_SetFunctionConfig(void* pvFh, int32_t iCmd, void* pBuf, int32_t iBufLen);

/* ---- helpers in this header only (no export of their own) ------------------- */

/* A short English text for a result code of this library, for messages; never
 * NULL. Codes it does not know give "unknown result". */
static inline const char* varnex_result_text(int32_t result) {
  switch (result) {
    case MP4_RES_OK: return "success";
    case MP4_RES_FAIL: return "failed (the library's log says why)";
    case MP4_RES_PARAM_SETS_INCOMPLETE: return "parameter sets not complete yet: frame dropped";
    case MP4_RES_AUDIO_LOST: return "video written, some of the frame's audio lost";
    case MP4_RES_VIDEO_DROPPED: return "video dropped until the next key frame after a failed write";
    case MP4_RES_INPUT_DAMAGED: return "input damaged or cut off: what came before was written";
    case MP4_RES_DECRYPT_FAILED: return "frame could not be decrypted with the key set";
    case MP4_RES_CODEC_CHANGED: return "video coding changed after the first parameter sets";
    case MP4_RES_HEIGHT_CHANGED: return "picture height changed in split mode";
    default: return "unknown result";
  }
}

/* Registers the conversion callback and its user data (MP4_CMD_REG_CONVERT_CALLBACK
 * and MP4_CMD_REG_CONVERT_CALLBACK_USERDATA) without converting a function pointer
 * to an object pointer in the caller's code, which ISO C does not allow. A NULL
 * userData leaves the user data registered before as it is. Returns 0, or -1
 * as MP4_SetFunctionConfig does (a NULL callback is refused). */
static inline int32_t varnex_register_convert_callback(MP4_PreConvertSdvToMp4Fn callback, void* userData) {
  union {
    MP4_PreConvertSdvToMp4Fn fn;
    void* object;
  } pass;
  int32_t rc;
  if (callback == NULL) return -1;
  pass.object = NULL;
  pass.fn = callback;
  rc = MP4_SetFunctionConfig(NULL, MP4_CMD_REG_CONVERT_CALLBACK, pass.object, 0);
  if (rc == 0 && userData != NULL) rc = MP4_SetFunctionConfig(NULL, MP4_CMD_REG_CONVERT_CALLBACK_USERDATA, userData, 0);
  return rc;
}

#ifdef __cplusplus
} /* extern "C" */
#endif

/* ---- layout checks ----------------------------------------------------- */
#if defined(__cplusplus)
#define VARNEX_STATIC_ASSERT(c, m) static_assert(c, #m)
#else
#define VARNEX_STATIC_ASSERT(c, m) typedef char varnex_static_assert_##m[(c) ? 1 : -1]
#endif
VARNEX_STATIC_ASSERT(sizeof(S_FrameHeader) == 32, frame_header_size);
VARNEX_STATIC_ASSERT(offsetof(S_FrameHeader, u32FrameNO) == 12, frame_header_no);
VARNEX_STATIC_ASSERT(offsetof(S_FrameHeader, u32VStreamLen) == 20, frame_header_vlen);
VARNEX_STATIC_ASSERT(offsetof(S_FrameHeader, u8ACoder) == 28, frame_header_acoder);
VARNEX_STATIC_ASSERT(offsetof(S_FrameHeader, reserved) == 30, frame_header_reserved);
VARNEX_STATIC_ASSERT(sizeof(SDVFileHead) == 88, sdv_head_size);
VARNEX_STATIC_ASSERT(offsetof(SDVFileHead, cCovWord) == 24, sdv_head_covword);
VARNEX_STATIC_ASSERT(offsetof(SDVFileHead, m_uiFrameNoDiff) == 60, sdv_head_framenodiff);
VARNEX_STATIC_ASSERT(offsetof(SDVFileHead, AChannels) == 74, sdv_head_achannels);
VARNEX_STATIC_ASSERT(offsetof(SDVFileHead, AudioSample) == 76, sdv_head_audiosample);
VARNEX_STATIC_ASSERT(offsetof(SDVFileHead, FrameCount) == 84, sdv_head_framecount);
VARNEX_STATIC_ASSERT(sizeof(S_FileOperate) == 64, file_operate_size);
VARNEX_STATIC_ASSERT(offsetof(S_FileOperate, pfnOpen) == 8, file_operate_open);
VARNEX_STATIC_ASSERT(offsetof(S_FileOperate, pfnEof) == 56, file_operate_eof);
VARNEX_STATIC_ASSERT(offsetof(TLogicSdvInfo, _pcInfoBuf) == 16, logic_sdv_info_buf);
VARNEX_STATIC_ASSERT(sizeof(S_MP4FileInfo) == 48, file_info_size);
VARNEX_STATIC_ASSERT(offsetof(S_MP4FileInfo, dFrameRate) == 24, file_info_framerate);
VARNEX_STATIC_ASSERT(sizeof(S_MP4FileMD5) == 2088, md5_request_size);
VARNEX_STATIC_ASSERT(sizeof(TRepairTrack) == 32, repair_track_size);
VARNEX_STATIC_ASSERT(sizeof(TRepairInfo) == 8 + 8 * 32 + 16, repair_info_size);

#endif /* VARNEX_VARNEX_H */
