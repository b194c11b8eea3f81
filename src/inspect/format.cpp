/*
 * Tells whether a file is MP4 by skipping the 4-byte size of its first box and comparing the next
 * 4 bytes with "ftyp". The brand after it only chooses the log line: a brand other than "mp42"
 * still returns 1, while one that cannot be read returns 0. Once the file is open, each failure
 * leaves the block by break, so that the single close below is reached.
 */
#include "inspect/format.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/file_access.h"
#include "base/file_names.h"
#include "base/log.h"

namespace {}  // namespace

int Inner_IsMP4Format(const char* pcPath, uint32_t uiMode) {
  if (pcPath == nullptr) {
    VNX_ERROR(" _pucPath = NULL\n");
    return 0;
  }
  char path[kPathSize];
  if (!vnx::complete_file_name(__func__, pcPath, path)) return 0;
  // zq_mp4_f* take the registered operations only when all four exist.
  const uint32_t flag = uiMode == 1 ? kFileOperateFlag : 0;
  void* fp = zq_mp4_fopen(path, "rb", flag);
  if (fp == nullptr) {
    VNX_ERROR(" error! zq_mp4_fopen failed!");
    return 0;
  }
  int ret = 0;
  do {
    if (zq_mp4_fseek(fp, 4, SEEK_SET, flag) == -1) {
      VNX_ERROR(" Seek failed! Error info[%s].\n", std::strerror(errno));
      break;
    }
    // Only 4 of the 8 bytes are filled; the zeros behind them end the string for strstr and the
    // log.
    char type[8] = {0};
    if (zq_mp4_fread(type, 1, 4, fp, flag) < 4) {
      VNX_ERROR(" Seek failed! Error info[%s].\n", std::strerror(errno));
      break;
    }
    if (std::strstr(type, "ftyp") == nullptr) {
      VNX_ERROR("cftypflag[%s] the file is not mp4 file, please check!", type);
      break;
    }
    char brand[8] = {0};
    if (zq_mp4_fread(brand, 1, 4, fp, flag) < 4) {
      VNX_ERROR(" Seek failed! Error info[%s].\n", std::strerror(errno));
      break;
    }
    if (std::strstr(brand, "mp42") != nullptr) {
      VNX_MESSAGE("cMp4Type[%s] the file is zq_mp4 file!", brand);
    } else {
      VNX_ERROR("cMp4Type[%s] the file is mp4 file, but not zq_mp4 file, please check!", brand);
    }
    ret = 1;
  } while (false);
  zq_mp4_fclose(fp, flag);
  return ret;
}
