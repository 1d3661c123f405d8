// Runtime support library: memory primitives, descriptor I/O and string
// routines. The names are the familiar ones, but the behaviour is this
// library's own where the comments say so (null arguments, signedness,
// results). Programs call these, never the platform's routines.
#pragma once

#include <tul/host.h>

namespace tul {

// ---- Memory primitives ----------------------------------------------------

// Stores the low 8 bits of `c` into the `len` bytes from `b`, first to last.
// Returns `b`; a null `b` gives null and writes nothing.
void* memset(void* b, int c, size_t len);

// Copies `size` bytes from `src` to `dst`, first to last, and returns `dst`.
// No null test; a `size` of 0 touches nothing. The areas must not overlap,
// except that `dst` may begin before `src`.
void* memcpy(void* dst, const void* src, size_t size);

// Compares `size` bytes. Returns 0 when equal (or `size` is 0), else the byte
// of `buf1` minus the byte of `buf2` at the first difference, both taken as
// SIGNED 8-bit values: 0x80 against 0x01 gives -129. No null test.
int memcmp(const void* buf1, const void* buf2, size_t size);

// Number of bytes before the first zero byte; 0 for null.
size_t strlen(const char* s);

// ---- Descriptor I/O ---------------------------------------------------------
// Reads take one byte per host call and never a byte past the one that ends
// their work, so what follows stays on the descriptor for the next reader.

// Reads bytes from `fd` into `buf` until `endchar`, which is consumed and not
// stored. Stores at most `size` bytes and never writes a terminating zero:
// zero-fill `buf` first to use it as a string. Returns the count stored
// (0 to `size`), or -1 on a host error, on the end of input, or when a byte
// beyond `size` arrives (that byte is consumed and dropped; the rest of the
// line stays unread). Bytes stored before a -1 stay in `buf`. Prints nothing.
int read_until(int fd, char* buf, unsigned int size, char endchar);

// Reads exactly `size` bytes from `fd` into `buf` and returns `size`. Never
// returns short: a host error prints "got error reading from %u: %u\n" and
// ends with status 4; the end of input prints "received nothing from %u: %u\n"
// and ends with status 5 (each followed by err's fixed message).
size_t receive_all(int fd, void* buf, size_t size);

// Writes all `size` bytes of `s` to `fd`, resuming after partial writes, and
// returns 1. A host error prints "tried writing to %d\n", then err ends the
// process with status 3 and "transmit failed\n". Choice of ours: a host write
// that reports success with nothing written counts as that failure, since
// retrying it could loop for ever. A `size` of 0 makes no host call.
int transmit_all(int fd, const void* s, size_t size);

// Writes the bytes of `s` before its zero byte with transmit_all; returns 1.
// Null or empty writes nothing.
int transmit_str(int fd, const char* s);

// Writes `str` unchanged (not a format) on descriptor 2, then ends the process
// with status `id`. Choice of ours: the message goes straight to the host, not
// through transmit_all, so a failure to write it cannot report again; the
// process still ends with `id`.
[[noreturn]] void err(unsigned int id, const char* str);

// Holds the process for `seconds` seconds (fdwait on no descriptors).
void sleep(int seconds);

// ---- String routines ----------------------------------------------------------
// Null arguments are never read through: they give 0 or null.

// Compares up to the zero byte of `s1` or the first difference; the result is
// the difference of the two bytes there as UNSIGNED values. Null gives 0.
int strcmp(const char* s1, const char* s2);

// Compares up to `dstsize` pairs of bytes; a zero byte does not end the
// comparison. Unsigned difference at the first pair that differs, else 0.
// Null on either side, or a `dstsize` of 0, gives 0.
int strncmp(const char* s1, const char* s2, size_t dstsize);

// Copies `src` into the `dstsize` bytes of `dst`, at most `dstsize` - 1 bytes,
// always followed by a zero byte. Returns the number of bytes copied, not the
// length of `src`. Null `dst` or `src`, or a `dstsize` of 0: writes nothing,
// gives 0.
size_t strlcpy(char* dst, const char* src, size_t dstsize);

// Appends `src` to the string `dst` held in `dstsize` bytes, through strlcpy
// at the end of `dst`. Returns the length L of `dst` plus the bytes appended.
// Null `dst` or `src`, or a `dstsize` of 0: writes nothing, gives 0. Choice of
// ours: `dst` is scanned for its zero byte only within `dstsize` bytes; when
// none is there (L would reach or pass `dstsize`) nothing is written and the
// result is `dstsize`.
size_t strlcat(char* dst, const char* src, size_t dstsize);

// First byte of `s` equal to `c` (0 finds the terminating zero byte). Null
// `s`, or a `c` outside 0..255, gives null; so does a `c` that does not occur.
char* strchr(const char* s, int c);

// Length of the leading run of `s1` whose bytes are found in `s2` by strchr.
// Each byte goes to strchr as a SIGNED value, so 0x80..0xFF is never found.
size_t strspn(const char* s1, const char* s2);

// Length of the leading run of `s1` whose bytes are not found in `s2` by
// strchr; 0x80..0xFF is never found, so it never ends the run.
size_t strcspn(const char* s1, const char* s2);

// Splits a string in place on the bytes of `sep` (never on 0x80..0xFF).
// A non-null `str` starts a new string; null goes on with the saved position.
// Returns the next non-empty token, or null when none is left. A null `sep`
// gives null (after a non-null `str` has been saved).
char* strtok(char* str, const char* sep);

// New copy of `src` from the allocator, owned by the caller; null for null.
char* strdup(const char* src);

}  // namespace tul
