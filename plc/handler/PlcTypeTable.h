#pragma once
// The IEC type-name table of a channel: a case-insensitive hash of type names to channel
// type codes (low 16 bits the basic code, high bits structure/array/pointer/enum flags).
#include "plc/runtime/rts_types.h"

inline constexpr RTS_UI32 PLC_TYPE_UNKNOWN = 19, PLC_TYPE_STRUCT = 0x10000, PLC_TYPE_ARRAY = 0x20000,
                          PLC_TYPE_POINTER = 0x40000, PLC_TYPE_ENUM = 0x80000;

class HashContent {
 public:
  virtual ~HashContent() = default;
  virtual void OnInsert(const char* key, const char* ownKey);
};

class HashVarType : public HashContent {
 public:
  explicit HashVarType(RTS_UI32 code) : m_ulType(code) {}
  RTS_UI32 m_ulType;
};

class CPlcHashTable {
 public:
  static constexpr RTS_UI32 kBuckets = 37;
  CPlcHashTable();
  ~CPlcHashTable();
  CPlcHashTable(const CPlcHashTable&) = delete;
  CPlcHashTable& operator=(const CPlcHashTable&) = delete;

  // Takes the value; a key already present destroys it and answers null.
  HashContent* Insert(const char* key, HashContent* value);
  HashContent* Find(const char* key) const;
  const char* FindKey(const char* key) const;
  RTS_I32 Remove(const char* key, bool destroyValue);
  void Clear();
  static RTS_UI32 Bucket(const char* key);

 private:
  struct Entry {
    char* key;
    HashContent* value;
    Entry* next;
  };
  Entry* find_entry(const char* key) const;
  Entry** m_buckets = nullptr;
};

// The channel's table with the IEC basic types.
void PlcFillTypeTable(CPlcHashTable& table);
