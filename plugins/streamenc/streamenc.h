/* libZQStreamEnc.so: transcodes the audio of private frames to AAC LC (ADTS).
 * Plain C interface, loaded at run time by bare file name. */
#ifndef ZQ_STREAMENC_H
#define ZQ_STREAMENC_H

#ifdef __cplusplus
extern "C" {
#endif

#define SE_TYPE_AAC 1
#define SE_TYPE_AAC_DRAIN 2 /* SE_TransEncode: no frame; hands out what the encoder still holds */

/* results */
#define SE_OK 0
#define SE_ERR (-1)
#define SE_ERR_ARG (-2)
#define SE_ERR_BUFFER_SMALL (-3) /* *out_size then holds the size needed */
#define SE_ERR_TOO_MUCH                                                                    \
  (-4)                 /* the frame's audio would take the output held past 1 MiB: none of \
                          it is kept, the encoder goes on with the next frame */
#define SE_NO_OUTPUT 1 /* input kept; not enough for an AAC frame yet */

/* parameters of SE_CreateEncoder, in this order */
typedef struct SE_EncoderParam {
  int iBitsPerSample; /* of the decoded input; informational (G.711/ADPCM decode to 16 bits) */
  int iSampleRate;    /* Hz */
  int iChannels;      /* 0 counts as 1 */
} SE_EncoderParam;

int SE_Startup(int type);
/* Returns an encoder id (>= 0) or -1. Ids are not reused while the encoder lives. */
int SE_CreateEncoder(int type, const SE_EncoderParam* param);
/* frame: a whole private frame (32-byte header, video, audio); out/out_size: in the capacity,
 * out the bytes of whole ADTS frames produced. 0 with *out_size >= 1: AAC in out;
 * SE_NO_OUTPUT: nothing yet (*out_size 0); -3: out too small, *out_size the size needed (the
 * audio is kept: call again with the same frame and a bigger buffer); other: failure.
 * With type SE_TYPE_AAC_DRAIN (frame may be NULL) the encoder's look-ahead comes out as whole
 * frames, at the end of the stream; the encoder takes no audio after that. */
int SE_TransEncode(int id, int type, const unsigned char* frame, int frame_len, unsigned char* out, int* out_size);
int SE_DestroyEncoder(int id, int type);
int SE_Cleanup(void);

#ifdef __cplusplus
}
#endif

#endif
