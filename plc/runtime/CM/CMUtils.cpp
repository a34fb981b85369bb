/*
 * Provides bounded string and wide-string helpers, conversion between narrow, wide and UTF-8 text,
 * number and version formatting, a binary search over fixed-size records, a string that lives
 * inline or on the heap, and a chained hash table guarded by a lock. All of these are listed in
 * one export table. The safe copy, append and format helpers cut text to fit the destination,
 * still terminate it, and report ERR_BUFFERSIZE when text was cut. Wide and narrow text meet
 * through the Windows-1252 table for single bytes and through UTF-8 for whole texts. A hash table
 * must be created before insert, search or remove; each entry sits in one bucket list under the
 * table's lock, and delete frees what create and insert allocated.
 */
#include "plc/runtime/CM/CMUtils.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "plc/runtime/CM/CM.h"
#include "plc/runtime/SysMem/SysMem.h"
#include "plc/runtime/component.h"

namespace {
// Casts through unsigned char so that bytes above 0x7F never reach std::tolower as negative
// values, which would be undefined.
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }
// Folds only the ASCII range A..Z, and every other code unit passes through unchanged; for example
// u'Q' (0x51) becomes 0x71, u'q'.
RTS_WCHAR wlower(RTS_WCHAR c) { return (c >= u'A' && c <= u'Z') ? RTS_WCHAR(c + 32) : c; }
RTS_WCHAR wupper(RTS_WCHAR c) { return (c >= u'a' && c <= u'z') ? RTS_WCHAR(c - 32) : c; }

// 0x80..0x9F of Windows-1252; its five unassigned positions map to themselves.
constexpr RTS_WCHAR cp1252[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};
}  // namespace

// Copies at most size-1 bytes and always terminates, so a 3-byte buffer given "hello" receives
// "he". The result is ERR_BUFFERSIZE whenever the whole text plus terminator (6 bytes here) did
// not fit. memmove lets source and destination overlap.
RTS_RESULT CMUtlSafeStrCpy(char* dst, RTS_SIZE size, const char* src) {
  if (dst == nullptr || size == 0 || src == nullptr) return ERR_PARAMETER;
  RTS_SIZE len = std::strlen(src);
  RTS_SIZE n = len < size - 1 ? len : size - 1;
  std::memmove(dst, src, n);
  dst[n] = 0;
  return len + 1 > size ? ERR_BUFFERSIZE : ERR_OK;
}
RTS_RESULT CMUtlSafeStrCpy2(char* dst, RTS_SIZE size, const char* src) { return CMUtlSafeStrCpy(dst, size, src); }

// Copies at most n characters of src, counting its terminator when it falls within n, clipped to
// size. Example: size 4, src "ab", n 5: StrNLen gives 2, the terminator makes 3, and dst becomes
// "ab". The result compares only size against n, not how much text was actually cut.
RTS_RESULT CMUtlSafeStrNCpy(char* dst, RTS_SIZE size, const char* src, RTS_SIZE n) {
  if (dst == nullptr || size == 0 || src == nullptr) return ERR_PARAMETER;
  RTS_SIZE copy = CMUtlStrNLen(src, n);
  if (copy < n) ++copy;  // the terminator counts when it lies within n
  if (copy > size) copy = size;
  std::memmove(dst, src, copy);
  // Terminates at the copied length or at the last slot, whichever comes first, so a copy of a
  // full size bytes gives up its final byte to the terminator.
  dst[copy < size - 1 ? copy : size - 1] = 0;
  return size < n ? ERR_BUFFERSIZE : ERR_OK;
}

// Appends src after dst's existing text, clipping to the room left before the terminator. Example:
// size 8 holding "abc" (have 3) plus "defgh": room is 4, dst becomes "abcdefg", and since 3+5+1 >
// 8 the result is ERR_BUFFERSIZE.
RTS_RESULT CMUtlSafeStrCat(char* dst, RTS_SIZE size, const char* src) {
  if (dst == nullptr || size == 0 || src == nullptr) return ERR_PARAMETER;
  RTS_SIZE have = CMUtlStrNLen(dst, size);
  if (have >= size) return ERR_PARAMETER;  // dst must already be terminated within size
  RTS_SIZE len = std::strlen(src);
  RTS_SIZE room = size - 1 - have;
  RTS_SIZE n = len < room ? len : room;
  std::memmove(dst + have, src, n);
  dst[have + n] = 0;
  return have + len + 1 > size ? ERR_BUFFERSIZE : ERR_OK;
}

RTS_SIZE CMUtlStrLen(const char* s) { return s ? std::strlen(s) : 0; }
// Counts up to n bytes and stops at the first terminator, so an unterminated buffer is never read
// past n; null counts as 0.
RTS_SIZE CMUtlStrNLen(const char* s, RTS_SIZE n) {
  if (s == nullptr) return 0;
  RTS_SIZE i = 0;
  while (i < n && s[i]) ++i;
  return i;
}

// Compares case-insensitively and returns the byte difference of the lowered characters. When one
// string ends first the result is +1 or -1 rather than a difference; null on either side gives -1.
RTS_I32 CMUtlStrICmp(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return -1;
  for (;; ++a, ++b) {
    if (*a == 0 || *b == 0) return (*a == 0 && *b == 0) ? 0 : (*a ? 1 : -1);
    char x = lower(*a), y = lower(*b);
    if (x != y) return static_cast<unsigned char>(x) - static_cast<unsigned char>(y);
  }
}

