// SPDX-License-Identifier: MIT
//
// Implementation notes: crypt() works on a 32-bit copy of the permutation and
// assembles eight key-stream bytes into one 64-bit word before XORing it onto
// the data, which saves a byte store per output and a zero-extension per
// lookup. On x86-64 the steps of a 16-byte block are written in assembly (see
// cryptBlock()); elsewhere the same steps are plain C++. The copy is written back, so the
// byte permutation member stays the one state of the object.
#include "rc4.h"

#include "nuvlogging_p.h"

#include <QFile>
#include <QtEndian>

#include <cstdint>
#include <cstring>
#include <utility>

namespace {

// One step of the generator on the 32-bit copy of the permutation.
Q_ALWAYS_INLINE uint32_t nextByte(uint32_t *s, uint32_t &i, uint64_t &j)
{
    i = (i + 1) & 0xffu;
    const uint32_t si = s[i];
    j = (j + si) & 0xffu;
    const uint32_t sj = s[j];
    s[i] = sj;
    s[j] = si;
    return s[(si + sj) & 0xffu];
}

// Sixteen steps with i running from base to base + 15, XORing the key stream
// onto 16 bytes from in to out. base is a multiple of 16, so i never wraps
// inside and s[i] sits at a fixed offset from s + base.
Q_ALWAYS_INLINE void cryptBlock(
    uint32_t *s, uint32_t base, uint64_t &j, const unsigned char *in, unsigned char *out)
{
    uint32_t *p = s + base;
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    // Byte-wide adds wrap j and si + sj modulo 256 for free, and each byte
    // drops into a 64-bit word with one merge and a rotate: eight
    // instructions a byte where the compiler's own code needs thirteen. All
    // values stay below 256, so the full registers serve as indices.
    uint64_t word = 0;
    uint64_t si;
    uint64_t sj;
    // One step; offset is 4 * (i - base). The byte merge overwrites the low
    // byte of the word and the rotate moves it to the top, so after eight
    // steps the first byte sits lowest, as x86 keeps it in memory.
#define NUV_RC4_STEP(offset)                                                                       \
    "movl " #offset "(%[p]), %k[si]\n\t" /* si = s[i] */                                           \
    "addb %b[si], %b[j]\n\t" /* j = (j + si) mod 256 */                                            \
    "movl (%[s],%[j],4), %k[sj]\n\t" /* sj = s[j] */                                               \
    "movl %k[si], (%[s],%[j],4)\n\t" /* s[j] = si */                                               \
    "movl %k[sj], " #offset "(%[p])\n\t" /* s[i] = sj */                                           \
    "addb %b[si], %b[sj]\n\t" /* sj = (si + sj) mod 256 */                                         \
    "movb (%[s],%[sj],4), %b[word]\n\t" /* low byte = s[sj] */                                     \
    "rorq $8, %[word]\n\t"
    asm(NUV_RC4_STEP(0) NUV_RC4_STEP(4) NUV_RC4_STEP(8) NUV_RC4_STEP(12) NUV_RC4_STEP(16)
            NUV_RC4_STEP(20) NUV_RC4_STEP(24) NUV_RC4_STEP(
                28) "xorq 0(%[in]), %[word]\n\t"
                    "movq %[word], 0(%[out])\n\t" NUV_RC4_STEP(32) NUV_RC4_STEP(36) NUV_RC4_STEP(40)
                        NUV_RC4_STEP(44) NUV_RC4_STEP(48) NUV_RC4_STEP(52) NUV_RC4_STEP(56)
                            NUV_RC4_STEP(60) "xorq 8(%[in]), %[word]\n\t"
                                             "movq %[word], 8(%[out])\n\t"
        : [j] "+r"(j), [word] "+r"(word), [si] "=&r"(si), [sj] "=&r"(sj)
        : [s] "r"(s), [p] "r"(p), [in] "r"(in), [out] "r"(out)
        : "memory", "cc");
#undef NUV_RC4_STEP
#else
    for (int half = 0; half < 2; ++half) {
        uint64_t stream = 0;
        for (int k = 0; k < 8; ++k) {
            const uint32_t si = p[8 * half + k];
            j = (j + si) & 0xffu;
            const uint32_t sj = s[j];
            p[8 * half + k] = sj;
            s[j] = si;
            stream |= uint64_t(s[(si + sj) & 0xffu]) << (8 * k);
        }
        // The stream was assembled little-endian: byte b in memory must meet
        // key-stream byte b on any host.
        stream = qToLittleEndian<quint64>(stream);
        uint64_t word;
        std::memcpy(&word, in + 8 * half, sizeof word);
        word ^= stream;
        std::memcpy(out + 8 * half, &word, sizeof word);
    }
#endif
}

} // namespace

