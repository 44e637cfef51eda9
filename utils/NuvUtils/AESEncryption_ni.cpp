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

// The eight-block helpers only pay off inlined: called, their reference
// arguments would live in memory.
#define NUV_AES_INLINE inline __attribute__((always_inline))

struct Keys {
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

// Applies f to eight named values rather than an array, so that the compiler
// keeps every block in a register through the rounds.
template<class F>
NUV_AES_INLINE void each8(F f, __m128i &b0, __m128i &b1, __m128i &b2, __m128i &b3, __m128i &b4,
    __m128i &b5, __m128i &b6, __m128i &b7)
{
    b0 = f(b0);
    b1 = f(b1);
    b2 = f(b2);
    b3 = f(b3);
    b4 = f(b4);
    b5 = f(b5);
    b6 = f(b6);
    b7 = f(b7);
}

template<bool Encrypt>
NUV_AES_INLINE void crypt8(const Keys &keys, __m128i &b0, __m128i &b1, __m128i &b2, __m128i &b3,
    __m128i &b4, __m128i &b5, __m128i &b6, __m128i &b7)
{
    __m128i k = keys.k[0];
    each8([&k](__m128i b) { return _mm_xor_si128(b, k); }, b0, b1, b2, b3, b4, b5, b6, b7);
    for (int r = 1; r < keys.rounds; ++r) {
        k = keys.k[r];
        each8([&k](__m128i b) { return Encrypt ? _mm_aesenc_si128(b, k) : _mm_aesdec_si128(b, k); },
            b0, b1, b2, b3, b4, b5, b6, b7);
    }
    k = keys.k[keys.rounds];
    each8(
        [&k](__m128i b) {
            return Encrypt ? _mm_aesenclast_si128(b, k) : _mm_aesdeclast_si128(b, k);
        },
        b0, b1, b2, b3, b4, b5, b6, b7);
}

// Stores b_j XOR x_j for eight blocks: x_0 is given, x_1 ... x_7 are read
// from x1 on (the bytes are still in the L1 cache, which frees registers).
NUV_AES_INLINE void storeXor8(uint8_t *q, __m128i x0, const uint8_t *x1, __m128i b0, __m128i b1,
    __m128i b2, __m128i b3, __m128i b4, __m128i b5, __m128i b6, __m128i b7)
{
    store(q, _mm_xor_si128(b0, x0));
    store(q + 16, _mm_xor_si128(b1, load(x1)));
    store(q + 32, _mm_xor_si128(b2, load(x1 + 16)));
    store(q + 48, _mm_xor_si128(b3, load(x1 + 32)));
    store(q + 64, _mm_xor_si128(b4, load(x1 + 48)));
    store(q + 80, _mm_xor_si128(b5, load(x1 + 64)));
    store(q + 96, _mm_xor_si128(b6, load(x1 + 80)));
    store(q + 112, _mm_xor_si128(b7, load(x1 + 96)));
}

// A short last piece of n < 16 bytes goes through a zero-filled scratch
// block, so that no load or store reaches past the caller's buffers. f maps
// the input block to the output block; its result is returned.
template<class F> inline __m128i lastPiece(const uint8_t *in, uint8_t *out, size_t n, F f)
{
    alignas(16) uint8_t tmp[16] = {};
    std::memcpy(tmp, in, n);
    const __m128i result = f(load(tmp));
    store(tmp, result);
    std::memcpy(out, tmp, n);
    return result;
}

template<bool Encrypt> void ecb(const Schedule &s, const uint8_t *in, uint8_t *out, size_t blocks)
{
    Keys keys;
    loadKeys(keys, Encrypt ? s.enc : s.dec, s.rounds);
    size_t i = 0;
    for (; i + 8 <= blocks; i += 8) {
        const uint8_t *p = in + 16 * i;
        __m128i b0 = load(p), b1 = load(p + 16), b2 = load(p + 32), b3 = load(p + 48);
        __m128i b4 = load(p + 64), b5 = load(p + 80), b6 = load(p + 96), b7 = load(p + 112);
        crypt8<Encrypt>(keys, b0, b1, b2, b3, b4, b5, b6, b7);
        uint8_t *q = out + 16 * i;
        store(q, b0);
        store(q + 16, b1);
        store(q + 32, b2);
        store(q + 48, b3);
        store(q + 64, b4);
        store(q + 80, b5);
        store(q + 96, b6);
        store(q + 112, b7);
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
        const uint8_t *p = in + 16 * i;
        __m128i b0 = load(p), b1 = load(p + 16), b2 = load(p + 32), b3 = load(p + 48);
        __m128i b4 = load(p + 64), b5 = load(p + 80), b6 = load(p + 96), b7 = load(p + 112);
        crypt8<false>(keys, b0, b1, b2, b3, b4, b5, b6, b7);
        storeXor8(out + 16 * i, chain, p, b0, b1, b2, b3, b4, b5, b6, b7);
        chain = load(p + 112);
    }
    for (; i < blocks; ++i) {
        const __m128i c = load(in + 16 * i);
        store(out + 16 * i, _mm_xor_si128(decrypt1(keys, c), chain));
        chain = c;
    }
    store(iv, chain);
}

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
        chain = lastPiece(in + pos, out + pos, bytes - pos,
            [&](__m128i p) { return _mm_xor_si128(encrypt1(keys, chain), p); });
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
        const uint8_t *p = in + pos;
        __m128i b0 = chain, b1 = load(p), b2 = load(p + 16), b3 = load(p + 32);
        __m128i b4 = load(p + 48), b5 = load(p + 64), b6 = load(p + 80), b7 = load(p + 96);
        crypt8<true>(keys, b0, b1, b2, b3, b4, b5, b6, b7);
        storeXor8(out + pos, load(p), p + 16, b0, b1, b2, b3, b4, b5, b6, b7);
        chain = load(p + 112);
    }
    for (; pos + 16 <= bytes; pos += 16) {
        const __m128i c = load(in + pos);
        store(out + pos, _mm_xor_si128(encrypt1(keys, chain), c));
        chain = c;
    }
    if (pos < bytes) {
        lastPiece(in + pos, out + pos, bytes - pos,
            [&](__m128i c) { return _mm_xor_si128(encrypt1(keys, chain), c); });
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
        stream = encrypt1(keys, stream);
        lastPiece(
            in + pos, out + pos, bytes - pos, [&](__m128i p) { return _mm_xor_si128(stream, p); });
    }
    store(iv, stream);
}

