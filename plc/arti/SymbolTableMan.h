#pragma once
// The symbol-table manager behind SymARTI: one record per open ARTI channel with the loaded
// symbols and the variable lists in flight, symbols loaded from the controller or from local
// symbol files, and the controller's project check. The manager's semaphore guards the
// records, the loading and the parsing; a list's own semaphore guards its values.
// Lock order: manager semaphore, then a list's semaphore; ARTI's locks below both.
#include <memory>
#include <string>
#include <vector>

#include "plc/arti/SymbolFile.h"
#include "plc/runtime/rts_types.h"

inline constexpr RTS_I32 SYMARTI_ERR_ARGUMENT = -501, SYMARTI_ERR_NO_RECORD = -502, SYMARTI_NO_SYMBOLS = -503,
                         SYMARTI_NO_TYPES = -504, SYMARTI_EOT = -505, SYMARTI_NOT_FOUND = -506,
                         SYMARTI_READ_SPLIT = -507, SYMARTI_WRITE_TOO_BIG = -508, SYMARTI_ACTIVE = -509,
                         SYMARTI_WRITE_SPLIT = -510, SYMARTI_SWAP_SIZE = -511, SYMARTI_PARSE_ERROR = -512,
                         SYMARTI_CHANGED = -513, SYMARTI_SORT_ERROR = -514, SYMARTI_NO_PROJECT = -515,
                         SYMARTI_READ_CONSISTENCY = -517, SYMARTI_BAD_READ = -518, SYMARTI_BAD_WRITE = -519,
                         SYMARTI_WRITE_MODE = -520;
inline constexpr RTS_I32 SDD_FAILED = 0, SDD_UNCHANGED = 1, SYMARTI_SDD_CHANGED = 2, SYMARTI_SDD_NOPROJECT = 3;

struct SymVarList;

struct SymChannelRecord {
  RTS_I32 channel = -1;
  RTS_UI8 motorola = 0;
  RTS_UI8 identityCheck = 1;
  RTS_UI8 adopt = 0;
  RTS_UI32 bufferSize = 0;
  RTS_UI32 browseIndex = 0;
  RTS_UI8 logging = 0;
  SymbolData symbols;
  SymVarList* activeRead = nullptr;
  SymVarList* activeWrite = nullptr;
  SymVarList* lastWrite = nullptr;
  std::vector<SymVarList*> lists;  // every list defined on the record, freed with it
  const void* description = nullptr;

  RTS_UI32 projectId() const { return symbols.projectId; }
  RTS_UI32 flags() const { return motorola ? 0x10001u : 1u; }
};

class SymbolTableMan {
 public:
  SymbolTableMan();
  ~SymbolTableMan();
  SymbolTableMan(const SymbolTableMan&) = delete;
  SymbolTableMan& operator=(const SymbolTableMan&) = delete;

  void Enter();
  void Leave();
  SymChannelRecord* GetSymbolList(RTS_I32 channel);
  SymChannelRecord* AddChannel(RTS_I32 channel, const void* description, RTS_UI8 adopt);
  bool RemoveChannel(RTS_I32 channel);
  SymChannelRecord* NewOffline();
  void DeleteOffline(SymChannelRecord* record);
  bool IsOffline(const SymChannelRecord* record);
  void DeleteListsOf(SymChannelRecord* record);
  bool ClearSymbols(SymChannelRecord* record);
  void SetSymbolFilePath(const char* folder);
  void SetLogger(RTS_HANDLE logger, bool own);
  RTS_HANDLE logger() const { return logger_; }
  bool owns_logger() const { return ownLogger_; }
  void Log(const SymChannelRecord* record, RTS_UI32 cls, const char* format, ...);

  bool FillSymbolList(RTS_I32 channel, RTS_UI8 motorola, RTS_UI32 timeout, SymChannelRecord* record,
                      const char* controllerFile, const char* localFile, const char* localName);
  bool LoadSymbolFile(RTS_I32 channel, RTS_UI8 motorola, SymChannelRecord* record, const char* fileName,
                      const char* localName);
  RTS_I32 ProjectState(RTS_I32 channel, RTS_UI32 timeout, SymChannelRecord* record);

  // Where a local copy lives: the folder and the name's last part, ending in ".sdb"; empty when
  // the name would leave the folder.
  std::string LocalPath(const char* name) const;

 private:
  bool GetSymbolFileSize(const char* fileName, RTS_I32 channel, RTS_UI32* size, RTS_UI32 flags, RTS_UI32 timeout);
  bool ReadFile(const std::string& path, std::vector<RTS_UI8>* image);
  bool ParseAndSort(RTS_I32 channel, SymChannelRecord* record, std::vector<RTS_UI8>& image);
  void SaveLocal(const SymChannelRecord* record, const std::string& path, const std::vector<RTS_UI8>& image);

  std::vector<std::unique_ptr<SymChannelRecord>> records_;
  std::vector<std::unique_ptr<SymChannelRecord>> offline_;
  RTS_HANDLE logger_ = RTS_INVALID_HANDLE;
  bool ownLogger_ = false;
  RTS_HANDLE sem_;
  std::string folder_;
  bool hasFolder_ = false;
};

// The manager of the process (hook 3 to hook 13) and the process-wide last error of channel -1.
SymbolTableMan* SymManager();
RTS_RESULT SymARTIHook(RTS_UI32 hook, RTS_UINTPTR param1, RTS_UINTPTR param2);
void SymSetError(RTS_I32 channel, RTS_I32 code);
RTS_I32 SymGetError(RTS_I32 channel);
// The ".sdb" rule: a path with neither ".sdb" nor ".SDB" gets its last extension replaced.
std::string SymSdbName(std::string path);
// A controller's or caller's name usable as one file name inside a folder.
bool SymSafeFileName(const std::string& name);
