#pragma once
// The channel class of controllers that speak the layer-7 online services (protocol 0xCD55):
// device parameters, the framing of requests and replies on the binary-tag codec, the
// session with its login and logout, the identification record and the checks after a
// connect. The concrete channels supply the transport (Open, Close, SendService3).
#include <initializer_list>

#include "plc/handler/PLCComBase.h"
#include "plc/handler/PlcSymbols.h"
#include "plc/handler/PlcVarList3.h"
#include "plc/net/CmpBinTagUtil/CmpBinTagUtil.h"

struct PlcDeviceInfo {
  char* pszAddress;
  RTS_WCHAR* pwszNodeName;
  RTS_WCHAR* pwszDeviceName;
  RTS_WCHAR* pwszVendorName;
  char* pszVersion;
  RTS_UI32 ulTargetId;
  RTS_UI32 ulTargetType;
  RTS_UI32 ulBufferSize;
  RTS_UI32 ulSessionId;
  RTS_UI32 bMotorola;
  RTS_UI32 ulRtsCoreVersion;
  RTS_UI32 ulFlags;
  RTS_UI16 usMaxChannels;
  char* pszSerialNumber;
};

// A received reply: where its bytes lie and how many there are.
struct PlcReply {
  RTS_UI8* pbyData;
  RTS_UI32 ulSize;
};

inline constexpr RTS_UI16 PLC_PROTOCOL_ID = 0xCD55;
inline constexpr RTS_UI32 PLC_TEXT_SIZE = 255;
inline constexpr RTS_UI32 PLC_MAX_APPLICATIONS = 25;
// The password is scrambled with this key; the controller holds the same one.
inline constexpr char PLC_LOGIN_KEY[] = "Tq7#mWz2!Lp9*Rx4$Kd8~Hn3^Bv6+Cs1";
static_assert(sizeof PLC_LOGIN_KEY == 33);

// Scrambles a password for the login (method 1): the block is at least 32 bytes, a multiple
// of 4, and holds the password with its zero; only the challenge's low byte takes part.
RTS_RESULT PlcScramblePassword(const char* password, RTS_UI32 method, RTS_UI32 challenge, RTS_UI8* out,
                               RTS_UI32 capacity, RTS_UI32* length);

// Loads and starts a runtime component by name unless it runs already; one that loads but does
// not start is unloaded again. False when it does not run.
bool PlcLoadComponent(const char* name);

class CPLCComBase3 : public CPLCComBase {
 public:
  CPLCComBase3(PlcConfig* pPlcConfig, PlcDeviceDesc* pDeviceDesc, RTS_HANDLE hLogger);
  ~CPLCComBase3() override;

