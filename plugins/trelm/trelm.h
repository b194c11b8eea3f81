/*
 * libTrelm: the OS service library of libvarnex, loaded at run time by bare
 * file name. It gives the log and the cipher of encrypted private frames.
 *
 * Settings, read once (the first time the library logs or reports its level):
 *   TRELM_LOG_LEVEL  the level sdk_log_get_level reports for both values
 *                    (default 0: only error records are written)
 *   TRELM_LOG_FILE   a path to append to; "-" or unset: standard error;
 *                    "off": discard everything
 * A line is "<kind> <date> <text>", kind E (error record), M (message) or
 * D (debug), date "YYYY-MM-DD HH:MM:SS.mmm" local time. Every record ends with
 * a newline and is written in one piece; records never interleave.
 *
 * Frame cipher: AES-128-CTR over the video bytes of a private frame, and over
 * its audio bytes too when reserved bits 6-7 are 2 (audio inside the video
 * sample). The AES key is the first 16 bytes of SHA-256 of the key bytes; the
 * counter block starts as u32FrameNO (LE), u32TimeStamp (LE), eight zero
 * bytes. Encrypted frames have reserved bits 0-1 = 2.
 */
#ifndef TRELM_TRELM_H
#define TRELM_TRELM_H

#if defined(__GNUC__)
#define TRELM_API __attribute__((visibility("default")))
#else
#define TRELM_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The two log levels (message, debug); both are TRELM_LOG_LEVEL. Returns 0. */
TRELM_API int sdk_log_get_level(int* piMsgLevel, int* piDebugLevel);

/* One debug line / one message line, printf-style. */
TRELM_API void sdk_log_debug(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
TRELM_API void sdk_log_msg(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

/* An error record: lock the record buffer, stamp the date, add text, then add
 * the last text, write the record and unlock. */
TRELM_API void sdk_log_buf_lock(void);
TRELM_API void sdk_log_buf_date(void);
TRELM_API void sdk_log_buf_msg(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
TRELM_API void sdk_err_buf_msg_unlock(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

/* Results of the frame cipher. */
#define TRELM_OK 0
#define TRELM_ERR (-1)           /* bad arguments, or a wrong key */
#define TRELM_NOT_ENCRYPTED (-3) /* decrypt: reserved bits 0-1 are not 2 */
#define TRELM_ENCRYPTED (-3)     /* encrypt: the frame is encrypted already */

/* Decrypts a private frame in place (from its 32-byte header on) and clears
 * reserved bits 0-1. 0 done; -3 not encrypted, nothing changed; -1 bad
 * arguments (null, len < 32, declared parts longer than len, key length
 * <= 0) or a wrong key (the video does not begin with an Annex B start code
 * after decryption): the frame is left byte for byte as it was. */
TRELM_API int SA_DecryptOneFrame(unsigned char* frame, int len, const unsigned char* key, int keyLen);

/* Encrypts a private frame in place and sets reserved bits 0-1 to 2.
 * 0 done; -3 encrypted already, nothing changed; -1 bad arguments. */
TRELM_API int SA_EncryptOneFrame(unsigned char* frame, int len, const unsigned char* key, int keyLen);

#ifdef __cplusplus
}
#endif

#endif /* TRELM_TRELM_H */
