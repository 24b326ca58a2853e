// The part of zlib's interface the record reader uses (CRC-32), for the
// browser build; browser_libs.cpp computes it.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef unsigned long uLong;
typedef unsigned int uInt;
typedef unsigned char Bytef;
#define Z_NULL 0

uLong crc32(uLong crc, const Bytef* buf, uInt len);

#ifdef __cplusplus
}
#endif