  RTS_I32 Open() override;
  RTS_I32 Close() override;
  RTS_I32 Login() override;
  RTS_I32 Logout() override;
  RTS_I32 CheckConnectResult() override;
  RTS_I32 CheckProjectIds() override;
  RTS_I32 CheckConnection() override;
  RTS_I32 GetProjectName(char* pszBuffer, RTS_I32 lLength) override;
  RTS_UI32 GetSessionId() override;
  RTS_I32 GetDeviceInfo(PlcDeviceInfo** ppDeviceInfo) override;
  RTS_I32 Reserved(void* p1, void* p2, void* p3, RTS_I32* plResult) override;
  RTS_I32 UploadFile(const char* pszPlc, const char* pszHost, RTS_I32* plResult) override;
  RTS_I32 DownloadFile(const char* pszHost, const char* pszPlc, RTS_I32* plResult) override;
  RTS_I32 FileRename(const char* pszOldFile, const char* pszNewFile, RTS_I32* plResult) override;
  RTS_I32 FileDelete(const char* pszFile, RTS_I32* plResult) override;
  RTS_I32 CreateDirectory(const char* pszDir, RTS_I32* plResult) override;
  RTS_I32 RenameDirectory(const char* pszOldDir, const char* pszNewDir, RTS_I32* plResult) override;
  RTS_I32 DeleteDirectory(const char* pszDir, RTS_I32* plResult) override;
  RTS_I32 ReadDirectory(PlcDirList** ppDirList, const char* pszBaseDir, RTS_I32* plResult) override;
  // Controller and application services.
  RTS_I32 GetPlcStatus(RTS_I32* pPlcStatus) override;
  RTS_I32 SetPlcStatus(RTS_I32 PlcStatus) override;
  RTS_I32 ResetPlc(RTS_I32 ResetCommand) override;
  RTS_I32 GetApplicationList(char*** pppszApplications, RTS_UI32* pulNumOfApplications) override;
  RTS_I32 GetApplicationStatus(RTS_I32* pAppStatus, const char* pszApplication) override;
  RTS_I32 SetApplicationStatus(RTS_I32 AppStatus, const char* pszApplication) override;
  RTS_I32 ResetApplication(RTS_I32 ResetCommand, const char* pszApplication) override;
  RTS_I32 ReloadBootproject(RTS_I32* plResult) override;
  RTS_I32 BootAppRegister(const char* pszApplication, RTS_I32* plResult) override;
  RTS_I32 BootAppReload(const char* pszApplication, RTS_I32* plResult) override;
  RTS_I32 RetainSave(const char* pszRetainFile, RTS_I32 lBufferLen, const char* pszApplication,
                     RTS_I32* plResult) override;
  RTS_I32 RetainRestore(const char* pszRetainFile, RTS_I32 lBufferLen, const char* pszApplication,
                        RTS_I32* plResult) override;
  RTS_I32 SendPlcEcho(RTS_UI32* pulSendDataLen, RTS_UI32* pulReceiveDataLen, RTS_I32* plResult) override;
  RTS_I32 GetPrjInfo(PlcPrjInfo** ppPrjInfo) override;
  RTS_I32 GetAppInfo(const char* pszApplication, PlcPrjInfo** ppPrjInfo, PlcAppInfo** ppAppInfo) override;
  RTS_I32 RenamePlc(const RTS_WCHAR* pwszNodeName) override;
  virtual RTS_I32 ApplicationLogin(const char* pszApplication, RTS_UI32* pulAppSession);
  virtual RTS_I32 ApplicationLogout(RTS_UI32 ulAppSession);
  virtual RTS_I32 GetPrjInfo3(const char* pszApplication, PlcPrjInfo** ppPrjInfo);
  // Symbols and type descriptions.
  RTS_I32 LoadSymbols() override;
  RTS_I32 DeleteSymbols() override;
  RTS_I32 GetSymbols(PlcSymbolDesc** ppSymbolList, RTS_UI32* pulNumOfSymbols) override;
  RTS_I32 GetSymbolAddress(RTS_UI32 ulIndex, char* pszBuffer, RTS_I32 lLength) override;
  RTS_I32 GetSymbol(const char* pszName, PlcSymbolDesc* pSymbolDesc) override;
  RTS_I32 ExpandItem(const char* pszName, PlcSymbolDesc** ppSymbolList, RTS_UI32* pulNumOfSymbols) override;
  RTS_I32 ReleaseExpandedItems(PlcSymbolDesc* pSymbolList) override;
  // Variable lists.
  RTS_HANDLE DefineVarList(char** pszSymbols, RTS_UI32 ulNumOfSymbols, RTS_I32 bDataChange, RTS_UI32 ulFlags,
                           RTS_I32* plResult) override;
  RTS_I32 DeleteVarList(RTS_HANDLE hVarList, RTS_I32 bDeleteLocalListOnly) override;
  RTS_I32 AddVarsToVarList(RTS_HANDLE hVarList, char** pszSymbols, RTS_UI32 ulNumOfSymbols,
                           RTS_UI8*** pppValues) override;
  RTS_I32 RemoveVarsFromVarList(RTS_HANDLE hVarList, RTS_UI32* pulIndexList, RTS_UI32 ulNumOfSymbols,
                                RTS_UI8*** pppValues) override;
  RTS_I32 GetValueSizes(RTS_HANDLE hVarList, RTS_UI32* pulSizes, RTS_UI32 count, RTS_UI32 start) override;
  RTS_I32 SendVarList(RTS_HANDLE hVarList, RTS_HANDLE hEvent, RTS_HANDLE hSem, RTS_I32* pbDone,
                      RTS_I32 bGetChangedValues, RTS_UI32* pulVarFlags) override;
  RTS_I32 ReadVarList(RTS_HANDLE hVarList, RTS_UI8*** pppValues, RTS_UI32* pulNumOfValues) override;
  RTS_I32 GetVarListValues(RTS_HANDLE hVarList, RTS_UI8*** pppValues, RTS_UI32* pulNumOfValues) override;
  RTS_I32 GetChangedValues(RTS_HANDLE hVarList, RTS_UI32* pulVarFlags, RTS_UI8*** pppValues,
                           RTS_UI32* pulNumOfValues, RTS_UI32** ppulChangedIndexes,
                           RTS_UI32* pulNumOfChanged) override;
  RTS_I32 WriteVarList(RTS_HANDLE hVarList, RTS_UI32 ulNumOfSymbols, RTS_UI8** ppValues,
                       RTS_UI32* pulValueSizes) override;
  RTS_I32 WriteVars(char** ppszSymbols, RTS_UI32 ulNumOfSymbols, RTS_UI8** ppValues,
                    RTS_UI32* pulValueSizes) override;
  RTS_I32 SendService(RTS_UI8* pbySend, RTS_UI32 ulSendSize, RTS_UI8** ppbyRecv, RTS_UI32* pulRecvSize) override;
  virtual RTS_I32 DefineVarListBase(PlcVarList3** phVarlist, char** pszSymbols, RTS_UI32 ulNumOfSymbols,
                                    RTS_I32 bDataChange, RTS_UI8*** pppValues, RTS_UI32 ulFlags);
  virtual RTS_I32 GetTypeDesc(RTS_UI32 ulInterface, RTS_UI32 ulTypeNode, PlcTypeDesc3** ppTypedesc);
  virtual RTS_I32 GetTypeText(RTS_UI32 ulInterface, RTS_UI32 ulTypeNode, RTS_UI32 typeClass, RTS_UI32 size,
                              const char** ppszText, RTS_UI32* pulTypeCode);
  virtual PlcSymbolDesc* FindSymbolDesc(const char* pszName, RTS_UI32* pIndex);
  virtual RTS_UI32 FindSymbolInsertPos(const char* pszName);
  virtual PlcSymbolEntry3* FindSymbolPrefix(const char* pszName, const char** ppszRest);
  virtual RTS_I32 AddSymbolEntry(PlcSymbolEntry3* pEntry);
  void SortNewSymbols(std::size_t first);
  virtual RTS_I32 FillSymbolDescFromType(const char* pszName, PlcSymbolEntry3* pEntry, PlcTypeDesc3* pTypeDesc,
                                         PlcSymbolDesc* pSymbolDesc);
  virtual RTS_I32 ParseArrayIndex(const char* pszText, PlcTypeDesc3* pArrayDesc, const char** ppszRest);
  virtual RTS_I32 ParseMemberName(const char* pszText, PlcTypeDesc3* pStructDesc, const char** ppszRest,
                                  RTS_UI32* pulTypeNode);

