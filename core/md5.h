// The MD5 message digest (RFC 1321) and its hexadecimal form.
//
// Conventions: an opaque type-tagged handle (a null or foreign handle is fatal); results are 1 for
// success and 0 for failure; buffer sizes in characters, terminator included. Use: create (ready
// for input), update any number of times, final, then read the digest; init starts a new one.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MD5_DIGEST_SIZE 16
#define MD5_HEX_SIZE 33  // 32 digits and the terminator

typedef struct Md5Struct Md5Struct;

int Md5_Create(Md5Struct** md5);                 // constructor; ready for input
int Md5_Destroy(Md5Struct** md5);                // destructor; clears the variable
int Md5_Init(Md5Struct* md5);                    // starts a new digest
int Md5_Update(Md5Struct* md5, const void* bytes, int64_t length);  // 0 after final
int Md5_Final(Md5Struct* md5);
int Md5_GetDigest(Md5Struct* md5, uint8_t digest[MD5_DIGEST_SIZE]);  // 0 before final
// 32 lower-case hexadecimal digits; 0 and an empty text before final or when size < 33.
int Md5_Hex(Md5Struct* md5, char* buffer, int size);
int Md5_HexW(Md5Struct* md5, char16_t* buffer, int size);

#ifdef __cplusplus
}
#endif
