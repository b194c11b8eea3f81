/*
 * The MP4 container module: the subset of the MP4v2 C API this project
 * calls, with MP4v2's published names, signatures and meaning, plus the
 * project's extensions (marked below). The real MP4v2 could be linked in its
 * place for every published function.
 *
 * Nothing here throws: every function returns its failure value (false, 0,
 * NULL, MP4_INVALID_*) instead.
 *
 * Extension records are stored in boxes of our own that standard readers skip:
 *   moov/udta/vnxe                 container of the project's records
 *     vxti  per-track record      u32 track id, u32 kind, u32 length, bytes
 *     vxfr  frame rate            u32 track id, u16 frames per second
 *     vxsr  per-sample records    u32 track id, u32 count,
 *                                 count x { u32 sample id, u32 A, u32 B, u32 C, u32 D }
 *   all numbers big-endian. Kind 4 (file size, track 0) is not stored: it is
 *   the size of the file as opened.
 */
#ifndef VARNEX_CONTAINER_MP4V2_H
#define VARNEX_CONTAINER_MP4V2_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void* MP4FileHandle;
typedef uint32_t MP4TrackId;
typedef uint32_t MP4SampleId;
typedef uint64_t MP4Timestamp;
typedef uint64_t MP4Duration;

#define MP4_INVALID_FILE_HANDLE ((MP4FileHandle)NULL)
#define MP4_INVALID_TRACK_ID ((MP4TrackId)0)
#define MP4_INVALID_SAMPLE_ID ((MP4SampleId)0)
#define MP4_INVALID_TIMESTAMP ((MP4Timestamp)-1)
#define MP4_INVALID_DURATION ((MP4Duration)-1)

#define MP4_CREATE_64BIT_DATA 0x01
#define MP4_CREATE_64BIT_TIME 0x02
#define MP4_CLOSE_DO_NOT_COMPUTE_BITRATE 0x01

#define MP4_OD_TRACK_TYPE "odsm"
#define MP4_SCENE_TRACK_TYPE "sdsm"
#define MP4_AUDIO_TRACK_TYPE "soun"
#define MP4_VIDEO_TRACK_TYPE "vide"
#define MP4_HINT_TRACK_TYPE "hint"

#define MP4_MPEG4_AUDIO_TYPE 0x40
#define MP4_PRIVATE_AUDIO_TYPE 0xC0
#define MP4_PCM16_LITTLE_ENDIAN_AUDIO_TYPE 0xE0
#define MP4_ALAW_AUDIO_TYPE 0xE3
#define MP4_ULAW_AUDIO_TYPE 0xE4
#define MP4_PCM16_BIG_ENDIAN_AUDIO_TYPE 0xE6

#define MP4_MPEG4_AAC_LC_AUDIO_TYPE 2

/* ---- file providers ------------------------------------------------------ */
typedef enum MP4FileMode_e { FILEMODE_UNDEFINED, FILEMODE_READ, FILEMODE_MODIFY, FILEMODE_CREATE } MP4FileMode;

/* Six entries, in this order; each int result is true on failure. */
typedef struct MP4FileProvider_s {
  void* (*open)(const char* name, MP4FileMode mode);
  int (*seek)(void* handle, int64_t pos);
  int (*read)(void* handle, void* buffer, int64_t size, int64_t* nin, int64_t maxChunkSize);
  int (*write)(void* handle, const void* buffer, int64_t size, int64_t* nout, int64_t maxChunkSize);
  int (*close)(void* handle);
  int (*getSize)(void* handle, int64_t* nout);
} MP4FileProvider;

