// The handler's thin online services: files and directories, controller and application
// control, boot application, retain data, echo, information records and renaming. Each runs
// the channel inside the online access and maps the channel's and the controller's results.
#include <span>

#include "plc/handler/CZEVIzuduzu.h"
#include "plc/handler/CZEVIzuduzuImpl.h"
#include "plc/runtime/SysTime/SysTime.h"

namespace {
constexpr RTS_UI32 czevizuduzu_services_TR_CALL = 16;

// One entry of a result table: a channel or controller code and the handler result it becomes.
struct ResultMap {
  RTS_I32 from;
  ZEVIzuduzuResult to;
};
// How one service maps its results. Channel results named in `channel` are the service's own
// answers (tested before a reconnect is started); with `verdict` set, the controller's verdict
// is mapped by `verdicts` and any other non-zero verdict gives 24.
struct ServiceKind {
  const char* name;
  // Compared with what EvaluateComResult returns, before any reconnect, so a listed code never
  // ends the connection.
  std::span<const ResultMap> channel;
  // Whether the verdict output counts at all; the lambdas of services with false never pass the
  // verdict pointer on.
  bool verdict;
  // Consulted only when the channel result is 0 and the verdict is not.
  std::span<const ResultMap> verdicts;
  bool traceFailure = false;  // every failing exit is traced "<-name(Result=...) failed"
};

// The one code shared by most services: not supported becomes RESULT_NOT_SUPPORTED.
constexpr ResultMap czevizuduzu_services_not_supported[] = {{PLCCOM_NOT_SUPPORTED, RESULT_NOT_SUPPORTED}};
// Verdicts of a retain save; the restore table matches it entry for entry and adds the mismatch
// case.
constexpr ResultMap retain_save[] = {
    {PLCCOM_APPLICATION_CODE_25, RESULT_RETAIN_APPLICATION}, {PLCCOM_INVALID_PARAMETER, RESULT_INVALID_PARAMETER},
    {PLCCOM_NO_PROGRAM, RESULT_RETAIN_NO_PROGRAM},           {PLCCOM_BUFFER_SIZE, RESULT_RETAIN_BUFFER_SIZE},
    {PLCCOM_FILE_OPEN, RESULT_RETAIN_FILE},                  {PLCCOM_NOT_SUPPORTED, RESULT_NOT_SUPPORTED},
};
constexpr ResultMap retain_restore[] = {
    {PLCCOM_APPLICATION_CODE_25, RESULT_RETAIN_APPLICATION}, {PLCCOM_INVALID_PARAMETER, RESULT_INVALID_PARAMETER},
    {PLCCOM_NO_PROGRAM, RESULT_RETAIN_NO_PROGRAM},           {PLCCOM_BUFFER_SIZE, RESULT_RETAIN_BUFFER_SIZE},
    {PLCCOM_FILE_OPEN, RESULT_RETAIN_FILE},                  {PLCCOM_NOT_SUPPORTED, RESULT_NOT_SUPPORTED},
    {PLCCOM_RETAIN_MISMATCH, RESULT_RETAIN_MISMATCH},
};
// Both the length and the application list verdicts of an echo end in RESULT_ECHO_FAILED.
constexpr ResultMap echo[] = {
    {PLCCOM_ECHO_LENGTH, RESULT_ECHO_FAILED},
    {PLCCOM_APPLICATION_LIST, RESULT_ECHO_FAILED},
    {PLCCOM_INVALID_PARAMETER, RESULT_INVALID_PARAMETER},
    {PLCCOM_NOT_SUPPORTED, RESULT_NOT_SUPPORTED},
};
// Used as a channel table, not a verdict table: RenamePlc gives no verdict, so the controller's
// refusals come back as channel results and are mapped before any reconnect.
constexpr ResultMap rename_device[] = {
    {PLCCOM_NODE_NAME_REFUSED, RESULT_NODE_NAME_REFUSED},
    {PLCCOM_NODE_NAME_CHARS, RESULT_NODE_NAME_CHARS},
    {PLCCOM_RENAME_FAILED, RESULT_PLC_SERVICE_ERROR},
    {PLCCOM_NOT_SUPPORTED, RESULT_NOT_SUPPORTED},
};

// The file services map every non-zero verdict to RESULT_PLC_SERVICE_ERROR. The directory and boot
// services list not supported among the verdicts, while the application, project, device, retain
// and echo services get it as a channel result. Plc status, set status and reset map nothing, so
// any non-zero channel result starts a reconnect.
constexpr ServiceKind upload_kind{"UploadFile", {}, true, {}}, download_kind{"DownloadFile", {}, true, {}},
    rename_file_kind{"RenameFile", {}, true, {}}, delete_file_kind{"DeleteFile", {}, true, {}},
    read_dir_kind{"ReadDirectory", {}, true, {}}, create_dir_kind{"CreateDirectory", {}, true, czevizuduzu_services_not_supported},
    rename_dir_kind{"RenameDirectory", {}, true, czevizuduzu_services_not_supported},
    delete_dir_kind{"DeleteDirectory", {}, true, czevizuduzu_services_not_supported},
    app_list_kind{"GetApplicationList", czevizuduzu_services_not_supported, false, {}},
    app_info_kind{"GetApplicationInfo", czevizuduzu_services_not_supported, false, {}},
    prj_info_kind{"GetProjectInfo", czevizuduzu_services_not_supported, false, {}}, plc_status_kind{"GetPlcStatus", {}, false, {}},
    set_status_kind{"SetPlcStatus", {}, false, {}}, reset_kind{"ResetPlc", {}, false, {}},
    app_status_kind{"GetApplicationStatus", czevizuduzu_services_not_supported, false, {}},
    set_app_status_kind{"SetApplicationStatus", czevizuduzu_services_not_supported, false, {}},
    reset_app_kind{"ResetApplication", czevizuduzu_services_not_supported, false, {}},
    reload_bootproject_kind{"ReloadBootproject", {}, true, czevizuduzu_services_not_supported},
    register_boot_kind{"RegisterBootApplication", {}, true, czevizuduzu_services_not_supported},
    reload_boot_kind{"ReloadBootApplication", {}, true, czevizuduzu_services_not_supported},
    save_retains_kind{"SaveRetains", czevizuduzu_services_not_supported, true, retain_save},
    restore_retains_kind{"RestoreRetains", czevizuduzu_services_not_supported, true, retain_restore},
    echo_kind{"SendPlcEcho", czevizuduzu_services_not_supported, true, echo}, device_info_kind{"GetDeviceInfo", czevizuduzu_services_not_supported, false, {}},
    rename_device_kind{"RenameDevice", rename_device, false, {}, true};

// Linear search for the first entry with that code; null when there is none, also for an empty
// span.
const ResultMap* find(std::span<const ResultMap> map, RTS_I32 r) {
  for (const ResultMap& m : map)
    if (m.from == r) return &m;
  return nullptr;
}

// Runs one service: check the state and enter the access, call the channel, leave the access, then
// map. The verdict starts at -1, so a verdict service whose channel leaves it unset gets
// RESULT_PLC_SERVICE_ERROR. Example for SaveRetains: channel 0 with verdict PLCCOM_FILE_OPEN gives
// RESULT_RETAIN_FILE; channel PLCCOM_NOT_SUPPORTED gives RESULT_NOT_SUPPORTED without a reconnect.
template <class Call>
ZEVIzuduzuResult run_service(CZEVIzuduzu::Impl& h, const ServiceKind& kind, Call call) {
  RTS_I32 r = h.EnterOnlineAccessWithStateCheck(RTS_TIMEOUT_INFINITE);
  // A refused entry returns its own result unchanged and the service is never called.
  if (r != 0) {
    h.Trace(czevizuduzu_services_TR_CALL, 1, "CZEVIzuduzu: <-%s(Result=%ld), EnterOnlineAccessWithStateCheck() failed", kind.name,
            static_cast<long>(r));
    return r;
  }
  RTS_I32 verdict = -1;
  // The mapping works on what EvaluateComResult returns, not on the raw channel result.
  RTS_I32 channel = h.EvaluateComResult(call(h.plccom, &verdict));
  // Left before the reconnect is started, so StartReconnect runs without the access held.
  h.LeaveOnlineAccess();
  ZEVIzuduzuResult result = RESULT_OK;
  if (const ResultMap* m = find(kind.channel, channel)) {
    result = m->to;
  } else if (channel != 0) {
    h.StartReconnect(channel);
    result = RESULT_FAILED;
  } else if (kind.verdict && verdict != 0) {
    const ResultMap* v = find(kind.verdicts, verdict);
    result = v ? v->to : RESULT_PLC_SERVICE_ERROR;
  }
  if (kind.traceFailure && result != RESULT_OK)
    h.Trace(czevizuduzu_services_TR_CALL, 1, "CZEVIzuduzu: <-%s(Result=%ld) failed", kind.name, static_cast<long>(result));
  return result;
}

// Reset types 0 to 2 pass; any other value is refused before the access.
bool is_reset_type(RTS_I32 type) { return type >= 0 && type <= 2; }
// Only 0 and 1 can be set, for the controller and for an application alike.
bool is_settable_status(RTS_I32 status) { return status == 0 || status == 1; }
}  // namespace

