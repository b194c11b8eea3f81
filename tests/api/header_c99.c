/* Includes only the public header, compiled as C99, and calls every export. */
#include <varnex/varnex.h>

#include <stdio.h>

/* Proves that the public header compiles as C and that its functions link and return when given
   null names, null buffers and zero lengths. Results are discarded and handles are passed on
   unchecked, so the program exits with 0 whatever the calls return; only a build error or a crash
   makes it fail. */
int main(void) {
  /* {0} zeroes every member; the empty {} is not valid C99. */
  S_FrameHeader fh = {0};
  SDVFileHead head = {0};
  TLogicSdvInfo info = {0};
  uint64_t t = 0;
  uint32_t u = 0;
  uint32_t* ids = NULL;
  void* r = MP4Rt_Open(NULL);
  (void)fh;
  MP4Rt_SetStreamAttribute(r, &head);
  MP4Rt_SetHevcCodecTag(r, HEVC_ENCODE_TYPE_HVC1);
  MP4Rt_SetCreationTime(r, 0);
  MP4Rt_Write(r, NULL, 0, 0);
  MP4Rt_Close(r);
  MP4_ConvertSdvToMp4(NULL, NULL);
  r = MP4_Open(NULL);
  r = MP4_OpenEx(NULL, NULL, 0);
  MP4_Read(r, NULL, 0);
  MP4_GetMaxPrivateFrameSize(r);
  MP4_Seek(r, 0, MP4_SEEK_ABSOLUTE);
  MP4_SeekByTime(r, 0, MP4_SEEK_ABSOLUTE);
  MP4_GetVideoSampleIdByTime(r, 0);
  MP4_GetStartSampleTime(r, &t);
  MP4_GetEndSampleTime(r, &t);
  MP4_GetSdvVirtualFrameData(r, NULL, NULL);
  MP4_GetSdvFrameIdByPos(r, &u, 0);
  MP4_GetFileHead(r, &head);
  MP4_GetEncryptStat(r, &u);
  MP4_GetSignInfo(r, 1, &ids, &u);
  MP4_Close(r);
  MP4_Free(NULL);
  MP4_IsMP4Format(NULL);
  MP4_IsMP4FormatEx(NULL, 0);
  MP4_GetLogicSdvInfo(NULL, &info);
  MP4_RepairFile(NULL, NULL);
  MP4_CopyMP4FileNoAudio(NULL, NULL);
  MP4_SetFunctionConfig(NULL, MP4_CMD_USERDATA, NULL, 0);
  printf("header ok\n");
  return 0;
}