Rc4::Rc4()
{
    std::memset(m_state, 0, sizeof m_state);
}

Rc4::Rc4(const Rc4 &other)
    : m_key(other.m_key)
    , m_keyed(other.m_keyed)
{
    std::memcpy(m_state, other.m_state, sizeof m_state);
}

Rc4 &Rc4::operator=(const Rc4 &other)
{
    if (this != &other) {
        m_key = other.m_key;
        m_keyed = other.m_keyed;
        std::memcpy(m_state, other.m_state, sizeof m_state);
    }
    return *this;
}

Rc4::~Rc4() = default;

void Rc4::setKey(const unsigned char *key, int length)
{
    // QByteArray(const char *, negative) would measure a C string instead.
    if (!key || length <= 0) {
        setKey(QByteArray());
        return;
    }
    setKey(QByteArray(reinterpret_cast<const char *>(key), length));
}

void Rc4::setKey(QByteArray key)
{
    m_key = std::move(key);
    initSandBox();
}

void Rc4::initSandBox()
{
    // The schedule takes the key position modulo the key length, so an empty
    // key has no schedule at all.
    m_keyed = !m_key.isEmpty();
    if (!m_keyed) {
        std::memset(m_state, 0, sizeof m_state);
        return;
    }
    for (int i = 0; i < 256; ++i)
        m_state[i] = static_cast<unsigned char>(i);
    const auto *key = reinterpret_cast<const unsigned char *>(m_key.constData());
    const int keyLength = m_key.size();
    unsigned j = 0;
    for (int i = 0; i < 256; ++i) {
        j = (j + m_state[i] + key[i % keyLength]) & 0xffu;
        std::swap(m_state[i], m_state[j]);
    }
}

QByteArray Rc4::crypt(QByteArray data)
{
    if (!m_keyed) {
        qCWarning(nuvCipher) << "Rc4::crypt: no key set, returning no data";
        return QByteArray();
    }
    const int length = data.size();
    if (length == 0)
        return QByteArray();

    QByteArray result(length, Qt::Uninitialized);
    const auto *in = reinterpret_cast<const unsigned char *>(data.constData());
    auto *out = reinterpret_cast<unsigned char *>(result.data());

    uint32_t s[256];
    for (int k = 0; k < 256; ++k)
        s[k] = m_state[k];

    // Indices restart with every call; only the permutation carries over.
    uint32_t i = 0;
    uint64_t j = 0;
    int n = 0;
    // Single steps up to i = 15, whole blocks while they fit, single steps after.
    for (; n < length && n < 15; ++n)
        out[n] = static_cast<unsigned char>(in[n] ^ nextByte(s, i, j));
    for (; n + 16 <= length; n += 16) {
        cryptBlock(s, (i + 1) & 0xffu, j, in + n, out + n);
        i = (i + 16) & 0xffu;
    }
    for (; n < length; ++n)
        out[n] = static_cast<unsigned char>(in[n] ^ nextByte(s, i, j));

    for (int k = 0; k < 256; ++k)
        m_state[k] = static_cast<unsigned char>(s[k]);
    return result;
}

QByteArray Rc4::cryptFile(QString path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(nuvCipher).noquote() << file.errorString();
        return QByteArray();
    }
    const QByteArray bytes = file.readAll();
    file.close();
    return crypt(bytes);
}