ZEVIzuduzuResult CZEVIzuduzu::UploadFile(const char* pszPlcFile, const char* pszHostFile) {
  // Only the controller's file is required; the host file goes to the channel as given, null
  // included.
  if (pszPlcFile == nullptr) return RESULT_INVALID_PARAMETER;
  return run_service(*m_p, upload_kind,
                     [&](CPLCComBase* c, RTS_I32* v) { return c->UploadFile(pszPlcFile, pszHostFile, v); });
}
ZEVIzuduzuResult CZEVIzuduzu::DownloadFile(const char* pszHostFile, const char* pszPlcFile) {
  if (pszHostFile == nullptr) return RESULT_INVALID_PARAMETER;
  return run_service(*m_p, download_kind,
                     [&](CPLCComBase* c, RTS_I32* v) { return c->DownloadFile(pszHostFile, pszPlcFile, v); });
}
ZEVIzuduzuResult CZEVIzuduzu::RenameFile(const char* pszOldFile, const char* pszNewFile) {
  if (pszOldFile == nullptr || pszNewFile == nullptr) return RESULT_INVALID_PARAMETER;
  return run_service(*m_p, rename_file_kind,
                     [&](CPLCComBase* c, RTS_I32* v) { return c->FileRename(pszOldFile, pszNewFile, v); });
}
ZEVIzuduzuResult CZEVIzuduzu::DeleteFile(const char* pszFile) {
  if (pszFile == nullptr) return RESULT_INVALID_PARAMETER;
  return run_service(*m_p, delete_file_kind,
                     [&](CPLCComBase* c, RTS_I32* v) { return c->FileDelete(pszFile, v); });
}
ZEVIzuduzuResult CZEVIzuduzu::ReadDirectory(PlcDirList** ppDirList, const char* pszDir) {
  // Only the output is required; the directory goes to the channel as given, null included.
  if (ppDirList == nullptr) return RESULT_INVALID_PARAMETER;
  return run_service(*m_p, read_dir_kind,
                     [&](CPLCComBase* c, RTS_I32* v) { return c->ReadDirectory(ppDirList, pszDir, v); });
}
ZEVIzuduzuResult CZEVIzuduzu::CreateDirectory(const char* pszDir) {
  if (pszDir == nullptr) return RESULT_INVALID_PARAMETER;
  return run_service(*m_p, create_dir_kind,
                     [&](CPLCComBase* c, RTS_I32* v) { return c->CreateDirectory(pszDir, v); });
}
ZEVIzuduzuResult CZEVIzuduzu::RenameDirectory(const char* pszOldDir, const char* pszNewDir) {
  if (pszOldDir == nullptr || pszNewDir == nullptr) return RESULT_INVALID_PARAMETER;
  return run_service(*m_p, rename_dir_kind,
                     [&](CPLCComBase* c, RTS_I32* v) { return c->RenameDirectory(pszOldDir, pszNewDir, v); });
}
ZEVIzuduzuResult CZEVIzuduzu::DeleteDirectory(const char* pszDir) {
  if (pszDir == nullptr) return RESULT_INVALID_PARAMETER;
  return run_service(*m_p, delete_dir_kind,
                     [&](CPLCComBase* c, RTS_I32* v) { return c->DeleteDirectory(pszDir, v); });
}