// Compares at most n bytes ignoring case. A terminator on either side ends the compare with the
// raw byte difference, so "ab" against "abc" with n 3 gives 0 - 'c', a negative value.
RTS_I32 CMUtlStrNICmp(const char* a, const char* b, RTS_SIZE n) {
  if (a == nullptr || b == nullptr) return -1;
  for (RTS_SIZE i = 0; i < n; ++i) {
    if (a[i] == 0 || b[i] == 0) return static_cast<unsigned char>(a[i]) - static_cast<unsigned char>(b[i]);
    char x = lower(a[i]), y = lower(b[i]);
    if (x != y) return static_cast<unsigned char>(x) - static_cast<unsigned char>(y);
  }
  return 0;
}

// Tries a case-insensitive prefix match of sub at each position of s and returns the first hit. An
// empty sub yields s: at the first position when s has text, and through the last line when s is
// empty.
char* CMUtlStrIStr(const char* s, const char* sub) {
  if (s == nullptr || sub == nullptr) return nullptr;
  RTS_SIZE n = std::strlen(sub);
  for (const char* p = s; *p; ++p)
    if (CMUtlStrNICmp(p, sub, n) == 0) return const_cast<char*>(p);
  return n == 0 ? const_cast<char*>(s) : nullptr;
}

// Scans backwards from from down to begin inclusive and returns the first byte equal to c. from
// must point at or after begin in the same string, since the walk stops only on a match or on
// reaching begin.
char* CMUtlStrRChr(const char* begin, const char* from, char c) {
  if (begin == nullptr || from == nullptr) return nullptr;
  for (const char* p = from;; --p) {
    if (*p == c) return const_cast<char*>(p);
    if (p == begin) return nullptr;
  }
}

// Skips only spaces and tabs; newlines and other whitespace stay.
char* CMUtlSkipWhiteSpace(const char* s) {
  if (s == nullptr) return nullptr;
  while (*s == ' ' || *s == '\t') ++s;
  return const_cast<char*>(s);
}

// Changes only ASCII letters, in place, and returns the same pointer so calls can be nested.
char* CMUtlStrlwr(char* s) {
  if (s == nullptr) return nullptr;
  for (char* p = s; *p; ++p)
    if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p + 32);
  return s;
}
char* CMUtlStrupr(char* s) {
  if (s == nullptr) return nullptr;
  for (char* p = s; *p; ++p)
    if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 32);
  return s;
}
char* CMUtlStrToLower(char* s) { return CMUtlStrlwr(s); }
char* CMUtlStrToUpper(char* s) { return CMUtlStrupr(s); }
// Reverses in place by swapping from both ends while a and b close in, so strings of length 0 or 1
// are left as they are. Example: "abc" swaps s[0] and s[2] once.
char* CMUtlStrrev(char* s) {
  if (s == nullptr) return nullptr;
  for (RTS_SIZE a = 0, b = std::strlen(s); a + 1 < b; ++a, --b) std::swap(s[a], s[b - 1]);
  return s;
}

// vsnprintf reports the length the full text would need, so a value of size or more means the text
// was cut. For example, "%d" of 12345 into 4 bytes leaves "123" and returns ERR_BUFFERSIZE. An
// encoding error (a negative return) empties dst.
RTS_RESULT CMUtlvsnprintf(char* dst, RTS_SIZE size, const char* format, va_list args) {
  if (dst == nullptr || format == nullptr || size == 0) return ERR_PARAMETER;
  int n = std::vsnprintf(dst, size, format, args);
  // Forces a terminator into the last slot regardless of what vsnprintf wrote.
  dst[size - 1] = 0;
  if (n < 0) {
    dst[0] = 0;
    return ERR_BUFFERSIZE;
  }
  return RTS_SIZE(n) >= size ? ERR_BUFFERSIZE : ERR_OK;
}

// Variadic front end: one call consumes the va_list, and it is closed here.
RTS_RESULT CMUtlsnprintf(char* dst, RTS_SIZE size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  RTS_RESULT r = CMUtlvsnprintf(dst, size, format, args);
  va_end(args);
  return r;
}

// Returns dst unchanged, copying nothing, when either pointer is null.
void* CMUtlMemCpy(void* dst, const void* src, RTS_SIZE n) { return (dst && src) ? std::memcpy(dst, src, n) : dst; }
// Copies nothing and fails when n exceeds the destination size; CMUtlSafeMemMove below differs
// only in allowing overlap.
RTS_RESULT CMUtlSafeMemCpy(void* dst, RTS_SIZE dstSize, const void* src, RTS_SIZE n) {
  if (dst == nullptr || src == nullptr || dstSize < n) return ERR_PARAMETER;
  std::memcpy(dst, src, n);
  return ERR_OK;
}
RTS_RESULT CMUtlSafeMemMove(void* dst, RTS_SIZE dstSize, const void* src, RTS_SIZE n) {
  if (dst == nullptr || src == nullptr || dstSize < n) return ERR_PARAMETER;
  std::memmove(dst, src, n);
  return ERR_OK;
}

