#pragma once
// What both simulation channels share: a connection that always holds, a controller state kept
// in the channel, no raw services, and "device" files that are local files.
#include "plc/handler/PLCComBase.h"

class CPLCComSimBase : public CPLCComBase {
 public:
  using CPLCComBase::CPLCComBase;

  RTS_I32 Open() override { return 0; }
  RTS_I32 Close() override { return 0; }
  RTS_I32 Login() override { return 0; }
  RTS_I32 Logout() override { return 0; }
  RTS_I32 GetPlcStatus(RTS_I32* pPlcStatus) override;
  RTS_I32 SetPlcStatus(RTS_I32 PlcStatus) override;
  RTS_I32 ResetPlc(RTS_I32 ResetCommand) override;
  RTS_I32 SendService(RTS_UI8*, RTS_UI32, RTS_UI8**, RTS_UI32*) override { return PLCCOM_NOT_SUPPORTED; }
  RTS_I32 GetPrjInfo(PlcPrjInfo**) override { return PLCCOM_NOT_SUPPORTED; }
  RTS_I32 UploadFile(const char* pszPlc, const char* pszHost, RTS_I32* plResult) override;
  RTS_I32 DownloadFile(const char* pszHost, const char* pszPlc, RTS_I32* plResult) override;
  RTS_I32 FileRename(const char* pszOldFile, const char* pszNewFile, RTS_I32* plResult) override;
  RTS_I32 FileDelete(const char* pszFile, RTS_I32* plResult) override;
  RTS_I32 ReadDirectory(PlcDirList** ppDirList, const char* pszBaseDir, RTS_I32* plResult) override;

 protected:
  RTS_I32 m_plcStatus = 0;
};
