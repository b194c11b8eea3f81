/* libSievoSDK.so: the filter library that reads SDV files (the private stream file: an 88-byte
 * stream head, then private frames) and hands out their stream information and frames.
 * Plain C interface, loaded at run time by bare file name. */
#ifndef SIEVO_SDK_H
#define SIEVO_SDK_H

#ifdef __cplusplus
extern "C" {
#endif

#define SIEVO_OPEN_PARAM_SIZE 424 /* u32 424 | path, NUL-terminated, offsets 4..399 | i32 1 at 400 */
#define SIEVO_OPEN_PATH_OFFSET 4
#define SIEVO_OPEN_PATH_MAX 396 /* path bytes including the terminating NUL */
#define SIEVO_STREAM_INFO_SIZE 88
#define SIEVO_FRAME_INFO_SIZE 32

/* Stream information (SievoGetInfo), little-endian u32 fields at these offsets; the rest 0. */
#define SIEVO_INFO_SIZE_OFS 0
#define SIEVO_INFO_FRAMERATE_OFS 4
#define SIEVO_INFO_WIDTH_OFS 8
#define SIEVO_INFO_HEIGHT_OFS 12
#define SIEVO_INFO_MODE_OFS 16 /* 21 H.264, 23 H.265 */
#define SIEVO_INFO_HASAUDIO_OFS 20
#define SIEVO_INFO_FRAMECOUNT_OFS 24
#define SIEVO_INFO_CHANNELS_OFS 64
#define SIEVO_INFO_BITS_OFS 68
#define SIEVO_INFO_SAMPLERATE_OFS 72

/* Frame information (SievoGetData): u32 32 at 0 from the caller; the library then writes u32
 * frame number at 4, u32 time stamp at 8, u32 frame type at 12. */

#define SIEVO_OK 0
#define SIEVO_ERR (-1)
#define SIEVO_ERR_UNSUPPORTED (-2)

typedef void* SIEVO_HANDLE;

int SievoStartup(void);
int SievoCleanup(void);
/* type 0: open an SDV file described by the open parameters. NULL on failure. */
SIEVO_HANDLE SievoCreate(int type, const void* param, int param_len);
int SievoDestroy(SIEVO_HANDLE h);
int SievoSetCommond(SIEVO_HANDLE h, int cmd, void* buf, int len);      /* SIEVO_ERR_UNSUPPORTED */
int SievoPutData(SIEVO_HANDLE h, int type, const void* data, int len); /* SIEVO_ERR_UNSUPPORTED */
/* One whole private frame into buf; returns its length, 0 at the end of the file, below 0 on a
 * truncated or invalid frame or one longer than buf_len (the data then ends). */
int SievoGetData(SIEVO_HANDLE h, int type, void* buf, int buf_len, void* frame_info);
/* Fills the 88-byte stream information; 0 on success. */
int SievoGetInfo(SIEVO_HANDLE h, int type, void* info, int info_len);
int SievoCheckValidData(const void* data, int len); /* SIEVO_ERR_UNSUPPORTED */
int SievoTranscodingData(SIEVO_HANDLE h, int type, const void* in, int in_len, void* out,
                         int* out_len); /* SIEVO_ERR_UNSUPPORTED */

#ifdef __cplusplus
}
#endif

#endif