/* ---- metadata items (iTunes-style, moov/udta/meta/ilst) ---------------- */
typedef enum MP4ItmfBasicType_e {
  MP4_ITMF_BT_IMPLICIT = 0,
  MP4_ITMF_BT_UTF8 = 1,
  MP4_ITMF_BT_UTF16 = 2,
  MP4_ITMF_BT_SJIS = 3,
  MP4_ITMF_BT_HTML = 6,
  MP4_ITMF_BT_XML = 7,
  MP4_ITMF_BT_UUID = 8,
  MP4_ITMF_BT_ISRC = 9,
  MP4_ITMF_BT_MI3P = 10,
  MP4_ITMF_BT_GIF = 12,
  MP4_ITMF_BT_JPEG = 13,
  MP4_ITMF_BT_PNG = 14,
  MP4_ITMF_BT_URL = 15,
  MP4_ITMF_BT_DURATION = 16,
  MP4_ITMF_BT_DATETIME = 17,
  MP4_ITMF_BT_GENRES = 18,
  MP4_ITMF_BT_INTEGER = 21,
  MP4_ITMF_BT_RIAA_PA = 24,
  MP4_ITMF_BT_UPC = 25,
  MP4_ITMF_BT_BMP = 27,
  MP4_ITMF_BT_UNDEFINED = 255
} MP4ItmfBasicType;

typedef struct MP4ItmfData_s {
  uint8_t typeSetIdentifier;
  MP4ItmfBasicType typeCode;
  uint32_t locale;
  uint8_t* value;
  uint32_t valueSize;
} MP4ItmfData;

typedef struct MP4ItmfDataList_s {
  MP4ItmfData* elements;
  uint32_t size;
} MP4ItmfDataList;

typedef struct MP4ItmfItem_s {
  void* __handle;  // NOLINT(bugprone-reserved-identifier): the published field name
  char* code;
  char* mean;
  char* name;
  MP4ItmfDataList dataList;
} MP4ItmfItem;

typedef struct MP4ItmfItemList_s {
  MP4ItmfItem* elements;
  uint32_t size;
} MP4ItmfItemList;

MP4ItmfItem* MP4ItmfItemAlloc(const char* code, uint32_t numData);
void MP4ItmfItemFree(MP4ItmfItem* item);
void MP4ItmfItemListFree(MP4ItmfItemList* itemList);
MP4ItmfItemList* MP4ItmfGetItems(MP4FileHandle hFile);
bool MP4ItmfAddItem(MP4FileHandle hFile, const MP4ItmfItem* item);

/* ---- creating and closing ------------------------------------------------ */
/* Extension: MP4CreateEx with a trailing one-byte flag (0 = as MP4CreateEx).
 * This module also leaves recovery records inside mdat while writing (see
 * container/src/recovery.h); a flag with bit 0 set leaves them out, so that
 * samples of a track lie back to back and group into chunks. Bit 1 writes
 * G.711 tracks one sample per MP4WriteSample, as older recorders stored them
 * (see MP4AddALawAudioTrack). */
MP4FileHandle MP4CreateWE(const char* fileName, uint32_t flags, int add_ftyp, int add_iods, char* majorBrand,
                          uint32_t minorVersion, char** compatibleBrands, uint32_t compatibleBrandsCount,
                          uint8_t bFlag);
bool MP4SetTimeScale(MP4FileHandle hFile, uint32_t value);
uint32_t MP4GetTimeScale(MP4FileHandle hFile);
void MP4Close(MP4FileHandle hFile, uint32_t flags);
/* Extension: MP4Close for a file being written that tells how it went: true
 * when the movie box was written and the whole file reached the disk; false
 * otherwise (the file is then left as an unfinished recording for repair).
 * The handle is released either way. */
bool MP4CloseChecked(MP4FileHandle hFile, uint32_t flags);
void MP4Free(void* p);

/* ---- tracks (writing) ---------------------------------------------------- */
MP4TrackId MP4AddH264VideoTrack(MP4FileHandle hFile, uint32_t timeScale, MP4Duration sampleDuration, uint16_t width,
                                uint16_t height, uint8_t AVCProfileIndication, uint8_t profile_compat,
                                uint8_t AVCLevelIndication, uint8_t sampleLenFieldSizeMinusOne);
void MP4AddH264SequenceParameterSet(MP4FileHandle hFile, MP4TrackId trackId, const uint8_t* pSequence,
                                    uint16_t sequenceLen);
void MP4AddH264PictureParameterSet(MP4FileHandle hFile, MP4TrackId trackId, const uint8_t* pPict, uint16_t pictLen);
void MP4SetVideoProfileLevel(MP4FileHandle hFile, uint8_t value);
void MP4SetAudioProfileLevel(MP4FileHandle hFile, uint8_t value);

