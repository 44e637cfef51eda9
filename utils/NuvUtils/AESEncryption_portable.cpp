// SPDX-License-Identifier: MIT
//
// The portable block engine: each round is sixteen lookups in four 1 KiB
// tables that fold SubBytes, ShiftRows and MixColumns (or their inverses)
// into one step per byte, on the state held as four big-endian column words.
// The tables are derived at compile time from the field arithmetic, so no
// hand-typed constant can be wrong without the known-answer tests noticing.
#include "AESEncryption_p.h"

#include <array>

namespace NuvAes {
namespace {

constexpr uint8_t rotl8(uint8_t x, int n)
{
    return uint8_t((x << n) | (x >> (8 - n)));
}

struct SBoxes {
    std::array<uint8_t, 256> fwd {};
    std::array<uint8_t, 256> inv {};
};

constexpr SBoxes makeSBoxes()
{
    // Powers of the generator 3 give every non-zero element once, which
    // turns inversion into a table lookup.
    std::array<uint8_t, 256> exp {};
    std::array<uint8_t, 256> log {};
    uint8_t x = 1;
    for (int i = 0; i < 255; ++i) {
        exp[i] = x;
        log[x] = uint8_t(i);
        x = gmul(x, 3);
    }
    SBoxes s;
    for (int v = 0; v < 256; ++v) {
        const uint8_t inverse = v == 0 ? 0 : exp[(255 - log[v]) % 255];
        const uint8_t b = uint8_t(inverse ^ rotl8(inverse, 1) ^ rotl8(inverse, 2)
            ^ rotl8(inverse, 3) ^ rotl8(inverse, 4) ^ 0x63);
        s.fwd[v] = b;
        s.inv[b] = uint8_t(v);
    }
    return s;
}

constexpr SBoxes kSBoxes = makeSBoxes();

constexpr uint32_t ror32(uint32_t x, int n)
{
    return (x >> n) | (x << (32 - n));
}

struct Tables {
    uint32_t te[4][256] {};
    uint32_t td[4][256] {};
};

constexpr Tables makeTables()
{
    Tables t;
    for (int v = 0; v < 256; ++v) {
        const uint8_t s = kSBoxes.fwd[v];
        const uint32_t e = uint32_t(gmul(s, 2)) << 24 | uint32_t(s) << 16 | uint32_t(s) << 8
            | uint32_t(gmul(s, 3));
        const uint8_t i = kSBoxes.inv[v];
        const uint32_t d = uint32_t(gmul(i, 14)) << 24 | uint32_t(gmul(i, 9)) << 16
            | uint32_t(gmul(i, 13)) << 8 | uint32_t(gmul(i, 11));
        for (int k = 0; k < 4; ++k) {
            t.te[k][v] = k ? ror32(e, 8 * k) : e;
            t.td[k][v] = k ? ror32(d, 8 * k) : d;
        }
    }
    return t;
}

alignas(64) constexpr Tables kT = makeTables();
alignas(64) constexpr std::array<uint8_t, 256> kS = kSBoxes.fwd;
alignas(64) constexpr std::array<uint8_t, 256> kSi = kSBoxes.inv;

inline uint32_t load32(const uint8_t *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

inline void store32(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// One column of a full round: the table words of the four bytes that
// ShiftRows (or InvShiftRows) brings into this column.
inline uint32_t roundColumn(
    const uint32_t (&T)[4][256], uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
    return T[0][a >> 24] ^ T[1][(b >> 16) & 0xff] ^ T[2][(c >> 8) & 0xff] ^ T[3][d & 0xff];
}

// The same for the last round, which has no (Inv)MixColumns.
inline uint32_t lastColumn(
    const std::array<uint8_t, 256> &S, uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
    return uint32_t(S[a >> 24]) << 24 | uint32_t(S[(b >> 16) & 0xff]) << 16
        | uint32_t(S[(c >> 8) & 0xff]) << 8 | uint32_t(S[d & 0xff]);
}

// Row r of output column c comes from column c + r when enciphering and from
// column c - r when deciphering; the decryption keys are those of the
// equivalent inverse cipher, so both directions share this loop. The indices
// are constants, which keeps the state in registers.
template<bool Encrypt>
void cryptBlock(const uint32_t *rk, int rounds, const uint8_t *in, uint8_t *out)
{
    const auto &T = Encrypt ? kT.te : kT.td;
    const auto &S = Encrypt ? kS : kSi;
    constexpr int r1 = Encrypt ? 1 : 3;
    constexpr int r3 = Encrypt ? 3 : 1;
    uint32_t s[4];
    for (int c = 0; c < 4; ++c)
        s[c] = load32(in + 4 * c) ^ rk[c];
    for (int round = 1; round < rounds; ++round) {
        rk += 4;
        const uint32_t t0 = roundColumn(T, s[0], s[r1], s[2], s[r3]) ^ rk[0];
        const uint32_t t1 = roundColumn(T, s[1], s[(1 + r1) & 3], s[3], s[(1 + r3) & 3]) ^ rk[1];
        const uint32_t t2 = roundColumn(T, s[2], s[(2 + r1) & 3], s[0], s[(2 + r3) & 3]) ^ rk[2];
        const uint32_t t3 = roundColumn(T, s[3], s[(3 + r1) & 3], s[1], s[(3 + r3) & 3]) ^ rk[3];
        s[0] = t0;
        s[1] = t1;
        s[2] = t2;
        s[3] = t3;
    }
    rk += 4;
    store32(out, lastColumn(S, s[0], s[r1], s[2], s[r3]) ^ rk[0]);
    store32(out + 4, lastColumn(S, s[1], s[(1 + r1) & 3], s[3], s[(1 + r3) & 3]) ^ rk[1]);
    store32(out + 8, lastColumn(S, s[2], s[(2 + r1) & 3], s[0], s[(2 + r3) & 3]) ^ rk[2]);
    store32(out + 12, lastColumn(S, s[3], s[(3 + r1) & 3], s[1], s[(3 + r3) & 3]) ^ rk[3]);
}

struct Enc {
    const Schedule &s;
    void operator()(const uint8_t *in, uint8_t *out) const
    {
        cryptBlock<true>(s.encWords, s.rounds, in, out);
    }
};

struct Dec {
    const Schedule &s;
    void operator()(const uint8_t *in, uint8_t *out) const
    {
        cryptBlock<false>(s.decWords, s.rounds, in, out);
    }
};

void ecbEncrypt(const Schedule &s, const uint8_t *in, uint8_t *out, size_t blocks)
{
    Modes::ecb(Enc { s }, in, out, blocks);
}

void ecbDecrypt(const Schedule &s, const uint8_t *in, uint8_t *out, size_t blocks)
{
    Modes::ecb(Dec { s }, in, out, blocks);
}

void cbcEncrypt(const Schedule &s, uint8_t *iv, const uint8_t *in, uint8_t *out, size_t blocks)
{
    Modes::cbcEncrypt(Enc { s }, iv, in, out, blocks);
}

void cbcDecrypt(const Schedule &s, uint8_t *iv, const uint8_t *in, uint8_t *out, size_t blocks)
{
    Modes::cbcDecrypt(Dec { s }, iv, in, out, blocks);
}

void cfbEncrypt(const Schedule &s, uint8_t *iv, const uint8_t *in, uint8_t *out, size_t bytes)
{
    Modes::cfbEncrypt(Enc { s }, iv, in, out, bytes);
}

void cfbDecrypt(const Schedule &s, uint8_t *iv, const uint8_t *in, uint8_t *out, size_t bytes)
{
    Modes::cfbDecrypt(Enc { s }, iv, in, out, bytes);
}

void ofb(const Schedule &s, uint8_t *iv, const uint8_t *in, uint8_t *out, size_t bytes)
{
    Modes::ofb(Enc { s }, iv, in, out, bytes);
}

// FIPS-197's round constants, in the first byte of a word.
constexpr uint32_t kRcon[10] = { 0x01000000, 0x02000000, 0x04000000, 0x08000000, 0x10000000,
    0x20000000, 0x40000000, 0x80000000, 0x1b000000, 0x36000000 };

inline uint32_t subWord(uint32_t w)
{
    return uint32_t(kS[w >> 24]) << 24 | uint32_t(kS[(w >> 16) & 0xff]) << 16
        | uint32_t(kS[(w >> 8) & 0xff]) << 8 | uint32_t(kS[w & 0xff]);
}

// Word by word, with the key size a constant: the loop bound and the tests
// on the word index fold into constants, and no byte takes a detour through
// a buffer.
template<int Nk> void expandWords(uint32_t *w, const uint8_t *key)
{
    constexpr int total = 4 * (Nk + 7);
    for (int i = 0; i < Nk; ++i)
        w[i] = load32(key + 4 * i);
    for (int i = Nk; i < total; ++i) {
        uint32_t t = w[i - 1];
        if (i % Nk == 0)
            t = subWord(t << 8 | t >> 24) ^ kRcon[i / Nk - 1];
        else if (Nk == 8 && i % 8 == 4)
            t = subWord(t);
        w[i] = w[i - Nk] ^ t;
    }
}

// Equivalent inverse cipher: round keys in reverse order, the inner ones
// passed through InvMixColumns (Td of S cancels the S-box inside Td).
void deriveDecryptWords(Schedule &s)
{
    const int rounds = s.rounds;
    for (int r = 0; r <= rounds; ++r) {
        const uint32_t *src = s.encWords + 4 * (rounds - r);
        uint32_t *dst = s.decWords + 4 * r;
        for (int c = 0; c < 4; ++c) {
            const uint32_t w = src[c];
            dst[c] = (r == 0 || r == rounds)
                ? w
                : kT.td[0][kS[w >> 24]] ^ kT.td[1][kS[(w >> 16) & 0xff]]
                    ^ kT.td[2][kS[(w >> 8) & 0xff]] ^ kT.td[3][kS[w & 0xff]];
        }
    }
}

// This engine reads the words only.
void setKey(Schedule &s, const uint8_t *key, int keyWords, bool decrypt)
{
    s.rounds = keyWords + 6;
    switch (keyWords) {
    case 6:
        expandWords<6>(s.encWords, key);
        break;
    case 8:
        expandWords<8>(s.encWords, key);
        break;
    default:
        s.rounds = 10;
        expandWords<4>(s.encWords, key);
        break;
    }
    if (decrypt)
        deriveDecryptWords(s);
}

constexpr Ops kPortable { setKey, ecbEncrypt, ecbDecrypt, cbcEncrypt, cbcDecrypt, cfbEncrypt,
    cfbDecrypt, ofb };

} // namespace

void expandKeyWords(uint32_t *words, const uint8_t *key, int keyWords)
{
    switch (keyWords) {
    case 6:
        expandWords<6>(words, key);
        break;
    case 8:
        expandWords<8>(words, key);
        break;
    default:
        expandWords<4>(words, key);
        break;
    }
}

const uint8_t *sbox()
{
    return kS.data();
}

const uint8_t *invSbox()
{
    return kSi.data();
}

const Ops &portableOps()
{
    return kPortable;
}

} // namespace NuvAes