ZEVIzuduzuResult CZEVIzuduzu::GetApplicationList(char*** pppszApplications, RTS_UI32* pulNumOfApplications) {
  // Only the count pointer is checked; the list pointer goes on as given.
  if (pulNumOfApplications == nullptr) return RESULT_INVALID_PARAMETER;
  return run_service(*m_p, app_list_kind, [&](CPLCComBase* c, RTS_I32*) {
    return c->GetApplicationList(pppszApplications, pulNumOfApplications);
  });
}
// A missing name or two missing outputs would come back from the channel as a failure that
// ends the connection: refused here instead.
ZEVIzuduzuResult CZEVIzuduzu::GetApplicationInfo(const char* pszApplication, PlcPrjInfo** ppPrjInfo,
                                                 PlcAppInfo** ppAppInfo) {
  if (pszApplication == nullptr || (ppPrjInfo == nullptr && ppAppInfo == nullptr)) return RESULT_INVALID_PARAMETER;
  return run_service(*m_p, app_info_kind, [&](CPLCComBase* c, RTS_I32*) {
    return c->GetAppInfo(pszApplication, ppPrjInfo, ppAppInfo);
  });
}
ZEVIzuduzuResult CZEVIzuduzu::GetProjectInfo(PlcPrjInfo** ppPrjInfo) {
  if (ppPrjInfo == nullptr) return RESULT_INVALID_PARAMETER;
  return run_service(*m_p, prj_info_kind, [&](CPLCComBase* c, RTS_I32*) { return c->GetPrjInfo(ppPrjInfo); });
}
ZEVIzuduzuResult CZEVIzuduzu::GetPlcStatus(RTS_I32* pStatus) {
  // Past the check the status is preset to 255, which the caller keeps when the state check
  // refuses the call.
  if (pStatus == nullptr) return RESULT_INVALID_PARAMETER;
  *pStatus = 255;
  return run_service(*m_p, plc_status_kind, [&](CPLCComBase* c, RTS_I32*) { return c->GetPlcStatus(pStatus); });
}
ZEVIzuduzuResult CZEVIzuduzu::SetPlcStatus(RTS_I32 status) {
  if (!is_settable_status(status)) return RESULT_INVALID_PARAMETER;
  return run_service(*m_p, set_status_kind, [&](CPLCComBase* c, RTS_I32*) { return c->SetPlcStatus(status); });
}
ZEVIzuduzuResult CZEVIzuduzu::ResetPlc(RTS_I32 type) {
  if (!is_reset_type(type)) return RESULT_INVALID_PARAMETER;
  return run_service(*m_p, reset_kind, [&](CPLCComBase* c, RTS_I32*) { return c->ResetPlc(type); });
}
ZEVIzuduzuResult CZEVIzuduzu::GetApplicationStatus(RTS_I32* pStatus, const char* pszApplication) {
  // Same preset as GetPlcStatus; the application name goes on unchecked.
  if (pStatus == nullptr) return RESULT_INVALID_PARAMETER;
  *pStatus = 255;
  return run_service(*m_p, app_status_kind, [&](CPLCComBase* c, RTS_I32*) {
    return c->GetApplicationStatus(pStatus, pszApplication);
  });
}
ZEVIzuduzuResult CZEVIzuduzu::SetApplicationStatus(RTS_I32 status, const char* pszApplication) {
  if (!is_settable_status(status)) return RESULT_INVALID_PARAMETER;
  return run_service(*m_p, set_app_status_kind, [&](CPLCComBase* c, RTS_I32*) {
    return c->SetApplicationStatus(status, pszApplication);
  });
}
ZEVIzuduzuResult CZEVIzuduzu::ResetApplication(RTS_I32 type, const char* pszApplication) {
  if (!is_reset_type(type)) return RESULT_INVALID_PARAMETER;
  return run_service(*m_p, reset_app_kind,
                     [&](CPLCComBase* c, RTS_I32*) { return c->ResetApplication(type, pszApplication); });
}