// Counts code units up to the terminator; null gives 0.
RTS_SIZE CMUtlwstrlen(const RTS_WCHAR* s) {
  RTS_SIZE n = 0;
  if (s)
    while (s[n]) ++n;
  return n;
}
// Compares up to n code units and returns the difference of the first pair that differs. A shared
// terminator or reaching n ends the loop with 0, and a null argument also yields 0, the same as
// equal strings.
RTS_I32 CMUtlwstrncmp(const RTS_WCHAR* a, const RTS_WCHAR* b, RTS_SIZE n) {
  if (a == nullptr || b == nullptr) return 0;
  for (RTS_SIZE i = 0; i < n; ++i) {
    if (a[i] != b[i]) return RTS_I32(a[i]) - RTS_I32(b[i]);
    if (a[i] == 0) break;
  }
  return 0;
}
// Passes the largest size value as n, so the compare runs until the strings differ or end.
RTS_I32 CMUtlwstrcmp(const RTS_WCHAR* a, const RTS_WCHAR* b) { return CMUtlwstrncmp(a, b, ~RTS_SIZE{0}); }
// Copies as many units as fit before the last slot and always terminates; a copy that was cut
// still returns ERR_OK.
RTS_RESULT CMUtlwstrcpy(RTS_WCHAR* dst, RTS_SIZE size, const RTS_WCHAR* src) {
  if (dst == nullptr || src == nullptr || size == 0) return ERR_PARAMETER;
  RTS_SIZE i = 0;
  for (; i + 1 < size && src[i]; ++i) dst[i] = src[i];
  dst[i] = 0;
  return ERR_OK;
}
// Copies up to n units, stopping early at the end of src or of the buffer, and returns ERR_OK only
// when exactly n units were copied. Example: size 10, a 3-unit src and n 5 copy 3 units and return
// ERR_FAILED. With a null or empty buffer the result is ERR_OK only for n 0.
RTS_RESULT CMUtlwstrncpy(RTS_WCHAR* dst, RTS_SIZE size, const RTS_WCHAR* src, RTS_SIZE n) {
  if (dst == nullptr || src == nullptr || size == 0) return n > 0 ? ERR_FAILED : ERR_OK;
  RTS_SIZE i = 0;
  for (; i < n && i + 1 < size && src[i]; ++i) dst[i] = src[i];
  dst[i] = 0;
  return i == n ? ERR_OK : ERR_FAILED;
}
// Appends only when the whole result with its terminator fits; otherwise dst is left untouched and
// ERR_PARAMETER is returned. The loop runs to i == b so that src's terminator is copied too.
RTS_RESULT CMUtlwstrcat(RTS_WCHAR* dst, RTS_SIZE size, const RTS_WCHAR* src) {
  if (dst == nullptr || src == nullptr) return ERR_PARAMETER;
  RTS_SIZE a = CMUtlwstrlen(dst), b = CMUtlwstrlen(src);
  if (a + b >= size) return ERR_PARAMETER;
  for (RTS_SIZE i = 0; i <= b; ++i) dst[a + i] = src[i];
  return ERR_OK;
}
RTS_WCHAR* CMUtlwtolower(RTS_WCHAR* s) {
  for (RTS_WCHAR* p = s; p && *p; ++p) *p = wlower(*p);
  return s;
}
RTS_WCHAR* CMUtlwtoupper(RTS_WCHAR* s) {
  for (RTS_WCHAR* p = s; p && *p; ++p) *p = wupper(*p);
  return s;
}
// Finds the first unit equal to c; searching for 0 returns the position of the terminator.
RTS_WCHAR* CMUtlwstrchr(const RTS_WCHAR* s, RTS_WCHAR c) {
  if (s == nullptr) return nullptr;
  for (; *s; ++s)
    if (*s == c) return const_cast<RTS_WCHAR*>(s);
  return c == 0 ? const_cast<RTS_WCHAR*>(s) : nullptr;
}
// Each cw variant forwards its arguments unchanged to the matching w variant.
RTS_SIZE CMUtlcwstrlen(const RTS_WCHAR* s) { return CMUtlwstrlen(s); }
RTS_I32 CMUtlcwstrcmp(const RTS_WCHAR* a, const RTS_WCHAR* b) { return CMUtlwstrcmp(a, b); }
RTS_RESULT CMUtlcwstrcpy(RTS_WCHAR* d, RTS_SIZE n, const RTS_WCHAR* s) { return CMUtlwstrcpy(d, n, s); }
RTS_RESULT CMUtlcwstrncpy(RTS_WCHAR* d, RTS_SIZE size, const RTS_WCHAR* s, RTS_SIZE n) { return CMUtlwstrncpy(d, size, s, n); }
RTS_RESULT CMUtlcwstrcat(RTS_WCHAR* d, RTS_SIZE n, const RTS_WCHAR* s) { return CMUtlwstrcat(d, n, s); }
RTS_WCHAR* CMUtlcwtolower(RTS_WCHAR* s) { return CMUtlwtolower(s); }
RTS_WCHAR* CMUtlcwtoupper(RTS_WCHAR* s) { return CMUtlwtoupper(s); }
RTS_WCHAR* CMUtlcwstrchr(const RTS_WCHAR* s, RTS_WCHAR c) { return CMUtlwstrchr(s, c); }

// Widens each byte: 0x80..0x9F go through the Windows-1252 table, and every other byte keeps its
// value as the code unit. Output stops one slot before size to leave room for the terminator, and
// ERR_FAILED reports that src had more text.
RTS_RESULT CMUtlStrToW(const char* src, RTS_WCHAR* dst, RTS_SIZE size) {
  if (src == nullptr || dst == nullptr || size == 0) return ERR_PARAMETER;
  RTS_SIZE i = 0;
  for (; i + 1 < size && src[i]; ++i) {
    auto b = static_cast<unsigned char>(src[i]);
    dst[i] = (b >= 0x80 && b <= 0x9F) ? cp1252[b - 0x80] : RTS_WCHAR(b);
  }
  dst[i] = 0;
  // src[i] is the first byte not copied, and it is zero only when the whole string fit.
  return src[i] ? ERR_FAILED : ERR_OK;
}
RTS_RESULT CMUtlStrToCW(const char* src, RTS_WCHAR* dst, RTS_SIZE size) { return CMUtlStrToW(src, dst, size); }

namespace {
// Shared narrowing loop: each unit goes through narrow, the buffer is always terminated, and
// ERR_FAILED means src was cut.
template <typename Narrow>
RTS_RESULT w_to_str(const RTS_WCHAR* src, char* dst, RTS_SIZE size, Narrow narrow) {
  if (src == nullptr || dst == nullptr || size == 0) return ERR_PARAMETER;
  RTS_SIZE i = 0;
  for (; i + 1 < size && src[i]; ++i) dst[i] = static_cast<char>(narrow(src[i]));
  dst[i] = 0;
  return src[i] ? ERR_FAILED : ERR_OK;
}
}  // namespace