  // Sends the request of ulSendSize bytes in pbySend and waits for the reply; 0 when one came.
  // With bCopy 0 the descriptor points to the channel's received bytes until the next exchange.
  virtual RTS_I32 SendService3(RTS_UI8* pbySend, RTS_UI32 ulSendSize, PlcReply* pReply, RTS_I32 bCopy) = 0;
  virtual RTS_I32 ClearDeviceInfo();

 protected:
  // One request/reply round: the writer is ready for the request's tags after BeginService;
  // Exchange finishes and sends it and, for the expected reply, puts the reader on its tags.
  enum ExchangeOutcome { EXCHANGE_FAILED = -1, EXCHANGE_REPLY = 0, EXCHANGE_OTHER_REPLY = 1 };
  RTS_I32 BeginService(BTagWriter& w, RTS_UI16 group, RTS_UI16 service, RTS_UI32 sessionId);
  ExchangeOutcome Exchange(BTagWriter& w, RTS_UI16 group, RTS_UI16 service, BTagReader& reply,
                           RTS_I32* sendResult = nullptr);
  RTS_I32 PutTagU32(BTagWriter& w, RTS_UI32 id, RTS_UI32 value);
  RTS_I32 PutTagText(BTagWriter& w, RTS_UI32 id, const char* text, bool offset2);
  RTS_I32 PutTagBlob(BTagWriter& w, RTS_UI32 id, const void* data, RTS_UI32 length);
  // The login challenge; any source of 32-bit values serves (the controller uses what tag 35 carries).
  virtual RTS_UI32 NextChallenge();
  RTS_UI16 ReadU16(const RTS_UI8* p) const;
  RTS_UI32 ReadU32(const RTS_UI8* p) const;

