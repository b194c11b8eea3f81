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
#  if defined(VARNEX_BUILDING)
#    define VARNEX_API __declspec(dllexport)
#  else
#    define VARNEX_API __declspec(dllimport)
#  endif
#elif defined(__GNUC__)
#  define VARNEX_API __attribute__((visibility("default")))
#else
#  define VARNEX_API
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

/* ---- private frame ------------------------------------------------------ */
/* u32FrameID of every private frame: the bytes 00 00 00 02 */
#define MP4_FRAME_ID 0x02000000u

/* u8ACoder values */
#define MP4_ACODER_ALAW 1
#define MP4_ACODER_ULAW 2
#define MP4_ACODER_ADPCM 3
#define MP4_ACODER_AAC 22

/* frame marks */
#define MP4_FRAME_MARK_PRERECORD 30600u /* with u32FrameNO 0 */
#define MP4_FRAME_MARK_VIRTUAL 0x0123ABCDu /* u32 at frame length - 8, with u32FrameNO 0 */
#define MP4_FRAME_RESERVED_ENCRYPTED 0xFFF2u /* reader: encrypted, audio separate */
#define MP4_FRAME_RESERVED_ENCRYPTED_AUDIO_IN_VIDEO 0xFF82u

typedef struct S_FrameHeader {
    uint32_t u32FrameID;   /* MP4_FRAME_ID */
    uint32_t u32FrameSize; /* 32 + u32VStreamLen + u16AFrames * u16AFrameSize */
    uint8_t u8FrameType;   /* 0 key frame, else non-key */
    uint8_t u8Pad0[3];
    uint32_t u32FrameNO;   /* 0 marks a pre-record or virtual frame */
    uint32_t u32TimeStamp; /* milliseconds */
    uint32_t u32VStreamLen;
    uint16_t u16AFrames;
    uint16_t u16AFrameSize;
    uint8_t u8ACoder;      /* MP4_ACODER_* */
    uint8_t u8Pad1;
    uint16_t reserved;     /* frame marks */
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
#define MP4_CMD_USERDATA 0
#define MP4_CMD_REPAIRFILE 1
#define MP4_CMD_WRITE_AUDIO 2
#define MP4_CMD_DECRYPT_KEY 3
#define MP4_CMD_REG_CONVERT_CALLBACK 4
#define MP4_CMD_REG_CONVERT_CALLBACK_USERDATA 5
#define MP4_CMD_AUDIO_TRANSE_AAC 6
#define MP4_CMD_GET_FILE_SIZE 7
#define MP4_CMD_REG_FILE_OPERATE 8
#define MP4_CMD_GET_FILE_INFO 9
#define MP4_CMD_GET_FILE_MD5 10
#define MP4_CMD_GET_FILE_MD5_BY_FILE_OPERATE 11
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

/* ---- real-time recording ------------------------------------------------- */
VARNEX_API void* MP4Rt_Open(const char* pcMp4FilePath);
VARNEX_API void MP4Rt_Close(void* pvFh);
VARNEX_API int32_t MP4Rt_SetStreamAttribute(void* pvFh, const void* pvPrivate);
VARNEX_API int32_t MP4Rt_SetHevcCodecTag(void* pvFh, int32_t iType);
VARNEX_API int32_t MP4Rt_SetCreationTime(void* pvFh, uint64_t ulTime);
VARNEX_API int32_t MP4Rt_Write(void* pvFh, const uint8_t* pucFrame, int32_t iLen, uint64_t ulReserved);

/* ---- SDV conversion ------------------------------------------------------ */
VARNEX_API int32_t MP4_ConvertSdvToMp4(const char* pcSdvFilePath, const char* pcMp4FilePath);

/* ---- playback ------------------------------------------------------------ */
VARNEX_API void* MP4_Open(const char* fileName);
VARNEX_API void* MP4_OpenEx(const char* fileName, const void* pvOption, uint32_t uiOptionLen);
VARNEX_API int32_t MP4_Close(void* pvHandle);
VARNEX_API void MP4_Free(void* pAddr);
VARNEX_API int32_t MP4_Read(void* pvHandle, uint8_t* pucBuf, uint32_t uiBufLen);
VARNEX_API uint32_t MP4_GetMaxPrivateFrameSize(void* pvHandle);

/* ---- seeking and times --------------------------------------------------- */
VARNEX_API int32_t MP4_Seek(void* pvHandle, uint64_t ulFrames, int32_t iOps);
VARNEX_API int32_t MP4_SeekByTime(void* pvHandle, uint64_t ulMilliseconds, int32_t iOps);
VARNEX_API uint32_t MP4_GetVideoSampleIdByTime(void* pvHandle, uint64_t ulMilliseconds);
VARNEX_API int32_t MP4_GetStartSampleTime(void* pvHandle, uint64_t* pulTime);
VARNEX_API int32_t MP4_GetEndSampleTime(void* pvHandle, uint64_t* pulTime);
VARNEX_API int32_t MP4_GetSdvVirtualFrameData(void* pvHandle, void* pvData, void* pvLen);
VARNEX_API int32_t MP4_GetSdvFrameIdByPos(void* pvHandle, uint32_t* puiFrameId, int32_t iPos);

/* ---- file head and encryption state ------------------------------------- */
VARNEX_API int32_t MP4_GetFileHead(void* pvHandle, SDVFileHead* pstHead);
VARNEX_API int32_t MP4_GetEncryptStat(void* pvHandle, uint32_t* puiStat);

/* ---- inspection ---------------------------------------------------------- */
VARNEX_API int32_t MP4_IsMP4Format(const char* pcFilePath);
VARNEX_API int32_t MP4_IsMP4FormatEx(const char* pcFilePath, uint32_t uiMode);
VARNEX_API int32_t MP4_GetLogicSdvInfo(const char* pcFilePath, TLogicSdvInfo* pstInfo);
VARNEX_API int32_t MP4_GetSignInfo(void* pvHandle, uint32_t uiSignKind, uint32_t** ppuiFrameIds, uint32_t* puiLen);

/* ---- maintenance --------------------------------------------------------- */
VARNEX_API int32_t MP4_RepairFile(const char* pcSrcFilePath, const char* pcDstFilePath);
VARNEX_API int32_t MP4_CopyMP4FileNoAudio(const char* pcSrcFilePath, const char* pcDstFilePath);

/* ---- configuration ------------------------------------------------------- */
VARNEX_API int32_t MP4_SetFunctionConfig(void* pvFh, int32_t iCmd, void* pBuf, int32_t iBufLen);

#ifdef __cplusplus
} /* extern "C" */
#endif

/* ---- layout checks ----------------------------------------------------- */
#if defined(__cplusplus)
#  define VARNEX_STATIC_ASSERT(c, m) static_assert(c, #m)
#else
#  define VARNEX_STATIC_ASSERT(c, m) typedef char varnex_static_assert_##m[(c) ? 1 : -1]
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

#endif /* VARNEX_VARNEX_H */