// Key expansion on AESKEYGENASSIST: it yields SubWord(RotWord(w)) ^ rcon
// of a key register's last word (and SubWord of its third), and the running
// XOR of the previous round key's words is three shifts.
inline __m128i prefixXor(__m128i k)
{
    k = _mm_xor_si128(k, _mm_slli_si128(k, 4));
    k = _mm_xor_si128(k, _mm_slli_si128(k, 4));
    return _mm_xor_si128(k, _mm_slli_si128(k, 4));
}

template<int Rcon> inline __m128i next128(__m128i k)
{
    const __m128i t = _mm_shuffle_epi32(_mm_aeskeygenassist_si128(k, Rcon), 0xff);
    return _mm_xor_si128(prefixXor(k), t);
}

void expand128(__m128i *k, const uint8_t *key)
{
    k[0] = load(key);
    k[1] = next128<0x01>(k[0]);
    k[2] = next128<0x02>(k[1]);
    k[3] = next128<0x04>(k[2]);
    k[4] = next128<0x08>(k[3]);
    k[5] = next128<0x10>(k[4]);
    k[6] = next128<0x20>(k[5]);
    k[7] = next128<0x40>(k[6]);
    k[8] = next128<0x80>(k[7]);
    k[9] = next128<0x1b>(k[8]);
    k[10] = next128<0x36>(k[9]);
}

// AES-256: even round keys take RotWord, SubWord and the round constant of
// the odd key before them; odd ones take SubWord of the even key alone.
template<int Rcon> inline void next256(__m128i *k, int i)
{
    const __m128i t = _mm_shuffle_epi32(_mm_aeskeygenassist_si128(k[i - 1], Rcon), 0xff);
    k[i] = _mm_xor_si128(prefixXor(k[i - 2]), t);
    if (i + 1 < 15) {
        const __m128i u = _mm_shuffle_epi32(_mm_aeskeygenassist_si128(k[i], 0), 0xaa);
        k[i + 1] = _mm_xor_si128(prefixXor(k[i - 1]), u);
    }
}

void expand256(__m128i *k, const uint8_t *key)
{
    k[0] = load(key);
    k[1] = load(key + 16);
    next256<0x01>(k, 2);
    next256<0x02>(k, 4);
    next256<0x04>(k, 6);
    next256<0x08>(k, 8);
    next256<0x10>(k, 10);
    next256<0x20>(k, 12);
    next256<0x40>(k, 14);
}

// AES-192's six-word steps do not line up with the 16-byte registers: its
// words come from the shared word-by-word schedule.
void expand192(__m128i *k, const uint8_t *key)
{
    uint32_t words[52];
    expandKeyWords(words, key, 6);
    for (int r = 0; r < 13; ++r) {
        const uint32_t *w = words + 4 * r;
        k[r] = _mm_set_epi32(int(__builtin_bswap32(w[3])), int(__builtin_bswap32(w[2])),
            int(__builtin_bswap32(w[1])), int(__builtin_bswap32(w[0])));
    }
}

// This engine reads the byte forms only.
void setKey(Schedule &s, const uint8_t *key, int keyWords, bool decrypt)
{
    __m128i k[15];
    if (keyWords == 8) {
        s.rounds = 14;
        expand256(k, key);
    } else if (keyWords == 6) {
        s.rounds = 12;
        expand192(k, key);
    } else {
        s.rounds = 10;
        expand128(k, key);
    }
    const int rounds = s.rounds;
    for (int r = 0; r <= rounds; ++r)
        store(s.enc + 16 * r, k[r]);
    if (!decrypt)
        return;
    // Equivalent inverse cipher: reversed, InvMixColumns on the inner keys.
    store(s.dec, k[rounds]);
    for (int r = 1; r < rounds; ++r)
        store(s.dec + 16 * r, _mm_aesimc_si128(k[rounds - r]));
    store(s.dec + 16 * rounds, k[0]);
}

constexpr Ops kHardware { setKey, ecbEncrypt, ecbDecrypt, cbcEncrypt, cbcDecrypt, cfbEncrypt,
    cfbDecrypt, ofb };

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