MP4TrackId MP4AddAudioTrack(MP4FileHandle hFile, uint32_t timeScale, MP4Duration sampleDuration, uint8_t audioType);
/* We differ: on these two tracks each MP4WriteSample of n bytes is stored as
 * n one-byte samples of one tick each, forming one chunk of their own (the
 * layout FFmpeg writes and GStreamer reads); the duration given is not used.
 * MP4CreateWE's bit 1 keeps MP4v2's one sample per write. */
MP4TrackId MP4AddALawAudioTrack(MP4FileHandle hFile, uint32_t timeScale);
MP4TrackId MP4AddULawAudioTrack(MP4FileHandle hFile, uint32_t timeScale);
bool MP4SetTrackESConfiguration(MP4FileHandle hFile, MP4TrackId trackId, const uint8_t* pConfig, uint32_t configSize);
bool MP4SetTrackLanguage(MP4FileHandle hFile, MP4TrackId trackId, const char* code);
bool MP4SetTrackDurationPerChunk(MP4FileHandle hFile, MP4TrackId trackId, MP4Duration duration);

/* Extension: H.265. tagFlag 0 = "hev1", 1 = "hvc1". */
MP4TrackId MP4AddH265VideoTrack(MP4FileHandle hFile, uint32_t timeScale, MP4Duration sampleDuration, uint16_t width,
                                uint16_t height, uint8_t profileSpaceTierIdc, uint8_t profileCompat, uint8_t levelIdc,
                                uint8_t sampleLenFieldSizeMinusOne, uint8_t tagFlag);
void MP4AddH265VideoParameterSet(MP4FileHandle hFile, MP4TrackId trackId, const uint8_t* pVps, uint16_t vpsLen);
void MP4AddH265SequenceParameterSet(MP4FileHandle hFile, MP4TrackId trackId, const uint8_t* pSps, uint16_t spsLen);
void MP4AddH265PictureParameterSet(MP4FileHandle hFile, MP4TrackId trackId, const uint8_t* pPps, uint16_t ppsLen,
                                   uint8_t tagFlag);

/* ---- samples (writing) --------------------------------------------------- */
/* Extension: MP4WriteSample with a per-sample record. With bRecord true the
 * record { sample id, uiA, uiB, puiPair[0], puiPair[1] } is kept (a null
 * puiPair stores zeros). */
bool MP4WriteSample(MP4FileHandle hFile, MP4TrackId trackId, const uint8_t* pBytes, uint32_t numBytes,
                    MP4Duration duration, MP4Duration renderingOffset, bool isSyncSample, bool bRecord, uint32_t uiA,
                    uint32_t uiB, const uint32_t* puiPair);
/* Extension: MP4WriteSample without a per-sample record of the bytes
 * pHead[0, headBytes) followed by pBody[0, bodyBytes), one sample of
 * headBytes + bodyBytes bytes, so that the caller need not join them first. */
bool MP4WriteSampleInParts(MP4FileHandle hFile, MP4TrackId trackId, const uint8_t* pHead, uint32_t headBytes,
                           const uint8_t* pBody, uint32_t bodyBytes, MP4Duration duration, MP4Duration renderingOffset,
                           bool isSyncSample);
/* Extension: make what was written durable and write a movie box for the
 * samples so far; writing goes on. */
bool MP4WriteFinish(MP4FileHandle hFile, uint32_t uiReserved1, uint32_t uiReserved2);
/* Extension: for a bulk job that can be run again. On, the bytes of samples
 * written one after the other are gathered in this module and reach the
 * operating system in blocks of 256 KiB (and at MP4WriteFinish, before any
 * other write and at MP4Close): a process that dies loses at most that much,
 * and after a failed block every write fails. Off (the default), every sample
 * is the operating system's when MP4WriteSample returns. Turning it off writes
 * out what was gathered. The file's bytes are the same either way. */