// No argument to check; not supported is the only named verdict, any other non-zero one gives
// RESULT_PLC_SERVICE_ERROR.
ZEVIzuduzuResult CZEVIzuduzu::ReloadBootproject() {
  return run_service(*m_p, reload_bootproject_kind, [&](CPLCComBase* c, RTS_I32* v) { return c->ReloadBootproject(v); });
}
// The application name goes to the channel unchecked, null included.
ZEVIzuduzuResult CZEVIzuduzu::RegisterBootApplication(const char* pszApplication) {
  return run_service(*m_p, register_boot_kind,
                     [&](CPLCComBase* c, RTS_I32* v) { return c->BootAppRegister(pszApplication, v); });
}
ZEVIzuduzuResult CZEVIzuduzu::ReloadBootApplication(const char* pszApplication) {
  return run_service(*m_p, reload_boot_kind,
                     [&](CPLCComBase* c, RTS_I32* v) { return c->BootAppReload(pszApplication, v); });
}
// None of the arguments is checked here; the channel's not supported and the retain verdicts are
// mapped by retain_save.
ZEVIzuduzuResult CZEVIzuduzu::SaveRetains(const char* pszRetainFile, RTS_I32 lBufferLen, const char* pszApplication) {
  return run_service(*m_p, save_retains_kind, [&](CPLCComBase* c, RTS_I32* v) {
    return c->RetainSave(pszRetainFile, lBufferLen, pszApplication, v);
  });
}
ZEVIzuduzuResult CZEVIzuduzu::RestoreRetains(const char* pszRetainFile, RTS_I32 lBufferLen,
                                             const char* pszApplication) {
  return run_service(*m_p, restore_retains_kind, [&](CPLCComBase* c, RTS_I32* v) {
    return c->RetainRestore(pszRetainFile, lBufferLen, pszApplication, v);
  });
}

