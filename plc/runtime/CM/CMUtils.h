/*
 * Declares the runtime's own helpers for narrow and 16-bit wide text, conversions between them and
 * UTF-8, memory copies, record search, a small string object and a hash table with its own lock.
 * Sized operations take the destination's capacity and return an RTS_RESULT instead of a pointer.
 * The hash table chains CMUtlHashEntry records from a bucket array, which CMUtlHashCreate2 takes
 * from the caller. The hashed memory pools also use the table's pool and counter fields.
 */
#pragma once
// Bounded text handling, conversions, searches and the hash table that runtime code uses
// instead of the C library's string functions. Every bounded write terminates its output.
#include "plc/runtime/rts_types.h"

RTS_RESULT CMUtlSafeStrCpy(char* dst, RTS_SIZE size, const char* src);
RTS_RESULT CMUtlSafeStrCpy2(char* dst, RTS_SIZE size, const char* src);
// n limits how many characters of src are taken, while size still bounds what is written into dst.
RTS_RESULT CMUtlSafeStrNCpy(char* dst, RTS_SIZE size, const char* src, RTS_SIZE n);
RTS_RESULT CMUtlSafeStrCat(char* dst, RTS_SIZE size, const char* src);
RTS_SIZE CMUtlStrLen(const char* s);
RTS_SIZE CMUtlStrNLen(const char* s, RTS_SIZE n);
RTS_I32 CMUtlStrICmp(const char* a, const char* b);
RTS_I32 CMUtlStrNICmp(const char* a, const char* b, RTS_SIZE n);
char* CMUtlStrIStr(const char* s, const char* sub);
char* CMUtlStrRChr(const char* begin, const char* from, char c);
char* CMUtlSkipWhiteSpace(const char* s);
// Lower-casing, upper-casing and reversal change s in place and return a char pointer, not a
// result code.
char* CMUtlStrlwr(char* s);
char* CMUtlStrupr(char* s);
char* CMUtlStrToLower(char* s);
char* CMUtlStrToUpper(char* s);
char* CMUtlStrrev(char* s);
// format(printf, 3, 0) lets GCC and Clang check the format string in argument 3 without checking a
// va_list they can't see. The variadic form below uses 3, 4, so the arguments from the fourth on
// are checked against the format too.
RTS_RESULT CMUtlvsnprintf(char* dst, RTS_SIZE size, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));
RTS_RESULT CMUtlsnprintf(char* dst, RTS_SIZE size, const char* format, ...) __attribute__((format(printf, 3, 4)));
// CMUtlMemCpy takes no destination size and returns a pointer. CMUtlSafeMemCpy and
// CMUtlSafeMemMove take dstSize and return a result code.
void* CMUtlMemCpy(void* dst, const void* src, RTS_SIZE n);
RTS_RESULT CMUtlSafeMemCpy(void* dst, RTS_SIZE dstSize, const void* src, RTS_SIZE n);
RTS_RESULT CMUtlSafeMemMove(void* dst, RTS_SIZE dstSize, const void* src, RTS_SIZE n);

RTS_SIZE CMUtlwstrlen(const RTS_WCHAR* s);
RTS_I32 CMUtlwstrcmp(const RTS_WCHAR* a, const RTS_WCHAR* b);
RTS_I32 CMUtlwstrncmp(const RTS_WCHAR* a, const RTS_WCHAR* b, RTS_SIZE n);
RTS_RESULT CMUtlwstrcpy(RTS_WCHAR* dst, RTS_SIZE size, const RTS_WCHAR* src);
RTS_RESULT CMUtlwstrncpy(RTS_WCHAR* dst, RTS_SIZE size, const RTS_WCHAR* src, RTS_SIZE n);
RTS_RESULT CMUtlwstrcat(RTS_WCHAR* dst, RTS_SIZE size, const RTS_WCHAR* src);
RTS_WCHAR* CMUtlwtolower(RTS_WCHAR* s);
RTS_WCHAR* CMUtlwtoupper(RTS_WCHAR* s);
RTS_WCHAR* CMUtlwstrchr(const RTS_WCHAR* s, RTS_WCHAR c);
// The platform's wide character is 16 bits here, so the cw family is the w family.
RTS_SIZE CMUtlcwstrlen(const RTS_WCHAR* s);
RTS_I32 CMUtlcwstrcmp(const RTS_WCHAR* a, const RTS_WCHAR* b);
RTS_RESULT CMUtlcwstrcpy(RTS_WCHAR* dst, RTS_SIZE size, const RTS_WCHAR* src);
RTS_RESULT CMUtlcwstrncpy(RTS_WCHAR* dst, RTS_SIZE size, const RTS_WCHAR* src, RTS_SIZE n);
RTS_RESULT CMUtlcwstrcat(RTS_WCHAR* dst, RTS_SIZE size, const RTS_WCHAR* src);
RTS_WCHAR* CMUtlcwtolower(RTS_WCHAR* s);
RTS_WCHAR* CMUtlcwtoupper(RTS_WCHAR* s);
RTS_WCHAR* CMUtlcwstrchr(const RTS_WCHAR* s, RTS_WCHAR c);

