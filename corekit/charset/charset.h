/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
/* corekit character sets: UTF-8, UCS-2 and GB2312 (EUC form).
 *
 * UTF-8 is handled for sequences of one to three bytes (up to U+FFFF); a
 * byte order mark (EF BB BF) at the start of an input is skipped by the
 * converters and by charsetUTF8StringLen. UCS-2 text is 16-bit units stored
 * low byte first and ended by a zero unit; 0xFFFF stands for anything that
 * cannot be converted. GB2312 mixes bytes below 0x80 with two-byte codes
 * (row 0xA1..0xF7, column 0xA1..0xFE) mapped by the classic GB 2312-80
 * table. Every function works on caller-owned buffers only and keeps no
 * state; sizes and lengths are byte counts. */
#ifndef COREKIT_CHARSET_H
#define COREKIT_CHARSET_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#pragma GCC visibility push(default)

/* Unicode value of each of the 7445 assigned GB2312 codes in code order
 * (rows, then columns, ascending), unassigned positions left out. */
extern const uint16_t gUCS2Table[7445];

/* One entry per row 0xA1..0xF7: the gUCS2Table indices of the row's first
 * and last character; 0xFFFF, 0xFFFF for the empty rows 0xAA..0xAF. */
extern const uint16_t gSectionTable[87][2];

/* Characters in a zero-terminated UTF-8 string (0 for NULL); counting stops
 * at a stray continuation byte or a sequence cut short by the end. */
int charsetUTF8StringLen(const char *str);

/* Decodes the sequence at src into one unit at dst (2 bytes, low first);
 * returns the bytes it stands for, 1 to 4. Four-byte sequences and stray
 * continuation bytes give 0xFFFF. src must hold the whole sequence or a
 * zero byte ending the text inside it. */
int charsetUTF8ToUCS2(unsigned char *dst, const char *src);

/* Encodes one unit as 1 to 3 UTF-8 bytes at dst (no terminator); returns
 * the count. dst must have room for 3. */
int charsetUCS2ToUTF8(char *dst, uint16_t unit);

/* UTF-8 (src_len bytes) to zero-terminated UCS-2. dst_size is used as the
 * even number below it. Returns the bytes written including the 2-byte
 * terminator, or 0 when nothing fits (or a pointer is NULL). A last
 * sequence cut short by the end of the input is dropped. */
int charsetUTF8ToUCS2String(unsigned char *dst, int dst_size, const char *src, int src_len);

/* UCS-2 (src_len bytes, stopping early at a zero unit) to zero-terminated
 * UTF-8. Returns the bytes written including the zero byte, or 0 if
 * dst_size < 1 or a pointer is NULL. A character that does not fit whole
 * ends the output. */
int charsetUCS2ToUTF8String(char *dst, int dst_size, const unsigned char *src, int src_len);

/* GB2312 (src_len bytes) to zero-terminated UCS-2; unassigned codes and
 * stray bytes of 0x80 and above give 0xFFFF, a lone lead byte at the end is
 * dropped. At most 32767 bytes of dst are used. Returns the bytes written
 * including the terminator, or 0 for NULL, src_len <= 0 or dst_size <= 1. */
int16_t charsetGB2312ToUCS2String(unsigned char *dst, int dst_size, const char *src, int src_len);

/* Zero-terminated UCS-2 to GB2312; a unit GB2312 lacks gives 0xFF 0xFF. At
 * most 32767 bytes of dst are used. Returns the bytes written including
 * the zero byte, or 0 for NULL or dst_size <= 1. */
int16_t charsetUCS2ToGB2312String(char *dst, int dst_size, const unsigned char *src);

/* UTF-8 to GB2312 through UCS-2; at most the first 127 characters pass.
 * Result as charsetUCS2ToGB2312String, 0 if nothing was converted. */
int16_t charsetUTF8ToGB2312String(char *dst, int dst_size, const char *src, int src_len);

/* GB2312 to UTF-8 through UCS-2; at most the first 127 characters pass.
 * Result as charsetUCS2ToUTF8String, 0 if nothing was converted. */
int charsetGB2312ToUTF8String(char *dst, int dst_size, const char *src, int src_len);

/* 1, 2 or 3 if p starts a well-formed UTF-8 sequence of that length whose
 * bytes lie within p[0..rest] (rest = bytes after p[0]); else 0. 0x7F,
 * overlong forms and four-byte sequences give 0. */
int isUTF8Byte(const char *p, int rest);

/* 1 if the len bytes look like UTF-8 (a byte order mark, or well-formed
 * sequences covering more than a quarter of them), else 0. */
int isUTF8Bytes(const char *p, int len);

/* 2 if p[0], p[1] (rest >= 1) have the form of a GB2312 two-byte code,
 * assigned or not; else 0. */
int isGB2312Byte(const char *p, int rest);

/* 1 if the len bytes hold at least one GB2312 two-byte code and no
 * three-byte UTF-8 sequence (which rules GB2312 out), else 0. A string
 * starting with a UTF-8 byte order mark is not GB2312. */
int isGB2312Bytes(const char *p, int len);

/* Cuts the zero-terminated UTF-8 string str in place to at most max_len
 * bytes without splitting a character; returns its length afterwards. */
unsigned int utf8_truncate(char *str, unsigned int max_len);

#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif

#endif /* COREKIT_CHARSET_H */