// Traces its own entry and exit, since echo_kind traces nothing; the length pointers go to the
// channel unchecked.
ZEVIzuduzuResult CZEVIzuduzu::SendPlcEcho(RTS_UI32* pulSendDataLen, RTS_UI32* pulReceiveDataLen) {
  Trace(czevizuduzu_services_TR_CALL, 0, "CZEVIzuduzu: ->SendPlcEcho(pulSendDataLen=0x%p, pulReceiveDataLen=0x%p)",
        static_cast<void*>(pulSendDataLen), static_cast<void*>(pulReceiveDataLen));
  RTS_I32 r = run_service(*m_p, echo_kind, [&](CPLCComBase* c, RTS_I32* v) {
    return c->SendPlcEcho(pulSendDataLen, pulReceiveDataLen, v);
  });
  Trace(czevizuduzu_services_TR_CALL, 0, "CZEVIzuduzu: <-SendPlcEcho(Result=%ld)", static_cast<long>(r));
  return r;
}
ZEVIzuduzuResult CZEVIzuduzu::GetDeviceInfo(PlcDeviceInfo** ppDeviceInfo) {
  // Past the check the output is reset to null before the access, so a refused call leaves no
  // earlier pointer in it.
  if (ppDeviceInfo == nullptr) return RESULT_INVALID_PARAMETER;
  *ppDeviceInfo = nullptr;
  return run_service(*m_p, device_info_kind,
                     [&](CPLCComBase* c, RTS_I32*) { return c->GetDeviceInfo(ppDeviceInfo); });
}
// The only service with traceFailure set: besides the state refusal traced in run_service, every
// non-OK mapped result is traced.
ZEVIzuduzuResult CZEVIzuduzu::RenameDevice(const RTS_WCHAR* pwszNodeName) {
  if (pwszNodeName == nullptr) return RESULT_INVALID_PARAMETER;
  return run_service(*m_p, rename_device_kind, [&](CPLCComBase* c, RTS_I32*) { return c->RenamePlc(pwszNodeName); });
}