bool MP4SetBulkWrite(MP4FileHandle hFile, bool bOn);
/* Extension: with bulk writing on, the disk's write-back of every 8 MiB
 * written out is started on the writing thread; a starter set here is asked
 * to start it instead (a program can run it on a thread of its own). The
 * descriptor is valid during the call only: a starter that uses it later
 * duplicates it. Only a start: MP4WriteFinish and MP4Close still sync. Null
 * goes back to the writing thread. */
typedef void (*MP4WriteBackStarter)(int fd, uint64_t offset, uint64_t length);
bool MP4SetWriteBackStarter(MP4FileHandle hFile, MP4WriteBackStarter starter);
/* Extension: with bulk writing on, a program may write the blocks itself, on
 * a thread of its own, through a queue of these calls. open() gives a queue
 * for one file (null: the blocks are written here). submit() takes the write
 * of length bytes at offset of fd and then, where write_back_length is not 0,
 * the start of the disk's write-back of that range (instead of the starter
 * above); 0 when it took them, -1 when not (the block is then written here).
 * The bytes and the descriptor stay as they are until a wait() has returned
 * with that write done. wait() returns once at most `pending` of the writes
 * taken are unfinished: 0, or the errno of the first write that failed (its
 * offset in *failed_at), from which on the queue writes nothing more. close()
 * ends a queue whose writes were all waited for. A queue makes its writes in
 * the order it took them. Up to 8 blocks (2 MiB) are queued: a process that
 * dies loses at most that much. MP4WriteFinish and MP4Close wait for every
 * write before they sync. The calls are kept, not copied: they must outlive
 * the file. Null calls: the blocks are written here again. */
typedef struct MP4WriteQueueCalls {
  void* (*open)(void);
  int (*submit)(void* queue, int fd, const void* data, size_t length, uint64_t offset, uint64_t write_back_from,
                uint64_t write_back_length);
  int (*wait)(void* queue, size_t pending, uint64_t* failed_at);
  void (*close)(void* queue);
} MP4WriteQueueCalls;
bool MP4SetWriteQueue(MP4FileHandle hFile, const MP4WriteQueueCalls* calls);
/* Extension: creation time in seconds since 1970 UTC. */
void MP4SetFlieCreateTime(MP4FileHandle hFile, uint64_t ulTime);

/* ---- extension records --------------------------------------------------- */
#define MP4_EXTRA_INFO_VERSION 0           /* u32 layout version */
#define MP4_EXTRA_INFO_AUDIO_CODER 1       /* 1 byte */
#define MP4_EXTRA_INFO_AUDIO_CHANNELS 2    /* 1 byte */
#define MP4_EXTRA_INFO_AUDIO_SAMPLE_RATE 3 /* 4 bytes */
#define MP4_EXTRA_INFO_FILE_SIZE 4         /* u64, track 0, read only */

bool Mp4SetExtraInfo(MP4FileHandle hFile, MP4TrackId trackId, int kind, const uint8_t* pBytes, uint32_t uiLen);
/* Copies at most min(stored length, outSize) bytes; 0 success, -1 absent or bad arguments. */
int Mp4GetExtraInfo(MP4FileHandle hFile, MP4TrackId trackId, int kind, uint8_t* pOut, uint32_t uiOutSize);
void Mp4SetSampleExtraInfoFrameRate(MP4FileHandle hFile, MP4TrackId trackId, uint16_t usFrameRate);
uint16_t Mp4GetSampleExtraInfoFrameRate(MP4FileHandle hFile, MP4TrackId trackId);
uint32_t MP4GetSampleExtraInfoNumber(MP4FileHandle hFile, MP4TrackId trackId);
/* kind 0 sample id, 1 A, 2 B, 3 and 4 the pair; fills min(count, records) entries. */
bool Mp4GetSampleExtraInfo(MP4FileHandle hFile, MP4TrackId trackId, uint32_t* puiOut, uint32_t uiCount, int kind);

/* Extension: rebuild an unfinished recording of ours into a new file. False
 * when it is no recording of ours, nothing could be recovered, or the copy
 * cannot be written or read back. */
