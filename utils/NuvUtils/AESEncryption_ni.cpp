// SPDX-License-Identifier: MIT
//
// The block engine on the CPU's AES instructions. This file alone is built
// with -maes -msse4.1; nothing here runs unless cpuHasAesInstructions() said
// yes, so the rest of the library stays runnable on any x86-64.
//
// The instructions have a latency of several cycles but accept a new block
// every cycle, so the modes that allow it (ECB both ways, CBC and CFB
// decryption) keep eight blocks in flight. CBC and CFB encryption and OFB
// chain every block on the previous one and run one block at a time.
#include "AESEncryption_p.h"

#include <immintrin.h>

namespace NuvAes {
namespace {

struct Keys
{
    __m128i k[15];
    int rounds;
};

inline void loadKeys(Keys &keys, const uint8_t *bytes, int rounds)
{
    keys.rounds = rounds;
    for (int r = 0; r <= rounds; ++r)
        keys.k[r] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + 16 * r));
}

inline __m128i load(const uint8_t *p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

inline void store(uint8_t *p, __m128i v)
{
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
}

inline __m128i encrypt1(const Keys &keys, __m128i b)
{
    b = _mm_xor_si128(b, keys.k[0]);
    for (int r = 1; r < keys.rounds; ++r)
        b = _mm_aesenc_si128(b, keys.k[r]);
    return _mm_aesenclast_si128(b, keys.k[keys.rounds]);
}

inline __m128i decrypt1(const Keys &keys, __m128i b)
{
    b = _mm_xor_si128(b, keys.k[0]);
    for (int r = 1; r < keys.rounds; ++r)
        b = _mm_aesdec_si128(b, keys.k[r]);
    return _mm_aesdeclast_si128(b, keys.k[keys.rounds]);
}

template<bool Encrypt>
inline void crypt8(const Keys &keys, __m128i b[8])
{
    for (int i = 0; i < 8; ++i)
        b[i] = _mm_xor_si128(b[i], keys.k[0]);
    for (int r = 1; r < keys.rounds; ++r) {
        const __m128i k = keys.k[r];
        for (int i = 0; i < 8; ++i)
            b[i] = Encrypt ? _mm_aesenc_si128(b[i], k) : _mm_aesdec_si128(b[i], k);
    }
    const __m128i k = keys.k[keys.rounds];
    for (int i = 0; i < 8; ++i)
        b[i] = Encrypt ? _mm_aesenclast_si128(b[i], k) : _mm_aesdeclast_si128(b[i], k);
}

template<bool Encrypt>
void ecb(const Schedule &s, const uint8_t *in, uint8_t *out, size_t blocks)
{
    Keys keys;
    loadKeys(keys, Encrypt ? s.enc : s.dec, s.rounds);
    size_t i = 0;
    for (; i + 8 <= blocks; i += 8) {
        __m128i b[8];
        for (int j = 0; j < 8; ++j)
            b[j] = load(in + 16 * (i + j));
        crypt8<Encrypt>(keys, b);
        for (int j = 0; j < 8; ++j)
            store(out + 16 * (i + j), b[j]);
    }
    for (; i < blocks; ++i) {
        const __m128i b = load(in + 16 * i);
        store(out + 16 * i, Encrypt ? encrypt1(keys, b) : decrypt1(keys, b));
    }
}

void ecbEncrypt(const Schedule &s, const uint8_t *in, uint8_t *out, size_t blocks)
{
    ecb<true>(s, in, out, blocks);
}

void ecbDecrypt(const Schedule &s, const uint8_t *in, uint8_t *out, size_t blocks)
{
    ecb<false>(s, in, out, blocks);
}

void cbcEncrypt(const Schedule &s, uint8_t *iv, const uint8_t *in, uint8_t *out, size_t blocks)
{
    Keys keys;
    loadKeys(keys, s.enc, s.rounds);
    __m128i chain = load(iv);
    for (size_t i = 0; i < blocks; ++i) {
        chain = encrypt1(keys, _mm_xor_si128(chain, load(in + 16 * i)));
        store(out + 16 * i, chain);
    }
    store(iv, chain);
}

void cbcDecrypt(const Schedule &s, uint8_t *iv, const uint8_t *in, uint8_t *out, size_t blocks)
{
    Keys keys;
    loadKeys(keys, s.dec, s.rounds);
    __m128i chain = load(iv);
    size_t i = 0;
    for (; i + 8 <= blocks; i += 8) {
        __m128i c[8], b[8];
        for (int j = 0; j < 8; ++j)
            b[j] = c[j] = load(in + 16 * (i + j));
        crypt8<false>(keys, b);
        store(out + 16 * i, _mm_xor_si128(b[0], chain));
        for (int j = 1; j < 8; ++j)
            store(out + 16 * (i + j), _mm_xor_si128(b[j], c[j - 1]));
        chain = c[7];
    }
    for (; i < blocks; ++i) {
        const __m128i c = load(in + 16 * i);
        store(out + 16 * i, _mm_xor_si128(decrypt1(keys, c), chain));
        chain = c;
    }
    store(iv, chain);
}

// A short last piece goes through a 16-byte scratch block so that no load or
// store reaches past the caller's buffers.
void cfbEncrypt(const Schedule &s, uint8_t *iv, const uint8_t *in, uint8_t *out, size_t bytes)
{
    Keys keys;
    loadKeys(keys, s.enc, s.rounds);
    __m128i chain = load(iv);
    size_t pos = 0;
    for (; pos + 16 <= bytes; pos += 16) {
        chain = _mm_xor_si128(encrypt1(keys, chain), load(in + pos));
        store(out + pos, chain);
    }
    if (pos < bytes) {
        alignas(16) uint8_t tmp[16] = {};
        std::memcpy(tmp, in + pos, bytes - pos);
        chain = _mm_xor_si128(encrypt1(keys, chain), load(tmp));
        store(tmp, chain);
        std::memcpy(out + pos, tmp, bytes - pos);
    }
    store(iv, chain);
}

void cfbDecrypt(const Schedule &s, uint8_t *iv, const uint8_t *in, uint8_t *out, size_t bytes)
{
    Keys keys;
    loadKeys(keys, s.enc, s.rounds);
    __m128i chain = load(iv);
    size_t pos = 0;
    for (; pos + 128 <= bytes; pos += 128) {
        __m128i c[8], b[8];
        b[0] = chain;
        for (int j = 0; j < 8; ++j)
            c[j] = load(in + pos + 16 * j);
        for (int j = 1; j < 8; ++j)
            b[j] = c[j - 1];
        crypt8<true>(keys, b);
        for (int j = 0; j < 8; ++j)
            store(out + pos + 16 * j, _mm_xor_si128(b[j], c[j]));
        chain = c[7];
    }
    for (; pos + 16 <= bytes; pos += 16) {
        const __m128i c = load(in + pos);
        store(out + pos, _mm_xor_si128(encrypt1(keys, chain), c));
        chain = c;
    }
    if (pos < bytes) {
        alignas(16) uint8_t tmp[16] = {};
        std::memcpy(tmp, in + pos, bytes - pos);
        const __m128i c = load(tmp);
        store(tmp, _mm_xor_si128(encrypt1(keys, chain), c));
        std::memcpy(out + pos, tmp, bytes - pos);
        chain = c;
    }
    store(iv, chain);
}

void ofb(const Schedule &s, uint8_t *iv, const uint8_t *in, uint8_t *out, size_t bytes)
{
    Keys keys;
    loadKeys(keys, s.enc, s.rounds);
    __m128i stream = load(iv);
    size_t pos = 0;
    for (; pos + 16 <= bytes; pos += 16) {
        stream = encrypt1(keys, stream);
        store(out + pos, _mm_xor_si128(stream, load(in + pos)));
    }
    if (pos < bytes) {
        alignas(16) uint8_t tmp[16] = {};
        std::memcpy(tmp, in + pos, bytes - pos);
        stream = encrypt1(keys, stream);
        store(tmp, _mm_xor_si128(stream, load(tmp)));
        std::memcpy(out + pos, tmp, bytes - pos);
    }
    store(iv, stream);
}

constexpr Ops kHardware{ecbEncrypt, ecbDecrypt, cbcEncrypt, cbcDecrypt,
                        cfbEncrypt, cfbDecrypt, ofb};

} // namespace

const Ops *hardwareOps()
{
    return &kHardware;
}

bool cpuHasAesInstructions()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("aes") && __builtin_cpu_supports("sse4.1");
}

} // namespace NuvAes