RTS_RESULT CMUtlStrToW(const char* src, RTS_WCHAR* dst, RTS_SIZE size);
RTS_RESULT CMUtlStrToCW(const char* src, RTS_WCHAR* dst, RTS_SIZE size);
RTS_RESULT CMUtlWToStr(const RTS_WCHAR* src, char* dst, RTS_SIZE size);
RTS_RESULT CMUtlCWToStr(const RTS_WCHAR* src, char* dst, RTS_SIZE size);
// The UTF-8 conversions take an explicit source length as well as the destination size.
// CMUtlStrToW and CMUtlWToStr take only the destination size.
RTS_RESULT CMUtlWToUtf8(const RTS_WCHAR* src, RTS_SIZE srcLength, char* dst, RTS_SIZE dstSize);
RTS_RESULT CMUtlUtf8ToW(const char* src, RTS_SIZE srcLength, RTS_WCHAR* dst, RTS_SIZE dstSize);
RTS_RESULT CMUtlStringToVersion(const char* text, RTS_UI32* version);
RTS_RESULT CMUtlVersionToString(RTS_UI32 version, char* dst, RTS_SIZE size);
// CMUtlLtoa reports only through result, while CMUtlUltoa also returns a char pointer. radix is
// the number base of the text.
void CMUtlLtoa(RTS_I32 value, char* dst, RTS_SIZE size, RTS_I32 radix, RTS_RESULT* result);
char* CMUtlUltoa(RTS_UI32 value, char* dst, RTS_SIZE size, RTS_I32 radix, RTS_RESULT* result);

// Sixteen bytes in the usual GUID layout: one 32-bit field, two 16-bit fields and eight single
// bytes, which CMUtlGUIDToString turns into text.
struct RTS_GUID {
  RTS_UI32 Data1;
  RTS_UI16 Data2;
  RTS_UI16 Data3;
  RTS_UI8 Data4[8];
};
RTS_RESULT CMUtlGUIDToString(const RTS_GUID* guid, char* dst, RTS_SIZE size);

// Searches records of recordSize bytes, each holding an RTS_UI32 key keyOffset bytes in, beginning
// at index start. The index comes back as RTS_I32 and the status through result.
RTS_I32 CMUtlBinarySearch_UI32(const void* array, RTS_SIZE arraySize, RTS_SIZE recordSize, RTS_SIZE keyOffset,
                               RTS_I32 start, RTS_UI32 key, RTS_RESULT* result);

// String object: short texts inline, longer ones on the heap under the caller's tag.
inline constexpr RTS_UI32 CMSTRING_INLINE = 0x1, CMSTRING_HEAP = 0x2, CMSTRING_CREATED = 0x10000;
// inlineText and heapText share storage, so only one of them can hold the text at a time. capacity
// and flags follow the union.
struct CMString {
  union {
    char inlineText[32];
    char* heapText;
  };
  RTS_UI32 capacity;
  RTS_UI32 flags;
};
RTS_RESULT CMStringCreate(CMString* s, const char* tag, const char* text);
RTS_RESULT CMStringDelete(CMString* s, const char* tag);
RTS_RESULT CMStringExtend(CMString* s, const char* tag, RTS_UI32 capacity);
const char* CMStringText(const CMString* s);

// Hash table with its own lock.
struct CMUtlHashEntry {
  // value is the caller's pointer that the key maps to.
  void* value;
  RTS_UI32 keyLength;
  // The key is either up to pointer-sized bytes stored in the entry or a pointer to bytes held
  // elsewhere. keyLength gives its length in bytes.
  union {
    RTS_UI8 bytes[sizeof(void*)];
    const RTS_UI8* pointer;
  } key;
  // next chains the entries of one bucket.
  CMUtlHashEntry* next;
  RTS_UI32 flags;
};
struct CMUtlHashTable {
  RTS_HANDLE lock;
  // buckets points to bucketCount chain heads.
  CMUtlHashEntry** buckets;
  RTS_UI32 bucketCount;
  const char* tag;
  RTS_UI32 flags;
  RTS_HANDLE pool;     // used by the hashed memory pools
  RTS_I32 counter;     // handle counter of the hashed memory pools
};
// CMUtlHashCreate2 uses a bucket array the caller supplies, while CMUtlHashCreate takes only the
// count.
RTS_RESULT CMUtlHashCreate2(CMUtlHashTable* table, RTS_UI32 bucketCount, CMUtlHashEntry** buckets, const char* tag);
RTS_RESULT CMUtlHashCreate(CMUtlHashTable* table, RTS_UI32 bucketCount, const char* tag);
// CMUtlHashInsert2 fills an entry the caller provides. CMUtlHashInsert has no entry parameter.
RTS_RESULT CMUtlHashInsert2(CMUtlHashTable* table, CMUtlHashEntry* entry, const void* key, RTS_UI32 keyLength,
                            RTS_I32 copyKey, void* value);
RTS_RESULT CMUtlHashInsert(CMUtlHashTable* table, const void* key, RTS_UI32 keyLength, RTS_I32 copyKey, void* value);
// A search returns the matching entry and gives its status through result. CMUtlHashRemove takes
// such an entry, and CMUtlHashRemove2 takes the key again.
CMUtlHashEntry* CMUtlHashSearch(CMUtlHashTable* table, const void* key, RTS_UI32 keyLength, RTS_RESULT* result);
RTS_RESULT CMUtlHashRemove(CMUtlHashTable* table, CMUtlHashEntry* entry);
RTS_RESULT CMUtlHashRemove2(CMUtlHashTable* table, const void* key, RTS_UI32 keyLength);
RTS_RESULT CMUtlHashDelete(CMUtlHashTable* table);

// The utilities in the manager's C export table.
extern const CMP_EXT_FUNCTION_REF cm_utility_exports[];