bool Mp4RepairFile(const char* damagedFileName, const char* repairedFileName);
/* Extension: Mp4RepairFile that tells what it did. */
#define MP4_REPAIR_RELEASE_RESERVED 1 /* give back blocks reserved past the damaged file's end */
#define MP4_REPAIR_CHECK_ONLY 2       /* fill the report only; repairedFileName may be NULL */
#define MP4_REPAIR_MAX_TRACKS 8
typedef struct MP4RepairTrack_s {
  uint32_t trackId;
  uint32_t handler;    /* "vide", "soun" as a big-endian four-character code */
  uint32_t samples;    /* in the repaired file */
  uint32_t damaged;    /* found, but neither their bytes nor a movie box could be trusted */
  uint64_t durationMs; /* of the samples in the repaired file */
  uint64_t listedMs;   /* of the samples the input's fullest valid movie box lists */
} MP4RepairTrack;
typedef struct MP4RepairReport_s {
  uint32_t trackCount; /* tracks of the repaired file (only the first MP4_REPAIR_MAX_TRACKS described) */
  MP4RepairTrack tracks[MP4_REPAIR_MAX_TRACKS];
  uint64_t inputBytes;
  uint64_t unusedBytes; /* of the input, that held nothing that could be used */
} MP4RepairReport;
bool Mp4RepairFileEx(const char* damagedFileName, const char* repairedFileName, uint32_t options,
                     MP4RepairReport* report);

/* ---- reading -------------------------------------------------------------- */
MP4FileHandle MP4Read(const char* fileName);
MP4FileHandle MP4ReadProvider(const char* fileName, const MP4FileProvider* fileProvider);
const char* MP4GetFilename(MP4FileHandle hFile);
char* MP4Info(MP4FileHandle hFile, MP4TrackId trackId);
char* MP4FileInfo(const char* fileName, MP4TrackId trackId);

uint32_t MP4GetNumberOfTracks(MP4FileHandle hFile, const char* type, uint8_t subType);
MP4TrackId MP4FindTrackId(MP4FileHandle hFile, uint16_t index, const char* type, uint8_t subType);
const char* MP4GetTrackType(MP4FileHandle hFile, MP4TrackId trackId);
const char* MP4GetTrackMediaDataName(MP4FileHandle hFile, MP4TrackId trackId);
/* Extension: trackId 0xFFFF with "moof" tells whether the file has movie fragments. */
bool MP4HaveTrackAtom(MP4FileHandle hFile, MP4TrackId trackId, const char* atomName);
uint32_t MP4GetTrackTimeScale(MP4FileHandle hFile, MP4TrackId trackId);
MP4Duration MP4GetTrackDuration(MP4FileHandle hFile, MP4TrackId trackId);
uint64_t MP4ConvertFromTrackDuration(MP4FileHandle hFile, MP4TrackId trackId, MP4Duration duration, uint32_t timeScale);
uint32_t MP4GetTrackBitRate(MP4FileHandle hFile, MP4TrackId trackId);
uint16_t MP4GetTrackVideoWidth(MP4FileHandle hFile, MP4TrackId trackId);
uint16_t MP4GetTrackVideoHeight(MP4FileHandle hFile, MP4TrackId trackId);
double MP4GetTrackVideoFrameRate(MP4FileHandle hFile, MP4TrackId trackId);
int MP4GetTrackAudioChannels(MP4FileHandle hFile, MP4TrackId trackId);
uint32_t MP4GetTrackMaxSampleSize(MP4FileHandle hFile, MP4TrackId trackId);
/* Extension: the smallest sample's size; 0 also for a track without samples. */
uint32_t MP4GetTrackMinSampleSize(MP4FileHandle hFile, MP4TrackId trackId);
MP4SampleId MP4GetTrackNumberOfSamples(MP4FileHandle hFile, MP4TrackId trackId);

bool MP4ReadSample(MP4FileHandle hFile, MP4TrackId trackId, MP4SampleId sampleId, uint8_t** ppBytes,
                   uint32_t* pNumBytes, MP4Timestamp* pStartTime, MP4Duration* pDuration, MP4Duration* pRenderingOffset,
                   bool* pIsSyncSample);
