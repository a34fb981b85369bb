/*
 * Gives the simulation channels a controller state kept as a plain member, and maps upload and
 * download onto copies between local files, with rename and delete passed to the file layer. Every
 * operation here returns 0; the outcome of a file operation reaches the caller only through
 * plResult, when one is given.
 */
#include "plc/handler/PLCComSimBase.h"

#include "plc/runtime/SysFile/SysFile.h"

namespace {
RTS_I32 answer(RTS_I32* plResult, RTS_I32 verdict) {
  if (plResult) *plResult = verdict;
  return 0;
}

// Copies a local file; the copy counts only when all of the source arrived.
RTS_I32 copy_file(const char* from, const char* to, RTS_I32* plResult) {
  if (from == nullptr || to == nullptr) return answer(plResult, PLCCOM_FAILED);
  RTS_RESULT r = 0;
  RTS_HANDLE f = SysFileOpen(from, AM_READ, &r);
  if (rts_null_or_invalid(f)) return answer(plResult, PLCCOM_FAILED);
  // The size is taken before the copy so that a short copy, with fewer bytes copied than the
  // source holds, counts as a failure even when the copy call itself returns 0.
  RTS_SIZE size = SysFileGetSizeByHandle(f, &r);
  SysFileClose(f);
  RTS_SIZE copied = 0;
  r = SysFileCopy(to, from, &copied);
  return answer(plResult, r == 0 && copied == size ? 0 : PLCCOM_FAILED);
}
}  // namespace

RTS_I32 CPLCComSimBase::GetPlcStatus(RTS_I32* pPlcStatus) {
  if (pPlcStatus) *pPlcStatus = m_plcStatus;
  return 0;
}
RTS_I32 CPLCComSimBase::SetPlcStatus(RTS_I32 PlcStatus) {
  m_plcStatus = PlcStatus;
  return 0;
}
RTS_I32 CPLCComSimBase::ResetPlc(RTS_I32) {
  // A reset of any kind sets the status to 1; the ResetCommand argument is not read.
  m_plcStatus = 1;
  return 0;
}

RTS_I32 CPLCComSimBase::UploadFile(const char* pszPlc, const char* pszHost, RTS_I32* plResult) {
  return copy_file(pszPlc, pszHost, plResult);
}
RTS_I32 CPLCComSimBase::DownloadFile(const char* pszHost, const char* pszPlc, RTS_I32* plResult) {
  return copy_file(pszHost, pszPlc, plResult);
}
RTS_I32 CPLCComSimBase::FileRename(const char* pszOldFile, const char* pszNewFile, RTS_I32* plResult) {
  bool ok = pszOldFile && pszNewFile && SysFileRename(pszOldFile, pszNewFile) == 0;
  return answer(plResult, ok ? 0 : PLCCOM_FAILED);
}
RTS_I32 CPLCComSimBase::FileDelete(const char* pszFile, RTS_I32* plResult) {
  return answer(plResult, pszFile && SysFileDelete(pszFile) == 0 ? 0 : PLCCOM_FAILED);
}
RTS_I32 CPLCComSimBase::ReadDirectory(PlcDirList**, const char*, RTS_I32* plResult) {
  return answer(plResult, PLCCOM_NOT_SUPPORTED);
}
