/*
 * Keeps a chained hash table whose keys compare without case and whose entries own a copy of the
 * key and the HashContent value, and fills it with the elementary type names and their codes.
 * Insert takes ownership of the value even when it rejects it, Remove may leave the value to the
 * caller, and Clear frees everything, including the bucket array.
 */
#include "plc/handler/PlcTypeTable.h"

#include <cctype>
#include <cstring>
#include <new>

#include "plc/handler/PlcConfig.h"
#include "plc/runtime/CM/CMUtils.h"

void HashContent::OnInsert(const char*, const char*) {}

CPlcHashTable::CPlcHashTable() : m_buckets(new Entry*[kBuckets]()) {}
CPlcHashTable::~CPlcHashTable() { Clear(); }

RTS_UI32 CPlcHashTable::Bucket(const char* key) {
  RTS_UI32 h = 0;
  std::size_t n = key ? std::strlen(key) : 0;
  for (std::size_t i = 0; i < n; ++i) {
    RTS_UI32 c = static_cast<RTS_UI32>(std::toupper(static_cast<unsigned char>(key[i])));
    // Keys hash by their uppercased bytes, so "int" and "INT" share a bucket; a null or empty key
    // lands in bucket 0.
    h = i == 0 ? (17 * c) % kBuckets : (c + 17 * h) % kBuckets;
  }
  return h;
}

CPlcHashTable::Entry* CPlcHashTable::find_entry(const char* key) const {
  if (m_buckets == nullptr || key == nullptr) return nullptr;
  for (Entry* e = m_buckets[Bucket(key)]; e; e = e->next)
    if (CMUtlStrICmp(e->key, key) == 0) return e;
  return nullptr;
}

HashContent* CPlcHashTable::Insert(const char* key, HashContent* value) {
  // A null key, a cleared table or a key already present in any case deletes the value and returns
  // null.
  if (key == nullptr || m_buckets == nullptr || find_entry(key)) {
    delete value;
    return nullptr;
  }
  std::size_t n = std::strlen(key) + 1;
  auto* e = new Entry{new char[n], value, nullptr};
  std::memcpy(e->key, key, n);
  // Appending at the chain's tail keeps the entries of one bucket in insertion order.
  Entry** tail = &m_buckets[Bucket(key)];
  while (*tail) tail = &(*tail)->next;
  *tail = e;
  // OnInsert gets the table's own copy of the key, which lives as long as the entry.
  if (value) value->OnInsert(e->key, e->key);
  return value;
}

HashContent* CPlcHashTable::Find(const char* key) const {
  Entry* e = find_entry(key);
  return e ? e->value : nullptr;
}

const char* CPlcHashTable::FindKey(const char* key) const {
  Entry* e = find_entry(key);
  return e ? e->key : nullptr;
}

RTS_I32 CPlcHashTable::Remove(const char* key, bool destroyValue) {
  if (key == nullptr || m_buckets == nullptr) return 0;
  for (Entry** link = &m_buckets[Bucket(key)]; *link; link = &(*link)->next) {
    Entry* e = *link;
    if (CMUtlStrICmp(e->key, key) != 0) continue;
    *link = e->next;
    if (destroyValue) delete e->value;
    delete[] e->key;
    delete e;
    return 1;
  }
  return 0;
}

void CPlcHashTable::Clear() {
  if (m_buckets == nullptr) return;
  for (RTS_UI32 b = 0; b < kBuckets; ++b) {
    for (Entry* e = m_buckets[b]; e;) {
      Entry* next = e->next;
      delete e->value;
      delete[] e->key;
      delete e;
      e = next;
    }
  }
  // Once the bucket array is gone, Insert rejects every key and Find returns null from then on.
  delete[] m_buckets;
  m_buckets = nullptr;
}

void PlcFillTypeTable(CPlcHashTable& table) {
  static const struct {
    const char* name;
    RTS_UI32 code;
  } types[] = {
      {"BOOL", 0},  {"SINT", 1},   {"USINT", 2},  {"BYTE", 3},   {"INT", 4},       {"UINT", 5},
      {"WORD", 6},  {"DINT", 7},   {"UDINT", 8},  {"DWORD", 9},  {"DATE", 15},     {"DT", 17},
      {"TOD", 16},  {"TIME", 12},  {"REAL", 10},  {"LREAL", 11}, {"STRING", 13},   {"LINT", 20},
      {"ULINT", 21}, {"LTIME", 22}, {"WSTRING", 23}, {"LWORD", 24}, {"BIT", 25},
  };
  // These names can be looked up in any case, since keys compare without case.
  for (const auto& t : types) table.Insert(t.name, new HashVarType(t.code));
}