uint32_t MP4GetSampleSize(MP4FileHandle hFile, MP4TrackId trackId, MP4SampleId sampleId);
/* Extension: how many samples of sampleId's chunk lie from sampleId on
 * (sampleId included); 0 for a sample in no chunk. */
uint32_t MP4GetSampleChunkRest(MP4FileHandle hFile, MP4TrackId trackId, MP4SampleId sampleId);
/* Extension: samples sampleId .. sampleId + count - 1 of one chunk, back to
 * back in one read into pBytes; *pNumBytes is the capacity going in, the
 * bytes read coming out (0 on failure). */
bool MP4ReadSampleRun(MP4FileHandle hFile, MP4TrackId trackId, MP4SampleId sampleId, uint32_t count, uint8_t* pBytes,
                      uint32_t* pNumBytes);
/* The decoder-specific info of the track's esds, malloc'ed (NULL and 0 when
 * it has none); false for a track without an esds. */
bool MP4GetTrackESConfiguration(MP4FileHandle hFile, MP4TrackId trackId, uint8_t** ppConfig, uint32_t* pConfigSize);
/* The esds objectTypeIndication; 0 for a track without an esds. */
uint8_t MP4GetTrackEsdsObjectTypeId(MP4FileHandle hFile, MP4TrackId trackId);
MP4Timestamp MP4GetSampleTime(MP4FileHandle hFile, MP4TrackId trackId, MP4SampleId sampleId);
/* The sample's composition offset (ctts, or trun's), 0 without one; as stored:
 * a negative offset (ctts version 1) comes back as its 64-bit two's complement.
 * MP4_INVALID_DURATION for a bad track or sample. */
MP4Duration MP4GetSampleRenderingOffset(MP4FileHandle hFile, MP4TrackId trackId, MP4SampleId sampleId);
int8_t MP4GetSampleSync(MP4FileHandle hFile, MP4TrackId trackId, MP4SampleId sampleId);
MP4SampleId MP4GetSampleIdFromTime(MP4FileHandle hFile, MP4TrackId trackId, MP4Timestamp when, bool wantSyncSample);
/* Extension: the last sync sample at or before sampleId (sampleId itself in a
 * track without stss); MP4_INVALID_SAMPLE_ID when there is none or for a bad
 * sample. */
MP4SampleId MP4GetSyncSampleAtOrBefore(MP4FileHandle hFile, MP4TrackId trackId, MP4SampleId sampleId);

bool MP4GetTrackH264SeqPictHeaders(MP4FileHandle hFile, MP4TrackId trackId, uint8_t*** pSeqHeaders,
                                   uint32_t** pSeqHeaderSize, uint8_t*** pPictHeader, uint32_t** pPictHeaderSize);
/* Extension: H.265 parameter sets, laid out as the H.264 ones; all six NULL when none. */
bool MP4GetTrackH265SeqPictHeaders(MP4FileHandle hFile, MP4TrackId trackId, uint8_t*** pVpsHeaders,
                                   uint32_t** pVpsHeaderSize, uint8_t*** pSeqHeaders, uint32_t** pSeqHeaderSize,
                                   uint8_t*** pPictHeader, uint32_t** pPictHeaderSize);

/* NAL length field size (1, 2 or 4) of the first sample description's avcC. */
bool MP4GetTrackH264LengthSize(MP4FileHandle hFile, MP4TrackId trackId, uint32_t* pLength);
/* Extension: the same for hvcC. */
bool MP4GetTrackH265LengthSize(MP4FileHandle hFile, MP4TrackId trackId, uint32_t* pLength);

/* ---- edit lists ------------------------------------------------------------ */
/* Edits are numbered from 1. Start and duration are in movie ticks (the start
 * is the sum of the earlier edits' durations), the media start in track ticks;
 * an empty edit has media start MP4_INVALID_TIMESTAMP (whatever the elst
 * version). Dwell is 1 for an edit of media rate 0, -1 on a bad argument.
 * TotalDuration of MP4_INVALID_EDIT_ID is the sum of all edits. */