// ASCII passes through, and a unit found in the Windows-1252 table maps back to its byte in
// 0x80..0x9F. Any other unit keeps only its low byte, so 0x0141 becomes 0x41.
RTS_RESULT CMUtlWToStr(const RTS_WCHAR* src, char* dst, RTS_SIZE size) {
  return w_to_str(src, dst, size, [](RTS_WCHAR c) -> unsigned {
    if (c < 128) return c;
    for (unsigned i = 0; i < 32; ++i)
      if (cp1252[i] == c) return 0x80 + i;
    return c & 0xFF;
  });
}
// Keeps only the low byte of every unit, without consulting the Windows-1252 table.
RTS_RESULT CMUtlCWToStr(const RTS_WCHAR* src, char* dst, RTS_SIZE size) {
  return w_to_str(src, dst, size, [](RTS_WCHAR c) -> unsigned { return c & 0xFF; });
}

// Encodes up to srcLength units into UTF-8, stopping early at a zero unit. A high surrogate
// followed by a low one combines into one code point; a lone surrogate becomes U+FFFD and makes
// the result ERR_CONVERSION_INCOMPLETE. last remembers where the most recent character starts, so
// a cut never leaves half a character.
RTS_RESULT CMUtlWToUtf8(const RTS_WCHAR* src, RTS_SIZE srcLength, char* dst, RTS_SIZE dstSize) {
  if (src == nullptr || dst == nullptr || srcLength == 0 || dstSize == 0) return ERR_PARAMETER;
  bool lossy = false;
  RTS_SIZE in = 0, out = 0, last = 0;  // last: where the latest character begins
  while (in < srcLength && src[in] != 0) {
    RTS_UI32 cp = src[in++];
    if (cp >= 0xD800 && cp <= 0xDBFF && in < srcLength && src[in] >= 0xDC00 && src[in] <= 0xDFFF) {
      // Example: 0xD83D then 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which is
      // encoded in four bytes.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (src[in++] - 0xDC00u);
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
      lossy = true;
    }
    unsigned char bytes[4];
    RTS_SIZE n;
    // Picks the byte count by range: below 0x80 one byte, below 0x800 two, below 0x10000 three,
    // otherwise four. Example: 0xE9 becomes 0xC3 0xA9.
    if (cp < 0x80) {
      bytes[0] = static_cast<unsigned char>(cp);
      n = 1;
    } else if (cp < 0x800) {
      bytes[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
      bytes[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
      n = 2;
    } else if (cp < 0x10000) {
      bytes[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
      bytes[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
      bytes[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
      n = 3;
    } else {
      bytes[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
      bytes[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
      bytes[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
      bytes[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
      n = 4;
    }
    // A character that does not fit is not written. The terminator goes at out when there is room,
    // otherwise over the start of the last whole character, dropping that character.
    if (out + n > dstSize) {
      dst[out < dstSize ? out : last] = 0;  // never inside a character
      return ERR_BUFFERSIZE;
    }
    std::memcpy(dst + out, bytes, n);
    last = out;
    out += n;
  }
  // Terminated whenever there is room. When the source's terminator was reached but the
  // destination is full, the terminator would land inside the last character: that character
  // is dropped whole and the text reported as truncated.
  if (out < dstSize) {
    // Room remains here, so the text is complete and terminated after its last character.
    dst[out] = 0;
  } else if (in < srcLength) {
    dst[last] = 0;
    return ERR_BUFFERSIZE;
  }
  return lossy ? ERR_CONVERSION_INCOMPLETE : ERR_OK;
}

// Decodes UTF-8 into units, reading at most srcLength bytes and stopping at a zero byte. The lead
// byte fixes the sequence length. Invalid leads, short or broken sequences, overlong forms, values
// above 0x10FFFF and encoded surrogates each become one U+FFFD and make the result
// ERR_CONVERSION_INCOMPLETE. An invalid sequence consumes only its first byte, so the bytes after
// it are examined again as possible leads.
RTS_RESULT CMUtlUtf8ToW(const char* src, RTS_SIZE srcLength, RTS_WCHAR* dst, RTS_SIZE dstSize) {
  if (src == nullptr || dst == nullptr || srcLength == 0 || dstSize == 0) return ERR_PARAMETER;
  auto* s = reinterpret_cast<const unsigned char*>(src);
  bool lossy = false;
  RTS_SIZE in = 0, out = 0;
  while (in < srcLength && s[in] != 0) {
    unsigned char b = s[in];
    // Example: 0xE2 has top bits 1110, so len is 3; a stray continuation byte such as 0x80 matches
    // no pattern and gets len 0.
    RTS_SIZE len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    RTS_UI32 cp = 0xFFFD;
    bool valid = len != 0 && in + len <= srcLength;
    if (valid) {
      cp = len == 1 ? b : len == 2 ? (b & 0x1Fu) : len == 3 ? (b & 0x0Fu) : (b & 0x07u);
      for (RTS_SIZE k = 1; k < len; ++k) {
        // A byte that continues nothing (the terminator among them) ends the look: the
        // length may reach past the end of the text.
        if ((s[in + k] & 0xC0) != 0x80) {
          valid = false;
          break;
        }
        cp = (cp << 6) | (s[in + k] & 0x3Fu);
      }
      // Overlong forms and values beyond the code space are as invalid as broken sequences.
      static constexpr RTS_UI32 least[5] = {0, 0, 0x80, 0x800, 0x10000};
      // Example: 0xC0 0x80 decodes to 0, which is below the two-byte minimum of 0x80, so it is
      // rejected as overlong.
      if (valid && (cp < least[len] || cp > 0x10FFFF)) valid = false;
    }
    if (!valid) {
      cp = 0xFFFD;
      lossy = true;
      in += 1;
    } else {
      in += len;
      if (cp >= 0xD800 && cp <= 0xDFFF) {
        cp = 0xFFFD;
        lossy = true;
      }
    }
    // Code points above 0xFFFF take a surrogate pair; for example 0x1F600 becomes 0xD83D 0xDE00.
    RTS_SIZE need = cp > 0xFFFF ? 2 : 1;
    if (out + need >= dstSize) {  // the last position stays for the terminator
      // The text decoded so far is kept, terminated after its last whole character, so a pair is
      // never split.
      dst[out < dstSize ? out : dstSize - 1] = 0;
      return ERR_BUFFERSIZE;
    }
    if (need == 2) {
      dst[out++] = static_cast<RTS_WCHAR>(0xD800 + ((cp - 0x10000) >> 10));
      dst[out++] = static_cast<RTS_WCHAR>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      dst[out++] = static_cast<RTS_WCHAR>(cp);
    }
  }
  // The size check in the loop keeps out below dstSize, so this slot always lies inside the
  // buffer.
  dst[out] = 0;
  return lossy ? ERR_CONVERSION_INCOMPLETE : ERR_OK;
}

RTS_RESULT CMUtlStringToVersion(const char* text, RTS_UI32* version) {
  if (text == nullptr || version == nullptr) return ERR_PARAMETER;
  int a = 0, b = 0, c = 0, d = 0;
  if (std::sscanf(text, "%d.%d.%d.%d", &a, &b, &c, &d) != 4) return ERR_FAILED;
  *version = (RTS_UI32(a) << 24) + ((RTS_UI32(b) & 0xFF) << 16) + ((RTS_UI32(c) & 0xFF) << 8) + (RTS_UI32(d) & 0xFF);
  return ERR_OK;
}

RTS_RESULT CMUtlVersionToString(RTS_UI32 v, char* dst, RTS_SIZE size) {
  return CMUtlsnprintf(dst, size, "%d.%d.%d.%d", int(v >> 24), int((v >> 16) & 0xFF), int((v >> 8) & 0xFF),
                       int(v & 0xFF));
}

namespace {
// Writes magnitude in radix with an optional minus sign and, for radix 16, a "0x" prefix. Digits
// come out least significant first into digits and are copied to dst in reverse. An unsupported
// radix writes "0" when two bytes fit; a buffer too small for sign, prefix, digits and terminator
// is left empty. Example: 255 in radix 16 needs 2+2+1 = 5 bytes and gives "0xFF".
RTS_RESULT integer_text(RTS_UI32 magnitude, bool negative, char* dst, RTS_SIZE size, RTS_I32 radix) {
  if (radix < 2 || radix > 36) {
    if (size >= 2) CMUtlSafeStrCpy(dst, size, "0");
    return ERR_PARAMETER;
  }
  // 40 bytes are enough, since 32 binary digits is the longest output for a 32-bit magnitude.
  char digits[40];
  int n = 0;
  // A do-while loop, so zero still yields the single digit "0".
  do {
    digits[n++] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"[magnitude % RTS_UI32(radix)];
    magnitude /= RTS_UI32(radix);
  } while (magnitude);
  RTS_SIZE extra = (negative ? 1 : 0) + (radix == 16 ? 2 : 0);
  if (size < 1 + extra || RTS_SIZE(n) > size - 1 - extra) {
    dst[0] = 0;
    return ERR_PARAMETER;
  }
  char* p = dst;
  if (negative) *p++ = '-';
  if (radix == 16) {
    *p++ = '0';
    *p++ = 'x';
  }
  while (n) *p++ = digits[--n];
  *p = 0;
  return ERR_OK;
}
}  // namespace

void CMUtlLtoa(RTS_I32 value, char* dst, RTS_SIZE size, RTS_I32 radix, RTS_RESULT* result) {
  if (dst == nullptr || size == 0) {
    rts_set_result(result, ERR_PARAMETER);
    return;
  }
  // Only radix 10 shows a sign. In any other radix the value's two's-complement bits are printed,
  // so -1 in radix 16 gives "0xFFFFFFFF".
  bool negative = value < 0 && radix == 10;
  // Negating in unsigned arithmetic keeps the most negative 32-bit value representable, with a
  // magnitude of 2147483648.
  RTS_UI32 magnitude = negative ? RTS_UI32(0) - RTS_UI32(value) : RTS_UI32(value);
  rts_set_result(result, integer_text(magnitude, negative, dst, size, radix));
}

// Returns dst even when the number did not fit; result carries the outcome.
char* CMUtlUltoa(RTS_UI32 value, char* dst, RTS_SIZE size, RTS_I32 radix, RTS_RESULT* result) {
  if (dst == nullptr || size == 0) {
    rts_set_result(result, ERR_PARAMETER);
    return nullptr;
  }
  rts_set_result(result, integer_text(value, false, dst, size, radix));
  return dst;
}

// Requires 38 bytes: 32 hex digits, braces and hyphens, plus the terminator. The text shows Data1,
// then Data2 and Data3 together, then Data4 in two groups of four bytes. The snprintf result is
// not passed on.
RTS_RESULT CMUtlGUIDToString(const RTS_GUID* g, char* dst, RTS_SIZE size) {
  if (g == nullptr || dst == nullptr || size < 38) return ERR_PARAMETER;
  CMUtlsnprintf(dst, size, "{%08x-%04x%04x-%02x%02x%02x%02x-%02x%02x%02x%02x}", g->Data1, g->Data2, g->Data3,
                g->Data4[0], g->Data4[1], g->Data4[2], g->Data4[3], g->Data4[4], g->Data4[5], g->Data4[6],
                g->Data4[7]);
  return ERR_OK;
}

// Binary search over records of recordSize bytes, each with a 32-bit key at keyOffset, sorted
// ascending, beginning at index start. It returns the index of a matching record, or -1 with
// ERR_NO_OBJECT. Example: three 8-byte records with keys 10, 20, 30 at offset 0, searching for 20:
// lo 0, hi 2, and mid 1 matches.
RTS_I32 CMUtlBinarySearch_UI32(const void* array, RTS_SIZE arraySize, RTS_SIZE recordSize, RTS_SIZE keyOffset,
                               RTS_I32 start, RTS_UI32 key, RTS_RESULT* result) {
  if (array == nullptr || recordSize == 0 || arraySize < recordSize || keyOffset + sizeof(RTS_UI32) > recordSize ||
      start < 0) {
    rts_set_result(result, ERR_PARAMETER);
    return -1;
  }
  auto* bytes = static_cast<const unsigned char*>(array);
  // Signed 64-bit bounds let hi drop to -1 without wrapping; trailing bytes short of a full record
  // are ignored.
  RTS_I64 lo = start, hi = RTS_I64(arraySize / recordSize) - 1;
  while (lo <= hi) {
    RTS_I64 mid = lo + (hi - lo) / 2;
    RTS_UI32 k;
    // memcpy reads the key without requiring the record to be aligned.
    std::memcpy(&k, bytes + RTS_SIZE(mid) * recordSize + keyOffset, sizeof k);
    if (k == key) {
      rts_set_result(result, ERR_OK);
      return static_cast<RTS_I32>(mid);
    }
    if (k < key)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  rts_set_result(result, ERR_NO_OBJECT);
  return -1;
}

// Text that fits with its terminator goes into inlineText, and longer text gets a heap copy of
// exactly len+1 bytes. flags record which storage CMStringText and CMStringDelete must use.
RTS_RESULT CMStringCreate(CMString* s, const char* tag, const char* text) {
  if (s == nullptr || text == nullptr) return ERR_PARAMETER;
  std::memset(s, 0, sizeof *s);
  RTS_SIZE len = std::strlen(text);
  if (len + 1 <= sizeof s->inlineText) {
    std::memcpy(s->inlineText, text, len + 1);
    s->capacity = sizeof s->inlineText;
    s->flags = CMSTRING_INLINE | CMSTRING_CREATED;
    return ERR_OK;
  }
  RTS_RESULT r = ERR_OK;
  auto* heap = static_cast<char*>(SysMemAllocData(tag, len + 1, &r));
  // On allocation failure the string stays zeroed, with no flags set.
  if (heap == nullptr) return ERR_NOMEMORY;
  std::memcpy(heap, text, len + 1);
  s->heapText = heap;
  s->capacity = static_cast<RTS_UI32>(len + 1);
  s->flags = CMSTRING_HEAP | CMSTRING_CREATED;
  return ERR_OK;
}

// Frees the heap copy only when flags say one exists, then zeroes the struct, so a second delete
// frees nothing.
RTS_RESULT CMStringDelete(CMString* s, const char* tag) {
  if (s == nullptr) return ERR_PARAMETER;
  if (s->flags & CMSTRING_HEAP) SysMemFreeData(tag, s->heapText);
  std::memset(s, 0, sizeof *s);
  return ERR_OK;
}

// Only grows: a request no larger than the current capacity changes nothing. Otherwise it
// allocates a fresh block of capacity bytes and switches the string to heap storage; on failure
// the heap flag and capacity are cleared.
RTS_RESULT CMStringExtend(CMString* s, const char* tag, RTS_UI32 capacity) {
  if (s == nullptr) return ERR_PARAMETER;
  if (s->capacity >= capacity) return ERR_OK;
  if (s->flags & CMSTRING_HEAP) SysMemFreeData(tag, s->heapText);
  s->heapText = static_cast<char*>(SysMemAllocData(tag, capacity, nullptr));
  if (s->heapText == nullptr) {
    s->flags &= ~RTS_UI32(CMSTRING_HEAP);
    s->capacity = 0;
    return ERR_NOMEMORY;
  }
  s->flags = (s->flags & ~RTS_UI32(CMSTRING_INLINE)) | CMSTRING_HEAP;
  s->capacity = capacity;
  return ERR_OK;
}

// Picks the heap or inline buffer from flags, so a zeroed struct reads as the inline buffer.
const char* CMStringText(const CMString* s) {
  if (s == nullptr) return nullptr;
  return (s->flags & CMSTRING_HEAP) ? s->heapText : s->inlineText;
}

// --- hash table --------------------------------------------------------------------------

namespace {
// The low byte of an entry's flags says where the key lives. HE_KEY_COPY marks a key the table
// allocated and HE_ALLOCATED an entry it allocated; removal frees each of them.
constexpr RTS_UI32 HE_KEY_INSIDE = 1, HE_KEY_OUTSIDE = 2, HE_KEY_COPY = 0x100, HE_ALLOCATED = 0x200;

// A 4-byte key at an aligned address is read as one word; any other key is XOR-folded byte by byte
// into four bytes. Example: 6 bytes k0..k5 fold to k0^k4, k1^k5, k2, k3. The folded word modulo
// bucketCount picks the bucket.
RTS_UI32 bucket_of(const CMUtlHashTable* t, const void* key, RTS_UI32 length) {
  RTS_UI32 folded = 0;
  if (length == 4 && reinterpret_cast<RTS_UINTPTR>(key) % 4 == 0) {
    std::memcpy(&folded, key, 4);
  } else {
    unsigned char b[4] = {0, 0, 0, 0};
    for (RTS_UI32 i = 0; i < length; ++i) b[i % 4] ^= static_cast<const unsigned char*>(key)[i];
    std::memcpy(&folded, b, 4);
  }
  return folded % t->bucketCount;
}
// Short keys are stored in the entry itself, longer ones behind a pointer.
const RTS_UI8* cmu_key_of(const CMUtlHashEntry* e) {
  return (e->flags & 0xFF) == HE_KEY_INSIDE ? e->key.bytes : e->key.pointer;
}
// Keys match only when their lengths and bytes are both equal, so the same leading bytes at
// different lengths are different keys.
bool same_key(const CMUtlHashEntry* e, const void* key, RTS_UI32 length) {
  return e->keyLength == length && std::memcmp(cmu_key_of(e), key, length) == 0;
}
// Holds the table lock for the scope and releases it on every return path.
struct HashLock {
  explicit HashLock(CMUtlHashTable* t) : table(t) { CMLockEnter(table->lock); }
  ~HashLock() { CMLockLeave(table->lock); }
  CMUtlHashTable* table;
};
}  // namespace

// Creates the lock and attaches the bucket array. A caller-supplied array is used as is; otherwise
// one is allocated and flag bit 1 is set so that CMUtlHashDelete frees it. count must be nonzero
// because bucket_of takes the key modulo it.
RTS_RESULT CMUtlHashCreate2(CMUtlHashTable* t, RTS_UI32 count, CMUtlHashEntry** buckets, const char* tag) {
  if (t == nullptr || count == 0) return ERR_PARAMETER;
  std::memset(t, 0, sizeof *t);
  t->lock = CMLockCreate(nullptr);
  t->tag = tag;
  t->bucketCount = count;
  if (buckets == nullptr) {
    buckets = static_cast<CMUtlHashEntry**>(SysMemAllocData(tag, sizeof(CMUtlHashEntry*) * count, nullptr));
    if (buckets == nullptr) {
      CMLockDelete(t->lock);
      t->lock = RTS_INVALID_HANDLE;
      return ERR_NOMEMORY;
    }
    t->flags |= 1;
  }
  // Every bucket starts as a null list head.
  std::memset(buckets, 0, sizeof(CMUtlHashEntry*) * count);
  t->buckets = buckets;
  return ERR_OK;
}
RTS_RESULT CMUtlHashCreate(CMUtlHashTable* t, RTS_UI32 count, const char* tag) {
  return CMUtlHashCreate2(t, count, nullptr, tag);
}

// Rejects a key that is already present with ERR_DUPLICATE before touching entry. A
// caller-supplied entry is zeroed and used; otherwise one is allocated. Keys of up to 4 bytes are
// copied into the entry. Longer keys are copied only when copyKey is nonzero; otherwise the table
// keeps the caller's pointer, which must stay valid while the entry is in the table.
RTS_RESULT CMUtlHashInsert2(CMUtlHashTable* t, CMUtlHashEntry* entry, const void* key, RTS_UI32 length,
                            RTS_I32 copyKey, void* value) {
  if (t == nullptr || t->buckets == nullptr || key == nullptr || length == 0) return ERR_PARAMETER;
  HashLock lock(t);
  RTS_UI32 b = bucket_of(t, key, length);
  for (CMUtlHashEntry* e = t->buckets[b]; e; e = e->next)
    if (same_key(e, key, length)) return ERR_DUPLICATE;
  RTS_UI32 flags = 0;
  if (entry == nullptr) {
    entry = static_cast<CMUtlHashEntry*>(SysMemAllocData(t->tag, sizeof *entry, nullptr));
    if (entry == nullptr) return ERR_NOMEMORY;
    flags |= HE_ALLOCATED;
  }
  std::memset(entry, 0, sizeof *entry);
  if (length <= 4) {
    std::memcpy(entry->key.bytes, key, length);
    flags |= HE_KEY_INSIDE;
  } else if (copyKey) {
    auto* copy = static_cast<RTS_UI8*>(SysMemAllocData(t->tag, length, nullptr));
    if (copy == nullptr) {
      if (flags & HE_ALLOCATED) SysMemFreeData(t->tag, entry);
      return ERR_NOMEMORY;
    }
    std::memcpy(copy, key, length);
    entry->key.pointer = copy;
    flags |= HE_KEY_OUTSIDE | HE_KEY_COPY;
  } else {
    entry->key.pointer = static_cast<const RTS_UI8*>(key);
    flags |= HE_KEY_OUTSIDE;
  }
  entry->value = value;
  entry->keyLength = length;
  entry->flags = flags;
  // New entries go at the tail, so each bucket keeps insertion order.
  CMUtlHashEntry** tail = &t->buckets[b];
  while (*tail) tail = &(*tail)->next;
  *tail = entry;
  return ERR_OK;
}
RTS_RESULT CMUtlHashInsert(CMUtlHashTable* t, const void* key, RTS_UI32 length, RTS_I32 copyKey, void* value) {
  return CMUtlHashInsert2(t, nullptr, key, length, copyKey, value);
}

// Returns the entry itself, whose key and value remain in the table; an absent key gives
// ERR_NO_OBJECT.
CMUtlHashEntry* CMUtlHashSearch(CMUtlHashTable* t, const void* key, RTS_UI32 length, RTS_RESULT* result) {
  if (t == nullptr || t->buckets == nullptr || key == nullptr || length == 0) {
    rts_set_result(result, ERR_PARAMETER);
    return nullptr;
  }
  HashLock lock(t);
  for (CMUtlHashEntry* e = t->buckets[bucket_of(t, key, length)]; e; e = e->next) {
    if (same_key(e, key, length)) {
      rts_set_result(result, ERR_OK);
      return e;
    }
  }
  rts_set_result(result, ERR_NO_OBJECT);
  return nullptr;
}

// Finds the bucket from the entry's own key, then unlinks by pointer identity, so an entry not in
// that bucket gives ERR_NO_OBJECT and nothing is freed. The key copy and the entry are freed only
// if the table allocated them.
RTS_RESULT CMUtlHashRemove(CMUtlHashTable* t, CMUtlHashEntry* entry) {
  if (t == nullptr || t->buckets == nullptr || entry == nullptr) return ERR_PARAMETER;
  HashLock lock(t);
  CMUtlHashEntry** link = &t->buckets[bucket_of(t, cmu_key_of(entry), entry->keyLength)];
  while (*link && *link != entry) link = &(*link)->next;
  if (*link == nullptr) return ERR_NO_OBJECT;
  *link = entry->next;
  if (entry->flags & HE_KEY_COPY) SysMemFreeData(t->tag, const_cast<RTS_UI8*>(entry->key.pointer));
  if (entry->flags & HE_ALLOCATED) SysMemFreeData(t->tag, entry);
  return ERR_OK;
}

// Looks the key up and removes the entry found, passing on the search error when there is none.
RTS_RESULT CMUtlHashRemove2(CMUtlHashTable* t, const void* key, RTS_UI32 length) {
  if (t == nullptr) return ERR_PARAMETER;
  HashLock lock(t);
  RTS_RESULT r = ERR_OK;
  CMUtlHashEntry* e = CMUtlHashSearch(t, key, length, &r);
  return e ? CMUtlHashRemove(t, e) : r;
}

// Removes every entry bucket by bucket, always taking the head, so each inner loop ends when its
// list is empty. It frees the bucket array only if create allocated it, then deletes the lock, so
// the table must be created again before reuse.
RTS_RESULT CMUtlHashDelete(CMUtlHashTable* t) {
  if (t == nullptr) return ERR_PARAMETER;
  if (t->buckets) {
    for (RTS_UI32 b = 0; b < t->bucketCount; ++b)
      while (t->buckets[b]) CMUtlHashRemove(t, t->buckets[b]);
    if (t->flags & 1) SysMemFreeData(t->tag, t->buckets);
  }
  t->buckets = nullptr;
  CMLockDelete(t->lock);
  t->lock = RTS_INVALID_HANDLE;
  return ERR_OK;
}

// Lists each utility under its own name for export; RTS_END_EXPORTS closes the list.
const CMP_EXT_FUNCTION_REF cm_utility_exports[] = {
    RTS_C_EXPORT(CMUtlSafeStrCpy), RTS_C_EXPORT(CMUtlSafeStrCpy2), RTS_C_EXPORT(CMUtlSafeStrNCpy),
    RTS_C_EXPORT(CMUtlSafeStrCat), RTS_C_EXPORT(CMUtlStrLen), RTS_C_EXPORT(CMUtlStrNLen),
    RTS_C_EXPORT(CMUtlStrICmp), RTS_C_EXPORT(CMUtlStrNICmp), RTS_C_EXPORT(CMUtlStrIStr),
    RTS_C_EXPORT(CMUtlStrRChr), RTS_C_EXPORT(CMUtlSkipWhiteSpace), RTS_C_EXPORT(CMUtlStrlwr),
    RTS_C_EXPORT(CMUtlStrupr), RTS_C_EXPORT(CMUtlStrToLower), RTS_C_EXPORT(CMUtlStrToUpper),
    RTS_C_EXPORT(CMUtlStrrev), RTS_C_EXPORT(CMUtlvsnprintf), RTS_C_EXPORT(CMUtlsnprintf),
    RTS_C_EXPORT(CMUtlMemCpy), RTS_C_EXPORT(CMUtlSafeMemCpy), RTS_C_EXPORT(CMUtlSafeMemMove),
    RTS_C_EXPORT(CMUtlwstrlen), RTS_C_EXPORT(CMUtlwstrcmp), RTS_C_EXPORT(CMUtlwstrncmp),
    RTS_C_EXPORT(CMUtlwstrcpy), RTS_C_EXPORT(CMUtlwstrncpy), RTS_C_EXPORT(CMUtlwstrcat),
    RTS_C_EXPORT(CMUtlwtolower), RTS_C_EXPORT(CMUtlwtoupper), RTS_C_EXPORT(CMUtlwstrchr),
    RTS_C_EXPORT(CMUtlcwstrlen), RTS_C_EXPORT(CMUtlcwstrcmp), RTS_C_EXPORT(CMUtlcwstrcpy),
    RTS_C_EXPORT(CMUtlcwstrncpy), RTS_C_EXPORT(CMUtlcwstrcat), RTS_C_EXPORT(CMUtlcwtolower),
    RTS_C_EXPORT(CMUtlcwtoupper), RTS_C_EXPORT(CMUtlcwstrchr), RTS_C_EXPORT(CMUtlStrToW),
    RTS_C_EXPORT(CMUtlStrToCW), RTS_C_EXPORT(CMUtlWToStr), RTS_C_EXPORT(CMUtlCWToStr),
    RTS_C_EXPORT(CMUtlWToUtf8), RTS_C_EXPORT(CMUtlUtf8ToW), RTS_C_EXPORT(CMUtlStringToVersion),
    RTS_C_EXPORT(CMUtlVersionToString), RTS_C_EXPORT(CMUtlLtoa), RTS_C_EXPORT(CMUtlUltoa),
    RTS_C_EXPORT(CMUtlGUIDToString), RTS_C_EXPORT(CMUtlBinarySearch_UI32), RTS_C_EXPORT(CMStringCreate),
    RTS_C_EXPORT(CMStringDelete), RTS_C_EXPORT(CMStringExtend), RTS_C_EXPORT(CMUtlHashCreate2),
    RTS_C_EXPORT(CMUtlHashCreate), RTS_C_EXPORT(CMUtlHashInsert2), RTS_C_EXPORT(CMUtlHashInsert),
    RTS_C_EXPORT(CMUtlHashSearch), RTS_C_EXPORT(CMUtlHashRemove), RTS_C_EXPORT(CMUtlHashRemove2),
    RTS_C_EXPORT(CMUtlHashDelete), RTS_END_EXPORTS,
};
