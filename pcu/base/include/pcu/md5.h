#pragma once
// MD5 message digest exactly as RFC 1321 defines it: the three steps and the one-call form
// that the machine and disk identifiers are hashed with.

#include <cstdint>

struct MD5_CTX {
    uint32_t state[4];   // A, B, C, D
    uint32_t count[2];   // number of bits hashed, modulo 2^64 (low word first)
    unsigned char buffer[64];
};

void MD5Init(MD5_CTX* context);
void MD5Update(MD5_CTX* context, const unsigned char* input, unsigned int inputLen);
void MD5Final(unsigned char digest[16], MD5_CTX* context);

// The digest of count bytes in one call; the context is wiped afterwards.
void PCUComputeMD5(const void* bytes, uint32_t count, unsigned char digest[16]);