  // Finding the controller before a channel opens (PLCComBase3_open.cpp), for the channels
  // that ask a name service. The resolvers fill the address; without a name service none is found.
  virtual RTS_I32 ResolveIpAddress() { return -1; }
  virtual RTS_I32 ResolveNodeName(const RTS_WCHAR*) { return -1; }
  // The buffer size within its bounds (the default for 0) and the byte order reset.
  void PrepareChannelBuffer();
  // By the IP address when one is set, else (or when that found no node) by the node name;
  // false when neither gives an address. The class and error mark are the trace's.
  bool FindNodeForOpen(const char* className, RTS_I32 errorMark);
  // Replaces the address held by `words` words (2 bytes each, high byte first).
  void StoreNodeAddress(const RTS_UI8* bytes, RTS_UI32 words);
  // One node's answer while a name resolves: the first address is kept, a node with another
  // one is counted, so that a name two controllers answer to is noticed.
  void NoteNameAnswer(const RTS_UI8* bytes, RTS_UI32 words);
  // Waits on the runtime's clock until a node answered, the resolution finished or its time-out
  // (12 s for 0) passed since m_ulResolveStart; false, with a trace naming it, when none answered.
  bool WaitForNameAnswer(const RTS_WCHAR* name);

  char* m_pszIpAddress = nullptr;
  RTS_UI16 m_usPort = 0;
  RTS_UI32 m_ulAddressWords = 0;
  RTS_UI8* m_pbyAddress = nullptr;
  RTS_UI8* m_pbySendBuffer = nullptr;
  RTS_UI32 m_ulSendLength = 0;
  PlcReply m_Reply{nullptr, 0};
  RTS_UI32 m_ulSessionId = 0;
  RTS_WCHAR* m_pwszNodeName = nullptr;
  RTS_I32 m_ResolveState = 0;  // 0 none, 1 running, 2 finished
  RTS_UI32 m_ulNodesAnswered = 0;
  RTS_UI32 m_ulResolveTimeout = 5000;
  RTS_UI32 m_ulResolveStart = 0;
  RTS_I32 m_bClientAddressResolution = 0;
  RTS_UI32 m_ulProjectId3 = 0xFFFFFFFF;
  char m_szUser[PLC_TEXT_SIZE] = {};
  char m_szPassword[PLC_TEXT_SIZE] = {};
  char* m_ppszApplications[PLC_MAX_APPLICATIONS] = {};
  RTS_UI32 m_ulNumApplications = 0;
  RTS_I32 m_bDontExpandSimpleTypeArrays = 0;
  RTS_I32 m_bDontExpandComplexTypeArrays = 0;
  RTS_I32 m_bDontLoadSymbolsFromPlc = 0;
  PlcDeviceInfo m_DeviceInfo{};
  char* m_pszDeviceNameInProject = nullptr;
  RTS_I32 m_bRecallAddressInformation = 0;