typedef uint32_t MP4EditId;
#define MP4_INVALID_EDIT_ID ((MP4EditId)0)
MP4EditId MP4GetTrackNumberOfEdits(MP4FileHandle hFile, MP4TrackId trackId);
MP4Timestamp MP4GetTrackEditStart(MP4FileHandle hFile, MP4TrackId trackId, MP4EditId editId);
MP4Duration MP4GetTrackEditTotalDuration(MP4FileHandle hFile, MP4TrackId trackId, MP4EditId editId);
MP4Timestamp MP4GetTrackEditMediaStart(MP4FileHandle hFile, MP4TrackId trackId, MP4EditId editId);
MP4Duration MP4GetTrackEditDuration(MP4FileHandle hFile, MP4TrackId trackId, MP4EditId editId);
int8_t MP4GetTrackEditDwell(MP4FileHandle hFile, MP4TrackId trackId, MP4EditId editId);

/* ---- several sample descriptions (extension) ------------------------------ */
/* Descriptions are numbered from 1 in stsd order, as stsc names them; the
 * track-level calls above describe description 1. Samples of movie fragments
 * carry the index their tfhd or trex gives. */
uint32_t MP4GetTrackNumberOfSampleDescriptions(MP4FileHandle hFile, MP4TrackId trackId);
/* The description index of a sample; 0 for a bad sample or one whose index
 * names no description. */
uint32_t MP4GetSampleDescriptionIndex(MP4FileHandle hFile, MP4TrackId trackId, MP4SampleId sampleId);
/* The description's 4CC ("avc1", "hev1", ...), NULL when there is none. */
const char* MP4GetSampleDescriptionName(MP4FileHandle hFile, MP4TrackId trackId, uint32_t index);
/* NAL length field size of the description's avcC or hvcC; false without one. */
bool MP4GetSampleDescriptionLengthSize(MP4FileHandle hFile, MP4TrackId trackId, uint32_t index, uint32_t* pLength);
/* Every VPS, SPS and PPS of the description's avcC or hvcC, laid out as
 * MP4GetTrackH265SeqPictHeaders gives them, a kind the configuration lacks
 * (VPS of avcC) NULL; all six NULL when it has none. */
bool MP4GetSampleDescriptionParamSets(MP4FileHandle hFile, MP4TrackId trackId, uint32_t index, uint8_t*** pVpsHeaders,
                                      uint32_t** pVpsHeaderSize, uint8_t*** pSeqHeaders, uint32_t** pSeqHeaderSize,
                                      uint8_t*** pPictHeader, uint32_t** pPictHeaderSize);
/* Extension: whether the file holds movie fragments (their samples are part
 * of the tracks' sample tables). */
bool MP4IsFragmented(MP4FileHandle hFile);

/* ---- failure reasons (extension) ---------------------------------------- */
/* Why the calling thread's last failed call of this module failed (reading or
 * writing). A call that succeeds leaves the reason of an earlier failure in
 * place, as errno does. The text is short and names the box, its file offset
 * and what is wrong, e.g. "stsz at 1234: 900 entries exceed the box (40 bytes)";
 * the thread's next failure overwrites it. */
typedef enum MP4FailKind_e {
  MP4_FAIL_NONE = 0,        /* no failure on this thread yet */
  MP4_FAIL_ARGUMENT,        /* a bad handle, track, sample or argument */
  MP4_FAIL_IO,              /* the file could not be opened, read, written or sought */
  MP4_FAIL_TRUNCATED,       /* a box, table or sample lies beyond its box or the file */
  MP4_FAIL_MALFORMED_BOX,   /* a box header or field that cannot be */
  MP4_FAIL_MALFORMED_TABLE, /* sample tables that contradict each other */
  MP4_FAIL_MISSING,         /* a box the file needs is absent (no movie box, no tkhd) */
  MP4_FAIL_UNSUPPORTED,     /* valid, but not something this module reads or writes */
  MP4_FAIL_LIMIT,           /* a size or count beyond this module's limits */
  MP4_FAIL_NO_SPACE,        /* the disk is full */
  MP4_FAIL_MEMORY           /* memory ran out */
} MP4FailKind;
MP4FailKind MP4GetLastFailure(const char** text);

#ifdef __cplusplus
}
#endif

#endif /* VARNEX_CONTAINER_MP4V2_H */