 private:
  // One request of group 8 with up to two names (tag id, offset placement) and one exchange;
  // the verdict is the u16 of tag resultTag in the expected reply.
  RTS_I32 SingleFileService(const char* op, RTS_UI16 service, RTS_UI32 nameTag, const char* name1,
                            const char* name2, RTS_I32* plResult);
  // Ends a transfer: 8/8 when it went through, else 8/9; true when 8/8 was answered with 0.
  bool EndTransfer(bool complete, RTS_UI32 handle, const char* plcName, RTS_I32* exchanged);
  // Application services (PLCComBase3_app.cpp).
  RTS_I32 ApplicationState(const char* name, RTS_I32* pAppStatus);
  RTS_I32 SkipNameless(const char* op);  // logs the skip; the error result
  RTS_I32 SessionService(RTS_UI16 service, RTS_UI32 appSession, const RTS_UI16* resetCommand,
                         std::initializer_list<RTS_UI32> resultTags);
  RTS_I32 BootAppService(const char* op, RTS_UI16 service, const char* pszApplication, RTS_I32* plResult);
  RTS_I32 RetainOne(bool restore, char* pszRetainFile, RTS_I32 lBufferLen, const char* pszApplication,
                    RTS_I32* plResult);
  RTS_I32 Retain(bool restore, const char* pszRetainFile, RTS_I32 lBufferLen, const char* pszApplication,
                 RTS_I32* plResult);
  RTS_I32 SettingService(RTS_UI16 service, const char* key, const char* value);
  RTS_I32 PutTagU16(BTagWriter& w, RTS_UI32 id, RTS_UI16 value, bool offset2);
  bool BeginNamedService(BTagWriter& w, RTS_UI16 service, const char* name);
  // Symbol layer (PLCComBase3_symbols.cpp).
  enum ExpandMode { EXPAND_LOAD, EXPAND_ITEM };
  struct ExpandItem3 {
    PlcSymbolEntry3* entry;
    RTS_UI32 depth;
  };
  bool BrowseNodes(std::vector<std::pair<std::string, RTS_UI32>>& nodes, std::vector<ExpandItem3>& work);
  // Makes the children of one array or structure entry; false when the controller's types
  // would take more than the table may hold or nest deeper than any real type.
  bool ExpandEntry(const ExpandItem3& item, ExpandMode mode, std::vector<ExpandItem3>& work, CSymbolList* list);
  RTS_I32 TypeText(RTS_UI32 ulInterface, RTS_UI32 ulTypeNode, RTS_UI32 typeClass, RTS_UI32 size, const char** text,
                   RTS_UI32* code, int depth);
  // Variable lists (PLCComBase3_varlist.cpp). A value of a write request goes whole, as the
  // first of the request in a chunk from offset (*chunk: its bytes), or not at all.
  enum WritePut { WRITE_PUT_WHOLE, WRITE_PUT_CHUNK, WRITE_PUT_NONE, WRITE_PUT_FAILED };
  WritePut PutWriteValue(BTagWriter& w, const RTS_UI8* data, RTS_UI32 size, RTS_UI32 offset, bool first,
                         RTS_UI32* chunk);
  // Logs a failure code of a write reply for op; 0 for the codes that are none.
  RTS_UI16 WriteReplyCode(const char* op, RTS_UI32 id, RTS_UI16 code);
  RTS_UI32 WriteSize(const char* name, bool* text, bool* wide);
  PlcSymbolEntry3* SymbolEntry(const char* pszName);
  PlcSymbolStore3 m_Symbols;
  void ReadIdentification(BTagReader& reply);
  void LogIdentification();
};

// Asks every running file transfer to end after the piece under way (any
// thread); the transfer then fails and the controller drops what it got.
// Cleared by the caller once its transfer call returned.
void PlcComStopTransfers(bool stop);
bool PlcComTransfersStopped();

// Asks a running connect to give up its waits for the controller (any thread): a pending
// channel open is given up at the channel client, a service reply is no longer waited for, and
// the connect fails as an unanswered one does. Cleared by the caller once its Connect returned.
void PlcComStopConnects(bool stop);
bool PlcComConnectsStopped();
